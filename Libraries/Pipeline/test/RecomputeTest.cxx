// What a recomputation deletes: exactly the outputs of the chosen stages, of the study's cases and
// of the study's own folders, matched by file name in the literal output directory.

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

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
      EXPECT_EQ(engine.DeleteRecomputationFiles(row.stages, 2), std::vector<std::string>());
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
    const auto failures =
      engine.DeleteRecomputationFiles(QC::RecomputePreProcessing | QC::RecomputeSpindrel | QC::RecomputeStatistics, 1);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], out + "/Mesh/PostProcess/case3_pp.gipl.gz: is a folder, not an output file");
    EXPECT_EQ(Files(out), before);
    EXPECT_TRUE(fs::is_directory(out + "/Mesh/PostProcess/case3_pp.gipl.gz"));
  }
}
