/*
 * Builds and answers the lookup tables of a triangle mesh. BuildCellLinks() checks the cells,
 * enters an edge for each line cell and triangle side, and then hands over to
 * InitializeFaceLinks(), which depends on the face count left by that pass. All tables refer to
 * each other by position, so they are valid only together and only for the cells they were built
 * from. Initialize() therefore empties them along with the mesh, and the assignment operator
 * copies the whole set next to the grafted geometry.
 */
#ifndef itkIndexedTriangleMesh_hxx
#define itkIndexedTriangleMesh_hxx

#include "itkCorvandMacro.h"
#include "itkIndexedTriangleMesh.h"

namespace itk
{

template <typename TPixelType, typename TIndex, typename TCoordRepType>
int
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::GetConnectedPointIndex(TIndex p, TIndex e) const
{
  const E2VStruct & edge = m_EdgeList[e];
  if (edge.m_FirstPoint == p)
    return edge.m_SecondPoint;
  if (edge.m_SecondPoint == p)
    return edge.m_FirstPoint;
  return -1;
}

// Walks the edges of a alone, so the cost grows with the number of edges at a and not with the
// mesh. The stored direction of an edge does not matter: an edge entered as (3, 8) is found from
// (8, 3) too.
template <typename TPixelType, typename TIndex, typename TCoordRepType>
int
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::GetConnectingEdgeIndex(TIndex a, TIndex b) const
{
  for (const TIndex e : m_PointEdgeList[a])
    if (this->GetConnectedPointIndex(a, e) == static_cast<int>(b))
      return e;
  return -1;
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::CheckLimit(std::size_t count, const char * what) const
{
  if (count > MaximumNumberOfElements)
    corvandExceptionMacro(<< "Mesh has " << count << " " << what << "; at most " << MaximumNumberOfElements
                          << " are supported!");
}

// Does not look for an existing edge (a, b), so callers search first. The point edge lists must
// already have an entry for both ends; BuildCellLinks() sizes them before its first insertion.
template <typename TPixelType, typename TIndex, typename TCoordRepType>
TIndex
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::InsertEdge(TIndex a, TIndex b)
{
  // Checked before the cast: with a limit of N edges the last index given out is N - 1, so it
  // cannot wrap.
  this->CheckLimit(m_EdgeList.size() + 1, "edges");
  const auto index = static_cast<TIndex>(m_EdgeList.size());
  E2VStruct edge;
  edge.m_FirstPoint = a;
  edge.m_SecondPoint = b;
  m_EdgeList.push_back(edge);
  m_PointEdgeList[a].push_back(index);
  m_PointEdgeList[b].push_back(index);
  ++m_NumberOfEdges;
  return index;
}

// The per-point lists lose their entries altogether, so no point or face may be queried until the
// tables are built again.
template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::ClearTables()
{
  m_NumberOfEdges = 0;
  m_NumberOfFaces = 0;
  m_EdgeList.clear();
  m_PointEdgeList.clear();
  m_FaceList.clear();
  m_PointFaceList.clear();
  m_FaceNeighbourList.clear();
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::Initialize()
{
  Superclass::Initialize();
  this->ClearTables();
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::BuildCellLinks()
{
  const CellsContainer * cells = this->GetCells();
  if (cells == nullptr)
  {
    Superclass::BuildCellLinks();
    return;
  }

  // Every corner must name a point, and the counts must fit the index type, before anything is
  // indexed: the library's own links and the tables below are addressed by these numbers.
  const std::size_t numberOfPoints = this->GetNumberOfPoints();
  this->CheckLimit(numberOfPoints, "points");
  std::size_t numberOfTriangles = 0;
  for (auto it = cells->Begin(); it != cells->End(); ++it)
  {
    const CellType * cell = it.Value();
    for (auto id = cell->PointIdsBegin(); id != cell->PointIdsEnd(); ++id)
      if (*id >= numberOfPoints)
        corvandExceptionMacro(<< "Cell " << it.Index() << " refers to point " << *id << ", but the mesh has "
                              << numberOfPoints << " points!");
    if (cell->GetType() == CellGeometryEnum::TRIANGLE_CELL)
      ++numberOfTriangles;
  }
  this->CheckLimit(numberOfTriangles, "faces");

  Superclass::BuildCellLinks();

  itkDebugMacro(<< "Indexing mesh data...");
  // The checks above throw before this step, so a mesh refused by them keeps its earlier tables.
  // An exception further down leaves the edge tables partly filled and the face tables empty.
  this->ClearTables();
  m_PointEdgeList.resize(numberOfPoints);

  // Line cells: their ends are the vertex cells assigned as their boundaries.
  CellIdentifier cellId = 0;
  for (auto it = cells->Begin(); it != cells->End(); ++it, ++cellId)
  {
    if (it.Value()->GetType() != CellGeometryEnum::LINE_CELL)
      continue;
    TIndex ends[2];
    for (unsigned int feature = 0; feature < 2; ++feature)
    {
      CellIdentifier boundaryId;
      CellAutoPointer boundary;
      // The order of the tests matters: the assignment lookup fills in boundaryId, which the cell
      // lookup then uses, and only a cell that was found is asked for its points.
      if (!this->GetBoundaryAssignment(0, cellId, feature, &boundaryId) || !this->GetCell(boundaryId, boundary) ||
          boundary->GetNumberOfPoints() == 0)
        corvandExceptionMacro(<< "Missing boundary information!");
      ends[feature] = static_cast<TIndex>(*boundary->PointIdsBegin());
    }
    E2VStruct edge;
    edge.m_FirstPoint = ends[0];
    edge.m_SecondPoint = ends[1];
    bool known = false;
    // Compares against every edge so far, in either direction, so the time for line cells grows
    // with the square of their number.
    for (const E2VStruct & other : m_EdgeList)
      known = known || other == edge;
    // Line edges are entered before any triangle is seen and so take the lowest indices. A
    // triangle side that matches one reuses it, keeps the line's direction and fills in its
    // opposite corners.
    if (!known)
      this->InsertEdge(ends[0], ends[1]);
  }

  // Triangles: every side becomes an edge (in the direction its first face passes it) and learns
  // the corner opposite it in each of its faces.
  for (auto it = cells->Begin(); it != cells->End(); ++it)
  {
    const CellType * cell = it.Value();
    if (cell->GetType() != CellGeometryEnum::TRIANGLE_CELL)
      continue;
    TIndex corner[3];
    auto id = cell->PointIdsBegin();
    for (unsigned int k = 0; k < 3; ++k, ++id)
      corner[k] = static_cast<TIndex>(*id);
    // A triangle (5, 7, 9) yields the sides 5-7 with opposite corner 9, 7-9 with 5, and 9-5 with
    // 7.
    for (unsigned int k = 0; k < 3; ++k)
    {
      const TIndex a = corner[k];
      const TIndex b = corner[(k + 1) % 3];
      const int opposite = corner[(k + 2) % 3];
      int found = this->GetConnectingEdgeIndex(a, b);
      if (found < 0)
        found = this->InsertEdge(a, b);
      // The reference is taken only after a possible insertion, because growing the edge list can
      // move its elements.
      E2VStruct & edge = m_EdgeList[found];
      if (edge.m_FirstMissingPoint == -1)
        edge.m_FirstMissingPoint = opposite;
      else if (opposite != edge.m_FirstMissingPoint)
      {
        // Two faces (0, 1, 2) and (1, 0, 3) give edge 0-1 the opposite corners 2 and 3. A further
        // face on that edge with corner 4 finds both places taken and throws.
        if (edge.m_SecondMissingPoint != -1 && edge.m_SecondMissingPoint != opposite)
          corvandExceptionMacro(<< "Mesh geometry is non-manifold!");
        edge.m_SecondMissingPoint = opposite;
      }
    }
    ++m_NumberOfFaces;
  }
  itkDebugMacro(<< "Mesh contains " << numberOfPoints << " vertices, " << m_NumberOfEdges << " edges, "
                << m_NumberOfFaces << " faces.");

  this->InitializeFaceLinks();
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::InitializeFaceLinks()
{
  itkDebugMacro(<< "Computing normal vectors...");
  const std::size_t numberOfPoints = this->GetNumberOfPoints();
  m_PointFaceList.assign(numberOfPoints, std::vector<TIndex>());
  m_FaceList.resize(m_NumberOfFaces);

  const CellsContainer * cells = this->GetCells();
  std::size_t face = 0;
  if (cells != nullptr)
  {
    // Visits the triangles in the same container order as the counting pass, so face numbers agree
    // with it, and stops once the counted faces are filled.
    for (auto it = cells->Begin(); it != cells->End() && face < m_FaceList.size(); ++it)
    {
      const CellType * cell = it.Value();
      if (cell->GetType() != CellGeometryEnum::TRIANGLE_CELL)
        continue;
      auto id = cell->PointIdsBegin();
      for (unsigned int k = 0; k < 3; ++k, ++id)
      {
        m_FaceList[face][k] = static_cast<TIndex>(*id);
        m_PointFaceList[*id].push_back(static_cast<TIndex>(face));
      }
      ++face;
    }
  }

  // Neighbours of f: the faces of its corners, in corner order, f itself left out. A face that
  // shares an edge with f is listed twice, one that shares a corner once.
  m_FaceNeighbourList.assign(m_FaceList.size(), std::vector<TIndex>());
  for (std::size_t f = 0; f < m_FaceList.size(); ++f)
  {
    std::vector<TIndex> & neighbours = m_FaceNeighbourList[f];
    // With just the faces (0, 1, 2) and (1, 0, 3), face 0 meets face 1 at corner 0 and again at
    // corner 1, so its list is {1, 1}. The adjacent face count is thus a count of entries, not of
    // distinct faces.
    for (unsigned int k = 0; k < 3; ++k)
      for (const TIndex g : m_PointFaceList[m_FaceList[f][k]])
        if (g != f)
          neighbours.push_back(g);
  }
  itkDebugMacro(<< " Done!");
}

// The other mesh must not be null. The tables are copied by value, so rebuilding them in one mesh
// leaves those of the other as they were, while the shared points change for both.
template <typename TPixelType, typename TIndex, typename TCoordRepType>
typename IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::Pointer
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::operator=(const Self * other)
{
  if (other != this)
  {
    // Points, point data, cells, cell data, cell links, boundary assignments and the cells'
    // allocation method become shared with the other mesh.
    this->Graft(other);
    m_NumberOfEdges = other->m_NumberOfEdges;
    m_NumberOfFaces = other->m_NumberOfFaces;
    m_EdgeList = other->m_EdgeList;
    m_PointEdgeList = other->m_PointEdgeList;
    m_FaceList = other->m_FaceList;
    m_PointFaceList = other->m_PointFaceList;
    m_FaceNeighbourList = other->m_FaceNeighbourList;
  }
  return Pointer(this);
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>::PrintSelf(std::ostream & os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "Number Of Edges: " << m_NumberOfEdges << std::endl;
  os << indent << "Number Of Faces: " << m_NumberOfFaces << std::endl;
}

} // namespace itk

#endif
