// Gaussian warps and rotations of spherical maps.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandTypes.h"
#include "itkGaussianWarpSphericalParameterizationFilter.h"
#include "itkRotateSphericalParameterizationFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using corvand::IndexType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using corvandtest::Surface;
using corvandtest::Vec3;
using WarpType = itk::GaussianWarpSphericalParameterizationFilter<SphericalMeshType>;
using RotateType = itk::RotateSphericalParameterizationFilter<SphericalMeshType>;

// Takes p to be on the unit sphere, so z is the sine of the latitude; the result is in radians.
double
Latitude(const WarpType::SpherePointType & p)
{
  return std::asin(p[2]);
}
// atan2 gives radians from -pi to pi, so an expected longitude beyond pi must have 2 pi taken off
// before comparing.
double
Longitude(const WarpType::SpherePointType & p)
{
  return std::atan2(p[1], p[0]);
}

TEST(GaussianWarp, LevelsOfDetail)
{
  auto warp = WarpType::New();
  EXPECT_EQ(warp->GetLevelOfDetail(), 0u);
  // Indexed by level, so it needs a row for every level up to GetMaximumLevelOfDetail().
  const struct
  {
    int    count;
    double sigma;
  } levels[] = { { 4, 0.4 }, { 4, 0.3 }, { 12, 0.2 }, { 24, 0.1 } };
  for (unsigned int level = 0; level <= WarpType::GetMaximumLevelOfDetail(); ++level)
  {
    const auto before = warp->GetMTime();
    warp->SetLevelOfDetail(level);
    // Changing the level alone leaves the modification time as it was, so by itself it gives the
    // pipeline no reason to run again.
    EXPECT_EQ(warp->GetMTime(), before);
    EXPECT_EQ(warp->GetNumberOfControlPoints(), levels[level].count);
    EXPECT_EQ(warp->GetSigma(), levels[level].sigma);
    for (int c = 0; c < warp->GetNumberOfControlPoints(); ++c)
      EXPECT_NEAR(warp->GetControlPoint(c).GetVectorFromOrigin().GetNorm(), 1.0, 1e-15);
  }
  // The loop leaves the filter on its last level, with 24 control points. The expected angles use
  // the shortened degree factor 0.0174532925: 35 * 0.0174532925 = 0.6108652375. With the full pi /
  // 180 the result would be off by about 7e-10, far more than the tolerance.
  EXPECT_NEAR(Latitude(warp->GetControlPoint(8)), 0.6108652375, 1e-12);
  EXPECT_NEAR(Longitude(warp->GetControlPoint(8)), 0.39269908125, 1e-12);
  EXPECT_NEAR(Latitude(warp->GetControlPoint(23)), -0.6108652375, 1e-12);
  // Seven steps of 45 degrees make 315, which atan2 reports as -45.
  EXPECT_NEAR(Longitude(warp->GetControlPoint(7)), 7 * 0.7853981625 - 2 * M_PI, 1e-12);
  warp->SetLevelOfDetail(2);
  EXPECT_NEAR(Latitude(warp->GetControlPoint(6)), -0.4363323125, 1e-12);
  EXPECT_NEAR(Longitude(warp->GetControlPoint(6)), 0.523598775, 1e-12);
  // Index 11 is the last of this level's 12 points. The rejected level below must leave both the
  // level and this index untouched.
  warp->SetActiveControlPoint(11);
  ExpectError([&] { warp->SetLevelOfDetail(4); }, "GaussianWarpSphericalParameterizationFilter",
              "Invalid level of detail.");
  EXPECT_EQ(warp->GetLevelOfDetail(), 2u);
  EXPECT_EQ(warp->GetActiveControlPoint(), 11u);
}

// On every level and around every control point: moved points stay on the sphere and are
// flagged, points at a chord distance of at least 3 sigma keep position and flag, and no warp
// reaches the poles.
TEST(GaussianWarp, MovesOnlyWithinThreeSigma)
{
  const Surface s = corvandtest::Icosphere(4);
  std::vector<Vec3> map = s.points;
  // Both poles are put into the map by hand so that the exact checks on points 0 and 1 below have
  // something to test.
  map[0] = { 0, 0, 1 };
  map[1] = { 0, 0, -1 };
  auto input = corvandtest::MakeSphericalMesh(s, map);
  // Input flags on every third point, so that the copied flags show.
  input->SetParameterizationModified(false);
  for (std::size_t i = 0; i < map.size(); i += 3)
    input->SetParameterizationModified(static_cast<IndexType>(i), true);

  auto warp = WarpType::New();
  warp->SetInput(input);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> amount(-0.02, 0.02);
  for (unsigned int level = 0; level <= WarpType::GetMaximumLevelOfDetail(); ++level)
  {
    warp->SetLevelOfDetail(level);
    // Squared, to match the squared chord distance below: sigma 0.4 gives 1.44, a chord of 1.2.
    const double limit = 9.0 * warp->GetSigma() * warp->GetSigma();
    for (int c = 0; c < warp->GetNumberOfControlPoints(); ++c)
    {
      WarpType::DirectionType direction;
      direction[0] = amount(random);
      direction[1] = amount(random);
      direction[2] = 0.0;
      warp->SetActiveControlPoint(static_cast<unsigned int>(c));
      warp->SetDirection(direction);
      warp->Update();
      const SphericalMeshType * output = warp->GetOutput();
      const auto & out = output->GetSphericalMap();
      std::size_t moved = 0;
      for (std::size_t i = 0; i < map.size(); ++i)
      {
        const auto index = static_cast<IndexType>(i);
        const auto & p = input->GetSphericalMap()[i];
        // The comparison is strict, as in the filter: a point exactly at the limit counts as out
        // of reach. "moved" therefore counts points in reach, even if their shift is tiny.
        if (warp->GetControlPoint(c).SquaredEuclideanDistanceTo(p) < limit)
        {
          ++moved;
          EXPECT_TRUE(output->GetParameterizationModified(index));
          EXPECT_NEAR(out[i].GetVectorFromOrigin().GetNorm(), 1.0, 1e-12);
          // A chord of 1.2 from a point on the equator spans the angle 2 * asin(0.6), whose sine
          // is 0.96, so points in reach start at or below that height; 0.97 leaves a little room
          // for the shift.
          EXPECT_LT(std::fabs(out[i][2]), 0.97) << "level " << level << " point " << i;
        }
        else
        {
          // Exact equality, because these points must be copied and not rebuilt from angles, which
          // would bring in rounding.
          EXPECT_EQ(out[i], p);
          EXPECT_EQ(output->GetParameterizationModified(index), i % 3 == 0);
        }
      }
      // Without this, a warp with no point in reach would pass unnoticed.
      EXPECT_GT(moved, 0u);
      EXPECT_EQ(out[0][2], 1.0);
      EXPECT_EQ(out[1][2], -1.0);
    }
  }
  // Compares the containers themselves, not coordinates: the output shares the input's surface
  // points.
  EXPECT_EQ(input->GetPoints(), warp->GetOutput()->GetPoints());
}

TEST(GaussianWarp, AmountAtTheControlPointAndAtTheCut)
{
  // Point 0 sits on control point 0 of level 0, (1, 0, 0); point 1 at a chord distance of exactly
  // 3 sigma from it (as the filter computes it: 0 + y^2 + z^2); point 2 just inside that distance.
  auto warp = WarpType::New();
  const double limit = 9.0 * 0.4 * 0.4;
  double y = std::sqrt(limit / 2.0), z = y;
  // Rounding can keep y * y + z * z from hitting the limit exactly, so neighbouring doubles are
  // tried, y up to 40 steps either way, until the sum matches. The assertion below stops the test
  // if none does.
  for (int a = -40; a <= 40 && y * y + z * z != limit; ++a)
  {
    y = std::sqrt(limit / 2.0);
    for (int k = 0; k < std::abs(a); ++k)
      y = std::nextafter(y, a < 0 ? 0.0 : 2.0);
    z = std::sqrt(limit / 2.0);
    for (int b = 0; b < 80 && y * y + z * z != limit; ++b)
      z = std::nextafter(z, b < 40 ? 0.0 : 2.0);
  }
  Surface s = corvandtest::Icosphere(1);
  std::vector<Vec3> map = s.points;
  map[0] = { 1, 0, 0 };
  // x equals the control point's, so its difference is exactly 0. This puts the point off the unit
  // sphere, which does not matter because it must be copied unchanged.
  map[1] = { 1, y, z };
  // An angle of 1.2 has the chord 2 * sin(0.6), about 1.129, just under 1.2.
  map[2] = { std::cos(1.2), std::sin(1.2), 0 };
  ASSERT_EQ(y * y + z * z, limit);
  auto input = corvandtest::MakeSphericalMesh(s, map);
  input->SetParameterizationModified(false);
  warp->SetInput(input);
  WarpType::DirectionType direction;
  direction[0] = 0.01;
  direction[1] = 0.0;
  direction[2] = 5.0; // not used
  warp->SetDirection(direction);
  warp->Update();
  const auto & out = warp->GetOutput()->GetSphericalMap();
  // The weight is the Gaussian less its value at 3 sigma, exp(-9 / 2), so it falls to zero at the
  // cut. At the control point this gives about -0.0621; a positive amount lowers the longitude.
  // The shortened 2 pi matters at this tolerance.
  EXPECT_NEAR(Longitude(out[0]), -0.01 * 6.2831853 * (1.0 - std::exp(-4.5)), 1e-15);
  EXPECT_NEAR(out[0][2], 0.0, 1e-15);
  EXPECT_EQ(out[1], input->GetSphericalMap()[1]);
  EXPECT_FALSE(warp->GetOutput()->GetParameterizationModified(IndexType{ 1 }));
  EXPECT_TRUE(warp->GetOutput()->GetParameterizationModified(IndexType{ 2 }));
  EXPECT_LT(Longitude(out[2]), 1.2);

  // No amount: points in reach are rebuilt from their angles (the same positions) and flagged.
  direction.Fill(0.0);
  warp->SetDirection(direction);
  warp->Update();
  // "out" was bound before this second Update, so the check relies on the filter refilling the
  // same map.
  for (std::size_t i = 0; i < map.size(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      EXPECT_NEAR(out[i][k], input->GetSphericalMap()[i][k], 1e-15);
  EXPECT_TRUE(warp->GetOutput()->GetParameterizationModified(IndexType{ 0 }));

  // The setter accepts an index that is too large; only Update checks it against the current
  // level.
  warp->SetActiveControlPoint(4);
  ExpectError([&] { warp->Update(); }, "GaussianWarpSphericalParameterizationFilter",
              "Active control point 4 is not below the 4 control points of level 0!");
  ExpectError([] { WarpType::New()->Update(); }, "GaussianWarpSphericalParameterizationFilter", "Input mesh not set.");
}

TEST(RotateSphericalParameterization, MovesEverySpherePointByTheMatrix)
{
  const Surface s = corvandtest::Icosphere(2);
  auto input = corvandtest::MakeSphericalMesh(s, s.points);
  auto rotate = RotateType::New();
  rotate->SetInput(input);

  // The identity leaves the map and the output's flags as they are.
  rotate->Update();
  SphericalMeshType * output = rotate->GetOutput();
  // Flags set by hand on the output, with point 4 as the odd one out, show whether the next run
  // touches them.
  output->SetParameterizationModified(false);
  output->SetParameterizationModified(IndexType{ 4 }, true);
  rotate->SetTransform(RotateType::TransformType::New());
  rotate->Update();
  for (std::size_t i = 0; i < s.points.size(); ++i)
  {
    EXPECT_EQ(output->GetSphericalMap()[i], input->GetSphericalMap()[i]);
    EXPECT_EQ(output->GetParameterizationModified(static_cast<IndexType>(i)), i == 4);
  }

  for (const auto & axisAngle : { std::make_pair(Vec3{ 1, 2, 3 }, 0.7), std::make_pair(Vec3{ 0, 0, 1 }, -2.5) })
  {
    const corvandtest::Matrix3 r = corvandtest::Rotation(axisAngle.first, axisAngle.second);
    auto transform = RotateType::TransformType::New();
    RotateType::TransformType::MatrixType matrix;
    for (unsigned int a = 0; a < 3; ++a)
      for (unsigned int b = 0; b < 3; ++b)
        matrix(a, b) = r[a][b];
    transform->SetMatrix(matrix);
    rotate->SetTransform(transform);
    rotate->Update();
    // Expected positions come from the original points, so each run must start from the input and
    // not add to the previous rotation.
    const auto expected = corvandtest::Rotated(s.points, r);
    for (std::size_t i = 0; i < s.points.size(); ++i)
      for (unsigned int k = 0; k < 3; ++k)
        EXPECT_NEAR(output->GetSphericalMap()[i][k], expected[i][k], 1e-15);
  }

  // A new input makes a new output map of its size.
  const Surface t = corvandtest::Icosphere(1);
  rotate->SetInput(corvandtest::MakeSphericalMesh(t, t.points));
  rotate->Update();
  // An icosahedron split once: 12 corners plus 30 edge midpoints make 42 points, and 20 * 4 makes
  // 80 faces.
  EXPECT_EQ(rotate->GetOutput()->GetSphericalMap().size(), 42u);
  EXPECT_EQ(rotate->GetOutput()->GetNumberOfFaces(), 80);
}

} // namespace
