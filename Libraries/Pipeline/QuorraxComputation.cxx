/*
 * Checks a study's settings and turns them into the text of the pipeline script, which a separate
 * interpreter runs later. The settings come from the inherited members; StudyProblems gathers what
 * is wrong with them, and WriteBMSQuorraxFile writes no script unless that list is empty. The
 * script is built in memory, stage by stage, and reaches the disk in one final write. Two kinds of
 * decision are mixed here: C++ conditions look at the settings and the disk while the script is
 * written, whereas the skip tests inside the script look at the disk when it runs. The folder
 * methods choose between plain and numbered result folders.
 */
#include "QuorraxComputation.h"

#include "CaseBaseName.h"
#include "OutputFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

// A real as the pipeline's text files hold it: general notation, six significant digits.
std::string Real(double value)
{
  std::ostringstream s;
  // A new stream takes the global locale. One with a decimal comma would turn 0.5 into "0,5",
  // which could not be told apart in the comma-joined triples for the variance and the spacing.
  s.imbue(std::locale::classic());
  s << value;
  return s.str();
}

// Same text as for a double, since the stream widens a float before formatting it: 0.1f still
// gives "0.1".
std::string Real(float value)
{
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << value;
  return s.str();
}

// A setting that the programs read as an integer: written as one, so that 1000000 does not become
// "1e+06" (which a program reads as 1).
std::string Integer(double value)
{
  // Below 9.0e15 a double holds whole numbers exactly and the result fits a long long. llround
  // takes halves away from zero, so 2.5 would give "3"; NaN, infinities and larger values have no
  // usable rounded result and fall through to Real.
  if (std::isfinite(value) && std::fabs(value) < 9.0e15)
    return std::to_string(std::llround(value));
  return Real(value);
}

// Builds the script text line by line: an indent of blanks, the text, one line end.
class ScriptText
{
public:
  // The default text gives a blank line, so Line(0) is an empty line and Line(2) a line of two
  // blanks. The text must not bring its own line end.
  void Line(int indent, const std::string& text = std::string())
  {
    m_Text.append(static_cast<std::string::size_type>(indent), ' ');
    m_Text += text;
    m_Text += '\n';
  }
  const std::string& Text() const { return m_Text; }

private:
  std::string m_Text;
};

// "Set(value 0)" ... "if (${value} < t)": the lines up to the matching endif run only when the
// list has fewer than t entries.
void CountBlock(ScriptText& s, int k, const std::string& list, int threshold, bool trailingBlank = false)
{
  // The script variable "value" is shared by every such block and starts again at 0 in each.
  // Blocks may still be nested, because the outer count has been tested before the inner one
  // resets it. The caller must write the closing endif itself.
  s.Line(k, "Set(value 0)");
  s.Line(k, "foreach(data ${" + list + "})");
  s.Line(k + 2, "Inc(${value} 1)");
  s.Line(k + 2, "Int(${value})");
  s.Line(k, "EndForEach(data)");
  s.Line(k, "if (${value} < " + std::to_string(threshold) + ")" + (trailingBlank ? " " : ""));
}

// After a run: a non-empty error text is printed and ends the script.
void ErrorTest(ScriptText& s, const std::string& message)
{
  // The script variable "error" is filled by the last argument of the Run line, so this test has
  // to follow its Run before another Run replaces the text. The indent is fixed at 2 wherever the
  // block stands.
  s.Line(2, "if(${error} != '')");
  s.Line(4, "echo(" + message + ")");
  s.Line(4, "exit()");
  s.Line(2, "endif(${error})");
}

// Matches names such as "c1_pp_surf_tMeanKORVEL.meta" but not "c1_pp_surf_tMean_para.meta", so
// parameter files of a mean expansion do not count as reconstructions.
bool HasMeanReconstruction(const std::string& name)
{
  return name.find("tMeanKORVEL") != std::string::npos;
}

// Lets CountFiles count without a filter on the name; folders and hidden names are still left out
// by CountFiles itself.
bool AnyName(const std::string&)
{
  return true;
}

// The probe of a case's reconstructions against the mean template.
const char* const MeanProbe = "listFileInDir(testPara2 ${KORVELdir} ${basename}_pp_surf*MeanKORVEL*)";

} // namespace

// The path is fixed from the output directory at the moment of the call. WriteBMSQuorraxFile calls
// this only while the path is empty, so a path set earlier is kept.
void QuorraxComputation::SetBMSQuorraxFile()
{
  m_BMSQuorraxFile = m_OutputDirectory + "/Quorrax.bms";
}

const char* QuorraxComputation::GetBMSQuorraxFile() const
{
  return m_BMSQuorraxFile.c_str();
}

// Study 1, and any lower number, has the plain folder; study 2 has "Stats_2". Unlike RunFolder,
// this does not look at the study state, so it names the folder of an existing study by its number
// alone.
std::string QuorraxComputation::GetStatsDirectory(int n) const
{
  return m_OutputDirectory + (n <= 1 ? std::string("/Stats/") : "/Stats_" + std::to_string(n) + "/");
}

std::string QuorraxComputation::GetPicsDirectory(int n) const
{
  return m_OutputDirectory + (n <= 1 ? std::string("/Pics/") : "/Pics_" + std::to_string(n) + "/");
}

// A missing "Mesh/KORVEL" folder counts 0 files and so gives false.
bool QuorraxComputation::MeanReconstructionsExist() const
{
  return CountFiles(m_OutputDirectory + "/Mesh/KORVEL", HasMeanReconstruction) > 0;
}

// Counts parameter files as GetStudyNumber does, but gives at least 1: an output directory without
// any, or one that does not exist, is treated as study 1 and no message is printed.
int QuorraxComputation::RunStudyNumber() const
{
  return std::max<int>(1, static_cast<int>(FindFiles(m_OutputDirectory, "Quorrax_Param*").size()));
}

// With study state 2, study 1 gives "Stats_1"; with another state it gives "Stats". From study 2
// on, the state makes no difference: 3 gives "Stats_3" either way.
std::string QuorraxComputation::RunFolder(const char* name, int n) const
{
  // A new study always gets numbered folders; otherwise study 1 uses the plain ones.
  const bool firstStudy = m_StudyState != 2 && n <= 1;
  return m_OutputDirectory + "/" + name + (firstStudy ? std::string("/") : "_" + std::to_string(n) + "/");
}

std::string QuorraxComputation::RunStatsDirectory() const
{
  return this->RunFolder("Stats", this->RunStudyNumber());
}

std::string QuorraxComputation::RunPicsDirectory() const
{
  return this->RunFolder("Pics", this->RunStudyNumber());
}

int QuorraxComputation::CountStatisticsFiles(int n) const
{
  return CountFiles(this->GetStatsDirectory(n), AnyName);
}

// Lists longer than the number of cases are accepted; the extra entries are not read. The script
// writer indexes all four lists up to m_DataNumber - 1 without further tests, so it depends on
// this check.
bool QuorraxComputation::CaseListsComplete() const
{
  return m_DataNumber > 0 && static_cast<int>(m_DataList.size()) >= m_DataNumber &&
         static_cast<int>(m_GroupAList.size()) >= m_DataNumber && static_cast<int>(m_GroupBList.size()) >= m_DataNumber &&
         static_cast<int>(m_ScaleList.size()) >= m_DataNumber;
}

// The first four checks return at once because the later ones need what they establish: a
// directory and filled case lists. From there on the problems are collected, so that one call
// reports them together.
std::vector<std::string> QuorraxComputation::StudyProblems() const
{
  std::vector<std::string> problems;
  if (m_OutputDirectory.empty())
    return { "no output directory is set." };
  // With an error code the test does not throw: a directory that cannot be examined is reported
  // like a missing one.
  std::error_code ec;
  if (!fs::is_directory(m_OutputDirectory, ec))
    return { "the output directory \"" + PrintablePath(m_OutputDirectory) + "\" does not exist or is not a directory." };
  if (m_DataNumber <= 0)
    return { "the study has no cases." };
  if (!this->CaseListsComplete())
    return { "the case lists do not hold the " + std::to_string(m_DataNumber) + " cases of the study." };
  problems = this->PathProblems();
  for (const auto& group : this->GroupProblems())
    problems.push_back(group.second + ".");
  // The programs take these as whole numbers (the script would round a fraction), and none of the
  // four counts does anything meaningful below 1.
  auto whole = [](double v) {
    // The finite test comes first because infinity equals its own floor. The upper bound keeps the
    // value within an int, so 1e10 is refused although it is whole.
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= std::numeric_limits<int>::max();
  };
  const struct
  {
    const char* name;
    double value;
  } counts[] = { { "number of iterations", m_NumberOfIterations },
                 { "subdivision level", m_SubdivLevel },
                 { "degree", m_KORVELDegree },
                 { "number of permutations", m_NumberOfPermutations } };
  // Both conditions are needed: 2.5 fails the first, while 0 and -3 are whole and fail only the
  // second.
  for (const auto& count : counts)
    if (!whole(count.value) || count.value < 1)
      problems.push_back("the " + std::string(count.name) + " " + Real(count.value) +
                         " is not a whole number of at least 1.");
  // The label goes into the script only with state 1, so another state leaves its value unchecked.
  // Unlike the counts it may be 0 or negative.
  if (m_LabelState == 1 && !whole(m_Label))
    problems.push_back("the label value " + Real(m_Label) + " is not a whole number.");
  // The script finds a case's files by its base name: two cases with one base name would share
  // (and overwrite) each other's outputs.
  std::map<std::string, int> seen;
  // The map keeps the first case of each base name, and later ones are reported against it: if
  // cases 1, 2 and 3 share a name, the messages name 1 and 2, then 1 and 3. Indexes are from 0,
  // messages from 1.
  for (int i = 0; i < m_DataNumber; ++i)
  {
    const std::string base = shape::CaseBaseName(m_DataList[i]);
    const auto found = seen.find(base);
    if (found != seen.end())
      problems.push_back("cases " + std::to_string(found->second + 1) + " and " + std::to_string(i + 1) +
                         " share the base name \"" + PrintablePath(base) + "\"; their outputs would collide.");
    else
      seen.emplace(base, i);
  }
  return problems;
}

// Returns 0 without printing when the list is empty, otherwise 1. The last message promises that
// nothing is written, so a caller must stop on a non-zero result before it touches a file.
int QuorraxComputation::ReportRefusal(const std::vector<std::string>& problems)
{
  if (problems.empty())
    return 0;
  for (const auto& problem : problems)
    std::cerr << "Error: " << problem << std::endl;
  std::cerr << "Error: the study is refused; nothing is written." << std::endl;
  return 1;
}

int QuorraxComputation::CheckStudy() const
{
  return ReportRefusal(this->StudyProblems());
}

// Returns 0 when the script is written and 1 when the study is refused or the file cannot be
// written. The study is checked before any member changes; after that, m_StudyNumber and
// m_MeanPassFlag take their new values even if the final write fails.
int QuorraxComputation::WriteBMSQuorraxFile()
{
  std::cout << "\tWriting BMSQuorraxFile... " << std::endl;
  if (this->CheckStudy() != 0)
    return 1;
  if (m_BMSQuorraxFile.empty())
    this->SetBMSQuorraxFile();

  const std::string& out = m_OutputDirectory;
  ScriptText s;

  // ---------------- head and case list
  s.Line(0, "#---------------------------- Quorrax ----------------------------");
  for (int i = 0; i < 3; ++i)
    s.Line(0, "#------------------------------------------------------------------------");
  // The first case creates the script list and each further one extends it by naming the list
  // inside its own new value. Element 0 exists because a study without cases was refused above.
  // Quotes, blanks and "$" in a path would break these lines; PathProblems has already refused
  // them.
  s.Line(0, "set (OrigCasesList '" + m_DataList[0] + "')");
  for (int i = 1; i < m_DataNumber; ++i)
    s.Line(0, "set (OrigCasesList ${OrigCasesList} '" + m_DataList[i] + "')");
  s.Line(0);

  // The number is the count of parameter files on disk at this moment, so a new study's file has
  // to be there before this call. With three files and study state 0, the results go to "Stats_3"
  // and "Pics_3".
  m_StudyNumber = this->GetStudyNumber();
  const int n = m_StudyNumber;

  // ---------------- directories
  s.Line(0, "#Create directories");
  s.Line(0, "MakeDirectory(" + out + "/Mesh/)");
  s.Line(0, "MakeDirectory(" + out + "/Mesh/PostProcess/)");
  s.Line(0, "MakeDirectory(" + out + "/Mesh/KORVEL/)");
  s.Line(0, "MakeDirectory(" + out + "/Template/)");
  // The folder variables end in "/", so the script can put a file name straight after them, as in
  // ${PPdir}${basename}_pp.gipl.gz.
  s.Line(0, "set(datadir '" + out + "/')");
  s.Line(0, "set(PPdir '" + out + "/Mesh/PostProcess/')");
  s.Line(0, "set(KORVELdir '" + out + "/Mesh/KORVEL/')");
  s.Line(0, "set(tdir '" + out + "/Template/')");
  // Every run makes its study's folders (making an existing folder does nothing), so a later
  // study never runs without them.
  const std::string statdir = this->RunFolder("Stats", n);
  const std::string qcdir = this->RunFolder("Pics", n);
  s.Line(0, "MakeDirectory(" + statdir + ")");
  s.Line(0, "MakeDirectory(" + qcdir + ")");
  s.Line(0, "set(statdir '" + statdir + "')");
  s.Line(0, "set(QCdir '" + qcdir + "')");
  s.Line(0);

  // ---------------- case loop and skip probes (anchored at the start of the file name, so one
  // case never finds another case's files)
  s.Line(0, "foreach(case ${OrigCasesList})");
  s.Line(2, "#Extract basename");
  s.Line(2, "GetFilename(basename ${case} NAME_WITHOUT_EXTENSION)");
  s.Line(2, "echo()");
  s.Line(2, "echo(Case : ${case})");
  s.Line(2);
  // The listings are repeated for each case, before its stages run. A stage is skipped according
  // to the files found here, so a changed setting has no effect on a case whose old outputs are
  // still present.
  s.Line(2, "listFileInDir(testSeg ${PPdir} ${basename}_pp.gipl.gz)");
  s.Line(2, "listFileInDir(testGen1 ${KORVELdir} ${basename}_pp_para.meta*) ");
  s.Line(2, "listFileInDir(testGen2 ${KORVELdir} ${basename}_pp_surf.meta*) ");
  s.Line(2, "set(testGen ${testGen1} ${testGen2}) ");
  s.Line(2, "listFileInDir(testPara ${KORVELdir} ${basename}_pp_surf*KORVEL*)");
  s.Line(2, MeanProbe);
  // This looks for the shared template, not for files of the case. Since it is listed again in
  // each pass, the template made during the first case is found by the second.
  s.Line(2, "listFileInDir(testtemp ${tdir}  *KORVEL*)");
  // Also independent of the case. Its value is used after the loop, where it still describes the
  // folder before this run writes any montage page.
  s.Line(2, "listFileInDir(testMontage ${QCdir} *)");
  s.Line(2);
  s.Line(2, "set(ppcase ${PPdir}${basename}_pp.gipl.gz)");
  s.Line(2);

  // ---------------- post-processing
  s.Line(2, "#Post Processing");
  s.Line(2, "echo()");
  s.Line(2, "echo(Doing Post Processing)");
  s.Line(2, "if(${testSeg} == '')");
  s.Line(4, "SetApp(Seg @Cleftor)");
  s.Line(4, "SetAppOption(Seg.filename ${case})");
  if (m_GaussianFilteringState == 1)
  {
    s.Line(4, "SetAppOption(Seg.Gaussian 1)");
    s.Line(4, "SetAppOption(Seg.Variance.varianceValue " + Real(m_VarianceBoxX) + "," + Real(m_VarianceBoxY) + "," +
                Real(m_VarianceBoxZ) + ")");
  }
  s.Line(4, "SetAppOption(Seg.outfile.outfileName ${ppcase})");
  // With another state no label option is passed and m_Label is not used.
  if (m_LabelState == 1)
    s.Line(4, "SetAppOption(Seg.Label.labelValue " + Integer(m_Label) + ")");
  s.Line(4, "SetAppOption(Seg.Space.spaceValue \"" + Real(m_EnforcedSpaceX) + "," + Real(m_EnforcedSpaceY) + "," +
              Real(m_EnforcedSpaceZ) + "\")");
  s.Line(4, "Run(output ${Seg} error)");
  ErrorTest(s, "Cleftor Error: ${error}");
  s.Line(2, "endif(${testSeg})");
  s.Line(0);

  // ---------------- parametrisation
  s.Line(2, "#Spindrel");
  s.Line(2, "echo()");
  s.Line(2, "echo(Doing Spindrel)");
  // The stage makes two files, so with none or one of them the count is below 2 and it runs again;
  // with both it is skipped.
  CountBlock(s, 2, "testGen", 2);
  s.Line(4, "SetApp(Gen @Spindrel)");
  s.Line(4, "SetAppOption(Gen.filename ${ppcase})");
  s.Line(4, "SetAppOption(Gen.outbase.outbaseName ${KORVELdir}${basename}_pp)");
  s.Line(4, "SetAppOption(Gen.Iter.iterValue  " + Integer(m_NumberOfIterations) + ")");
  // The label is 1 whatever m_Label holds: this stage reads the post-processed image, not the
  // original case.
  s.Line(4, "SetAppOption(Gen.Label.labelValue 1)");
  s.Line(4, "Run(output ${Gen} error)");
  ErrorTest(s, "Spindrel Error: ${error}");
  s.Line(2, "endif(${value})");
  s.Line(0);

  // ---------------- expansion
  auto finalFlipLines = [this, &s](int k, const std::string& app) {
    // The order of these flags must match the order of the numbers below. For example m_FinalFlipZ
    // is at index 3 and gives 7, while m_FinalFlipXY is at index 4 and gives 1. Each flag equal to
    // 1 writes its own line; any other value writes none.
    const int flags[8] = {m_FinalFlipN, m_FinalFlipX, m_FinalFlipY, m_FinalFlipZ,
                          m_FinalFlipXY, m_FinalFlipYZ, m_FinalFlipXZ, m_FinalFlipXYZ};
    static const int numbers[8] = {0, 4, 5, 7, 1, 2, 3, 6};
    for (int i = 0; i < 8; ++i)
      if (flags[i] == 1)
        s.Line(k, "SetAppOption(" + app + ".FinalFlip.FinalFlipValue " + std::to_string(numbers[i]) + ")");
  };
  auto expansionRun = [&](int k, const std::string& outbase, const std::string& flip, const std::string& reg) {
    // Input meshes come from the parametrisation stage of the same case, so ${basename} must name
    // that case. The block ends with Run and no error test; each caller adds ErrorTest after it.
    s.Line(k, "SetApp(Para @Vantrope)");
    s.Line(k, "SetAppOption(Para.surfaceMesh ${KORVELdir}${basename}_pp_surf.meta)");
    s.Line(k, "SetAppOption(Para.paraMesh ${KORVELdir}${basename}_pp_para.meta)");
    s.Line(k, "SetAppOption(Para.outbase.outbaseName  " + outbase + ")");
    s.Line(k, "SetAppOption(Para.flipTemplate.flipTemplateName " + flip + ")");
    s.Line(k, "SetAppOption(Para.subdivLevel.subdivLevelValue " + Integer(m_SubdivLevel) + ")");
    s.Line(k, "SetAppOption(Para.korvelDegree.korvelDegreeValue " + Integer(m_KORVELDegree) + ")");
    s.Line(k, "SetAppOption(Para.regTemplate.regTemplateName " + reg + ")");
    finalFlipLines(k, "Para");
    if (m_ParaOut1State == 1)
      s.Line(k, "SetAppOption(Para.paraOut 1)");
    s.Line(k, "Run(output ${Para} error)");
  };
  auto meanExpansion = [&]() {
    // Needs ${basename} and testPara2 of the current case, so both loops that use this block set
    // them first. A complete expansion leaves five names with "KORVEL" in them; fewer than 4 makes
    // the script run it again.
    CountBlock(s, 4, "testPara2", 4, true);
    // The mean mesh serves for registration, while the flip template remains the coefficient file
    // of the template made from the data. The listed names are used with ${tdir} in front of them.
    s.Line(6, "listFileInDir(reg ${tdir} *meanAll.meta)");
    s.Line(6, "set(regTemplate ${reg})");
    s.Line(6, "listFileInDir(flip ${tdir} *KORVEL.coef)");
    s.Line(6, "set(flipTemplate ${flip})");
    s.Line(6, "echo()");
    s.Line(6, "echo (regTemplate : ${regTemplate})");
    s.Line(6, "echo (flipTemplate : ${flipTemplate})");
    s.Line(6, "echo()");
    s.Line(6, "#The Template is the Mean");
    expansionRun(6, "${KORVELdir}${basename}_pp_surf_tMean", "${tdir}${flipTemplate}", "${tdir}${regTemplate}");
    ErrorTest(s, "Vantrope: ${error}");
    s.Line(4, "endif(${value})");
  };

  s.Line(2, "#Vantrope");
  s.Line(2, "echo()");
  s.Line(2, "echo(Doing Vantrope)");
  // Cleared on each call, so that a mean pass asked for by an earlier script is not carried over.
  m_MeanPassFlag = 0;
  if (m_TemplateState == 0)
  {
    // A finished template has five "KORVEL" files, so later cases skip this block. As a result the
    // template comes from the first case that finds fewer than 4.
    CountBlock(s, 2, "testtemp", 4);
    s.Line(2, "#Create Template");
    s.Line(4, "echo (Creating Template)");
    s.Line(4, "SetApp(ParaT @Vantrope)");
    s.Line(4, "SetAppOption(ParaT.surfaceMesh ${KORVELdir}${basename}_pp_surf.meta)");
    s.Line(4, "SetAppOption(ParaT.paraMesh ${KORVELdir}${basename}_pp_para.meta)");
    s.Line(4, "SetAppOption(ParaT.outbase.outbaseName ${tdir}${basename}_pp_surf)");
    s.Line(4, "SetAppOption(ParaT.subdivLevel.subdivLevelValue " + Integer(m_SubdivLevel) + ")");
    s.Line(4, "SetAppOption(ParaT.korvelDegree.korvelDegreeValue " + Integer(m_KORVELDegree) + ")");
    finalFlipLines(4, "ParaT");
    // The template run asks for the parameter output when either state is 1; the expansions of the
    // cases look only at m_ParaOut1State.
    if (m_ParaOut1State == 1 || m_ParaOut2State == 1)
      s.Line(4, "SetAppOption(ParaT.paraOut 1)");
    s.Line(4, "Run(output ${ParaT} error)");
    ErrorTest(s, "Vantrope: ${error}");
    s.Line(2, "endif(${value})");
    s.Line(2);

    // Three outcomes follow. Mean wanted and already on disk: the cases are expanded against it in
    // this loop. Mean wanted but absent: they are first expanded against the data template, and
    // the flag adds a mean pass after the loop. Mean not wanted: the data template alone is used.
    const bool meanExists = this->MeanTemplateExist() != 0;
    if (m_TemplateMState == 1 && meanExists)
      meanExpansion();
    else
    {
      m_MeanPassFlag = m_TemplateMState == 1 ? 1 : 0;
      // Two nested conditions guard this run: fewer than 4 reconstructions against the mean, and
      // fewer than 5 names in testPara. A case with five names is therefore left alone, and one
      // with four is done again.
      CountBlock(s, 4, "testPara2", 4, true);
      // Listed again here because the template may have been made a few lines earlier in the same
      // pass. The patterns end right after "KORVEL", so "KORVEL_ellalign.meta" and
      // "KORVEL_procalign.meta" do not match.
      s.Line(6, "listFileInDir(reg ${tdir} *KORVEL.meta)");
      s.Line(6, "listFileInDir(flip ${tdir} *KORVEL.coef)");
      s.Line(6, "set(regTemplate ${reg})");
      s.Line(6, "set(flipTemplate ${flip})");
      s.Line(2, "echo()");
      s.Line(6, "echo (regTemplate : ${regTemplate})");
      s.Line(6, "echo (flipTemplate : ${flipTemplate})");
      s.Line(2, "echo()");
      s.Line(6, "#The Template is the first data");
      CountBlock(s, 6, "testPara", 5);
      expansionRun(8, "${KORVELdir}${basename}_pp_surf", "${tdir}${flipTemplate}", "${tdir}${regTemplate}");
      ErrorTest(s, "Vantrope: ${error}");
      s.Line(6, "endif(${value})");
      s.Line(4, "endif(${value})");
    }
  }
  else if (m_TemplateState == 1)
  {
    // The two paths are written as given, without ${tdir}. PathProblems checks them only in this
    // state. The mean pass flag stays 0, so m_TemplateMState has no influence here.
    s.Line(2, "#The Template is choosed by the user");
    s.Line(2, "echo()");
    s.Line(2, "echo (regTemplate : " + m_RegTemplate + ")");
    s.Line(2, "echo (flipTemplate : " + m_FlipTemplate + ")");
    s.Line(2, "echo()");
    CountBlock(s, 2, "testPara", 4);
    expansionRun(4, "${KORVELdir}${basename}_pp_surf", m_FlipTemplate, m_RegTemplate);
    ErrorTest(s, "Vantrope: ${error}");
    s.Line(2, "endif(${value})");
  }
  s.Line(0, "endforeach(case)");
  s.Line(0);

  // ---------------- quality control: snapshots
  if (m_GenerateQCState == 1)
  {
    s.Line(0, "# ------- Quality Control -------");
    s.Line(0, "echo()");
    s.Line(0, "echo(Doing Quality Controls)");
    s.Line(0);
    s.Line(0, "# Path settings");
    s.Line(0);
    s.Line(0);
    s.Line(0, "# Visualization settings");
    // Files of the mean expansion are preferred, and the wider pattern is tried only when there
    // are none. The meshes and the montage images below are chosen in the same way.
    s.Line(0, "ListFileInDir(phiFile ${KORVELdir} *tMean_paraPhi.txt)");
    s.Line(0, "if(${phiFile} == '')");
    s.Line(2, "ListFileInDir(phiFile ${KORVELdir} *_paraPhi.txt)");
    s.Line(0, "endif(${phiFile} )");
    s.Line(0, "set(phiFile ${phiFile})");
    s.Line(0, "ListFileInDir(thetaFile ${KORVELdir} *tMean_paraTheta.txt)");
    s.Line(0, "if(${thetaFile} == '')");
    s.Line(2, "ListFileInDir(thetaFile ${KORVELdir} *_paraTheta.txt)");
    s.Line(0, "endif(${thetaFile} )");
    s.Line(0, "set(thetaFile ${thetaFile})");
    s.Line(0);
    s.Line(0, "# Now generate the QC images");
    s.Line(2, "echo()");
    s.Line(2, "echo(\tGenerating the QC images)");
    s.Line(0, "ListFileInDir(listcases ${KORVELdir} *tMeanKORVEL_procalign.meta)");
    s.Line(0, "if(${listcases} == '')");
    s.Line(2, "ListFileInDir(listcases ${KORVELdir} *procalign.meta)");
    s.Line(0, "endif(${listcases} )");
    // This loop goes over reconstructed meshes, not the original cases, so the base name is long,
    // such as "c1_pp_surfKORVEL_procalign". Adding "_phi.bmp" to it gives the image name.
    s.Line(0, "foreach(case ${listcases})");
    s.Line(2, "GetFilename(basename ${case} NAME_WITHOUT_EXTENSION)");
    s.Line(0);
    // The phi image stands for the pair: when it exists, both snapshots of this mesh are skipped.
    s.Line(2, "ListFileInDir(list ${KORVELdir} ${basename}_phi.bmp)");
    s.Line(2, "if (${list} == '')");
    s.Line(4, "echo()");
    s.Line(4, "echo(Case : ${basename}.meta)");
    s.Line(4, "SetApp(Vellumor @Vellumor)");
    s.Line(4, "SetAppOption(Vellumor.mesh.meshValue ${KORVELdir}${case})");
    auto snapshot = [&s](const std::string& image, const std::string& scalar, const std::string& max) {
      // The argument "scalar" is the name of a script variable, not a file: "phiFile" becomes
      // ${phiFile} and is expanded when the script runs.
      s.Line(4, "SetAppOption(Vellumor.image.imageValue ${KORVELdir}${basename}" + image + ")");
      s.Line(4, "SetAppOption(Vellumor.scalar.File ${KORVELdir}${" + scalar + "})");
      s.Line(4, "SetAppOption(Vellumor.visMode.Value 'DistanceMap')");
      s.Line(4, "SetAppOption(Vellumor.distMapMin.Value '0')");
      s.Line(4, "SetAppOption(Vellumor.distMapMax.Value '" + max + "')");
      s.Line(4, "SetAppOption(Vellumor.br.Value '255')");
      s.Line(4, "SetAppOption(Vellumor.bg.Value '255')");
      s.Line(4, "SetAppOption(Vellumor.bb.Value '255')");
      s.Line(4, "SetAppOption(Vellumor.quit '1')");
      s.Line(0);
      s.Line(4, "Run(output ${Vellumor} error)");
      // A snapshot that could not be made (no display, an unreadable mesh) ends the script like
      // a failed stage, so that a study with quality control never ends as a success without it.
      ErrorTest(s, "Vellumor: ${error}");
      s.Line(0);
    };
    // Both snapshots use the application and mesh set above. The second sets the image, the scalar
    // file and the upper limit of the map again before its own Run.
    snapshot("_phi.bmp", "phiFile", "6.28");
    snapshot("_theta.bmp", "thetaFile", "3.14");
    s.Line(2, "endif(${list})");
    s.Line(0, "endforeach(case)");
    s.Line(0);
    s.Line(0, "echo(QC Done)");
    s.Line(0);
    s.Line(0);

    // ---------------- quality control: montages, eight snapshots to a page
    auto montageRun = [&s](int k, const std::string& page) {
      s.Line(k, "SetApp(Montage @montage)");
      s.Line(k, "SetAppOption(Montage.frame 1)");
      s.Line(k, "SetAppOption(Montage.shadow 1)");
      s.Line(k, "SetAppOption(Montage.geometry.geometryValue ${size})");
      s.Line(k, "SetAppOption(Montage.tile.tileValue ${tile})");
      s.Line(k, "SetAppOption(Montage.Input ${cmd})");
      s.Line(k, "SetAppOption(Montage.Output " + page + ")");
      s.Line(0);
      s.Line(k, "Run(output ${Montage} error)");
      ErrorTest(s, "Montage: ${error}");
    };
    auto pageLoop = [&](const std::string& list, int count, const std::string& page) {
      // Before this loop the script must have set num, count, imageCnt and cmd, and also tile and
      // size for the montage. The page name holds ${imageCnt}, which is expanded at each montage,
      // so successive pages get successive numbers.
      s.Line(0, "foreach(case ${" + list + "})");
      // The number is the length of the ending to drop from the label:
      // "_pp_surfKORVEL_procalign_phi.bmp" has 32 characters, and the theta ending has 34. So
      // "c1_pp_surfKORVEL_procalign_phi.bmp" is labelled "c1".
      s.Line(2, "ExtractString(basename ${case} " + std::to_string(count) + " FROMEND)");
      s.Line(2, "set(update '${cmd} -label ${basename} ${KORVELdir}${case}')");
      s.Line(2, "set(cmd ${update})");
      s.Line(2, "Inc(${count} 1)");
      s.Line(2, "Int(${count})");
      s.Line(0);
      // A full page is written at once, then the count and the collected arguments are cleared;
      // otherwise the next page would repeat these images.
      s.Line(2, "if (${count} == ${num})");
      s.Line(0);
      montageRun(4, page);
      s.Line(0);
      s.Line(4, "Inc(${imageCnt} 1)");
      s.Line(4, "Int(${imageCnt})");
      s.Line(4, "set(count 0)");
      s.Line(4, "set(cmd '')");
      s.Line(0);
      s.Line(2, "endif(${count})");
      s.Line(0, "endforeach(case)");
      s.Line(0);
      // Writes the last, partly filled page. With 19 images the loop makes pages 1 and 2 of eight
      // each and this makes page 3 with the remaining three; with 16 the count is 0 and nothing is
      // left to do.
      s.Line(0, "if (${count} != 0)");
      montageRun(2, page);
      s.Line(0);
      s.Line(0, "endif(${count})");
    };
    s.Line(0);
    // Any file already in the study's picture folder makes the script skip both montages.
    s.Line(2, "if(${testMontage} == '')");
    s.Line(0, "#collect the images");
    s.Line(0, "echo()");
    s.Line(0, "echo(\tCollecting the QC images)");
    s.Line(0, "echo()");
    s.Line(0);
    s.Line(0, "ListFileInDir(imagesPhi ${KORVELdir} *tMeanKORVEL_procalign_phi.bmp)");
    s.Line(2, "if (${imagesPhi} == '')");
    s.Line(0, "ListFileInDir(imagesPhi ${KORVELdir} *KORVEL_procalign_phi.bmp)");
    s.Line(2, "endif(${imagesPhi})");
    s.Line(0, "set(tile '4x2')");
    s.Line(0, "set(num 8)");
    s.Line(0, "set(size 150)");
    s.Line(0, "set(count 0)");
    s.Line(0, "set(imageCnt 1)");
    s.Line(0, "set(cmd '')");
    pageLoop("imagesPhi", 32, "'${QCdir}/QC_phi.${imageCnt}.jpg'");
    s.Line(0);
    // The phi loop leaves its own page number and possibly the arguments of its last page, so
    // these three start afresh. The tile, the page size and the image size are kept.
    s.Line(0, "set(count 0)");
    s.Line(0, "set(imageCnt 1)");
    s.Line(0, "set(cmd '')");
    s.Line(0, "ListFileInDir(imagesTheta ${KORVELdir} *tMeanKORVEL_procalign_theta.bmp)");
    s.Line(2, "if (${imagesTheta} == '')");
    s.Line(0, "ListFileInDir(imagesTheta ${KORVELdir} *KORVEL_procalign_theta.bmp)");
    s.Line(2, "endif(${imagesTheta})");
    pageLoop("imagesTheta", 34, "${QCdir}/QC_theta.${imageCnt}.jpg");
    s.Line(0, "endif(${testMontage})");
    s.Line(0);
    s.Line(0, "echo(QC Done)");
    s.Line(0);
    s.Line(0);
  }

  // ---------------- Sternwell on a mesh list
  auto sternwellRun = [this, &s]() {
    // The script variables listfile and Output must be set before this block. The mean pass points
    // them at the template folder and the statistics at the study's own folder.
    s.Line(0, "#Sternwell ");
    s.Line(2, "echo()");
    s.Line(2, "SetApp(Stat @Sternwell)");
    s.Line(2, "SetAppOption(Stat.listfile ${listfile})");
    s.Line(2, "SetAppOption(Stat.surfList 1)");
    s.Line(2, "SetAppOption(Stat.numPerms.numPermsValue " + Integer(m_NumberOfPermutations) + ")");
    s.Line(2, "SetAppOption(Stat.out.outName ${Output})");
    s.Line(2, "SetAppOption(Stat.signLevel.signLevelValue " + Real(m_SignLevel) + ")");
    s.Line(2, "SetAppOption(Stat.signSteps.signStepsValue " + Real(m_SignSteps) + ")");
    s.Line(2, "Run(output ${Stat} error)");
    // A failed statistics run ends the script, as every other stage does.
    ErrorTest(s, "Sternwell: ${error}");
  };

  // ---------------- mean pass
  if (m_MeanPassFlag == 1)
  {
    // Comes after the case loop because it averages the reconstructions that the loop makes for
    // all cases.
    s.Line(0, "echo (Calculating Mean)");
    s.Line(0, "echo (Doing Sternwell)");
    s.Line(0, "set( listfile ${tdir}meshList.txt )");
    // WriteFile begins the list with its heading and the AppendFile lines add to it. The doubled
    // backslash puts the two characters "\n" into the script, leaving the line end to the
    // interpreter.
    s.Line(0, "WriteFile(${listfile}  '#groupID scalingFactor meshfile\\n')");
    s.Line(0, "echo (meshList: ${listfile})");
    s.Line(0);
    // Every case enters as group 0, whatever its group flags, so that the mean covers the whole
    // study. A case c1 with scale 1.5 gives group 0, factor 1.5 and its
    // "c1_pp_surfKORVEL_procalign.meta".
    for (int i = 0; i < m_DataNumber; ++i)
    {
      s.Line(0, "GetFilename(basename " + m_DataList[i] + " NAME_WITHOUT_EXTENSION)");
      s.Line(0, "AppendFile(${listfile} '0 '" + Real(m_ScaleList[i]) +
                  " ' ${datadir}Mesh/KORVEL/${basename}'_pp_surfKORVEL_procalign.meta '\\n')");
    }
    s.Line(0);
    s.Line(0, "GetFilename(ListFileRoot ${listfile} NAME_WITHOUT_EXTENSION)");
    // The root of "meshList.txt" is "meshList", so the results go into the template folder, where
    // the mean expansion then looks for "*meanAll.meta".
    s.Line(0, "set (Output '${tdir}${ListFileRoot}')");
    s.Line(0);
    sternwellRun();
    // A second loop is needed because no case can be expanded against the mean before the
    // statistics run above has produced it. The base name is extracted again for each case.
    s.Line(0, "foreach(case ${OrigCasesList})");
    s.Line(2, "#Extract basename");
    s.Line(2, "GetFilename(basename ${case} NAME_WITHOUT_EXTENSION)");
    s.Line(2, "echo()");
    s.Line(2, "echo(Case : ${case})");
    // Each case probes its own reconstructions against the mean.
    s.Line(2, MeanProbe);
    meanExpansion();
    s.Line(0, "endforeach(case)");
  }

  // ---------------- statistics
  // The statistics are present when their results are: the mean mesh, which the statistics
  // program writes last. A mesh list left by a failed run does not count.
  s.Line(0, "echo (Doing Sternwell)");
  const bool statisticsPresent = CountFiles(statdir, IsMeanMeshName) > 0;
  // Study states 1 and 2 run the statistics even when results exist; with other states, existing
  // results leave this whole stage out of the script.
  if (!statisticsPresent || m_StudyState == 1 || m_StudyState == 2)
  {
    // The choice between the two kinds of mesh is made once for all cases, from the files on disk
    // while the script is being written.
    const bool mean = this->MeanReconstructionsExist();
    const std::string suffix = mean ? "_pp_surf_tMeanKORVEL_procalign.meta" : "_pp_surfKORVEL_procalign.meta";
    s.Line(0, "set( listfile ${statdir}meshList.txt )");
    s.Line(0, "WriteFile(${listfile}  '#groupID scalingFactor meshfile\\n')");
    s.Line(0);
    for (int i = 0; i < m_DataNumber; ++i)
    {
      s.Line(0, "GetFilename(basename " + m_DataList[i] + " NAME_WITHOUT_EXTENSION)");
      const std::string entry =
        "'" + Real(m_ScaleList[i]) + " ' ${datadir}Mesh/KORVEL/${basename}'" + suffix + " '\\n')";
      // Group A is written as 0 and group B as 1. A case in both groups was refused by the study
      // check, so none is listed twice. The quote that begins the entry closes the one opened
      // before the group number.
      if (m_GroupAList[i] == 1)
        s.Line(0, "AppendFile(${listfile} '0 " + entry);
      if (m_GroupBList[i] == 1)
        s.Line(0, "AppendFile(${listfile} '1 " + entry);
    }
    s.Line(0);
    s.Line(0, "GetFilename(ListFileRoot ${listfile} NAME_WITHOUT_EXTENSION)");
    s.Line(0, "set (Output '${statdir}${ListFileRoot}')");
    s.Line(0);
    sternwellRun();
  }

  // ---------------- the file: written under a temporary name, then renamed
  if (!shape::WriteTextFile(m_BMSQuorraxFile, s.Text()))
  {
    std::cerr << "Error: cannot write the pipeline script \"" << PrintablePath(m_BMSQuorraxFile) << "\"." << std::endl;
    return 1;
  }
  return 0;
}
