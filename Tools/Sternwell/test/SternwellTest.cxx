// Sternwell on small meshes: the means and result files of a two-group list, the single-group
// list of the mean pass, and refused lists and options.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <itkTriangleCell.h>

#include <filesystem>

namespace fs = std::filesystem;
using MeshType = shape::DoubleMeshType;

namespace
{

// A tetrahedron moved by (dx, dy, dz); with extra, one more point (a mesh of another size).
void WriteTetra(const std::string& path, double dx, double dy, double dz, bool extra = false)
{
  auto mesh = MeshType::New();
  const double p[5][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 1, 1, 1 } };
  for (int j = 0; j < (extra ? 5 : 4); ++j)
  {
    MeshType::PointType q;
    q[0] = p[j][0] + dx;
    q[1] = p[j][1] + dy;
    q[2] = p[j][2] + dz;
    mesh->SetPoint(j, q);
  }
  const int tri[4][3] = { { 0, 2, 1 }, { 0, 1, 3 }, { 0, 3, 2 }, { 1, 2, 3 } };
  using Triangle = itk::TriangleCell<MeshType::CellType>;
  for (int c = 0; c < 4; ++c)
  {
    MeshType::CellAutoPointer cell;
    cell.TakeOwnership(new Triangle);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, tri[c][k]);
    mesh->SetCell(c, cell);
  }
  shape::WriteMetaMesh<MeshType>(mesh, path);
}

std::vector<std::string> Files(const std::string& dir)
{
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

} // namespace

TEST(Sternwell, TwoGroupsGiveMeansDistancesPValuesAndSummary)
{
  const std::string dir = shapetest::ScratchDir("twogroups");
  // Group A around x = 0.1, group B around x = 1.1: the means are one apart at every point.
  const double offsets[6][4] = { { 0, 0.0, 0.05, 0.0 },  { 0, 0.2, -0.05, 0.1 }, { 0, 0.1, 0.0, -0.1 },
                                 { 1, 1.0, 0.02, 0.05 }, { 1, 1.2, 0.0, -0.05 }, { 1, 1.1, -0.02, 0.0 } };
  std::string list = "#groupID scalingFactor meshfile\n";
  for (int i = 0; i < 6; ++i)
  {
    const std::string mesh = dir + "/m" + std::to_string(i) + ".meta";
    WriteTetra(mesh, offsets[i][1], offsets[i][2], offsets[i][3]);
    list += std::to_string(static_cast<int>(offsets[i][0])) + " 1  " + mesh + " \n";
  }
  shapetest::WriteFile(dir + "/meshList.txt", list);
  const auto r = shapetest::Run({ shapetest::Program("Sternwell"), dir + "/meshList.txt", "-surfList", "-numPerms", "50",
                                  "-out", dir + "/meshList", "-signLevel", "0.05", "-signSteps", "1" });
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const std::vector<std::string> expected = { "m0.meta", "m1.meta", "m2.meta", "m3.meta", "m4.meta", "m5.meta",
                                              "meshList.txt", "meshList_meanA.meta", "meshList_meanAll.meta",
                                              "meshList_meanB.meta", "meshList_meanDistance.txt", "meshList_pValues.txt",
                                              "meshList_summary.txt" };
  EXPECT_EQ(Files(dir), expected);

  const auto all = shape::ReadMetaMesh<MeshType>(dir + "/meshList_meanAll.meta");
  ASSERT_EQ(all->GetNumberOfPoints(), 4u);
  EXPECT_EQ(all->GetNumberOfCells(), 4u);
  EXPECT_NEAR(all->GetPoint(1)[0], 1.6, 1e-5);
  EXPECT_NEAR(all->GetPoint(1)[1], 0.0, 1e-5);
  const auto a = shape::ReadMetaMesh<MeshType>(dir + "/meshList_meanA.meta");
  const auto b = shape::ReadMetaMesh<MeshType>(dir + "/meshList_meanB.meta");
  EXPECT_NEAR(a->GetPoint(0)[0], 0.1, 1e-5);
  EXPECT_NEAR(b->GetPoint(0)[0], 1.1, 1e-5);

  const std::string distance = shapetest::ReadFile(dir + "/meshList_meanDistance.txt");
  EXPECT_EQ(distance.rfind("NUMBER_OF_POINTS = 4\nDIMENSION = 1\nTYPE = Scalar\n", 0), 0u) << distance;
  std::istringstream d(distance.substr(distance.find("Scalar\n") + 7));
  for (int j = 0; j < 4; ++j)
  {
    double v = 0;
    d >> v;
    EXPECT_NEAR(v, 1.0, 1e-5);
  }
  const std::string p = shapetest::ReadFile(dir + "/meshList_pValues.txt");
  EXPECT_EQ(p.rfind("NUMBER_OF_POINTS = 4\nDIMENSION = 1\nTYPE = Scalar\n", 0), 0u) << p;
  const std::string summary = shapetest::ReadFile(dir + "/meshList_summary.txt");
  for (const char* line : { "Subjects: 6\n", "Group A (the first row's label): 3\n", "Group B (the other label): 3\n",
                            "Permutations: 50\n", "Significance level: 0.05\n", "Points at or below the significance level: " })
    EXPECT_NE(summary.find(line), std::string::npos) << line << "\n" << summary;

  // A full disk (here a file-size limit) that cuts the results: the run fails, no result is left
  // cut, and the mean of all (the pipeline's sign of finished statistics) is not written.
  std::vector<std::string> results;
  for (const auto& name : expected)
    if (name.rfind("meshList_", 0) == 0)
      results.push_back(dir + "/cut/" + name);
  std::filesystem::create_directories(dir + "/cut");
  shapetest::ExpectCutWritesFail({ shapetest::Program("Sternwell"), dir + "/meshList.txt", "-numPerms", "50", "-out",
                                   dir + "/cut/meshList" },
                                 results, { 0, 200 });
  EXPECT_FALSE(shapetest::FileExists(dir + "/cut/meshList_meanAll.meta"));

  // Fixed seed: a second run gives the same p-values.
  const auto again = shapetest::Run({ shapetest::Program("Sternwell"), dir + "/meshList.txt", "-numPerms", "50",
                                      "-out", dir + "/meshList" });
  ASSERT_EQ(again.exitCode, 0);
  EXPECT_EQ(shapetest::ReadFile(dir + "/meshList_pValues.txt"), p);
}

TEST(Sternwell, OneGroupWritesOnlyTheMeanOfAll)
{
  const std::string dir = shapetest::ScratchDir("onegroup");
  std::string list = "#groupID scalingFactor meshfile\n";
  for (int i = 0; i < 3; ++i)
  {
    WriteTetra(dir + "/m" + std::to_string(i) + ".meta", i, 0, 0);
    list += "0 1  " + dir + "/m" + std::to_string(i) + ".meta \n";
  }
  shapetest::WriteFile(dir + "/meshList.txt", list);
  const auto r = shapetest::Run({ shapetest::Program("Sternwell"), dir + "/meshList.txt", "-surfList", "-numPerms", "10",
                                  "-out", dir + "/meshList" });
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(Files(dir), (std::vector<std::string>{ "m0.meta", "m1.meta", "m2.meta", "meshList.txt", "meshList_meanAll.meta" }));
  EXPECT_NEAR(shape::ReadMetaMesh<MeshType>(dir + "/meshList_meanAll.meta")->GetPoint(0)[0], 1.0, 1e-5);
}

TEST(Sternwell, RefusedInputsWriteNothing)
{
  const std::string dir = shapetest::ScratchDir("refused");
  WriteTetra(dir + "/a.meta", 0, 0, 0);
  WriteTetra(dir + "/b.meta", 1, 0, 0);
  WriteTetra(dir + "/big.meta", 1, 0, 0, true);
  shapetest::WriteFile(dir + "/good.txt", "0 1 " + dir + "/a.meta\n1 1 " + dir + "/b.meta\n");
  shapetest::WriteFile(dir + "/empty.txt", "#groupID scalingFactor meshfile\n");
  shapetest::WriteFile(dir + "/comma.txt", "0 1,5 " + dir + "/a.meta\n1 1 " + dir + "/b.meta\n");
  shapetest::WriteFile(dir + "/missingmesh.txt", "0 1 " + dir + "/a.meta\n1 1 " + dir + "/nosuch.meta\n");
  shapetest::WriteFile(dir + "/sizes.txt", "0 1 " + dir + "/a.meta\n1 1 " + dir + "/big.meta\n");
  const std::string sw = shapetest::Program("Sternwell");
  const std::vector<std::vector<std::string>> rows = {
    { sw },
    { sw, dir + "/nosuch.txt", "-out", dir + "/o" },
    { sw, dir + "/empty.txt", "-out", dir + "/o" },
    { sw, dir + "/missingmesh.txt", "-out", dir + "/o" },
    { sw, dir + "/comma.txt", "-out", dir + "/o" },
    { sw, dir + "/sizes.txt", "-out", dir + "/o" },
    { sw, dir + "/good.txt", "-out", dir + "/o", "-bogus" },
    { sw, dir + "/good.txt", "-out", dir + "/o", "-numPerms", "0" },
    { sw, dir + "/good.txt", "-out", dir + "/o", "-numPerms" },
    { sw, dir + "/good.txt", "-out", dir + "/oKORVEL" },
    { sw, dir + "/good.txt", "-out", dir + "/Quorrax_Param_x" },
  };
  for (const auto& argv : rows)
  {
    const auto r = shapetest::Run(argv);
    EXPECT_NE(r.exitCode, 0) << argv.back();
    EXPECT_FALSE(r.err.empty() && r.out.empty()) << argv.back();
    for (const auto& name : Files(dir))
      EXPECT_EQ(name.find("_mean"), std::string::npos) << name << " after " << argv.back();
  }
}
