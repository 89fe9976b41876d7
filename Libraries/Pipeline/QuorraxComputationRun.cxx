// The pipeline run: the study marker, the script and the settings record, and BatchMake as a
// child process whose output is relayed byte for byte and watched by a run monitor.

#include "QuorraxComputation.h"

#include <itksys/Process.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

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

int QuorraxComputation::PrepareRun()
{
  if (this->CheckStudy() != 0)
    return 1;
  // The marker makes the run study 1 when the output directory holds no parameter file yet.
  const int studies = this->GetStudyNumber();
  if (studies < 0)
    return 1;
  if (studies == 0)
  {
    const std::string marker = m_OutputDirectory + "/Quorrax_Param.txt";
    std::ofstream file(marker, std::ios::trunc);
    file.close();
    if (!file)
    {
      std::cerr << "Error: cannot create " << PrintablePath(marker) << std::endl;
      return 1;
    }
  }
  this->SetBMSQuorraxFile();
  if (this->WriteBMSQuorraxFile() != 0)
  {
    std::cerr << "Error: the pipeline script " << PrintablePath(this->GetBMSQuorraxFile()) << " was not written."
              << std::endl;
    return 1;
  }
  return this->WriteSettingsRecord();
}

QuorraxComputation::ChildCommand QuorraxComputation::BatchMakeCommand() const
{
  ChildCommand command;
  command.program = "BatchMake";
  command.arguments = { "-e", m_BMSQuorraxFile, "-p", ApplicationsDirectory() };
  for (char** variable = environ; variable && *variable; ++variable)
    command.environment.emplace_back(*variable);
  return command;
}

QuorraxRunMonitor QuorraxComputation::NewRunMonitor() const
{
  return QuorraxRunMonitor(m_DataNumber, m_GenerateQCState == 1, m_MeanPassFlag == 1);
}

int QuorraxComputation::Computation()
{
  std::cout << "\n\nComputing Quorrax...\n\n" << std::flush;
  if (this->CheckBeforeRun() != 0)
    return 1;
  if (this->PrepareRun() != 0)
  {
    std::cerr << "Error: the study was not started." << std::endl;
    return 1;
  }
  const int status = this->ExecuteBatchMake(this->GetBMSQuorraxFile());
  ReportRunEnd(status == 0, m_RunMonitor.FailureText());
  return status;
}

void QuorraxComputation::ReportRunEnd(bool succeeded, const std::string& failure)
{
  if (succeeded)
  {
    std::cout << "Computing Quorrax: Done!" << std::endl;
    return;
  }
  std::cout.flush();
  std::cerr << "Error: the study stopped: " << (failure.empty() ? "the pipeline failed" : failure) << std::endl;
}

int QuorraxComputation::ExecuteBatchMake(const char* script)
{
  std::cout << "\tExecuting BatchMake..." << std::endl;

  // The same child a window starts, for the script given.
  ChildCommand child = this->BatchMakeCommand();
  child.arguments[1] = script ? script : "";
  std::vector<const char*> command = { child.program.c_str() };
  for (const auto& argument : child.arguments)
    command.push_back(argument.c_str());
  command.push_back(nullptr);
  m_RunMonitor = this->NewRunMonitor();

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
      m_RunMonitor.FeedBytes(data, static_cast<std::size_t>(length));
    }
  }
  itksysProcess_WaitForExit(process, nullptr);

  int status = 1;
  switch (itksysProcess_GetState(process))
  {
    case itksysProcess_State_Error:
    {
      const std::string error = itksysProcess_GetErrorString(process);
      ReportOnBothStreams(std::string("Error: Could not run ") + "BatchMake" + ":\n" + error + "\n");
      m_RunMonitor.Finish(false, 0, "could not be started: " + error);
      break;
    }
    case itksysProcess_State_Exception:
    {
      const std::string exception = itksysProcess_GetExceptionString(process);
      ReportOnBothStreams(std::string("Error: ") + "BatchMake" + " terminated with an exception: " + exception + "\n");
      m_RunMonitor.Finish(false, 0, "terminated with an exception: " + exception);
      break;
    }
    case itksysProcess_State_Exited:
      // A normal end prints nothing: BatchMake and the script have said what went wrong. The
      // exit value decides the status.
      status = itksysProcess_GetExitValue(process) == 0 ? 0 : 1;
      m_RunMonitor.Finish(true, itksysProcess_GetExitValue(process));
      break;
    default:
      ReportOnBothStreams(std::string("Unexpected ending state after running ") + "BatchMake" + "\n");
      m_RunMonitor.Finish(false, 0, "ended in an unexpected state");
      break;
  }
  itksysProcess_Delete(process);
  if (status == 0)
    std::cout << "\tExecuting BatchMake: Done!" << std::endl;
  return status;
}
