// The check that every VTK XML poly data file passes before VTK's reader sees it
// (shape::XMLPolyDataProblem, shared with the other programs; the viewer is its reader), and the
// check of every mesh a reader delivered (shape::PolyDataProblem).

#include "LegacyPolyDataCheck.h"
#include "TestUtil.h"
#include "VellumorTestData.h"
#include "XMLPolyDataCheck.h"

#include <vtkCellData.h>
#include <vtkCharArray.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkPointData.h>
#include <vtkShortArray.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnsignedLongLongArray.h>
#include <vtkXMLPolyDataReader.h>

#include <gtest/gtest.h>

using namespace vellumortest;

namespace
{

// A small sphere with vertices, a line and a strip besides its triangles, and point, cell and
// field data of several types.
vtkSmartPointer<vtkPolyData> EverythingMesh()
{
  // With 6 steps around and 5 from pole to pole the sphere has 20 points, two poles and three
  // rings of six, so the point numbers 0 to 6 used by the line and the strip below exist.
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(6);
  sphere->SetPhiResolution(5);
  sphere->Update();
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  // The deep copy gives the mesh arrays of its own, so the cells and attributes added below do not
  // touch the output that the sphere source still holds.
  mesh->DeepCopy(sphere->GetOutput());
  vtkNew<vtkCellArray> verts, lines, strips;
  for (vtkIdType i = 0; i < 3; ++i)
    verts->InsertNextCell(1, &i);
  const vtkIdType line[3] = { 0, 1, 2 }, strip[4] = { 3, 4, 5, 6 };
  lines->InsertNextCell(3, line);
  strips->InsertNextCell(4, strip);
  mesh->SetVerts(verts);
  mesh->SetLines(lines);
  mesh->SetStrips(strips);
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("colours");
  colours->SetNumberOfComponents(4);
  vtkNew<vtkCharArray> small;
  small->SetName("small");
  vtkNew<vtkShortArray> pairs;
  pairs->SetName("pairs");
  pairs->SetNumberOfComponents(2);
  vtkNew<vtkUnsignedLongLongArray> large;
  large->SetName("large");
  vtkNew<vtkDoubleArray> reals;
  reals->SetName("reals");
  // Point data needs one tuple per point, so the five arrays grow together in this loop. The
  // values include negative ones in small and pairs and fractions in reals: point 3 gives -7, (3,
  // -3), 3000 and 0.75.
  for (vtkIdType i = 0; i < mesh->GetNumberOfPoints(); ++i)
  {
    const unsigned char rgba[4] = { static_cast<unsigned char>(i), 10, 200, 255 };
    colours->InsertNextTypedTuple(rgba);
    small->InsertNextValue(static_cast<char>(i - 10));
    const short pair[2] = { static_cast<short>(i), static_cast<short>(-i) };
    pairs->InsertNextTypedTuple(pair);
    large->InsertNextValue(1000ULL * i);
    reals->InsertNextValue(0.25 * i);
  }
  // The colours become the active scalars, while the other four arrays are attached by name alone,
  // so a file written from this mesh has both kinds of point array.
  mesh->GetPointData()->SetScalars(colours);
  for (vtkDataArray* a : std::initializer_list<vtkDataArray*>{ small, pairs, large, reals })
    mesh->GetPointData()->AddArray(a);
  vtkNew<vtkIntArray> ids;
  ids->SetName("ids");
  // The cell count is read after the vertices, line and strip were set. It covers them as well as
  // the triangles, and cell data needs one value for each of these cells.
  for (vtkIdType i = 0; i < mesh->GetNumberOfCells(); ++i)
    ids->InsertNextValue(static_cast<int>(i));
  mesh->GetCellData()->AddArray(ids);
  vtkNew<vtkFloatArray> field;
  field->SetName("field");
  field->SetNumberOfComponents(3);
  const float xyz[3] = { 1, 2, 3 };
  // Two tuples match neither the number of points nor the number of cells. Field data is free of
  // both counts, and a check that tied it to them would refuse this mesh.
  field->InsertNextTypedTuple(xyz);
  field->InsertNextTypedTuple(xyz);
  mesh->GetFieldData()->AddArray(field);
  return mesh;
}

} // namespace

TEST(XMLPolyDataCheck, TakesEveryFormVTKWrites)
{
  const std::string dir = shapetest::ScratchDir("forms");
  const vtkSmartPointer<vtkPolyData> mesh = EverythingMesh();
  struct Form
  {
    int mode;
    int compressor; // vtkXMLWriterBase's NONE, ZLIB, LZ4, LZMA
    bool base64Appended;
    int header;
    bool bigEndian;
    int pieces;
    int blockSize; // small blocks: a value straddles two of them
  };
  // The ASCII forms are listed by hand, once in one piece and once in two, because the loops below
  // combine settings that matter for encoded data.
  std::vector<Form> forms = { { vtkXMLWriter::Ascii, vtkXMLWriterBase::NONE, false, vtkXMLWriter::UInt32, false, 1, 32768 },
                              { vtkXMLWriter::Ascii, vtkXMLWriterBase::NONE, false, vtkXMLWriter::UInt32, false, 2, 32768 } };
  // Base64 is a choice for appended data alone, so inline binary skips it: 4 compressors x 2
  // headers make 8 binary forms, and 4 x 2 x 2 make 16 appended ones, 26 with the two above.
  // Big-endian goes with the 64-bit header. The odd compressor values, ZLIB (1) and LZMA (3), get
  // two pieces, and ZLIB gets the small blocks, so that arrays are split into several.
  for (int mode : { vtkXMLWriter::Binary, vtkXMLWriter::Appended })
    for (int compressor : { vtkXMLWriterBase::NONE, vtkXMLWriterBase::ZLIB, vtkXMLWriterBase::LZ4, vtkXMLWriterBase::LZMA })
      for (bool base64 : { false, true })
        for (int header : { vtkXMLWriter::UInt32, vtkXMLWriter::UInt64 })
          if (mode == vtkXMLWriter::Appended || !base64)
            forms.push_back({ mode, compressor, base64, header, header == vtkXMLWriter::UInt64, 1 + (compressor % 2),
                              compressor == vtkXMLWriterBase::ZLIB ? 36 : 32768 });

  int k = 0;
  for (const Form& f : forms)
  {
    // Each form has a file of its own, numbered in the order of the vector, so the path in a
    // failure message leads back to the form.
    const std::string path = dir + "/form" + std::to_string(k++) + ".vtp";
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetInputData(mesh);
    writer->SetDataMode(f.mode);
    writer->SetCompressorType(f.compressor);
    writer->SetEncodeAppendedData(f.base64Appended);
    writer->SetHeaderType(f.header);
    writer->SetByteOrder(f.bigEndian ? vtkXMLWriter::BigEndian : vtkXMLWriter::LittleEndian);
    writer->SetNumberOfPieces(f.pieces);
    writer->SetBlockSize(f.blockSize);
    writer->SetFileName(path.c_str());
    // A failed write ends the test here, since the check and the reader would have nothing to
    // compare.
    ASSERT_EQ(writer->Write(), 1) << path;

    shape::XMLPolyDataCounts counts;
    // The check runs on the file before the reader opens it, and has to find no problem while
    // filling in the counts that are compared below.
    EXPECT_EQ(shape::XMLPolyDataProblem(path, &counts), "") << path;
    vtkNew<vtkXMLPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    vtkPolyData* read = reader->GetOutput();
    // The counts are compared with what the reader delivers from the same file and not with the
    // mesh, because a file in two pieces may hold a shared point once in each piece.
    EXPECT_EQ(counts.Points, read->GetNumberOfPoints()) << path;
    EXPECT_EQ(counts.Verts, read->GetNumberOfVerts()) << path;
    EXPECT_EQ(counts.Lines, read->GetNumberOfLines()) << path;
    EXPECT_EQ(counts.Strips, read->GetNumberOfStrips()) << path;
    EXPECT_EQ(counts.Polys, read->GetNumberOfPolys()) << path;
    // For the same reason the mesh gives only a lower limit here. It catches the case in which the
    // check and the reader agree on a file that has lost points or triangles.
    EXPECT_GE(counts.Points, mesh->GetNumberOfPoints()) << path;
    EXPECT_GE(counts.Polys, mesh->GetNumberOfPolys()) << path;
  }
}

TEST(XMLPolyDataCheck, RefusesMalformedFilesAndSaysWhy)
{
  const std::string dir = shapetest::ScratchDir("malformed");
  // This call has to come before the read below, which takes writer-default.vtp from the same
  // folder.
  std::vector<BadMeshFile> files = MalformedVtpFiles(dir);

  // Variants of VTK's own file: its zlib data tampered with, and things the reader does not take.
  const std::string written = shapetest::ReadFile(dir + "/writer-default.vtp");
  std::string tampered = written;
  // A character of the first array's zlib stream, after "_" and the 24 characters of its header.
  const size_t underscore = tampered.find('_', tampered.find("<AppendedData"));
  // Without this stop a missing underscore would make the index below wrap around npos and change
  // some unrelated character.
  ASSERT_NE(underscore, std::string::npos);
  char& inStream = tampered[underscore + 1 + 24 + 6];
  // Both letters belong to the base64 alphabet and the length stays the same, so the text still
  // decodes and the damage shows only when the block is unpacked. Choosing between two letters
  // makes sure that the character really changes.
  inStream = inStream == 'A' ? 'B' : 'A';
  files.push_back({ "a compressed block tampered with", tampered, "does not unpack" });
  // Works on a copy and replaces the first match only. If the searched text is absent, find
  // returns npos and replace throws std::out_of_range, so an edit that no longer applies cannot
  // pass unnoticed as an unchanged file.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = written;
    return text.replace(text.find(from), from.size(), to);
  };
  files.push_back({ "an unknown compressor", edited("vtkZLibDataCompressor", "vtkBrotliCompressor"), "not supported" });
  files.push_back({ "a newer file version", edited("version=\"0.1\"", "version=\"3.0\""), "newer than the reader" });
  files.push_back({ "a type that is not poly data", edited("type=\"PolyData\"", "type=\"ImageData\""), "not poly data" });
  files.push_back({ "no encoding of the appended data", edited("encoding=\"base64\"", ""), "encoding raw or base64" });

  const std::string good = AsciiSquareVtp();
  // The same kind of edit on the small ASCII square, for faults that are easier to place in
  // readable text.
  auto inGood = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  files.push_back({ "a string array", inGood("<Points>", "<PointData><DataArray type=\"String\" format=\"ascii\">"
                                                        "a b c d</DataArray></PointData><Points>"),
                    "type \"String\" are not supported" });
  files.push_back({ "an unknown element", inGood("<Points>", "<Extra/><Points>"), "<Extra> is not supported" });
  files.push_back({ "a second Points element", inGood("<Polys>", "<Points/><Polys>"), "a second Points element" });
  files.push_back({ "points with two components", inGood("NumberOfComponents=\"3\"", "NumberOfComponents=\"2\""),
                    "need 3 components" });
  // The pattern runs from the end of the type attribute into the name, so it changes the
  // connectivity array and leaves other Int64 arrays alone.
  files.push_back({ "real connectivity", inGood("Int64\" Name=\"connectivity", "Float32\" Name=\"connectivity"),
                    "must hold integers" });
  files.push_back({ "a DOCTYPE", "<!DOCTYPE x>" + good, "DOCTYPE" });
  files.push_back({ "an unknown entity", inGood("0 1 2 0 2 3", "0 1 2 0 2 &three;"), "unknown entity" });
  // None of the 40 elements is ever closed, so the depth limit has to be reported while reading,
  // before the end of the text shows the missing closing tags.
  std::string nested;
  for (int i = 0; i < 40; ++i)
    nested += "<a>";
  files.push_back({ "elements nested 40 deep", nested, "nested more than 32 deep" });
  files.push_back({ "a closing tag of another element", inGood("</Polys>", "</Points>"), "closed by </Points>" });
  files.push_back({ "text after the file", good + "x", "text after the end" });
  files.push_back({ "no points", AsciiSquareVtp("0", "0", "", "", ""), "holds no points" });
  // The asterisk lies outside the base64 alphabet. The text is otherwise 24 characters long, a
  // whole number of groups of four, so its length gives no reason to refuse it.
  files.push_back({ "base64 with a foreign character",
                    "<VTKFile type=\"PolyData\"><PolyData><Piece NumberOfPoints=\"1\"><Points><DataArray "
                    "type=\"Float32\" NumberOfComponents=\"3\" format=\"binary\">DAAAAAAA*AAAAAAAAAAAAA==</DataArray>"
                    "</Points></Piece></PolyData></VTKFile>",
                    "not valid base64" });

  // One path serves for all the texts, each overwriting the last. Besides being refused, a file
  // must be refused for the reason in its entry, so a text that trips over some other rule first
  // fails the test.
  for (const BadMeshFile& f : files)
  {
    const std::string path = dir + "/bad.vtp";
    shapetest::WriteFile(path, f.text);
    const std::string problem = shape::XMLPolyDataProblem(path);
    EXPECT_NE(problem, "") << f.what;
    EXPECT_NE(problem.find(f.says), std::string::npos) << f.what << ": " << problem;
  }
  // The untouched files pass.
  EXPECT_EQ(shape::XMLPolyDataProblem(dir + "/writer-default.vtp"), "");
  // As both base texts pass, a refusal in the loop above comes from the edit and not from the text
  // that was edited.
  shapetest::WriteFile(dir + "/good.vtp", good);
  EXPECT_EQ(shape::XMLPolyDataProblem(dir + "/good.vtp"), "");
}

// Every kind of cell with the fewest points it may have passes, and with one point fewer (or none)
// is refused, named by its kind and its number: in an XML file (where a cell has at least one
// point) and in a mesh as a reader of any format delivers it. Each cell comes after a full one.
TEST(PolyDataCheck, CellsNeedThePointsOfTheirKind)
{
  const std::string dir = shapetest::ScratchDir("cellsizes");
  struct Kind
  {
    const char* section;
    int least;
    const char* name;
  };
  const Kind kinds[] = { { "Verts", 1, "vertex cell" }, { "Lines", 2, "line cell" }, { "Strips", 3, "triangle strip" },
                         { "Polys", 3, "polygon" } };
  // Sizes run from the least allowed down to 0, so the first round of each kind is the passing
  // one. For Polys they are 3, 2, 1 and 0.
  for (const Kind& kind : kinds)
    for (int size = kind.least; size >= 0; --size)
    {
      SCOPED_TRACE(std::string(kind.section) + " of " + std::to_string(size));
      // The faulty cell is number 1, as counting starts at 0 with the full cell before it. Polys
      // of size 2 give "polygon 1 has 2 points; a polygon needs at least 3".
      const std::string expected =
        size == kind.least ? ""
                           : std::string(kind.name) + " 1 has " +
                               (size == 0 ? std::string("no points") : size == 1 ? "1 point" : std::to_string(size) + " points") +
                               "; a " + kind.name + " needs at least " + std::to_string(kind.least);
      std::vector<vtkIdType> full, shorter;
      std::string connectivity;
      for (int k = 0; k < kind.least; ++k)
      {
        // The full cell counts down from point 3 and the shorter one up from point 0, so the
        // numbers stay within the four points and the size is the one thing that can be wrong. For
        // Polys of size 2 the connectivity reads 3 2 1 0 1.
        full.push_back(3 - k);
        connectivity += std::to_string(3 - k) + " ";
      }
      for (int k = 0; k < size; ++k)
      {
        shorter.push_back(k);
        connectivity += std::to_string(k) + " ";
      }

      if (size > 0)
      {
        const std::string path = dir + "/cells.vtp";
        // The offsets are the running ends of the cells within the connectivity: for Polys of size
        // 2 they are 3 and 5.
        shapetest::WriteFile(path, AsciiSquareVtp("4", "2", "0 0 0 1 0 0 1 1 0 0 1 0", connectivity,
                                                  std::to_string(kind.least) + " " + std::to_string(kind.least + size),
                                                  kind.section));
        const std::string problem = shape::XMLPolyDataProblem(path);
        // The XML check puts the piece and the section before the same sentence that the mesh
        // check gives, as in "piece 0 Polys: polygon 1 has 2 points; ...".
        EXPECT_EQ(problem, expected.empty() ? "" : "piece 0 " + std::string(kind.section) + ": " + expected);
      }

      vtkNew<vtkPoints> points;
      for (int i = 0; i < 4; ++i)
        points->InsertNextPoint(i % 2, i / 2, 0);
      vtkNew<vtkCellArray> cells;
      cells->InsertNextCell(static_cast<vtkIdType>(full.size()), full.data());
      cells->InsertNextCell(static_cast<vtkIdType>(shorter.size()), shorter.data());
      vtkNew<vtkPolyData> mesh;
      mesh->SetPoints(points);
      // Wrapping one side in std::string compares the characters; two plain literals would be
      // compared by address.
      if (kind.section == std::string("Verts"))
        mesh->SetVerts(cells);
      else if (kind.section == std::string("Lines"))
        mesh->SetLines(cells);
      else if (kind.section == std::string("Strips"))
        mesh->SetStrips(cells);
      else
        mesh->SetPolys(cells);
      // Size 0 is covered here although the XML part skips it, since a cell array in memory can
      // hold an empty cell.
      EXPECT_EQ(shape::PolyDataProblem(mesh), expected);
    }
}
