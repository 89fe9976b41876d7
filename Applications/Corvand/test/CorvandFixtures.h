#ifndef corvandtest_CorvandFixtures_h
#define corvandtest_CorvandFixtures_h

// Test shapes for Corvand's classes: subdivided icosahedra (12, 42, 162, 642, 2562, 10242 points),
// ellipsoids and a long, bent, waisted shape on the same triangles, rotations of sphere maps, and
// the shapes as meshes or as ".pts"/".fce"/".par" files.

#include "CorvandTypes.h"

#include <array>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace corvandtest
{

using Vec3 = std::array<double, 3>;
using Face = std::array<std::size_t, 3>;
using Matrix3 = std::array<Vec3, 3>; // rows

struct Surface
{
  std::vector<Vec3> points;
  std::vector<Face> faces; // corners counter-clockwise seen from outside
};

// The unit icosahedron subdivided level times: 10 * 4^level + 2 points.
Surface Icosphere(unsigned int level);

// The icosphere with its points scaled by a, b and c along x, y and z.
Surface Ellipsoid(unsigned int level, double a, double b, double c);

// Like anatomy: a shape about 5 long and 1.2 thick, pinched to a third in its middle and bent
// through about 145 degrees, on the icosphere's triangles.
Surface BentPeanut(unsigned int level);

// A population member for the optimiser's benchmarks: an ellipsoid of axes drawn from
// [1.6, 2], [0.9, 1.2] and [0.4, 0.7] on the icosphere of the given level, and its map, the
// icosphere turned by a random rotation. The draws come from `random`, so a fixed seed gives the
// same population every time.
struct MappedSurface
{
  Surface           surface;
  std::vector<Vec3> map;
};
MappedSurface RandomMappedEllipsoid(unsigned int level, std::mt19937 & random);

// Every face's corners rotated cyclically or reversed, chosen at random (fixed seed).
Surface WithShuffledCorners(const Surface & surface, unsigned int seed);

Matrix3 Rotation(const Vec3 & axis, double angle);
std::vector<Vec3> Rotated(const std::vector<Vec3> & points, const Matrix3 & rotation);

corvand::IndexedMeshType::Pointer MakeIndexedMesh(const Surface & surface);
// The surface with the given spherical map (one entry per point) and every flag set.
corvand::SphericalMeshType::Pointer MakeSphericalMesh(const Surface & surface, const std::vector<Vec3> & map);

// Writes prefix.pts and prefix.fce, and prefix.par when a map is given, in the shape file layout
// ("%f %f %f" and "%i %i %i" lines).
void WriteShapeFiles(const std::string & prefix, const Surface & surface, const std::vector<Vec3> * map = nullptr);

// det[a, b, c]: positive when the triangle a, b, c of sphere points turns counter-clockwise seen
// from outside.
double Orientation(const Vec3 & a, const Vec3 & b, const Vec3 & c);

} // namespace corvandtest

#endif
