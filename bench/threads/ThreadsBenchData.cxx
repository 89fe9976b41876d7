// Writes the inputs of bench/threads/run.
//
//   ThreadsBenchData corvand folder shapes     a Corvand study: ellipsoids of 2,562 points (semi-axes
//                                              drawn from fixed ranges) whose sphere maps are turned by
//                                              random rotations, the 642 points of a subdivided
//                                              icosahedron as the model's landmarks and its 162 points
//                                              as the results' landmarks: shapes.txt, lm.pts, out.pts
//   ThreadsBenchData tollivar folder subjects  a Tollivar study: spheres of 3,970 points (62 rings of
//                                              64 plus the poles) with noise, two groups and an age,
//                                              a small group difference at a patch: list.txt
//
// Random numbers come from fixed seeds: every call writes the same files.

#include "CorvandFixtures.h"
#include "MetaMeshIO.h"
#include "TollivarTestData.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{

int
Corvand(const std::string & folder, unsigned int shapes)
{
  std::mt19937 random(7);
  const corvandtest::Surface landmarks = corvandtest::Icosphere(3);
  const corvandtest::Surface output = corvandtest::Icosphere(2);
  corvandtest::WriteShapeFiles(folder + "/lm",
                               { corvandtest::Rotated(landmarks.points, corvandtest::Rotation({ 1, 2, 3 }, 0.05)),
                                 landmarks.faces });
  corvandtest::WriteShapeFiles(folder + "/out",
                               { corvandtest::Rotated(output.points, corvandtest::Rotation({ -2, 1, 1 }, 0.3)),
                                 output.faces });
  std::ofstream list(folder + "/shapes.txt");
  for (unsigned int i = 0; i < shapes; ++i)
  {
    const corvandtest::MappedSurface shape = corvandtest::RandomMappedEllipsoid(4, random);
    const std::string name = "s" + std::to_string(i);
    corvandtest::WriteShapeFiles(folder + "/" + name, shape.surface, &shape.map);
    list << name << ".pts\n";
  }
  return list.close(), list ? 0 : 1;
}

int
Tollivar(const std::string & folder, unsigned int subjects)
{
  constexpr unsigned int rings = 62, segments = 64;
  std::vector<std::array<double, 3>> points{ { 0, 0, 10 } };
  for (unsigned int r = 1; r <= rings; ++r)
  {
    const double theta = M_PI * r / (rings + 1);
    for (unsigned int s = 0; s < segments; ++s)
    {
      const double phi = 2 * M_PI * s / segments;
      points.push_back({ 10 * std::sin(theta) * std::cos(phi), 10 * std::sin(theta) * std::sin(phi), 10 * std::cos(theta) });
    }
  }
  points.push_back({ 0, 0, -10 });
  const unsigned long last = points.size() - 1;
  auto at = [](unsigned int r, unsigned int s) { return 1 + (r - 1) * segments + s % segments; };
  std::vector<std::array<unsigned long, 3>> triangles;
  for (unsigned int s = 0; s < segments; ++s)
  {
    triangles.push_back({ 0, at(1, s), at(1, s + 1) });
    for (unsigned int r = 1; r < rings; ++r)
    {
      triangles.push_back({ at(r, s), at(r + 1, s), at(r + 1, s + 1) });
      triangles.push_back({ at(r, s), at(r + 1, s + 1), at(r, s + 1) });
    }
    triangles.push_back({ at(rings, s), last, at(rings, s + 1) });
  }
  const auto reference = tollivartest::makeMesh(points, triangles);

  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 0.02);
  std::ofstream list(folder + "/list.txt");
  list << "#groupID scalingFactor meshfile age\n";
  for (unsigned int i = 0; i < subjects; ++i)
  {
    const bool second = i >= subjects / 2;
    const double age = 20 + (i * 37) % 50;
    auto moved = shape::DoubleMeshType::PointsContainer::New();
    for (std::size_t p = 0; p < points.size(); ++p)
    {
      const double f = 1 + noise(random) + (p < 20 && second ? 0.02 : 0.0) + (p % 50 == 1 ? (age - 45) / 2000 : 0.0);
      shape::DoubleMeshType::PointType q;
      for (int k = 0; k < 3; ++k)
        q[k] = points[p][k] * f + noise(random);
      moved->InsertElement(p, q);
    }
    auto mesh = shape::DoubleMeshType::New();
    mesh->SetPoints(moved);
    mesh->SetCells(reference->GetCells());
    const std::string path = folder + "/case" + std::to_string(i) + ".meta";
    shape::WriteMetaMesh<shape::DoubleMeshType>(mesh, path);
    list << (second ? 1 : 0) << " 1.0 " << path << " " << age << "\n";
  }
  return list.close(), list ? 0 : 1;
}

} // namespace

int
main(int argc, char * argv[])
{
  const std::string what = argc == 4 ? argv[1] : "";
  if (what != "corvand" && what != "tollivar")
  {
    std::cerr << "usage: ThreadsBenchData corvand|tollivar folder count\n";
    return 2;
  }
  const auto count = static_cast<unsigned int>(std::strtoul(argv[3], nullptr, 10));
  return what == "corvand" ? Corvand(argv[2], count) : Tollivar(argv[2], count);
}
