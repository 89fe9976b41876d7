#ifndef VELLUMOR_TESTDATA_H
#define VELLUMOR_TESTDATA_H

// Small fixtures of the viewer's tests: a flat unit square in the z = 0 plane (it faces the
// camera after a camera reset) as legacy VTK, as Meta mesh and as VTK XML poly data, malformed
// XML poly data files, and attribute files.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"
#include "itkTriangleCell.h"

#include <vtkBase64Utilities.h>
#include <vtkCellArray.h>
#include <vtkNew.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkXMLPolyDataWriter.h>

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

// The square as VTK XML poly data, written by VTK in one of its data modes (vtkXMLWriter::Ascii,
// Binary or Appended), compressed with zlib or not.
inline void WriteSquareVtp(const std::string& path, int dataMode, bool compress)
{
  const double corners[4][3] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 1, 0 } };
  vtkNew<vtkPoints> points;
  for (const auto& corner : corners)
    points->InsertNextPoint(corner);
  vtkNew<vtkCellArray> polys;
  const vtkIdType a[3] = { 0, 1, 2 }, b[3] = { 0, 2, 3 };
  polys->InsertNextCell(3, a);
  polys->InsertNextCell(3, b);
  vtkNew<vtkPolyData> square;
  square->SetPoints(points);
  square->SetPolys(polys);
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(square);
  writer->SetDataMode(dataMode);
  if (compress)
    writer->SetCompressorTypeToZLib();
  else
    writer->SetCompressorTypeToNone();
  writer->SetFileName(path.c_str());
  writer->Write();
}

inline std::string Base64(const std::string& bytes)
{
  std::string text(bytes.size() / 3 * 4 + 8, '\0');
  const auto length = vtkBase64Utilities::Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                                                 reinterpret_cast<unsigned char*>(&text[0]));
  text.resize(length);
  return text;
}

// Little-endian 32-bit words, as the headers of binary data hold them.
inline std::string Words32(std::initializer_list<unsigned> words)
{
  std::string bytes;
  for (unsigned w : words)
    for (int k = 0; k < 4; ++k)
      bytes += static_cast<char>((w >> (8 * k)) & 0xFF);
  return bytes;
}

// The square as ascii XML poly data with the given piece counts and array texts; its cells are
// polygons, or the cells of another section (Verts, Lines or Strips).
inline std::string AsciiSquareVtp(const std::string& points = "4", const std::string& polys = "2",
                                  const std::string& coordinates = "0 0 0 1 0 0 1 1 0 0 1 0",
                                  const std::string& connectivity = "0 1 2 0 2 3", const std::string& offsets = "3 6",
                                  const std::string& section = "Polys")
{
  return "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
         "<PolyData>\n<Piece NumberOfPoints=\"" + points + "\" NumberOf" + section + "=\"" + polys + "\">\n"
         "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">" + coordinates +
         "</DataArray></Points>\n<" + section + ">\n"
         "<DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">" + connectivity + "</DataArray>\n"
         "<DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">" + offsets + "</DataArray>\n"
         "</" + section + ">\n</Piece>\n</PolyData>\n</VTKFile>\n";
}

// Malformed XML poly data files, each with the words of the reason it must be refused for.
struct BadMeshFile
{
  const char* what;
  std::string text;
  const char* says;
};

// Writes VTK's own square in the writer's default form (appended, base64, zlib) to dir to take its
// text.
inline std::vector<BadMeshFile> MalformedVtpFiles(const std::string& dir)
{
  WriteSquareVtp(dir + "/writer-default.vtp", vtkXMLWriter::Appended, true);
  const std::string written = shapetest::ReadFile(dir + "/writer-default.vtp");
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = written;
    const size_t at = text.find(from);
    return at == std::string::npos ? std::string("replacement not found: " + from)
                                   : text.replace(at, from.size(), to);
  };
  auto inlinePoints = [](const std::string& header, const std::string& data) {
    return "<VTKFile type=\"PolyData\" byte_order=\"LittleEndian\" compressor=\"vtkZLibDataCompressor\">"
           "<PolyData><Piece NumberOfPoints=\"4\"><Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" "
           "format=\"binary\">" + Base64(header) + Base64(data) + "</DataArray></Points></Piece></PolyData></VTKFile>";
  };
  return {
    { "10^12 points in VTK's own form", replaced("NumberOfPoints=\"4\"", "NumberOfPoints=\"1000000000000\""),
      "do not hold the 12000000000000 bytes" },
    { "2*10^12 polygons in VTK's own form", replaced("NumberOfPolys=\"2\"", "NumberOfPolys=\"2000000000000\""),
      "16000000000000 bytes" },
    { "an appended offset beyond the file", replaced("offset=\"0\"", "offset=\"100000\""), "beyond the file" },
    { "VTK's file cut short", written.substr(0, written.size() - 80), "beyond the file" },
    { "10^12 points in ascii", AsciiSquareVtp("1000000000000"), "fewer than the 3000000000000 values" },
    { "2*10^12 polygons in ascii", AsciiSquareVtp("4", "2000000000000"), "fewer than the 2000000000000 values" },
    { "a short point list", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1" + std::string(20, ' ')),
      "11 values where its counts call for 12" },
    { "a short connectivity", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 0 2"), "fewer than the 6 values" },
    { "offsets that fall", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 0 2 3", "6 3"),
      "offsets must rise" },
    { "an offset beyond the connectivity", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 0 2 3", "3 9"),
      "fewer than the 9 values" },
    { "a first offset of 0", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 0 2 3", "0 6"), "offsets must rise" },
    { "a cell naming a missing point", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 0 2 4"), "names point 4" },
    { "a coordinate that is not finite", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 nan 0 0 1 0"), "\"nan\"" },
    { "a negative point count", AsciiSquareVtp("-4"), "is not a count" },
    // Cells too short for their kind, which VTK's filters take for cells that are not there (the
    // normals read through a null pointer).
    { "a polygon of one point", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2 3", "3 4"),
      "Polys: polygon 1 has 1 point; a polygon needs at least 3" },
    { "a polygon of two points", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 0 2 3", "2 5"),
      "Polys: polygon 0 has 2 points" },
    { "a triangle strip of two points", AsciiSquareVtp("4", "1", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1", "2", "Strips"),
      "Strips: triangle strip 0 has 2 points; a triangle strip needs at least 3" },
    { "a line of one point", AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", "0 1 2", "2 3", "Lines"),
      "Lines: line cell 1 has 1 point; a line cell needs at least 2" },
    { "a compression header claiming 10^9 blocks", inlinePoints(Words32({ 1000000000, 32768, 0 }), ""),
      "claims 1000000000 blocks" },
    { "a byte count beyond the data", inlinePoints(Words32({ 1, 32768, 48, 4800 }), std::string(20, 'x')),
      "larger than the file" },
    { "not XML", "# vtk DataFile Version 3.0\n", "not an XML file" },
  };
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

// Rendering tests need an X display: the one named by DISPLAY, which scripts/test starts for the
// whole run.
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
