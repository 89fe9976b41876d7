// Dunmire: reads an Open Inventor text mesh (Coordinate3 points and an indexed face or triangle
// set) and writes it as a Meta mesh file in a fixed text layout.

#include "OutputFile.h"
#include "argio.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

int usage()
{
  std::cout << "Dunmire $Revision: 1.1 $" << std::endl
            << "usage: Dunmire infile outfile [-flipTriangle] [-v]" << std::endl
            << std::endl
            << "infile               input iv mesh file" << std::endl
            << "outfile              output meta file" << std::endl
            << "-flipTriangle        flip all the triangles" << std::endl
            << std::endl
            << std::endl;
  return 0;
}

class InventorMeshConverter
{
public:
  explicit InventorMeshConverter(bool flip)
    : m_Flip(flip)
  {
  }

  // Reads the point list and the triangle list; returns false with a message on failure.
  bool readInput(const std::string& fileName, std::string& error)
  {
    std::ifstream in(fileName);
    if (!in)
    {
      error = "cannot open \"" + fileName + "\"";
      return false;
    }
    std::string line;
    if (!findListStart(in, {"Coordinate3"}, line))
    {
      error = "no Coordinate3 point list found";
      return false;
    }
    if (!readList(in, line, [this](const char* text) { return readPoints(text); }))
    {
      error = "the point list ends before its \"]\"";
      return false;
    }
    // The face set may stand anywhere, before the points too: search from the start.
    in.clear();
    in.seekg(0);
    if (!findListStart(in, {"IndexedFaceSet", "IndexedTriangleStripSet", "IndexedTriangleSet"}, line))
    {
      error = "no indexed face set found";
      return false;
    }
    if (!readList(in, line, [this](const char* text) { return readTriangles(text); }))
    {
      error = "the index list ends before its \"]\"";
      return false;
    }
    return true;
  }

  bool check(std::string& error) const
  {
    const long numberOfPoints = static_cast<long>(m_Points.size() / 3);
    if (numberOfPoints == 0)
    {
      error = "no point was read";
      return false;
    }
    for (float coordinate : m_Points)
      if (!std::isfinite(coordinate))
      {
        error = "a point coordinate is not a finite single-precision number";
        return false;
      }
    for (int corner : m_Corners)
      if (corner < 0 || corner >= numberOfPoints)
      {
        error = "a triangle names point " + std::to_string(corner) + ", which does not exist";
        return false;
      }
    return true;
  }

  bool writeOutput(const std::string& fileName) const
  {
    std::ostringstream out;
    out << "ObjectType = Mesh\n"
        << "NDims = 3\n"
        << "ID = 0\n"
        << "TransformMatrix = 1 0 0 0 1 0 0 0 1\n"
        << "Offset = 0 0 0\n"
        << "CenterOfRotation = 0 0 0\n"
        << "ElementSpacing = 1 1 1\n"
        << "PointType = MET_FLOAT\n"
        << "PointDataType = MET_FLOAT\n"
        << "CellDataType = MET_FLOAT\n"
        << "NCellTypes = 1\n"
        << "PointDim = ID x y ...\n"
        << "NPoints = " << m_Points.size() / 3 << "\n"
        << "Points = \n";
    for (size_t i = 0; i < m_Points.size() / 3; ++i)
      out << i << " " << m_Points[3 * i] << " " << m_Points[3 * i + 1] << " " << m_Points[3 * i + 2] << "\n";
    out << "\n"
        << "CellType = TRI\n"
        << "NCells = " << m_Corners.size() / 3 << "\n"
        << "Cells = \n";
    for (size_t j = 0; j < m_Corners.size() / 3; ++j)
    {
      const int* t = &m_Corners[3 * j];
      if (m_Flip)
        out << j << " " << t[2] << " " << t[1] << " " << t[0] << "\n";
      else
        out << j << " " << t[0] << " " << t[1] << " " << t[2] << "\n";
    }
    return shape::WriteTextFile(fileName, out.str());
  }

private:
  // Finds the first line holding one of the keywords, then the first line after it holding "[".
  static bool findListStart(std::istream& in, std::initializer_list<const char*> keywords, std::string& line)
  {
    bool found = false;
    while (!found && std::getline(in, line))
      for (const char* k : keywords)
        found = found || line.find(k) != std::string::npos;
    if (!found)
      return false;
    while (std::getline(in, line))
      if (line.find('[') != std::string::npos)
        return true;
    return false;
  }

  // Hands the list's text to read, line by line, starting after the "[" of the first line, until a
  // line that holds "]". False when the file ends first.
  template <class Reader>
  static bool readList(std::istream& in, std::string line, Reader read)
  {
    const auto bracket = line.find('[');
    std::string text = bracket == std::string::npos ? line : line.substr(bracket + 1);
    for (;;)
    {
      read(text.c_str());
      if (line.find(']') != std::string::npos)
        return true;
      if (!std::getline(in, line))
        return false;
      text = line;
    }
  }

  void readPoints(const char* text)
  {
    double x, y, z;
    const char* at = text;
    while (std::sscanf(at, " %lf %lf %lf", &x, &y, &z) == 3)
    {
      m_Points.insert(m_Points.end(), {float(x), float(y), float(z)});
      at = std::strchr(at, ',');
      if (at == nullptr)
        break;
      ++at;
    }
  }

  void readTriangles(const char* text)
  {
    int a, b, c, end = -1;
    const char* at = text;
    for (;;)
    {
      end = -1;
      // A group ends with -1 itself, not with a number that begins with it (-12).
      if (std::sscanf(at, " %d , %d , %d , -1%n", &a, &b, &c, &end) != 3 || end < 0 ||
          std::isdigit(static_cast<unsigned char>(at[end])))
        break;
      m_Corners.insert(m_Corners.end(), {a, b, c});
      at = std::strstr(at, "-1,");
      if (at == nullptr)
        break;
      at += 3;
    }
  }

  std::vector<float> m_Points;
  std::vector<int> m_Corners;
  bool m_Flip;
};

} // namespace

int main(int argc, const char* argv[])
{
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage();
  InventorMeshConverter converter(ipExistsArgument(argv, "-flipTriangle"));
  std::string error;
  if (!converter.readInput(argv[1], error) || !converter.check(error))
  {
    std::cerr << "Error: " << argv[1] << ": " << error << "; nothing written." << std::endl;
    return 1;
  }
  if (!converter.writeOutput(argv[2]))
  {
    std::cerr << "Error: cannot write \"" << argv[2] << "\"." << std::endl;
    return 1;
  }
  return 0;
}
