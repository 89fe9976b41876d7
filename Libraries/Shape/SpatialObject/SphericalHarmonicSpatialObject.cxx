#include "SphericalHarmonicSpatialObject.h"

#include "SphericalHarmonicMeshSource.h"

#include <cmath>

namespace tarnwick
{

namespace
{
using Vec = itk::Vector<double, 3>;

// Distance from p to the triangle (a, b, c): the closest point by the triangle's Voronoi regions.
double
PointTriangleDistance(const itk::Point<double, 3>& p, const itk::Point<double, 3>& a,
                      const itk::Point<double, 3>& b, const itk::Point<double, 3>& c)
{
  const Vec ab = b - a, ac = c - a, ap = p - a;
  const double d1 = ab * ap, d2 = ac * ap;
  if (d1 <= 0 && d2 <= 0)
    return ap.GetNorm();
  const Vec bp = p - b;
  const double d3 = ab * bp, d4 = ac * bp;
  if (d3 >= 0 && d4 <= d3)
    return bp.GetNorm();
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0)
    return (ap - ab * (d1 / (d1 - d3))).GetNorm();
  const Vec cp = p - c;
  const double d5 = ab * cp, d6 = ac * cp;
  if (d6 >= 0 && d5 <= d6)
    return cp.GetNorm();
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0)
    return (ap - ac * (d2 / (d2 - d6))).GetNorm();
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
  {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    return (bp - (c - b) * w).GetNorm();
  }
  const double denom = 1.0 / (va + vb + vc);
  const double v = vb * denom, w = vc * denom;
  return (ap - ab * v - ac * w).GetNorm();
}
} // namespace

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
  // Only the bounds change. (The object's Update would also run the pipeline of the filter that
  // produced it, which may be the caller.)
  this->ComputeMyBoundingBox();
  this->ComputeFamilyBoundingBox(0);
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
  // On the surface: within the mesh object's precision of one of the reconstruction's triangles.
  // (The library's own triangle test ignores the distance to the triangle's plane, so every point
  // whose projection falls into some triangle would count.)
  const double precision = m_MeshSpatialObject->GetIsInsidePrecisionInObjectSpace();
  const MeshType::PointsContainer* points = m_Mesh->GetPoints();
  for (auto it = m_Mesh->GetCells()->Begin(); it != m_Mesh->GetCells()->End(); ++it)
  {
    if (it.Value()->GetNumberOfPoints() != 3)
    {
      continue;
    }
    const auto* ids = it.Value()->GetPointIds();
    if (PointTriangleDistance(point, points->ElementAt(ids[0]), points->ElementAt(ids[1]),
                              points->ElementAt(ids[2])) <= precision)
    {
      return true;
    }
  }
  return false;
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
