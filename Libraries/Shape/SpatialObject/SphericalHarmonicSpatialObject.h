#ifndef TARNWICK_SPHERICALHARMONICSPATIALOBJECT_H
#define TARNWICK_SPHERICALHARMONICSPATIALOBJECT_H

// A spatial object that carries one shape's spherical-harmonic coefficient list. Its geometric
// queries (inside test, bounding box) are answered by a hidden triangle mesh, the reconstruction of
// the coefficients on a level-20 icosahedron, rebuilt by every SetCoefs. The inside test of a
// triangle mesh means "on a triangle of the reconstruction" (within the mesh object's precision).

#include "MeshTypes.h"
#include "SphericalHarmonicCoefficientList.h"

#include "itkMeshSpatialObject.h"
#include "itkSpatialObject.h"

namespace tarnwick
{

class SphericalHarmonicSpatialObject : public itk::SpatialObject<3>
{
public:
  using Self = SphericalHarmonicSpatialObject;
  using Superclass = itk::SpatialObject<3>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  using ScalarType = double;
  using PointType = Superclass::PointType;
  using CoefListType = tarnwick::CoefListType;
  using MeshType = shape::FloatMeshType;
  using MeshSpatialObjectType = itk::MeshSpatialObject<MeshType>;

  itkNewMacro(Self);
  itkTypeMacro(SphericalHarmonicSpatialObject, itk::SpatialObject);

  itkGetConstMacro(Count, int);
  itkSetMacro(Count, int);
  itkGetConstMacro(Harmonic, int);
  itkSetMacro(Harmonic, int);
  itkGetConstMacro(Subdiv, int);

  // Stores a copy of the list, sets Count and Harmonic and rebuilds the hidden mesh. The
  // reconstruction's exception passes through (an empty list is stored, the hidden mesh keeps its
  // previous content).
  void SetCoefs(const CoefListType& coeflist);
  void GetCoefs(CoefListType& coeflist) const { coeflist = m_Coefs; }

  // The hidden reconstruction (null before the first successful SetCoefs).
  const MeshType* GetMesh() const { return m_Mesh.GetPointer(); }

  // Inside test of a point given in world space: false outside the bounding box, else the hidden
  // mesh's answer for the point mapped into object space.
  bool IsInside(const PointType& point) const;

  // Object-space inside test of this object alone (no children).
  bool IsInsideInObjectSpace(const PointType& point) const override;
  using Superclass::IsInsideInObjectSpace;

  // The object carries no value: always false, value untouched.
  bool ValueAtInObjectSpace(const PointType& point, double& value, unsigned int depth = 0,
                            const std::string& name = "") const override;
  bool IsEvaluableAtInObjectSpace(const PointType& point, unsigned int depth = 0,
                                  const std::string& name = "") const override;

protected:
  SphericalHarmonicSpatialObject();
  ~SphericalHarmonicSpatialObject() override;
  void PrintSelf(std::ostream& os, itk::Indent indent) const override;
  void ComputeMyBoundingBox() override;
  typename itk::LightObject::Pointer InternalClone() const override;

private:
  CoefListType m_Coefs;
  int m_Count = 0;
  int m_Harmonic = 0;
  int m_Subdiv = 20;
  MeshType::Pointer m_Mesh;
  MeshSpatialObjectType::Pointer m_MeshSpatialObject;
};

} // namespace tarnwick

#endif
