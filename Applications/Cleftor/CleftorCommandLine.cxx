/*
 * Turns Cleftor's command line into the settings that drive the processing chain, and prints the
 * usage text or an XML option description on request. Parsing goes option by option in a fixed
 * order: help and description requests end it first, then values are read, and a bad variance or
 * spacing stops it with an error status. The verbose switch goes into a global shared with the
 * chain, while the other choices go into the settings. The usage text, the option table and the
 * parser are separate lists, so a change to an option has to be made in each of them.
 */
#include "CleftorCommandLine.h"

#include "argio.h"
#include "VoxelBuffer.h"

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace
{

// A string option's value; empty when the option is absent.
std::string stringArgument(const char** argv, const char* option)
{
  // The returned string belongs to the caller, so it is copied before being freed. A null result
  // is treated as empty.
  char* value = ipGetStringArgument(argv, option, "");
  std::string text = value != nullptr ? value : "";
  std::free(value);
  return text;
}

} // namespace

void PrintCleftorUsage(std::ostream& out, const std::string& invocationName)
{
  out << "usage: " << invocationName << " --- v 2.0\n"
      << "       infile [options]\n"
      << "\n"
      << " -o        Outputfile\n"
      << " -Gauss    Do Gaussian filtering \n"
      << " -var        variance of Gauss filter in all 3 dimensions, either as a single value or a set of 3 values (comma separated)\n"
      << " -noLS     Don't do LevelSet based smoothing (guaranteed to be within a single voxel)\n"
      << " -RMS <float>    target RMS error for LS smoothing\n"
      << " -iter <float>   number of Iterations for LS smoothing\n"
      << " -label val  First extract this label before processing\n"
      << " -isotropic  Scale first to isotropic pixel dimensions\n"
      << " -space sx,sy,sz  Enforced spacing in x,y and z direction before any processing\n"
      << " -linear     Do Linear interpolation for reslicing (nearest Neighbor otherwise)\n"
      << " -asymClose  perform an asymmetric closing operations (dilation with block, erosion with star structuring element)\n"
      << " -noCCL      do not perform a connected component labeling and threshold for the largest part\n"
      << " -skullstripping  <string>   Skull stripping, Add image to be stripped\n"
      << " -mask  <string>     Mask to be saved\n"
      << " -WM <int>   White Matter Intensity Level\n"
      << " -GM <int>   Grey Matter Intensity Level \n"
      << " -CSF <int>  Cerebrospinal Fluid Intensity Level \n"
      << " -dilate     Performs dilation if the if the tissue segmentation is not accurate enough\n"
      << " -noClosing  Do not perform a closing\n"
      << " -v          verbose mode\n"
      << " -vxml       Display an XML description on the standart output\n";
}

// Data for the "-vxml" output only: parsing does not consult it, so an entry here does not make
// the program accept an option. Each block pairs an option's name and flag, without the leading
// dash, with its description, whether it is required and the fields it takes.
std::vector<shape::OptionBlock> CleftorOptionBlocks()
{
  using shape::OptionBlock;
  using shape::OptionField;
  return {
    OptionBlock{"filename", "", "Input volume to be filtered", true, {OptionField{"filename", "string", true}}},
    OptionBlock{"outfile", "o", "Output File", true, {OptionField{"outfileName", "string", false}}},
    OptionBlock{"Gaussian", "Gauss", "Do Gaussian filtering", false, {OptionField{"Gaussian", "flag", false}}},
    OptionBlock{"Variance", "var",
                "variance of Gauss filter in all 3 dimensions, either as a single value or a set of 3 values (comma separeted)",
                false, {OptionField{"varianceValue", "string", false}}},
    OptionBlock{"Label", "label", "First extract this label before processing", false, {OptionField{"labelValue", "int", false}}},
    OptionBlock{"Space", "space", "Enforced spacing in x,y and z direction before any processing", false,
                {OptionField{"spaceValue", "string", false}}},
    OptionBlock{"Skullstripping", "skullstripping", "Skull stripping", false, {OptionField{"labelfileName", "string", false}}},
    OptionBlock{"Mask", "mask", "Mask to be saved", false, {OptionField{"maskfileName", "string", false}}},
    OptionBlock{"White matter level", "WM", "White matter intensity level", false, {OptionField{"wm", "int", false}}},
    OptionBlock{"Grey matter level", "GM", "Grey matter intensity level", false, {OptionField{"gm", "int", false}}},
    OptionBlock{"Cerebrospinal fluid level", "CSF", "Cerebrospinal fluid intensity level", false,
                {OptionField{"csf", "int", false}}},
    OptionBlock{"Dilation", "dilate", "Performs dilation if the tissue segmentation is not accurate enough", false,
                {OptionField{"Dilation", "flag", false}}},
    OptionBlock{"NoClosing", "noClosing", "Do not perform a closing", false, {OptionField{"NoClosing", "flag", false}}},
  };
}

// Returns true only when the chain should run. On false the caller exits with exitStatus: 0 after
// the usage or the XML description, -1 for a refused variance or spacing, 1 when skull stripping
// has no label file name. The settings may then be only partly filled.
bool ParseCleftorCommandLine(int argc, const char** argv, CleftorSettings& s, int& exitStatus)
{
  exitStatus = 0;
  s.programName = argv[0] != nullptr ? argv[0] : "Cleftor";

  if (argc < 2 || ipExistsArgument(argv, "-h ") || ipExistsArgument(argv, "-help") || ipExistsArgument(argv, "-usage"))
  {
    PrintCleftorUsage(std::cout, s.programName);
    return false;
  }
  if (ipExistsArgument(argv, "-vxml"))
  {
    shape::PrintOptionDescription(std::cout, CleftorOptionBlocks());
    return false;
  }

  // The input is taken by position, so it has to come before the options.
  s.inputFile = argv[1];

  s.outputFile = stringArgument(argv, "-o");
  if (s.outputFile.empty())
  {
    s.outputFile = "output.mha";
    std::cout << "no outputname specified using " << s.outputFile << std::endl;
  }

  s.gauss = ipExistsArgument(argv, "-Gauss");

  // Without "-var" the variance already held by the settings is kept.
  if (ipExistsArgument(argv, "-var"))
  {
    const std::string text = stringArgument(argv, "-var");
    double values[3] = {0.0, 0.0, 0.0};
    const int count = ipExtractDoubleTokens(values, text.c_str(), 3);
    // A single value applies to all axes: "2" becomes 2,2,2. Two values, as in "1,2", are not
    // spread and fail the count check below.
    if (count == 1)
      values[1] = values[2] = values[0];
    // A negative (or non-finite) variance is refused like a wrong count.
    bool valid = count == 1 || count == 3;
    // NaN fails the comparison with 0 and infinity fails isfinite. Zero is accepted here, unlike
    // for the spacing.
    for (double v : values)
      valid = valid && v >= 0.0 && std::isfinite(v);
    if (!valid)
    {
      std::cerr << s.programName << ": numbers of variance dimensions is not 1 or " << 3 << ".\n";
      exitStatus = -1;
      return false;
    }
    for (int d = 0; d < 3; ++d)
      s.variance[d] = values[d];
  }

  s.levelSet = !ipExistsArgument(argv, "-noLS");
  s.maximumRMSError = ipGetDoubleArgument(argv, "-rms", 0.01);
  s.iterations = ipGetIntArgument(argv, "-iter", 50);
  // Presence and value are kept apart: the chain extracts a label only when extractLabel is set,
  // so the -1 used without the option never selects anything.
  s.extractLabel = ipExistsArgument(argv, "-label");
  s.label = ipGetIntArgument(argv, "-label", -1);
  // Set in a global and not in the settings, because the chain's message helper tests it directly.
  cleftorVerbose = ipExistsArgument(argv, "-v");
  s.isotropic = ipExistsArgument(argv, "-isotropic");
  s.asymClose = ipExistsArgument(argv, "-asymClose");
  s.largestComponent = !ipExistsArgument(argv, "-noCCL");

  if (ipExistsArgument(argv, "-space"))
  {
    const std::string text = stringArgument(argv, "-space");
    double values[3] = {0.0, 0.0, 0.0};
    const int count = ipExtractDoubleTokens(values, text.c_str(), 3);
    // A spacing that is not positive (or not finite) is refused like a wrong count.
    bool valid = count == 3;
    // Zero must be refused as well, because the chain divides the image's extent by this spacing
    // to get the new size.
    for (double v : values)
      valid = valid && v > 0.0 && std::isfinite(v);
    if (!valid)
    {
      std::cerr << s.programName << ": numbers of spacing dimensions is not " << 3 << ".\n";
      exitStatus = -1;
      return false;
    }
    s.enforceSpacing = true;
    for (int d = 0; d < 3; ++d)
      s.spacing[d] = values[d];
    // An explicit spacing wins over "-isotropic", with a notice. This needs isotropic to have been
    // read already, so the order of the two steps matters.
    if (s.isotropic)
    {
      s.isotropic = false;
      std::cerr << "-space option overrides -isotropic option" << std::endl;
    }
  }

  s.linear = ipExistsArgument(argv, "-linear");
  s.maskFile = stringArgument(argv, "-mask");
  s.skullStripping = ipExistsArgument(argv, "-skullstripping");
  s.strippedFile = stringArgument(argv, "-skullstripping");
  // "-mask" has an effect only together with "-skullstripping"; in the plain mode the processed
  // object itself goes to the output file.
  s.writeMask = ipExistsArgument(argv, "-mask") && s.skullStripping;
  s.dilate = ipExistsArgument(argv, "-dilate");
  s.closing = !ipExistsArgument(argv, "-noClosing");

  // In skull stripping mode the first argument is the tissue label image, and the image to be
  // stripped is the value of "-skullstripping". Only an empty first argument reaches this branch.
  if (s.skullStripping && s.inputFile.empty())
  {
    std::cerr << "no labelimagefile specified, skull stripping impossible" << std::endl;
    exitStatus = 1;
    return false;
  }
  // Keeps the pointer, not a copy: the chain looks up "-CSF", "-WM" and "-GM" through it after
  // loading the label image. The argument array must therefore outlive the settings.
  s.arguments = argv;
  return true;
}
