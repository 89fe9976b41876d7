// Tests of QuorraxCLP and the pipeline run: the command line and module description, the
// BatchMake runner with fake BatchMake programs, a whole study with fake pipeline programs, and a
// whole study with the real programs.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "PipelineTestUtil.h"
#include "QuorraxComputation.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

using shapetest::ScopedEnv;

namespace
{

const std::string kOriginalPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";

void WriteExecutable(const std::string& path, const std::string& text)
{
  shapetest::WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

struct Case
{
  std::string path;
  int group; // 0: group A, 1: group B
};

// Writes a parameter file for a small study: spacing 1, 100 iterations, level 3, degree 4,
// 100 permutations, template from the first case; quality control (with the attribute files it
// colours the snapshots by) only when asked for. Makes a small label image for each case whose
// image is not there yet.
void WriteStudy(const std::string& parameterFile, const std::string& out, const std::vector<Case>& cases,
                bool qualityControl = false)
{
  for (const auto& c : cases)
    if (!fs::exists(c.path))
      shapetest::MakeLabelImage(c.path, { "--size", "6,6,6", "--ellipsoid", "2.5,2.5,2.5,2,2,2,1" });
  QuorraxComputation p;
  p.SetOutputDirectory(out.c_str());
  p.SetDataNumber(static_cast<int>(cases.size()));
  p.AllocateDataList();
  p.AllocateGroupAList();
  p.AllocateGroupBList();
  p.AllocateScaleList();
  for (size_t i = 0; i < cases.size(); ++i)
  {
    p.SetDataList(cases[i].path.c_str(), static_cast<int>(i));
    p.SetGroupAList(cases[i].group == 0, static_cast<int>(i));
    p.SetGroupBList(cases[i].group == 1, static_cast<int>(i));
    p.SetScaleList(1.0f, static_cast<int>(i));
  }
  p.SetEnforcedSpace(1, 1, 1);
  p.SetLabel(1);
  p.SetLabelState(0);
  p.SetNumberOfIterations(100);
  p.SetSubdivLevel(3);
  p.SetKORVELDegree(4);
  p.SetNumberOfPermutations(100);
  p.SetGenerateQCState(qualityControl ? 1 : 0);
  p.SetGaussianFilteringState(0);
  p.SetTemplateState(0);
  p.SetTemplateMState(0);
  p.SetParaOut1State(qualityControl ? 1 : 0);
  p.SetParaOut2State(0);
  p.SetFinalFlip(0, 0, 0, 0, 0, 0, 0, 0);
  p.SetSignLevel(0.05);
  p.SetSignSteps(1);
  ASSERT_EQ(p.WriteFile(parameterFile.c_str()), 0);
}

// Every file below a folder, relative to it, sorted; folders end in "/".
std::vector<std::string> Tree(const std::string& root)
{
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
  {
    std::string rel = fs::relative(e.path(), root).string();
    entries.push_back(e.is_directory() ? rel + "/" : rel);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::string Quorrax()
{
  return shapetest::Program("QuorraxCLP");
}

// The engine opens the display before a study with quality control runs.
bool HasDisplay()
{
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Command line and module description

TEST(QuorraxCLP, XmlGivesTheModuleDescription)
{
  const std::string expected = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                           "<executable>\n"
                                           "  <category>\n  Orrin\n  </category>\n"
                                           "  <title>\n  Quorrax\n  </title>\n"
                                           "  <description>\n"
                                           "  This module uses GenerateCLP to add a command line module in Slicer3\n"
                                           "  </description>\n"
                                           "  <version>1.0</version>\n"
                                           "  <documentation-url></documentation-url>\n"
                                           "  <license></license>\n"
                                           "  <contributor>") +
                               QUORRAX_CONTRIBUTOR +
                               "</contributor>\n"
                               "  <acknowledgements>\n  </acknowledgements>\n"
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
  const auto r = shapetest::Run({ Quorrax(), "--xml" });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, expected);
  const auto more = shapetest::Run({ Quorrax(), "--xml", "whatever.txt", "--bogus" });
  EXPECT_EQ(more.exitCode, 0);
  EXPECT_EQ(more.out, expected);
}

TEST(QuorraxCLP, CommandLineErrorsAndUnreadableParameterFile)
{
  const auto none = shapetest::Run({ Quorrax() });
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("PARSE ERROR"), std::string::npos) << none.err;

  const auto version = shapetest::Run({ Quorrax(), "--version" });
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("1.0"), std::string::npos);

  // An unreadable parameter file: the message, a failure status, and nothing written anywhere.
  const std::string dir = shapetest::ScratchDir("unreadable");
  const auto r = shapetest::Run({ Quorrax(), "--echo", dir + "/missing.txt" }, dir);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("Command Line Arguments\n"
                        "    ParameterFile: " + dir + "/missing.txt\n"
                        "    echoSwitch: 1\n"
                        "    xmlSwitch: 0\n"
                        "    processInformationAddressString: 0\n",
                        0),
            0u)
    << r.out;
  EXPECT_NE(r.out.find("Error Opening File: " + dir + "/missing.txt"), std::string::npos);
  EXPECT_TRUE(Tree(dir).empty());
}

TEST(QuorraxCLP, RefusedStudyFailsAndStartsNothing)
{
  // An output directory that does not exist: no marker, no script, no BatchMake, a failure status.
  const std::string dir = shapetest::ScratchDir("refused");
  WriteStudy(dir + "/study.txt", dir + "/missing", { { dir + "/a.gipl.gz", 0 } });
  fs::create_directories(dir + "/bin");
  WriteExecutable(dir + "/bin/BatchMake", "#!/bin/sh\n: > \"$0.ran\"\n");
  const std::string path = dir + "/bin";
  ScopedEnv env{ { "PATH", path.c_str() } };
  const auto r = shapetest::Run({ Quorrax(), dir + "/study.txt" }, dir);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/missing"));
  EXPECT_FALSE(fs::exists(dir + "/bin/BatchMake.ran"));
}

// Parameter files whose numbers no setting can hold ("nan", "inf", beyond the setting's range, a
// fraction or less than 1 where the programs take a count), and files that lack a setting the run
// uses, which used to reach the script: refused when read, with a message and a failure status,
// in time, and nothing is written (no study marker, no script) and nothing started.
TEST(QuorraxCLP, NumbersNoSettingCanHoldAreRefused)
{
  const std::string dir = shapetest::ScratchDir("numbers");
  const std::string out = dir + "/out";
  fs::create_directories(out);
  fs::create_directories(dir + "/bin");
  WriteExecutable(dir + "/bin/BatchMake", "#!/bin/sh\n: > \"$0.ran\"\n");
  const std::string path = dir + "/bin";
  ScopedEnv env{ { "PATH", path.c_str() } };
  WriteStudy(dir + "/good.txt", out,
             { { dir + "/a1.mha", 0 }, { dir + "/a2.mha", 0 }, { dir + "/b1.mha", 1 }, { dir + "/b2.mha", 1 } });
  const std::string good = shapetest::ReadFile(dir + "/good.txt");
  const struct
  {
    const char* from;
    const char* to;
    const char* message;
  } cases[] = {
    { "Scale: 1\n", "Scale: nan\n", "the value \"nan\" of \"Scale\" is not a finite number" },
    { "KORVEL Degree value: 4\n", "KORVEL Degree value: nan\n", "\"KORVEL Degree value\" is not a finite number" },
    { "Number of permutations: 100\n", "Number of permutations: inf\n", "\"Number of permutations\" is not a finite" },
    { "Number of permutations: 100\n", "Number of permutations: 1e999\n", "\"Number of permutations\" is out of range" },
    { "SubdivLevel value: 3\n", "SubdivLevel value: 3e9\n", "\"SubdivLevel value\" is out of range" },
    // Values that only begin with a number: read whole, they are refused with their line.
    { "GroupA: 1\n", "GroupA: nan\n", "(line 7): the value \"nan\" of \"GroupA\" is not a finite number" },
    { "X: 0\n", "X: 1,2\n", "the value \"1,2\" of \"X\" is not a number" },
    { "Number of permutations: 100\n", "Number of permutations: 5e\n",
      "the value \"5e\" of \"Number of permutations\" is not a number" },
    { "GroupB: 0\n", "GroupB: 1\n", "(lines 7 and 8): case 1 \"" },  // case 1 in both groups
    // Whole-number settings: a fraction would be rounded by the script, 0 would run nothing.
    { "KORVEL Degree value: 4\n", "KORVEL Degree value: 4.5\n",
      "(line 43): the value \"4.5\" of \"KORVEL Degree value\" is not a whole number" },
    { "Number of permutations: 100\n", "Number of permutations: 0.4\n",
      "the value \"0.4\" of \"Number of permutations\" is not a whole number" },
    { "Number of iterations: 100\n", "Number of iterations: 1e-320\n",
      "the value \"1e-320\" of \"Number of iterations\" is not a whole number" },
    { "Number of iterations: 100\n", "Number of iterations: 0\n", "the value \"0\" of \"Number of iterations\" is less than 1" },
    // Settings the run uses, missing: every one named.
    { "Number of iterations: 100\n", "", "lacks a setting that the run uses: \"Number of iterations:\"; it is not read." },
    { "SubdivLevel value: 3\nKORVEL Degree value: 4\n", "",
      "lacks settings that the run uses: \"SubdivLevel value:\" and \"KORVEL Degree value:\"; it is not read." },
    { "Number of permutations: 100\n", "", "lacks a setting that the run uses: \"Number of permutations:\";" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.to);
    std::string text = good;
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos);
    shapetest::WriteFile(dir + "/study.txt", text.replace(at, std::strlen(c.from), c.to));
    const auto r = shapetest::Run({ Quorrax(), dir + "/study.txt" }, dir, 60);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(shapetest::IsCrash(r.exitCode)) << r.exitCode;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(Tree(out).empty());
    EXPECT_FALSE(fs::exists(dir + "/bin/BatchMake.ran"));
  }
}

// ------------------------------------------------------------------------------------------------
// The BatchMake runner, with fake BatchMake programs on PATH.

class PipelineRunner : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_Dir = shapetest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    m_Out = m_Dir + "/out";
    m_FakeBin = m_Dir + "/bin";
    m_Home = m_Dir + "/home";
    fs::create_directories(m_Out);
    fs::create_directories(m_FakeBin);
    // The engine looks for the descriptions of the programs the script names before it starts
    // BatchMake.
    fs::create_directories(m_Home + "/BatchMake_Applications");
    for (const char* name : { "Cleftor", "Spindrel", "Vantrope", "Sternwell" })
      shapetest::WriteFile(m_Home + "/BatchMake_Applications/" + name + ".bmm", "<application/>\n");
    m_Param = m_Dir + "/study.txt";
    WriteStudy(m_Param, m_Out, { { m_Dir + "/a.gipl.gz", 0 } });
  }

  shapetest::RunResult RunWith(const std::string& fakeBatchMake) { return RunWith(fakeBatchMake, m_Home.c_str()); }
  shapetest::RunResult RunWith(const std::string& fakeBatchMake, const char* home)
  {
    if (!fakeBatchMake.empty())
      WriteExecutable(m_FakeBin + "/BatchMake", fakeBatchMake);
    ScopedEnv env{ { "PATH", m_FakeBin.c_str() }, { "Quorrax_Home", home } };
    return shapetest::Run({ Quorrax(), m_Param }, m_Dir);
  }

  std::string m_Dir, m_Out, m_FakeBin, m_Home, m_Param;
};

TEST_F(PipelineRunner, MissingBatchMakeIsReportedOnBothStreams)
{
  const auto r = RunWith("");
  EXPECT_NE(r.exitCode, 0);
  const std::string message = "Error: Could not run BatchMake:\n";
  EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  // No line says the run was done; the end says what failed.
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error: the study stopped: BatchMake failed: could not be started"), std::string::npos) << r.err;
  // The marker and the script were written before BatchMake was started.
  EXPECT_TRUE(fs::exists(m_Out + "/Quorrax_Param.txt"));
  EXPECT_TRUE(fs::exists(m_Out + "/Quorrax.bms"));
}

// Every byte of either stream is relayed, in the order it came on its own stream; how the two
// streams interleave is up to the pipes, so each is compared on its own.
TEST_F(PipelineRunner, RelaysEveryByte)
{
  const auto r = RunWith("#!/bin/sh\n"
                         "printf 'o1'\nprintf '<e1>' >&2\nprintf 'o2\\n\\001\\377'\nprintf '<e2>' >&2\n");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string begin = "\tExecuting BatchMake...\n", end = "\tExecuting BatchMake: Done!\n";
  const auto from = r.out.find(begin), to = r.out.find(end);
  ASSERT_NE(from, std::string::npos) << r.out;
  ASSERT_NE(to, std::string::npos) << r.out;
  std::string relayed = r.out.substr(from + begin.size(), to - from - begin.size());
  std::string errors;
  for (auto open = relayed.find('<'); open != std::string::npos; open = relayed.find('<'))
  {
    const auto close = relayed.find('>', open);
    ASSERT_NE(close, std::string::npos) << relayed;
    errors += relayed.substr(open, close - open + 1);
    relayed.erase(open, close - open + 1);
  }
  EXPECT_EQ(relayed, "o1o2\n\001\377");
  EXPECT_EQ(errors, "<e1><e2>");
  EXPECT_EQ(r.err, "");
}

TEST_F(PipelineRunner, EndingStatesDecideTheStatus)
{
  const auto killed = RunWith("#!/bin/sh\nprintf 'before'\nkill -9 $$\n");
  EXPECT_NE(killed.exitCode, 0);
  const std::string exception = "Error: BatchMake terminated with an exception: ";
  EXPECT_NE(killed.err.find(exception), std::string::npos) << killed.err;
  EXPECT_NE(killed.out.find("before" + exception), std::string::npos) << killed.out;
  EXPECT_EQ(killed.out.find("Done!"), std::string::npos) << killed.out;

  // A normal end with a non-zero status fails the run: no done line, and what failed at the end.
  const auto failed = RunWith("#!/bin/sh\nprintf 'script failed'\nexit 4\n");
  EXPECT_NE(failed.exitCode, 0);
  EXPECT_NE(failed.out.find("\tExecuting BatchMake...\nscript failed"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("Done!"), std::string::npos) << failed.out;
  EXPECT_EQ(failed.err, "Error: the study stopped: BatchMake failed: script failed\n");
}

TEST_F(PipelineRunner, ArgumentsNameTheScriptAndTheApplicationsFolder)
{
  const auto r = RunWith("#!/bin/sh\nprintf '<%s>' \"$@\"\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("<-e><" + m_Out + "/Quorrax.bms><-p><" + m_Home + "/BatchMake_Applications>"), std::string::npos)
    << r.out;
  EXPECT_NE(r.out.find("Computing Quorrax: Done!\n"), std::string::npos) << r.out;
}

// The application descriptions are looked for before anything runs: one message naming the
// folder looked in and Quorrax_Home, and nothing is written.
TEST_F(PipelineRunner, MissingApplicationDescriptionsAreNamedBeforeAnythingRuns)
{
  const std::string empty = m_Dir + "/empty";
  fs::create_directories(empty);
  const std::string installed = std::string(SHAPE_INSTALL_PREFIX) + "/BatchMake_Applications";
  const struct
  {
    const char* home;
    std::string folder;
    std::string variable;
  } rows[] = {
    { empty.c_str(), empty + "/BatchMake_Applications", "Quorrax_Home is \"" + empty + "\"" },
    { nullptr, installed, "Quorrax_Home is not set" },
  };
  bool installation = false;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.folder);
    if (!row.home && fs::exists(installed + "/Sternwell.bmm"))
    {
      installation = true;  // an installation is there, and used: reported below
      continue;
    }
    const auto r = RunWith("#!/bin/sh\n: > \"$0.ran\"\n", row.home);
    EXPECT_NE(r.exitCode, 0);
    const auto errors = shapetest::Lines(r.err);
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_NE(errors[0].find("(Cleftor.bmm, Spindrel.bmm, Vantrope.bmm, Sternwell.bmm) are not in the folder \"" +
                             row.folder + "\""),
              std::string::npos)
      << errors[0];
    EXPECT_NE(errors[0].find(row.variable), std::string::npos) << errors[0];
    EXPECT_EQ(errors[1], "Error: the study is refused; nothing is written.");
    EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
    EXPECT_TRUE(Tree(m_Out).empty());
    EXPECT_FALSE(fs::exists(m_FakeBin + "/BatchMake.ran"));
  }
  if (installation)
    GTEST_SKIP() << "the descriptions are installed in " << installed << ", so a run without Quorrax_Home finds them";
}

// ------------------------------------------------------------------------------------------------
// A whole study with fake pipeline programs: one script under six names that logs its arguments
// and creates the files the real program would write.

namespace
{

const char* const kFakeProgram = R"SH(#!/bin/sh
name=${0##*/}
printf '%s' "$name" >> "$FAKE_LOG"
printf ' %s' "$@" >> "$FAKE_LOG"
printf '\n' >> "$FAKE_LOG"
value() { # value OPTION ARGS...: the argument after OPTION
  want=$1; shift; prev=
  for a in "$@"; do [ "$prev" = "$want" ] && { printf '%s' "$a"; return; }; prev=$a; done
}
case "$name" in
Cleftor) : > "$(value -o "$@")" ;;
Spindrel)
  if [ -n "$FAKE_FAIL" ] && [ "${1##*/}" = "${FAKE_FAIL}_pp.gipl.gz" ]; then
    echo "Euler Number = 0, not a sphere"; exit 255
  fi
  base=$(value -outbase "$@"); : > "${base}_surf.meta"; : > "${base}_para.meta" ;;
Vantrope)
  base=$(value -outbase "$@")
  for s in KORVEL.meta KORVEL.coef KORVEL_ellalign.meta KORVEL_ellalign.coef KORVEL_procalign.meta; do : > "$base$s"; done ;;
Sternwell)
  if [ -n "$FAKE_STAT_FAIL" ]; then echo "Sternwell: no case in either group" >&2; exit 1; fi
  : > "$(value -out "$@")_meanAll.meta" ;;
Vellumor)
  if [ -n "$FAKE_QC_FAIL" ]; then echo "Error: no display" >&2; exit 1; fi
  : > "$(value --image "$@")" ;;
montage) for a in "$@"; do last=$a; done; : > "$last" ;;
esac
)SH";

std::string Description(const std::string& path, const std::string& prefix,
                        const std::vector<std::tuple<std::string, std::string, std::string, std::string, int>>& options)
{
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application>\n<path>" + path + "</path>\n<prefix>" +
                     prefix + "</prefix>\n";
  for (const auto& [name, tag, field, type, required] : options)
    text += "<option><name>" + name + "</name><tag>" + tag + "</tag><required>" + std::to_string(required) +
            "</required><nvalues>1</nvalues><field><name>" + field + "</name><type>" + type +
            "</type></field></option>\n";
  return text + "</application>\n";
}

} // namespace

class FakePipeline : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_Dir = shapetest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    m_Out = m_Dir + "/out";
    m_Home = m_Dir + "/home";
    m_Log = m_Dir + "/runs.log";
    const std::string apps = m_Home + "/BatchMake_Applications";
    fs::create_directories(m_Out);
    fs::create_directories(apps);
    fs::create_directories(m_Dir + "/fakes");
    WriteExecutable(m_Dir + "/fakes/fake.sh", kFakeProgram);
    const std::string names[] = { "Cleftor", "Spindrel", "Vantrope", "Sternwell", "Vellumor", "montage" };
    for (const auto& n : names)
      fs::create_symlink(m_Dir + "/fakes/fake.sh", m_Dir + "/fakes/" + n);
    auto p = [this](const std::string& n) { return m_Dir + "/fakes/" + n; };
    shapetest::WriteFile(apps + "/Cleftor.bmm",
                         Description(p("Cleftor"), "-",
                                     { { "filename", "", "filename", "string", 1 }, { "outfile", "o", "outfileName", "string", 1 },
                                       { "Gaussian", "Gauss", "Gaussian", "flag", 0 }, { "Variance", "var", "varianceValue", "string", 0 },
                                       { "Label", "label", "labelValue", "int", 0 }, { "Space", "space", "spaceValue", "string", 0 } }));
    shapetest::WriteFile(apps + "/Spindrel.bmm",
                         Description(p("Spindrel"), "-",
                                     { { "filename", "", "filename", "string", 1 }, { "outbase", "outbase", "outbaseName", "string", 1 },
                                       { "Iter", "iter", "iterValue", "int", 0 }, { "Label", "label", "labelValue", "int", 0 } }));
    shapetest::WriteFile(
      apps + "/Vantrope.bmm",
      Description(p("Vantrope"), "-",
                  { { "surfaceMesh", "", "surfaceMesh", "string", 1 }, { "paraMesh", "", "paraMesh", "string", 1 },
                    { "outbase", "outbase", "outbaseName", "string", 0 }, { "subdivLevel", "subdivLevel", "subdivLevelValue", "int", 0 },
                    { "korvelDegree", "korvelDegree", "korvelDegreeValue", "int", 0 },
                    { "flipTemplate", "flipTemplate", "flipTemplateName", "string", 0 },
                    { "regTemplate", "regTemplate", "regTemplateName", "string", 0 },
                    { "FinalFlip", "FinalFlip", "FinalFlipValue", "int", 0 }, { "paraOut", "paraOut", "paraOut", "flag", 0 } }));
    // The three hand-written descriptions of the build, pointed at the fake.
    for (const std::string n : { "Sternwell", "Vellumor", "montage" })
    {
      std::string text = shapetest::ReadFile(std::string(SHAPE_BIN_DIR) + "/../BatchMake_Applications/" + n + ".bmm");
      const auto b = text.find("<path>") + 6;
      text.replace(b, text.find("</path>") - b, p(n));
      shapetest::WriteFile(apps + "/" + n + ".bmm", text);
    }
    m_Param = m_Dir + "/study.txt";
    WriteStudy(m_Param, m_Out, { { m_Dir + "/a.gipl.gz", 0 }, { m_Dir + "/b.gipl.gz", 1 } });
  }

  // fail: the base name of a case whose parametrisation fails; statFail: the statistics fail;
  // qcFail: every snapshot fails.
  shapetest::RunResult RunStudy(const char* fail = nullptr, bool statFail = false, bool qcFail = false)
  {
    const std::string path = std::string(SHAPE_BIN_DIR) + ":" + kOriginalPath;
    ScopedEnv env{ { "PATH", path.c_str() }, { "Quorrax_Home", m_Home.c_str() }, { "FAKE_LOG", m_Log.c_str() },
                   { "FAKE_FAIL", fail }, { "FAKE_STAT_FAIL", statFail ? "1" : nullptr },
                   { "FAKE_QC_FAIL", qcFail ? "1" : nullptr } };
    return shapetest::Run({ Quorrax(), m_Param }, m_Dir);
  }

  // Rewrites the study's parameter file with "Generate QC: 1" through the engine.
  void TurnOnQualityControl()
  {
    ChangeStudy([](QuorraxComputation& p) { p.SetGenerateQCState(1); });
  }

  // Rewrites the study's parameter file through the engine, with a change.
  void ChangeStudy(const std::function<void(QuorraxComputation&)>& change)
  {
    QuorraxComputation p;
    testing::internal::CaptureStdout();
    const int read = p.ReadFile(m_Param.c_str());
    change(p);
    const int written = read == 0 ? p.WriteFile(m_Param.c_str()) : -1;
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(read, 0);
    ASSERT_EQ(written, 0);
  }

  std::vector<std::string> Runs() const
  {
    return fs::exists(m_Log) ? shapetest::Lines(shapetest::ReadFile(m_Log)) : std::vector<std::string>();
  }

  std::string m_Dir, m_Out, m_Home, m_Log, m_Param;
};

TEST_F(FakePipeline, TwoCasesRunEightStepsOnceAndGiveTheExpectedTree)
{
  const auto r = RunStudy();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string o = m_Out, k = m_Out + "/Mesh/KORVEL/", pp = m_Out + "/Mesh/PostProcess/";
  const std::vector<std::string> expectedRuns = {
    "Cleftor " + m_Dir + "/a.gipl.gz -o " + pp + "a_pp.gipl.gz -space 1,1,1",
    "Spindrel " + pp + "a_pp.gipl.gz -outbase " + k + "a_pp -iter 100 -label 1",
    "Vantrope " + k + "a_pp_surf.meta " + k + "a_pp_para.meta -outbase " + o + "/Template/a_pp_surf -subdivLevel 3 -korvelDegree 4",
    "Vantrope " + k + "a_pp_surf.meta " + k + "a_pp_para.meta -outbase " + k + "a_pp_surf -subdivLevel 3 -korvelDegree 4 " +
      "-flipTemplate " + o + "/Template/a_pp_surfKORVEL.coef -regTemplate " + o + "/Template/a_pp_surfKORVEL.meta",
    "Cleftor " + m_Dir + "/b.gipl.gz -o " + pp + "b_pp.gipl.gz -space 1,1,1",
    "Spindrel " + pp + "b_pp.gipl.gz -outbase " + k + "b_pp -iter 100 -label 1",
    "Vantrope " + k + "b_pp_surf.meta " + k + "b_pp_para.meta -outbase " + k + "b_pp_surf -subdivLevel 3 -korvelDegree 4 " +
      "-flipTemplate " + o + "/Template/a_pp_surfKORVEL.coef -regTemplate " + o + "/Template/a_pp_surfKORVEL.meta",
    "Sternwell " + o + "/Stats/meshList.txt -surfList -numPerms 100 -out " + o + "/Stats/meshList -signLevel 0.05 -signSteps 1",
  };
  EXPECT_EQ(Runs(), expectedRuns);

  std::vector<std::string> expectedTree = { "Mesh/", "Mesh/KORVEL/", "Mesh/PostProcess/", "Pics/", "Quorrax.bms",
                                            "Quorrax_Param.txt", "Quorrax_Settings.txt", "Stats/", "Stats/meshList.txt",
                                            "Stats/meshList_meanAll.meta", "Template/",
                                            "Mesh/PostProcess/a_pp.gipl.gz", "Mesh/PostProcess/b_pp.gipl.gz" };
  for (const std::string c : { "a", "b" })
  {
    expectedTree.push_back("Mesh/KORVEL/" + c + "_pp_surf.meta");
    expectedTree.push_back("Mesh/KORVEL/" + c + "_pp_para.meta");
    for (const std::string s : { "KORVEL.meta", "KORVEL.coef", "KORVEL_ellalign.meta", "KORVEL_ellalign.coef", "KORVEL_procalign.meta" })
      expectedTree.push_back("Mesh/KORVEL/" + c + "_pp_surf" + s);
  }
  for (const std::string s : { "KORVEL.meta", "KORVEL.coef", "KORVEL_ellalign.meta", "KORVEL_ellalign.coef", "KORVEL_procalign.meta" })
    expectedTree.push_back("Template/a_pp_surf" + s);
  std::sort(expectedTree.begin(), expectedTree.end());
  EXPECT_EQ(Tree(m_Out), expectedTree);
  EXPECT_EQ(shapetest::ReadFile(m_Out + "/Stats/meshList.txt"),
            "#groupID scalingFactor meshfile\n"
            "0 1  " + k + "a_pp_surfKORVEL_procalign.meta \n"
            "1 1  " + k + "b_pp_surfKORVEL_procalign.meta \n");

  // A second run finds every output and runs nothing.
  const auto again = RunStudy();
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(Runs(), expectedRuns);
}

TEST_F(FakePipeline, FailureStopsTheStudyAndTheRerunFinishesIt)
{
  const auto r = RunStudy("b");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.out.find("Spindrel Error: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Euler Number = 0"), std::string::npos) << r.out;
  // No line says the study was done; the last says what failed, for which case.
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_EQ(shapetest::Lines(r.err).back(),
            "Error: the study stopped: Spindrel failed for the case " + m_Dir + "/b.gipl.gz: Euler Number = 0, not a sphere")
    << r.err;
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[5].rfind("Spindrel " + m_Out + "/Mesh/PostProcess/b_pp.gipl.gz", 0), 0u);
  EXPECT_TRUE(fs::exists(m_Out + "/Mesh/KORVEL/a_pp_surfKORVEL_procalign.meta"));
  EXPECT_TRUE(fs::exists(m_Out + "/Mesh/PostProcess/b_pp.gipl.gz"));
  EXPECT_FALSE(fs::exists(m_Out + "/Stats/meshList.txt"));

  const auto rerun = RunStudy();
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  const auto all = Runs();
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[6].rfind("Spindrel " + m_Out + "/Mesh/PostProcess/b_pp.gipl.gz", 0), 0u) << all[6];
  EXPECT_EQ(all[7].rfind("Vantrope " + m_Out + "/Mesh/KORVEL/b_pp_surf.meta", 0), 0u) << all[7];
  EXPECT_EQ(all[8].rfind("Sternwell ", 0), 0u) << all[8];
  EXPECT_TRUE(fs::exists(m_Out + "/Mesh/KORVEL/b_pp_surfKORVEL_procalign.meta"));
}

// A failed statistics run ends the study with a failure status, like every other stage, and the
// rerun computes the statistics: the mesh list the failed run left is not taken for them.
TEST_F(FakePipeline, FailedStatisticsFailTheRunAndAreRedone)
{
  const auto r = RunStudy(nullptr, true);
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Sternwell: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Error: the study stopped: Sternwell failed: no case in either group"), std::string::npos)
    << r.err;
  EXPECT_TRUE(fs::exists(m_Out + "/Stats/meshList.txt"));
  ASSERT_EQ(Runs().size(), 8u);
  EXPECT_EQ(Runs().back().rfind("Sternwell ", 0), 0u);

  const auto rerun = RunStudy();
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  ASSERT_EQ(Runs().size(), 9u);
  EXPECT_EQ(Runs().back().rfind("Sternwell ", 0), 0u);
  EXPECT_TRUE(fs::exists(m_Out + "/Stats/meshList_meanAll.meta"));

  // Now the statistics are there: a third run does nothing.
  EXPECT_EQ(RunStudy().exitCode, 0);
  EXPECT_EQ(Runs().size(), 9u);
}

// Quality control: snapshots of every aligned reconstruction, then montages of eight tiles to a
// page, the last page taking the rest; a rerun finds the snapshots and the pages and runs nothing.
TEST_F(FakePipeline, QualityControlMakesPagesOfEightSnapshots)
{
  if (!HasDisplay())
    GTEST_SKIP() << "quality control needs an X display (DISPLAY is not set; scripts/test starts one)";
  for (const int n : { 9, 8 })
  {
    SCOPED_TRACE(n);
    fs::remove_all(m_Out);
    fs::create_directories(m_Out);
    fs::remove(m_Log);
    std::vector<Case> cases;
    for (int i = 1; i <= n; ++i)
      cases.push_back({ m_Dir + "/c" + std::to_string(i) + ".gipl.gz", i % 2 });
    WriteStudy(m_Param, m_Out, cases);
    ASSERT_NO_FATAL_FAILURE(TurnOnQualityControl());
    const auto r = RunStudy();
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    std::vector<std::string> montages;
    int snapshots = 0;
    for (const auto& run : Runs())
    {
      snapshots += run.rfind("Vellumor ", 0) == 0;
      if (run.rfind("montage ", 0) == 0)
        montages.push_back(run);
    }
    EXPECT_EQ(snapshots, 2 * n);
    const std::string k = m_Out + "/Mesh/KORVEL/";
    auto page = [&](int first, int last, const std::string& kind, int number) {
      std::string line = "montage -frame 1 -shadow -geometry 150 -tile 4x2";
      for (int i = first; i <= last; ++i)
        line += " -label c" + std::to_string(i) + " " + k + "c" + std::to_string(i) + "_pp_surfKORVEL_procalign_" + kind +
                ".bmp";
      return line + " " + m_Out + "/Pics//QC_" + kind + "." + std::to_string(number) + ".jpg";
    };
    std::vector<std::string> expected = { page(1, 8, "phi", 1) };
    if (n == 9)
      expected.push_back(page(9, 9, "phi", 2));
    expected.push_back(page(1, 8, "theta", 1));
    if (n == 9)
      expected.push_back(page(9, 9, "theta", 2));
    EXPECT_EQ(montages, expected);

    const size_t before = Runs().size();
    const auto again = RunStudy();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(Runs().size(), before);
  }
}

// ------------------------------------------------------------------------------------------------
// The real thing: four generated label images in two groups through every program, with quality
// control: a phi and a theta snapshot per case and one montage page of each.

namespace
{

// True when the 24-bit BMP holds a pixel that is neither grey nor white: the snapshot is coloured.
bool HasColouredPixels(const std::string& path)
{
  const std::string data = shapetest::ReadFile(path);
  if (data.size() < 54 || data.compare(0, 2, "BM") != 0)
    return false;
  for (size_t i = 54; i + 2 < data.size(); i += 3)
  {
    const int b = static_cast<unsigned char>(data[i]), g = static_cast<unsigned char>(data[i + 1]),
              r = static_cast<unsigned char>(data[i + 2]);
    if (std::max({ r, g, b }) - std::min({ r, g, b }) > 64)
      return true;
  }
  return false;
}

} // namespace

TEST(RealPipeline, FourCasesTwoGroups)
{
  const std::string bin = SHAPE_BIN_DIR;
  const std::string apps = bin + "/../BatchMake_Applications";
  for (const std::string n : { "Cleftor", "Spindrel", "Vantrope", "Sternwell", "Vellumor", "BatchMake", "MakeLabelImage" })
    if (!fs::exists(bin + "/" + n))
      GTEST_SKIP() << n << " is not built";
  for (const std::string n : { "Cleftor", "Spindrel", "Vantrope", "Sternwell", "Vellumor", "montage" })
    if (!fs::exists(apps + "/" + n + ".bmm"))
      GTEST_SKIP() << "no application description " << n;
  if (std::getenv("DISPLAY") == nullptr)
    GTEST_SKIP() << "the quality-control snapshots need an X display (DISPLAY is not set; scripts/test starts one)";

  const std::string dir = shapetest::ScratchDir("real");
  const std::string out = dir + "/out";
  fs::create_directories(out);
  std::vector<Case> cases;
  const char* bumps[] = { nullptr, nullptr, "14,9,12,3,1", "14,9,12,4,1" };
  const char* axes[] = { "7,5,4,1", "7.5,5,4,1", "7,5,4,1", "7.5,5,4,1" };
  for (int i = 0; i < 4; ++i)
  {
    const std::string image = dir + "/case" + std::to_string(i + 1) + ".mha";
    std::vector<std::string> args = { "--size", "24,20,20", "--ellipsoid", std::string("11.5,9.5,9.5,") + axes[i] };
    if (bumps[i])
    {
      args.push_back("--bump");
      args.push_back(bumps[i]);
    }
    shapetest::MakeLabelImage(image, args);
    cases.push_back({ image, i < 2 ? 0 : 1 });
  }
  const std::string param = dir + "/study.txt";
  WriteStudy(param, out, cases, true);

  const std::string path = bin + ":" + kOriginalPath;
  const std::string home = bin + "/..";
  ScopedEnv env{ { "PATH", path.c_str() }, { "Quorrax_Home", home.c_str() } };
  const auto r = shapetest::Run({ Quorrax(), param }, dir, 600);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  int aligned = 0;
  for (const auto& e : fs::directory_iterator(out + "/Mesh/KORVEL"))
  {
    const std::string name = e.path().filename().string();
    if (name.size() > 15 && name.compare(name.size() - 15, 15, "_procalign.meta") == 0)
    {
      ++aligned;
      EXPECT_EQ(shape::ReadMetaMesh<shape::DoubleMeshType>(e.path().string())->GetNumberOfPoints(), 92u) << name;
    }
  }
  EXPECT_EQ(aligned, 4);
  EXPECT_EQ(shape::ReadMetaMesh<shape::DoubleMeshType>(out + "/Stats/meshList_meanAll.meta")->GetNumberOfPoints(), 92u);
  EXPECT_TRUE(fs::exists(out + "/Stats/meshList_summary.txt"));

  // Quality control: two coloured snapshots per case, one page of each kind.
  for (int i = 1; i <= 4; ++i)
    for (const std::string kind : { "phi", "theta" })
    {
      const std::string snapshot = out + "/Mesh/KORVEL/case" + std::to_string(i) + "_pp_surfKORVEL_procalign_" + kind + ".bmp";
      EXPECT_TRUE(HasColouredPixels(snapshot)) << snapshot;
    }
  for (const std::string page : { "QC_phi.1.jpg", "QC_theta.1.jpg" })
    EXPECT_GT(fs::exists(out + "/Pics/" + page) ? fs::file_size(out + "/Pics/" + page) : 0u, 0u) << page;
  EXPECT_FALSE(fs::exists(out + "/Pics/QC_phi.2.jpg"));
  EXPECT_EQ(r.out.find("Montage: "), std::string::npos) << r.out;

  // A rerun finds every output and runs no program.
  const auto again = shapetest::Run({ Quorrax(), param }, dir, 600);
  ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
  for (const std::string program : { "/Cleftor ", "/Spindrel ", "/Vantrope ", "/Vellumor ", "montage " })
    EXPECT_EQ(again.out.find(program), std::string::npos) << program << again.out;

  // The degree changed: refused before any stage, naming the change and the outputs made with
  // the old one.
  auto rewrite = [&](const std::function<void(QuorraxComputation&)>& change) {
    QuorraxComputation p;
    testing::internal::CaptureStdout();
    ASSERT_EQ(p.ReadFile(param.c_str()), 0);
    change(p);
    ASSERT_EQ(p.WriteFile(param.c_str()), 0);
    testing::internal::GetCapturedStdout();
  };
  rewrite([](QuorraxComputation& p) { p.SetKORVELDegree(6); });
  const auto changed = shapetest::Run({ Quorrax(), param }, dir, 600);
  EXPECT_NE(changed.exitCode, 0);
  EXPECT_NE(changed.err.find("Error: degree: 4 → 6; outputs made with 4: Vantrope ("), std::string::npos) << changed.err;
  EXPECT_EQ(changed.out.find("Executing BatchMake"), std::string::npos) << changed.out;

  // Into a new output folder the changed study runs.
  const std::string other = dir + "/out6";
  fs::create_directories(other);
  rewrite([&](QuorraxComputation& p) { p.SetOutputDirectory(other.c_str()); });
  const auto fresh = shapetest::Run({ Quorrax(), param }, dir, 600);
  ASSERT_EQ(fresh.exitCode, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find("-korvelDegree 6"), std::string::npos) << fresh.out;
  EXPECT_EQ(shape::ReadMetaMesh<shape::DoubleMeshType>(other + "/Stats/meshList_meanAll.meta")->GetNumberOfPoints(), 92u);
}

// A snapshot that cannot be made (here: the viewer finds no display) ends the study with a failure
// status before the montages and the statistics; the rerun makes the snapshots and goes on.
TEST_F(FakePipeline, FailedSnapshotFailsTheRunAndTheRerunMakesIt)
{
  if (!HasDisplay())
    GTEST_SKIP() << "quality control needs an X display (DISPLAY is not set; scripts/test starts one)";
  ASSERT_NO_FATAL_FAILURE(TurnOnQualityControl());
  const auto r = RunStudy(nullptr, false, true);
  EXPECT_NE(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Vellumor: "), std::string::npos) << r.out;
  ASSERT_FALSE(Runs().empty());
  EXPECT_EQ(Runs().back().rfind("Vellumor ", 0), 0u) << Runs().back();
  EXPECT_FALSE(fs::exists(m_Out + "/Stats/meshList.txt"));

  const auto rerun = RunStudy();
  EXPECT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
  EXPECT_TRUE(fs::exists(m_Out + "/Mesh/KORVEL/a_pp_surfKORVEL_procalign_phi.bmp"));
  EXPECT_TRUE(fs::exists(m_Out + "/Pics/QC_theta.1.jpg"));
  EXPECT_TRUE(fs::exists(m_Out + "/Stats/meshList_meanAll.meta"));
}

// Quality control without a display: refused before any stage, with the way to run it, and
// nothing written into the output folder.
TEST_F(FakePipeline, QualityControlWithoutADisplayIsRefusedAtOnce)
{
  ASSERT_NO_FATAL_FAILURE(TurnOnQualityControl());
  ScopedEnv noDisplay{ { "DISPLAY", nullptr } };
  const auto r = RunStudy();
  EXPECT_NE(r.exitCode, 0);
  EXPECT_FALSE(shapetest::IsCrash(r.exitCode));
  EXPECT_NE(r.err.find("snapshots need an X display, but DISPLAY is not set"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("xvfb-run -a"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_TRUE(Tree(m_Out).empty());
  EXPECT_TRUE(Runs().empty());
}

// A missing first image and an unreadable last one: both named, nothing run, nothing written.
TEST_F(FakePipeline, MissingAndUnreadableImagesAreListedTogether)
{
  WriteStudy(m_Param, m_Out, { { m_Dir + "/a.gipl.gz", 0 }, { m_Dir + "/m.gipl.gz", 0 }, { m_Dir + "/b.gipl.gz", 1 } });
  fs::remove(m_Dir + "/a.gipl.gz");
  shapetest::WriteFile(m_Dir + "/b.gipl.gz", "not an image\n");
  const auto r = RunStudy();
  EXPECT_NE(r.exitCode, 0);
  const auto errors = shapetest::Lines(r.err);
  ASSERT_EQ(errors.size(), 3u) << r.err;
  EXPECT_EQ(errors[0], "Error: the image of case 1 \"" + m_Dir + "/a.gipl.gz\" does not exist.");
  EXPECT_EQ(errors[1].rfind("Error: the image of case 3 \"" + m_Dir + "/b.gipl.gz\" is refused as a label image: ", 0), 0u)
    << errors[1];
  EXPECT_EQ(errors[2], "Error: the study is refused; nothing is written.");
  EXPECT_TRUE(Tree(m_Out).empty());
  EXPECT_TRUE(Runs().empty());
}

// A rerun whose settings changed for outputs that exist is refused before any stage, naming each
// change and the outputs; equal settings skip everything; a new output folder runs; a folder
// without a record (a study made before records were kept) runs as it did and starts one.
TEST_F(FakePipeline, ChangedSettingsOfMadeOutputsAreRefused)
{
  ASSERT_EQ(RunStudy().exitCode, 0);
  const size_t made = Runs().size();
  ASSERT_EQ(RunStudy().exitCode, 0);
  EXPECT_EQ(Runs().size(), made);
  const std::string script = shapetest::ReadFile(m_Out + "/Quorrax.bms");

  ChangeStudy([](QuorraxComputation& p) {
    p.SetKORVELDegree(6);
    p.SetNumberOfPermutations(50);
  });
  const auto r = RunStudy();
  EXPECT_NE(r.exitCode, 0);
  const auto errors = shapetest::Lines(r.err);
  ASSERT_EQ(errors.size(), 4u) << r.err;
  EXPECT_EQ(errors[0],
            "Error: degree: 4 → 6; outputs made with 4: Vantrope (15 files in Mesh/KORVEL, Template), Statistics (2 files in Stats)");
  EXPECT_EQ(errors[1], "Error: permutations: 100 → 50; outputs made with 100: Statistics (2 files in Stats)");
  EXPECT_NE(errors[2].find("To go on: recompute those stages in the pipeline window (Recompute), delete those outputs, "
                           "or give the study a new output folder."),
            std::string::npos)
    << errors[2];
  EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
  EXPECT_EQ(Runs().size(), made);
  EXPECT_EQ(shapetest::ReadFile(m_Out + "/Quorrax.bms"), script);

  // The same study into a new output folder.
  const std::string other = m_Dir + "/out2";
  fs::create_directories(other);
  ChangeStudy([&](QuorraxComputation& p) { p.SetOutputDirectory(other.c_str()); });
  const auto fresh = RunStudy();
  EXPECT_EQ(fresh.exitCode, 0) << fresh.out << fresh.err;
  ASSERT_EQ(Runs().size(), 2 * made);
  EXPECT_NE(Runs().back().find("-numPerms 50 -out " + other + "/Stats/meshList"), std::string::npos) << Runs().back();

  // The first folder without its record runs as before: every stage finds its outputs.
  fs::remove(m_Out + "/Quorrax_Settings.txt");
  ChangeStudy([&](QuorraxComputation& p) { p.SetOutputDirectory(m_Out.c_str()); });
  const auto unrecorded = RunStudy();
  EXPECT_EQ(unrecorded.exitCode, 0) << unrecorded.out << unrecorded.err;
  EXPECT_EQ(Runs().size(), 2 * made);
  EXPECT_NE(shapetest::ReadFile(m_Out + "/Quorrax_Settings.txt").find("\ndegree: 6\n"), std::string::npos);
}

// A settings record that is not whole (a setting's line lost, a key garbled) cannot vouch for
// the outputs: a rerun with a changed degree is refused before any stage, naming the record and
// what is wrong with it, and the old degree's expansions and the record stay as they were.
TEST_F(FakePipeline, ARecordThatIsNotWholeRefusesTheRerun)
{
  ASSERT_EQ(RunStudy().exitCode, 0);
  const size_t made = Runs().size();
  const std::string record = m_Out + "/Quorrax_Settings.txt";
  const std::string written = shapetest::ReadFile(record);
  ChangeStudy([](QuorraxComputation& p) { p.SetKORVELDegree(6); });
  const struct
  {
    const char* from;
    const char* to;
    const char* problem;
  } edits[] = {
    { "degree: 4\n", "", "(the setting \"degree\" is missing)" },
    { "degree: 4\n", "degr\xff" "ee: 4\n",
      "(line 8: the setting \"degr\xff" "ee\" is not one the record holds; the setting \"degree\" is missing)" },
  };
  for (const auto& edit : edits)
  {
    SCOPED_TRACE(edit.to);
    std::string text = written;
    const auto at = text.find(edit.from);
    ASSERT_NE(at, std::string::npos);
    shapetest::WriteFile(record, text.replace(at, std::strlen(edit.from), edit.to));
    const std::vector<std::string> before = Tree(m_Out);
    const auto r = RunStudy();
    EXPECT_NE(r.exitCode, 0);
    const auto errors = shapetest::Lines(r.err);
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_EQ(errors[0].rfind("Error: the settings record \"" + record + "\" is not whole " + edit.problem +
                                ", so it cannot tell which settings made the outputs of this folder that the run would "
                                "keep: Pre-Processing (2 files in Mesh/PostProcess), ",
                              0),
              0u)
      << errors[0];
    EXPECT_NE(errors[0].find("To go on: recompute those stages in the pipeline window (Recompute), delete those "
                             "outputs, or give the study a new output folder."),
              std::string::npos)
      << errors[0];
    EXPECT_EQ(r.out.find("Executing BatchMake"), std::string::npos) << r.out;
    EXPECT_EQ(Runs().size(), made);
    EXPECT_EQ(Tree(m_Out), before);
    EXPECT_EQ(shapetest::ReadFile(record), text);
  }
}

// The mean template: the first run expands every case against the first case, computes the mean
// from those reconstructions, expands every case again against the mean, then the statistics; the
// next run finds all of it.
TEST_F(FakePipeline, MeanTemplateEndToEnd)
{
  ChangeStudy([](QuorraxComputation& p) { p.SetTemplateMState(1); });
  const auto r = RunStudy();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string o = m_Out, k = m_Out + "/Mesh/KORVEL/", t = m_Out + "/Template/";
  auto expansion = [&](const std::string& c, const std::string& outbase, const std::string& reg) {
    return "Vantrope " + k + c + "_pp_surf.meta " + k + c + "_pp_para.meta -outbase " + outbase +
           " -subdivLevel 3 -korvelDegree 4 -flipTemplate " + t + "a_pp_surfKORVEL.coef -regTemplate " + reg;
  };
  const std::vector<std::string> expected = {
    "Cleftor " + m_Dir + "/a.gipl.gz -o " + o + "/Mesh/PostProcess/a_pp.gipl.gz -space 1,1,1",
    "Spindrel " + o + "/Mesh/PostProcess/a_pp.gipl.gz -outbase " + k + "a_pp -iter 100 -label 1",
    "Vantrope " + k + "a_pp_surf.meta " + k + "a_pp_para.meta -outbase " + t + "a_pp_surf -subdivLevel 3 -korvelDegree 4",
    expansion("a", k + "a_pp_surf", t + "a_pp_surfKORVEL.meta"),
    "Cleftor " + m_Dir + "/b.gipl.gz -o " + o + "/Mesh/PostProcess/b_pp.gipl.gz -space 1,1,1",
    "Spindrel " + o + "/Mesh/PostProcess/b_pp.gipl.gz -outbase " + k + "b_pp -iter 100 -label 1",
    expansion("b", k + "b_pp_surf", t + "a_pp_surfKORVEL.meta"),
    "Sternwell " + t + "meshList.txt -surfList -numPerms 100 -out " + t + "meshList -signLevel 0.05 -signSteps 1",
    expansion("a", k + "a_pp_surf_tMean", t + "meshList_meanAll.meta"),
    expansion("b", k + "b_pp_surf_tMean", t + "meshList_meanAll.meta"),
    "Sternwell " + o + "/Stats/meshList.txt -surfList -numPerms 100 -out " + o + "/Stats/meshList -signLevel 0.05 -signSteps 1",
  };
  EXPECT_EQ(Runs(), expected);
  // The mean is made from every case, in one group.
  EXPECT_EQ(shapetest::ReadFile(t + "meshList.txt"), "#groupID scalingFactor meshfile\n"
                                                     "0 1  " + k + "a_pp_surfKORVEL_procalign.meta \n"
                                                     "0 1  " + k + "b_pp_surfKORVEL_procalign.meta \n");
  EXPECT_TRUE(fs::exists(k + "b_pp_surf_tMeanKORVEL_procalign.meta"));

  const auto again = RunStudy();
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(Runs(), expected);
}

// The user's templates: checked before anything runs, like the case images; then every case is
// expanded against them and no template is made from the data.
TEST_F(FakePipeline, UserTemplatesEndToEnd)
{
  const std::string flip = m_Dir + "/templates/flip.coef", reg = m_Dir + "/templates/reg.meta";
  ChangeStudy([&](QuorraxComputation& p) {
    p.SetTemplateState(1);
    p.SetFlipTemplate(flip.c_str());
    p.SetRegTemplate(reg.c_str());
  });
  const auto missing = RunStudy();
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_EQ(shapetest::Lines(missing.err),
            (std::vector<std::string>{ "Error: the flip template \"" + flip + "\" does not exist.",
                                       "Error: the registration template \"" + reg + "\" does not exist.",
                                       "Error: the study is refused; nothing is written." }));
  EXPECT_TRUE(Tree(m_Out).empty());
  EXPECT_TRUE(Runs().empty());

  pipelinetest::WriteUserTemplates(flip, reg, 3);
  const auto r = RunStudy();
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string o = m_Out, k = m_Out + "/Mesh/KORVEL/";
  std::vector<std::string> expected;
  for (const std::string c : { "a", "b" })
  {
    expected.push_back("Cleftor " + m_Dir + "/" + c + ".gipl.gz -o " + o + "/Mesh/PostProcess/" + c + "_pp.gipl.gz -space 1,1,1");
    expected.push_back("Spindrel " + o + "/Mesh/PostProcess/" + c + "_pp.gipl.gz -outbase " + k + c + "_pp -iter 100 -label 1");
    expected.push_back("Vantrope " + k + c + "_pp_surf.meta " + k + c + "_pp_para.meta -outbase " + k + c +
                       "_pp_surf -subdivLevel 3 -korvelDegree 4 -flipTemplate " + flip + " -regTemplate " + reg);
  }
  expected.push_back("Sternwell " + o + "/Stats/meshList.txt -surfList -numPerms 100 -out " + o +
                     "/Stats/meshList -signLevel 0.05 -signSteps 1");
  EXPECT_EQ(Runs(), expected);
  EXPECT_TRUE(fs::is_empty(o + "/Template"));
  EXPECT_NE(shapetest::ReadFile(o + "/Stats/meshList.txt").find("1 1  " + k + "b_pp_surfKORVEL_procalign.meta \n"),
            std::string::npos);
}
