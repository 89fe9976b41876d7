#include "TollivarSurface.h"
#include "TestUtil.h"
#include "TollivarTestData.h"
#include "VellumorAttributeIO.h"

#include "vnl/algo/vnl_matrix_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace tollivar;

namespace
{

// Subjects on the unit octahedron; the point at +z (point 4) moved by shiftA in group A and by
// shiftB in group B, subject by subject.
struct Octahedra
{
  MeshList list;
  MeshData meshes;
};

Octahedra makeOctahedra(const std::vector<int>& groups, const std::vector<std::array<double, 3>>& shifts)
{
  Octahedra o;
  const unsigned N = groups.size();
  const auto points = tollivartest::octahedron();
  o.list.numSubjects = N;
  o.list.groupLabels.set_size(N, 1);
  o.list.scaleFactors.set_size(N, 1);
  o.list.independent.set_size(N, 0);
  for (unsigned i = 0; i < N; ++i)
  {
    o.list.groupLabels(i, 0) = groups[i];
    (groups[i] == -1 ? o.list.numA : o.list.numB)++;
    o.list.meshPaths.push_back("m" + std::to_string(i) + ".meta");
  }
  o.meshes.numPoints = 6;
  o.meshes.data.set_size(N, 18);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned p = 0; p < 6; ++p)
      for (unsigned k = 0; k < 3; ++k)
        o.meshes.data(i, 3 * p + k) = points[p][k] + (p == 4 ? shifts[i][k] : 0.0);
  o.meshes.referenceMesh = tollivartest::makeMesh(points);
  return o;
}

} // namespace

TEST(TollivarSurface, MeansDifferenceProjectionAndSignedDistance)
{
  // Difference (3, 0, 4) at the +z point whose mean normal is (0, 0, 1): projection 4, distance 5;
  // at the -z point the difference (0, 0, 1) points against its normal (0, 0, -1).
  Octahedra o = makeOctahedra({-1, -1, 1, 1}, {{1.5, 0, 2}, {1.5, 0, 2}, {-1.5, 0, -2}, {-1.5, 0, -2}});
  for (unsigned i = 0; i < 2; ++i)
    o.meshes.data(i, 3 * 5 + 2) += 0.5;
  for (unsigned i = 2; i < 4; ++i)
    o.meshes.data(i, 3 * 5 + 2) -= 0.5;
  SurfaceProperties s;
  std::ostringstream err;
  compute_SurfaceProperties(o.list, o.meshes, s, err);
  EXPECT_NEAR(s.normals[4][2], 1.0, 1e-12);
  EXPECT_NEAR(s.difference(4, 0), 3.0, 1e-12);
  EXPECT_NEAR(s.difference(4, 2), 4.0, 1e-12);
  EXPECT_NEAR(s.projections[4], 4.0, 1e-12);
  EXPECT_NEAR(s.signedDistances[4], 5.0, 1e-12);
  EXPECT_NEAR(s.normals[5][2], -1.0, 1e-12);
  EXPECT_NEAR(s.projections[5], -1.0, 1e-12);
  EXPECT_NEAR(s.signedDistances[5], -1.0, 1e-12);
  EXPECT_NEAR(s.meanA->ElementAt(4)[2], 3.0, 1e-12);
  EXPECT_NEAR(s.meanB->ElementAt(4)[2], -1.0, 1e-12);
  EXPECT_NEAR(s.meanAll->ElementAt(4)[2], 1.0, 1e-12);
  // Normals of every point point outwards.
  for (unsigned p = 0; p < 4; ++p)
  {
    const auto& c = s.meanAll->ElementAt(p);
    EXPECT_GT(c[0] * s.normals[p][0] + c[1] * s.normals[p][1] + c[2] * s.normals[p][2], 0.9);
  }
}

TEST(TollivarSurface, EmptyGroupB)
{
  Octahedra o = makeOctahedra({-1, -1, -1}, {{0, 0, 0.1}, {0, 0, 0.2}, {0, 0, 0.3}});
  SurfaceProperties s;
  std::ostringstream err;
  compute_SurfaceProperties(o.list, o.meshes, s, err);
  for (unsigned p = 0; p < 6; ++p)
    for (unsigned k = 0; k < 3; ++k)
    {
      EXPECT_EQ(s.meanAll->ElementAt(p)[k], s.meanA->ElementAt(p)[k]);
      EXPECT_EQ(s.meanB->ElementAt(p)[k], 0.0);
      EXPECT_EQ(s.difference(p, k), 0.0);
    }
  for (unsigned p = 0; p < 6; ++p)
  {
    EXPECT_EQ(s.projections[p], 0.0);
    EXPECT_EQ(s.signedDistances[p], 0.0);
    for (unsigned i = 0; i < 3; ++i)
    {
      EXPECT_TRUE(std::isfinite(s.mahalanobisZ(p, i)));
      EXPECT_EQ(s.projectedZ(p, i), 0.0);
    }
  }
  EXPECT_NE(err.str().find("WARNING"), std::string::npos);
}

TEST(TollivarSurface, ZScoresAgainstTheOtherGroup)
{
  // Group A: four subjects spread in all directions at point 4; group B: two subjects that differ
  // in x only (a singular covariance).
  const std::vector<std::array<double, 3>> shifts = {
    {0.1, 0.2, 0.3}, {-0.2, 0.1, 0.1}, {0.05, -0.3, 0.2}, {0.0, 0.1, -0.4}, {0.4, 0, 0}, {0.6, 0, 0}};
  Octahedra o = makeOctahedra({-1, -1, -1, -1, 1, 1}, shifts);
  SurfaceProperties s;
  std::ostringstream err;
  compute_SurfaceProperties(o.list, o.meshes, s, err);
  // Mahalanobis distance of a B subject to group A by a plain inverse.
  vnl_matrix<double> xs(4, 3);
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned k = 0; k < 3; ++k)
      xs(i, k) = o.meshes.data(i, 12 + k);
  vnl_vector<double> mu(3, 0.0);
  for (unsigned i = 0; i < 4; ++i)
    mu += xs.get_row(i) / 4.0;
  vnl_matrix<double> cov(3, 3, 0.0);
  for (unsigned i = 0; i < 4; ++i)
    cov += outer_product(xs.get_row(i) - mu, xs.get_row(i) - mu) / 4.0;
  vnl_vector<double> x4(3);
  for (unsigned k = 0; k < 3; ++k)
    x4[k] = o.meshes.data(4, 12 + k);
  const double expected = std::sqrt(dot_product(x4 - mu, vnl_matrix_inverse<double>(cov).as_matrix() * (x4 - mu)));
  EXPECT_NEAR(s.mahalanobisZ(4, 4), expected, 1e-9 * expected);
  // An A subject against the two-subject group B: only the x direction counts
  // (covariance diag(0.01, 0, 0), mean x 1.5 at point 4's x = 0.5).
  const double dx = o.meshes.data(0, 12) - 0.5;
  EXPECT_NEAR(s.mahalanobisZ(4, 0), std::fabs(dx) / 0.1, 1e-9);
  // Projected z-scores: projections on the mean normal, each subject against the other group's
  // mean and population standard deviation.
  std::vector<double> proj(6);
  for (unsigned i = 0; i < 6; ++i)
  {
    proj[i] = 0;
    for (unsigned k = 0; k < 3; ++k)
      proj[i] += (o.meshes.data(i, 12 + k) - s.meanAll->ElementAt(4)[k]) * s.normals[4][k];
  }
  const double mA = (proj[0] + proj[1] + proj[2] + proj[3]) / 4, mB = (proj[4] + proj[5]) / 2;
  double ssA = 0, ssB = 0;
  for (unsigned i = 0; i < 4; ++i)
    ssA += (proj[i] - mA) * (proj[i] - mA) / 4;
  for (unsigned i = 4; i < 6; ++i)
    ssB += (proj[i] - mB) * (proj[i] - mB) / 2;
  EXPECT_NEAR(s.projectedZ(4, 0), (proj[0] - mB) / std::sqrt(ssB), 1e-9);
  EXPECT_NEAR(s.projectedZ(4, 5), (proj[5] - mA) / std::sqrt(ssA), 1e-9);
  // Points 0 to 3 and 5 do not vary at all: every z-score there is undefined and written as 0.
  EXPECT_EQ(s.projectedZ(0, 0), 0.0);
  EXPECT_EQ(s.mahalanobisZ(0, 0), 0.0);
}

TEST(TollivarWriters, AttributeFilesAndMeshes)
{
  const std::string dir = shapetest::ScratchDir("writers");
  std::ostringstream err;
  ResultWriter writer(dir + "/stat", err);
  vnl_matrix<double> diff(1, 3);
  diff(0, 0) = 1;
  diff(0, 1) = 2.5;
  diff(0, 2) = -3;
  writer.output_matrix(diff, "_diffMesh.txt");
  EXPECT_EQ(shapetest::ReadFile(dir + "/stat_diffMesh.txt"), "NUMBER_OF_POINTS = 1\nDIMENSION = 3\nTYPE = Vector\n1 2.5 -3 \n");
  vnl_vector<double> v(4);
  v[0] = 0.00012;
  v[1] = 0.000012;
  v[2] = std::nan("");
  v[3] = 123456789;
  writer.output_vector(v, "_v.txt", 1.0);
  EXPECT_EQ(shapetest::ReadFile(dir + "/stat_v.txt"),
            "NUMBER_OF_POINTS = 4\nDIMENSION = 1\nTYPE = Scalar\n0.00012\n1.2e-05\n1\n1.23457e+08\n");
  EXPECT_NE(err.str().find("WARNING: 1 value(s) of " + dir + "/stat_v.txt"), std::string::npos);
  // Both layouts read back through the viewer's reader.
  {
    VellumorAttributeIO io;
    io.SetFileName(dir + "/stat_diffMesh.txt");
    ASSERT_TRUE(io.ReadAttributes());
    ASSERT_EQ(io.GetAttributes()->GetNumberOfComponents(), 3);
    ASSERT_EQ(io.GetAttributes()->GetNumberOfTuples(), 1);
    EXPECT_EQ(io.GetAttributes()->GetValue(1), 2.5f);
    EXPECT_EQ(io.GetAttributes()->GetValue(2), -3.0f);
    io.SetFileName(dir + "/stat_v.txt");
    ASSERT_TRUE(io.ReadAttributes());
    ASSERT_EQ(io.GetAttributes()->GetNumberOfTuples(), 4);
    EXPECT_EQ(io.GetAttributes()->GetValue(2), 1.0f);
    EXPECT_EQ(io.GetAttributes()->GetValue(3), 1.23457e+08f);
  }
  EXPECT_EQ(writer.Failures(), 0u);

  auto reference = tollivartest::makeMesh(tollivartest::octahedron());
  auto points = MeshType::PointsContainer::New();
  for (unsigned p = 0; p < 6; ++p)
  {
    MeshType::PointType q;
    q[0] = p;
    q[1] = 2 * p;
    q[2] = -0.5;
    points->InsertElement(p, q);
  }
  writer.write_Mesh(reference, points, "_mean.meta");
  auto back = shape::ReadMetaMesh<MeshType>(dir + "/stat_mean.meta");
  EXPECT_EQ(back->GetNumberOfCells(), 8u);
  EXPECT_EQ(back->GetPoint(5)[1], 10.0);

  // One subject's points with the reference triangles.
  Octahedra o = makeOctahedra({-1, 1}, {{0, 0, 0.5}, {0, 0, 0}});
  EXPECT_TRUE(write_SubjectPoints(dir + "/subject0.meta", 0, o.meshes, err));
  auto subject = shape::ReadMetaMesh<MeshType>(dir + "/subject0.meta");
  EXPECT_EQ(subject->GetPoint(4)[2], 1.5);
  EXPECT_EQ(subject->GetNumberOfCells(), 8u);

  // Unwritable places are reported and counted; no partial file is left.
  ResultWriter bad(dir + "/missing-folder/stat", err);
  bad.output_vector(v, "_v.txt");
  bad.output_matrix(diff, "_d.txt");
  bad.write_Mesh(reference, points, "_m.meta");
  EXPECT_EQ(bad.Failures(), 3u);
  EXPECT_FALSE(shapetest::FileExists(dir + "/missing-folder"));
}

TEST(TollivarWriters, ZScoreFileNames)
{
  struct Case
  {
    std::string path, stem;
  };
  for (const auto& c : std::vector<Case>{{"data/case7.meta", "case7"}, {"data/case7", "case7"}, {"a.b/c.d.meta", "c.d"},
                                         {"case1.gipl.gz", "case1.gipl"}, {"x", "x"}})
    EXPECT_EQ(MeshStem(c.path), c.stem) << c.path;
  EXPECT_EQ(DistinctStems({"a/case7.meta", "b/case7.meta", "case7-2.meta", "c/case7.meta"}),
            (std::vector<std::string>{"case7", "case7-2", "case7-2-2", "case7-3"}));
}
