/*
 * Copies the points and triangles of a mesh into VTK objects made by the constructor. SetInput
 * stores the mesh and converts it at once, after which GetOutput returns the filled object. The
 * point and cell members double as state: once handed to the output they are null, which stops a
 * second conversion and tells the destructor what is left to release. A mesh without points leaves
 * both in place, so a later SetInput can still convert.
 */
#include "itkMeshTovtkPolyData.h"

#include "vtkCellArray.h"
#include "vtkPoints.h"
#include "vtkPolyData.h"

#include <iostream>

template <class TMesh>
itkMeshTovtkPolyDataT<TMesh>::itkMeshTovtkPolyDataT()
  : m_Mesh(TMesh::New())
  , m_Points(vtkPoints::New(VTK_DOUBLE))
  , m_Output(vtkPolyData::New())
  , m_Cells(vtkCellArray::New())
{
}

template <class TMesh>
itkMeshTovtkPolyDataT<TMesh>::~itkMeshTovtkPolyDataT()
{
  // The output belongs to the caller; points and cells are released here only when no
  // conversion handed them over.
  if (m_Points != nullptr)
    m_Points->Delete();
  if (m_Cells != nullptr)
    m_Cells->Delete();
}

template <class TMesh>
void itkMeshTovtkPolyDataT<TMesh>::SetInput(typename TMesh::Pointer mesh)
{
  m_Mesh = mesh;
  ConvertitkTovtk();
}

template <class TMesh>
vtkPolyData* itkMeshTovtkPolyDataT<TMesh>::GetOutput()
{
  return m_Output;
}

template <class TMesh>
void itkMeshTovtkPolyDataT<TMesh>::ConvertitkTovtk()
{
  if (m_Points == nullptr || m_Cells == nullptr)
    return; // already converted once
  const auto numberOfPoints = m_Mesh->GetNumberOfPoints();
  if (numberOfPoints == 0)
  {
    std::cout << "Aborting: No Points in GRID" << std::endl;
    return;
  }
  m_Points->SetNumberOfPoints(static_cast<vtkIdType>(numberOfPoints));
  // k is the position in the container, while the triangles below keep their point identifiers, so
  // the two match only when identifiers run from 0 without gaps.
  vtkIdType k = 0;
  for (auto it = m_Mesh->GetPoints()->Begin(); it != m_Mesh->GetPoints()->End(); ++it, ++k)
  {
    const auto& p = it->Value();
    m_Points->SetPoint(k, p[0], p[1], p[2]);
  }
  m_Output->SetPoints(m_Points);
  // The output holds its own reference by now, so this gives up only the converter's.
  m_Points->Delete();
  m_Points = nullptr;

  if (m_Mesh->GetCells() != nullptr)
  {
    for (auto it = m_Mesh->GetCells()->Begin(); it != m_Mesh->GetCells()->End(); ++it)
    {
      const auto* cell = it->Value();
      switch (cell->GetType())
      {
        case itk::CellGeometryEnum::TRIANGLE_CELL:
        {
          vtkIdType ids[3];
          int n = 0;
          for (auto p = cell->PointIdsBegin(); p != cell->PointIdsEnd() && n < 3; ++p)
            ids[n++] = static_cast<vtkIdType>(*p);
          m_Cells->InsertNextCell(3, ids);
          break;
        }
        // These kinds are dropped silently, other unhandled ones with a printed line.
        case itk::CellGeometryEnum::VERTEX_CELL:
        case itk::CellGeometryEnum::LINE_CELL:
        case itk::CellGeometryEnum::POLYGON_CELL:
          break;
        default:
          std::cout << "something " << std::endl;
          break;
      }
    }
  }
  m_Output->SetPolys(m_Cells);
  m_Cells->Delete();
  m_Cells = nullptr;
}

// The member definitions are in this source file, so other files can link only with the mesh types
// instantiated here.
template class itkMeshTovtkPolyDataT<shape::FloatMeshType>;
template class itkMeshTovtkPolyDataT<shape::DoubleMeshType>;
