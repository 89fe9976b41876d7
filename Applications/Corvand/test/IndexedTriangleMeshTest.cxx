// Index tables, copies and point location of Corvand's triangle meshes.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandMeshBuilder.h"
#include "CorvandTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace
{

using corvand::IndexedMeshType;
using corvand::IndexType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using corvandtest::Face;
using corvandtest::Surface;
using corvandtest::Vec3;

Surface
Tetrahedron()
{
  return { { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } }, { { 0, 2, 1 }, { 0, 1, 3 }, { 0, 3, 2 }, { 1, 2, 3 } } };
}

// Checks the tables of a mesh against its faces, whatever their order: every side of every face is
// an edge whose opposite corners include the face's third corner, the point tables list exactly
// the edges and faces of the point, and the neighbour list of f holds every other face as often as
// it shares a corner with f.
void
ExpectConsistentTables(const IndexedMeshType * mesh, const Surface & s)
{
  ASSERT_EQ(mesh->GetNumberOfFaces(), static_cast<int>(s.faces.size()));
  std::set<std::pair<std::size_t, std::size_t>> sides;
  for (std::size_t f = 0; f < s.faces.size(); ++f)
  {
    for (unsigned int k = 0; k < 3; ++k)
    {
      const auto fi = static_cast<IndexType>(f);
      EXPECT_EQ(mesh->GetPointIndexForFace(fi, k), s.faces[f][k]);
      const IndexType a = s.faces[f][k];
      const IndexType b = s.faces[f][(k + 1) % 3];
      const int opposite = static_cast<int>(s.faces[f][(k + 2) % 3]);
      sides.insert({ std::min(a, b), std::max(a, b) });
      const int e = mesh->GetConnectingEdgeIndex(a, b);
      ASSERT_GE(e, 0);
      EXPECT_EQ(mesh->GetConnectingEdgeIndex(b, a), e);
      const auto ei = static_cast<IndexType>(e);
      EXPECT_TRUE(mesh->GetMissingPointIndex(ei, 0) == opposite || mesh->GetMissingPointIndex(ei, 1) == opposite);
    }
  }
  EXPECT_EQ(mesh->GetNumberOfEdges(), static_cast<int>(sides.size()));
  for (std::size_t p = 0; p < s.points.size(); ++p)
  {
    const auto pi = static_cast<IndexType>(p);
    std::vector<IndexType> expectedFaces;
    for (std::size_t f = 0; f < s.faces.size(); ++f)
      if (s.faces[f][0] == p || s.faces[f][1] == p || s.faces[f][2] == p)
        expectedFaces.push_back(static_cast<IndexType>(f));
    std::vector<IndexType> faces;
    for (std::size_t k = 0; k < mesh->GetNumberOfFacesForPoint(pi); ++k)
      faces.push_back(mesh->GetFaceIndexForPoint(pi, k));
    EXPECT_EQ(faces, expectedFaces) << "point " << p; // in increasing face order
    std::size_t degree = 0;
    for (const auto & side : sides)
      degree += side.first == p || side.second == p;
    ASSERT_EQ(mesh->GetNumberOfEdgesForPoint(pi), degree);
    for (std::size_t k = 0; k < degree; ++k)
      EXPECT_GE(mesh->GetConnectedPointIndex(pi, mesh->GetEdgeIndexForPoint(pi, k)), 0);
  }
  for (std::size_t f = 0; f < s.faces.size(); ++f)
  {
    std::map<IndexType, int> count;
    const auto fi = static_cast<IndexType>(f);
    for (std::size_t k = 0; k < mesh->GetNumberOfAdjacentFaces(fi); ++k)
      ++count[mesh->GetAdjacentFaceIndex(fi, k)];
    for (std::size_t g = 0; g < s.faces.size(); ++g)
    {
      int shared = 0;
      for (const std::size_t a : s.faces[f])
        for (const std::size_t b : s.faces[g])
          shared += a == b;
      const int expected = g == f ? 0 : shared;
      EXPECT_EQ(count[static_cast<IndexType>(g)], expected) << "faces " << f << " and " << g;
    }
  }
}

TEST(IndexedTriangleMesh, TetrahedronTables)
{
  const Surface tetra = Tetrahedron();
  auto mesh = corvandtest::MakeIndexedMesh(tetra);
  ExpectConsistentTables(mesh, tetra);
  EXPECT_EQ(mesh->GetNumberOfEdges(), 6);
  for (IndexType e = 0; e < 6; ++e)
  {
    // The two corners opposite an edge of a tetrahedron are the two points not on it.
    const int a = mesh->GetPointIndexForEdge(e, 0);
    const int b = mesh->GetPointIndexForEdge(e, 1);
    const int c = mesh->GetMissingPointIndex(e, 0);
    const int d = mesh->GetMissingPointIndex(e, 1);
    EXPECT_EQ(std::set<int>({ a, b, c, d }), std::set<int>({ 0, 1, 2, 3 }));
    EXPECT_EQ(mesh->GetConnectedPointIndex(static_cast<IndexType>(c), e), -1);
  }
  for (IndexType p = 0; p < 4; ++p)
    EXPECT_EQ(mesh->GetNumberOfEdgesForPoint(p), 3u);
  for (IndexType f = 0; f < 4; ++f)
    EXPECT_EQ(mesh->GetNumberOfAdjacentFaces(f), 6); // every other face twice
  // An edge keeps the direction in which its first face passes it: face 0 is (0, 2, 1).
  const auto e02 = static_cast<IndexType>(mesh->GetConnectingEdgeIndex(2, 0));
  EXPECT_EQ(mesh->GetPointIndexForEdge(e02, 0), 0);
  EXPECT_EQ(mesh->GetPointIndexForEdge(e02, 1), 2);
  EXPECT_EQ(mesh->GetMissingPointIndex(e02, 0), 1);
  EXPECT_EQ(mesh->GetConnectingEdgeIndex(0, 0), -1);
}

TEST(IndexedTriangleMesh, IcosahedronAndShuffledCornersTables)
{
  for (const Surface & s : { corvandtest::Icosphere(0), corvandtest::WithShuffledCorners(corvandtest::Icosphere(1), 3) })
  {
    auto mesh = corvandtest::MakeIndexedMesh(s);
    ExpectConsistentTables(mesh, s);
    EXPECT_EQ(mesh->GetNumberOfEdges(), static_cast<int>(3 * s.points.size() - 6));
    for (int e = 0; e < mesh->GetNumberOfEdges(); ++e)
      EXPECT_GE(mesh->GetMissingPointIndex(static_cast<IndexType>(e), 1), 0);
  }
}

TEST(IndexedTriangleMesh, OpenAndNonManifoldMeshes)
{
  // One triangle: three edges with one opposite corner each.
  const Surface triangle{ { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } }, { { 0, 1, 2 } } };
  auto open = corvandtest::MakeIndexedMesh(triangle);
  EXPECT_EQ(open->GetNumberOfEdges(), 3);
  for (IndexType e = 0; e < 3; ++e)
  {
    EXPECT_GE(open->GetMissingPointIndex(e, 0), 0);
    EXPECT_EQ(open->GetMissingPointIndex(e, 1), -1);
  }

  // Three triangles on the edge (0, 1).
  const Surface fan{ { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
                     { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 } } };
  auto mesh = IndexedMeshType::New();
  corvand::SetPointsAndTriangles(mesh.GetPointer(), fan.points, fan.faces);
  ExpectError([&] { mesh->BuildCellLinks(); }, "IndexedTriangleMesh", "Mesh geometry is non-manifold!");

  // A corner beyond the points.
  auto bad = IndexedMeshType::New();
  corvand::SetPointsAndTriangles(bad.GetPointer(), triangle.points, { { 0, 1, 3 } });
  ExpectError([&] { bad->BuildCellLinks(); }, "IndexedTriangleMesh",
              "Cell 0 refers to point 3, but the mesh has 3 points!");
}

// The limits of 16-bit indices are errors, never wrapped indices: a strip of triangles has
// faces + 2 points and 2 faces + 1 edges, so 32767 triangles use every edge index up to 65534 and
// 32768 need one more.
TEST(IndexedTriangleMesh, SixteenBitLimits)
{
  auto strip = [](std::size_t triangles) {
    Surface s;
    for (std::size_t i = 0; i < triangles + 2; ++i)
      s.points.push_back({ static_cast<double>(i / 2), static_cast<double>(i % 2), 0.0 });
    for (std::size_t i = 0; i < triangles; ++i)
      s.faces.push_back(i % 2 ? Face{ i + 1, i, i + 2 } : Face{ i, i + 1, i + 2 });
    return s;
  };
  auto full = corvandtest::MakeIndexedMesh(strip(32767));
  EXPECT_EQ(full->GetNumberOfEdges(), 65535);
  EXPECT_EQ(full->GetNumberOfFaces(), 32767);
  const auto last = static_cast<IndexType>(full->GetConnectingEdgeIndex(32768, 32766));
  EXPECT_EQ(last, 65534);
  EXPECT_EQ(full->GetPointIndexForEdge(last, 0), 32768);
  EXPECT_EQ(full->GetMissingPointIndex(last, 0), 32767);
  EXPECT_EQ(full->GetNumberOfFacesForPoint(32768), 1u);
  EXPECT_EQ(full->GetFaceIndexForPoint(32768, 0), 32766);

  const Surface tooLong = strip(32768);
  auto edges = IndexedMeshType::New();
  corvand::SetPointsAndTriangles(edges.GetPointer(), tooLong.points, tooLong.faces);
  ExpectError([&] { edges->BuildCellLinks(); }, "IndexedTriangleMesh",
              "Mesh has 65536 edges; at most 65535 are supported!");

  Surface cloud;
  cloud.points.assign(65536, Vec3{ 0, 0, 0 });
  auto points = IndexedMeshType::New();
  corvand::SetPointsAndTriangles(points.GetPointer(), cloud.points, {});
  ExpectError([&] { points->BuildCellLinks(); }, "IndexedTriangleMesh",
              "Mesh has 65536 points; at most 65535 are supported!");

  Surface manyFaces;
  manyFaces.points.assign(3, Vec3{ 0, 0, 0 });
  manyFaces.faces.assign(65536, Face{ 0, 1, 2 });
  auto faces = IndexedMeshType::New();
  corvand::SetPointsAndTriangles(faces.GetPointer(), manyFaces.points, manyFaces.faces);
  ExpectError([&] { faces->BuildCellLinks(); }, "IndexedTriangleMesh",
              "Mesh has 65536 faces; at most 65535 are supported!");
}

// A copy is a view of the other mesh's geometry with its own tables; a derived mesh's own fields
// are not touched by it.
TEST(IndexedTriangleMesh, CopySharesGeometryAndCopiesTables)
{
  const Surface s = corvandtest::Icosphere(1);
  auto source = corvandtest::MakeIndexedMesh(s);
  auto copy = SphericalMeshType::New();
  copy->SetPoints(SphericalMeshType::PointsContainer::New());
  copy->InitializeSphericalMap(); // empty
  *copy = source;
  EXPECT_EQ(copy->GetPoints(), source->GetPoints());
  EXPECT_EQ(copy->GetCells(), source->GetCells());
  EXPECT_EQ(static_cast<const SphericalMeshType *>(copy)->GetPointData(), nullptr);
  EXPECT_TRUE(copy->GetSphericalMap().empty());
  ExpectConsistentTables(copy, s);

  // The writable accessor writes into the shared point container.
  copy->GetPoint(IndexType{ 5 })[2] = 7.5;
  EXPECT_EQ(source->GetPoint(IndexType{ 5 })[2], 7.5);
  IndexedMeshType::PointType looked;
  EXPECT_TRUE(source->GetPoint(IndexedMeshType::PointIdentifier{ 5 }, &looked));
  EXPECT_EQ(looked[2], 7.5);
  EXPECT_FALSE(source->GetPoint(IndexedMeshType::PointIdentifier{ 42 }, &looked));

  // The copy outlives its source.
  source = nullptr;
  EXPECT_EQ(copy->GetNumberOfPoints(), 42u);
  EXPECT_EQ(copy->GetNumberOfFaces(), 80);
}

// Point location on the unit icosphere whose surface is its own map.
TEST(SphericalParameterizedTriangleMesh, LocatesDirections)
{
  const Surface s = corvandtest::Icosphere(3);
  auto mesh = corvandtest::MakeSphericalMesh(s, s.points);
  auto point = [](const Vec3 & v) {
    SphericalMeshType::PointType p;
    for (unsigned int k = 0; k < 3; ++k)
      p[k] = v[k];
    return p;
  };

  // Every vertex direction lands on that vertex.
  for (std::size_t i = 0; i < s.points.size(); ++i)
  {
    IndexType face = 0;
    double u = -1, v = -1;
    ASSERT_TRUE(mesh->MapCoordinates(point(s.points[i]), face, u, v, 0.5)) << i;
    const double weight[3] = { 1.0 - u - v, u, v };
    for (unsigned int k = 0; k < 3; ++k)
      EXPECT_NEAR(weight[k], mesh->GetPointIndexForFace(face, k) == i ? 1.0 : 0.0, 1e-9) << "vertex " << i;
  }

  // Random directions land in the face they pass through: the face's spherical triangle holds the
  // direction, and the barycentric point lies on the ray.
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  for (int trial = 0; trial < 500; ++trial)
  {
    Vec3 d{ normal(random), normal(random), normal(random) };
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double & c : d)
      c /= length;
    IndexType face = 0;
    double u = 0, v = 0;
    ASSERT_TRUE(mesh->MapCoordinates(point(d), face, u, v, 0.5));
    const Vec3 & a = s.points[mesh->GetPointIndexForFace(face, 0)];
    const Vec3 & b = s.points[mesh->GetPointIndexForFace(face, 1)];
    const Vec3 & c = s.points[mesh->GetPointIndexForFace(face, 2)];
    EXPECT_GE(corvandtest::Orientation(d, b, c), -1e-12);
    EXPECT_GE(corvandtest::Orientation(a, d, c), -1e-12);
    EXPECT_GE(corvandtest::Orientation(a, b, d), -1e-12);
    EXPECT_GE(u, -1e-9);
    EXPECT_GE(v, -1e-9);
    EXPECT_LE(u + v, 1.0 + 1e-9);
    Vec3 hit;
    for (unsigned int k = 0; k < 3; ++k)
      hit[k] = a[k] + u * (b[k] - a[k]) + v * (c[k] - a[k]);
    const double cross[3] = { hit[1] * d[2] - hit[2] * d[1], hit[2] * d[0] - hit[0] * d[2], hit[0] * d[1] - hit[1] * d[0] };
    EXPECT_NEAR(std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]), 0.0, 1e-12);
    EXPECT_GT(hit[0] * d[0] + hit[1] * d[1] + hit[2] * d[2], 0.0);

    // The antipodal direction does not pass through this face.
    double u2 = 0, v2 = 0;
    EXPECT_FALSE(mesh->CoordinatesInFace(face, point({ -d[0], -d[1], -d[2] }), u2, v2));
  }

  // Corner 0 of a face: u = v = 0. A threshold of 0 offers no candidate; above 4 every face is
  // tried, so even a direction far from the first candidates is found.
  double u = -1, v = -1;
  EXPECT_TRUE(mesh->CoordinatesInFace(10, point(s.points[mesh->GetPointIndexForFace(10, 0)]), u, v));
  EXPECT_NEAR(u, 0.0, 1e-15);
  EXPECT_NEAR(v, 0.0, 1e-15);
  IndexType face = 0;
  EXPECT_FALSE(mesh->MapCoordinates(point(s.points[0]), face, u, v, 0.0));
  EXPECT_TRUE(mesh->MapCoordinates(point(s.points[0]), face, u, v, 4.5));
}

TEST(SphericalParameterizedTriangleMesh, UpdateParameterizationFlagsChangedPoints)
{
  const Surface s = corvandtest::Icosphere(1);
  auto mesh = corvandtest::MakeSphericalMesh(s, s.points);
  auto other = corvandtest::MakeSphericalMesh(s, s.points);
  mesh->SetParameterizationModified(false);
  const auto before = mesh->GetMTime();
  mesh->UpdateParameterization(other);
  EXPECT_EQ(mesh->GetMTime(), before);
  for (IndexType p = 0; p < 42; ++p)
    EXPECT_FALSE(mesh->GetParameterizationModified(p));

  other->GetSphericalMap()[7][1] += 1e-15;
  mesh->UpdateParameterization(other);
  EXPECT_GT(mesh->GetMTime(), before);
  for (IndexType p = 0; p < 42; ++p)
    EXPECT_EQ(mesh->GetParameterizationModified(p), p == 7) << p;
  EXPECT_EQ(mesh->GetSphericalMap()[7], other->GetSphericalMap()[7]);

  // New sphere points start at the origin and count as changed on the first update.
  auto fresh = SphericalMeshType::New();
  *fresh = corvandtest::MakeIndexedMesh(s).GetPointer();
  fresh->InitializeSphericalMap();
  EXPECT_EQ(fresh->GetSphericalMap()[3][0], 0.0);
  fresh->SetParameterizationModified(false);
  fresh->UpdateParameterization(other);
  for (IndexType p = 0; p < 42; ++p)
    EXPECT_TRUE(fresh->GetParameterizationModified(p));

  auto smaller = corvandtest::MakeSphericalMesh(corvandtest::Icosphere(0), corvandtest::Icosphere(0).points);
  ExpectError([&] { mesh->UpdateParameterization(smaller); }, "SphericalParameterizedTriangleMesh",
              "UpdateParameterization: the other spherical map has 12 points, this one 42!");
}

TEST(SphericalParameterizedTriangleMesh, Patches)
{
  const Surface s{ { { 1, 0, 0 }, { -1, 0.5, 0 }, { 0, 0, 1 }, { -0.5, 0, -1 } }, { { 0, 1, 2 }, { 0, 3, 1 } } };
  std::vector<Vec3> map = s.points;
  auto mesh = corvandtest::MakeSphericalMesh(s, map);
  EXPECT_EQ(mesh->GetNumberOfPatches(), 2u);
  EXPECT_EQ(mesh->GetPatchIndexForFace(0), 0u); // x sum exactly 0
  EXPECT_EQ(mesh->GetPatchIndexForFace(1), 1u);
  mesh->GetSphericalMap()[2][0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(mesh->GetPatchIndexForFace(0), 1u);

  // Both charts send the point (1, 0, 0) of their side to the chart's centre and back.
  SphericalMeshType::PointType p;
  p[0] = 1;
  p[1] = 0;
  p[2] = 0;
  const auto q = mesh->MapParameterizationToPatch(p, 0);
  EXPECT_NEAR(q[0], 0.0, 1e-15);
  EXPECT_NEAR(q[1], 0.0, 1e-15);
  const auto back = mesh->MapPatchToParameterization(q, 1);
  EXPECT_NEAR(back[0], -1.0, 1e-15);
}

} // namespace
