// Dunmire: reads an Open Inventor text mesh (Coordinate3 points and an indexed face, triangle or
// triangle strip set) and writes it as a Meta mesh file of triangles in a fixed text layout.

#include "FileCheckSupport.h"
#include "NumberText.h"
#include "OutputFile.h"
#include "TextLine.h"
#include "argio.h"

#include <algorithm>
#include <climits>
#include <cmath>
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
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
    {
      error = "cannot open \"" + fileName + "\"";
      return false;
    }
    std::string line, list;
    if (!findListStart(in, {"Coordinate3"}, line))
    {
      error = "no Coordinate3 point list found";
      return false;
    }
    if (!readList(in, line, list))
    {
      error = "the point list ends before its \"]\"";
      return false;
    }
    if (!readPoints(list, error))
      return false;
    // The face set may stand anywhere, before the points too: search from the start.
    in.clear();
    in.seekg(0);
    std::string keyword;
    if (!findListStart(in, {"IndexedFaceSet", "IndexedTriangleStripSet", "IndexedTriangleSet"}, line, &keyword))
    {
      error = "no indexed face set found";
      return false;
    }
    if (!readList(in, line, list))
    {
      error = "the index list ends before its \"]\"";
      return false;
    }
    return readTriangles(list, keyword == "IndexedTriangleStripSet", error);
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
  // Finds the first line holding one of the keywords (the one found goes to *which), then the first
  // line after it holding "[".
  static bool findListStart(std::istream& in, std::initializer_list<const char*> keywords, std::string& line,
                            std::string* which = nullptr)
  {
    bool found = false;
    while (!found && shape::ReadTextLine(in, line))
      for (const char* k : keywords)
        if (!found && line.find(k) != std::string::npos)
        {
          found = true;
          if (which != nullptr)
            *which = k;
        }
    if (!found)
      return false;
    while (shape::ReadTextLine(in, line))
      if (line.find('[') != std::string::npos)
        return true;
    return false;
  }

  // The list's text: from after the "[" of the first line up to the first line that holds "]",
  // without that "]" and what follows it. False when the file ends first.
  static bool readList(std::istream& in, std::string line, std::string& list)
  {
    const auto bracket = line.find('[');
    std::string text = bracket == std::string::npos ? line : line.substr(bracket + 1);
    list.clear();
    for (;;)
    {
      const auto end = text.find(']');
      list += text.substr(0, end);
      list += '\n';
      if (end != std::string::npos)
        return true;
      if (!shape::ReadTextLine(in, line))
        return false;
      text = line;
    }
  }

  // The list's entries: commas and white space both separate them, so "1 0 0, 0 1 0", "0 1 2 -1"
  // and "0, 1 , 2 ,-1" read alike.
  static std::vector<std::string> entries(std::string list)
  {
    std::replace(list.begin(), list.end(), ',', ' ');
    return shape::filecheck::words(list);
  }

  bool readPoints(const std::string& list, std::string& error)
  {
    const auto values = entries(list);
    for (const auto& value : values)
    {
      double v = 0;
      if (!shape::ParseWholeReal(value, v))
      {
        error = "the point list holds \"" + value + "\", which is not a number";
        return false;
      }
      m_Points.push_back(static_cast<float>(v));
    }
    if (values.size() % 3 != 0)
    {
      error = "the point list holds " + std::to_string(values.size()) + " numbers, not three per point";
      return false;
    }
    return true;
  }

  // Faces are runs of point indices ended by -1 (the last one may end with the list). A face of
  // more than three corners becomes a fan of triangles from its first corner; a strip of n points
  // becomes its n-2 triangles, every second one turned so that all keep the strip's orientation.
  // A face that names a point again loses the repeats (a degenerate or doubled triangle would
  // follow), and one left with fewer than three points is dropped; in a strip the triangles that
  // name a point twice are dropped (strips repeat points to turn). Both are reported.
  bool readTriangles(const std::string& list, bool strips, std::string& error)
  {
    std::vector<int> face;
    long faceNumber = 0;
    auto addFace = [&]() {
      if (face.size() < 3)
      {
        error = "a face of " + std::to_string(face.size()) + " corner" + (face.size() == 1 ? "" : "s") +
                " in the index list (a face needs three or more)";
        return false;
      }
      if (!strips)
      {
        std::vector<int> distinct;
        for (int corner : face)
          if (std::find(distinct.begin(), distinct.end(), corner) == distinct.end())
            distinct.push_back(corner);
        if (distinct.size() < face.size())
        {
          m_Notes.push_back("face " + std::to_string(faceNumber) + " names a point twice: " +
                            (distinct.size() < 3 ? "dropped" : "the repeats are left out"));
          face = distinct;
        }
      }
      for (size_t k = 2; k < face.size(); ++k)
      {
        const int a = face[k - 2], b = face[k - 1], c = face[k];
        if (!strips)
          m_Corners.insert(m_Corners.end(), {face[0], b, c});
        else if (a == b || b == c || a == c)
          m_Notes.push_back("strip " + std::to_string(faceNumber) + ": triangle " + std::to_string(k - 2) +
                            " names a point twice: dropped");
        else if (k % 2 == 0)
          m_Corners.insert(m_Corners.end(), {a, b, c});
        else
          m_Corners.insert(m_Corners.end(), {b, a, c});
      }
      face.clear();
      ++faceNumber;
      return true;
    };
    for (const auto& value : entries(list))
    {
      long long index = 0;
      if (!shape::ParseWholeInteger(value, -1, INT_MAX, index))
      {
        error = "the index list holds \"" + value + "\", which is not a point index";
        return false;
      }
      if (index >= 0)
        face.push_back(static_cast<int>(index));
      else if (!addFace())
        return false;
    }
    if (!face.empty() && !addFace())
      return false;
    if (m_Corners.empty())
    {
      error = "the index list holds no triangle";
      return false;
    }
    return true;
  }

public:
  // What was left out while reading, one line each.
  const std::vector<std::string>& notes() const { return m_Notes; }

private:
  std::vector<float> m_Points;
  std::vector<int> m_Corners;
  std::vector<std::string> m_Notes;
  bool m_Flip;
};

} // namespace

int main(int argc, const char* argv[])
{
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage();
  InventorMeshConverter converter(ipExistsArgument(argv, "-flipTriangle"));
  std::string error;
  const bool read = converter.readInput(argv[1], error);
  for (const auto& note : converter.notes())
    std::cerr << "Warning: " << argv[1] << ": " << note << "." << std::endl;
  if (!read || !converter.check(error))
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
