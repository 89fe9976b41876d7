#ifndef SHAPE_PIPELINE_QUORRAXRUNMONITOR_H
#define SHAPE_PIPELINE_QUORRAXRUNMONITOR_H

// Watches what a running pipeline prints (BatchMake's output, both streams, in the order it came)
// and tells how far the study is and, once the child has ended, what failed.
//
// Fed line by line (Feed) or with the bytes as they arrive (FeedBytes, which keeps a line cut
// between two reads until its end comes), then told how the child ended (Finish). Reads only what
// the pipeline script and BatchMake print anyway:
//   - per case, "Case : <path>" and then "Doing Post Processing", "Doing Spindrel" and
//     "Doing Vantrope" (three stages a case, printed also when a stage is skipped because its
//     outputs exist);
//   - then the study stages: "Doing Quality Controls" (the snapshots) and the first "QC Done"
//     (the montages) when quality control is on; "Calculating Mean" (the mean template) and one
//     "Case : <path>" per case (its expansion against the mean) for the mean pass; the last
//     "Doing Sternwell" (the statistics);
//   - a program's command line (its first word names it), which BatchMake prints before the run;
//   - the script's error lines ("Cleftor Error: ", "Spindrel Error: ", "Vantrope: ",
//     "Vellumor: ", "Montage: ", "Sternwell: "), printed just before the script ends.
// A stage counts as done when the next one starts, every stage when the child ends with status 0.
// A program's own lines that happen to look like an error line decide nothing: only a child that
// ends with another status has failed, and then the last error line seen names the program.

#include <cstddef>
#include <string>

class QuorraxRunMonitor
{
public:
  // cases: the number of cases of the study; qualityControl: the script holds the quality-control
  // blocks; meanPass: the script holds the mean pass (QuorraxComputation::GetMeanPassFlag).
  explicit QuorraxRunMonitor(int cases = 0, bool qualityControl = false, bool meanPass = false);

  // One line of the child's output, without its line end (a trailing CR is dropped).
  void Feed(const std::string& line);
  // Bytes of the child's output as they arrive; complete lines go to Feed.
  void FeedBytes(const char* data, std::size_t size);
  // The child has ended: exited normally with exitValue, or not (could not start, killed; reason
  // says why). A line still waiting for its end is fed first.
  void Finish(bool exitedNormally, int exitValue, const std::string& reason = std::string());

  // Stages of the study: cases x 3, plus 2 with quality control, plus 1 + cases for the mean pass,
  // plus 1 for the statistics.
  int StagesExpected() const { return m_Expected; }
  // Stages finished so far (all of them after a successful end).
  int StagesDone() const;
  // The stage under way ("Spindrel", "Quality Controls", ...) and its case, empty when none.
  const std::string& CurrentStage() const { return m_Stage; }
  const std::string& CurrentCase() const { return m_Case; }

  // True once the child has ended with a failure.
  bool Failed() const { return m_Failed; }
  // After a failure: the program that failed ("Cleftor", "Spindrel", "Vantrope", "Vellumor",
  // "montage", "Sternwell", or "BatchMake" for the run itself), the case it was run for (empty
  // when the stage is not a case's), and its last message.
  const std::string& FailedProgram() const { return m_FailedProgram; }
  const std::string& FailedCase() const { return m_FailedCase; }
  const std::string& LastMessage() const { return m_LastMessage; }
  // One line for the user: "<program> failed for the case <case>: <message>", or "" when nothing
  // failed.
  std::string FailureText() const;

private:
  void StartStage(const std::string& stage);

  int m_Cases = 0;
  int m_Expected = 0;
  int m_Started = 0;
  bool m_MeanPhase = false;
  bool m_MeanSternwellPending = false;
  int m_QCDone = 0;
  std::string m_Stage;
  std::string m_Case;
  std::string m_Partial;

  // The last error line of the script, with the stage and case it came in.
  std::string m_ErrorProgram, m_ErrorCase, m_ErrorMessage;
  // The last line a program printed since its command line, and the last line of all.
  std::string m_LastProgramLine, m_LastLine;
  // BatchMake's last report of a script it could not parse or run.
  std::string m_ScriptError;

  bool m_Finished = false;
  bool m_Failed = false;
  std::string m_FailedProgram, m_FailedCase, m_LastMessage;
};

#endif
