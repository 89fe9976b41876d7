// What the engine knows before a run (every problem at once), the settings record of an output
// directory, and the monitor that follows a running study.

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <functional>

using namespace pipelinetest;
using shapetest::FileExists;
using shapetest::ReadFile;
using shapetest::ScopedEnv;
using shapetest::ScratchDir;
using shapetest::WriteFile;

namespace
{

// Every line gets its own newline, so an empty list gives an empty text. The tests stream the
// result into failure messages, and one of them searches it to show that a phrase stands in no
// conflict at all.
std::string Joined(const std::vector<std::string>& lines)
{
  std::string text;
  for (const auto& l : lines)
    text += l + "\n";
  return text;
}

// The parent folders are made first, so a test can name a file several levels deep in a new
// scratch directory. The file is empty: these tests look at outputs by name and place, not by
// content.
void Touch(const std::string& path)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, "");
}

} // namespace

// ------------------------------------------------------------------------------------------------
// Before a run

TEST(PipelineChecks, CaseImagesAreCheckedByTheirHeader)
{
  // The applications folder is complete and no quality control is asked for, so a row's image is
  // the one thing left that can raise a problem. Without the home folder even the good image would
  // come back with a complaint about missing descriptions.
  const std::string dir = ScratchDir("images");
  const std::string home = ApplicationsHome(ScratchDir("home"));
  ScopedEnv env{{"Quorrax_Home", home.c_str()}};
  WriteCaseImage(dir + "/good.mha");
  // Two sizes give a header with NDims = 2 and 4 * 4 = 16 voxels. The file is whole and readable,
  // so its dimension is the sole ground for refusing it.
  WriteCaseImage(dir + "/flat.mha", "4 4");
  WriteFile(dir + "/text.mha", "these are notes, not an image\n");
  // The header announces 40 * 40 * 40 = 64000 voxels of one byte each, stored in the same file
  // (LOCAL), but only the five bytes of "short" follow.
  WriteFile(dir + "/cut.mha", "ObjectType = Image\nNDims = 3\nDimSize = 40 40 40\nElementType = MET_UCHAR\n"
                              "ElementDataFile = LOCAL\nshort");
  WriteFile(dir + "/notes.txt", "an image of no known format\n");
  // The folder carries an image extension, so that neither its name nor its absence explains the
  // refusal, only that it is no regular file.
  std::filesystem::create_directories(dir + "/folder.mha");
  const struct
  {
    const char* what;
    std::string image;
    const char* reason;  // "" when accepted
  } rows[] = {
    { "a 3-D image", dir + "/good.mha", "" },
    { "missing", dir + "/missing.mha", "does not exist." },
    { "a folder", dir + "/folder.mha", "is not a regular file." },
    { "a text under an image name", dir + "/text.mha", "is refused as a label image" },
    { "data cut short", dir + "/cut.mha", "is refused as a label image" },
    { "no image format", dir + "/notes.txt", "is not in an image format that can be read." },
    { "a 2-D image", dir + "/flat.mha", "is a 2-D image, not a 3-D one." },
  };
  // Each row gets an engine of its own, so no setting or result of an earlier row can reach the
  // next.
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    QuorraxComputation e;
    FillStudy(e, ScratchDir("out"), {{row.image, 1, 0, 1.0f}});
    const auto problems = e.ProblemsBeforeRun();
    if (*row.reason == '\0')
    {
      EXPECT_TRUE(problems.empty()) << Joined(problems);
      continue;
    }
    // This has to be a fatal check, because problems[0] is read right after it. When it fails the
    // test function returns, and the rows after this one are not run.
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    // A reverse search from position 0 can match at index 0 alone, so a result of 0 means "starts
    // with". Cases are counted from 1 in the messages: the image at list index 0 is case 1.
    EXPECT_EQ(problems[0].rfind("the image of case 1 \"" + row.image + "\" ", 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find(row.reason), std::string::npos) << problems[0];
  }
}

// Settings given through the setters (the window's fields) that no program can take: a count
// that is not a whole number of at least 1, a label value that is not whole.
TEST(PipelineChecks, WholeNumberSettingsAreCheckedBeforeTheRun)
{
  // The case image exists and is valid, so a complaint in a row comes from the setting that the
  // row changes.
  const std::string dir = ScratchDir("whole");
  WriteCaseImage(dir + "/case.mha");
  // Rows pair up around the limits: 0, 0.5 and 4.5 are refused as counts, while a subdivision
  // level of 1, the smallest whole number allowed, passes. The label 2.5 is refused with label
  // state 1 and accepted with label state 0.
  const struct
  {
    const char* what;
    std::function<void(QuorraxComputation&)> change;
    const char* problem;  // nullptr: none
  } rows[] = {
    {"the study as filled", [](QuorraxComputation&) {}, nullptr},
    {"permutations 0", [](QuorraxComputation& e) { e.SetNumberOfPermutations(0); },
     "the number of permutations 0 is not a whole number of at least 1."},
    {"degree 4.5", [](QuorraxComputation& e) { e.SetKORVELDegree(4.5); },
     "the degree 4.5 is not a whole number of at least 1."},
    {"iterations 0.5", [](QuorraxComputation& e) { e.SetNumberOfIterations(0.5); },
     "the number of iterations 0.5 is not a whole number of at least 1."},
    {"subdivision level 1", [](QuorraxComputation& e) { e.SetSubdivLevel(1); }, nullptr},
    {"label value 2.5 with label state 1",
     [](QuorraxComputation& e) {
       // FillStudy leaves the label state at 0, where the label value is not checked, so the state
       // has to be switched on for the 2.5 to matter.
       e.SetLabelState(1);
       e.SetLabel(2.5);
     },
     "the label value 2.5 is not a whole number."},
    {"label value 2.5 with label state 0", [](QuorraxComputation& e) { e.SetLabel(2.5); }, nullptr},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    QuorraxComputation e;
    FillStudy(e, ScratchDir("out"), {{dir + "/case.mha", 1, 0, 1.0f}});
    // The change comes after FillStudy, which sets all these values itself and would otherwise
    // overwrite it.
    row.change(e);
    // StudyProblems is asked here rather than ProblemsBeforeRun, and this test sets up no
    // applications folder for it. The comparison below is of the whole list, so an extra problem
    // fails the row too.
    const auto problems = e.StudyProblems();
    // The branches need no braces although an else follows: the gtest macros are built so that
    // this else pairs with this if.
    if (!row.problem)
      EXPECT_TRUE(problems.empty()) << Joined(problems);
    else
      EXPECT_EQ(problems, std::vector<std::string>{row.problem});
  }
}

// With template state 1 the user's templates are checked before the run as the case images are:
// there, regular, readable and of their kind (a coefficient file of degree 1 or more; a mesh with
// the points of a reconstruction at the study's subdivision level).
TEST(PipelineChecks, UserTemplatesAreCheckedBeforeTheRun)
{
  const std::string dir = ScratchDir("templates");
  const std::string home = ApplicationsHome(ScratchDir("home"));
  ScopedEnv env{{"Quorrax_Home", home.c_str()}};
  WriteCaseImage(dir + "/case.mha");
  // Level 2 gives a mesh of 10 * 2 * 2 + 2 = 42 points, the number that the study below needs.
  // Level 1 gives 10 * 1 * 1 + 2 = 12, a proper mesh with the wrong number of points.
  WriteUserTemplates(dir + "/flip.coef", dir + "/reg.meta", 2);
  WriteUserTemplates(dir + "/flip1.coef", dir + "/reg1.meta", 1);
  // A well-formed file whose count agrees with its content, one coefficient short of the four that
  // degree 1 takes.
  WriteFile(dir + "/three.coef", "{ 3,{1, 0, 0},\n{0, 1, 0},\n{0, 0, 1}}\n");
  WriteFile(dir + "/notes.txt", "notes, not a template\n");
  std::filesystem::create_directories(dir + "/folder.coef");
  // Both templates are checked even when the first one fails, and the flip template is reported
  // before the registration template. In the last row flip1.coef is accepted, since its content
  // does not depend on the level, so the mesh alone is reported.
  const struct
  {
    const char* what;
    std::string flip, reg;
    std::vector<std::string> problems;  // each the start of one
  } rows[] = {
    {"both of their kind", dir + "/flip.coef", dir + "/reg.meta", {}},
    {"both missing", dir + "/missing.coef", dir + "/missing.meta",
     {"the flip template \"" + dir + "/missing.coef\" does not exist.",
      "the registration template \"" + dir + "/missing.meta\" does not exist."}},
    {"a folder", dir + "/folder.coef", dir + "/reg.meta",
     {"the flip template \"" + dir + "/folder.coef\" is not a regular file."}},
    {"no coefficient file, no mesh", dir + "/notes.txt", dir + "/notes.txt",
     {"the flip template \"" + dir + "/notes.txt\" is not a coefficient file that can be read: ",
      "the registration template \"" + dir + "/notes.txt\" is not a mesh that can be read: "}},
    {"three coefficients", dir + "/three.coef", dir + "/reg.meta",
     {"the flip template \"" + dir + "/three.coef\" holds 3 coefficients; at least 4 (degree 1) are needed."}},
    {"a mesh of another subdivision level", dir + "/flip1.coef", dir + "/reg1.meta",
     {"the registration template \"" + dir + "/reg1.meta\" has 12 points; a reconstruction at subdivision level 2 "
      "has 42."}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    QuorraxComputation e;
    FillStudy(e, ScratchDir("out"), {{dir + "/case.mha", 1, 0, 1.0f}});
    // FillStudy sets level 10, for which the mesh would need 1002 points, so the level has to be
    // lowered afterwards to fit the 42 points of reg.meta.
    e.SetSubdivLevel(2);
    e.SetTemplateState(1);
    e.SetFlipTemplate(row.flip.c_str());
    e.SetRegTemplate(row.reg.c_str());
    const auto problems = e.ProblemsBeforeRun();
    // The sizes must agree before the loop below, which indexes the expected list with the
    // positions of the actual one.
    ASSERT_EQ(problems.size(), row.problems.size()) << Joined(problems);
    for (size_t i = 0; i < problems.size(); ++i)
      EXPECT_EQ(problems[i].rfind(row.problems[i], 0), 0u) << problems[i];
    // Templates that the study does not use are not looked at.
    e.SetTemplateState(0);
    // The same engine still holds the paths of the row, bad ones included. An empty list therefore
    // shows that template state 0 leaves them unread, and that the earlier problems came from the
    // templates alone.
    EXPECT_TRUE(e.ProblemsBeforeRun().empty()) << Joined(e.ProblemsBeforeRun());
  }
}

// A missing first image, an unreadable last one, an empty applications folder and quality control
// without a display: all four listed at once, and nothing is written.
TEST(PipelineChecks, EveryProblemIsListedAtOnce)
{
  // The bad images stand at the first and last place with a good one between them. A check that
  // stopped at the first problem would miss case 3, and one that lost count would misnumber it.
  const std::string dir = ScratchDir("study");
  const std::string out = ScratchDir("out");
  const std::string home = ScratchDir("emptyhome");
  WriteCaseImage(dir + "/b.mha");
  WriteFile(dir + "/c.mha", "not an image\n");
  QuorraxComputation e;
  FillStudy(e, out, {{dir + "/a.mha", 1, 0, 1.0f}, {dir + "/b.mha", 1, 0, 1.0f}, {dir + "/c.mha", 0, 1, 1.0f}});
  // Quality control adds two demands: the descriptions of Vellumor and montage, and a display.
  e.SetGenerateQCState(1);
  {
    ScopedEnv homeEnv{{"Quorrax_Home", home.c_str()}};
    // The null value stands for a variable that is not set, which is reported differently from a
    // display that is set but cannot be opened. The second block below tests that other form.
    ScopedEnv display{{"DISPLAY", nullptr}};
    const auto problems = e.ProblemsBeforeRun();
    // The order is part of what is tested: the images in case order, then the descriptions, then
    // the display. Case 2 is valid and leaves no gap in the list.
    ASSERT_EQ(problems.size(), 4u) << Joined(problems);
    EXPECT_EQ(problems[0], "the image of case 1 \"" + dir + "/a.mha\" does not exist.");
    EXPECT_EQ(problems[1].rfind("the image of case 3 \"" + dir + "/c.mha\" is refused as a label image", 0), 0u)
      << problems[1];
    // One message for the descriptions, naming the folder looked in and the variable to set.
    EXPECT_NE(problems[2].find("\"" + home + "/BatchMake_Applications\""), std::string::npos) << problems[2];
    EXPECT_NE(problems[2].find("Quorrax_Home is \"" + home + "\""), std::string::npos) << problems[2];
    EXPECT_NE(problems[2].find("Vellumor.bmm, montage.bmm"), std::string::npos) << problems[2];
    EXPECT_NE(problems[3].find("snapshots need an X display, but DISPLAY is not set"), std::string::npos) << problems[3];
    EXPECT_NE(problems[3].find("xvfb-run -a"), std::string::npos) << problems[3];

    // Both streams are captured only around the refused run, and both are fetched before the
    // checks that follow, so that a failing expectation prints its message to the real output. The
    // run stays inside this block because it needs the same environment as the check above.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_NE(e.Computation(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("Error: the image of case 1"), std::string::npos) << err;
    // The closing message must not appear after a refusal, and the output folder must still be
    // empty: the checks come before the run writes its first file, the settings record included.
    EXPECT_EQ(printed.find("Done!"), std::string::npos) << printed;
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
  {
    ScopedEnv homeEnv{{"Quorrax_Home", nullptr}};
    // Here the variable is set, so the problem must come from trying to open the display. The test
    // relies on no X server answering at that number.
    ScopedEnv display{{"DISPLAY", ":9997"}};
    const auto problems = e.ProblemsBeforeRun();
    ASSERT_EQ(problems.size(), 4u) << Joined(problems);
    EXPECT_NE(problems[2].find("Quorrax_Home is not set"), std::string::npos) << problems[2];
    EXPECT_NE(problems[3].find("the display \":9997\" cannot be opened"), std::string::npos) << problems[3];
  }
  // Without quality control no display is asked for, nor the viewer's and montage's descriptions.
  e.SetGenerateQCState(0);
  // These two guards belong to the function's own scope, so they hold until the test ends. The
  // folder is still empty, so the descriptions of the remaining programs are still reported.
  ScopedEnv homeEnv{{"Quorrax_Home", home.c_str()}};
  ScopedEnv display{{"DISPLAY", nullptr}};
  const auto problems = e.ProblemsBeforeRun();
  // Two images and the descriptions remain; the display problem has gone together with quality
  // control.
  ASSERT_EQ(problems.size(), 3u) << Joined(problems);
  EXPECT_EQ(problems[2].find("Vellumor"), std::string::npos) << problems[2];
}

// ------------------------------------------------------------------------------------------------
// The settings record

namespace
{

// A study of two cases whose first case went through every stage but quality control, with the
// statistics made, and the record of the settings that made it.
struct RecordedStudy
{
  // The folder and the engine that works in it are kept together, so each test or row that creates
  // this object starts from the same files and settings.
  std::string out;
  QuorraxComputation engine;

  // The constructor makes files and fills in settings but does not write the record. Each test
  // calls WriteSettingsRecord itself, and so decides which settings the record holds.
  RecordedStudy()
  {
    out = ScratchDir("out");
    FillStudy(engine, out);
    Touch(out + "/Quorrax_Param.txt");
    // The numbers of files made here appear in the expected messages: one for Pre-Processing, two
    // for Spindrel, ten for Vantrope and two for Statistics. A file added or removed here changes
    // those texts. The second case, caseB, deliberately has no outputs.
    Touch(out + "/Mesh/PostProcess/caseA_pp.gipl.gz");
    Touch(out + "/Mesh/KORVEL/caseA_pp_surf.meta");
    Touch(out + "/Mesh/KORVEL/caseA_pp_para.meta");
    // Five names, each made in Mesh/KORVEL and again in Template, give the "10 files in
    // Mesh/KORVEL, Template" of the messages.
    for (const char* s : {"KORVEL.meta", "KORVEL.coef", "KORVEL_ellalign.meta", "KORVEL_ellalign.coef", "KORVEL_procalign.meta"})
    {
      Touch(out + "/Mesh/KORVEL/caseA_pp_surf" + s);
      Touch(out + "/Template/caseA_pp_surf" + s);
    }
    Touch(out + "/Stats/meshList.txt");
    Touch(out + "/Stats/meshList_meanAll.meta");
  }
};

} // namespace

// A change conflicts only when outputs made with the old value would be kept. So the degree names
// the expansion and the statistics after it, the permutations name the statistics alone, and
// switching on quality control names nothing.
TEST(PipelineSettingsRecord, ChangesThatConcernExistingOutputsConflict)
{
  struct Row
  {
    const char* what;
    std::function<void(QuorraxComputation&)> change;
    // Each entry is the start of a conflict, in the order the engine lists them. An empty list
    // means that no conflict is expected, and then no advice either.
    std::vector<std::string> expected;  // one entry per conflict, each in its own conflict
    // The default lets most rows leave this member out.
    std::vector<std::string> absent = {};  // in none of them
  };
  const std::vector<Row> rows = {
    {"equal settings", [](QuorraxComputation&) {}, {}},
    {"quality control switched on", [](QuorraxComputation& e) { e.SetGenerateQCState(1); }, {}},
    {"the degree",
     [](QuorraxComputation& e) { e.SetKORVELDegree(6); },
     {"degree: 12 → 6; outputs made with 12: Vantrope (10 files in Mesh/KORVEL, Template), Statistics (2 files in Stats)"}},
    {"the permutations",
     [](QuorraxComputation& e) { e.SetNumberOfPermutations(500); },
     {"permutations: 1000000 → 500; outputs made with 1000000: Statistics (2 files in Stats)"}},
    {"the permutations of a recomputation, which makes the statistics again",
     [](QuorraxComputation& e) {
       e.SetNumberOfPermutations(500);
       e.SetStudyState(1);
     },
     {}},
    {"the spacing",
     [](QuorraxComputation& e) { e.SetEnforcedSpace(1, 1, 1); },
     {"spacing: 0.5,0.5,1 → 1,1,1; outputs made with 0.5,0.5,1: Pre-Processing (1 file in Mesh/PostProcess), "
      "Spindrel (2 files in Mesh/KORVEL), Vantrope (10 files"}},
    {"the input of the case without outputs of its own",
     [](QuorraxComputation& e) { e.SetDataList("/elsewhere/caseB.nii", 1); },
     {"input of case caseB: /data/c/caseB.nii → /elsewhere/caseB.nii; outputs made with /data/c/caseB.nii: "
      "Statistics (2 files in Stats)"},
     {"Pre-Processing"}},
    {"a case added",
     [](QuorraxComputation& e) {
       // FillStudy rewrites every setting, so the first two cases repeat the recorded groups and
       // scales exactly, 1.25 for caseB included. Otherwise the new case would not be the only
       // difference from the record.
       FillStudy(e, e.GetOutputDirectory(),
                 {{"/data/c/caseA.gipl.gz", 1, 0, 1.0f}, {"/data/c/caseB.nii", 0, 1, 1.25f}, {"/data/c/caseC.nii", 0, 1, 1}});
     },
     {"group of case caseC: not in the study → B; outputs made without this case: Statistics (2 files in Stats)"},
     {"input of case caseC"}},
    {"a case removed",
     [](QuorraxComputation& e) { FillStudy(e, e.GetOutputDirectory(), {{"/data/c/caseA.gipl.gz", 1, 0, 1.0f}}); },
     {"group of case caseB: B → not in the study; outputs made with B: Statistics (2 files in Stats)"}},
    {"the final flip and the template",
     [](QuorraxComputation& e) {
       // Two settings change in this row, so three entries are expected: the final flip, the
       // template and the closing advice. The template's state and its two paths count as one
       // setting.
       e.SetFinalFlip(0, 1, 0, 0, 0, 0, 0, 0);
       e.SetTemplateState(1);
       e.SetFlipTemplate("/t/f.coef");
       e.SetRegTemplate("/t/r.meta");
     },
     {"final flip: not set → x; ", "template: the first case → flip /t/f.coef, registration /t/r.meta; "}},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    RecordedStudy study;
    // The record must be written before the change. In the other order it would hold the new
    // settings, and no row could conflict.
    ASSERT_EQ(study.engine.WriteSettingsRecord(), 0);
    row.change(study.engine);
    const auto conflicts = study.engine.SettingsConflicts();
    if (row.expected.empty())
    {
      EXPECT_TRUE(conflicts.empty()) << Joined(conflicts);
      continue;
    }
    // One entry per changed setting, then how to go on.
    ASSERT_EQ(conflicts.size(), row.expected.size() + 1) << Joined(conflicts);
    // The bound is the number of expected conflicts, not the size of the list, because the last
    // entry is the advice and has a form of its own.
    for (size_t i = 0; i < row.expected.size(); ++i)
      EXPECT_EQ(conflicts[i].rfind(row.expected[i], 0), 0u) << conflicts[i];
    // The joined text covers every conflict at once, so a phrase that turns up in an unexpected
    // entry is caught as well.
    for (const auto& absent : row.absent)
      EXPECT_EQ(Joined(conflicts).find(absent), std::string::npos) << Joined(conflicts);
    const std::string& advice = conflicts.back();
    EXPECT_NE(advice.find(study.out + "/Quorrax_Settings.txt"), std::string::npos) << advice;
    // The advice must offer all three ways out, because a user may want to keep the old outputs,
    // replace them or start elsewhere.
    for (const char* way : {"Recompute", "delete those outputs", "new output folder"})
      EXPECT_NE(advice.find(way), std::string::npos) << advice;
  }
}

// The steps build on each other in one folder: the record is first missing, then written, then
// rewritten with fewer outputs and other cases, and finally replaced by a broken one. Moving a
// step changes what the later ones find.
TEST(PipelineSettingsRecord, RecordIsStartedKeptAndChecked)
{
  RecordedStudy study;
  QuorraxComputation& e = study.engine;
  // A folder without a record (a study made before records were kept) runs as it is.
  e.SetKORVELDegree(6);
  // The outputs exist and the degree is no longer the 12 that FillStudy set, yet without a record
  // there is nothing to compare with, so nothing is refused.
  EXPECT_TRUE(e.SettingsConflicts().empty());
  ASSERT_EQ(e.WriteSettingsRecord(), 0);
  // The record counts as no study, no output of a stage and no statistics.
  EXPECT_EQ(e.GetStudyNumber(), 1);
  // The two files are those that RecordedStudy put in Stats; the record in the folder above must
  // not raise the number.
  EXPECT_EQ(e.CountStatisticsFiles(1), 2);
  EXPECT_EQ(e.MeanTemplateExist(), 0);
  const std::string record = ReadFile(study.out + "/Quorrax_Settings.txt");
  // The line breaks on both sides make this a search for a whole line, so a longer key or a value
  // such as 60 would not match.
  EXPECT_NE(record.find("\ndegree: 6\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\ninput of case caseA: /data/c/caseA.gipl.gz\n"), std::string::npos) << record;

  // Changes for outputs not made yet pass and enter the record: without statistics, the
  // permutations concern nothing.
  std::filesystem::remove(study.out + "/Stats/meshList_meanAll.meta");
  // Only meshList_meanAll.meta was removed and meshList.txt is still there, yet the change from
  // 1000000 to 500 passes. In the test above the same change conflicts while both files exist.
  e.SetNumberOfPermutations(500);
  EXPECT_TRUE(e.SettingsConflicts().empty());
  ASSERT_EQ(e.WriteSettingsRecord(), 0);
  EXPECT_NE(ReadFile(study.out + "/Quorrax_Settings.txt").find("\npermutations: 500\n"), std::string::npos);

  // A case that leaves the study keeps its input in the record, as its outputs stay.
  FillStudy(e, study.out, {{"/data/c/caseB.nii", 1, 0, 1.0f}});
  // FillStudy has put back degree 12 and 1000000 permutations, so the recorded values are set
  // again here and once more below. Otherwise they would count as changes of their own.
  e.SetKORVELDegree(6);
  e.SetNumberOfPermutations(500);
  // This record is written by a study that holds only caseB, while the files of caseA still lie in
  // the folder.
  ASSERT_EQ(e.WriteSettingsRecord(), 0);
  // Now caseA returns with another input file. The conflict can be found only if the previous
  // write kept the old input of a case that was not in the study.
  FillStudy(e, study.out, {{"/data/new/caseA.gipl.gz", 1, 0, 1.0f}});
  e.SetKORVELDegree(6);
  e.SetNumberOfPermutations(500);
  const auto conflicts = e.SettingsConflicts();
  // Other conflicts may follow, since the cases differ from the recorded ones, so only the first
  // entry is examined.
  ASSERT_FALSE(conflicts.empty());
  EXPECT_EQ(conflicts[0].rfind("input of case caseA: /data/c/caseA.gipl.gz → /data/new/caseA.gipl.gz; outputs made with "
                               "/data/c/caseA.gipl.gz: Pre-Processing (1 file in Mesh/PostProcess)",
                               0),
            0u)
    << Joined(conflicts);

  // A record that is not whole is a problem of its own.
  WriteFile(study.out + "/Quorrax_Settings.txt", "# settings\ndegree: 6\ndegree: 6\n");
  const auto malformed = e.SettingsConflicts();
  // One entry, without separate advice, stands for the whole record. The comment line counts in
  // the numbering, so the two degree lines are 2 and 3, and the settings that are missing follow
  // in the same message.
  ASSERT_EQ(malformed.size(), 1u) << Joined(malformed);
  EXPECT_NE(malformed[0].find("is not whole (line 3: \"degree\" twice (first on line 2); the setting \"spacing\" is "
                              "missing; "),
            std::string::npos)
    << malformed[0];
}

// A record vouches for the outputs only when whole: every setting of its format exactly once,
// each with a known key and a value of its form. One that is not cannot tell which settings made
// the outputs a run would keep, and the run is refused, naming the record, what is wrong with it,
// the outputs and how to go on.
TEST(PipelineSettingsRecord, ARecordThatIsNotWholeVouchesForNothing)
{
  // Only the first match is replaced. A text that is not found is reported, as the row would
  // otherwise test an unedited record without notice. The text is then returned unchanged, because
  // replacing at npos would throw. A fatal assertion cannot be used in a lambda that returns a
  // value.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
  };
  const struct
  {
    const char* what;
    std::function<std::string(const std::string&)> edit;
    const char* problem;  // nullptr: the record is whole
  } rows[] = {
    { "as written", [](const std::string& t) { return t; }, nullptr },
    { "CR LF line ends",
      [](const std::string& t) {
        // Each line feed becomes a carriage return and a line feed, as an editor on another system
        // might save the file. The record must still count as whole.
        std::string crlf;
        for (char c : t)
          crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return crlf;
      },
      nullptr },
    { "the input of a case that left the study", [](const std::string& t) { return t + "input of case old: /x/old.nii\n"; },
      nullptr },
    { "a setting's line missing", [&](const std::string& t) { return replace(t, "degree: 12\n", ""); },
      "(the setting \"degree\" is missing)" },
    { "a key garbled",
      [&](const std::string& t) { return replace(t, "degree: 12\n", "degr\xff" "ee: 12\n"); },
      "(line 8: the setting \"degr\xff" "ee\" is not one the record holds; the setting \"degree\" is missing)" },
    { "a value not of its setting's form", [&](const std::string& t) { return replace(t, "degree: 12\n", "degree: 12.5\n"); },
      "(line 8: the value \"12.5\" of \"degree\" is not one the record writes)" },
    { "a line that is no setting", [](const std::string& t) { return t + "degree 12\n"; },
      "(line 23: \"degree 12\" is not \"name: value\")" },
    { "a setting twice", [](const std::string& t) { return t + "degree: 12\n"; },
      "(line 23: \"degree\" twice (first on line 8))" },
    { "a case's scale missing", [&](const std::string& t) { return replace(t, "scale of case caseA: 1\n", ""); },
      "(the scale of case \"caseA\" is missing)" },
    { "a case's input naming another case",
      [&](const std::string& t) { return replace(t, "input of case caseA: /data/c/caseA.gipl.gz", "input of case caseA: /data/c/caseZ.nii"); },
      "(line 17: the value \"/data/c/caseZ.nii\" of \"input of case caseA\" is not one the record writes)" },
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.what);
    RecordedStudy study;
    QuorraxComputation& e = study.engine;
    ASSERT_EQ(e.WriteSettingsRecord(), 0);
    const std::string record = study.out + "/Quorrax_Settings.txt";
    // The record is edited as the engine wrote it, so each row differs from a valid record in just
    // the one place it names.
    WriteFile(record, row.edit(ReadFile(record)));
    const auto conflicts = e.SettingsConflicts();
    if (!row.problem)
    {
      EXPECT_TRUE(conflicts.empty()) << Joined(conflicts);
      continue;
    }
    // Whatever is wrong with the record, the refusal is a single entry that holds the faults, the
    // outputs concerned and the advice together.
    ASSERT_EQ(conflicts.size(), 1u) << Joined(conflicts);
    EXPECT_EQ(conflicts[0],
              "the settings record \"" + record + "\" is not whole " + row.problem +
                ", so it cannot tell which settings made the outputs of this folder that the run would keep: "
                "Pre-Processing (1 file in Mesh/PostProcess), Spindrel (2 files in Mesh/KORVEL), Vantrope (10 files in "
                "Mesh/KORVEL, Template), Statistics (2 files in Stats). To go on: recompute those stages in the "
                "pipeline window (Recompute), delete those outputs, or give the study a new output folder.");
    // The check before the run says the same, and so does a change that would conflict anyway.
    const auto problems = e.ProblemsBeforeRun();
    // The message is searched for rather than expected alone, because the case images of this
    // study do not exist and are reported as well.
    EXPECT_NE(std::find(problems.begin(), problems.end(), conflicts[0]), problems.end()) << Joined(problems);

    // A recomputation of every stage leaves no output to vouch for: it may run, and writes a
    // whole record.
    using QC = QuorraxComputation;
    e.SetStudyState(1);
    const unsigned every = QC::RecomputePreProcessing | QC::RecomputeSpindrel | QC::RecomputeVantrope |
                           QC::RecomputeStatistics | QC::RecomputeQualityControls | QC::RecomputeMontage;
    // Nothing has been deleted at this point. The list tells the check which files are about to
    // go, and with all of them gone no output is left that the broken record would have to
    // explain.
    EXPECT_TRUE(e.SettingsConflicts(e.RecomputationFiles(every, 1)).empty());
    // ... and so may a run into a folder whose record is not whole but that holds no output.
    e.SetStudyState(0);
    // The three folders hold all the stage outputs of this study, while the broken record stays
    // where it is.
    std::filesystem::remove_all(study.out + "/Mesh");
    std::filesystem::remove_all(study.out + "/Template");
    std::filesystem::remove_all(study.out + "/Stats");
    EXPECT_TRUE(e.SettingsConflicts().empty());
    ASSERT_EQ(e.WriteSettingsRecord(), 0);
    // An output is put back so that the check has something to compare again. It passes because
    // the record written just above is whole and matches the settings.
    Touch(study.out + "/Mesh/PostProcess/caseA_pp.gipl.gz");
    EXPECT_TRUE(e.SettingsConflicts().empty());
  }
}

// The forecast made before the deletion is compared with the check made after it. If the two
// differed, a recomputation could delete outputs and then be refused, or be refused without need.
TEST(PipelineSettingsRecord, RecomputingTheConcernedStagesResolvesTheConflicts)
{
  // A recomputation (study state 1) checks, before it deletes anything, the conflicts that its
  // deletions leave; once they are deleted, the check of the run agrees.
  using QC = QuorraxComputation;
  struct Row
  {
    const char* what;
    std::function<void(QuorraxComputation&)> change;
    bool meanTemplate;
    unsigned stages;
    const char* left;  // the start of the conflict left, or nullptr when none is
  };
  // The rows that leave a conflict recompute too little: the degree with only Spindrel chosen, and
  // the spacing with Vantrope's ten files kept. The stages that were recomputed must no longer
  // appear in the message.
  const std::vector<Row> rows = {
    {"the degree, expansion recomputed", [](QC& e) { e.SetKORVELDegree(6); }, false, QC::RecomputeVantrope, nullptr},
    {"the degree with a mean template, expansion recomputed", [](QC& e) { e.SetKORVELDegree(6); }, true,
     QC::RecomputeVantrope, nullptr},
    {"the degree, only the sphere maps recomputed", [](QC& e) { e.SetKORVELDegree(6); }, false, QC::RecomputeSpindrel,
     "degree: 12 → 6; outputs made with 12: Vantrope (10 files in Mesh/KORVEL, Template)"},
    {"the spacing, every case stage recomputed", [](QC& e) { e.SetEnforcedSpace(1, 1, 1); }, true,
     QC::RecomputePreProcessing | QC::RecomputeSpindrel | QC::RecomputeVantrope, nullptr},
    {"the spacing, the expansion kept", [](QC& e) { e.SetEnforcedSpace(1, 1, 1); }, false,
     QC::RecomputePreProcessing | QC::RecomputeSpindrel, "spacing: 0.5,0.5,1 → 1,1,1; outputs made with 0.5,0.5,1: Vantrope"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    RecordedStudy study;
    QuorraxComputation& e = study.engine;
    // The state is set before the record is written, so the mean template belongs to the recorded
    // settings and is not itself a change. The three extra files have to go with the expansion, or
    // they would remain as outputs of the old settings.
    if (row.meanTemplate)
    {
      e.SetTemplateMState(1);
      Touch(study.out + "/Template/meshList.txt");
      Touch(study.out + "/Template/meshList_meanAll.meta");
      Touch(study.out + "/Mesh/KORVEL/caseA_pp_surf_tMeanKORVEL_procalign.meta");
    }
    ASSERT_EQ(e.WriteSettingsRecord(), 0);
    row.change(e);
    // With study state 1 the statistics are made again, so the files in Stats do not conflict
    // although no row chooses RecomputeStatistics.
    e.SetStudyState(1);
    // The list names files that exist now, so it has to be taken before the deletion.
    const auto going = e.RecomputationFiles(row.stages, 1);
    const auto predicted = e.SettingsConflicts(going);
    ASSERT_EQ(e.DeleteRecomputationFiles(row.stages, 1).outcome, QuorraxComputation::RecomputationDeletion::Deleted);
    const auto after = e.SettingsConflicts();
    EXPECT_EQ(predicted, after);
    if (!row.left)
    {
      EXPECT_TRUE(after.empty()) << Joined(after);
      continue;
    }
    // One conflict and the advice: each of these rows changes a single setting.
    ASSERT_EQ(after.size(), 2u) << Joined(after);
    EXPECT_EQ(after[0].rfind(row.left, 0), 0u) << after[0];
  }
}

// ------------------------------------------------------------------------------------------------
// The run monitor

TEST(PipelineRunMonitor, CountsStagesAndNamesWhatFailed)
{
  // One case as the script prints it: its name, three stage lines, and a command line of a
  // program, which must not count as a stage.
  const std::vector<std::string> caseLines = {"Case : /d/a.gipl.gz", "Doing Post Processing", "/bin/Cleftor /d/a.gipl.gz",
                                              "Doing Spindrel", "Doing Vantrope"};
  struct Row
  {
    const char* what;
    int cases;
    bool qc, mean;
    std::vector<std::string> lines;
    bool exited;
    int exitValue;
    // Expected are three stages for each case and one for the statistics: 7 for two cases, 4 for
    // one. With one case, quality control raises 4 to 6, and the mean pass raises that to 8. A
    // stage that fails is not counted as done.
    int expected, done;
    std::string program, forCase, message;
  };
  // Works on a copy, so caseLines stays the same for every row.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> lines = caseLines;
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
  };
  // The message is the program's own last line if it printed one, and otherwise the script's
  // report without the leading name. In the second row, case a gives three stages and case b one
  // before Spindrel fails, so 4 of 7 are done. A line shaped like a failure means nothing when the
  // exit value is 0.
  const std::vector<Row> rows = {
    {"a study that ends well", 2, false, false,
     with({"Case : /d/b.gipl.gz", "Doing Post Processing", "Doing Spindrel", "Doing Vantrope", "Doing Sternwell"}),
     true, 0, 7, 7, "", "", ""},
    {"a stage that fails: the program's own last line", 2, false, false,
     with({"Case : /d/b.gipl.gz", "Doing Post Processing", "Doing Spindrel", "/bin/Spindrel /o/b_pp.gipl.gz -outbase /o/b_pp",
           "Euler Number = 0, not a sphere", "Spindrel Error: /bin/Spindrel exited with status 255"}),
     true, 5, 7, 4, "Spindrel", "/d/b.gipl.gz", "Euler Number = 0, not a sphere"},
    {"a stage that fails silently: the script's line", 1, false, false,
     with({"Vantrope: /bin/Vantrope was killed by signal 9 (Killed)"}), true, 5, 4, 2, "Vantrope", "/d/a.gipl.gz",
     "/bin/Vantrope was killed by signal 9 (Killed)"},
    {"a program's line that looks like a failure, in a study that ends well", 1, false, false,
     with({"Vantrope: note: degree 12", "Doing Sternwell"}), true, 0, 4, 4, "", "", ""},
    {"quality control and the mean pass", 1, true, true,
     with({"Doing Quality Controls", "Case : a_pp_surfKORVEL_procalign.meta", "QC Done", "QC Done", "Calculating Mean",
           "Doing Sternwell", "Case : /d/a.gipl.gz", "Doing Sternwell",
           "Sternwell: /bin/Sternwell exited with status 1", "no case in either group"}),
     true, 5, 8, 7, "Sternwell", "", "/bin/Sternwell exited with status 1"},
    {"a snapshot that fails names its reconstruction", 1, true, false,
     with({"Doing Quality Controls", "Case : a_pp_surfKORVEL_procalign.meta", "/bin/Vellumor --mesh m", "Error: no display",
           "Vellumor: /bin/Vellumor exited with status 1"}),
     true, 5, 6, 3, "Vellumor", "a_pp_surfKORVEL_procalign.meta", "Error: no display"},
    {"a script BatchMake cannot run", 1, false, false,
     {"/o/Quorrax.bms:12: unknown application \"Cleftor\"", "BatchMake: the script was not run"}, true, 3, 4, 0,
     "BatchMake", "", "/o/Quorrax.bms:12: unknown application \"Cleftor\""},
    {"BatchMake that cannot start", 1, false, false, {}, false, 0, 4, 0, "BatchMake", "", "could not be started"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    QuorraxRunMonitor m(row.cases, row.qc, row.mean);
    EXPECT_EQ(m.StagesExpected(), row.expected);
    // Every line arrives with a carriage return at its end. The expected texts have none, so the
    // monitor must strip it.
    for (const auto& line : row.lines)
      m.Feed(line + "\r");
    // The error text is given only when the process did not start; in all other rows the exit
    // value and the lines fed before decide the outcome.
    m.Finish(row.exited, row.exitValue, row.exited ? "" : "could not be started");
    EXPECT_EQ(m.StagesDone(), row.done);
    EXPECT_EQ(m.Failed(), !row.program.empty());
    EXPECT_EQ(m.FailedProgram(), row.program);
    EXPECT_EQ(m.FailedCase(), row.forCase);
    EXPECT_EQ(m.LastMessage(), row.message);
    if (!row.program.empty())
    {
      // For the second row this reads "Spindrel failed for the case /d/b.gipl.gz: Euler Number =
      // 0, not a sphere". The part about the case is left out when no case is known, as with the
      // statistics.
      EXPECT_EQ(m.FailureText(), row.program + " failed" + (row.forCase.empty() ? "" : " for the case " + row.forCase) +
                                   ": " + row.message);
    }
  }
}

// Bytes come as the pipes deliver them: a line cut between two reads counts once, when whole.
TEST(PipelineRunMonitor, LinesCutBetweenReads)
{
  QuorraxRunMonitor m(1, false, false);
  // The cut falls inside "Doing Spindrel", so the first read ends with a piece that names no stage
  // yet.
  const std::string text = "Case : /d/a.nii\nDoing Post Processing\nDoing Spin";
  m.FeedBytes(text.data(), text.size());
  // The unfinished line has no effect so far: the stage is still the one announced by "Doing Post
  // Processing", which the monitor reports under another name.
  EXPECT_EQ(m.CurrentStage(), "Pre-Processing");
  EXPECT_EQ(m.CurrentCase(), "/d/a.nii");
  // The first bytes complete the waiting line, which ends in CR LF, and the last line has no line
  // end at all.
  const std::string rest = "drel\r\nDoing Vantrope\nDoing Sternwell";
  m.FeedBytes(rest.data(), rest.size());
  // A stage counts as done when the next one starts, so Pre-Processing and Spindrel are done.
  // "Doing Sternwell" is still waiting for its line end, which keeps Vantrope the current stage.
  EXPECT_EQ(m.StagesDone(), 2);
  EXPECT_EQ(m.CurrentStage(), "Vantrope");
  // Finish takes the waiting text as a last line, which completes Vantrope as the third stage. The
  // exit value 0 then completes Sternwell as the fourth.
  m.Finish(true, 0);
  EXPECT_EQ(m.StagesDone(), 4);
  EXPECT_FALSE(m.Failed());
}
