#ifndef itkSphericalParameterizedTriangleMesh_h
#define itkSphericalParameterizedTriangleMesh_h

// A triangle mesh with a spherical map: point i has the unit-sphere position GetSphericalMap()[i].
// A sphere direction is located by casting the ray from the sphere's centre through it against
// the plane triangles of the map.

#include "itkParameterizedTriangleMesh.h"
#include "itkPoint.h"

#include <vector>

namespace itk
{

template <typename TPixelType, typename TIndex, typename TCoordRepType>
class ITK_TEMPLATE_EXPORT SphericalParameterizedTriangleMesh
  : public ParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(SphericalParameterizedTriangleMesh);

  using Self = SphericalParameterizedTriangleMesh;
  using Superclass = ParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(SphericalParameterizedTriangleMesh, ParameterizedTriangleMesh);

  using typename Superclass::PointType;
  using typename Superclass::IndexedMeshType;
  using ParameterizedMeshType = Superclass;
  using SphericalMapType = std::vector<Point<double, 3>>;
  using PatchPointType = Point<double, 2>;

  // Sizes the spherical map and the flags to the number of points. New flags are true, new sphere
  // points (0, 0, 0) until written; existing entries are kept.
  void InitializeSphericalMap();

  SphericalMapType &
  GetSphericalMap()
  {
    return m_SphericalMap;
  }
  const SphericalMapType &
  GetSphericalMap() const
  {
    return m_SphericalMap;
  }

  // Brings the other mesh up to date and copies every sphere point that differs from this mesh's
  // (exact comparison), flagging it. The mesh is marked modified only when a point changed.
  void UpdateParameterization(ParameterizedMeshType * other) override;

  // The ray from the sphere's centre through point against the plane triangle of face's sphere
  // points (Moeller-Trumbore, tolerance 1e-10 on the unnormalised quantities). On success u
  // weighs corner 1 and v corner 2.
  bool CoordinatesInFace(TIndex face, const PointType & point, double & u, double & v) const override;

  // Tries the faces whose centroid lies within the squared distance threshold of point, nearest
  // centroid first (equal distances in face order), and returns the first that the direction
  // passes through. Every face is a candidate once the threshold exceeds 4.
  bool MapCoordinates(const PointType & point, TIndex & face, double & u, double & v, double threshold) const override;

  // Two charts cover the sphere: faces whose x coordinates sum to at least 0 belong to patch 0,
  // the others to patch 1.
  virtual unsigned int
  GetNumberOfPatches() const
  {
    return 2;
  }
  virtual unsigned int GetPatchIndexForFace(TIndex face) const;
  virtual PatchPointType MapParameterizationToPatch(const PointType & point, unsigned int patch) const;
  virtual PointType MapPatchToParameterization(const PatchPointType & point, unsigned int patch) const;

  // Forwards to the indexed mesh's copy; the flags and the spherical map are not touched.
  Pointer
  operator=(const IndexedMeshType * other)
  {
    Superclass::operator=(other);
    return Pointer(this);
  }

  // Also empties the spherical map and the flags.
  void Initialize() override;

protected:
  SphericalParameterizedTriangleMesh() = default;
  ~SphericalParameterizedTriangleMesh() override = default;

private:
  SphericalMapType m_SphericalMap;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkSphericalParameterizedTriangleMesh.hxx"
#endif

#endif
