#ifndef CLEFTOR_COMMANDLINE_H
#define CLEFTOR_COMMANDLINE_H

// Cleftor's command line: settings, usage text and the "-vxml" option description.

#include "OptionDescription.h"

#include <ostream>
#include <string>
#include <vector>

struct CleftorSettings
{
  std::string programName;            // the invocation name, used in messages
  std::string inputFile;              // first argument (the tissue label image when skull stripping)
  std::string outputFile = "output.mha";
  bool gauss = false;
  double variance[3] = {1.0, 1.0, 1.0};
  bool levelSet = true;
  double maximumRMSError = 0.01;
  int iterations = 50;
  bool extractLabel = false;
  int label = -1;                     // as typed; used modulo 65536 as the voxel value
  bool isotropic = false;
  bool asymClose = false;
  bool largestComponent = true;
  bool enforceSpacing = false;
  double spacing[3] = {1.0, 1.0, 1.0};
  bool linear = false;
  std::string maskFile;
  bool skullStripping = false;
  std::string strippedFile;           // the image to be stripped
  bool writeMask = false;
  bool dilate = false;
  bool closing = true;
  int whiteMatter = 1;                // tissue levels, read in skull-stripping mode only
  int greyMatter = 2;
  int fluid = 3;
  // The argument vector: the chain reads "-CSF", "-WM" and "-GM" from it once the tissue label
  // image is loaded (null: the levels above are used as they stand).
  const char** arguments = nullptr;
};

// Prints the usage text; invocationName stands in its first line.
void PrintCleftorUsage(std::ostream& out, const std::string& invocationName);

// The 13 option blocks that the pipeline binds by name.
std::vector<shape::OptionBlock> CleftorOptionBlocks();

// Reads the command line into settings and sets the verbose flag. Returns true when processing
// goes on; false when the program ends with exitStatus (usage and option description: 0;
// malformed "-var" or "-space": -1; skull stripping without an input name: 1). A missing option
// value ends the program at once.
bool ParseCleftorCommandLine(int argc, const char** argv, CleftorSettings& settings, int& exitStatus);

#endif
