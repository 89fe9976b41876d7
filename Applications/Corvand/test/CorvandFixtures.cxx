/*
 * Builds test surfaces as plain point and face lists and turns them into meshes or text files. The
 * shapes start from Icosphere; Ellipsoid and BentPeanut move its points but keep its faces, so
 * surfaces of equal level share their point numbering. RandomMappedEllipsoid relies on that to
 * pair an ellipsoid with a rotated sphere as its map. Random values come from the caller's
 * generator or seed, which makes a run repeatable.
 */
#include "CorvandFixtures.h"

#include "CorvandMeshBuilder.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace corvandtest
{

namespace
{

// The length is a divisor, so v must not be the zero vector.
Vec3
Normalized(const Vec3 & v)
{
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  return { v[0] / length, v[1] / length, v[2] / length };
}

} // namespace

// The triple product a . (b x c). It is 1 for the x, y and z unit vectors in this order and -1
// after two of them are swapped; for a surface around the origin, positive means that the face
// turns counter-clockwise seen from outside.
double
Orientation(const Vec3 & a, const Vec3 & b, const Vec3 & c)
{
  return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
}

Surface
Icosphere(unsigned int level)
{
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  Surface s;
  const Vec3 base[12] = { { -1, t, 0 }, { 1, t, 0 },  { -1, -t, 0 }, { 1, -t, 0 }, { 0, -1, t }, { 0, 1, t },
                          { 0, -1, -t }, { 0, 1, -t }, { t, 0, -1 },  { t, 0, 1 },  { -t, 0, -1 }, { -t, 0, 1 } };
  for (const Vec3 & p : base)
    s.points.push_back(Normalized(p));
  s.faces = { { 0, 11, 5 }, { 0, 5, 1 },  { 0, 1, 7 },   { 0, 7, 10 }, { 0, 10, 11 }, { 1, 5, 9 }, { 5, 11, 4 },
              { 11, 10, 2 }, { 10, 7, 6 }, { 7, 1, 8 },   { 3, 9, 4 },  { 3, 4, 2 },   { 3, 2, 6 }, { 3, 6, 8 },
              { 3, 8, 9 },  { 4, 9, 5 },  { 2, 4, 11 },  { 6, 2, 10 }, { 8, 6, 7 },   { 9, 8, 1 } };
  // Turns every base face outward, whatever order the table lists its corners in. The subdivision
  // below keeps that sense.
  for (Face & f : s.faces)
    if (Orientation(s.points[f[0]], s.points[f[1]], s.points[f[2]]) < 0)
      std::swap(f[1], f[2]);

  for (unsigned int l = 0; l < level; ++l)
  {
    // Two faces share each edge. Remembering its midpoint gives both the same new point; without
    // this the faces would come apart along their edges.
    std::map<std::pair<std::size_t, std::size_t>, std::size_t> middle;
    auto midpoint = [&](std::size_t a, std::size_t b) {
      // The smaller index goes first, so the edge is found from either face, as (3, 7) or as (7,
      // 3).
      const auto key = std::make_pair(std::min(a, b), std::max(a, b));
      const auto found = middle.find(key);
      if (found != middle.end())
        return found->second;
      const Vec3 & p = s.points[a];
      const Vec3 & q = s.points[b];
      // The new point is complete before push_back runs, which matters because p and q refer into
      // the vector that may be reallocated. The sum needs no halving, since normalizing sets its
      // length.
      s.points.push_back(Normalized({ p[0] + q[0], p[1] + q[1], p[2] + q[2] }));
      middle[key] = s.points.size() - 1;
      return s.points.size() - 1;
    };
    std::vector<Face> faces;
    for (const Face & f : s.faces)
    {
      const std::size_t ab = midpoint(f[0], f[1]);
      const std::size_t bc = midpoint(f[1], f[2]);
      const std::size_t ca = midpoint(f[2], f[0]);
      // Three corner triangles and the middle one replace each face, so level 1 has 80 faces and
      // level 2 has 320.
      faces.push_back({ f[0], ab, ca });
      faces.push_back({ f[1], bc, ab });
      faces.push_back({ f[2], ca, bc });
      faces.push_back({ ab, bc, ca });
    }
    s.faces = faces;
  }
  return s;
}

Surface
Ellipsoid(unsigned int level, double a, double b, double c)
{
  Surface s = Icosphere(level);
  for (Vec3 & p : s.points)
    p = { a * p[0], b * p[1], c * p[2] };
  return s;
}

MappedSurface
RandomMappedEllipsoid(unsigned int level, std::mt19937 & random)
{
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // The ranges do not overlap, so a > b > c holds for every draw and the three axes stay distinct.
  const double a = 1.6 + 0.4 * uniform(random);
  const double b = 0.9 + 0.3 * uniform(random);
  const double c = 0.4 + 0.3 * uniform(random);
  // Values in a braced list are drawn from left to right, so a given generator state yields the
  // same axis everywhere.
  const Vec3   axis{ uniform(random) - 0.5, uniform(random) - 0.5, uniform(random) - 0.5 };
  const double angle = 6.283185307179586 * uniform(random);
  return { Ellipsoid(level, a, b, c), Rotated(Icosphere(level).points, Rotation(axis, angle)) };
}

Surface
BentPeanut(unsigned int level)
{
  Surface s = Icosphere(level);
  const double bendRadius = 2.0;
  for (Vec3 & p : s.points)
  {
    // The length runs from -2.5 to 2.5, which on a circle of radius 2 spans 1.25 radians to either
    // side.
    const double along = 2.5 * p[0];
    // The waist is at p[0] = 0, where the thickness is 0.6 * 0.55 = 0.33; at the ends it is almost
    // 0.6.
    const double thickness = 0.6 * (1.0 - 0.45 * std::exp(-(p[0] / 0.35) * (p[0] / 0.35)));
    const double y = thickness * p[1];
    const double z = thickness * p[2];
    const double angle = along / bendRadius;
    // Wraps the long axis round a circle centred at (0, 2). As y stays well below the radius,
    // bendRadius - y remains positive and the shape does not fold over the centre.
    p = { (bendRadius - y) * std::sin(angle), bendRadius - (bendRadius - y) * std::cos(angle), z };
  }
  return s;
}

Surface
WithShuffledCorners(const Surface & surface, unsigned int seed)
{
  Surface s = surface;
  std::mt19937 random(seed);
  for (Face & f : s.faces)
  {
    // The shift alone keeps a face's turning sense; the swap below reverses it, for some of the
    // faces only.
    const unsigned int shift = random() % 3;
    f = { f[shift], f[(shift + 1) % 3], f[(shift + 2) % 3] };
    if (random() % 2)
      std::swap(f[1], f[2]);
  }
  return s;
}

Matrix3
Rotation(const Vec3 & axis, double angle)
{
  const Vec3 u = Normalized(axis);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  // Rodrigues' formula, with the matrix given by rows. For a quarter turn about z, r[1][0] is 1,
  // which takes the x axis to the y axis.
  const double C = 1.0 - c;
  return { Vec3{ c + u[0] * u[0] * C, u[0] * u[1] * C - u[2] * s, u[0] * u[2] * C + u[1] * s },
           Vec3{ u[1] * u[0] * C + u[2] * s, c + u[1] * u[1] * C, u[1] * u[2] * C - u[0] * s },
           Vec3{ u[2] * u[0] * C - u[1] * s, u[2] * u[1] * C + u[0] * s, c + u[2] * u[2] * C } };
}

std::vector<Vec3>
Rotated(const std::vector<Vec3> & points, const Matrix3 & r)
{
  std::vector<Vec3> result;
  result.reserve(points.size());
  for (const Vec3 & p : points)
    result.push_back({ r[0][0] * p[0] + r[0][1] * p[1] + r[0][2] * p[2], r[1][0] * p[0] + r[1][1] * p[1] + r[1][2] * p[2],
                       r[2][0] * p[0] + r[2][1] * p[1] + r[2][2] * p[2] });
  return result;
}

corvand::IndexedMeshType::Pointer
MakeIndexedMesh(const Surface & surface)
{
  auto mesh = corvand::IndexedMeshType::New();
  corvand::SetPointsAndTriangles(mesh.GetPointer(), surface.points, surface.faces);
  // The links are made from the cells, so the triangles have to be in the mesh first.
  mesh->BuildCellLinks();
  return mesh;
}

corvand::SphericalMeshType::Pointer
MakeSphericalMesh(const Surface & surface, const std::vector<Vec3> & map)
{
  if (map.size() != surface.points.size())
    throw std::invalid_argument("MakeSphericalMesh: one sphere position per point");
  auto mesh = corvand::SphericalMeshType::New();
  corvand::SetPointsAndTriangles(mesh.GetPointer(), surface.points, surface.faces);
  mesh->BuildCellLinks();
  // The loop below assigns to existing entries by index, so the map has to be initialised before
  // it.
  mesh->InitializeSphericalMap();
  for (std::size_t i = 0; i < map.size(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      mesh->GetSphericalMap()[i][k] = map[i][k];
  mesh->SetParameterizationModified(true);
  return mesh;
}

void
WriteShapeFiles(const std::string & prefix, const Surface & surface, const std::vector<Vec3> * map)
{
  auto writePoints = [](const std::string & path, const std::vector<Vec3> & points) {
    FILE * file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
      throw std::runtime_error("cannot write " + path);
    // Six decimals are written, so a coordinate read back can differ from the surface's by up to
    // 5e-7.
    for (const Vec3 & p : points)
      std::fprintf(file, "%f %f %f\n", p[0], p[1], p[2]);
    std::fclose(file);
  };
  writePoints(prefix + ".pts", surface.points);
  FILE * file = std::fopen((prefix + ".fce").c_str(), "w");
  if (file == nullptr)
    throw std::runtime_error("cannot write " + prefix + ".fce");
  for (const Face & f : surface.faces)
    std::fprintf(file, "%i %i %i\n", static_cast<int>(f[0]), static_cast<int>(f[1]), static_cast<int>(f[2]));
  std::fclose(file);
  // Without a map no .par file is written, and one left from an earlier call with the same prefix
  // stays in place.
  if (map != nullptr)
    writePoints(prefix + ".par", *map);
}

} // namespace corvandtest
