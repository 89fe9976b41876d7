#include "TestUtil.h"

#include "vtkCellData.h"
#include "vtkFloatArray.h"
#include "vtkIntArray.h"
#include "vtkPointData.h"
#include "vtkPolyData.h"
#include "vtkPolyDataReader.h"
#include "vtkPolyDataWriter.h"
#include "vtkSmartPointer.h"
#include "vtkSphereSource.h"
#include "vtkUnsignedCharArray.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using shapetest::Program;

std::string writeSphere(const std::string& dir)
{
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetThetaResolution(16);
  sphere->SetPhiResolution(16);
  auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
  writer->SetInputConnection(sphere->GetOutputPort());
  writer->SetFileName((dir + "/sphere.vtk").c_str());
  writer->Write();
  return dir + "/sphere.vtk";
}

vtkSmartPointer<vtkPolyData> readPolyData(const std::string& file)
{
  auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
  reader->SetFileName(file.c_str());
  reader->Update();
  return reader->GetOutput();
}

TEST(Pellion, InfoSmoothAndDecimation)
{
  const std::string dir = shapetest::ScratchDir("ops");
  const std::string sphere = writeSphere(dir);
  const auto input = readPolyData(sphere);

  auto info = shapetest::Run({Program("Pellion"), sphere, dir + "/info.vtk", "-info", "-smooth"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out, "Number of Points: " + std::to_string(input->GetNumberOfPoints()) + "\nNumber of Faces: " +
                        std::to_string(input->GetNumberOfCells()) + "\nOutput File: " + dir + "/info.vtk\n");
  // The written file is the legacy layout older readers take.
  EXPECT_EQ(shapetest::ReadFile(dir + "/info.vtk").rfind("# vtk DataFile Version 4.2\n", 0), 0u);

  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/smooth.vtk", "-smooth"}).exitCode, 0);
  EXPECT_EQ(readPolyData(dir + "/smooth.vtk")->GetNumberOfPoints(), input->GetNumberOfPoints());

  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/half.vtk", "-decimation", "0.5"}).exitCode, 0);
  EXPECT_LT(readPolyData(dir + "/half.vtk")->GetNumberOfCells(), input->GetNumberOfCells() * 3 / 4);
}

// A full disk (here a file-size limit) that cuts the output: the run fails and leaves nothing.
TEST(Pellion, OutputCutShortFailsAndLeavesNothing)
{
  const std::string dir = shapetest::ScratchDir("cut");
  const std::string sphere = writeSphere(dir);
  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/whole.vtk", "-smooth"}).exitCode, 0);
  const long long size = static_cast<long long>(shapetest::ReadFile(dir + "/whole.vtk").size());
  shapetest::ExpectCutWritesFail({Program("Pellion"), sphere, dir + "/out.vtk", "-smooth"}, {dir + "/out.vtk"},
                                 {0, size / 2, size - 1});
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
}

TEST(Pellion, FailuresWriteNothing)
{
  const std::string dir = shapetest::ScratchDir("fail");
  shapetest::WriteFile(dir + "/garbage.vtk", "not a poly data file\n");
  for (const std::string& input : {dir + "/missing.vtk", dir + "/garbage.vtk"})
  {
    auto r = shapetest::Run({Program("Pellion"), input, dir + "/out.vtk", "-smooth"});
    EXPECT_NE(r.exitCode, 0) << input;
    EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk")) << input;
  }
  auto usage = shapetest::Run({Program("Pellion"), "-help"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_EQ(usage.out, "Usage:\n" + Program("Pellion") +
                         " inputmesh/inputarray OutputFileName [options]\n"
                         "      -info                     Mesh information \n"
                         "      -smooth            \t\tMesh relaxation\n"
                         "      -decimation <double>\t\tMesh simplification with reduction factor\n");
  auto missingValue = shapetest::Run({Program("Pellion"), writeSphere(dir), dir + "/out.vtk", "-decimation"});
  EXPECT_EQ(missingValue.exitCode, 255);
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
}

// The octahedron in legacy ASCII with the given text between the points and the polygons, and
// the given polygon section.
std::string octahedron(const std::string& points = "POINTS 6 float\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n",
                       const std::string& polygons = "POLYGONS 8 32\n3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n"
                                                     "3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n")
{
  return "# vtk DataFile Version 4.2\noctahedron\nASCII\nDATASET POLYDATA\n" + points + polygons;
}

// Files as VTK writes them, with point colours, cell and field data, array metadata, in both layouts and both encodings:
// each is taken, with the counts VTK's reader finds.
TEST(Pellion, ReadsWhatVtkWrites)
{
  const std::string dir = shapetest::ScratchDir("written");
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetThetaResolution(12);
  sphere->SetPhiResolution(10);
  sphere->Update();
  auto mesh = vtkSmartPointer<vtkPolyData>::New();
  mesh->DeepCopy(sphere->GetOutput());
  auto cellValues = vtkSmartPointer<vtkIntArray>::New();
  cellValues->SetName("label");
  for (vtkIdType c = 0; c < mesh->GetNumberOfCells(); ++c)
    cellValues->InsertNextValue(static_cast<int>(c % 7));
  mesh->GetCellData()->SetScalars(cellValues);
  // Colours of bytes are written as COLOR_SCALARS (what the viewer's coloured surfaces hold).
  auto colours = vtkSmartPointer<vtkUnsignedCharArray>::New();
  colours->SetNumberOfComponents(4);
  for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p)
    colours->InsertNextTuple4(p % 256, 255 - p % 256, 7, 255);
  mesh->GetPointData()->SetScalars(colours);
  // Arrays with component names or keys in their information get a METADATA block.
  auto distances = vtkSmartPointer<vtkFloatArray>::New();
  distances->SetName("distance");
  for (vtkIdType p = 0; p < mesh->GetNumberOfPoints(); ++p)
    distances->InsertNextValue(0.25f * static_cast<float>(p));
  distances->GetRange(0); // caches the range in the array's information
  mesh->GetPointData()->AddArray(distances);
  auto field = vtkSmartPointer<vtkFloatArray>::New();
  field->SetName("weights");
  field->SetNumberOfComponents(2);
  field->InsertNextTuple2(0.5, 1.5);
  field->SetComponentName(0, "low");
  field->SetComponentName(1, "high");
  mesh->GetFieldData()->AddArray(field);
  for (int version : {vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2, vtkDataWriter::VTK_LEGACY_READER_VERSION_5_1})
    for (int type : {VTK_ASCII, VTK_BINARY})
    {
      const std::string file = dir + "/sphere_" + std::to_string(version) + "_" + std::to_string(type) + ".vtk";
      auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
      writer->SetInputData(mesh);
      writer->SetFileVersion(version);
      writer->SetFileType(type);
      writer->SetFileName(file.c_str());
      ASSERT_EQ(writer->Write(), 1);
      auto r = shapetest::Run({Program("Pellion"), file, dir + "/out.vtk", "-info"});
      EXPECT_EQ(r.exitCode, 0) << file << r.err;
      EXPECT_EQ(r.out.rfind("Number of Points: " + std::to_string(mesh->GetNumberOfPoints()) + "\nNumber of Faces: " +
                              std::to_string(mesh->GetNumberOfCells()) + "\n",
                            0),
                0u)
        << file << r.out;
    }
}

// Files written on other systems (CRLF line ends) or without a last line end, in both layouts:
// read as the plain file, with its point data, and smoothed alike.
TEST(Pellion, LineEndsDoNotMatter)
{
  const std::string dir = shapetest::ScratchDir("line-ends");
  const std::string data = "POINT_DATA 6\nSCALARS height float\nLOOKUP_TABLE default\n0 1 2 3 4 5\n";
  const std::string version5 = "# vtk DataFile Version 5.1\noctahedron\nASCII\nDATASET POLYDATA\n"
                               "POINTS 6 float\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"
                               "POLYGONS 9 24\nOFFSETS vtktypeint64\n0 3 6 9 12 15 18 21 24\n"
                               "CONNECTIVITY vtktypeint64\n0 2 4 2 1 4 1 3 4 3 0 4 2 0 5 1 2 5 3 1 5 0 3 5\n";
  for (const std::string& plain : {octahedron() + data, version5 + data})
  {
    std::string crlf;
    for (char c : plain)
      crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    shapetest::WriteFile(dir + "/plain.vtk", plain);
    ASSERT_EQ(shapetest::Run({Program("Pellion"), dir + "/plain.vtk", dir + "/plain_out.vtk", "-smooth"}).exitCode, 0);
    const std::string expected = shapetest::ReadFile(dir + "/plain_out.vtk");
    EXPECT_NE(expected.find("SCALARS height float"), std::string::npos) << expected;
    const std::pair<const char*, std::string> variations[] = {
      {"crlf", crlf}, {"nofinal", plain.substr(0, plain.size() - 1)}, {"crlfnofinal", crlf.substr(0, crlf.size() - 2)}};
    for (const auto& [name, text] : variations)
    {
      SCOPED_TRACE(name);
      shapetest::WriteFile(dir + "/" + name + ".vtk", text);
      const auto r = shapetest::Run({Program("Pellion"), dir + "/" + name + ".vtk", dir + "/out.vtk", "-smooth"});
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(shapetest::ReadFile(dir + "/out.vtk"), expected);
    }
  }
}

// The operation words count only after the two file names.
TEST(Pellion, FileNamesSwitchNoOperation)
{
  const std::string dir = shapetest::ScratchDir("names");
  const std::string sphere = writeSphere(dir);
  const auto input = readPolyData(sphere);
  for (const char* name : {"decimation_in.vtk", "smooth_cube.vtk", "info.vtk"})
    shapetest::WriteFile(dir + "/" + name, shapetest::ReadFile(sphere));

  // The value 0.9 is read from the option, not from the output name that follows the input name.
  ASSERT_EQ(shapetest::Run({Program("Pellion"), dir + "/decimation_in.vtk", dir + "/out.vtk", "-decimation", "0.9"}).exitCode, 0);
  EXPECT_LT(readPolyData(dir + "/out.vtk")->GetNumberOfCells(), input->GetNumberOfCells() / 5);
  // A file name holding "smooth" does not turn decimation into smoothing.
  ASSERT_EQ(shapetest::Run({Program("Pellion"), dir + "/smooth_cube.vtk", dir + "/out2.vtk", "-decimation", "0.9"}).exitCode, 0);
  EXPECT_LT(readPolyData(dir + "/out2.vtk")->GetNumberOfCells(), input->GetNumberOfCells() / 5);
  // Without an operation the mesh is written unchanged and no counts are printed.
  const auto copy = shapetest::Run({Program("Pellion"), dir + "/info.vtk", dir + "/out3.vtk"});
  ASSERT_EQ(copy.exitCode, 0);
  EXPECT_EQ(copy.out, "Output File: " + dir + "/out3.vtk\n");
  EXPECT_EQ(readPolyData(dir + "/out3.vtk")->GetNumberOfCells(), input->GetNumberOfCells());
}

// Malformed files that made VTK's reader crash, allocate gigabytes, loop forever or log an error
// that went unnoticed: each is refused with a message, in time, and nothing is written.
TEST(Pellion, MalformedFilesAreRefused)
{
  const std::string dir = shapetest::ScratchDir("malformed");
  const std::string points = "POINTS 6 float\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n";
  const std::string version5 = "# vtk DataFile Version 5.1\noctahedron\nASCII\nDATASET POLYDATA\n" + points +
                               "POLYGONS 9 24\nOFFSETS vtktypeint64\n0 3 6 9 12 15 18 21 24\n";
  const std::string connectivity = "CONNECTIVITY vtktypeint64\n0 2 4 2 1 4 1 3 4 3 0 4 2 0 5 1 2 5 3 1 5 0 3 5\n";
  std::string binaryCells = "# vtk DataFile Version 4.2\nx\nBINARY\nDATASET POLYDATA\nPOINTS 3 float\n";
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
  {
    unsigned char b[4];
    std::memcpy(b, &f, 4);
    binaryCells += std::string{char(b[3]), char(b[2]), char(b[1]), char(b[0])};
  }
  binaryCells += "\nPOLYGONS 1 4\n" + std::string("\0\0\0\x7f\0\0\0\0\0\0\0\1\0\0\0\2", 16) + "\n";
  struct Case
  {
    const char* name;
    std::string text;
    const char* message;
    const char* operation = "-smooth";
  } cases[] = {
    // A triangle that names a point twice sent the quadric decimation through a null pointer.
    {"triangle_repeats_point", octahedron(points, "POLYGONS 2 8\n3 0 0 2\n3 0 2 3\n"), "polygon 0 names point 0 twice",
     "-decimation"},
    {"polygon_repeats_point", octahedron(points, "POLYGONS 1 6\n5 0 2 1 2 4\n"), "polygon 0 names point 2 twice", "-decimation"},
    // Cells too short for their kind: the smoothing and the decimation read a null cell for a
    // polygon of one or two points or an empty strip when they build the cell links.
    {"polygon_one_point", octahedron(points, "POLYGONS 2 6\n3 0 2 4\n1 3\n"),
     "polygon 1 has 1 point; a polygon needs at least 3"},
    {"polygon_two_points", octahedron(points, "POLYGONS 2 7\n3 0 2 4\n2 3 1\n"), "polygon 1 has 2 points", "-decimation"},
    {"strip_two_points", octahedron(points, "POLYGONS 1 4\n3 0 2 4\nTRIANGLE_STRIPS 1 3\n2 0 1\n"),
     "triangle strip 0 has 2 points; a triangle strip needs at least 3"},
    {"line_one_point", octahedron(points, "POLYGONS 1 4\n3 0 2 4\nLINES 2 5\n2 0 1\n1 5\n"),
     "line cell 1 has 1 point; a line cell needs at least 2"},
    {"strip_empty", "# vtk DataFile Version 5.1\no\nASCII\nDATASET POLYDATA\n" + points +
                      "TRIANGLE_STRIPS 3 3\nOFFSETS vtktypeint64\n0 0 3\nCONNECTIVITY vtktypeint64\n0 2 4\n",
     "triangle strip 0 has no points"},
    {"vertex_empty", "# vtk DataFile Version 5.1\no\nASCII\nDATASET POLYDATA\n" + points +
                       "VERTICES 3 1\nOFFSETS vtktypeint64\n0 1 1\nCONNECTIVITY vtktypeint64\n0\n",
     "vertex cell 1 has no points", "-info"},
    // The quadric decimation takes triangles only (VTK's filter logged an error and handed back
    // nothing, which was reported as an empty result).
    {"quad_decimation", octahedron(points, "POLYGONS 2 9\n3 0 2 4\n4 0 2 1 3\n"),
     "the decimation takes triangles only, but polygon 1 has 4 points", "-decimation"},
    {"strip_decimation", octahedron(points, "POLYGONS 1 4\n3 0 2 4\nTRIANGLE_STRIPS 1 5\n4 0 2 1 3\n"),
     "the decimation takes triangles only, but the mesh holds triangle strips (1)", "-decimation"},
    {"cells_more", octahedron(points, "POLYGONS 12 48\n3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n"), "the file ends after 16 of the 48"},
    {"cell_list_huge", octahedron(points, "POLYGONS 8 4294967296\n3 0 2 4\n"), "more than the file can hold"},
    {"points_huge", octahedron("POINTS 4294967296 float\n1 0 0\n"), "more than the file can hold"},
    {"index_out_of_range", octahedron(points, "POLYGONS 2 8\n3 0 2 40\n3 2 1 4\n"), "names point 40"},
    {"index_negative", octahedron(points, "POLYGONS 2 8\n3 0 2 -3\n3 2 1 4\n"), "negative point index"},
    {"cell_size_beyond_list", octahedron(points, "POLYGONS 2 8\n3 0 2 4\n5 2 1 4\n"), "do not fit"},
    {"cell_count_wrong", octahedron(points, "POLYGONS 3 8\n3 0 2 4\n3 2 1 4\n"), "announces 3 cells"},
    {"binary_cell_corrupt", binaryCells, "do not fit"},
    {"blanks256", version5 + std::string(256, ' ') + "\n" + connectivity, "256 or more blanks"},
    {"offsets_beyond", "# vtk DataFile Version 5.1\no\nASCII\nDATASET POLYDATA\n" + points +
                         "POLYGONS 2 3\nOFFSETS vtktypeint64\n0 30\nCONNECTIVITY vtktypeint64\n0 1 2\n", "offsets must rise"},
    {"points_fewer", octahedron("POINTS 4 float\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"), "unknown section \"0\""},
    {"point_nan", octahedron("POINTS 6 float\nnan 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"), "\"nan\" is not a finite"},
    {"point_data_count", octahedron() + "POINT_DATA 5\nSCALARS s float\nLOOKUP_TABLE default\n0 1 2 3 4\n", "POINT_DATA announces 5"},
    {"metadata_unknown", octahedron() + "POINT_DATA 6\nSCALARS s float\nLOOKUP_TABLE default\n0 1 2 3 4 5\nMETADATA\nKEYS 2\n\n",
     "METADATA line \"KEYS 2\" is not supported"},
    {"scalar_letter", octahedron() + "POINT_DATA 6\nSCALARS s float\nLOOKUP_TABLE default\n0 1 2 x 4 5\n", "\"x\" is not a finite"},
    {"empty", "", "not a legacy VTK file"},
  };
  for (auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string file = dir + "/" + c.name + ".vtk";
    shapetest::WriteFile(file, c.text);
    auto r = shapetest::Run({Program("Pellion"), file, dir + "/out.vtk", c.operation, "0.5"}, "", 30);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
  }
  auto folder = shapetest::Run({Program("Pellion"), dir, dir + "/out.vtk", "-info"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
}

} // namespace
