/*
 * Runs the Gauldry program on Meta mesh files in scratch directories and checks its exit code,
 * standard output and error text; one test drives the ITK-to-VTK mesh filter directly instead.
 * Input comes from cube(), saved through WriteMetaMesh, or from tetrahedronText(), where swapping
 * one part of the text makes a single defect. Both shapes have volumes that can be worked out by
 * hand, so the expected output is compared as exact text. Tests that write files each name a
 * scratch directory of their own.
 */
#include "itkMeshToVTKPolyDataFilter.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "itkQuadrilateralCell.h"
#include "vtkCellArray.h"
#include "vtkPolyData.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using MeshType = shape::FloatMeshType;

// A closed cube of the given side with outward triangles; point i is (bit0, bit1, bit2) of i.
MeshType::Pointer cube(double side)
{
  auto mesh = MeshType::New();
  for (unsigned long i = 0; i < 8; ++i)
  {
    // For i = 5 (binary 101) and side 2 the point is (2, 0, 2).
    MeshType::PointType p;
    p[0] = side * (i & 1);
    p[1] = side * ((i >> 1) & 1);
    p[2] = side * ((i >> 2) & 1);
    mesh->SetPoint(i, p);
  }
  // Two triangles per face, in the order z = 0, z = side, y = 0, y = side, x = 0, x = side. In the
  // first, 0 2 3, the unit cube's edges (0,1,0) and (1,1,0) have the cross product (0,0,-1), which
  // points out of the face z = 0. Keep the last row as it is: RefusesWrongArgumentsAndBrokenFiles
  // searches the written file for it.
  const unsigned long triangles[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                          {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (unsigned long c = 0; c < 12; ++c)
  {
    // SetCell takes the cell over from the auto pointer and the mesh then owns it, so each pass
    // needs a new cell.
    MeshType::CellAutoPointer cell;
    cell.TakeOwnership(new itk::TriangleCell<MeshType::CellType>);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, triangles[c][k]);
    mesh->SetCell(c, cell);
  }
  return mesh;
}

// Side 1 gives volume 1 and area 6; side 2 gives 2*2*2 = 8 and 6*2*2 = 24, so the two measures
// cannot be confused. The changed letter case in the second pair checks that the option word is
// matched without regard to case.
TEST(Gauldry, MeasuresVolumeAndArea)
{
  const std::string dir = shapetest::ScratchDir("measure");
  shape::WriteMetaMesh<MeshType>(cube(1.0), dir + "/unit.meta");
  shape::WriteMetaMesh<MeshType>(cube(2.0), dir + "/double.meta");
  struct Case
  {
    const char* word;
    const char* file;
    const char* printed;
  } cases[] = {
    {"volume", "unit.meta", "1\n"},     {"surfaceArea", "unit.meta", "6\n"},
    {"VOLUME", "double.meta", "8\n"},   {"SurfaceArea", "double.meta", "24\n"},
  };
  for (auto& c : cases)
  {
    const auto r = shapetest::Run({shapetest::Program("Gauldry"), c.word, dir + "/" + c.file});
    EXPECT_EQ(r.exitCode, 0) << c.word << r.err;
    EXPECT_EQ(r.out, c.printed) << c.word << " " << c.file;
  }
}

TEST(Gauldry, RefusesWrongArgumentsAndBrokenFiles)
{
  const std::string dir = shapetest::ScratchDir("refuse");
  shape::WriteMetaMesh<MeshType>(cube(1.0), dir + "/unit.meta");
  std::string text = shapetest::ReadFile(dir + "/unit.meta");
  // The pattern is 11 characters long, counting both line ends and the blank before the second. If
  // the writer's spacing changes, find returns npos and replace throws, so the test cannot go on
  // with an undamaged file. Point 99 does not exist, as the cube has points 0 to 7.
  text.replace(text.find("\n11 1 7 5 \n"), 11, "\n11 1 7 99 \n");
  shapetest::WriteFile(dir + "/bad.meta", text);

  // With the option word left out, the usage text must appear on standard output, character for
  // character, with exit code 255.
  auto usage = shapetest::Run({shapetest::Program("Gauldry"), dir + "/unit.meta"});
  EXPECT_EQ(usage.exitCode, 255);
  EXPECT_EQ(usage.out, "Usage: " + shapetest::Program("Gauldry") +
                         " option metaFile.meta\n\nCurrently supported options:\n\n"
                         "volume        Computes the volume of a meta mesh.\n"
                         "surfaceArea   Computes the surface area of a meta mesh.\n\n");

  // "area" is part of "surfaceArea" but must not be taken for it.
  auto unknown = shapetest::Run({shapetest::Program("Gauldry"), "area", dir + "/unit.meta"});
  EXPECT_EQ(unknown.exitCode, 255);
  EXPECT_NE(unknown.err.find("Unknown option"), std::string::npos);

  auto missing = shapetest::Run({shapetest::Program("Gauldry"), "volume", dir + "/missing.meta"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;

  // The file is still well-formed text; what is wrong is the reference, and the message has to
  // name the point.
  auto bad = shapetest::Run({shapetest::Program("Gauldry"), "volume", dir + "/bad.meta"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_NE(bad.err.find("names point 99"), std::string::npos) << bad.err;
}

TEST(MeshToVTKPolyDataFilter, PlacesPointsAtTheirIdentifiersAndSkipsNonTriangles)
{
  auto mesh = MeshType::New();
  // Identifiers 0..3 inserted out of order.
  const unsigned long order[4] = {2, 0, 3, 1};
  for (unsigned long id : order)
  {
    // All three coordinates equal the identifier, so a point stored in insertion order would show:
    // position 0 would hold 2 instead of 0.
    MeshType::PointType p;
    p.Fill(double(id));
    mesh->SetPoint(id, p);
  }
  // The only cell is a quadrilateral, so the expected polygon count is 0 while the four points are
  // still converted.
  MeshType::CellAutoPointer quad;
  quad.TakeOwnership(new itk::QuadrilateralCell<MeshType::CellType>);
  for (int k = 0; k < 4; ++k)
    quad->SetPointId(k, k);
  mesh->SetCell(0, quad);

  auto filter = itk::MeshToVTKPolyDataFilter::New();
  filter->SetInput(mesh);
  filter->Update();
  // An assertion that ends the test, because the loop below would otherwise ask for points that
  // are not there.
  ASSERT_EQ(filter->GetOutput()->GetNumberOfPoints(), 4);
  for (vtkIdType i = 0; i < 4; ++i)
    EXPECT_EQ(filter->GetOutput()->GetPoint(i)[0], double(i));
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 0);

  // Converting twice gives the same output, not a doubled one.
  filter->SetInput(cube(1.0));
  // The filter has already converted the four-point mesh, so anything left from that run would
  // raise the count above 8 as well.
  filter->Update();
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 8);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 12);
}

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) as a hand-written text Meta mesh; replace
// swaps one part of its text for another.
std::string tetrahedronText(const std::string& from = "", const std::string& to = "")
{
  std::string text = "ObjectType = Mesh\nNDims = 3\nPointType = MET_FLOAT\nPointDataType = MET_FLOAT\n"
                     "CellDataType = MET_FLOAT\nNCellTypes = 1\nPointDim = ID x y ...\nNPoints = 4\nPoints = \n"
                     "0 0 0 0\n1 1 0 0\n2 0 1 0\n3 0 0 1\n\nCellType = TRI\nNCells = 4\nCells = \n"
                     "0 0 2 1\n1 0 1 3\n2 0 3 2\n3 1 2 3\n";
  if (!from.empty())
  {
    // Only the first match is replaced, so the text to swap must be long enough to hit the
    // intended place. A pattern that is not found is reported here, and then replace throws on
    // npos.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  return text;
}

// Files that made the Meta mesh reader loop forever, abort, read past its buffers or drop cells
// while Gauldry printed a number: each is refused with a message and a non-zero exit, in time.
TEST(Gauldry, MalformedMeshFilesAreRefused)
{
  const std::string dir = shapetest::ScratchDir("malformed");
  // The same points and triangles as in tetrahedronText, without the leading identifiers.
  const std::vector<float> tetraPoints = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  const std::vector<int> tetraCells = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
  // Point data of another type than the mesh's (double values, 12-byte entries).
  std::string pointData = tetrahedronText() + "\nNPointData = 2\nPointDataSize = 24\nPointData = \n";
  for (int id : {0, 3})
  {
    // Entry 0 holds 0.0 and entry 3 holds 1.5; each is a 4-byte identifier and an 8-byte value,
    // which makes the announced 24 bytes. The explicit lengths keep the zero bytes that a C string
    // would end at.
    const double value = 0.5 * id;
    pointData += std::string(reinterpret_cast<const char*>(&id), 4) + std::string(reinterpret_cast<const char*>(&value), 8);
  }
  // The name also serves as the file name, so it must be unique and valid in a path. The default
  // volume is 1/6, printed as 0.166667; the "spacing" row expects 2 * 3 * 1e-20 / 6 = 1e-20. The
  // two pointdata rows reuse the end of pointData, the second without its first line end, so that
  // no empty line separates it from the cells.
  struct Case
  {
    const char* name;
    std::string text;
    const char* message;                // null: the file is read
    const char* printed = "0.166667\n"; // then the volume printed
  } cases[] = {
    {"ok", tetrahedronText(), nullptr},
    {"no_final_line_end", tetrahedronText("3 1 2 3\n", "3 1 2 3"), nullptr},
    {"spacing", tetrahedronText("NDims = 3\n", "NDims = 3\nElementSpacing = 2 3 1e-20\n"), nullptr, "1e-20\n"},
    // The spacing is applied in double precision; VTK's float points overflowed (volume 0) or
    // vanished.
    {"spacing_1e39", tetrahedronText("NDims = 3\n", "NDims = 3\nElementSpacing = 1e39 1e39 1e39\n"),
     "ElementSpacing 1e+39 1e+39 1e+39 takes point 1 beyond the range of single-precision numbers"},
    {"spacing_1e-50", tetrahedronText("NDims = 3\n", "NDims = 3\nElementSpacing = 1e-50 1e-50 1e-50\n"),
     "ElementSpacing 1e-50 1e-50 1e-50 shrinks the mesh along x to nothing"},
    // A triangle with a repeated corner has no area and no normal.
    {"repeated_corner", tetrahedronText("3 1 2 3", "3 1 2 2"), "triangle 3 names point 2 twice"},
    {"crlf", [] {
       std::string t = tetrahedronText(), crlf;
       // Both branches are std::string so that the conditional has one type.
       for (char c : t)
         crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
       return crlf;
     }(), nullptr},
    {"binary", shapetest::BinaryMetaMesh(tetraPoints, tetraCells), nullptr},
    {"pointdata_double", tetrahedronText("PointDataType = MET_FLOAT", "PointDataType = MET_DOUBLE") +
                           pointData.substr(tetrahedronText().size()), nullptr},
    {"pointdata_skipped", pointData.substr(0, tetrahedronText().size()) + pointData.substr(tetrahedronText().size() + 1),
     "the reader skips the line after it (\"NPointData = 2\")"},
    {"nan_point", tetrahedronText("3 0 0 1", "3 0 0 nan"), "\"nan\" is not a finite"},
    {"float_out_of_range", tetrahedronText("3 0 0 1", "3 0 0 1e39"), "\"1e39\" is not a finite"},
    {"letter_in_cells", tetrahedronText("3 1 2 3", "3 1 x 3"), "\"x\" is not a whole number"},
    {"points_without_equals", tetrahedronText("Points = \n", "Points\n"), "is not a \"Key = value\" header line"},
    {"points_fewer", tetrahedronText("NPoints = 4", "NPoints = 5"), "holds 16 of the 20 numbers"},
    {"long_key", tetrahedronText("NDims = 3\n", "NDims = 3\n" + std::string(300, 'A') + " = 1\n"), "longer than 254"},
    {"long_value", tetrahedronText("NDims = 3\n", "NDims = 3\nName = " + std::string(300, 'n') + "\n"), "longer than 254"},
    {"binary_negative", shapetest::BinaryMetaMesh(tetraPoints, tetraCells, "-1"), "NPoints = \"-1\""},
    {"binary_huge", shapetest::BinaryMetaMesh(tetraPoints, tetraCells, "1000000000"), "the binary point list"},
    {"ndims1", tetrahedronText("NDims = 3", "NDims = 1"), "NDims must be 3"},
    {"pointdata_count", tetrahedronText() + "\nNPointData = 65536\nPointDataSize = 6\nPointData = \n0 0\n1 0.5\n", "PointDataSize 6"},
    {"ncells_overflow", tetrahedronText("NCells = 4", "NCells = 4611686018427387904"), "NCells"},
    {"ncells_fewer", tetrahedronText("NCells = 4", "NCells = 2"), "more numbers than its header announces"},
    {"ncells_negative", tetrahedronText("NCells = 4", "NCells = -1"), "NCells"},
    {"no_blank_line", tetrahedronText("3 0 0 1\n\n", "3 0 0 1\n"), "must be followed by an empty line"},
    {"quads", tetrahedronText("CellType = TRI\nNCells = 4\nCells = \n0 0 2 1\n1 0 1 3\n2 0 3 2\n3 1 2 3\n",
                              "CellType = QAD\nNCells = 1\nCells = \n0 0 1 2 3\n"), "is not a triangle"},
    {"binary_nan", shapetest::BinaryMetaMesh({std::nanf(""), 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, tetraCells), "not a finite number"},
    {"repeated_ids", tetrahedronText("2 0 1 0", "1 0 1 0"), "point identifiers repeat"},
    {"other_object", "ObjectType = Tube\nNDims = 3\nNPoints = 1\nPoints = \n1 2 3\n", "not read here"},
    {"empty", "", "the file is empty"},
  };
  for (auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/" + c.name + ".meta";
    shapetest::WriteFile(file, c.text);
    const auto r = shapetest::Run({shapetest::Program("Gauldry"), "volume", file}, "", 30);
    if (c.message == nullptr)
    {
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.out, c.printed);
      continue;
    }
    // Exactly 1, not just non-zero: a crash or the 255 given for wrong arguments must not pass as
    // a refusal.
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // No number may reach standard output, where a calling script could take it for a volume.
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The scratch directory itself is passed as the mesh, since a path that exists need not be a
  // file.
  auto folder = shapetest::Run({shapetest::Program("Gauldry"), "volume", dir});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_NE(folder.err.find("not a regular file"), std::string::npos) << folder.err;
}

} // namespace
