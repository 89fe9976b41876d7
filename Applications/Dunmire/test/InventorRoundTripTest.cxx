// Halvern (Meta mesh -> Inventor) and Dunmire (Inventor -> Meta mesh) together.
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "itkLineCell.h"
#include "itkTriangleCell.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using MeshType = shape::FloatMeshType;
using shapetest::Program;

// Builds the mesh that the tests convert: points 0 to 3 and four triangles, cells 0 to 3. Each
// coordinate axis has a different non-zero extent, so swapped axes or a lost sign change the
// result. A test that adds a cell must start at identifier 4.
MeshType::Pointer tetrahedron()
{
  auto mesh = MeshType::New();
  // 1.5, -2.5 and 3.75 are exact in binary, 0.1 and 0.2 are not, so both kinds of number pass
  // through the text formats.
  const double p[4][3] = {{0, 0, 0}, {1.5, 0, 0}, {0, -2.5, 0}, {0.1, 0.2, 3.75}};
  for (unsigned long i = 0; i < 4; ++i)
    mesh->SetPoint(i, MeshType::PointType(p[i]));
  const unsigned long t[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  for (unsigned long c = 0; c < 4; ++c)
  {
    MeshType::CellAutoPointer cell;
    // The auto pointer owns the new cell until SetCell() takes it over, so each pass needs its own
    // cell and nothing here deletes one.
    cell.TakeOwnership(new itk::TriangleCell<MeshType::CellType>);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, t[c][k]);
    mesh->SetCell(c, cell);
  }
  return mesh;
}

// Lists the corners of each cell in the order of the cell container. Corners are not sorted, so
// comparing two lists also compares winding, starting corner and cell order. Each cell must have
// at least three points, because ids[0] to ids[2] are read without a check.
std::vector<std::array<unsigned long, 3>> triangles(const MeshType* mesh)
{
  std::vector<std::array<unsigned long, 3>> result;
  for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
  {
    const auto* ids = it->Value()->PointIdsBegin();
    result.push_back({ids[0], ids[1], ids[2]});
  }
  return result;
}

// Converts the tetrahedron to Inventor and back, once plain and once with both programs flipping.
// The text in between is checked as well, since two errors that cancel out would not show in the
// final mesh.
TEST(Inventor, RoundTripKeepsPointsAndTriangles)
{
  const std::string dir = shapetest::ScratchDir("roundtrip");
  auto mesh = tetrahedron();
  shape::WriteMetaMesh<MeshType>(mesh, dir + "/in.meta");
  // A flip reverses the corners, so two flips restore them: 0, 2, 1 becomes 1, 2, 0 in the
  // Inventor file and 0, 2, 1 again in back.meta. The comparison at the end of the loop is
  // therefore the same for both passes.
  for (bool flip : {false, true})
  {
    std::vector<std::string> halvern{Program("Halvern"), dir + "/in.meta", dir + "/m.iv"};
    std::vector<std::string> dunmire{Program("Dunmire"), dir + "/m.iv", dir + "/back.meta"};
    if (flip)
    {
      halvern.push_back("-flipTriangle");
      dunmire.push_back("-flipTriangle");
    }
    auto h = shapetest::Run(halvern);
    // An assertion, not an expectation: the steps below read the file this run writes, and on the
    // second pass a failed run could leave them looking at the first pass's output.
    ASSERT_EQ(h.exitCode, 0) << h.out << h.err;
    const std::string iv = shapetest::ReadFile(dir + "/m.iv");
    // rfind() with position 0 can match only at the very start, so this tests for a prefix. The
    // blanks before the line ends are part of the expected text.
    EXPECT_EQ(iv.rfind("#Inventor V2.1 ascii \n \nSeparator { \n  Material { diffuseColor [ 0 0 1 ] } \n", 0), 0u);
    EXPECT_NE(iv.find("\n1.500000 0.000000 0.000000\n"), std::string::npos) << iv;
    // The line feeds at both ends make the match cover a whole line, not a part of a longer index
    // list.
    EXPECT_NE(iv.find(flip ? "\n1, 2, 0, -1,\n" : "\n0, 2, 1, -1,\n"), std::string::npos) << iv;
    auto d = shapetest::Run(dunmire);
    ASSERT_EQ(d.exitCode, 0) << d.err;
    auto back = shape::ReadMetaMesh<MeshType>(dir + "/back.meta");
    ASSERT_EQ(back->GetNumberOfPoints(), 4u);
    // The Inventor text carries six decimals, which rounds a coordinate by at most 0.0000005; the
    // tolerance of 1e-5 leaves room for that and for single precision.
    for (unsigned long i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back->GetPoint(i)[k], mesh->GetPoint(i)[k], 1e-5);
    // Identifiers are whole numbers, so triangles must match exactly, in cell order and corner
    // order.
    EXPECT_EQ(triangles(back), triangles(mesh));
  }
}

// A full disk (here a file-size limit) that cuts either converter's output: the conversion fails
// and leaves nothing.
TEST(Inventor, OutputsCutShortFailAndLeaveNothing)
{
  const std::string dir = shapetest::ScratchDir("cut");
  shape::WriteMetaMesh<MeshType>(tetrahedron(), dir + "/in.meta");
  // Uncut runs come first: they show that the same conversions succeed without a limit, give
  // Dunmire its input, and supply the full output sizes.
  ASSERT_EQ(shapetest::Run({Program("Halvern"), dir + "/in.meta", dir + "/m.iv"}).exitCode, 0);
  ASSERT_EQ(shapetest::Run({Program("Dunmire"), dir + "/m.iv", dir + "/back.meta"}).exitCode, 0);
  // The sizes set the limits below. 0 lets no byte through, and size - 1 loses just the last byte,
  // a failure that may surface only when buffered output is flushed or closed.
  const long long iv = static_cast<long long>(shapetest::ReadFile(dir + "/m.iv").size());
  const long long meta = static_cast<long long>(shapetest::ReadFile(dir + "/back.meta").size());
  shapetest::ExpectCutWritesFail({Program("Halvern"), dir + "/in.meta", dir + "/cut.iv"}, {dir + "/cut.iv"},
                                 {0, iv - 1});
  shapetest::ExpectCutWritesFail({Program("Dunmire"), dir + "/m.iv", dir + "/cut.meta"}, {dir + "/cut.meta"},
                                 {0, meta - 1});
  // Looks once more after all the limits have been tried, so that a partial file cannot remain
  // from any of them.
  EXPECT_FALSE(shapetest::FileExists(dir + "/cut.iv"));
  EXPECT_FALSE(shapetest::FileExists(dir + "/cut.meta"));
}

// Feeds Dunmire hand-written files whose line breaks and node order differ from Halvern's output.
// Only the counts of points and cells are compared, not the values.
TEST(Inventor, DunmireReadsOtherLayouts)
{
  const std::string dir = shapetest::ScratchDir("layouts");
  struct Case
  {
    const char* name;
    const char* text;
    // Expected counts. In "oneline" the indices 0, 1, 2, -1, 2, 3, 0, -1 make two triangles on
    // four points. In "facesfirst" the indices come before the points, so they cannot be checked
    // against the number of points as they are read. In "keywordline" the 9 9 9 must not count, or
    // there would be four points.
    size_t points, triangles;
  } cases[] = {
    {"oneline", "#Inventor V2.1 ascii\nSeparator {\nCoordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ]\n}\n"
                "IndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1, 2, 3, 0, -1 ]\n}\n}\n",
     4, 2},
    {"facesfirst", "#Inventor V2.1 ascii\nSeparator {\nIndexedTriangleSet {\ncoordIndex [\n0, 1, 2, -1,\n]\n}\n"
                   "Coordinate3 {\npoint [\n0 0 0,\n1 0 0,\n0 1 0\n]\n}\n}\n",
     3, 1},
    // The "[" on the keyword's own line is not the list's: the list starts on a later line.
    {"keywordline", "Coordinate3 { point [ 9 9 9,\n point [ 0 0 0, 1 0 0, 0 1 0 ]\n"
                    "IndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n",
     3, 1},
  };
  for (auto& c : cases)
  {
    const std::string iv = dir + "/" + c.name + ".iv";
    shapetest::WriteFile(iv, c.text);
    auto r = shapetest::Run({Program("Dunmire"), iv, dir + "/" + c.name + ".meta"});
    ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
    auto mesh = shape::ReadMetaMesh<MeshType>(dir + "/" + c.name + ".meta");
    EXPECT_EQ(mesh->GetNumberOfPoints(), c.points) << c.name;
    EXPECT_EQ(mesh->GetNumberOfCells(), c.triangles) << c.name;
  }
}

// Index lists as other programs write them: no commas, blanks around commas, faces of more than
// three corners and triangle strips; every face becomes triangles, none is dropped. A face that
// names a point twice loses the repeats, or is dropped when fewer than three points are left, and
// a strip's triangles that name a point twice are dropped, each with a warning: never a
// degenerate or doubled triangle. Line ends of either kind, and none at the end, read alike.
TEST(Inventor, DunmireTriangulatesEveryFace)
{
  const std::string dir = shapetest::ScratchDir("faces");
  const std::string octahedronPoints = "Coordinate3 {\n point [\n 1 0 0, -1 0 0, 0 1 0,\n 0 -1 0, 0 0 1, 0 0 -1\n ]\n}\n";
  // The corners of a unit square, 0 to 3, and an apex, 4, above corner 0. Together they serve as a
  // pyramid with a four-cornered base.
  const std::string squarePoints = "Coordinate3 {\n point [\n 0 0 0, 1 0 0, 1 1 0, 0 1 0, 0 0 1\n ]\n}\n";
  using Triangles = std::vector<std::array<unsigned long, 3>>;
  // Four faces around point 4, then four around point 5. The cases that use this list differ only
  // in separators, line ends and header, so all must give the same triangles in the same order.
  const Triangles octahedron = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  const std::string nocommas = octahedronPoints + "IndexedFaceSet {\n coordIndex [\n 0 2 4 -1 2 1 4 -1 1 3 4 -1 3 0 4 -1\n"
                                                  " 2 0 5 -1 1 2 5 -1 3 1 5 -1 0 3 5 -1\n ]\n}\n";
  // The same text with each line feed turned into a carriage return and line feed. The
  // "crlfnofinal" case therefore cuts two characters from the end where "nofinal" cuts one.
  std::string crlf;
  for (char c : nocommas)
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A face is split as a fan from its first corner: the quad 0, 3, 2, 1 gives 0 3 2 and 0 2 1. In
  // "repeatedcorner" the second 1 goes first, so 0, 1, 2, 1, 3 becomes 0, 1, 2, 3 and gives 0 1 2
  // and 0 2 3. In "blanksaroundcommas" the last face has no -1; the closing bracket ends it.
  struct Case
  {
    const char* name;
    std::string text;
    // Strips swap the first two corners of every odd triangle to keep the winding: 0, 1, 3, 2, 4
    // gives 0 1 3, then 1 3 2 as 3 1 2, then 3 2 4. Dropped triangles still count for this. In
    // "stripturn" triangles 1 and 2 repeat point 3 and go, and triangle 3, 3 2 4, is still odd and
    // becomes 2 3 4.
    Triangles triangles;
    const char* warning = nullptr; // null: nothing on standard error
  } cases[] = {
    {"crlf", crlf, octahedron},
    {"nofinal", "#Inventor V2.1 ascii\n" + nocommas.substr(0, nocommas.size() - 1), octahedron},
    {"crlfnofinal", crlf.substr(0, crlf.size() - 2), octahedron},
    {"repeatedcorner", squarePoints + "IndexedFaceSet {\n coordIndex [ 0, 1, 2, 1, 3, -1 ]\n}\n", {{0, 1, 2}, {0, 2, 3}},
     "face 0 names a point twice: the repeats are left out"},
    {"degenerateface", squarePoints + "IndexedFaceSet {\n coordIndex [ 0, 1, 2, -1, 0, 1, 1, -1, 2, 2, 2, 2, -1 ]\n}\n",
     {{0, 1, 2}}, "face 1 names a point twice: dropped"},
    {"stripturn", squarePoints + "IndexedTriangleStripSet {\n coordIndex [ 0, 1, 3, 3, 2, 4, -1 ]\n}\n", {{0, 1, 3}, {2, 3, 4}},
     "strip 0: triangle 1 names a point twice: dropped"},
    {"nocommas", octahedronPoints + "IndexedFaceSet {\n coordIndex [\n 0 2 4 -1 2 1 4 -1 1 3 4 -1 3 0 4 -1\n"
                                     " 2 0 5 -1 1 2 5 -1 3 1 5 -1 0 3 5 -1\n ]\n}\n",
     octahedron},
    {"blanksaroundcommas", octahedronPoints + "IndexedFaceSet {\n coordIndex [ 0, 2, 4, -1 , 2, 1, 4, -1 ,1,3,4,-1,"
                                               " 3 ,0 ,4 ,-1, 2, 0, 5, -1, 1, 2, 5, -1, 3, 1, 5, -1, 0, 3, 5 ]\n}\n",
     octahedron},
    {"quad", squarePoints + "IndexedFaceSet {\n coordIndex [\n 0, 3, 2, 1, -1, 0, 1, 4, -1,\n 1, 2, 4, -1,\n"
                            " 2, 3, 4, -1, 3, 0, 4, -1\n ]\n}\n",
     {{0, 3, 2}, {0, 2, 1}, {0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}},
    {"strip", squarePoints + "IndexedTriangleStripSet {\n coordIndex [\n 0, 1, 3, 2, 4, -1\n ]\n}\n",
     {{0, 1, 3}, {3, 1, 2}, {3, 2, 4}}},
  };
  for (auto& c : cases)
  {
    // Adds the case name to each failure message below, as the expected triangles alone do not
    // tell which case failed.
    SCOPED_TRACE(c.name);
    const std::string iv = dir + "/" + c.name + ".iv";
    shapetest::WriteFile(iv, c.text);
    auto r = shapetest::Run({Program("Dunmire"), iv, dir + "/" + c.name + ".meta"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(triangles(shape::ReadMetaMesh<MeshType>(dir + "/" + c.name + ".meta")), c.triangles);
    // Without an expected warning, standard error must be empty, so a needless warning fails the
    // case too. Otherwise the text only has to occur somewhere, since a case such as
    // "degenerateface" has more than one face to drop.
    if (c.warning == nullptr)
    {
      EXPECT_EQ(r.err, "");
    }
    else
    {
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    }
  }
}

// Runs both programs on input they must refuse, and checks the exit code together with the absence
// of the output file. A few inputs that must still be accepted mark where refusal begins.
TEST(Inventor, RefusalsWriteNothing)
{
  const std::string dir = shapetest::ScratchDir("refuse");
  // Puts 400 points of 28 characters each, 11200 characters, on one line, followed by a last point
  // 0 0 0. It must be read in full, whatever the length of the line.
  const std::string longLine = "Coordinate3 {\npoint [" + [] {
    std::string s;
    for (int i = 0; i < 400; ++i)
      s += " 1.234567 2.345678 3.456789,";
    return s;
  }() + " 0 0 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n";
  struct Case
  {
    const char* name;
    std::string text;
    // 0 means that the output must exist, any other value that it must not. "twocorners" is
    // refused although its first face is good: a face listed with two corners is an error, while
    // one that only repeats a point is dropped. "halfpoint" has ten numbers, which do not divide
    // into points of three. 1e300 in "hugecoordinate" is beyond single precision, whose largest
    // value is about 3.4e38.
    int exitCode;
  } cases[] = {
    {"truncated", "Coordinate3 {\npoint [\n0 0 0,\n1 0 0,\n", 1},
    {"nopoints", "IndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n", 1},
    {"badindex", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 7, -1 ]\n}\n", 1},
    {"longline", longLine, 0},
    {"hugecoordinate", "Coordinate3 {\npoint [ 0 0 0, 1e300 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n", 1},
    // "-12" is no index and does not end a face either.
    {"minustwelve", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -12, 2, 1, 0, -1 ]\n}\n", 1},
    {"twocorners", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1, 1, 2, -1 ]\n}\n", 1},
    // The only face names a point twice: nothing is left to write.
    {"onlydegenerate", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 1 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 1, -1 ]\n}\n", 1},
    {"notriangle", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ ]\n}\n", 1},
    {"letter", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, x, -1 ]\n}\n", 1},
    {"pointletter", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 z ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n", 1},
    {"halfpoint", "Coordinate3 {\npoint [ 0 0 0, 1 0 0, 0 1 0, 5 ]\n}\nIndexedFaceSet {\ncoordIndex [ 0, 1, 2, -1 ]\n}\n", 1},
  };
  for (auto& c : cases)
  {
    const std::string iv = dir + "/" + c.name + ".iv";
    const std::string out = dir + "/" + c.name + ".meta";
    shapetest::WriteFile(iv, c.text);
    auto r = shapetest::Run({Program("Dunmire"), iv, out}, "", 30);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.err;
    // Checks both directions: a refusal must leave no file, and a success must have written one.
    EXPECT_EQ(shapetest::FileExists(out), c.exitCode == 0) << c.name;
  }
  // 400 repeated points and the final 0 0 0: a line cut at some buffer size would give fewer.
  EXPECT_EQ(shape::ReadMetaMesh<MeshType>(dir + "/longline.meta")->GetNumberOfPoints(), 401u);
  EXPECT_EQ(shapetest::Run({Program("Dunmire"), dir + "/missing.iv", dir + "/x.meta"}).exitCode, 1);

  // Halvern: a cell with two points is skipped with a warning, the rest is written.
  auto mesh = tetrahedron();
  MeshType::CellAutoPointer line;
  // Identifier 4 follows the tetrahedron's cells 0 to 3, so the line is added and replaces no
  // triangle.
  line.TakeOwnership(new itk::LineCell<MeshType::CellType>);
  line->SetPointId(0, 0);
  line->SetPointId(1, 1);
  mesh->SetCell(4, line);
  shape::WriteMetaMesh<MeshType>(mesh, dir + "/withline.meta");
  auto h = shapetest::Run({Program("Halvern"), dir + "/withline.meta", dir + "/withline.iv"});
  EXPECT_EQ(h.exitCode, 0);
  // The warning goes to standard error and the exit code stays 0; the refusals below are looked
  // for on standard output, with exit code 1.
  EXPECT_NE(h.err.find("fewer than three points"), std::string::npos);
  // A binary mesh whose first coordinate is NaN: refused, no "nan" reaches the Inventor file.
  shapetest::WriteFile(dir + "/nan.meta", shapetest::BinaryMetaMesh({std::nanf(""), 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  auto nan = shapetest::Run({Program("Halvern"), dir + "/nan.meta", dir + "/nan.iv"}, "", 30);
  EXPECT_EQ(nan.exitCode, 1);
  EXPECT_NE(nan.out.find("not a finite number"), std::string::npos) << nan.out;
  EXPECT_FALSE(shapetest::FileExists(dir + "/nan.iv"));
  // A spacing that takes the coordinates beyond single precision: refused, not written as 40 digits.
  std::string spaced = shapetest::ReadFile(dir + "/withline.meta");
  // 22 is the length of the text being replaced. If the text is absent, find() returns npos and
  // replace() throws, so the test cannot go on with an unchanged spacing. Point 1 then has x = 1.5
  // * 1e39 = 1.5e39, above the single-precision limit of about 3.4e38, while the 0.1 of point 3
  // gives 1e38 and would still fit.
  spaced.replace(spaced.find("ElementSpacing = 1 1 1"), 22, "ElementSpacing = 1e39 1 1");
  shapetest::WriteFile(dir + "/spaced.meta", spaced);
  auto huge = shapetest::Run({Program("Halvern"), dir + "/spaced.meta", dir + "/spaced.iv"}, "", 30);
  EXPECT_EQ(huge.exitCode, 1);
  EXPECT_NE(huge.out.find("beyond the range of single-precision numbers"), std::string::npos) << huge.out;
  EXPECT_FALSE(shapetest::FileExists(dir + "/spaced.iv"));
  auto missing = shapetest::Run({Program("Halvern"), dir + "/missing.meta", dir + "/missing.iv"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(shapetest::FileExists(dir + "/missing.iv"));
}

// Pins both output formats and both usage texts character by character, including blanks at line
// ends. A change to either writer, even in white space alone, has to be made here too.
TEST(Inventor, ExactLayoutsAndUsage)
{
  const std::string dir = shapetest::ScratchDir("layout");
  shape::WriteMetaMesh<MeshType>(tetrahedron(), dir + "/in.meta");
  auto h = shapetest::Run({Program("Halvern"), dir + "/in.meta", dir + "/m.iv"});
  ASSERT_EQ(h.exitCode, 0) << h.out << h.err;
  // Halvern writes each triangle as a strip of its own, ended by -1. A strip of three has only the
  // even triangle 0, so its corners are read back in the order written.
  EXPECT_EQ(shapetest::ReadFile(dir + "/m.iv"), "#Inventor V2.1 ascii \n \n"
                                                 "Separator { \n "
                                                 " Material { diffuseColor [ 0 0 1 ] } \n"
                                                 "        Coordinate3 { \n"
                                                 "               point [ \n"
                                                 "0.000000 0.000000 0.000000\n"
                                                 "1.500000 0.000000 0.000000\n"
                                                 "0.000000 -2.500000 0.000000\n"
                                                 "0.100000 0.200000 3.750000\n"
                                                 "               ] \n"
                                                 "             } \n"
                                                 "        IndexedTriangleStripSet { \n"
                                                 "               coordIndex[\n"
                                                 "0, 2, 1, -1,\n"
                                                 "0, 1, 3, -1,\n"
                                                 "0, 3, 2, -1,\n"
                                                 "1, 2, 3, -1,\n"
                                                 "              ]\n"
                                                 "        }\n "
                                                 "       }\n"
                                                 "\n");
  // Only Dunmire flips here, so the flip stays visible in the result, unlike in the round trip
  // where two flips cancel out.
  auto d = shapetest::Run({Program("Dunmire"), dir + "/m.iv", dir + "/back.meta", "-flipTriangle"});
  ASSERT_EQ(d.exitCode, 0) << d.err;
  // Each row starts with the identifier of the point or cell. The row "0 1 2 0" is cell 0 with
  // corners 1, 2, 0, the reverse of 0, 2, 1 in the Inventor file. Coordinates appear without
  // padding zeros, 1.5 and not 1.500000.
  EXPECT_EQ(shapetest::ReadFile(dir + "/back.meta"), "ObjectType = Mesh\n"
                                                     "NDims = 3\n"
                                                     "ID = 0\n"
                                                     "TransformMatrix = 1 0 0 0 1 0 0 0 1\n"
                                                     "Offset = 0 0 0\n"
                                                     "CenterOfRotation = 0 0 0\n"
                                                     "ElementSpacing = 1 1 1\n"
                                                     "PointType = MET_FLOAT\n"
                                                     "PointDataType = MET_FLOAT\n"
                                                     "CellDataType = MET_FLOAT\n"
                                                     "NCellTypes = 1\n"
                                                     "PointDim = ID x y ...\n"
                                                     "NPoints = 4\n"
                                                     "Points = \n"
                                                     "0 0 0 0\n"
                                                     "1 1.5 0 0\n"
                                                     "2 0 -2.5 0\n"
                                                     "3 0.1 0.2 3.75\n"
                                                     "\n"
                                                     "CellType = TRI\n"
                                                     "NCells = 4\n"
                                                     "Cells = \n"
                                                     "0 1 2 0\n"
                                                     "1 3 1 0\n"
                                                     "2 2 3 0\n"
                                                     "3 3 2 1\n");

  // Halvern shows its usage when the output name is missing, Dunmire when asked by -help even
  // though both file names are given. Both print to standard output and exit with 0.
  struct Usage
  {
    std::vector<std::string> argv;
    const char* text;
  } usages[] = {
    {{Program("Halvern"), "in.meta"},
     "Halvern $Revision: 1.1 $\n\ninfile               input meta mesh file\noutfile              output iv file\n"
     "-flipTriangle        flip all the triangles\n\n\n"},
    {{Program("Dunmire"), "a.iv", "b.meta", "-help"},
     "Dunmire $Revision: 1.1 $\nusage: Dunmire infile outfile [-flipTriangle] [-v]\n\ninfile               input iv mesh "
     "file\noutfile              output meta file\n-flipTriangle        flip all the triangles\n\n\n"},
  };
  for (auto& u : usages)
  {
    // The arguments are relative names, so the scratch directory is passed along; the check after
    // the loop looks for b.meta there.
    auto r = shapetest::Run(u.argv, dir);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, u.text);
  }
  // With -help nothing may be converted, so the named output must not appear.
  EXPECT_FALSE(shapetest::FileExists(dir + "/b.meta"));
}

} // namespace
