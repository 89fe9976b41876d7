#ifndef TOLLIVAR_TESTDATA_H
#define TOLLIVAR_TESTDATA_H

// Small correspondence meshes for the statistics tests.

#include "MetaMeshIO.h"
#include "TollivarMeshList.h"

#include "itkTriangleCell.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace tollivartest
{

using MeshType = shape::DoubleMeshType;

// An octahedron-like closed mesh: points given, triangles of an octahedron when there are 6
// points, else a fan (enough for reading and writing).
inline MeshType::Pointer makeMesh(const std::vector<std::array<double, 3>>& points)
{
  auto mesh = MeshType::New();
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    MeshType::PointType p;
    p[0] = points[i][0];
    p[1] = points[i][1];
    p[2] = points[i][2];
    mesh->SetPoint(i, p);
  }
  std::vector<std::array<unsigned long, 3>> tri;
  if (points.size() == 6)
    tri = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  else
    for (unsigned long i = 1; i + 1 < points.size(); ++i)
      tri.push_back({0, i, i + 1});
  using TriangleType = itk::TriangleCell<MeshType::CellType>;
  for (std::size_t c = 0; c < tri.size(); ++c)
  {
    MeshType::CellAutoPointer cell;
    cell.TakeOwnership(new TriangleType);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, tri[c][k]);
    mesh->SetCell(c, cell);
  }
  return mesh;
}

// The unit octahedron (+x, -x, +y, -y, +z, -z), outward triangles.
inline std::vector<std::array<double, 3>> octahedron(double radius = 1.0)
{
  return {{radius, 0, 0}, {-radius, 0, 0}, {0, radius, 0}, {0, -radius, 0}, {0, 0, radius}, {0, 0, -radius}};
}

inline void writeMesh(const std::vector<std::array<double, 3>>& points, const std::string& path)
{
  auto mesh = makeMesh(points);
  shape::WriteMetaMesh<MeshType>(mesh, path);
}

} // namespace tollivartest

#endif
