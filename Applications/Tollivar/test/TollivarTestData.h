#ifndef TOLLIVAR_TESTDATA_H
#define TOLLIVAR_TESTDATA_H

// Small correspondence meshes for the statistics tests.

#include "MetaMeshIO.h"
#include "TollivarMeshList.h"

#include "itkTriangleCell.h"

#include <array>
#include <map>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tollivartest
{

using MeshType = shape::DoubleMeshType;

// A mesh of the given points and triangles; without triangles, those of an octahedron when there
// are 6 points, else a fan (enough for reading and writing).
inline MeshType::Pointer makeMesh(const std::vector<std::array<double, 3>>& points,
                                  std::vector<std::array<unsigned long, 3>> tri = {})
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
  if (!tri.empty())
    ;
  else if (points.size() == 6)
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

// A subdivided icosahedron on the sphere of the given radius: 10 * 4^level + 2 points, outward
// triangles.
struct Icosphere
{
  std::vector<std::array<double, 3>> points;
  std::vector<std::array<unsigned long, 3>> triangles;
};

inline Icosphere makeIcosphere(unsigned level, double radius = 1.0)
{
  Icosphere s;
  const double t = (1.0 + std::sqrt(5.0)) / 2;
  s.points = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
              {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  s.triangles = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                 {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                 {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  for (unsigned l = 0; l < level; ++l)
  {
    std::map<std::pair<unsigned long, unsigned long>, unsigned long> middle;
    auto mid = [&](unsigned long a, unsigned long b) {
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      auto it = middle.find(key);
      if (it != middle.end())
        return it->second;
      std::array<double, 3> m;
      for (int k = 0; k < 3; ++k)
        m[k] = (s.points[a][k] + s.points[b][k]) / 2;
      s.points.push_back(m);
      middle[key] = s.points.size() - 1;
      return s.points.size() - 1;
    };
    std::vector<std::array<unsigned long, 3>> next;
    for (const auto& tri : s.triangles)
    {
      const unsigned long a = mid(tri[0], tri[1]), b = mid(tri[1], tri[2]), c = mid(tri[2], tri[0]);
      next.push_back({tri[0], a, c});
      next.push_back({tri[1], b, a});
      next.push_back({tri[2], c, b});
      next.push_back({a, b, c});
    }
    s.triangles = next;
  }
  for (auto& p : s.points)
  {
    const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int k = 0; k < 3; ++k)
      p[k] *= radius / n;
  }
  return s;
}

inline void writeMesh(const std::vector<std::array<double, 3>>& points,
                      const std::vector<std::array<unsigned long, 3>>& triangles, const std::string& path)
{
  shape::WriteMetaMesh<MeshType>(makeMesh(points, triangles), path);
}

} // namespace tollivartest

#endif
