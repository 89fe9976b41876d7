/*
 * Makes the geometry for the tests as plain arrays of doubles and converts it to ITK meshes only
 * at the end. A test takes a sphere from IcoSphere, bends it with MapPoints, often through
 * Rotation and Apply, and passes it to ToItkMesh; PointsOf leads back from an ITK mesh to arrays
 * for comparison. Vertex order is kept along the whole path, so one index names the same sample on
 * the sphere, on a mapped surface and in the points read back. Many checks compare by index and
 * rest on this.
 */
#ifndef VANTROPE_TEST_FIXTURES_H
#define VANTROPE_TEST_FIXTURES_H

// Small mesh fixtures for Vantrope's tests: a subdivided icosahedron on the unit sphere and point
// maps of it (ellipsoids and other smooth shapes), as ITK float meshes.

#include "MeshTypes.h"
#include "itkTriangleCell.h"

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace vantropetest
{

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

struct TriMesh
{
  std::vector<Vec3> points;
  std::vector<std::array<unsigned, 3>> triangles;
};

// The vector must not be zero, since its length is the divisor.
inline Vec3 normalized(const Vec3& v)
{
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return {v[0] / n, v[1] / n, v[2] / n};
}

// The icosahedron subdivided with n segments per edge and projected onto the unit sphere:
// 10n^2+2 points, 20n^2 triangles facing outward.
inline TriMesh IcoSphere(unsigned n)
{
  // The two numbers satisfy a^2 + b^2 = 1 (0.276 + 0.724), so the twelve corners already lie on
  // the unit sphere.
  const double a = 0.5257311121191336, b = 0.8506508083520399;
  const Vec3 v[12] = {{-a, 0, b}, {a, 0, b}, {-a, 0, -b}, {a, 0, -b}, {0, b, a},  {0, b, -a},
                      {0, -b, a}, {0, -b, -a}, {b, a, 0}, {-b, a, 0}, {b, -a, 0}, {-b, -a, 0}};
  const unsigned f[20][3] = {{0, 4, 1},  {0, 9, 4},  {9, 5, 4},  {4, 5, 8},  {4, 8, 1},  {8, 10, 1}, {8, 3, 10},
                             {5, 3, 8},  {5, 2, 3},  {2, 7, 3},  {7, 10, 3}, {7, 6, 10}, {7, 11, 6}, {11, 0, 6},
                             {0, 1, 6},  {6, 1, 10}, {9, 0, 11}, {9, 11, 2}, {9, 2, 5},  {7, 2, 11}};
  TriMesh mesh;
  std::map<std::tuple<long, long, long>, unsigned> index;
  auto vertex = [&](const Vec3& p) {
    const Vec3 q = normalized(p);
    // Neighbouring faces compute the points of their shared edge separately and may differ in the
    // last bits. Rounding to seven decimals gives both the same key, so the point is stored once
    // and the mesh stays closed.
    const auto key = std::make_tuple(std::lround(q[0] * 1e7), std::lround(q[1] * 1e7), std::lround(q[2] * 1e7));
    auto it = index.find(key);
    if (it != index.end())
      return it->second;
    const unsigned id = static_cast<unsigned>(mesh.points.size());
    mesh.points.push_back(q);
    index.emplace(key, id);
    return id;
  };
  // The corners are entered first, so they are vertices 0 to 11 at every level; vertex 0 is (-a,
  // 0, b).
  for (int i = 0; i < 12; ++i)
    vertex(v[i]);
  for (const auto& face : f)
  {
    const Vec3 &A = v[face[0]], &B = v[face[1]], &C = v[face[2]];
    // Grid point of a face: r steps from A towards B, then l steps parallel to the edge from B to
    // C, with l at most r. For n = 4, at(0, 0) is A, at(4, 0) is B and at(4, 4) is C.
    auto at = [&](unsigned r, unsigned l) {
      Vec3 p;
      for (int d = 0; d < 3; ++d)
        p[d] = A[d] + r * (B[d] - A[d]) / n + l * (C[d] - B[d]) / n;
      return vertex(p);
    };
    // Row r adds r triangles of one orientation and r - 1 of the other, n^2 for each face; for n =
    // 4 that is 1 + 3 + 5 + 7 = 16.
    for (unsigned r = 1; r <= n; ++r)
      for (unsigned l = 1; l <= r; ++l)
      {
        mesh.triangles.push_back({at(r, l), at(r - 1, l - 1), at(r, l - 1)});
        if (l < r)
          mesh.triangles.push_back({at(r, l), at(r - 1, l), at(r - 1, l - 1)});
      }
  }
  // Face outward.
  for (auto& t : mesh.triangles)
  {
    const Vec3 &p = mesh.points[t[0]], &q = mesh.points[t[1]], &r = mesh.points[t[2]];
    const Vec3 e1 = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, e2 = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const Vec3 nrm = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    // On a sphere about the origin the corner p itself points outward. A normal against it means
    // the corners run the wrong way round, and swapping two of them turns the triangle over.
    if (nrm[0] * p[0] + nrm[1] * p[1] + nrm[2] * p[2] < 0)
      std::swap(t[1], t[2]);
  }
  return mesh;
}

// Moves the points and leaves the triangles alone, so numbering and topology are those of the
// input. A map that mirrors space would therefore leave the triangles facing inward.
inline TriMesh MapPoints(const TriMesh& mesh, const std::function<Vec3(const Vec3&)>& f)
{
  TriMesh out = mesh;
  for (auto& p : out.points)
    p = f(p);
  return out;
}

inline Vec3 Apply(const Mat3& m, const Vec3& p)
{
  Vec3 r{0, 0, 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[i] += m[i][j] * p[j];
  return r;
}

// The transpose of a rotation is its inverse, which is how the tests undo kQ and kMoveR.
inline Mat3 Transposed(const Mat3& m)
{
  Mat3 t;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[i][j] = m[j][i];
  return t;
}

// Rotation by `angle` radians about the unit axis u (Rodrigues).
inline Mat3 Rotation(Vec3 u, double angle)
{
  // Callers may pass an axis of any length other than zero, such as {1, 2, 3}.
  u = normalized(u);
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return Mat3{Vec3{t * u[0] * u[0] + c, t * u[0] * u[1] - s * u[2], t * u[0] * u[2] + s * u[1]},
              Vec3{t * u[0] * u[1] + s * u[2], t * u[1] * u[1] + c, t * u[1] * u[2] - s * u[0]},
              Vec3{t * u[0] * u[2] - s * u[1], t * u[1] * u[2] + s * u[0], t * u[2] * u[2] + c}};
}

inline shape::FloatMeshType::Pointer ToItkMesh(const TriMesh& m)
{
  using MeshType = shape::FloatMeshType;
  auto mesh = MeshType::New();
  for (size_t i = 0; i < m.points.size(); ++i)
  {
    MeshType::PointType p;
    p[0] = m.points[i][0];
    p[1] = m.points[i][1];
    p[2] = m.points[i][2];
    mesh->SetPoint(i, p);
  }
  using TriangleType = itk::TriangleCell<MeshType::CellType>;
  for (size_t i = 0; i < m.triangles.size(); ++i)
  {
    MeshType::CellAutoPointer cell;
    // The auto pointer owns the new triangle until SetCell hands it over to the mesh, so nothing
    // is deleted here.
    cell.TakeOwnership(new TriangleType);
    for (unsigned k = 0; k < 3; ++k)
      cell->SetPointId(k, m.triangles[i][k]);
    mesh->SetCell(i, cell);
  }
  return mesh;
}

inline std::vector<Vec3> PointsOf(const shape::FloatMeshType* mesh)
{
  std::vector<Vec3> points;
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it)
    points.push_back({it.Value()[0], it.Value()[1], it.Value()[2]});
  return points;
}

} // namespace vantropetest

#endif
