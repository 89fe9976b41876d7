// Sternwell on small meshes: the means and result files of a two-group list, its p-values against
// every split enumerated here, each output cut short in turn, the single-group list of the mean
// pass, and refused lists and options with their reasons.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "PermutationReference.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <itkTriangleCell.h>

#include <filesystem>
#include <map>
#include <sstream>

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

// A mesh of the given points and triangles.
void WriteMesh(const std::string& path, const std::vector<tollivartest::Row>& points,
               const std::vector<std::array<int, 3>>& triangles)
{
  auto mesh = MeshType::New();
  for (std::size_t j = 0; j < points.size(); ++j)
  {
    MeshType::PointType q;
    for (int c = 0; c < 3; ++c)
      q[c] = points[j][c];
    mesh->SetPoint(j, q);
  }
  using Triangle = itk::TriangleCell<MeshType::CellType>;
  for (std::size_t c = 0; c < triangles.size(); ++c)
  {
    MeshType::CellAutoPointer cell;
    cell.TakeOwnership(new Triangle);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, triangles[c][k]);
    mesh->SetCell(c, cell);
  }
  shape::WriteMetaMesh<MeshType>(mesh, path);
}

// Six subjects in two fully separated groups of three on a cube of side 2: group B lies (1, 1, 1)
// beyond group A at every corner, and within each group the subjects scatter by a quarter in
// three directions that sum to zero. So the group means are the corners and the corners plus
// (1, 1, 1), and the mean of all is the corners plus a half: its coordinates are the longest to
// write. Writes m0.meta ... m5.meta and meshList.txt (relative paths) into dir; returns the
// coordinates, [point][subject].
std::vector<std::vector<tollivartest::Row>> WriteSeparatedStudy(const std::string& dir)
{
  const std::vector<tollivartest::Row> corners = { { 0, 0, 0 }, { 2, 0, 0 }, { 0, 2, 0 }, { 2, 2, 0 },
                                                   { 0, 0, 2 }, { 2, 0, 2 }, { 0, 2, 2 }, { 2, 2, 2 } };
  const std::vector<std::array<int, 3>> triangles = { { 0, 2, 1 }, { 1, 2, 3 }, { 4, 5, 6 }, { 5, 7, 6 },
                                                      { 0, 1, 4 }, { 1, 5, 4 }, { 2, 6, 3 }, { 3, 6, 7 },
                                                      { 0, 4, 2 }, { 2, 4, 6 }, { 1, 3, 5 }, { 3, 7, 5 } };
  const tollivartest::Row scatterA[3] = { { 0.25, 0, -0.25 }, { -0.25, 0.25, 0 }, { 0, -0.25, 0.25 } };
  const tollivartest::Row scatterB[3] = { { 0.25, 0.25, 0 }, { 0, -0.25, 0.25 }, { -0.25, 0, -0.25 } };
  std::vector<std::vector<tollivartest::Row>> y(corners.size(), std::vector<tollivartest::Row>(6));
  std::string list = "#groupID scalingFactor meshfile\n";
  for (unsigned i = 0; i < 6; ++i)
  {
    const bool b = i >= 3;
    // Chosen through a pointer: a conditional between the two arrays themselves may copy one.
    const tollivartest::Row* scatter = b ? scatterB : scatterA;
    std::vector<tollivartest::Row> points(corners.size());
    for (unsigned j = 0; j < corners.size(); ++j)
    {
      const tollivartest::Row& d = scatter[(i + j) % 3];
      for (int c = 0; c < 3; ++c)
        points[j][c] = corners[j][c] + (b ? 1.0 : 0.0) + d[c];
      y[j][i] = points[j];
    }
    WriteMesh(dir + "/m" + std::to_string(i) + ".meta", points, triangles);
    list += std::string(b ? "1" : "0") + " 1 m" + std::to_string(i) + ".meta\n";
  }
  shapetest::WriteFile(dir + "/meshList.txt", list);
  return y;
}

std::vector<double> AttributeValues(const std::string& path)
{
  const std::vector<std::string> lines = shapetest::Lines(shapetest::ReadFile(path));
  std::vector<double> values;
  for (std::size_t k = 3; k < lines.size(); ++k)
    values.push_back(std::stod(lines[k]));
  return values;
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
  struct Row
  {
    std::vector<std::string> argv;
    std::string reason;     // in the messages on standard output and error
    bool listRefused;       // a list that cannot be used: "nothing was written" follows
  };
  const std::vector<Row> rows = {
    { { sw }, "Usage: Sternwell LIST", false },
    { { sw, dir + "/nosuch.txt", "-out", dir + "/o" }, "ERROR: Mesh list file does not exist" + dir + "/nosuch.txt",
      true },
    { { sw, dir + "/empty.txt", "-out", dir + "/o" }, "holds no subject line", true },
    { { sw, dir + "/missingmesh.txt", "-out", dir + "/o" }, "Error reading meshfile:  " + dir + "/nosuch.meta", true },
    { { sw, dir + "/comma.txt", "-out", dir + "/o" }, "ERROR: Could not read scaling factor properly.", true },
    { { sw, dir + "/sizes.txt", "-out", dir + "/o" }, "the mesh holds 5 points, the first mesh of the list", true },
    { { sw, dir + "/good.txt", "-out", dir + "/o", "-bogus" }, "Sternwell: unknown option -bogus", false },
    { { sw, dir + "/good.txt", "-out", dir + "/o", "-numPerms", "0" },
      "-numPerms needs a whole number from 1 to 100000000, not \"0\"", false },
    { { sw, dir + "/good.txt", "-out", dir + "/o", "-numPerms" }, "Sternwell: -numPerms needs a value", false },
    { { sw, dir + "/good.txt", "-out", dir + "/oKORVEL" }, "output name \"oKORVEL\" must not contain \"KORVEL\"",
      false },
    { { sw, dir + "/good.txt", "-out", dir + "/Quorrax_Param_x" },
      "output name \"Quorrax_Param_x\" must not contain \"KORVEL\" or \"Quorrax_Param\"", false },
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.reason);
    const auto r = shapetest::Run(row.argv);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find(row.reason), std::string::npos) << r.out << r.err;
    if (row.listRefused)
    {
      EXPECT_NE(r.err.find("cannot be used; nothing was written."), std::string::npos) << r.err;
    }
    for (const auto& name : Files(dir))
      EXPECT_EQ(name.find("_mean"), std::string::npos) << name;
  }
}

// The fully separated study against every split of its six subjects, enumerated here with
// Hotelling's statistic: the observed split and its label swap are the most extreme of the twenty
// at every corner, so the exact permutation p-value is 2/20 everywhere; the p-value file estimates
// it from 10,000 random permutations as (count + 1) / 10,001, and the summary shows the smallest
// p-value beside the smallest attainable one.
TEST(Sternwell, PValuesEstimateTheEnumeratedExactOnes)
{
  const std::string dir = shapetest::ScratchDir("separated");
  const auto y = WriteSeparatedStudy(dir);
  const unsigned m = 10000;
  const auto r = shapetest::Run({ shapetest::Program("Sternwell"), "meshList.txt", "-surfList", "-numPerms",
                                  std::to_string(m), "-out", "meshList", "-signLevel", "0.05" },
                                dir);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::vector<double> p = AttributeValues(dir + "/meshList_pValues.txt");
  ASSERT_EQ(p.size(), y.size());
  for (std::size_t j = 0; j < y.size(); ++j)
  {
    std::vector<bool> observed = { true, true, true, false, false, false };
    const double lambda = tollivartest::twoGroupLambda(y[j], observed);
    unsigned atLeastAsLarge = 0, splits = 0;
    for (unsigned mask = 0; mask < 64; ++mask)
    {
      if (__builtin_popcount(mask) != 3)
        continue;
      std::vector<bool> inA(6);
      for (unsigned i = 0; i < 6; ++i)
        inA[i] = (mask >> i) & 1u;
      atLeastAsLarge += tollivartest::atLeast(tollivartest::twoGroupLambda(y[j], inA), lambda);
      ++splits;
    }
    ASSERT_EQ(splits, 20u);
    const double exact = double(atLeastAsLarge) / splits;
    EXPECT_EQ(exact, 0.1) << "corner " << j;
    tollivartest::expectPermutationEstimate(p[j], exact, m, "corner " + std::to_string(j), 0.02);
  }

  const std::vector<std::string> lines = shapetest::Lines(shapetest::ReadFile(dir + "/meshList_summary.txt"));
  std::map<std::string, std::string> summary;
  for (const auto& line : lines)
    summary[line.substr(0, line.find(": "))] = line.substr(line.find(": ") + 2);
  EXPECT_EQ(summary["Permutations"], std::to_string(m));
  EXPECT_EQ(summary["Points at or below the significance level"], "0");
  std::ostringstream smallest;
  smallest << *std::min_element(p.begin(), p.end()) << " (the smallest attainable with " << m
           << " permutations is 1/" << m + 1 << " = " << 1.0 / (m + 1) << ")";
  EXPECT_EQ(summary["Smallest p-value"], smallest.str());
}

// A full disk (here a file-size limit just below one output's size in a good run) cuts each output
// in turn: the run fails, names the file, and leaves every other output whole or absent; the mean
// of all, the pipeline's sign of finished statistics, is never written after a failure. The mean of
// all is written last, so its limit must spare every earlier output: the fixture makes it the
// largest file.
TEST(Sternwell, EachOutputCutInTurnFailsTheRun)
{
  const std::string dir = shapetest::ScratchDir("cuteach");
  WriteSeparatedStudy(dir);
  std::filesystem::create_directories(dir + "/good");
  std::filesystem::create_directories(dir + "/cut");
  auto argv = [&](const std::string& base) {
    return std::vector<std::string>{ shapetest::Program("Sternwell"), "meshList.txt", "-numPerms", "200", "-out", base };
  };
  const auto good = shapetest::Run(argv("good/meshList"), dir);
  ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
  const std::vector<std::string> outputs = { "_meanA.meta", "_meanB.meta", "_meanDistance.txt", "_pValues.txt",
                                             "_summary.txt", "_meanAll.meta" };
  std::map<std::string, std::string> whole;
  for (const auto& suffix : outputs)
    whole[suffix] = shapetest::ReadFile(dir + "/good/meshList" + suffix);
  for (const auto& suffix : outputs)
    ASSERT_LE(whole[suffix].size(), whole["_meanAll.meta"].size()) << suffix;
  ASSERT_LT(whole["_meanA.meta"].size(), whole["_meanAll.meta"].size());

  for (const auto& cut : outputs)
  {
    SCOPED_TRACE("cut " + cut);
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/cut"))
      std::filesystem::remove(entry.path());
    const long long limit = static_cast<long long>(whole[cut].size()) - 1;
    const auto r = shapetest::Run(argv("cut/meshList"), dir, 300, limit);
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(shapetest::IsCrash(r.exitCode)) << r.exitCode;
    EXPECT_NE(r.err.find("cut/meshList" + cut), std::string::npos) << r.err;
    EXPECT_FALSE(shapetest::FileExists(dir + "/cut/meshList" + cut));
    EXPECT_FALSE(shapetest::FileExists(dir + "/cut/meshList_meanAll.meta"));
    for (const auto& name : Files(dir + "/cut"))
    {
      EXPECT_NE(name.rfind(".~", 0), 0u) << "temporary file left: " << name;
      const std::string suffix = name.substr(std::string("meshList").size());
      ASSERT_EQ(whole.count(suffix), 1u) << name;
      EXPECT_EQ(shapetest::ReadFile(dir + "/cut/" + name), whole[suffix]) << name << " is not whole";
    }
  }
}
