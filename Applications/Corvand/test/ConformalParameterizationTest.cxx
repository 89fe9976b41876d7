// The conformal sphere map of closed triangle meshes.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandTypes.h"
#include "ShapeTextFile.h"
#include "TestUtil.h"
#include "itkConformalSphericalParameterizationFilter.h"
#include "itkParameterizedMeshASCIIWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using corvand::IndexedMeshType;
using corvand::IndexType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using corvandtest::Surface;
using corvandtest::Vec3;
using FilterType = itk::ConformalSphericalParameterizationFilter<IndexedMeshType, SphericalMeshType>;

class ConformalParameterization : public ::testing::Test
{
protected:
  void
  SetUp() override
  {
    // Obtuse triangles report their negative cotangent weights; the tests need none of it.
    itk::Object::GlobalWarningDisplayOff();
  }
  // The display flag is global to the process, so it is switched on again for whatever test runs
  // next.
  void
  TearDown() override
  {
    itk::Object::GlobalWarningDisplayOn();
  }
};

SphericalMeshType::Pointer
Map(const Surface & s)
{
  auto filter = FilterType::New();
  filter->SetInput(corvandtest::MakeIndexedMesh(s));
  filter->Update();
  // Both stages have to report at least one iteration, so a stage that was skipped does not pass
  // unnoticed.
  EXPECT_GT(filter->GetNumberOfTutteIterations(), 0u);
  EXPECT_GT(filter->GetNumberOfHarmonicIterations(), 0u);
  // The filter is released when this function returns; the smart pointer keeps its output alive
  // for the caller.
  SphericalMeshType::Pointer output = filter->GetOutput();
  return output;
}

// Every sphere point on the unit sphere and every face turning the way it does on the surface.
void
ExpectUnfoldedUnitMap(const SphericalMeshType * mesh, const Surface & s, const char * name)
{
  const auto & map = mesh->GetSphericalMap();
  // The face loop below indexes the map by point number, so a wrong size has to end the check
  // here. The assertion leaves only this helper; the calling test goes on.
  ASSERT_EQ(map.size(), s.points.size()) << name;
  for (const auto & p : map)
    EXPECT_NEAR(p.GetVectorFromOrigin().GetNorm(), 1.0, 1e-12) << name;
  std::size_t folded = 0;
  for (const auto & f : s.faces)
  {
    const auto & a = map[f[0]];
    const auto & b = map[f[1]];
    const auto & c = map[f[2]];
    // The sign of the triple product tells which way the face turns as seen from the origin. The
    // comparison is negated so that a face with a NaN position counts as folded too, as does one
    // with the value 0.
    folded += !(corvandtest::Orientation({ a[0], a[1], a[2] }, { b[0], b[1], b[2] }, { c[0], c[1], c[2] }) > 0.0);
  }
  EXPECT_EQ(folded, 0u) << name;
}

TEST_F(ConformalParameterization, MapsEllipsoidsAndBentShapesOneToOne)
{
  const struct
  {
    const char * name;
    Surface      surface;
  } shapes[] = {
    { "flat ellipsoid", corvandtest::Ellipsoid(3, 2.0, 1.0, 0.5) },
    { "long ellipsoid", corvandtest::Ellipsoid(3, 0.8, 0.8, 3.0) },
    { "bent, waisted shape", corvandtest::BentPeanut(3) },
  };
  // Every shape writes to the same prefix in this directory, so the file read back is replaced in
  // each pass.
  const std::string dir = shapetest::ScratchDir("maps");
  for (const auto & shape : shapes)
  {
    auto input = corvandtest::MakeIndexedMesh(shape.surface);
    auto filter = FilterType::New();
    filter->SetInput(input);
    filter->Update();
    SphericalMeshType * output = filter->GetOutput();
    ExpectUnfoldedUnitMap(output, shape.surface, shape.name);
    // This compares the container pointers, not the coordinates: the output has to share the
    // input's points.
    EXPECT_EQ(output->GetPoints(), input->GetPoints()) << shape.name;
    EXPECT_EQ(output->GetNumberOfEdges(), input->GetNumberOfEdges()) << shape.name;
    // An icosphere of level 3 has 10 * 4^3 + 2 = 642 points, which is also the number of lines
    // expected in the written file.
    for (IndexType p = 0; p < 642; ++p)
      EXPECT_TRUE(output->GetParameterizationModified(p));

    // Written with six decimals, the positions stay within 1e-5 of the unit sphere.
    auto writer = itk::ParameterizedMeshASCIIWriter<SphericalMeshType>::New();
    writer->SetInput(output);
    writer->SetFilePrefix(dir + "/shape");
    writer->Write();
    std::vector<std::array<double, 3>> written;
    std::string error;
    ASSERT_TRUE(corvand::ReadPointFile(dir + "/shape.par", 65535, written, error)) << error;
    ASSERT_EQ(written.size(), 642u);
    // Rounding moves a coordinate by at most 5e-7 and so the length by at most about 9e-7, which
    // leaves ample room below the tolerance.
    for (const auto & p : written)
      EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-5) << shape.name;
  }
}

// The map does not depend on the order in which each face lists its corners (rotated or reversed).
TEST_F(ConformalParameterization, CornerOrderDoesNotMatter)
{
  const Surface s = corvandtest::Ellipsoid(3, 2.0, 1.0, 0.5);
  const Surface shuffled = corvandtest::WithShuffledCorners(s, 11);
  auto a = Map(s);
  auto b = Map(shuffled);
  // The map is checked against the faces of s, because the reversed faces of the shuffled surface
  // would count as folded.
  ExpectUnfoldedUnitMap(b, s, "shuffled");
  // The positions are compared exactly, without a tolerance: both runs have to arrive at identical
  // numbers, not merely close ones.
  for (std::size_t i = 0; i < s.points.size(); ++i)
    EXPECT_EQ(a->GetSphericalMap()[i], b->GetSphericalMap()[i]) << i;
}

TEST_F(ConformalParameterization, StageEndsWhenEnergyRises)
{
  // The bent shape's Tutte stage takes hundreds of iterations of 0.1; a step of 5 overshoots and
  // raises the energy at once, so the stage stops after that iteration.
  const Surface s = corvandtest::BentPeanut(2);
  auto filter = FilterType::New();
  filter->SetInput(corvandtest::MakeIndexedMesh(s));
  filter->SetTutteStepLength(5.0);
  filter->Update();
  EXPECT_EQ(filter->GetNumberOfTutteIterations(), 1u);
  // Stopping early is not an error: the update returns normally and the final map still has to be
  // one-to-one.
  ExpectUnfoldedUnitMap(filter->GetOutput(), s, "bent shape");
}

// Meshes the map cannot be made for end with a message, at once.
TEST_F(ConformalParameterization, RefusesMeshesItCannotMap)
{
  // The filter is set up at once, but Update runs only when ExpectError calls the returned action,
  // inside its try block. Capturing the smart pointer by value keeps the filter alive until then.
  auto run = [](const IndexedMeshType * mesh, unsigned int maximumIterations = 1000000) {
    auto filter = FilterType::New();
    filter->SetInput(mesh);
    filter->SetMaximumNumberOfIterations(maximumIterations);
    return [filter] { filter->Update(); };
  };
  const char * const name = "ConformalSphericalParameterizationFilter";
  ExpectError([] { FilterType::New()->Update(); }, name, "Input mesh not set.");

  // A level 1 icosphere has 10 * 4 + 2 = 42 points, so the second sphere's corners are numbered
  // from 42. Its shift by 3 along x keeps the two unit spheres apart, and each of them is closed
  // by itself.
  Surface twoParts = corvandtest::Icosphere(1);
  const Surface second = corvandtest::Icosphere(1);
  for (const Vec3 & p : second.points)
    twoParts.points.push_back({ p[0] + 3.0, p[1], p[2] });
  for (const auto & f : second.faces)
    twoParts.faces.push_back({ f[0] + 42, f[1] + 42, f[2] + 42 });
  ExpectError(run(corvandtest::MakeIndexedMesh(twoParts)), name, "Mesh consists of several parts!\n");

  Surface open = corvandtest::Icosphere(1);
  const auto removed = open.faces.front();
  open.faces.erase(open.faces.begin());
  auto openMesh = corvandtest::MakeIndexedMesh(open);
  int border = 0;
  // Looks for the first edge without a point opposite on its second side. Taking one face away
  // leaves three such edges, so the search ends, and the message is expected to name the first of
  // them.
  while (openMesh->GetMissingPointIndex(static_cast<IndexType>(border), 1) >= 0)
    ++border;
  const auto e = static_cast<IndexType>(border);
  EXPECT_TRUE(removed[0] == openMesh->GetPointIndexForEdge(e, 0) || removed[1] == openMesh->GetPointIndexForEdge(e, 0) ||
              removed[2] == openMesh->GetPointIndexForEdge(e, 0));
  ExpectError(run(openMesh), name,
              "Mesh is not closed: edge (" + std::to_string(openMesh->GetPointIndexForEdge(e, 0)) + ", " +
                std::to_string(openMesh->GetPointIndexForEdge(e, 1)) + ") borders only one face!");

  // The third corner of face 0 moves to the middle of the other two. No face is removed, so the
  // mesh stays closed and connected and only the area is left to complain about.
  Surface flat = corvandtest::Icosphere(2);
  const auto f0 = flat.faces[0];
  for (unsigned int k = 0; k < 3; ++k)
    flat.points[f0[2]][k] = 0.5 * (flat.points[f0[0]][k] + flat.points[f0[1]][k]);
  ExpectError(run(corvandtest::MakeIndexedMesh(flat)), name,
              "Face 0 (" + std::to_string(f0[0]) + ", " + std::to_string(f0[1]) + ", " + std::to_string(f0[2]) +
                ") has no area!");

  // A torus of 8 x 6 quads: closed and connected, but not a sphere.
  Surface torus;
  // The torus has 48 points, 96 triangles and 144 edges, and 48 - 144 + 96 = 0, the number in the
  // expected message.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 6; ++j)
    {
      const double u = 2 * M_PI * i / 8, v = 2 * M_PI * j / 6;
      torus.points.push_back({ (2 + 0.7 * std::cos(v)) * std::cos(u), (2 + 0.7 * std::cos(v)) * std::sin(u), 0.7 * std::sin(v) });
    }
  // Both indices wrap round, which closes the surface: at(8, 6) is at(0, 0), point 0, and the last
  // point is at(7, 5) = 47.
  auto at = [](int i, int j) { return static_cast<std::size_t>((i % 8) * 6 + j % 6); };
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 6; ++j)
    {
      torus.faces.push_back({ at(i, j), at(i + 1, j), at(i + 1, j + 1) });
      torus.faces.push_back({ at(i, j), at(i + 1, j + 1), at(i, j + 1) });
    }
  ExpectError(run(corvandtest::MakeIndexedMesh(torus)), name,
              "Mesh is not of sphere topology: points - edges + faces = 0, not 2!");

  // The first test maps this same ellipsoid under the default limit, so it is the limit of 3 that
  // makes the update fail here.
  ExpectError(run(corvandtest::MakeIndexedMesh(corvandtest::Ellipsoid(3, 2.0, 1.0, 0.5)), 3), name,
              "Energy still falls by at least 0.0001 after 3 iterations; the map does not converge!");
}

} // namespace
