// The pipeline script: golden scripts for the main configurations, and the refusals.

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pipelinetest;
using shapetest::FileExists;
using shapetest::ReadFile;
using shapetest::ScratchDir;
using shapetest::WriteFile;

namespace
{

// An output directory holding the given files (relative paths; folders are made).
std::string OutputDirectory(const std::string& name, const std::vector<std::string>& files = {"Quorrax_Param.txt"})
{
  // Tests in this file use different folder names, so one test's files don't decide another's
  // study number or mean template.
  const std::string out = ScratchDir(name);
  // The files are written empty, so in these tests just their names and places can matter, not
  // their contents.
  for (const std::string& f : files)
  {
    // The parent folder has to exist before the file is written. For
    // "Template/meshList_meanAll.meta" this makes out/Template; for a plain name the parent is the
    // output directory itself.
    std::filesystem::create_directories(std::filesystem::path(out + "/" + f).parent_path());
    WriteFile(out + "/" + f, "");
  }
  return out;
}

// Writes the script; returns its text ("" when refused) and the status.
std::string WriteScript(QuorraxComputation& engine, int* status = nullptr, std::string* err = nullptr)
{
  // The engine has to be filled before this helper is called, because the script path set here
  // lies in the study's output directory.
  engine.SetBMSQuorraxFile();
  // Both streams are captured around the one write call and released before returning, since gtest
  // allows one active capture per stream. The standard output text is dropped; the error text goes
  // to the caller for the refusal tests.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int s = engine.WriteBMSQuorraxFile();
  const std::string e = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  if (status)
    *status = s;
  if (err)
    *err = e;
  const std::string path = engine.GetBMSQuorraxFile();
  // The text is read back from disk, not taken from the engine. A script left in the same folder
  // by an earlier write would therefore look like a fresh one, so a test expecting a refusal must
  // start without a script there.
  return FileExists(path) ? ReadFile(path) : std::string();
}

void ExpectGolden(QuorraxComputation& engine, const std::string& out, const std::string& golden)
{
  // Starts at a failing value, so the check below passes just when the engine really reported 0.
  int status = -1;
  std::string err;
  const std::string script = WriteScript(engine, &status, &err);
  EXPECT_EQ(status, 0) << err;
  // The golden text is built for this output directory, because the scratch path differs from the
  // one a stored script could name.
  EXPECT_EQ(script, Golden(golden, out));
  EXPECT_EQ(engine.GetBMSQuorraxFile(), out + "/Quorrax.bms");
}

} // namespace

TEST(PipelineScript, MinimalTwoCaseStudy)
{
  const std::string out = OutputDirectory("minimal");
  QuorraxComputation e;
  FillStudy(e, out);
  ExpectGolden(e, out, "minimal.bms");
  EXPECT_EQ(e.GetCurrentStudyNumber(), 1);
  EXPECT_EQ(e.GetMeanPassFlag(), 0);
  // Nothing but the marker and the script in the folder (no temporary file left).
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out))
    ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(PipelineScript, GaussianLabelAndFinalFlip)
{
  const std::string out = OutputDirectory("gauss");
  QuorraxComputation e;
  FillStudy(e, out);
  e.SetGaussianFilteringState(1);
  e.SetVarianceBox(1.5, 1.5, 2);
  e.SetLabelState(1);
  e.SetLabel(3);
  // The fifth flag is the xy flip, which the table in FinalFlipNumbers maps to the value 1.
  e.SetFinalFlip(0, 0, 0, 0, 1, 0, 0, 0);
  e.SetParaOut1State(0);
  e.SetParaOut2State(1);  // only the template run gets paraOut
  ExpectGolden(e, out, "gauss_label_flip.bms");
}

TEST(PipelineScript, FinalFlipNumbers)
{
  const std::string out = OutputDirectory("flipnumbers");
  // none 0, x 4, y 5, z 7, xy 1, yz 2, xz 3, xyz 6
  const int numbers[8] = {0, 4, 5, 7, 1, 2, 3, 6};
  // Each round sets one flag of the eight. For k = 3 the fourth argument, z, is 1 and both script
  // lines must end in "FinalFlipValue 7)".
  for (int k = 0; k < 8; ++k)
  {
    SCOPED_TRACE(k);
    int f[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    f[k] = 1;
    // A fresh engine per round keeps the previous flag from carrying over. The folder is shared,
    // so each write has to replace the script of the round before.
    QuorraxComputation e;
    FillStudy(e, out);
    e.SetFinalFlip(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
    const std::string script = WriteScript(e);
    // The closing bracket and line end belong to the pattern, so the number must match in full and
    // not as the start of a longer one.
    const std::string line = ".FinalFlip.FinalFlipValue " + std::to_string(numbers[k]) + ")\n";
    // The two searches tell the runs apart by prefix. "ParaT." is the template run; "Para." with
    // deeper indentation is the case run and can't match a "ParaT." line.
    EXPECT_NE(script.find("    SetAppOption(ParaT" + line), std::string::npos);
    EXPECT_NE(script.find("        SetAppOption(Para" + line), std::string::npos);
    int count = 0;
    for (auto pos = script.find("FinalFlipValue"); pos != std::string::npos; pos = script.find("FinalFlipValue", pos + 1))
      ++count;
    EXPECT_EQ(count, 2);  // one line in the template run, one in the case run
  }
}

TEST(PipelineScript, UserTemplates)
{
  const std::string out = OutputDirectory("user");
  QuorraxComputation e;
  FillStudy(e, out);
  e.SetTemplateState(1);
  e.SetTemplateMState(1);  // ignored with the user's templates
  e.SetFlipTemplate("/data/tmpl/flip.coef");
  e.SetRegTemplate("/data/tmpl/reg.meta");
  ExpectGolden(e, out, "user_template.bms");
  // The mean pass stays off although the mean template was requested, because the user's templates
  // take precedence.
  EXPECT_EQ(e.GetMeanPassFlag(), 0);
}

TEST(PipelineScript, MeanTemplateWithoutAMeanWritesTheMeanPass)
{
  const std::string out = OutputDirectory("meanfirst");
  QuorraxComputation e;
  // The output directory holds just the study marker, so there is no mean mesh to use and the
  // engine has to produce one first, which the flag of 1 reports.
  FillStudy(e, out, {{"/data/c/caseA.gipl.gz", 1, 0, 1.0f}, {"/data/c/caseB.nii", 0, 1, 1.25f}});
  e.SetTemplateMState(1);
  ExpectGolden(e, out, "mean_first.bms");
  EXPECT_EQ(e.GetMeanPassFlag(), 1);
}

TEST(PipelineScript, MeanTemplateWithAMeanExpandsAgainstIt)
{
  // Template/meshList_meanAll.meta is what separates this test from the one before. With it
  // present the same setting gives a mean pass flag of 0. The mesh under Mesh/KORVEL is case A's
  // reconstruction against that mean; case B has none.
  const std::string out = OutputDirectory(
    "meanexisting", {"Quorrax_Param.txt", "Template/meshList_meanAll.meta", "Mesh/KORVEL/caseA_pp_surf_tMeanKORVEL.meta"});
  QuorraxComputation e;
  FillStudy(e, out);
  e.SetTemplateMState(1);
  ExpectGolden(e, out, "mean_existing.bms");
  EXPECT_EQ(e.GetMeanPassFlag(), 0);
}

TEST(PipelineScript, QualityControl)
{
  const std::string out = OutputDirectory("qc");
  QuorraxComputation e;
  FillStudy(e, out);
  e.SetGenerateQCState(1);
  ExpectGolden(e, out, "qc.bms");
}

TEST(PipelineScript, NewStudyAndRecomputation)
{
  {
    SCOPED_TRACE("new study: numbered folders and statistics even when present");
    // With Quorrax_Param.txt and Quorrax_Param_2.txt present the current study is number 2, not
    // the next free number 3, so the numbered folder is Stats_2.
    const std::string out =
      OutputDirectory("newstudy", {"Quorrax_Param.txt", "Quorrax_Param_2.txt", "Stats_2/meshList.txt"});
    QuorraxComputation e;
    FillStudy(e, out);
    e.SetStudyState(2);
    ExpectGolden(e, out, "new_study.bms");
    EXPECT_EQ(e.GetCurrentStudyNumber(), 2);
  }
  {
    SCOPED_TRACE("recomputation of study 1: statistics rewritten although present");
    const std::string out = OutputDirectory("recompute", {"Quorrax_Param.txt", "Stats/meshList.txt"});
    QuorraxComputation e;
    FillStudy(e, out);
    e.SetStudyState(1);
    // The golden script is that of a first run, so recomputing study 1 must give exactly the same
    // text.
    ExpectGolden(e, out, "minimal.bms");
  }
}

// The statistics are present when their results are (the mean mesh the statistics program writes
// last); a mesh list left by a failed run does not stop a rerun from computing them.
TEST(PipelineScript, StatisticsAlreadyPresent)
{
  {
    SCOPED_TRACE("ordinary run of study 2 makes its folders, skips statistics");
    // The mean mesh lies one folder below Stats_2, in "old", and still counts as the result of
    // study 2.
    const std::string out = OutputDirectory(
      "stats2", {"Quorrax_Param.txt", "Quorrax_Param_2.txt", "Stats_2/old/meshList.txt", "Stats_2/old/meshList_meanAll.meta"});
    QuorraxComputation e;
    FillStudy(e, out);
    ExpectGolden(e, out, "study2_stats_present.bms");
  }
  // This must be the very end of the script: the case loop closes, the heading is echoed and no
  // statistics command follows.
  const std::string tail = "endforeach(case)\n\necho (Doing Sternwell)\n";
  {
    SCOPED_TRACE("study 1: results in Stats/ end the script at the echo line");
    const std::string out =
      OutputDirectory("stats1", {"Quorrax_Param.txt", "Stats/meshList.txt", "Stats/meshList_meanAll.meta"});
    QuorraxComputation e;
    FillStudy(e, out);
    const std::string script = WriteScript(e);
    // An assertion that stops the test, because with a shorter script the unsigned subtraction
    // below would wrap round and substr would throw.
    ASSERT_GE(script.size(), tail.size());
    EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
  }
  // None of these rows has a visible mean mesh in the current study's own folder. In the last row
  // the second marker makes study 2 current, so the mean mesh in Stats/ belongs to another study
  // and the statistics are still written.
  const std::vector<std::vector<std::string>> withoutResults = {
    {"Quorrax_Param.txt", "Stats/meshList.txt"},                                    // a failed statistics run
    {"Quorrax_Param.txt", "Stats/meshList.txt", "Stats/meshList_summary.txt"},      // ... that wrote a part
    {"Quorrax_Param.txt", "Stats/meshList.txt", "Stats/.~4242-0.meta"},             // ... and was killed
    {"Quorrax_Param.txt", "Quorrax_Param_2.txt", "Stats/meshList_meanAll.meta"},    // study 1's results only
  };
  for (const auto& files : withoutResults)
  {
    // The last file of a row is the one that sets it apart, so it serves as the label in a failure
    // message.
    SCOPED_TRACE(files.back());
    const std::string out = OutputDirectory("statsmissing", files);
    QuorraxComputation e;
    FillStudy(e, out);
    const std::string script = WriteScript(e);
    // Both strings come from the statistics part, one from its start and one from its error
    // report. The ${...} parts are literal script text that the script expands when it runs.
    EXPECT_NE(script.find("set( listfile ${statdir}meshList.txt )"), std::string::npos);
    EXPECT_NE(script.find("echo(Sternwell: ${error})"), std::string::npos);
  }
}

// Hidden files (a writer's temporary files, left by a killed program) count for nothing: not as a
// study, not as a mean template, not as a reconstruction against the mean.
TEST(PipelineScript, HiddenFilesAreNeverTakenForOutputs)
{
  // Hidden files and visible names inside hidden folders are both covered. If .old were searched,
  // Quorrax_Param_7.txt would count as another study; if .~17 were searched, its
  // meshList_meanAll.meta would pass for the mean template.
  const std::string out = OutputDirectory(
    "hidden", {"Quorrax_Param.txt", ".~1-0.txt", ".old/Quorrax_Param_7.txt", "Template/.~4242-0-meshList_meanAll.meta",
               "Template/.~17/meshList_meanAll.meta", "Mesh/KORVEL/.~4242-1-caseA_pp_surf_tMeanKORVEL.meta"});
  QuorraxComputation e;
  FillStudy(e, out, {{"/data/c/caseA.gipl.gz", 1, 0, 1.0f}, {"/data/c/caseB.nii", 0, 1, 1.25f}});
  e.SetTemplateMState(1);
  EXPECT_EQ(e.GetStudyNumber(), 1);
  EXPECT_EQ(e.MeanTemplateExist(), 0);
  // The same golden script as for a folder without any mean, so the hidden entries leave no trace
  // in the output.
  ExpectGolden(e, out, "mean_first.bms");
  EXPECT_EQ(e.GetMeanPassFlag(), 1);
}

TEST(PipelineScript, Case1AndCase10)
{
  const std::string out = OutputDirectory("case10");
  QuorraxComputation e;
  // One base name is the beginning of the other and the longer comes first, so a match on part of
  // a name would mix up the two cases.
  FillStudy(e, out, {{"/data/case10.gipl.gz", 1, 0, 1.0f}, {"/data/case1.gipl.gz", 0, 1, 2.0f}});
  ExpectGolden(e, out, "case1_case10.bms");
}

TEST(PipelineScript, RefusedPathsWriteNothing)
{
  const std::string out = OutputDirectory("refused");
  struct Row
  {
    const char* name;
    std::string casePath;
    std::string expected;  // in the message
  };
  const std::vector<Row> rows = {
    {"blank", "/data/my case.nii", "blank (code 32)"},
    {"apostrophe", "/data/it's.nii", "apostrophe (code 39)"},
    {"dollar", "/data/${HOME}.nii", "\"$\" (code 36)"},
    {"line end", "/data/a.nii\nexit()", "control character (code 10)"},
    {"bracket", "/data/(a).nii", "\"(\" (code 40)"},
    {"hash", "/data/#a.nii", "\"#\" (code 35)"},
    {"semicolon", "/data/a;b.nii", "\";\" (code 59)"},
    {"back-quote", "/data/`reboot`.nii", "back-quote (code 96)"},
    {"backslash", "/data/a\\b.nii", "backslash (code 92)"},
    {"empty", "", "path of case 2 is empty"},
  };
  // The rows share one output directory. This works because a refused study leaves no script; if
  // one row did write it, later rows would read it back and fail too.
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    QuorraxComputation e;
    // The first case is valid and the tested path is second, so the message has to name case 2 and
    // not merely the first case.
    FillStudy(e, out, {{"/data/ok.nii", 1, 0, 1.0f}, {row.casePath, 0, 1, 1.0f}});
    // Starts at the success value, so the check for a nonzero status proves that the refusal was
    // reported.
    int status = 0;
    std::string err;
    EXPECT_EQ(WriteScript(e, &status, &err), "");
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find(row.expected), std::string::npos) << err;
    EXPECT_NE(err.find("case 2"), std::string::npos) << err;
    // This matters for the "line end" row: printed raw, its path would break the message and start
    // a new line with "exit()".
    EXPECT_EQ(err.find("\nexit()"), std::string::npos) << "the message shows control characters by their code";
    testing::internal::CaptureStderr();
    // The check on its own must refuse the same study, without an attempt to write the script.
    EXPECT_NE(e.CheckStudy(), 0);
    testing::internal::GetCapturedStderr();
  }
}

TEST(PipelineScript, RefusedTemplatesAndOutputDirectory)
{
  {
    SCOPED_TRACE("template path with a refused character, only when the templates are used");
    const std::string out = OutputDirectory("badtemplate");
    QuorraxComputation e;
    FillStudy(e, out);
    e.SetFlipTemplate("/data/t|x.coef");
    EXPECT_NE(WriteScript(e), "");  // template state 0: the path is not written anywhere
    // Without this removal the refused second write would read back the script of the first and
    // seem to have succeeded.
    std::filesystem::remove(out + "/Quorrax.bms");
    e.SetTemplateState(1);
    // The second template path is valid, so the flip template is the one cause left for the
    // refusal.
    e.SetRegTemplate("/data/reg.meta");
    std::string err;
    EXPECT_EQ(WriteScript(e, nullptr, &err), "");
    EXPECT_NE(err.find("flip template"), std::string::npos) << err;
  }
  {
    SCOPED_TRACE("output directory with a refused character");
    // The folder exists and holds a marker; the blank in its name is what gets refused, not its
    // absence.
    const std::string out = OutputDirectory("bad dir");
    QuorraxComputation e;
    FillStudy(e, out);
    std::string err;
    EXPECT_EQ(WriteScript(e, nullptr, &err), "");
    EXPECT_NE(err.find("output directory"), std::string::npos) << err;
  }
  {
    SCOPED_TRACE("missing and empty output directory");
    QuorraxComputation e;
    FillStudy(e, ScratchDir("missingout") + "/not-there");
    int status = 0;
    std::string err;
    EXPECT_EQ(WriteScript(e, &status, &err), "");
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(ScratchDir("missingout") + "/not-there"));
    // The same engine is refilled with an empty output directory. The write is called directly,
    // not through WriteScript, so the script path isn't set again first.
    FillStudy(e, "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(e.WriteBMSQuorraxFile(), 0);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // An empty directory joined with "/Quorrax.bms" would give a path in the root folder, so that
    // is where a stray script would land.
    EXPECT_FALSE(FileExists("/Quorrax.bms"));
  }
}

TEST(PipelineScript, ZeroCasesAndSharedBaseNamesAreRefused)
{
  const std::string out = OutputDirectory("refusedstudy");
  {
    QuorraxComputation e;
    FillStudy(e, out, {});
    std::string err;
    int status = 0;
    EXPECT_EQ(WriteScript(e, &status, &err), "");
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find("no cases"), std::string::npos) << err;
  }
  {
    QuorraxComputation e;
    FillStudy(e, out);
    // Set after FillStudy, so the count of 5 disagrees with the lists that FillStudy has just
    // filled.
    e.SetDataNumber(5);  // more cases than the lists hold
    EXPECT_EQ(WriteScript(e), "");
  }
  {
    QuorraxComputation e;
    // The base name drops the folder and the whole extension, double ones included:
    // /a/case1.gipl.gz and /b/case1.nii.gz both become "case1". The message counts cases from 1
    // and skips the unrelated second one.
    FillStudy(e, out, {{"/a/case1.gipl.gz", 1, 0, 1.0f}, {"/b/case2.nii", 1, 0, 1.0f}, {"/b/case1.nii.gz", 0, 1, 1.0f}});
    std::string err;
    EXPECT_EQ(WriteScript(e, nullptr, &err), "");
    EXPECT_NE(err.find("cases 1 and 3 share the base name \"case1\""), std::string::npos) << err;
  }
}

TEST(PipelineScript, IntegerSettingsAreWrittenAsIntegers)
{
  const std::string out = OutputDirectory("integers");
  QuorraxComputation e;
  FillStudy(e, out);
  // Values this large matter because default stream formatting of a floating-point number keeps
  // six digits and would write 2000000 as 2e+06. The last check looks for such an exponent
  // anywhere in the script.
  e.SetNumberOfIterations(2000000);
  e.SetLabelState(1);
  e.SetLabel(1000000);
  e.SetSubdivLevel(20);
  e.SetKORVELDegree(15);
  const std::string script = WriteScript(e);
  EXPECT_NE(script.find("SetAppOption(Gen.Iter.iterValue  2000000)"), std::string::npos);
  EXPECT_NE(script.find("SetAppOption(Seg.Label.labelValue 1000000)"), std::string::npos);
  EXPECT_NE(script.find("SetAppOption(Stat.numPerms.numPermsValue 1000000)"), std::string::npos);
  EXPECT_EQ(script.find("e+"), std::string::npos);
}

// Computation checks the study, writes the marker, the script and the settings record, and hands
// the script to ExecuteBatchMake, through the virtual call, so a derived engine can run the
// script its own way. A failed run prints no "Done!" line.
TEST(PipelineScript, ComputationHandsTheScriptToExecuteBatchMake)
{
  // Stands in for the program that runs the script: it records the path it was given and returns a
  // chosen status. It starts at 7, a failure, and the test later sets it to 0.
  struct RecordingEngine : QuorraxComputation
  {
    std::string script;
    int status = 7;
    int ExecuteBatchMake(const char* path) override
    {
      script = path;
      return status;
    }
  };
  // Made without the marker file, unlike in the other tests, so finding Quorrax_Param.txt
  // afterwards proves that Computation wrote it.
  const std::string out = ScratchDir("computation");
  const std::string images = ScratchDir("images");
  // The case images are really created here, because Computation checks the study before it goes
  // on to the script.
  WriteCaseImage(images + "/caseA.mha");
  WriteCaseImage(images + "/caseB.mha");
  // Kept in a named variable so that the pointer from c_str() stays valid as long as env exists.
  const std::string home = ApplicationsHome(ScratchDir("home"));
  const shapetest::ScopedEnv env{{"Quorrax_Home", home.c_str()}};
  RecordingEngine e;
  FillStudy(e, out, {{images + "/caseA.mha", 1, 0, 1.0f}, {images + "/caseB.mha", 0, 1, 1.25f}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int status = e.Computation();
  std::string err = testing::internal::GetCapturedStderr();
  std::string printed = testing::internal::GetCapturedStdout();
  // The 7 returned by ExecuteBatchMake has to come through as a failure of Computation.
  EXPECT_NE(status, 0);
  EXPECT_EQ(e.script, out + "/Quorrax.bms");
  EXPECT_TRUE(FileExists(out + "/Quorrax_Param.txt"));
  EXPECT_TRUE(FileExists(out + "/Quorrax_Settings.txt"));
  // The golden script names the default case paths, so both are replaced by the scratch images
  // before comparing. The search resumes after the inserted text, so a replacement is never
  // searched again.
  std::string golden = Golden("minimal.bms", out);
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"/data/c/caseA.gipl.gz", images + "/caseA.mha"},
                                 {"/data/c/caseB.nii", images + "/caseB.mha"}})
    for (auto at = golden.find(from); at != std::string::npos; at = golden.find(from, at + to.size()))
      golden.replace(at, from.size(), to);
  EXPECT_EQ(ReadFile(out + "/Quorrax.bms"), golden);
  // Compared in full, so the missing "Done!" line of a failed run is checked as well.
  EXPECT_EQ(printed, "\n\nComputing Quorrax...\n\n\tWriting BMSQuorraxFile... \n");
  EXPECT_NE(err.find("Error: the study stopped"), std::string::npos) << err;

  // A successful run ends with the done line.
  e.status = 0;
  // The second run uses the same engine and folder, where the marker, script and settings record
  // already exist, and must still succeed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  status = e.Computation();
  err = testing::internal::GetCapturedStderr();
  printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(printed, "\n\nComputing Quorrax...\n\n\tWriting BMSQuorraxFile... \nComputing Quorrax: Done!\n");
}
