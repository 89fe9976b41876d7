// Tests of itk::Mesh3DProcrustesAlignFilter on small meshes with known relations.

#include "VantropeFixtures.h"
#include "itkMesh3DProcrustesAlignFilter.h"

#include <gtest/gtest.h>

#include "vnl/algo/vnl_determinant.h"

using namespace vantropetest;
using MeshType = shape::FloatMeshType;
using FilterType = itk::Mesh3DProcrustesAlignFilter<MeshType, MeshType>;

namespace
{

// A shape without rotational or mirror symmetry, away from the origin.
TriMesh Lumpy()
{
  // The squared and mixed terms break the symmetry of the sphere: (1, 0, 0) goes to (7, -1, 2.4)
  // and (-1, 0, 0) to (1, -1, 2.4), while the origin goes to (4, -1, 2). Without them, several
  // rotations could fit equally well and the checks on a single expected matrix would mean little.
  return MapPoints(IcoSphere(3), [](const Vec3& p) {
    return Vec3{3 * p[0] + 0.5 * p[1] * p[1] + 4, 2 * p[1] + 0.3 * p[0] * p[2] - 1, p[2] + 0.4 * p[0] * p[0] + 2};
  });
}

Vec3 Centroid(const TriMesh& m)
{
  // Plain mean of the points, with no weighting by triangle area. A mesh without points gives (0,
  // 0, 0), because the division sits inside the loop.
  Vec3 c{0, 0, 0};
  for (const auto& p : m.points)
    for (int d = 0; d < 3; ++d)
      c[d] += p[d] / m.points.size();
  return c;
}

// Similarity x -> s*R*(x - about) + about + move.
TriMesh Moved(const TriMesh& m, const Mat3& R, double s, const Vec3& about, const Vec3& move)
{
  return MapPoints(m, [&](const Vec3& p) {
    // The point `about` stays fixed except for `move`. When it is the centroid of m, the centroid
    // of the result is therefore displaced by exactly `move`, whatever R and s are; with any other
    // point, rotation and scale shift the centroid as well.
    const Vec3 r = Apply(R, {p[0] - about[0], p[1] - about[1], p[2] - about[2]});
    return Vec3{s * r[0] + about[0] + move[0], s * r[1] + about[1] + move[1], s * r[2] + about[2] + move[2]};
  });
}

// Largest difference in a single coordinate, not the Euclidean distance: an offset of (3, 4, 0)
// counts as 4, not 5. Points are compared by index, so both meshes must list them in the same
// order.
double MaxDistance(const MeshType* mesh, const TriMesh& expected)
{
  const auto points = PointsOf(mesh);
  EXPECT_EQ(points.size(), expected.points.size());
  double worst = 0;
  // A failed EXPECT_EQ does not end the function, so the loop is bounded by both sizes.
  for (size_t i = 0; i < points.size() && i < expected.points.size(); ++i)
    for (int d = 0; d < 3; ++d)
      worst = std::max(worst, std::abs(points[i][d] - expected.points[i][d]));
  return worst;
}

FilterType::Pointer TwoInputFilter(const TriMesh& a, const TriMesh& b)
{
  auto filter = FilterType::New();
  // The number of inputs comes first, since SetInput throws for an index beyond it. Update is left
  // to the caller, who can still change options on the returned filter.
  filter->SetNumberOfInputs(2);
  filter->SetInput(0, ToItkMesh(a));
  filter->SetInput(1, ToItkMesh(b));
  return filter;
}

// The calling order of the correspondence-mesh program: template 0, case 1, one rigid pass.
void RigidSingle(FilterType* filter)
{
  filter->SetUseInitialAverageOff();
  filter->SetUseNormalizationOff();
  filter->SetUseScalingOff();
  filter->SetUseSingleIterationOn();
}

double Determinant(const FilterType::TransformType* t)
{
  // For a matrix made of scale s and a rotation this is s cubed; a reflection makes it negative.
  return vnl_determinant(t->GetMatrix().GetVnlMatrix().as_ref());
}

} // namespace

TEST(VantropeProcrustes, DefaultsAndAccessors)
{
  auto filter = FilterType::New();
  EXPECT_STREQ(filter->GetNameOfClass(), "Mesh3DProcrustesAlignFilter");
  EXPECT_DOUBLE_EQ(filter->GetConvergence(), 0.0001);
  EXPECT_TRUE(filter->GetUseScaling());
  EXPECT_TRUE(filter->GetUseNormalization());
  EXPECT_FALSE(filter->GetUseInitialAverage());
  EXPECT_FALSE(filter->GetUseSingleIteration());
  EXPECT_TRUE(filter->GetAlignRotation());
  const auto before = filter->GetMTime();
  filter->SetUseScaling(true);
  EXPECT_EQ(filter->GetMTime(), before) << "an unchanged value must not mark the filter modified";
  filter->SetUseScalingOff();
  EXPECT_GT(filter->GetMTime(), before);
  EXPECT_FALSE(filter->GetUseScaling());
  auto another = filter->CreateAnother();
  // The new object starts from the defaults: scaling is on again although it was just switched off
  // in `filter`.
  EXPECT_TRUE(dynamic_cast<FilterType*>(another.GetPointer())->GetUseScaling());
}

TEST(VantropeProcrustes, IdenticalInputsGiveIdentityTransforms)
{
  const TriMesh shape = Lumpy();
  auto filter = TwoInputFilter(shape, shape);
  // Normalization would bring the mean to unit size, and the outputs could no longer equal the
  // input shape. Scaling stays on and must come out as 1.
  filter->SetUseNormalizationOff();
  filter->Update();
  for (unsigned i = 0; i < 2; ++i)
  {
    const auto* t = filter->GetTransform(i);
    for (int r = 0; r < 3; ++r)
    {
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(t->GetMatrix()(r, c), r == c ? 1.0 : 0.0, 1e-9);
      EXPECT_NEAR(t->GetOffset()[r], 0.0, 1e-9);
    }
    EXPECT_LT(MaxDistance(filter->GetOutput(i), shape), 1e-9);
  }
  EXPECT_LT(MaxDistance(filter->GetMean(), shape), 1e-9);
  const Vec3 c = Centroid(shape);
  const auto center = filter->GetMeshCenter(1);
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(center[d], c[d], 1e-12);
}

TEST(VantropeProcrustes, RigidPassBringsRotatedAndMovedCaseOntoTemplate)
{
  const TriMesh shape = Lumpy();
  const Mat3 R = Rotation({0, 0, 1}, M_PI / 2);
  const TriMesh moved = Moved(shape, R, 1.0, Centroid(shape), {5, -7, 3});
  auto filter = TwoInputFilter(shape, moved);
  RigidSingle(filter);
  filter->Update();
  EXPECT_LT(MaxDistance(filter->GetOutput(1), shape), 1e-9);
  EXPECT_LT(MaxDistance(filter->GetOutput(0), shape), 1e-9);
  // The transform of the case is the inverse rotation, a proper rotation without scale.
  const auto* t = filter->GetTransform(1);
  // The transpose of a rotation matrix is its inverse.
  const Mat3 inverse = Transposed(R);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(t->GetMatrix()(r, c), inverse[r][c], 1e-9);
  EXPECT_NEAR(Determinant(t), 1.0, 1e-9);
}

// Scaling must put the case on the target centroid too: a copy enlarged by 2 about a point far from
// its centroid and moved lands exactly on the template.
TEST(VantropeProcrustes, ScalingKeepsTheCaseOnTheTargetCentroid)
{
  const TriMesh shape = Lumpy();
  const Mat3 R = Rotation({1, 2, 3}, 0.7);
  // Enlarging about the origin takes the centroid c to 2*R*c + (10, 20, -30), so the offset of the
  // fitted transform has to account for scale and rotation together.
  const TriMesh bigger = Moved(shape, R, 2.0, {0, 0, 0}, {10, 20, -30});
  auto filter = TwoInputFilter(shape, bigger);
  filter->SetUseInitialAverageOff();
  filter->SetUseNormalizationOff();
  filter->SetUseSingleIterationOn();
  filter->Update();
  EXPECT_LT(MaxDistance(filter->GetOutput(1), shape), 1e-9);
  const auto* t = filter->GetTransform(1);
  EXPECT_NEAR(Determinant(t), 0.125, 1e-9) << "scale 0.5 in each of three directions";
}

TEST(VantropeProcrustes, WithoutRotationAndScalingTheTransformsArePureTranslations)
{
  const TriMesh shape = Lumpy();
  const TriMesh moved = Moved(shape, Rotation({0, 1, 0}, 0.4), 1.5, Centroid(shape), {1, 2, 3});
  auto filter = TwoInputFilter(shape, moved);
  RigidSingle(filter);
  // Must follow RigidSingle's options only in effect, not in order: that helper leaves the
  // rotation setting alone, and rotation is on by default.
  filter->SetAlignRotationOff();
  filter->Update();
  const Vec3 target = Centroid(shape);
  const Vec3 source = Centroid(moved);
  const auto* t = filter->GetTransform(1);
  for (int r = 0; r < 3; ++r)
  {
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(t->GetMatrix()(r, c), r == c ? 1.0 : 0.0, 1e-12);
    // The case was turned and enlarged about its own centroid, so this difference is simply the
    // move undone: (-1, -2, -3).
    EXPECT_NEAR(t->GetOffset()[r], target[r] - source[r], 1e-9);
  }
  // The expected points keep the turn and the factor 1.5; only the centroids coincide.
  EXPECT_LT(MaxDistance(filter->GetOutput(1), MapPoints(moved, [&](const Vec3& p) {
              return Vec3{p[0] + target[0] - source[0], p[1] + target[1] - source[1], p[2] + target[2] - source[2]};
            })),
            1e-9);
}

TEST(VantropeProcrustes, MirrorImageIsFittedByAReflection)
{
  const TriMesh shape = Lumpy();
  // Negating x reverses handedness, and the shape has no mirror symmetry, so no proper rotation
  // could bring the points back within the tolerance.
  const TriMesh mirror = MapPoints(shape, [](const Vec3& p) { return Vec3{-p[0], p[1], p[2]}; });
  auto filter = TwoInputFilter(shape, mirror);
  RigidSingle(filter);
  filter->Update();
  EXPECT_NEAR(Determinant(filter->GetTransform(1)), -1.0, 1e-9);
  EXPECT_LT(MaxDistance(filter->GetOutput(1), shape), 1e-9);
}

// Generalised alignment of several similar copies: the iteration converges to a mean of unit size
// (measured from the origin) and every aligned copy takes that shape.
TEST(VantropeProcrustes, IteratedAlignmentWithNormalisationConverges)
{
  const TriMesh shape = Lumpy();
  const Vec3 c = Centroid(shape);
  std::vector<TriMesh> copies = {shape, Moved(shape, Rotation({1, 0, 0}, 1.0), 0.5, c, {3, 0, 0}),
                                 Moved(shape, Rotation({0, 1, 1}, -2.0), 3.0, c, {0, -4, 1})};
  auto filter = FilterType::New();
  filter->SetNumberOfInputs(3);
  for (unsigned i = 0; i < 3; ++i)
    filter->SetInput(i, ToItkMesh(copies[i]));
  // Much tighter than the default 0.0001, so that the outputs can be compared with the mean to
  // 1e-6.
  filter->SetConvergence(1e-10);
  filter->Update();

  double sumOfSquares = 0;
  for (const auto& p : PointsOf(filter->GetMean()))
    sumOfSquares += p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
  EXPECT_NEAR(sumOfSquares, 1.0, 1e-9);
  // Only the points are filled in, as MaxDistance does not read triangles.
  TriMesh mean;
  mean.points = PointsOf(filter->GetMean());
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_LT(MaxDistance(filter->GetOutput(i), mean), 1e-6) << "input " << i;
}

TEST(VantropeProcrustes, StartingFromTheAverageAlsoConverges)
{
  const TriMesh shape = Lumpy();
  const TriMesh moved = Moved(shape, Rotation({0, 0, 1}, 0.3), 1.0, Centroid(shape), {0.5, 0.5, 0});
  auto filter = TwoInputFilter(shape, moved);
  // The target now begins as an average instead of input 0, so the outputs are compared with the
  // final mean and not with `shape`.
  filter->SetUseInitialAverage(true);
  filter->SetUseNormalizationOff();
  filter->SetUseScalingOff();
  filter->SetConvergence(1e-10);
  filter->Update();
  TriMesh mean;
  mean.points = PointsOf(filter->GetMean());
  EXPECT_LT(MaxDistance(filter->GetOutput(0), mean), 1e-6);
  EXPECT_LT(MaxDistance(filter->GetOutput(1), mean), 1e-6);
}

TEST(VantropeProcrustes, InputsThatDoNotCorrespondAreRefused)
{
  const TriMesh shape = Lumpy();
  TriMesh fewer = shape;
  fewer.points.pop_back();
  // The triangles go too, since some would still refer to the removed point.
  fewer.triangles.clear();
  auto filter = TwoInputFilter(shape, fewer);
  EXPECT_THROW(filter->Update(), itk::ExceptionObject);

  // Here the point counts agree, both being zero, so a comparison of counts alone would not refuse
  // these inputs.
  auto empty = TwoInputFilter(TriMesh{}, TriMesh{});
  EXPECT_THROW(empty->Update(), itk::ExceptionObject);

  // Two inputs are announced but only input 0 is set, so the gap shows up in Update.
  auto missing = FilterType::New();
  missing->SetNumberOfInputs(2);
  missing->SetInput(0, ToItkMesh(shape));
  EXPECT_THROW(missing->Update(), itk::ExceptionObject);
  // With two inputs the valid indices are 0 and 1; index 2 is refused by SetInput itself.
  EXPECT_THROW(missing->SetInput(2, ToItkMesh(shape)), itk::ExceptionObject);
}
