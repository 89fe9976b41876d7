// What a recomputation deletes: exactly the outputs of the chosen stages, of the study's cases and
// of the study's own folders, matched by file name in the literal output directory.

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace pipelinetest;

namespace
{

// Every file below a folder, relative to it.
std::set<std::string> Files(const std::string& root)
{
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory())
      files.insert(fs::relative(e.path(), root).string());
  return files;
}

void Touch(const std::string& root, const std::string& relative)
{
  fs::create_directories(fs::path(root + "/" + relative).parent_path());
  shapetest::WriteFile(root + "/" + relative, "");
}

const char* const kExpansion[] = { "_pp_surf_para.meta", "_pp_surf_paraMix.txt", "_pp_surf_paraPhiHalf.txt",
                                   "_pp_surf_paraPhi.txt", "_pp_surf_paraTheta.txt", "_pp_surfKORVEL.coef",
                                   "_pp_surfKORVEL_ellalign.coef", "_pp_surfKORVEL_ellalign.meta",
                                   "_pp_surfKORVEL.meta", "_pp_surfKORVEL_procalign.meta" };
const char* const kMeanExpansion[] = { "_pp_surf_tMean_para.meta", "_pp_surf_tMean_paraMix.txt",
                                       "_pp_surf_tMean_paraPhiHalf.txt", "_pp_surf_tMean_paraPhi.txt",
                                       "_pp_surf_tMean_paraTheta.txt", "_pp_surf_tMeanKORVEL.coef",
                                       "_pp_surf_tMeanKORVEL_ellalign.coef", "_pp_surf_tMeanKORVEL_ellalign.meta",
                                       "_pp_surf_tMeanKORVEL.meta", "_pp_surf_tMeanKORVEL_procalign.meta" };

// Every output of a finished study 1 and a study 2 for the cases case1 and case10 of the study and
// case2 of another; with meanReconstructions also the expansions against a mean template and
// their snapshots.
void MakeOutputs(const std::string& out, bool meanReconstructions)
{
  for (const std::string base : { "case1", "case10", "case2" })
  {
    Touch(out, "Mesh/PostProcess/" + base + "_pp.gipl.gz");
    Touch(out, "Mesh/KORVEL/" + base + "_pp_para.meta");
    Touch(out, "Mesh/KORVEL/" + base + "_pp_surf.meta");
    for (const char* suffix : kExpansion)
      Touch(out, "Mesh/KORVEL/" + base + suffix);
    Touch(out, "Mesh/KORVEL/" + base + "_pp_surfKORVEL_procalign_phi.bmp");
    Touch(out, "Mesh/KORVEL/" + base + "_pp_surfKORVEL_procalign_theta.bmp");
    if (meanReconstructions)
    {
      for (const char* suffix : kMeanExpansion)
        Touch(out, "Mesh/KORVEL/" + base + suffix);
      Touch(out, "Mesh/KORVEL/" + base + "_pp_surf_tMeanKORVEL_procalign_phi.bmp");
      Touch(out, "Mesh/KORVEL/" + base + "_pp_surf_tMeanKORVEL_procalign_theta.bmp");
    }
  }
  for (const std::string study : { "Stats", "Stats_2" })
  {
    Touch(out, study + "/meshList.txt");
    Touch(out, study + "/meshList_meanAll.meta");
    Touch(out, study + "/old/meshList.txt");
    Touch(out, study + "/.~12-1-meshList.txt");
    Touch(out, study + "/notes.txt");
  }
  for (const std::string study : { "Pics", "Pics_2" })
  {
    Touch(out, study + "/QC_phi.1.jpg");
    Touch(out, study + "/QC_theta.1.jpg");
    Touch(out, study + "/QC_notes.txt");
  }
  // The template made from the first case, one of another study's case, the user's own file.
  Touch(out, "Template/case1_pp_surfKORVEL.meta");
  Touch(out, "Template/case1_pp_surfKORVEL.coef");
  Touch(out, "Template/case2_pp_surfKORVEL.meta");
  Touch(out, "Template/notes.txt");
  if (meanReconstructions)
  {
    Touch(out, "Template/meshList.txt");
    Touch(out, "Template/meshList_meanAll.meta");
  }
}

} // namespace

TEST(PipelineRecomputation, EachStageDeletesExactlyItsOutputs)
{
  using QC = QuorraxComputation;
  const std::set<std::string> preProcessing = { "Mesh/PostProcess/case1_pp.gipl.gz", "Mesh/PostProcess/case10_pp.gipl.gz" };
  const std::set<std::string> spindrel = { "Mesh/KORVEL/case1_pp_para.meta", "Mesh/KORVEL/case1_pp_surf.meta",
                                           "Mesh/KORVEL/case10_pp_para.meta", "Mesh/KORVEL/case10_pp_surf.meta" };
  // The expansion takes the template made from the data with it.
  std::set<std::string> vantrope = { "Template/case1_pp_surfKORVEL.meta", "Template/case1_pp_surfKORVEL.coef" };
  for (const std::string base : { "case1", "case10" })
    for (const char* suffix : kExpansion)
      vantrope.insert("Mesh/KORVEL/" + base + suffix);
  std::set<std::string> snapshots;
  for (const std::string base : { "case1", "case10" })
    for (const std::string name : { "_pp_surfKORVEL_procalign_phi.bmp", "_pp_surfKORVEL_procalign_theta.bmp" })
      snapshots.insert("Mesh/KORVEL/" + base + name);
  const std::set<std::string> statistics = { "Stats_2/meshList.txt", "Stats_2/meshList_meanAll.meta",
                                             "Stats_2/old/meshList.txt" };
  const std::set<std::string> montages = { "Pics_2/QC_phi.1.jpg", "Pics_2/QC_theta.1.jpg" };

  const struct
  {
    unsigned stages;
    std::set<std::string> deleted;
  } table[] = {
    { 0, {} },
    { QC::RecomputePreProcessing, preProcessing },
    { QC::RecomputeSpindrel, spindrel },
    { QC::RecomputeVantrope, vantrope },
    { QC::RecomputeStatistics, statistics },
    { QC::RecomputeQualityControls, snapshots },
    { QC::RecomputeMontage, montages },
  };
  // An output folder whose name a pattern would read as one: its siblings are never looked at.
  for (const std::string folder : { "plain", "st*ar" })
  {
    for (const auto& row : table)
    {
      SCOPED_TRACE(folder + " stages " + std::to_string(row.stages));
      const std::string root = shapetest::ScratchDir("recompute");
      const std::string out = root + "/" + folder;
      MakeOutputs(out, false);
      MakeOutputs(root + "/stXar", false);
      QuorraxComputation engine;
      FillStudy(engine, out, { { "/data/case1.gipl.gz", 1, 0, 1.0f }, { "/data/x/case10.nii.gz", 0, 1, 1.0f } });

      const std::set<std::string> before = Files(out);
      EXPECT_EQ(engine.DeleteRecomputationFiles(row.stages, 2).outcome, QC::RecomputationDeletion::Deleted);
      std::set<std::string> deleted;
      for (const auto& f : before)
        if (!Files(out).count(f))
          deleted.insert(f);
      EXPECT_EQ(deleted, row.deleted);
      EXPECT_EQ(Files(root + "/stXar"), before);
    }
  }

  // Study 1 takes the folders without a number.
  const std::string out = shapetest::ScratchDir("study1");
  MakeOutputs(out, false);
  QuorraxComputation engine;
  FillStudy(engine, out, { { "/data/case1.gipl.gz", 1, 0, 1.0f } });
  const auto files = engine.RecomputationFiles(QC::RecomputeStatistics | QC::RecomputeMontage, 1);
  EXPECT_EQ(files, (std::vector<std::string>{ out + "/Pics/QC_phi.1.jpg", out + "/Pics/QC_theta.1.jpg",
                                               out + "/Stats/meshList.txt", out + "/Stats/meshList_meanAll.meta",
                                               out + "/Stats/old/meshList.txt" }));
}

TEST(PipelineRecomputation, WithMeanReconstructions)
{
  // The expansion takes every expansion made from the data: against the first case's template,
  // that template, the mean template and against the mean, so that none is kept from earlier
  // settings. The snapshots go for both templates, so that the quality control is made again
  // whichever the script takes.
  const std::string out = shapetest::ScratchDir("mean");
  MakeOutputs(out, true);
  QuorraxComputation engine;
  FillStudy(engine, out, { { "/data/case1.gipl.gz", 1, 0, 1.0f } });
  std::vector<std::string> expected = { out + "/Template/case1_pp_surfKORVEL.coef", out + "/Template/case1_pp_surfKORVEL.meta",
                                        out + "/Template/meshList.txt", out + "/Template/meshList_meanAll.meta" };
  for (const char* suffix : kExpansion)
    expected.push_back(out + "/Mesh/KORVEL/case1" + suffix);
  for (const char* suffix : kMeanExpansion)
    expected.push_back(out + "/Mesh/KORVEL/case1" + suffix);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(engine.RecomputationFiles(QuorraxComputation::RecomputeVantrope, 1), expected);

  const std::string k = out + "/Mesh/KORVEL/case1";
  EXPECT_EQ(engine.RecomputationFiles(QuorraxComputation::RecomputeQualityControls, 1),
            (std::vector<std::string>{ k + "_pp_surfKORVEL_procalign_phi.bmp", k + "_pp_surfKORVEL_procalign_theta.bmp",
                                       k + "_pp_surf_tMeanKORVEL_procalign_phi.bmp",
                                       k + "_pp_surf_tMeanKORVEL_procalign_theta.bmp" }));
}

TEST(PipelineRecomputation, OneOutputThatCannotBeDeletedKeepsThemAll)
{
  // A folder in the place of an output is not deleted (the script would take it for the output
  // and skip the stage), and then no other output goes either: a study half deleted would be
  // made again only in part.
  for (const std::string inside : { "/inside", "" })
  {
    SCOPED_TRACE("folder" + inside);
    const std::string out = shapetest::ScratchDir("stuck");
    if (inside.empty())
      fs::create_directories(out + "/Mesh/PostProcess/case3_pp.gipl.gz");
    else
      Touch(out, "Mesh/PostProcess/case3_pp.gipl.gz" + inside);
    Touch(out, "Mesh/PostProcess/case1_pp.gipl.gz");
    Touch(out, "Mesh/KORVEL/case1_pp_para.meta");
    Touch(out, "Stats/meshList.txt");
    QuorraxComputation engine;
    FillStudy(engine, out, { { "/data/case1.gipl.gz", 1, 0, 1.0f }, { "/data/case3.gipl.gz", 0, 1, 1.0f } });
    const auto before = Files(out);
    using QC = QuorraxComputation;
    const auto deletion =
      engine.DeleteRecomputationFiles(QC::RecomputePreProcessing | QC::RecomputeSpindrel | QC::RecomputeStatistics, 1);
    EXPECT_EQ(deletion.outcome, QC::RecomputationDeletion::NothingDeleted);
    EXPECT_EQ(deletion.report, "These outputs cannot be deleted, so their stages would not be made again; nothing is "
                               "deleted:\n" + out + "/Mesh/PostProcess/case3_pp.gipl.gz: is a folder, not an output file");
    EXPECT_EQ(Files(out), before);
    EXPECT_TRUE(fs::is_directory(out + "/Mesh/PostProcess/case3_pp.gipl.gz"));
  }
}

namespace
{

// The file system's own operations, but for the calls chosen to fail (counted from 1 in the order
// made): a move into the holding folder, a move back out of it, a removal.
class FailingOperations : public QuorraxFileOperations
{
public:
  std::string holding;
  int failingMove = 0, failingMoveBack = 0, failingRemoval = 0;

  std::string Rename(const std::string& from, const std::string& to) override
  {
    const bool aside = to.rfind(holding + "/", 0) == 0;
    if (aside ? ++m_Moves == failingMove : ++m_MovesBack == failingMoveBack)
      return "Operation not permitted";
    return QuorraxFileOperations::Rename(from, to);
  }
  std::string Remove(const std::string& path) override
  {
    if (++m_Removals == failingRemoval)
      return "Device or resource busy";
    return QuorraxFileOperations::Remove(path);
  }

private:
  int m_Moves = 0, m_MovesBack = 0, m_Removals = 0;
};

} // namespace

// Every output is moved aside into a hidden holding folder before any is deleted: a move that
// fails puts back those already moved and deletes nothing, and the report says exactly that.
TEST(PipelineRecomputation, AMoveThatFailsHalfWayPutsBackWhatWasMovedAndDeletesNothing)
{
  using QC = QuorraxComputation;
  const unsigned stages = QC::RecomputePreProcessing | QC::RecomputeSpindrel | QC::RecomputeStatistics;
  struct Row
  {
    const char* what;
    int failingMove, failingMoveBack, failingRemoval;
    QC::RecomputationDeletion::Outcome outcome;
    std::vector<std::string> reported;  // in the report, in this order
    std::vector<std::string> left;      // the outputs still in their places
    bool holdingLeft;                   // the next run's checks name the holding folder
  };
  // The five outputs, sorted: the first case's three, the mesh list, the statistics' mean.
  const std::vector<std::string> five = { "Mesh/KORVEL/case1_pp_para.meta", "Mesh/KORVEL/case1_pp_surf.meta",
                                          "Mesh/PostProcess/case1_pp.gipl.gz", "Stats/meshList.txt",
                                          "Stats/meshList_meanAll.meta" };
  const std::vector<Row> rows = {
    { "every move succeeds", 0, 0, 0, QC::RecomputationDeletion::Deleted,
      { "The 5 outputs of the chosen stages were deleted." }, {}, false },
    { "the third of five moves fails", 3, 0, 0, QC::RecomputationDeletion::NothingDeleted,
      { "Moving the outputs aside before deleting them failed (move 3 of 5, @OUT@/Mesh/PostProcess/case1_pp.gipl.gz: "
        "Operation not permitted). The 2 outputs moved before it were put back; nothing is deleted." },
      five, false },
    { "the first move fails", 1, 0, 0, QC::RecomputationDeletion::NothingDeleted,
      { "failed (move 1 of 5, @OUT@/Mesh/KORVEL/case1_pp_para.meta: Operation not permitted). No output had been "
        "moved; nothing is deleted." },
      five, false },
    { "the third move fails and the first cannot come back", 3, 2, 0, QC::RecomputationDeletion::NothingDeleted,
      { "(move 3 of 5, ", "Nothing is deleted, but these outputs could not be put back; move them back to their places "
                          "before the next run:\n@OUT@/Mesh/KORVEL/case1_pp_para.meta is in \"@OUT@/.quorrax-recomputation/"
                          "Mesh/KORVEL/case1_pp_para.meta\" (Operation not permitted)" },
      { "Mesh/KORVEL/case1_pp_surf.meta", "Mesh/PostProcess/case1_pp.gipl.gz", "Stats/meshList.txt",
        "Stats/meshList_meanAll.meta" },
      true },
    { "every output moved, one not deleted", 0, 0, 4, QC::RecomputationDeletion::LeftAside,
      { "The 5 outputs of the chosen stages left their places, but the folder \"@OUT@/.quorrax-recomputation\" they "
        "were moved into could not be deleted whole; delete it before the next run (which refuses to start while it "
        "is there):\n@OUT@/.quorrax-recomputation/Stats/meshList.txt: Device or resource busy" },
      {}, true },
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.what);
    const std::string out = shapetest::ScratchDir("halfway");
    for (const auto& f : five)
      Touch(out, f);
    Touch(out, "Mesh/KORVEL/case1_pp_surfKORVEL.meta");  // the expansion, not chosen
    QuorraxComputation engine;
    FillStudy(engine, out, { { "/data/case1.gipl.gz", 1, 0, 1.0f } });
    FailingOperations operations;
    operations.holding = engine.RecomputationHoldingFolder();
    operations.failingMove = row.failingMove;
    operations.failingMoveBack = row.failingMoveBack;
    operations.failingRemoval = row.failingRemoval;

    const auto deletion = engine.DeleteRecomputationFiles(stages, 1, &operations);
    EXPECT_EQ(deletion.outcome, row.outcome);
    std::string::size_type at = 0;
    for (std::string expected : row.reported)
    {
      for (auto pos = expected.find("@OUT@"); pos != std::string::npos; pos = expected.find("@OUT@"))
        expected.replace(pos, 5, out);
      at = deletion.report.find(expected, at);
      EXPECT_NE(at, std::string::npos) << expected << "\nin\n" << deletion.report;
    }
    // The outputs in their places, the one not chosen among them; the holding folder, hidden,
    // counts for no stage's outputs and no study.
    std::set<std::string> inPlace;
    for (const auto& f : Files(out))
      if (f.rfind(".quorrax-recomputation/", 0) != 0)
        inPlace.insert(f);
    std::set<std::string> expected(row.left.begin(), row.left.end());
    expected.insert("Mesh/KORVEL/case1_pp_surfKORVEL.meta");
    EXPECT_EQ(inPlace, expected);
    EXPECT_EQ(fs::exists(operations.holding), row.holdingLeft);
    EXPECT_EQ(engine.RecomputationFiles(stages, 1).size(), row.left.size());
    const std::string leftover = engine.RecomputationLeftoverProblem();
    EXPECT_EQ(leftover.empty(), !row.holdingLeft) << leftover;
    if (row.holdingLeft)
    {
      EXPECT_EQ(leftover.rfind("the folder \"" + out + "/.quorrax-recomputation\" is left from a recomputation that "
                               "did not end",
                               0),
                0u)
        << leftover;
      // The checks before the next run name it.
      const auto problems = engine.ProblemsBeforeRun();
      EXPECT_NE(std::find(problems.begin(), problems.end(), leftover), problems.end());
      // A holding folder left over stops the next recomputation before anything moves.
      Touch(out, "Mesh/PostProcess/case1_pp.gipl.gz");
      const auto before = Files(out);
      const auto again = engine.DeleteRecomputationFiles(stages, 1);
      EXPECT_EQ(again.outcome, QC::RecomputationDeletion::NothingDeleted);
      EXPECT_NE(again.report.find("is left from a recomputation that did not end"), std::string::npos) << again.report;
      EXPECT_EQ(Files(out), before);
    }
  }
}
