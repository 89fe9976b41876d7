#ifndef VELLUMOR_TESTDATA_H
#define VELLUMOR_TESTDATA_H

// Small fixtures of the viewer's tests: a flat unit square in the z = 0 plane (it faces the
// camera after a camera reset) as legacy VTK and as Meta mesh, and attribute files.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"
#include "itkTriangleCell.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vellumortest
{

inline void WriteSquareVtk(const std::string& path)
{
  shapetest::WriteFile(path, "# vtk DataFile Version 3.0\nsquare\nASCII\nDATASET POLYDATA\n"
                             "POINTS 4 float\n0 0 0 1 0 0 1 1 0 0 1 0\nPOLYGONS 2 8\n3 0 1 2\n3 0 2 3\n");
}

inline void WriteSquareMeta(const std::string& path)
{
  auto mesh = shape::DoubleMeshType::New();
  const double xy[4][2] = { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
  for (unsigned i = 0; i < 4; ++i)
  {
    shape::DoubleMeshType::PointType p;
    p[0] = xy[i][0];
    p[1] = xy[i][1];
    p[2] = 0;
    mesh->SetPoint(i, p);
  }
  const unsigned triangles[2][3] = { { 0, 1, 2 }, { 0, 2, 3 } };
  for (unsigned c = 0; c < 2; ++c)
  {
    shape::DoubleMeshType::CellAutoPointer cell;
    cell.TakeOwnership(new itk::TriangleCell<shape::DoubleMeshType::CellType>);
    for (unsigned k = 0; k < 3; ++k)
      cell->SetPointId(k, triangles[c][k]);
    mesh->SetCell(c, cell);
  }
  shape::WriteMetaMesh<shape::DoubleMeshType>(mesh, path);
}

// An attribute file in the viewer's layout with the given tuples.
inline void WriteAttributes(const std::string& path, int dimension, const std::vector<double>& values)
{
  std::ostringstream out;
  out << "NUMBER_OF_POINTS=" << values.size() / dimension << "\nDIMENSION=" << dimension << "\nTYPE=x\n";
  for (double v : values)
    out << v << ' ';
  shapetest::WriteFile(path, out.str());
}

// Rendering tests need an X display (scripts/test runs them under xvfb-run).
inline bool HaveDisplay()
{
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

inline std::vector<double> Repeat(double value, size_t count)
{
  return std::vector<double>(count, value);
}

} // namespace vellumortest

#endif
