#ifndef corvand_CorvandMeshBuilder_h
#define corvand_CorvandMeshBuilder_h

// Fills a triangle mesh from plain arrays: points 0..n-1 and one triangle cell per face, with
// identifiers 0..m-1, allocated cell by cell. The index tables are not built.

#include "itkTriangleCell.h"

#include <array>
#include <cstddef>
#include <vector>

namespace corvand
{

template <typename TMesh>
void
SetPointsAndTriangles(TMesh * mesh, const std::vector<std::array<double, 3>> & points,
                      const std::vector<std::array<std::size_t, 3>> & faces)
{
  auto container = TMesh::PointsContainer::New();
  container->Reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    typename TMesh::PointType & point = container->ElementAt(i);
    for (unsigned int k = 0; k < 3; ++k)
      point[k] = points[i][k];
  }
  mesh->SetPoints(container);

  using TriangleType = itk::TriangleCell<typename TMesh::CellType>;
  mesh->SetCellsAllocationMethod(TMesh::CellsAllocatedDynamicallyCellByCell);
  mesh->SetCells(TMesh::CellsContainer::New());
  for (std::size_t f = 0; f < faces.size(); ++f)
  {
    typename TMesh::CellAutoPointer cell;
    cell.TakeOwnership(new TriangleType);
    for (unsigned int k = 0; k < 3; ++k)
      cell->SetPointId(k, faces[f][k]);
    mesh->SetCell(f, cell);
  }
}

} // namespace corvand

#endif
