/*
 * Copies a triangle mesh into one vtkPolyData that lives as long as the filter. Update() goes
 * straight to GenerateData(), which empties the output, checks the identifiers, places the points
 * and then sends a visitor over the cells to collect the triangles. SetInput() must come before
 * Update(), and the result is read through GetOutput() afterwards.
 */
#include "itkMeshToVTKPolyDataFilter.h"

#include "MetaMeshIO.h"

#include "vtkCellArray.h"
#include "vtkPoints.h"
#include "vtkPolyData.h"

#include <iostream>
#include <vector>

namespace itk
{

MeshToVTKPolyDataFilter::MeshToVTKPolyDataFilter()
  : m_Output(vtkPolyData::New())
{
}

MeshToVTKPolyDataFilter::~MeshToVTKPolyDataFilter()
{
  m_Output->Delete();
}

void MeshToVTKPolyDataFilter::SetInput(MeshType* mesh)
{
  m_Input = mesh;
}

vtkPolyData* MeshToVTKPolyDataFilter::GetOutput()
{
  // The filter keeps ownership: the caller must not delete the result, and the next Update()
  // refills the same object.
  return m_Output;
}

void MeshToVTKPolyDataFilter::Update()
{
  GenerateData();
}

void MeshToVTKPolyDataFilter::VistVTKCellsClass::Visit(unsigned long, TriangleType* triangle)
{
  vtkIdType ids[3];
  const auto* p = triangle->PointIdsBegin();
  for (int k = 0; k < 3; ++k)
    ids[k] = static_cast<vtkIdType>(p[k]);
  m_Cells->InsertNextCell(3, ids);
  // Indexed by the number of triangles so far, not by cell identifier, so skipped cells leave no
  // gaps.
  m_TypeArray[*m_LastCell] = 5; // VTK_TRIANGLE
  ++*m_LastCell;
}

void MeshToVTKPolyDataFilter::GenerateData()
{
  // Emptied before any check, so a throw below cannot leave the previous result in place.
  m_Output->Initialize();
  if (m_Input.IsNull())
    itkExceptionMacro(<< "no input mesh");
  const auto numberOfPoints = m_Input->GetNumberOfPoints();
  if (numberOfPoints == 0)
  {
    m_Input->Print(std::cerr);
    return;
  }
  // Points go to the VTK index of their identifier, so the identifiers must be 0..n-1 and the
  // triangles must name existing points.
  shape::CheckTriangleMesh<MeshType>(m_Input, GetNameOfClass(), shape::MeshCheck::PointIds);
  // Checked before anything is built. With four points, identifier 4 is the first one refused.
  // Other cells are not checked because they are not copied.
  for (auto it = m_Input->GetCells()->Begin(); it != m_Input->GetCells()->End(); ++it)
    if (it->Value()->GetType() == CellGeometryEnum::TRIANGLE_CELL)
      for (auto id = it->Value()->PointIdsBegin(); id != it->Value()->PointIdsEnd(); ++id)
        if (*id >= numberOfPoints)
          itkExceptionMacro(<< "triangle " << it->Index() << " names point " << *id << ", which does not exist");

  vtkPoints* points = vtkPoints::New();
  // Creates slots 0 to n-1 first, because SetPoint() writes to a slot without a range check.
  points->SetNumberOfPoints(static_cast<vtkIdType>(numberOfPoints));
  for (auto it = m_Input->GetPoints()->Begin(); it != m_Input->GetPoints()->End(); ++it)
    points->SetPoint(static_cast<vtkIdType>(it->Index()), it->Value()[0], it->Value()[1], it->Value()[2]);
  m_Output->SetPoints(points);

  const auto numberOfCells = m_Input->GetNumberOfCells();
  vtkCellArray* cells = vtkCellArray::New();
  cells->AllocateEstimate(static_cast<vtkIdType>(numberOfCells), 3);
  std::vector<int> types(numberOfCells + 1, 0);
  int cellCounter = 0;

  using Visitor = CellInterfaceVisitorImplementation<MeshType::PixelType, MeshType::CellTraits, TriangleType,
                                                     VistVTKCellsClass>;
  auto visitor = Visitor::New();
  visitor->SetCellArray(cells);
  visitor->SetTypeArray(types.data());
  visitor->SetCellCounter(&cellCounter);
  auto multiVisitor = MeshType::CellType::MultiVisitor::New();
  // Only a triangle visitor is registered, so Accept() passes over cells of other types.
  multiVisitor->AddVisitor(visitor);
  m_Input->Accept(multiVisitor);
  m_Output->SetPolys(cells);

  // The output holds its own references by now; these calls give up only the local ones.
  points->Delete();
  cells->Delete();
}

} // namespace itk
