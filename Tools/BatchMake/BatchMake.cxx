// BatchMake: runs a pipeline batch script.
//
//   BatchMake -e SCRIPT -p APPSDIR
//
// The script is parsed whole first; a parse error names its line and nothing runs. Programs are
// started from the application descriptions APPSDIR/Name.bmm, never through a shell.

#include "BatchMakeInterpreter.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace
{

int Usage()
{
  std::cout << "Usage: BatchMake -e SCRIPT -p APPSDIR\n"
               "  -e SCRIPT    the batch script to run\n"
               "  -p APPSDIR   the folder of the application descriptions (Name.bmm)\n"
               "Exit status: 0 when the script ran to its end, " << batchmake::StatusExitCalled
            << " when exit() ended it,\n"
               "other non-zero values for usage, unreadable script, parse or script errors.\n";
  return batchmake::StatusUsage;
}

} // namespace

int main(int argc, char* argv[])
{
  std::string script, appsDir;
  bool haveScript = false, haveApps = false;
  if (argc != 5)
    return Usage();
  for (int i = 1; i + 1 < argc; i += 2)
  {
    const std::string option = argv[i];
    if (option == "-e" && !haveScript)
    {
      script = argv[i + 1];
      haveScript = true;
    }
    else if (option == "-p" && !haveApps)
    {
      appsDir = argv[i + 1];
      haveApps = true;
    }
    else
      return Usage();
  }
  // A reader that goes away must not kill the run half-way; writes then simply fail.
  std::signal(SIGPIPE, SIG_IGN);

  std::ifstream in(script, std::ios::binary);
  std::stringstream text;
  if (in)
    text << in.rdbuf();
  if (!in || in.bad())
  {
    std::cerr << "BatchMake: cannot read the script " << script << "\n";
    return batchmake::StatusUnreadableScript;
  }
  batchmake::Interpreter interpreter(appsDir, std::cout, std::cerr);
  if (!interpreter.Parse(text.str(), script))
  {
    std::cerr << "BatchMake: the script was not run\n";
    return batchmake::StatusParseError;
  }
  return interpreter.Execute();
}
