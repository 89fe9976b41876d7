#ifndef itkIndexedTriangleMesh_h
#define itkIndexedTriangleMesh_h

// A triangle mesh with index tables that answer topological questions in constant time: the edges
// of a point, the faces of a point, the two faces of an edge (through the corners opposite it) and
// the faces that share a corner with a face.
//
// Indices are stored as TIndex (16 bits in Corvand): a mesh holds at most
// std::numeric_limits<TIndex>::max() points, edges and faces. BuildCellLinks() refuses a bigger
// mesh instead of wrapping its indices.
//
// Faces are counted in cell-container order among the triangle cells; edges in the order in which
// BuildCellLinks() finds them; points by their identifier 0..n-1.

#include "itkDefaultStaticMeshTraits.h"
#include "itkFixedArray.h"
#include "itkMesh.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace itk
{

template <typename TPixelType, typename TIndex, typename TCoordRepType>
class ITK_TEMPLATE_EXPORT IndexedTriangleMesh
  : public Mesh<TPixelType, 3, DefaultStaticMeshTraits<TPixelType, 3, 2, TCoordRepType, TCoordRepType, TPixelType>>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(IndexedTriangleMesh);

  using Self = IndexedTriangleMesh;
  using MeshTraits = DefaultStaticMeshTraits<TPixelType, 3, 2, TCoordRepType, TCoordRepType, TPixelType>;
  using Superclass = Mesh<TPixelType, 3, MeshTraits>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(IndexedTriangleMesh, Mesh);

  using IndexType = TIndex;
  using PixelType = TPixelType;
  using CoordRepType = TCoordRepType;
  using typename Superclass::PointType;
  using typename Superclass::PointIdentifier;
  using typename Superclass::CellIdentifier;
  using typename Superclass::CellType;
  using typename Superclass::CellAutoPointer;
  using typename Superclass::CellsContainer;
  using typename Superclass::PointsContainer;
  using typename Superclass::PointDataContainer;
  using FaceType = FixedArray<TIndex, 3>;

  // The largest number of points, edges or faces the index type can address.
  static constexpr std::size_t MaximumNumberOfElements = std::numeric_limits<TIndex>::max();

  // One edge: its two ends and the corners opposite it in the first and second face found to
  // contain it (-1 while there is none).
  struct E2VStruct
  {
    TIndex         m_FirstPoint = 0;
    TIndex         m_SecondPoint = 0;
    std::int32_t   m_FirstMissingPoint = -1;
    std::int32_t   m_SecondMissingPoint = -1;

    // The same two points, in either order.
    bool
    operator==(const E2VStruct & other) const
    {
      return (m_FirstPoint == other.m_FirstPoint && m_SecondPoint == other.m_SecondPoint) ||
             (m_FirstPoint == other.m_SecondPoint && m_SecondPoint == other.m_FirstPoint);
    }
  };

  // Queries. None checks its arguments: indices must lie within the counts.
  int
  GetNumberOfEdges() const
  {
    return m_NumberOfEdges;
  }
  int
  GetNumberOfFaces() const
  {
    return m_NumberOfFaces;
  }
  std::size_t
  GetNumberOfEdgesForPoint(TIndex p) const
  {
    return m_PointEdgeList[p].size();
  }
  TIndex
  GetEdgeIndexForPoint(TIndex p, std::size_t k) const
  {
    return m_PointEdgeList[p][k];
  }
  std::size_t
  GetNumberOfFacesForPoint(TIndex p) const
  {
    return m_PointFaceList[p].size();
  }
  TIndex
  GetFaceIndexForPoint(TIndex p, std::size_t k) const
  {
    return m_PointFaceList[p][k];
  }
  TIndex
  GetNumberOfAdjacentFaces(TIndex f) const
  {
    return static_cast<TIndex>(m_FaceNeighbourList[f].size());
  }
  TIndex
  GetAdjacentFaceIndex(TIndex f, std::size_t k) const
  {
    return m_FaceNeighbourList[f][k];
  }
  // End k (0 or 1) of edge e, in the direction in which its first face passed it.
  TIndex
  GetPointIndexForEdge(TIndex e, unsigned int k) const
  {
    return k == 0 ? m_EdgeList[e].m_FirstPoint : m_EdgeList[e].m_SecondPoint;
  }
  // Corner k (0..2) of face f.
  TIndex
  GetPointIndexForFace(TIndex f, unsigned int k) const
  {
    return m_FaceList[f][k];
  }
  // The corner opposite edge e in its first (k = 0) or second (k = 1) face, or -1.
  int
  GetMissingPointIndex(TIndex e, unsigned int k) const
  {
    return k == 0 ? m_EdgeList[e].m_FirstMissingPoint : m_EdgeList[e].m_SecondMissingPoint;
  }
  // The end of edge e that is not p; -1 when p is not an end of e.
  int GetConnectedPointIndex(TIndex p, TIndex e) const;
  // The first edge in the edge list of a whose other end is b; -1 when there is none.
  int GetConnectingEdgeIndex(TIndex a, TIndex b) const;

  // A writable reference to point p of the point container (shared with every copy made by
  // operator=).
  PointType &
  GetPoint(TIndex p)
  {
    return this->GetPoints()->ElementAt(p);
  }
  const PointType &
  GetPoint(TIndex p) const
  {
    return this->GetPoints()->ElementAt(p);
  }
  // The point-set lookup: copies point id and tells whether it exists.
  bool
  GetPoint(PointIdentifier id, PointType * point) const
  {
    return Superclass::GetPoint(id, point);
  }

  // Builds every index table from the triangle (and line) cells. Throws on a non-manifold edge, a
  // line cell without boundary information, a corner outside the point container and a mesh
  // beyond the index type's limits. Tables already built are rebuilt from scratch.
  void BuildCellLinks();

  // Appends the edge (a, b) with no opposite corners and returns its index.
  TIndex InsertEdge(TIndex a, TIndex b);

  // Builds the face list, the point face lists and the face neighbour lists.
  void InitializeFaceLinks();

  // Makes this mesh a view of the other mesh's geometry (points, point data, cells, cell links,
  // cell data and boundary assignments are shared, not copied) with copies of its index tables.
  Pointer operator=(const Self * other);

  // Also empties the index tables.
  void Initialize() override;

protected:
  IndexedTriangleMesh() = default;
  ~IndexedTriangleMesh() override = default;
  void PrintSelf(std::ostream & os, Indent indent) const override;

private:
  void ClearTables();
  void CheckLimit(std::size_t count, const char * what) const;

  std::int32_t                     m_NumberOfEdges = 0;
  std::int32_t                     m_NumberOfFaces = 0;
  std::vector<E2VStruct>           m_EdgeList;
  std::vector<std::vector<TIndex>> m_PointEdgeList;
  std::vector<FaceType>            m_FaceList;
  std::vector<std::vector<TIndex>> m_PointFaceList;
  std::vector<std::vector<TIndex>> m_FaceNeighbourList;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkIndexedTriangleMesh.hxx"
#endif

#endif
