#include "SphericalHarmonicSpatialObject.h"

#include "SphericalHarmonicMeshSource.h"

#include <cmath>

namespace tarnwick
{

SphericalHarmonicSpatialObject::SphericalHarmonicSpatialObject()
{
  this->SetTypeName("SphericalHarmonicSpatialObject");
  m_MeshSpatialObject = MeshSpatialObjectType::New();
}

SphericalHarmonicSpatialObject::~SphericalHarmonicSpatialObject()
{
  m_Coefs.clear();
  m_Count = 0;
  m_Harmonic = 0;
}

void
SphericalHarmonicSpatialObject::SetCoefs(const CoefListType& coeflist)
{
  m_Coefs = coeflist;
  m_Count = static_cast<int>(m_Coefs.size());
  m_Harmonic = static_cast<int>(std::floor(std::sqrt(static_cast<double>(m_Count)))) - 1;
  this->Modified();

  SphericalHarmonicMeshSource::Pointer source = SphericalHarmonicMeshSource::New();
  source->SetCoefs(m_Coefs);
  source->SetLevel(static_cast<unsigned int>(m_Subdiv));
  source->Update();

  m_Mesh = source->GetOutput();
  m_Mesh->DisconnectPipeline();
  m_MeshSpatialObject->SetMesh(m_Mesh);
  m_MeshSpatialObject->Update();
  this->Update();
}

bool
SphericalHarmonicSpatialObject::IsInside(const PointType& point) const
{
  // The base class maps the world point into object space through the inverse of the
  // object-to-world transform (which is always invertible: a singular transform is refused when it
  // is set).
  if (!this->GetMyBoundingBoxInWorldSpace()->IsInside(point))
  {
    return false;
  }
  const PointType local = this->GetObjectToWorldTransformInverse()->TransformPoint(point);
  return this->IsInsideInObjectSpace(local);
}

bool
SphericalHarmonicSpatialObject::IsInsideInObjectSpace(const PointType& point) const
{
  if (!m_Mesh)
  {
    return false;
  }
  if (!this->GetMyBoundingBoxInObjectSpace()->IsInside(point))
  {
    return false;
  }
  return m_MeshSpatialObject->IsInsideInObjectSpace(point);
}

bool
SphericalHarmonicSpatialObject::ValueAtInObjectSpace(const PointType&, double&, unsigned int,
                                                     const std::string&) const
{
  return false;
}

bool
SphericalHarmonicSpatialObject::IsEvaluableAtInObjectSpace(const PointType&, unsigned int, const std::string&) const
{
  return false;
}

void
SphericalHarmonicSpatialObject::ComputeMyBoundingBox()
{
  itkDebugMacro("Computing SphericalHarmonicSpatialObject local bounding box");
  if (!m_Mesh)
  {
    return;
  }
  m_MeshSpatialObject->Update();
  const auto* box = m_MeshSpatialObject->GetMyBoundingBoxInObjectSpace();
  this->GetModifiableMyBoundingBoxInObjectSpace()->SetMinimum(box->GetMinimum());
  this->GetModifiableMyBoundingBoxInObjectSpace()->SetMaximum(box->GetMaximum());
}

typename itk::LightObject::Pointer
SphericalHarmonicSpatialObject::InternalClone() const
{
  typename itk::LightObject::Pointer loPtr = Superclass::InternalClone();
  auto* rval = dynamic_cast<Self*>(loPtr.GetPointer());
  if (rval == nullptr)
  {
    itkExceptionMacro(<< "downcast to type " << this->GetNameOfClass() << " failed.");
  }
  if (!m_Coefs.empty())
  {
    rval->SetCoefs(m_Coefs);
  }
  rval->m_Count = m_Count;
  rval->m_Harmonic = m_Harmonic;
  return loPtr;
}

void
SphericalHarmonicSpatialObject::PrintSelf(std::ostream& os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "Count: " << m_Count << std::endl;
  os << indent << "Harmonic: " << m_Harmonic << std::endl;
  os << indent << "Coefficient List: " << std::endl;
  for (const CoefType& c : m_Coefs)
  {
    os << indent << c[0] << "  " << c[1] << "  " << c[2] << std::endl;
  }
}

} // namespace tarnwick
