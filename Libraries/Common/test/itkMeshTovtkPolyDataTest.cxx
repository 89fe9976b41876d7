/*
 * Checks the conversion of ITK meshes into vtkPolyData: points and triangles come across, line and
 * quadrilateral cells do not, and a mesh without points gives an empty output. Each test captures
 * what SetInput prints and then reads GetOutput, whose object the test itself releases with
 * Delete.
 */
#include "itkMeshTovtkPolyData.h"

#include "itkLineCell.h"
#include "itkQuadrilateralCell.h"
#include "itkTriangleCell.h"
#include "vtkCellArray.h"
#include "vtkPolyData.h"

#include <gtest/gtest.h>

namespace
{

using MeshType = shape::DoubleMeshType;

template <class CellT>
void addCell(MeshType* mesh, unsigned long id, std::initializer_list<unsigned long> points)
{
  MeshType::CellAutoPointer cell;
  // The auto pointer owns the new cell until SetCell passes it to the mesh, so nothing is deleted
  // here.
  cell.TakeOwnership(new CellT);
  int k = 0;
  for (auto p : points)
    cell->SetPointId(k++, p);
  mesh->SetCell(id, cell);
}

TEST(itkMeshTovtkPolyData, CopiesPointsAndTrianglesAndSkipsOtherCells)
{
  auto mesh = MeshType::New();
  for (unsigned long i = 0; i < 5; ++i)
    mesh->SetPoint(i, MeshType::PointType(std::array<double, 3>{double(i), 0.5 * i, -1.0 * i}.data()));
  // Cells 0 and 3 are the triangles expected in the output; the line and the quadrilateral must be
  // left out, so four cells give two polygons.
  addCell<itk::TriangleCell<MeshType::CellType>>(mesh, 0, {0, 1, 2});
  addCell<itk::LineCell<MeshType::CellType>>(mesh, 1, {2, 3});
  addCell<itk::QuadrilateralCell<MeshType::CellType>>(mesh, 2, {0, 1, 2, 3});
  addCell<itk::TriangleCell<MeshType::CellType>>(mesh, 3, {4, 3, 2});

  auto* converter = new itkDoubleMeshTovtkPolyData;
  testing::internal::CaptureStdout();
  converter->SetInput(mesh);
  const std::string printed = testing::internal::GetCapturedStdout();
  vtkPolyData* output = converter->GetOutput();
  delete converter; // the output outlives the converter
  EXPECT_EQ(printed, "something \n");
  ASSERT_EQ(output->GetNumberOfPoints(), 5);
  // Point 4 was set to (4, 2, -4).
  EXPECT_DOUBLE_EQ(output->GetPoint(4)[1], 2.0);
  ASSERT_EQ(output->GetNumberOfPolys(), 2);
  vtkIdType n;
  const vtkIdType* ids;
  output->GetPolys()->InitTraversal();
  output->GetPolys()->GetNextCell(n, ids);
  EXPECT_EQ(n, 3);
  // The second polygon must be mesh cell 3 with its points in the order 4, 3, 2.
  output->GetPolys()->GetNextCell(n, ids);
  EXPECT_EQ(ids[0], 4);
  EXPECT_EQ(ids[2], 2);
  output->Delete();
}

TEST(itkMeshTovtkPolyData, EmptyMeshGivesEmptyOutput)
{
  itkMeshTovtkPolyData converter;
  testing::internal::CaptureStdout();
  converter.SetInput(shape::FloatMeshType::New());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Aborting: No Points in GRID\n");
  EXPECT_EQ(converter.GetOutput()->GetNumberOfPoints(), 0);
  EXPECT_EQ(converter.GetOutput()->GetNumberOfPolys(), 0);
  converter.GetOutput()->Delete();
}

} // namespace
