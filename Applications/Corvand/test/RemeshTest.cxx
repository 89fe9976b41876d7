// Sampling parameterised shapes at landmark directions.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandTypes.h"
#include "itkGaussianWarpSphericalParameterizationFilter.h"
#include "itkRemeshParameterizedMeshFilter.h"

#include <gtest/gtest.h>

#include "itkScalableAffineTransform.h"
#include "itkTransformMeshPointsFilter.h"

#include <cmath>
#include <random>
#include <thread>

namespace
{

using corvand::IndexedMeshType;
using corvand::IndexType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using corvandtest::Surface;
using corvandtest::Vec3;
using RemeshType = itk::RemeshParameterizedMeshFilter<SphericalMeshType, IndexedMeshType, IndexedMeshType>;
using WarpType = itk::GaussianWarpSphericalParameterizationFilter<SphericalMeshType>;

// Runs the filter once and returns the filter rather than its mesh, so that a test can update it
// again after changing the shape, or hand it to CloneCache as the source of a probe's cache. With
// the default dimension of -1 no point data component is interpolated.
RemeshType::Pointer
Remesh(const SphericalMeshType * shape, IndexedMeshType * landmarks, int pointDataDimension = -1)
{
  auto remesh = RemeshType::New();
  remesh->SetInput(shape);
  remesh->SetLandmarks(landmarks);
  remesh->SetPointDataDimension(pointDataDimension);
  remesh->Update();
  return remesh;
}

// An ASSERT in a void helper returns from the helper alone, so a mismatch is recorded and the
// calling test goes on. The counts are compared first because the loop uses a's count to index b
// as well.
void
ExpectSamePoints(const IndexedMeshType * a, const IndexedMeshType * b, double tolerance, const std::string & what)
{
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints()) << what;
  for (std::size_t i = 0; i < a->GetNumberOfPoints(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      ASSERT_NEAR(a->GetPoints()->ElementAt(i)[k], b->GetPoints()->ElementAt(i)[k], tolerance) << what << " point " << i;
}

// On a unit icosphere whose surface is its own map, every landmark is sampled on its own ray, on
// the plane triangle it passes through.
TEST(RemeshParameterizedMesh, SamplesEveryLandmarkOnItsRay)
{
  const Surface s = corvandtest::Icosphere(3);
  auto shape = corvandtest::MakeSphericalMesh(s, s.points);
  // The turn keeps the landmarks from simply repeating the shape's own vertex directions, so that
  // positions have to be interpolated within faces.
  const Surface l{ corvandtest::Rotated(corvandtest::Icosphere(2).points, corvandtest::Rotation({ 3, -1, 2 }, 0.4)),
                   corvandtest::Icosphere(2).faces };
  auto landmarks = corvandtest::MakeIndexedMesh(l);
  auto remesh = Remesh(shape, landmarks);
  const IndexedMeshType * output = remesh->GetOutput();
  ASSERT_EQ(output->GetNumberOfPoints(), 162u);
  // Pointers are compared here: the output shares the cell container of the landmark mesh, it does
  // not hold an equal copy.
  EXPECT_EQ(output->GetCells(), landmarks->GetCells());
  EXPECT_EQ(static_cast<const IndexedMeshType *>(output)->GetPointData(), nullptr);
  for (std::size_t i = 0; i < 162; ++i)
  {
    const auto & p = output->GetPoints()->ElementAt(i);
    const Vec3 & d = l.points[i];
    // The cross product of p and the unit direction d is as long as p is far from the line through
    // d. It would also vanish for a point at the centre or on the opposite side, which is why the
    // dot product is checked as well.
    const double cross[3] = { p[1] * d[2] - p[2] * d[1], p[2] * d[0] - p[0] * d[2], p[0] * d[1] - p[1] * d[0] };
    EXPECT_NEAR(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), 0.0, 1e-12) << i;
    const double along = p[0] * d[0] + p[1] * d[1] + p[2] * d[2];
    EXPECT_GT(along, 0.98) << i; // on a chord of the sphere, close to it
    // A point of a flat triangle with corners on the unit sphere cannot lie outside the sphere, so
    // only rounding may take it past 1.
    EXPECT_LE(along, 1.0 + 1e-12) << i;
  }

  // A landmark on a vertex direction returns that vertex: an ellipsoid on the icosphere's map.
  const Surface e = corvandtest::Ellipsoid(3, 3.0, 2.0, 0.5);
  auto ellipsoid = corvandtest::MakeSphericalMesh(e, s.points);
  // The landmarks are the map's own directions in the map's order, so landmark i has to give
  // ellipsoid vertex i, which is generally not of unit length.
  auto atVertices = Remesh(ellipsoid, corvandtest::MakeIndexedMesh(s));
  for (std::size_t i = 0; i < s.points.size(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      EXPECT_NEAR(atVertices->GetOutput()->GetPoints()->ElementAt(i)[k], e.points[i][k], 1e-12) << i;
}

// After a sequence of random warps, the cached results equal those of fresh filters: for the
// shape itself (flags set where the warp moved it) and for a probe on the warp's output that
// starts from the shape's cache.
TEST(RemeshParameterizedMesh, CachedRunsEqualFreshOnes)
{
  const Surface s = corvandtest::BentPeanut(3);
  auto shape = corvandtest::MakeSphericalMesh(
    s, corvandtest::Rotated(corvandtest::Icosphere(3).points, corvandtest::Rotation({ 1, 1, 0 }, 0.3)));
  const Surface l{ corvandtest::Rotated(corvandtest::Icosphere(2).points, corvandtest::Rotation({ 0, 1, 5 }, 1.1)),
                   corvandtest::Icosphere(2).faces };
  auto landmarks = corvandtest::MakeIndexedMesh(l);

  auto warp = WarpType::New();
  warp->SetInput(shape);
  // This first run samples every landmark on the unwarped shape and fills the cache that the probe
  // clones at each step.
  auto model = Remesh(shape, landmarks);
  auto probe = RemeshType::New();
  probe->SetInput(warp->GetOutput());
  probe->SetLandmarks(landmarks);
  // Cleared only after the model has run: from here on a set flag means that the point moved since
  // the model's last update.
  shape->SetParameterizationModified(false);

  // The fixed seed gives the same sequence of levels and control points on each run, so a failing
  // step can be found again.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> amount(-0.03, 0.03);
  for (int step = 0; step < 30; ++step)
  {
    warp->SetLevelOfDetail(random() % 4);
    // The index is drawn after the level is set, from the count that the warp then reports, so
    // that it stays in range.
    warp->SetActiveControlPoint(static_cast<unsigned int>(random() % warp->GetNumberOfControlPoints()));
    WarpType::DirectionType direction;
    direction[0] = amount(random);
    direction[1] = amount(random);
    direction[2] = 0.0;
    warp->SetDirection(direction);

    // The model's cache belongs to the shape before this warp. The probe starts from it and has to
    // resample what the warp moved, while the filter made by Remesh for comparison has no cache to
    // start from.
    probe->CloneCache(model);
    probe->Update();
    ExpectSamePoints(probe->GetOutput(), Remesh(warp->GetOutput(), landmarks)->GetOutput(), 1e-12,
                     "probe at step " + std::to_string(step));

    // The warp is accepted only after the probe has been compared. The shape is the warp's input,
    // so the next step warps the map that this one left.
    shape->UpdateParameterization(warp->GetOutput());
    model->Update();
    ExpectSamePoints(model->GetOutput(), Remesh(shape, landmarks)->GetOutput(), 1e-12,
                     "shape at step " + std::to_string(step));
    // Clearing the flags before the model's update would make the moved points pass for unchanged
    // ones, and the model would keep outdated samples.
    shape->SetParameterizationModified(false);
  }
}

// A run trusts the flags: a map changed without them keeps the cached results.
TEST(RemeshParameterizedMesh, UnflaggedPointsAreNotResampled)
{
  const Surface s = corvandtest::Ellipsoid(2, 2.0, 1.0, 1.0);
  const Surface sphere = corvandtest::Icosphere(2);
  auto shape = corvandtest::MakeSphericalMesh(s, sphere.points);
  auto landmarks = corvandtest::MakeIndexedMesh(corvandtest::Icosphere(1));
  auto remesh = Remesh(shape, landmarks);
  // A copy, not a reference: the later updates write the filter's output anew, and the comparison
  // needs the first result.
  const auto before = remesh->GetOutput()->GetPoints()->CastToSTLContainer();

  // The half axes along x and y differ (2 and 1), so a turn about z gives other sample positions
  // once the map is really read again.
  const auto turned = corvandtest::Rotated(sphere.points, corvandtest::Rotation({ 0, 0, 1 }, 0.2));
  // The positions are written straight into the map, which sets no flag by itself.
  for (std::size_t i = 0; i < turned.size(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      shape->GetSphericalMap()[i][k] = turned[i][k];
  shape->SetParameterizationModified(false);
  // Raises the shape's modification time, so that Update really runs the filter. Without it the
  // results would stay equal merely because the pipeline had nothing to do, and the flags would
  // not be tested.
  shape->Modified();
  remesh->Update();
  EXPECT_EQ(remesh->GetOutput()->GetPoints()->CastToSTLContainer(), before);

  // With every flag set the same turned map is resampled, and the result has to agree with that of
  // a new filter.
  shape->SetParameterizationModified(true);
  shape->Modified();
  remesh->Update();
  EXPECT_NE(remesh->GetOutput()->GetPoints()->CastToSTLContainer(), before);
  ExpectSamePoints(remesh->GetOutput(), Remesh(shape, landmarks)->GetOutput(), 1e-12, "after flags");

  // Another landmark mesh: no clone, only a warning.
  auto other = Remesh(shape, corvandtest::MakeIndexedMesh(corvandtest::Icosphere(1)));
  // The other landmarks have the same coordinates but are a separate mesh object, and that is
  // enough for the cache to be refused.
  testing::internal::CaptureStderr();
  remesh->CloneCache(other);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot clone cache for different landmarks."),
            std::string::npos);
}

// Two things decide the output's point data: whether the landmark mesh has a point data container,
// even an empty one, and how many components the dimension asks for.
TEST(RemeshParameterizedMesh, InterpolatesPointDataOnlyWhenTheLandmarksAskForIt)
{
  const Surface s = corvandtest::Icosphere(2);
  auto shape = corvandtest::MakeSphericalMesh(s, s.points);
  auto data = SphericalMeshType::PointDataContainer::New();
  for (std::size_t i = 0; i < s.points.size(); ++i)
  {
    SphericalMeshType::PixelType value;
    value[0] = s.points[i][0] + 2.0 * s.points[i][2]; // linear in the position: exact on a face
    value[1] = 7.0;
    data->InsertElement(i, value);
  }
  shape->SetPointData(data);

  auto plain = corvandtest::MakeIndexedMesh(corvandtest::Icosphere(1));
  // A dimension of 2 alone gives no point data, because these landmarks have no container.
  EXPECT_EQ(static_cast<const IndexedMeshType *>(Remesh(shape, plain, 2)->GetOutput())->GetPointData(), nullptr);

  // The dimension counts the interpolated components from the first: 2 fills both, 1 leaves the
  // second at 0, and -1 leaves both at 0 although the container exists. A dimension of 3 is more
  // than the two components of a pixel and gives the same as 2.
  const struct
  {
    int  dimension;
    bool first, second;
  } cases[] = { { 2, true, true }, { 1, true, false }, { -1, false, false }, { 3, true, true } };
  for (const auto & c : cases)
  {
    auto landmarks = corvandtest::MakeIndexedMesh(corvandtest::Icosphere(1));
    landmarks->SetPointData(IndexedMeshType::PointDataContainer::New()); // empty, but there
    auto remesh = Remesh(shape, landmarks, c.dimension);
    const IndexedMeshType * output = remesh->GetOutput();
    const auto * values = static_cast<const IndexedMeshType *>(output)->GetPointData();
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->Size(), 42u);
    for (std::size_t i = 0; i < 42; ++i)
    {
      const auto & p = output->GetPoints()->ElementAt(i);
      // The first component is linear in the position, so its interpolated value can be computed
      // from the output point itself, wherever in a face the landmark fell.
      EXPECT_NEAR(values->ElementAt(i)[0], c.first ? p[0] + 2.0 * p[2] : 0.0, 1e-12) << c.dimension;
      EXPECT_NEAR(values->ElementAt(i)[1], c.second ? 7.0 : 0.0, 1e-12) << c.dimension;
    }
  }

  auto landmarks = corvandtest::MakeIndexedMesh(corvandtest::Icosphere(1));
  landmarks->SetPointData(IndexedMeshType::PointDataContainer::New());
  // The same surface without point data: a landmark mesh that asks for values the shape does not
  // have is an error, not a field of zeros.
  auto bare = corvandtest::MakeSphericalMesh(s, s.points);
  ExpectError([&] { Remesh(bare, landmarks, 2); }, "RemeshParameterizedMeshFilter",
              "Input has no point data to interpolate!");
}

// Follows the search for the face of a landmark when no cached result helps: the threshold
// doubles, a line is printed for each doubling, and after the last one the landmark is given up
// with an error.
TEST(RemeshParameterizedMesh, GlobalSearchWidensThenGivesUp)
{
  // A tetrahedron's faces are far from its corners: a corner direction is found only once the
  // threshold has doubled to 1.
  const Surface tetra{ { { 1, 1, 1 }, { 1, -1, -1 }, { -1, 1, -1 }, { -1, -1, 1 } },
                       { { 0, 1, 2 }, { 0, 3, 1 }, { 0, 2, 3 }, { 1, 3, 2 } } };
  // The corners have length sqrt(3), so dividing by it puts the map on the unit sphere while the
  // shape keeps its own size.
  std::vector<Vec3> map;
  for (const Vec3 & p : tetra.points)
    map.push_back({ p[0] / std::sqrt(3.0), p[1] / std::sqrt(3.0), p[2] / std::sqrt(3.0) });
  auto shape = corvandtest::MakeSphericalMesh(tetra, map);
  // The landmarks are corners 2, 0 and 1 in that order, so a result that merely copied the shape's
  // points by index would be noticed.
  const Surface corner{ { map[2], map[0], map[1] }, { { 0, 1, 2 } } };
  testing::internal::CaptureStdout();
  auto remesh = Remesh(shape, corvandtest::MakeIndexedMesh(corner));
  // One line for each of the three landmarks, all with the value 1: a threshold widened for one
  // landmark is not carried over to the next.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Increasing threshold to: 1\nIncreasing threshold to: 1\nIncreasing threshold to: 1\n");
  for (unsigned int k = 0; k < 3; ++k)
    EXPECT_NEAR(remesh->GetOutput()->GetPoints()->ElementAt(0)[k], tetra.points[2][k], 1e-12);

  // A map folded onto the upper half of the sphere: the lower pole is in no face, and the search
  // ends after every face has been tried.
  Surface s = corvandtest::Icosphere(2);
  std::vector<Vec3> folded = s.points;
  for (Vec3 & p : folded)
    p[2] = std::fabs(p[2]);
  auto half = corvandtest::MakeSphericalMesh(s, folded);
  // Landmark 0 is the pole that the folded map leaves uncovered. The single series of thresholds
  // 1, 2, 4, 8 below shows that the run ends there, before the other two are searched.
  const Surface lower{ { { 0, 0, -1 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 } } };
  testing::internal::CaptureStdout();
  ExpectError([&] { Remesh(half, corvandtest::MakeIndexedMesh(lower)); }, "RemeshParameterizedMeshFilter",
              "Landmark 0 at (0, 0, -1) lies in no face of the spherical map!");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Increasing threshold to: 1\nIncreasing threshold to: 2\n"
                                                    "Increasing threshold to: 4\nIncreasing threshold to: 8\n");

  // With neither input nor landmarks set, the missing input is reported first, so the check for
  // landmarks needs a filter that has its input.
  ExpectError([&] { RemeshType::New()->Update(); }, "RemeshParameterizedMeshFilter", "Input mesh not set.");
  auto noLandmarks = RemeshType::New();
  noLandmarks->SetInput(half);
  ExpectError([&] { noLandmarks->Update(); }, "RemeshParameterizedMeshFilter", "Landmarks not set!");
}

// Probe chains (warp, resampling, transform) of different shapes run at once on threads that share
// one landmark mesh, and give what they give one after the other.
TEST(RemeshParameterizedMesh, ProbeChainsOfDifferentShapesRunConcurrently)
{
  using TransformType = itk::ScalableAffineTransform<double, 3>;
  using PointTransformType = itk::TransformMeshPointsFilter<IndexedMeshType, IndexedMeshType, TransformType>;
  auto landmarks = corvandtest::MakeIndexedMesh(corvandtest::Icosphere(2));
  struct Chain
  {
    SphericalMeshType::Pointer  shape;
    WarpType::Pointer           warp;
    RemeshType::Pointer         model, probe;
    PointTransformType::Pointer transform;
    std::vector<IndexedMeshType::PointType> results;
  };
  // Builds a complete chain on the calling thread. The number i varies the ellipsoid, the turn of
  // its map and the scale, so results mixed up between chains would not agree. For i = 0 the map
  // is not turned.
  auto makeChain = [&](unsigned int i) {
    Chain c;
    c.shape = corvandtest::MakeSphericalMesh(
      corvandtest::Ellipsoid(3, 1.0 + i, 1.0, 0.5),
      corvandtest::Rotated(corvandtest::Icosphere(3).points, corvandtest::Rotation({ 1.0, 2.0, 1.0 * i }, 0.3 * i)));
    c.warp = WarpType::New();
    c.warp->SetInput(c.shape);
    c.model = Remesh(c.shape, landmarks);
    // The model has filled its cache by now; cleared flags let the probes start from it.
    c.shape->SetParameterizationModified(false);
    c.probe = RemeshType::New();
    c.probe->SetInput(c.warp->GetOutput());
    c.probe->SetLandmarks(landmarks);
    c.transform = PointTransformType::New();
    c.transform->SetInput(c.probe->GetOutput());
    auto t = TransformType::New();
    t->Scale(0.5 + i, true);
    c.transform->SetTransform(t);
    return c;
  };
  // Captures nothing and changes only the chain it is given, so what the threads have in common is
  // the landmark mesh that the filters read.
  auto run = [](Chain & c) {
    for (int level = 0; level < 4; ++level)
    {
      c.warp->SetLevelOfDetail(static_cast<unsigned int>(level));
      for (int point = 0; point < c.warp->GetNumberOfControlPoints(); ++point)
      {
        c.warp->SetActiveControlPoint(static_cast<unsigned int>(point));
        // One clone serves the four probes of a control point: only the warp's direction changes
        // between them, and the shape and the model stay as they were.
        c.probe->CloneCache(c.model);
        for (int probe = 0; probe < 4; ++probe)
        {
          WarpType::DirectionType direction;
          direction.Fill(0.0);
          // Probes 0 and 1 move along the first component by +0.005 and -0.005, probes 2 and 3
          // likewise along the second.
          direction[probe / 2] = probe % 2 ? -0.005 : 0.005;
          c.warp->SetDirection(direction);
          // Updating the last filter pulls the warp and the resampling along with it. The points
          // are then appended as copies, because the next probe overwrites the output.
          c.transform->Update();
          const auto & points = c.transform->GetOutput()->GetPoints()->CastToSTLContainer();
          c.results.insert(c.results.end(), points.begin(), points.end());
        }
      }
    }
  };
  // Two separate sets of equal chains, so that the serial runs leave no caches behind for the
  // threaded ones.
  std::vector<Chain> serial, parallel;
  for (unsigned int i = 0; i < 4; ++i)
  {
    serial.push_back(makeChain(i));
    parallel.push_back(makeChain(i));
  }
  for (Chain & c : serial)
    run(c);
  std::vector<std::thread> threads;
  // std::ref is needed because std::thread copies its arguments otherwise, and the results would
  // end in a copy. The vector no longer grows here, so the references stay valid.
  for (Chain & c : parallel)
    threads.emplace_back(run, std::ref(c));
  for (std::thread & t : threads)
    t.join();
  for (unsigned int i = 0; i < 4; ++i)
  {
    // The four levels have 44 control points together; with 4 probes each and 162 landmarks that
    // makes 28512 points.
    ASSERT_EQ(parallel[i].results.size(), 44u * 4 * 162);
    // Compared exactly, without a tolerance: running at once may not change even the last bit.
    EXPECT_EQ(parallel[i].results, serial[i].results) << "shape " << i;
  }
}

} // namespace
