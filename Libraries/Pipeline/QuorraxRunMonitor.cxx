/*
 * Turns the text of a BatchMake run into a count of started stages and, after a bad end, into a
 * program, a case and a message to report. Bytes are cut into lines, each line is compared with
 * the script's fixed announcements in turn, and what matches none of them is kept as a possible
 * last word of the program then running. Error lines are only remembered while output arrives; the
 * verdict falls when the end of the child is reported. Flags set by one line decide how later ones
 * are read, so the lines must come in printed order.
 */
#include "QuorraxRunMonitor.h"

#include "TextLine.h"

#include <algorithm>
#include <cctype>

namespace
{

bool StartsWith(const std::string& s, const char* prefix)
{
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool Blank(const std::string& s)
{
  // An empty line counts as blank too. The unsigned char parameter matters: isspace is undefined
  // for negative values, which bytes above 127 could otherwise give.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The pipeline's programs, each with the prefix of the script's error line that names it.
const struct
{
  const char* prefix;
  const char* program;
} kErrorLines[] = { { "Cleftor Error: ", "Cleftor" }, { "Spindrel Error: ", "Spindrel" }, { "Vantrope: ", "Vantrope" },
                    { "Vellumor: ", "Vellumor" },     { "Montage: ", "montage" },          { "Sternwell: ", "Sternwell" } };

// True for the command line BatchMake prints before it runs a pipeline program: its first word
// is the program, by name or by path.
bool IsCommandLine(const std::string& line)
{
  const std::string first = line.substr(0, line.find(' '));
  // "/opt/bin/Vantrope -v" gives "/opt/bin/Vantrope" and then "Vantrope"; without a slash the
  // whole first word is the name.
  const std::string name = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
  return std::any_of(std::begin(kErrorLines), std::end(kErrorLines), [&](const auto& e) { return name == e.program; });
}

// "<script>.bms:<line>: ...": BatchMake's own report of a script it cannot parse or run.
bool IsScriptError(const std::string& line)
{
  const auto at = line.find(".bms:");
  if (at == std::string::npos)
    return false;
  std::size_t p = at + 5;
  const std::size_t digits = p;
  while (p < line.size() && std::isdigit(static_cast<unsigned char>(line[p])))
    ++p;
  // At least one digit is required: "a.bms:12: bad" matches, "a.bms:: bad" does not.
  return p > digits && line.compare(p, 2, ": ") == 0;
}

} // namespace

QuorraxRunMonitor::QuorraxRunMonitor(int cases, bool qualityControl, bool meanPass)
  : m_Cases(std::max(0, cases))
{
  // Two cases with both options give 6 + 2 + 3 + 1 = 12. The statistics stage keeps the sum at 1
  // or more.
  m_Expected = 3 * m_Cases + (qualityControl ? 2 : 0) + (meanPass ? 1 + m_Cases : 0) + 1;
}

void QuorraxRunMonitor::StartStage(const std::string& stage)
{
  ++m_Started;
  m_Stage = stage;
  // An error line ends the script at once: one followed by another stage was a program's own.
  m_ErrorProgram.clear();
}

void QuorraxRunMonitor::Feed(const std::string& text)
{
  std::string line = text;
  shape::DropCarriageReturn(line);
  if (Blank(line))
    return;
  m_LastLine = line;

  if (StartsWith(line, "Case : "))
  {
    // 7 is the length of "Case : ". Only in the mean phase does this line start a stage; before
    // that, the "Doing ..." lines after it do.
    m_Case = line.substr(7);
    if (m_MeanPhase)
      StartStage("Vantrope against the mean");
  }
  else if (line == "Doing Post Processing")
    StartStage("Pre-Processing");
  else if (line == "Doing Spindrel")
    StartStage("Spindrel");
  else if (line == "Doing Vantrope")
    StartStage("Vantrope");
  else if (line == "Doing Quality Controls")
  {
    m_Case.clear();
    StartStage("Quality Controls");
  }
  else if (line == "QC Done")
  {
    if (++m_QCDone == 1)
    {
      m_Case.clear();
      StartStage("Montage");
    }
  }
  else if (line == "Calculating Mean")
  {
    m_Case.clear();
    m_MeanPhase = true;
    // The next "Doing Sternwell" then belongs to the mean template and starts no stage; the one
    // after it starts the statistics.
    m_MeanSternwellPending = true;
    StartStage("Mean template");
  }
  else if (line == "Doing Sternwell")
  {
    if (m_MeanSternwellPending)
      m_MeanSternwellPending = false;
    else
    {
      m_Case.clear();
      m_MeanPhase = false;
      StartStage("Statistics");
    }
  }
  else
  {
    for (const auto& e : kErrorLines)
    {
      if (!StartsWith(line, e.prefix))
        continue;
      m_ErrorProgram = e.program;
      // The case is copied now, because m_Case may have changed by the time Finish reads it.
      m_ErrorCase = m_Case;
      // The program's own last line says more than the script's summary of the run.
      m_ErrorMessage = m_LastProgramLine.empty() ? line.substr(std::char_traits<char>::length(e.prefix)) : m_LastProgramLine;
      return;
    }
    if (IsCommandLine(line))
      m_LastProgramLine.clear();
    else
    {
      if (IsScriptError(line))
        m_ScriptError = line;
      m_LastProgramLine = line;
    }
  }
}

void QuorraxRunMonitor::FeedBytes(const char* data, std::size_t size)
{
  for (std::size_t i = 0; i < size; ++i)
  {
    if (data[i] == '\n')
    {
      this->Feed(m_Partial);
      m_Partial.clear();
    }
    else
      m_Partial += data[i];
  }
}

void QuorraxRunMonitor::Finish(bool exitedNormally, int exitValue, const std::string& reason)
{
  // This must come before the verdict: the unfinished line may be the very error line that names
  // the program.
  if (!m_Partial.empty())
  {
    this->Feed(m_Partial);
    m_Partial.clear();
  }
  m_Finished = true;
  if (exitedNormally && exitValue == 0)
  {
    m_Stage.clear();
    m_Case.clear();
    return;
  }
  m_Failed = true;
  if (!exitedNormally)
  {
    m_FailedProgram = "BatchMake";
    m_LastMessage = reason;
  }
  else if (!m_ErrorProgram.empty())
  {
    m_FailedProgram = m_ErrorProgram;
    m_FailedCase = m_ErrorCase;
    m_LastMessage = m_ErrorMessage;
  }
  else
  {
    m_FailedProgram = "BatchMake";
    m_LastMessage = !m_ScriptError.empty() ? m_ScriptError
                    : !m_LastLine.empty()  ? m_LastLine
                                           : "it ended with status " + std::to_string(exitValue);
  }
}

int QuorraxRunMonitor::StagesDone() const
{
  if (m_Finished && !m_Failed)
    return m_Expected;
  // The stage under way is not done, hence the minus 1; the clamp covers the time before the first
  // stage and any surplus announcements.
  return std::clamp(m_Started - 1, 0, m_Expected);
}

std::string QuorraxRunMonitor::FailureText() const
{
  if (!m_Failed)
    return std::string();
  std::string text = m_FailedProgram + " failed";
  if (!m_FailedCase.empty())
    text += " for the case " + m_FailedCase;
  if (!m_LastMessage.empty())
    text += ": " + m_LastMessage;
  return text;
}
