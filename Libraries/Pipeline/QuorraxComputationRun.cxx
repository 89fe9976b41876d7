// The pipeline run: the study marker, the script, and BatchMake as a child process whose output
// is relayed byte for byte.

#include "QuorraxComputation.h"

#include <itksys/Process.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

// The folder that holds "BatchMake_Applications" when Quorrax_Home is not set: the installation
// prefix, given by the build.
#ifndef QUORRAX_DEFAULT_HOME
#define QUORRAX_DEFAULT_HOME "/usr/local"
#endif

namespace
{

// Writes a message on the standard error and then the same on the standard output.
void ReportOnBothStreams(const std::string& message)
{
  std::cout.flush();
  std::cerr << message << std::flush;
  std::cout << message << std::flush;
}

} // namespace

int QuorraxComputation::Computation()
{
  std::cout << "\n\nComputing Quorrax...\n\n" << std::flush;
  int status = this->CheckStudy();
  if (status == 0)
  {
    // The marker makes the run study 1 when the output directory holds no parameter file yet.
    const int studies = this->GetStudyNumber();
    if (studies < 0)
      status = 1;
    else if (studies == 0)
    {
      const std::string marker = m_OutputDirectory + "/Quorrax_Param.txt";
      std::ofstream file(marker, std::ios::trunc);
      file.close();
      if (!file)
      {
        std::cerr << "Error: cannot create " << marker << std::endl;
        status = 1;
      }
    }
  }
  if (status == 0)
  {
    this->SetBMSQuorraxFile();
    if (this->WriteBMSQuorraxFile() != 0)
    {
      std::cerr << "Error: the pipeline script " << this->GetBMSQuorraxFile() << " was not written." << std::endl;
      status = 1;
    }
  }
  if (status == 0)
    status = this->ExecuteBatchMake(this->GetBMSQuorraxFile());
  std::cout << "Computing Quorrax: Done!" << std::endl;
  return status;
}

std::vector<std::string> QuorraxComputation::BatchMakeCommand(const std::string& script) const
{
  const char* home = std::getenv("Quorrax_Home");
  const std::string applications =
    std::string(home && *home ? home : QUORRAX_DEFAULT_HOME) + "/BatchMake_Applications";
  return { "BatchMake", "-e", script, "-p", applications };
}

int QuorraxComputation::ExecuteBatchMake(const char* script)
{
  std::cout << "\tExecuting BatchMake..." << std::endl;

  const std::vector<std::string> arguments = this->BatchMakeCommand(script ? script : "");
  std::vector<const char*> command;
  for (const auto& argument : arguments)
    command.push_back(argument.c_str());
  command.push_back(nullptr);

  itksysProcess* process = itksysProcess_New();
  itksysProcess_SetCommand(process, command.data());
  itksysProcess_Execute(process);

  // Relay every byte as it comes, from either stream, in the order it arrives.
  char* data = nullptr;
  int length = 0;
  for (;;)
  {
    double timeout = 0.05;
    const int pipe = itksysProcess_WaitForData(process, &data, &length, &timeout);
    if (pipe == itksysProcess_Pipe_None)
      break;
    if ((pipe == itksysProcess_Pipe_STDOUT || pipe == itksysProcess_Pipe_STDERR) && length > 0)
    {
      std::cout.write(data, length);
      std::cout.flush();
    }
  }
  itksysProcess_WaitForExit(process, nullptr);

  int status = 1;
  switch (itksysProcess_GetState(process))
  {
    case itksysProcess_State_Error:
      ReportOnBothStreams(std::string("Error: Could not run ") + "BatchMake" + ":\n" +
                          itksysProcess_GetErrorString(process) + "\n");
      break;
    case itksysProcess_State_Exception:
      ReportOnBothStreams(std::string("Error: ") + "BatchMake" + " terminated with an exception: " +
                          itksysProcess_GetExceptionString(process) + "\n");
      break;
    case itksysProcess_State_Exited:
      // A normal end prints nothing: BatchMake and the script have said what went wrong. The
      // exit value only decides the status.
      status = itksysProcess_GetExitValue(process) == 0 ? 0 : 1;
      break;
    default:
      ReportOnBothStreams(std::string("Unexpected ending state after running ") + "BatchMake" + "\n");
      break;
  }
  itksysProcess_Delete(process);
  std::cout << "\tExecuting BatchMake: Done!" << std::endl;
  return status;
}
