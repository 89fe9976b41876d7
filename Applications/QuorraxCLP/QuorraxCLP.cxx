// QuorraxCLP: the command-line front end of the pipeline engine.
//
//   QuorraxCLP [--echo] [--processinformationaddress A] ParameterFile
//   QuorraxCLP --xml
//
// Reads the pipeline parameter file and runs the whole study through BatchMake. Ends with 0 only
// after a successful run.

#include "QuorraxComputation.h"

#include <tclap/CmdLine.h>

#include <cstring>
#include <iostream>
#include <string>

#ifndef QUORRAX_CONTRIBUTOR
// Stands in only when the build defines no contributor. It must stay a string literal, because the
// XML text and the parser's description join it to the literals beside it at compile time.
#define QUORRAX_CONTRIBUTOR "Shape Toolbox developers"
#endif

namespace
{

const char* const ModuleDescriptionText = "This module uses GenerateCLP to add a command line module in Slicer3";

// The pieces go into the XML unescaped, so the description and the contributor must hold no bare
// "&" or "<". The test compares the whole text, down to the line of four spaces.
std::string GetXMLModuleDescription()
{
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                     "<executable>\n"
                     "  <category>\n"
                     "  Orrin\n"
                     "  </category>\n"
                     "  <title>\n"
                     "  Quorrax\n"
                     "  </title>\n"
                     "  <description>\n"
                     "  ") +
         ModuleDescriptionText +
         "\n"
         "  </description>\n"
         "  <version>1.0</version>\n"
         "  <documentation-url></documentation-url>\n"
         "  <license></license>\n"
         "  <contributor>" QUORRAX_CONTRIBUTOR "</contributor>\n"
         "  <acknowledgements>\n"
         "  </acknowledgements>\n"
         "\n"
         "  <parameters>\n"
         "    <label>IO</label>\n"
         "    <description>Input/output parameters</description>\n"
         "    <file>\n"
         "      <name>ParameterFile</name>\n"
         "      <label>ParameterFile</label>\n"
         "      <channel>input</channel>\n"
         "      <index>0</index>\n"
         "      <description>Parameter File</description>\n"
         "    </file>\n"
         "    \n"
         "  </parameters>\n"
         "\n"
         "</executable>\n"
         "\n";
}

} // namespace

int main(int argc, char* argv[])
{
  // Checked before the parser is built, because the parser requires a ParameterFile and would
  // refuse "--xml" alone. Only the first argument counts, and whatever follows is ignored: "--xml
  // whatever.txt --bogus" still prints the description and ends with 0.
  if (argc >= 2 && std::strcmp(argv[1], "--xml") == 0)
  {
    std::cout << GetXMLModuleDescription();
    return 0;
  }

  // Declared outside the try block, because the argument objects that own the parsed values end
  // with it.
  std::string parameterFile;
  bool echoSwitch = false;
  bool xmlSwitch = false;
  std::string processInformationAddressString;
  try
  {
    // The space separates an option from its value, "1.0" is what --version prints, and true adds
    // the --help and --version switches.
    TCLAP::CmdLine commandLine(std::string("Description: ") + ModuleDescriptionText + "\nAuthor(s): " QUORRAX_CONTRIBUTOR,
                               ' ', "1.0", true);
    TCLAP::UnlabeledValueArg<std::string> parameterFileArg("ParameterFile", "Parameter File", true, "",
                                                           "std::string", commandLine);
    TCLAP::SwitchArg echoArg("", "echo", "Echo the command line arguments (default: 0)", commandLine, false);
    TCLAP::SwitchArg xmlArg("", "xml", "Produce xml description of command line arguments (default: 0)",
                            commandLine, false);
    TCLAP::ValueArg<std::string> processInformationAddressArg(
      "", "processinformationaddress",
      "Address of a structure to store process information (progress, abort, etc.). (default: 0)", false, "0",
      "std::string", commandLine);
    // TCLAP handles a bad command line inside this call: it prints "PARSE ERROR" and exits with 1.
    // --help and --version also exit here, with 0.
    commandLine.parse(argc, argv);
    parameterFile = parameterFileArg.getValue();
    echoSwitch = echoArg.getValue();
    xmlSwitch = xmlArg.getValue();
    processInformationAddressString = processInformationAddressArg.getValue();
  }
  catch (const TCLAP::ArgException& e)
  {
    std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
    return 1;
  }

  if (echoSwitch)
  {
    std::cout << "Command Line Arguments" << std::endl;
    std::cout << "    ParameterFile: " << parameterFile << std::endl;
    std::cout << "    echoSwitch: " << echoSwitch << std::endl;
    std::cout << "    xmlSwitch: " << xmlSwitch << std::endl;
    std::cout << "    processInformationAddressString: " << processInformationAddressString << std::endl;
  }

  // A fresh engine has no window whose values could fill a gap, so the read below asks for every
  // setting, unlike the window's load.
  QuorraxComputation engine;
  engine.SetParameterFile(parameterFile.c_str());
  // A parameter file that cannot be read, is malformed or lacks a setting the run uses stops here:
  // nothing is written anywhere.
  if (engine.ReadFile(engine.GetParameterFile(), /*everySetting=*/true) != 0)
    return 1;
  // Folds each failure into 1, since a POSIX exit status keeps only the low eight bits: a returned
  // 256 would look like success.
  return engine.Computation() == 0 ? 0 : 1;
}
