#ifndef itkParameterizedTriangleMesh_h
#define itkParameterizedTriangleMesh_h

// An indexed triangle mesh that carries a parameterisation of its points, with one
// parameterisation-modified flag per point, so that work which depends on the parameterisation
// can be redone only where it changed. Abstract: the kind of parameterisation (and how a
// parameter position is located in it) is the concrete class's.

#include "itkIndexedTriangleMesh.h"

#include <algorithm>
#include <vector>

namespace itk
{

template <typename TPixelType, typename TIndex, typename TCoordRepType>
class ITK_TEMPLATE_EXPORT ParameterizedTriangleMesh : public IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ParameterizedTriangleMesh);

  using Self = ParameterizedTriangleMesh;
  using Superclass = IndexedTriangleMesh<TPixelType, TIndex, TCoordRepType>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkTypeMacro(ParameterizedTriangleMesh, IndexedTriangleMesh);

  using typename Superclass::PointType;
  using IndexedMeshType = Superclass;

  // Locates a parameter position: the face it falls into and its barycentric weights u (corner 1)
  // and v (corner 2) there. True when found.
  virtual bool
  MapCoordinates(const PointType & point, TIndex & face, double & u, double & v, double threshold) const = 0;

  // Tests one face; true when the parameter position lies in it (u and v set).
  virtual bool
  CoordinatesInFace(TIndex face, const PointType & point, double & u, double & v) const = 0;

  // Takes over the parameterisation of the other mesh where it differs, flagging those points.
  virtual void
  UpdateParameterization(Self * other) = 0;

  virtual bool
  GetParameterizationModified(TIndex p) const
  {
    return m_ParameterizationModified[p] != 0;
  }
  virtual void
  SetParameterizationModified(TIndex p, bool value)
  {
    m_ParameterizationModified[p] = value;
  }
  virtual void
  SetParameterizationModified(bool value)
  {
    std::fill(m_ParameterizationModified.begin(), m_ParameterizationModified.end(), value);
  }
  // Every flag of the other mesh, which has as many points.
  void
  CopyParameterizationModified(const Self & other)
  {
    m_ParameterizationModified = other.m_ParameterizationModified;
  }

  // Forwards to the indexed mesh's copy; the flags are not touched.
  Pointer
  operator=(const IndexedMeshType * other)
  {
    Superclass::operator=(other);
    return Pointer(this);
  }

protected:
  ParameterizedTriangleMesh() = default;
  ~ParameterizedTriangleMesh() override = default;

  // One entry per point; new entries are true.
  void
  ResizeParameterizationModified(std::size_t n)
  {
    m_ParameterizationModified.resize(n, 1);
  }

private:
  // One byte per point rather than packed bits: the flags are read in the inner loops of the
  // remesh filter.
  std::vector<unsigned char> m_ParameterizationModified;
};

} // namespace itk

#endif
