#include "itkMeshToVTKPolyDataFilter.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "itkQuadrilateralCell.h"
#include "vtkCellArray.h"
#include "vtkPolyData.h"

#include <gtest/gtest.h>

namespace
{

using MeshType = shape::FloatMeshType;

// A closed cube of the given side with outward triangles; point i is (bit0, bit1, bit2) of i.
MeshType::Pointer cube(double side)
{
  auto mesh = MeshType::New();
  for (unsigned long i = 0; i < 8; ++i)
  {
    MeshType::PointType p;
    p[0] = side * (i & 1);
    p[1] = side * ((i >> 1) & 1);
    p[2] = side * ((i >> 2) & 1);
    mesh->SetPoint(i, p);
  }
  const unsigned long triangles[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                                          {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  for (unsigned long c = 0; c < 12; ++c)
  {
    MeshType::CellAutoPointer cell;
    cell.TakeOwnership(new itk::TriangleCell<MeshType::CellType>);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, triangles[c][k]);
    mesh->SetCell(c, cell);
  }
  return mesh;
}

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
  text.replace(text.find("\n11 1 7 5 \n"), 11, "\n11 1 7 99 \n");
  shapetest::WriteFile(dir + "/bad.meta", text);

  auto usage = shapetest::Run({shapetest::Program("Gauldry"), dir + "/unit.meta"});
  EXPECT_EQ(usage.exitCode, 255);
  EXPECT_EQ(usage.out, "Usage: " + shapetest::Program("Gauldry") +
                         " option metaFile.meta\n\nCurrently supported options:\n\n"
                         "volume        Computes the volume of a meta mesh.\n"
                         "surfaceArea   Computes the surface area of a meta mesh.\n\n");

  auto unknown = shapetest::Run({shapetest::Program("Gauldry"), "area", dir + "/unit.meta"});
  EXPECT_EQ(unknown.exitCode, 255);
  EXPECT_NE(unknown.err.find("Unknown option"), std::string::npos);

  auto missing = shapetest::Run({shapetest::Program("Gauldry"), "volume", dir + "/missing.meta"});
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos) << missing.err;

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
    MeshType::PointType p;
    p.Fill(double(id));
    mesh->SetPoint(id, p);
  }
  MeshType::CellAutoPointer quad;
  quad.TakeOwnership(new itk::QuadrilateralCell<MeshType::CellType>);
  for (int k = 0; k < 4; ++k)
    quad->SetPointId(k, k);
  mesh->SetCell(0, quad);

  auto filter = itk::MeshToVTKPolyDataFilter::New();
  filter->SetInput(mesh);
  filter->Update();
  ASSERT_EQ(filter->GetOutput()->GetNumberOfPoints(), 4);
  for (vtkIdType i = 0; i < 4; ++i)
    EXPECT_EQ(filter->GetOutput()->GetPoint(i)[0], double(i));
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 0);

  // Converting twice gives the same output, not a doubled one.
  filter->SetInput(cube(1.0));
  filter->Update();
  filter->Update();
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 8);
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPolys(), 12);
}

} // namespace
