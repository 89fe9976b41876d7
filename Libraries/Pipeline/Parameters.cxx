/*
 * Holds the settings of a study, writes them to a text file of "key: value" lines and reads them
 * back. Parallel lists sized from m_DataNumber hold the cases, so the number must be set before
 * the lists are allocated, and the lists allocated before their values are set. WriteFile checks
 * list sizes and paths before it builds the text. ReadFile parses into a copy, checks numbers,
 * case counts, group flags and, on request, missing keys, and then replaces the object. Other
 * methods search folders for files of a given name.
 */
#include "Parameters.h"

#include "NumberText.h"
#include "OutputFile.h"
#include "TextLine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <iostream>
#include <locale>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

// Null becomes an empty string, so the setters and file methods that go through here accept a null
// pointer; building a std::string from null directly is undefined.
std::string Text(const char* s)
{
  return s ? std::string(s) : std::string();
}

// A value of the parameter file without the blanks and tabs around it.
std::string Trimmed(const std::string& value)
{
  const auto first = value.find_first_not_of(" \t");
  // A value of blanks alone has nothing to keep, and substr would throw if it were given npos as
  // its start.
  if (first == std::string::npos)
    return std::string();
  // For "  12 " the first kept position is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return value.substr(first, value.find_last_not_of(" \t") - first + 1);
}

// Why a value that is not a number is refused: "nan" and "inf" get a reason of their own.
const char* NotANumber(const std::string& text)
{
  // Signs are dropped and letters lowered before the comparison, so "-INF" is recognised as "inf".
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  std::string word;
  for (char c : text)
    if (c != '+' && c != '-')
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word == "nan" || word == "inf" || word == "infinity")
    return "is not a finite number";
  return "is not a number";
}

// A whole integer within the range of int (blanks around it allowed). Returns why the value
// cannot be the setting, or nullptr.
const char* ReadInt(const std::string& value, int& x)
{
  const std::string text = Trimmed(value);
  long long v = 0;
  if (shape::ParseWholeInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v))
  {
    x = static_cast<int>(v);
    return nullptr;
  }
  // A refused value leaves 0 in x, and the form of the text selects the reason: "3000000000" has
  // no point or exponent and is out of range, "1.5" is not a whole number, and a word goes on to
  // NotANumber.
  x = 0;
  return shape::IsDecimalNumber(text) ? (text.find_first_of(".eE") == std::string::npos ? "is out of range"
                                                                                       : "is not a whole number")
                                      : NotANumber(text);
}

// A whole decimal real (exponent allowed; blanks around it allowed), independent of the locale
// the program runs in, as the file is written in the classic one. Returns why the value cannot be
// a setting whose magnitude is at most `limit` ("nan", "inf", 1e999, a word, "1,2", "5e", or
// beyond the limit), or nullptr.
const char* ReadReal(const std::string& value, double limit, double& x)
{
  const std::string text = Trimmed(value);
  x = 0;
  if (!shape::ParseWholeReal(text, x))
  {
    x = 0;
    return shape::IsDecimalNumber(text) ? "is out of range" : NotANumber(text);
  }
  // A value beyond the limit stays in x, unlike the failure above which leaves 0, so a caller must
  // go by the returned reason and not by x.
  return std::fabs(x) <= limit ? nullptr : "is out of range";
}

bool StartsWith(const std::string& s, const char* prefix)
{
  // compare clamps the length to what s holds, so a string shorter than the prefix is simply
  // unequal: "sx" does not start with "sx: ".
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string Printable(const std::string& path)
{
  return Parameters::PrintablePath(path);
}

std::string CharacterName(unsigned char c)
{
  // A control character is described by its code alone, since printing it could break up the
  // message.
  if (c < 32 || c == 127)
    return "a control character (code " + std::to_string(static_cast<int>(c)) + ")";
  switch (c)
  {
    case ' ': return "a blank (code 32)";
    case '"': return "a double quote (code 34)";
    case '\'': return "an apostrophe (code 39)";
    case '\\': return "a backslash (code 92)";
    case '|': return "a vertical bar (code 124)";
    case '`': return "a back-quote (code 96)";
    // A semicolon, for example, comes out as ";" in double quotes followed by (code 59).
    default: return std::string("\"") + static_cast<char>(c) + "\" (code " + std::to_string(static_cast<int>(c)) + ")";
  }
}

} // namespace

// Makes a path fit for a one-line message: a tab becomes <9> and a line feed <10>. Bytes from 128
// up pass unchanged, which keeps UTF-8 names readable. The loop variable is unsigned because,
// where char is signed, those bytes would be negative and count as control characters.
std::string Parameters::PrintablePath(const std::string& path)
{
  std::string out;
  for (unsigned char c : path)
  {
    if (c < 32 || c == 127)
      out += "<" + std::to_string(static_cast<int>(c)) + ">";
    else
      out += static_cast<char>(c);
  }
  return out;
}

// ---------------------------------------------------------------- setters

void Parameters::SetData(const char* source, std::string& destination)
{
  destination = Text(source);
}

// An index outside the list is ignored without a message, so a value set before AllocateDataList
// has sized the list is lost. The setters of the group and scale lists follow the same rule.
void Parameters::SetDataList(const char* path, int index)
{
  if (index >= 0 && index < static_cast<int>(m_DataList.size()))
    this->SetData(path, m_DataList[index]);
}

void Parameters::SetGroupAList(int value, int index)
{
  if (index >= 0 && index < static_cast<int>(m_GroupAList.size()))
    m_GroupAList[index] = value;
}

void Parameters::SetGroupBList(int value, int index)
{
  if (index >= 0 && index < static_cast<int>(m_GroupBList.size()))
    m_GroupBList[index] = value;
}

void Parameters::SetScaleList(float value, int index)
{
  if (index >= 0 && index < static_cast<int>(m_ScaleList.size()))
    m_ScaleList[index] = value;
}

void Parameters::SetOutputDirectory(const char* directory) { m_OutputDirectory = Text(directory); }
void Parameters::SetDataNumber(int number) { m_DataNumber = number; }
void Parameters::SetParameterFile(const char* path) { m_ParameterFile = Text(path); }

// A negative coordinate means "leave this axis as it is". ReadFile relies on this to set one axis
// per line, passing -1 for the other two. Zero is a real value and is stored.
void Parameters::SetEnforcedSpace(float x, float y, float z)
{
  if (x >= 0)
    m_EnforcedSpaceX = x;
  if (y >= 0)
    m_EnforcedSpaceY = y;
  if (z >= 0)
    m_EnforcedSpaceZ = z;
}

void Parameters::SetLabel(double label) { m_Label = label; }
void Parameters::SetLabelState(int state) { m_LabelState = state; }
void Parameters::SetNumberOfIterations(double value) { m_NumberOfIterations = value; }
void Parameters::SetSubdivLevel(double value) { m_SubdivLevel = value; }
void Parameters::SetKORVELDegree(double value) { m_KORVELDegree = value; }
void Parameters::SetNumberOfPermutations(double value) { m_NumberOfPermutations = value; }
void Parameters::SetScaleEnablingState(int state) { m_ScaleEnablingState = state; }
void Parameters::SetGenerateQCState(int state) { m_GenerateQCState = state; }
void Parameters::SetGaussianFilteringState(int state) { m_GaussianFilteringState = state; }

// Negative values leave an axis unchanged here too, so the three file lines can each set their own
// axis in any order.
void Parameters::SetVarianceBox(double x, double y, double z)
{
  if (x >= 0)
    m_VarianceBoxX = x;
  if (y >= 0)
    m_VarianceBoxY = y;
  if (z >= 0)
    m_VarianceBoxZ = z;
}

void Parameters::SetTemplateState(int state) { m_TemplateState = state; }
void Parameters::SetTemplateMState(int state) { m_TemplateMState = state; }
void Parameters::SetFlipTemplate(const char* path) { m_FlipTemplate = Text(path); }
void Parameters::SetRegTemplate(const char* path) { m_RegTemplate = Text(path); }
void Parameters::SetParaOut1State(int state) { m_ParaOut1State = state; }
void Parameters::SetParaOut2State(int state) { m_ParaOut2State = state; }

// Stores the eight flags as given and does not check that exactly one is set; ReadFile passes a
// single 1 among zeros.
void Parameters::SetFinalFlip(int none, int x, int y, int z, int xy, int yz, int xz, int xyz)
{
  m_FinalFlipN = none;
  m_FinalFlipX = x;
  m_FinalFlipY = y;
  m_FinalFlipZ = z;
  m_FinalFlipXY = xy;
  m_FinalFlipYZ = yz;
  m_FinalFlipXZ = xz;
  m_FinalFlipXYZ = xyz;
}

void Parameters::SetSignLevel(double value) { m_SignLevel = value; }
void Parameters::SetSignSteps(double value) { m_SignSteps = value; }
void Parameters::SetStudyState(int state) { m_StudyState = state; }
void Parameters::SetCondorState(int state) { m_CondorState = state; }

// ---------------------------------------------------------------- getters

const char* Parameters::GetParameterFile() const { return m_ParameterFile.c_str(); }
// The pointer leads into the member string itself, so it stops being valid once the directory is
// set again or the object is assigned or destroyed. The same holds for the other getters here that
// return c_str().
const char* Parameters::GetOutputDirectory() const { return m_OutputDirectory.c_str(); }
int Parameters::GetDataNumber() const { return m_DataNumber; }
float Parameters::GetEnforcedSpaceX() const { return m_EnforcedSpaceX; }
float Parameters::GetEnforcedSpaceY() const { return m_EnforcedSpaceY; }
float Parameters::GetEnforcedSpaceZ() const { return m_EnforcedSpaceZ; }
double Parameters::GetLabel() const { return m_Label; }
int Parameters::GetLabelState() const { return m_LabelState; }
double Parameters::GetNumberOfIterations() const { return m_NumberOfIterations; }
double Parameters::GetSubdivLevel() const { return m_SubdivLevel; }
double Parameters::GetKORVELDegree() const { return m_KORVELDegree; }
double Parameters::GetNumberOfPermutations() const { return m_NumberOfPermutations; }
int Parameters::GetScaleEnablingState() const { return m_ScaleEnablingState; }
int Parameters::GetGenerateQCState() const { return m_GenerateQCState; }
int Parameters::GetGaussianFilteringState() const { return m_GaussianFilteringState; }
double Parameters::GetVarianceBoxX() const { return m_VarianceBoxX; }
double Parameters::GetVarianceBoxY() const { return m_VarianceBoxY; }
double Parameters::GetVarianceBoxZ() const { return m_VarianceBoxZ; }
int Parameters::GetTemplateState() const { return m_TemplateState; }
int Parameters::GetTemplateMState() const { return m_TemplateMState; }
const char* Parameters::GetFlipTemplate() const { return m_FlipTemplate.c_str(); }
const char* Parameters::GetRegTemplate() const { return m_RegTemplate.c_str(); }
int Parameters::GetParaOut1State() const { return m_ParaOut1State; }
int Parameters::GetParaOut2State() const { return m_ParaOut2State; }
int Parameters::GetFinalFlipN() const { return m_FinalFlipN; }
int Parameters::GetFinalFlipX() const { return m_FinalFlipX; }
int Parameters::GetFinalFlipY() const { return m_FinalFlipY; }
int Parameters::GetFinalFlipZ() const { return m_FinalFlipZ; }
int Parameters::GetFinalFlipXY() const { return m_FinalFlipXY; }
int Parameters::GetFinalFlipYZ() const { return m_FinalFlipYZ; }
int Parameters::GetFinalFlipXZ() const { return m_FinalFlipXZ; }
int Parameters::GetFinalFlipXYZ() const { return m_FinalFlipXYZ; }
double Parameters::GetSignLevel() const { return m_SignLevel; }
double Parameters::GetSignSteps() const { return m_SignSteps; }
int Parameters::GetStudyState() const { return m_StudyState; }
int Parameters::GetCondorState() const { return m_CondorState; }

// ---------------------------------------------------------------- lists

void Parameters::AllocateDataList()
{
  // A second call keeps the list and its values even when m_DataNumber has changed since. To
  // resize a list, call its Desallocate method first, then set the number, then allocate, as
  // ReadFile does.
  if (m_DataListAllocated)
    return;
  // A negative number gives an empty list; passed on as a size it would turn into a huge unsigned
  // count.
  m_DataList.assign(m_DataNumber > 0 ? m_DataNumber : 0, std::string());
  m_DataListAllocated = true;
}

// Resetting the flag together with the list is what lets the next AllocateDataList size it afresh.
void Parameters::DesallocateDataList()
{
  m_DataList.clear();
  m_DataListAllocated = false;
}

void Parameters::AllocateGroupAList()
{
  if (m_GroupAListAllocated)
    return;
  // New cases start with flag 0. While both group lists hold only zeros, GroupProblems treats the
  // study as one without groups.
  m_GroupAList.assign(m_DataNumber > 0 ? m_DataNumber : 0, 0);
  m_GroupAListAllocated = true;
}

void Parameters::DesallocateGroupAList()
{
  m_GroupAList.clear();
  m_GroupAListAllocated = false;
}

void Parameters::AllocateGroupBList()
{
  if (m_GroupBListAllocated)
    return;
  m_GroupBList.assign(m_DataNumber > 0 ? m_DataNumber : 0, 0);
  m_GroupBListAllocated = true;
}

void Parameters::DesallocateGroupBList()
{
  m_GroupBList.clear();
  m_GroupBListAllocated = false;
}

void Parameters::AllocateScaleList()
{
  if (m_ScaleListAllocated)
    return;
  // A scale that is never set stays 0, not 1.
  m_ScaleList.assign(m_DataNumber > 0 ? m_DataNumber : 0, 0.0f);
  m_ScaleListAllocated = true;
}

void Parameters::DesallocateScaleList()
{
  m_ScaleList.clear();
  m_ScaleListAllocated = false;
}

// Never returns null: an index outside the list gives an empty literal. Otherwise the pointer
// leads into the stored string and is valid only until that entry or the list changes.
const char* Parameters::GetNthDataListValue(int index) const
{
  if (index < 0 || index >= static_cast<int>(m_DataList.size()))
    return "";
  return m_DataList[index].c_str();
}

// An index outside the list reads as 0, which a caller cannot tell from a stored 0.
int Parameters::GetNthGroupAListValue(int index) const
{
  return index >= 0 && index < static_cast<int>(m_GroupAList.size()) ? m_GroupAList[index] : 0;
}

int Parameters::GetNthGroupBListValue(int index) const
{
  return index >= 0 && index < static_cast<int>(m_GroupBList.size()) ? m_GroupBList[index] : 0;
}

float Parameters::GetNthScaleListValue(int index) const
{
  return index >= 0 && index < static_cast<int>(m_ScaleList.size()) ? m_ScaleList[index] : 0.0f;
}

// ---------------------------------------------------------------- counting

namespace
{

// Calls visit(path) for every file below the folder dir, recursively; never for a folder. Walks
// the literal folder: its name is never read as a pattern. A missing folder visits nothing. As in
// a shell, hidden names (beginning with ".": a writer's temporary file or folder) are neither
// visited nor entered.
template <typename Visit>
void ForEachFile(const std::string& dir, Visit visit)
{
  // The error_code forms are used throughout the walk so that a file system error ends it or is
  // passed over instead of throwing.
  std::error_code ec;
  if (!fs::is_directory(dir, ec))
    return;
  // A folder that may not be opened is passed over instead of ending the walk. Links to folders
  // are not followed by default, and since is_directory looks through a link, such a link is not
  // visited as a file either.
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  const fs::recursive_directory_iterator end;
  while (!ec && it != end)
  {
    // Kept apart from ec, so that an entry whose type cannot be read does not stop the loop;
    // is_directory then returns false and the entry is visited as a file.
    std::error_code typeError;
    const std::string name = it->path().filename().string();
    if (name.rfind('.', 0) == 0)
    {
      // This must happen before the increment below, which would otherwise step into the hidden
      // folder.
      if (it->is_directory(typeError))
        it.disable_recursion_pending();
    }
    else if (!it->is_directory(typeError))
      visit(it->path());
    // A failure here sets ec and ends the loop; files visited before it have already been counted
    // or collected.
    it.increment(ec);
  }
}

} // namespace

// The test gets the bare file name without its folder. A missing folder gives 0, the same as a
// folder without matches, so callers that must tell them apart check the folder first, as
// GetStudyNumber does.
int Parameters::CountFiles(const std::string& dir, bool (*match)(const std::string& name))
{
  int count = 0;
  ForEachFile(dir, [&](const fs::path& file) {
    if (match(file.filename().string()))
      ++count;
  });
  return count;
}

bool Parameters::IsMeanMeshName(const std::string& name)
{
  static const std::string suffix = "meanAll.meta";
  // The size is compared first because the subtraction would wrap around for a shorter name and
  // compare would throw. A name equal to the suffix matches too.
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> Parameters::FindFiles(const std::string& dir, const std::string& namePattern)
{
  std::vector<std::string> files;
  ForEachFile(dir, [&](const fs::path& file) {
    // The pattern is held against the file name alone, so it cannot select by folder.
    if (fnmatch(namePattern.c_str(), file.filename().c_str(), FNM_PERIOD) == 0)
      files.push_back(file.string());
  });
  // Directory iteration has no defined order; sorting gives callers the same list each time for
  // the same files.
  std::sort(files.begin(), files.end());
  return files;
}

namespace
{
bool IsParameterFileName(const std::string& name)
{
  return StartsWith(name, "Quorrax_Param");
}
} // namespace

// Counts parameter files in the output directory and its subfolders. A missing or unset directory
// gives -1, so callers can tell an error from a study folder that has no parameter file yet, which
// gives 0.
int Parameters::GetStudyNumber() const
{
  std::error_code ec;
  if (m_OutputDirectory.empty())
  {
    std::cerr << "Error: no output directory is set." << std::endl;
    return -1;
  }
  if (!fs::is_directory(m_OutputDirectory, ec))
  {
    std::cerr << "Error: the output directory \"" << Printable(m_OutputDirectory)
              << "\" does not exist or is not a directory." << std::endl;
    return -1;
  }
  return CountFiles(m_OutputDirectory, IsParameterFileName);
}

// Returns how many mean meshes there are, not just 0 or 1. The test for an empty directory
// matters: without it the search would run in "/Template" at the root of the file system.
int Parameters::MeanTemplateExist() const
{
  if (m_OutputDirectory.empty())
    return 0;
  return CountFiles(m_OutputDirectory + "/Template", IsMeanMeshName);
}

// ---------------------------------------------------------------- checks

const std::string& Parameters::RefusedCharacters()
{
  // Lists the printable characters only, the blank among them; RefusedCharacter tests control
  // characters by their code, so a tab is refused without being listed here.
  static const std::string refused = "\" ;:?%&*$![]{}|`~'\\()#";
  return refused;
}

// Gives the zero-based position of the first refused character, or npos when there is none, which
// includes an empty path. Bytes from 128 up are accepted, so accented UTF-8 names pass.
std::string::size_type Parameters::RefusedCharacter(const std::string& path)
{
  const std::string& refused = RefusedCharacters();
  for (std::string::size_type i = 0; i < path.size(); ++i)
  {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == 127 || refused.find(static_cast<char>(c)) != std::string::npos)
      return i;
  }
  return std::string::npos;
}

// An empty result means that the path has no problem; otherwise it is a sentence for the user that
// names the first refused character only.
std::string Parameters::PathProblem(const std::string& what, const std::string& path)
{
  if (path.empty())
    return "the " + what + " is empty.";
  const auto pos = RefusedCharacter(path);
  if (pos == std::string::npos)
    return std::string();
  // Positions are counted from 1 for the reader: in "a b" the blank has index 1 and is reported at
  // position 2.
  return "the " + what + " \"" + Printable(path) + "\" holds " +
         CharacterName(static_cast<unsigned char>(path[pos])) + " at position " + std::to_string(pos + 1) +
         "; such characters are not allowed in the paths of a study.";
}

std::vector<std::string> Parameters::PathProblems() const
{
  std::vector<std::string> problems;
  auto check = [&problems](const std::string& what, const std::string& path) {
    std::string problem = PathProblem(what, path);
    if (!problem.empty())
      problems.push_back(std::move(problem));
  };
  check("output directory", m_OutputDirectory);
  // The loop stops at the shorter of the declared number and the list, so a list that was not
  // allocated is not overrun; it is WriteFile that refuses such a mismatch.
  for (int i = 0; i < m_DataNumber && i < static_cast<int>(m_DataList.size()); ++i)
    check("path of case " + std::to_string(i + 1), m_DataList[i]);
  // The template paths count only in state 1, the same condition under which WriteFile writes
  // them, so an old path that is not in use cannot block a study.
  if (m_TemplateState == 1)
  {
    check("flip template", m_FlipTemplate);
    check("registration template", m_RegTemplate);
  }
  return problems;
}

// Prints every problem rather than stopping at the first, so the user can correct all the paths in
// one go. The result is 1 however many there are.
int Parameters::CheckPaths() const
{
  const auto problems = this->PathProblems();
  for (const auto& problem : problems)
    std::cerr << "Error: " << problem << std::endl;
  return problems.empty() ? 0 : 1;
}

// ---------------------------------------------------------------- parameter file

int Parameters::WriteFile(const char* path) const
{
  std::cout << "\tWriting ParamFile... " << std::endl;
  const std::string target = Text(path);
  if (target.empty())
  {
    std::cerr << "Error: no parameter file name is given." << std::endl;
    return 1;
  }
  // The loop that writes the cases indexes the four lists without a bounds check, so each must
  // hold at least m_DataNumber entries. Longer lists are accepted and their surplus is not
  // written.
  if (m_DataNumber < 0 || static_cast<int>(m_DataList.size()) < m_DataNumber ||
      static_cast<int>(m_GroupAList.size()) < m_DataNumber ||
      static_cast<int>(m_GroupBList.size()) < m_DataNumber ||
      static_cast<int>(m_ScaleList.size()) < m_DataNumber)
  {
    std::cerr << "Error: the case lists do not hold the " << m_DataNumber
              << " cases of the study; the parameter file is not written." << std::endl;
    return 1;
  }
  // The format has one value per line and no quoting, so a path with a line feed in it would spill
  // into a line of its own. Checking first keeps such a path out of the file.
  if (this->CheckPaths() != 0)
  {
    std::cerr << "Error: the parameter file \"" << Printable(target) << "\" is not written." << std::endl;
    return 1;
  }

  // The text is built in memory so that nothing reaches the disk before it is complete. The
  // classic locale keeps 1.5 from being written as "1,5" and large numbers from getting digit
  // separators, which the reader would refuse.
  std::ostringstream f;
  f.imbue(std::locale::classic());
  // ReadFile finds values by the exact key, colon and blank, so the keys below must stay equal to
  // those in kStudyKeys, kCaseKeys and the reader's branches. Lines that begin with "#" match no
  // key and only guide a human reader.
  f << "# Quorrax Parameter File" << "\n\n";
  f << "OutputDirectory: " << m_OutputDirectory << "\n";
  f << "Number of Data: " << m_DataNumber << "\n\n";
  for (int i = 0; i < m_DataNumber; ++i)
  {
    f << "Data: " << m_DataList[i] << "\n";
    f << "GroupA: " << m_GroupAList[i] << "\n";
    f << "GroupB: " << m_GroupBList[i] << "\n";
    // Scale must remain the last line of a case's block, because ReadFile moves on to the next
    // case when it meets it.
    f << "Scale: " << m_ScaleList[i] << "\n\n";
  }
  f << "Condor: " << m_CondorState << "\n\n";
  f << "# Main Parameters" << "\n\n";
  f << "# Cleftor" << "\n";
  f << "# Enforced spacing: " << "\n";
  f << "sx: " << m_EnforcedSpaceX << "\n";
  f << "sy: " << m_EnforcedSpaceY << "\n";
  f << "sz: " << m_EnforcedSpaceZ << "\n";
  f << "Label State: " << m_LabelState << "\n";
  f << "Label Value: " << m_Label << "\n\n";
  f << "# Spindrel" << "\n";
  f << "Number of iterations: " << m_NumberOfIterations << "\n\n";
  f << "# Vantrope" << "\n";
  f << "SubdivLevel value: " << m_SubdivLevel << "\n";
  f << "KORVEL Degree value: " << m_KORVELDegree << "\n\n";
  f << "# Sternwell" << "\n";
  f << "Number of permutations: " << m_NumberOfPermutations << "\n";
  f << "Scale Enabling: " << m_ScaleEnablingState << "\n";
  f << "Generate QC: " << m_GenerateQCState << "\n\n";
  f << "# Advanced Parameters" << "\n\n";
  f << "# Cleftor" << "\n";
  f << "Gaussian filtering: " << m_GaussianFilteringState << "\n";
  f << "Variancebox_x: " << m_VarianceBoxX << "\n";
  f << "Variancebox_y: " << m_VarianceBoxY << "\n";
  f << "Variancebox_z: " << m_VarianceBoxZ << "\n\n";
  f << "# Spindrel" << "\n\n";
  f << "# Vantrope" << "\n";
  f << "# Template: " << "\n";
  f << "Template State: " << m_TemplateState << "\n";
  f << "TemplateM State: " << m_TemplateMState << "\n";
  // In any other state the two paths are left out, and ReadFile asks for them under the same
  // condition.
  if (m_TemplateState == 1)
  {
    f << "flipTemplate: " << m_FlipTemplate << "\n";
    f << "regTemplate: " << m_RegTemplate << "\n";
  }
  f << "paraOut1: " << m_ParaOut1State << "\n";
  f << "paraOut2: " << m_ParaOut2State << "\n";
  f << "# Final Flip: " << "\n";
  f << "None: " << m_FinalFlipN << "\n";
  f << "X: " << m_FinalFlipX << "\n";
  f << "Y: " << m_FinalFlipY << "\n";
  f << "Z: " << m_FinalFlipZ << "\n";
  f << "XY: " << m_FinalFlipXY << "\n";
  f << "YZ: " << m_FinalFlipYZ << "\n";
  f << "XZ: " << m_FinalFlipXZ << "\n";
  f << "XYZ: " << m_FinalFlipXYZ << "\n\n";
  f << "# Sternwell" << "\n";
  f << "signLevel: " << m_SignLevel << "\n";
  f << "signSteps: " << m_SignSteps << "\n";

  // Written under a temporary name in the same folder, then renamed, so a failed write never
  // leaves a partial parameter file behind.
  if (!shape::WriteTextFile(target, f.str()))
  {
    std::cerr << "Error: cannot write the parameter file \"" << Printable(target) << "\"." << std::endl;
    return 1;
  }
  std::cout << "\tWriting ParamFile: Done! " << std::endl;
  return 0;
}

namespace
{

// The keys of the study's own settings (not the case keys), as the file writes them.
const char* const kStudyKeys[] = { "OutputDirectory: ", "Number of Data: ", "Condor: ", "sx: ", "sy: ", "sz: ",
                                   "Label State: ", "Label Value: ", "Number of iterations: ", "SubdivLevel value: ",
                                   "KORVEL Degree value: ", "Number of permutations: ", "Scale Enabling: ",
                                   "Generate QC: ", "Gaussian filtering: ", "Variancebox_x: ", "Variancebox_y: ",
                                   "Variancebox_z: ", "Template State: ", "TemplateM State: ", "flipTemplate: ",
                                   "regTemplate: ", "paraOut1: ", "paraOut2: ", "None: ", "X: ", "Y: ", "Z: ",
                                   "XY: ", "YZ: ", "XZ: ", "XYZ: ", "signLevel: ", "signSteps: " };

// The keys of a case's block, in the order the file writes them.
const char* const kCaseKeys[] = { "Data: ", "GroupA: ", "GroupB: ", "Scale: " };

// A key as messages name it: without the blank after its colon.
std::string KeyName(const char* key)
{
  // Expects a key that ends in a colon and one blank: "sx: " has length 4, and its first 3
  // characters are kept.
  return "\"" + std::string(key, std::strlen(key) - 1) + "\"";
}

// "a", "a and b", "a, b and c".
std::string Enumeration(const std::vector<std::string>& items)
{
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i)
    text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return text;
}

} // namespace

// Returns 0 when the file has been taken over and 1 when it is refused. The first faulty line ends
// the reading, while missing settings and group problems are collected after the last line.
// Without everySetting, a key that the file lacks keeps the value this object already had.
int Parameters::ReadFile(const char* path, bool everySetting)
{
  const std::string source = Text(path);
  std::ifstream in(source, std::ios::binary);
  if (!in)
  {
    std::cout << "Error Opening File: " << source << std::endl;
    return 1;
  }

  // Read into a copy: a malformed file leaves this object as it was.
  Parameters p(*this);
  // The case whose block is being read, from 0; it advances at each "Scale:" line, so it is also
  // the number of finished blocks.
  int index = 0;
  bool counted = false;  // a "Number of Data:" line has been read
  int lineNumber = 0;
  std::string line;
  // Reports why the file is refused, with the lines concerned ("line 12", "lines 12 and 13"; none
  // when where is empty).
  auto refuseWhere = [&](const std::string& where, const std::string& why) {
    std::cerr << "Error: the parameter file \"" << Printable(source) << "\" is malformed";
    if (!where.empty())
      std::cerr << " (" << where << ")";
    std::cerr << ": " << why << "; it is not read." << std::endl;
    // The 1 travels back through refuse, so a check can report and leave in one statement with
    // "return refuse(...)". The loop over the group problems ignores it in order to report them
    // all.
    return 1;
  };
  // lineNumber is captured by reference, so the message names the line being read at the moment of
  // the call.
  auto refuse = [&](const std::string& why) { return refuseWhere("line " + std::to_string(lineNumber), why); };
  // A case line must name a case of the declared list.
  auto caseLine = [&]() -> bool { return counted && index < p.m_DataNumber; };
  // Numbers that cannot be a setting: not finite, or beyond the range of the setting's type
  // (float for the scale factors and the spacing; int for what the programs read as integers).
  std::string problem;
  auto refused = [&](const char* key, const std::string& text, const char* why) {
    // Only the first reason is kept, so a later check on the same value cannot replace it. The key
    // is shown without its colon and blank: "sx: " becomes "sx".
    if (problem.empty())
      problem = "the value \"" + Printable(text) + "\" of \"" + std::string(key, std::strlen(key) - 2) + "\" " + why;
  };
  auto integer = [&](const char* key) {
    const std::string text = line.substr(std::strlen(key));
    int x = 0;
    if (const char* why = ReadInt(text, x))
      refused(key, text, why);
    // A refused value is still returned and stored in p. That has no effect on this object, since
    // the loop sees problem set and returns before p is copied back.
    return x;
  };
  // A group flag is 0 or 1: any other value would leave the case out of the statistics.
  auto flag = [&](const char* key) {
    const int x = integer(key);
    if (problem.empty() && x != 0 && x != 1)
      refused(key, line.substr(std::strlen(key)), "is not 0 or 1");
    return x;
  };
  // The line of each key of each case's block (0 when the block lacks it), in kCaseKeys order.
  std::vector<std::array<int, 4>> caseKeyLines;
  // Filled for every line but consulted only when everySetting asks for a complete file.
  std::set<std::string> studyKeysRead;
  auto real = [&](const char* key, double limit) {
    const std::string text = line.substr(std::strlen(key));
    double x = 0;
    if (const char* why = ReadReal(text, limit, x))
      refused(key, text, why);
    return x;
  };
  // Converting a double beyond the range of float is undefined, so this limit has to be applied
  // before the casts to float below. RealLimit, in contrast, lets through every finite double.
  constexpr double FloatLimit = std::numeric_limits<float>::max();
  constexpr double IntLimit = std::numeric_limits<int>::max();
  constexpr double RealLimit = std::numeric_limits<double>::max();
  // A setting the programs take as a whole number, written as a real ("1e+06" permutations): its
  // value must be whole, and at least minimum.
  auto whole = [&](const char* key, double minimum) {
    const std::string text = line.substr(std::strlen(key));
    const double x = real(key, IntLimit);
    // "2.5" is refused because its floor is 2, and "0" with a minimum of 1 is refused as less than
    // 1, while "1e+06" passes as 1000000.
    if (problem.empty() && x != std::floor(x))
      refused(key, text, "is not a whole number");
    else if (problem.empty() && x < minimum)
      refused(key, text, ("is less than " + std::to_string(static_cast<long long>(minimum))).c_str());
    return x;
  };
  // real has already bounded the magnitude by IntLimit, so with this minimum the lower check never
  // refuses anything: "-3" is a valid label value.
  constexpr double AnyWhole = -IntLimit;

  while (shape::ReadTextLine(in, line))
  {
    ++lineNumber;

    // Returns the rest of the line untouched, so a path keeps any blanks around it; numbers are
    // trimmed later by ReadInt, ReadReal or Trimmed.
    auto value = [&line](const char* key) { return line.substr(std::char_traits<char>::length(key)); };
    for (const char* key : kStudyKeys)
      if (StartsWith(line, key))
        studyKeysRead.insert(key);

    // No key is the beginning of another, because each ends in a colon and a blank: "X: " does not
    // match a line "XY: 1". The order of the branches therefore does not matter, but a new key
    // must keep to this form and also be added to kStudyKeys.
    if (StartsWith(line, "OutputDirectory: "))
      p.SetOutputDirectory(value("OutputDirectory: ").c_str());
    else if (StartsWith(line, "Number of Data: "))
    {
      const std::string v = value("Number of Data: ");
      long long n = 0;
      if (!shape::ParseWholeInteger(Trimmed(v), n))
        return refuse("the number of data \"" + Printable(v) + "\" is not a whole number");
      // The bounds are checked on the long long, before the number is narrowed to int and used to
      // size the lists.
      if (n < 0 || n > MaxDataNumber)
        return refuse("the number of data " + std::to_string(n) + " is not between 0 and " +
                      std::to_string(MaxDataNumber));
      // A further "Number of Data:" line is accepted only once the blocks of the earlier one are
      // complete, and it then starts the lists anew. With 3 cases declared and 2 blocks read, it
      // is refused.
      if (counted && index != p.m_DataNumber)
        return refuse("the file declares " + std::to_string(p.m_DataNumber) + " cases but holds " +
                      std::to_string(index) + " case blocks");
      p.SetDataNumber(static_cast<int>(n));
      // p is a copy and may have inherited allocated lists, and Allocate returns at once on those.
      // Each list is therefore emptied first, after the number has been set, so that it gets the
      // new size with no old values in it.
      p.DesallocateDataList();
      p.DesallocateGroupAList();
      p.DesallocateGroupBList();
      p.DesallocateScaleList();
      p.AllocateDataList();
      p.AllocateGroupAList();
      p.AllocateGroupBList();
      p.AllocateScaleList();
      index = 0;
      counted = true;
      // One row per declared case, with 0 for "not seen"; real line numbers start at 1.
      caseKeyLines.assign(static_cast<std::size_t>(n), { 0, 0, 0, 0 });
    }
    else if (StartsWith(line, "Data: ") || StartsWith(line, "GroupA: ") || StartsWith(line, "GroupB: ") ||
             StartsWith(line, "Scale: "))
    {
      // caseLine would also fail here, but testing counted by itself gives a message that fits the
      // cause.
      if (!counted)
        return refuse("a case line comes before the \"Number of Data: \" line");
      // With 2 cases declared, a third block arrives with index 2 and is refused. This check also
      // keeps the access to caseKeyLines[index] below within its rows.
      if (!caseLine())
        return refuse("there are more case blocks than the " + std::to_string(p.m_DataNumber) + " declared");
      // A key repeated within a block overwrites its earlier line number, just as its value
      // overwrites the earlier value.
      for (int k = 0; k < 4; ++k)
        if (StartsWith(line, kCaseKeys[k]))
          caseKeyLines[index][k] = lineNumber;
      if (StartsWith(line, "Data: "))
        p.SetDataList(value("Data: ").c_str(), index);
      else if (StartsWith(line, "GroupA: "))
        p.SetGroupAList(flag("GroupA: "), index);
      else if (StartsWith(line, "GroupB: "))
        p.SetGroupBList(flag("GroupB: "), index);
      else
      {
        p.SetScaleList(static_cast<float>(real("Scale: ", FloatLimit)), index);
        // Closes the block, so the lines before it may come in any order, but a "GroupA:" line
        // that follows "Scale:" belongs to the next case.
        ++index;
      }
    }
    else if (StartsWith(line, "Condor: "))
      p.SetCondorState(integer("Condor: "));
    else if (StartsWith(line, "Label State: "))
      p.SetLabelState(integer("Label State: "));
    else if (StartsWith(line, "Scale Enabling: "))
      p.SetScaleEnablingState(integer("Scale Enabling: "));
    else if (StartsWith(line, "Generate QC: "))
      p.SetGenerateQCState(integer("Generate QC: "));
    else if (StartsWith(line, "Gaussian filtering: "))
      p.SetGaussianFilteringState(integer("Gaussian filtering: "));
    else if (StartsWith(line, "Template State: "))
      p.SetTemplateState(integer("Template State: "));
    else if (StartsWith(line, "TemplateM State: "))
      p.SetTemplateMState(integer("TemplateM State: "));
    else if (StartsWith(line, "paraOut1: "))
      p.SetParaOut1State(integer("paraOut1: "));
    else if (StartsWith(line, "paraOut2: "))
      p.SetParaOut2State(integer("paraOut2: "));
    else if (StartsWith(line, "sx: "))
      p.SetEnforcedSpace(static_cast<float>(real("sx: ", FloatLimit)), -1, -1);
    else if (StartsWith(line, "sy: "))
      p.SetEnforcedSpace(-1, static_cast<float>(real("sy: ", FloatLimit)), -1);
    else if (StartsWith(line, "sz: "))
      p.SetEnforcedSpace(-1, -1, static_cast<float>(real("sz: ", FloatLimit)));
    else if (StartsWith(line, "Variancebox_x: "))
      p.SetVarianceBox(real("Variancebox_x: ", RealLimit), -1, -1);
    else if (StartsWith(line, "Variancebox_y: "))
      p.SetVarianceBox(-1, real("Variancebox_y: ", RealLimit), -1);
    else if (StartsWith(line, "Variancebox_z: "))
      p.SetVarianceBox(-1, -1, real("Variancebox_z: ", RealLimit));
    else if (StartsWith(line, "Label Value: "))
      p.SetLabel(whole("Label Value: ", AnyWhole));
    else if (StartsWith(line, "Number of iterations: "))
      p.SetNumberOfIterations(whole("Number of iterations: ", 1));
    else if (StartsWith(line, "SubdivLevel value: "))
      p.SetSubdivLevel(whole("SubdivLevel value: ", 1));
    else if (StartsWith(line, "KORVEL Degree value: "))
      p.SetKORVELDegree(whole("KORVEL Degree value: ", 1));
    else if (StartsWith(line, "Number of permutations: "))
      p.SetNumberOfPermutations(whole("Number of permutations: ", 1));
    else if (StartsWith(line, "signLevel: "))
      p.SetSignLevel(real("signLevel: ", RealLimit));
    else if (StartsWith(line, "signSteps: "))
      p.SetSignSteps(real("signSteps: ", RealLimit));
    else if (StartsWith(line, "flipTemplate: "))
      p.SetFlipTemplate(value("flipTemplate: ").c_str());
    else if (StartsWith(line, "regTemplate: "))
      p.SetRegTemplate(value("regTemplate: ").c_str());
    else
    {
      // The final flip: a flag line that carries 1 makes that flip the only one.
      static const char* const keys[8] = {"None: ", "X: ", "Y: ", "Z: ", "XY: ", "YZ: ", "XZ: ", "XYZ: "};
      // A line that matches none of these keys either, such as a heading or an empty line, is
      // passed over without a message.
      for (int k = 0; k < 8; ++k)
      {
        if (!StartsWith(line, keys[k]))
          continue;
        // "Y: 1" matches at k = 2 and sets the third flag alone. A line with 0 changes nothing, so
        // in a file with several flags set to 1 the last one decides.
        if (integer(keys[k]) == 1)
        {
          int flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
          flags[k] = 1;
          p.SetFinalFlip(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7]);
        }
        break;
      }
    }
    // Tested once per line after its branch has run, so the number reported is that of the line
    // holding the value.
    if (!problem.empty())
      return refuse(problem);
  }
  // bad() tells a real read error from the normal end of the file, which also ends the loop.
  if (in.bad())
    return refuse("the file cannot be read to its end");
  if (counted && index != p.m_DataNumber)
  {
    // index cannot exceed the declared number, so blocks are missing at the end; the message
    // points to the line after the last one, where the next block would be expected.
    ++lineNumber;
    return refuse("the file declares " + std::to_string(p.m_DataNumber) + " cases but holds " +
                  std::to_string(index) + " case blocks");
  }

  // From here on refusals are counted instead of returned at once, so that missing settings and
  // group problems are reported together.
  int refusals = 0;
  // A run takes every setting it uses from the file: one the file lacks would run with whatever
  // value the object held (0 for a new one), so every missing key is named at once.
  if (everySetting)
  {
    std::vector<std::string> missing;
    auto require = [&](const char* key) {
      if (!studyKeysRead.count(key))
        missing.push_back(KeyName(key));
    };
    for (const char* key : { "OutputDirectory: ", "Number of Data: ", "sx: ", "sy: ", "sz: ", "Label State: " })
      require(key);
    // The conditions use p after the whole file has been read, so it does not matter whether a
    // state line comes before or after the values that depend on it.
    if (p.m_LabelState == 1)
      require("Label Value: ");
    for (const char* key : { "Number of iterations: ", "SubdivLevel value: ", "KORVEL Degree value: ",
                             "Number of permutations: ", "Generate QC: ", "Gaussian filtering: " })
      require(key);
    if (p.m_GaussianFilteringState == 1)
      for (const char* key : { "Variancebox_x: ", "Variancebox_y: ", "Variancebox_z: " })
        require(key);
    require("Template State: ");
    // State 1 needs the two template paths; any other state needs "TemplateM State:" and
    // "paraOut2:" instead. "paraOut1:" is needed in both cases.
    if (p.m_TemplateState == 1)
      for (const char* key : { "flipTemplate: ", "regTemplate: " })
        require(key);
    else
      for (const char* key : { "TemplateM State: ", "paraOut2: " })
        require(key);
    require("paraOut1: ");
    // The final flip is one setting of eight lines: the file lacks it when it has none of them.
    bool flip = false;
    for (const char* key : { "None: ", "X: ", "Y: ", "Z: ", "XY: ", "YZ: ", "XZ: ", "XYZ: " })
      flip = flip || studyKeysRead.count(key) > 0;
    if (!flip)
      missing.push_back("the final flip (\"None:\", \"X:\", ... \"XYZ:\")");
    for (const char* key : { "signLevel: ", "signSteps: " })
      require(key);
    // The count check above has passed, so each block was closed by its "Scale:" line; what can
    // still be missing is "Data:", "GroupA:" or "GroupB:". Without a "Number of Data:" line there
    // are no rows and nothing is added here.
    for (std::size_t i = 0; i < caseKeyLines.size(); ++i)
      for (int k = 0; k < 4; ++k)
        if (caseKeyLines[i][k] == 0)
          missing.push_back(KeyName(kCaseKeys[k]) + " of case " + std::to_string(i + 1));
    if (!missing.empty())
    {
      std::cerr << "Error: the parameter file \"" << Printable(source) << "\" lacks "
                << (missing.size() == 1 ? "a setting" : "settings") << " that the run uses: " << Enumeration(missing)
                << "; it is not read." << std::endl;
      ++refusals;
    }
  }

  // Each case counts in one group of the statistics: never in both, and never in neither when
  // the study compares groups. The refusal names the case's group lines.
  for (const auto& g : p.GroupProblems())
  {
    std::vector<std::string> lines;
    // A file without a "Number of Data:" line leaves caseKeyLines empty while p may still hold the
    // cases of this object. Their problems are then reported without a line.
    if (g.first < static_cast<int>(caseKeyLines.size()))
    {
      const auto& keyLines = caseKeyLines[g.first];
      // Positions 1 and 2 of kCaseKeys are the two group keys. When the block has neither, the
      // "Data:" line at position 0 stands in for them.
      for (int k : { 1, 2 })
        if (keyLines[k] > 0)
          lines.push_back(std::to_string(keyLines[k]));
      if (lines.empty() && keyLines[0] > 0)
        lines.push_back(std::to_string(keyLines[0]));
    }
    refuseWhere(lines.empty() ? std::string() : (lines.size() == 1 ? "line " : "lines ") + Enumeration(lines), g.second);
    ++refusals;
  }
  if (refusals > 0)
    return 1;
  // The only change to this object; a refusal on any path has returned before it.
  static_cast<Parameters&>(*this) = p;
  return 0;
}

// Pairs the zero-based index of a case with the reason it is refused. ReadFile uses the index to
// find the lines of that case, while the text counts cases from 1.
std::vector<std::pair<int, std::string>> Parameters::GroupProblems() const
{
  std::vector<std::pair<int, std::string>> problems;
  // Limits the loops to the shortest list, so that an object whose lists are not yet allocated
  // gives no problems instead of an access outside them.
  const int cases = std::min({m_DataNumber, static_cast<int>(m_DataList.size()), static_cast<int>(m_GroupAList.size()),
                              static_cast<int>(m_GroupBList.size())});
  // True once any case carries a nonzero flag. If all flags are 0, the study compares no groups
  // and no case is reported; with GroupA flags 1, 0 and GroupB flags 0, 0 the second case is
  // reported as being in neither group.
  bool grouped = false;
  for (int i = 0; i < cases; ++i)
    grouped = grouped || m_GroupAList[i] != 0 || m_GroupBList[i] != 0;
  auto name = [this](int i) { return "case " + std::to_string(i + 1) + " \"" + Printable(m_DataList[i]) + "\""; };
  for (int i = 0; i < cases; ++i)
  {
    const bool a = m_GroupAList[i] == 1, b = m_GroupBList[i] == 1;
    // Other values are tested first because a flag of 2 makes both a and b false and would
    // otherwise be described as "in neither group". ReadFile already refuses such flags line by
    // line, so this catches those stored through the setters. Each case gets at most one reason.
    if ((m_GroupAList[i] != 0 && !a) || (m_GroupBList[i] != 0 && !b))
      problems.emplace_back(i, name(i) + " has a group flag other than 0 or 1");
    else if (a && b)
      problems.emplace_back(i, name(i) + " is in both groups (GroupA: 1 and GroupB: 1); the statistics would count it "
                               "twice");
    else if (grouped && !a && !b)
      problems.emplace_back(i, name(i) + " is in neither group (GroupA: 0 and GroupB: 0); the statistics would leave "
                               "it out");
  }
  return problems;
}
