/*
 * Stores a unit-sphere position for each mesh point and uses it to find where a direction crosses
 * the mapped triangles and where it lies in one of two flat charts. InitializeSphericalMap must
 * size the map once the geometry is in place, because the face-based methods index it by point
 * number without a range check. UpdateParameterization carries positions over from another mesh
 * and raises per-point flags. MapCoordinates ranks faces by centroid distance and leaves the exact
 * test to CoordinatesInFace; both write their results only on success.
 */
#ifndef itkSphericalParameterizedTriangleMesh_hxx
#define itkSphericalParameterizedTriangleMesh_hxx

#include "itkCorvandMacro.h"
#include "itkSphericalParameterizedTriangleMesh.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace itk
{

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::InitializeSphericalMap()
{
  const std::size_t n = this->GetNumberOfPoints();
  Point<double, 3> origin;
  origin.Fill(0.0);
  m_SphericalMap.resize(n, origin);
  this->ResizeParameterizationModified(n);
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::Initialize()
{
  Superclass::Initialize();
  // Map and flags are emptied together, so their lengths agree until InitializeSphericalMap sizes
  // both again.
  m_SphericalMap.clear();
  this->ResizeParameterizationModified(0);
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
void
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::UpdateParameterization(
  ParameterizedMeshType * other)
{
  if (other == nullptr)
    corvandExceptionMacro(<< "UpdateParameterization: no mesh given!");
  // The update comes first because a filter's output may hold old sphere points until its pipeline
  // has run.
  other->Update();
  const auto * spherical = dynamic_cast<const Self *>(other);
  if (spherical == nullptr)
    corvandExceptionMacro(<< "UpdateParameterization: " << other->GetNameOfClass()
                          << " has no spherical map!");
  const SphericalMapType & source = spherical->m_SphericalMap;
  // A longer source is accepted and its extra points are ignored; a shorter one would be read past
  // its end.
  if (source.size() < m_SphericalMap.size())
    corvandExceptionMacro(<< "UpdateParameterization: the other spherical map has " << source.size()
                          << " points, this one " << m_SphericalMap.size() << "!");

  bool changed = false;
  for (std::size_t i = 0; i < m_SphericalMap.size(); ++i)
  {
    if (m_SphericalMap[i] != source[i])
    {
      m_SphericalMap[i] = source[i];
      // Flags are only raised here, so the changes of several calls add up until the mesh's owner
      // clears them.
      this->SetParameterizationModified(static_cast<TIndex>(i), true);
      changed = true;
    }
  }
  if (changed)
    this->Modified();
}

// The ray starts at the origin, so the vector from P0 to its start is -P0, which gives the signs
// in uRaw and r. Worked case: corners (1,0,0), (0,1,0), (0,0,1) and p = (1,1,1) give det = -3,
// uRaw = -1 and vRaw = -1, hence u = v = 1/3. The length of p cancels in u and v but scales det,
// and so its weight against eps.
template <typename TPixelType, typename TIndex, typename TCoordRepType>
bool
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::CoordinatesInFace(TIndex face,
                                                                                       const PointType & p,
                                                                                       double & u,
                                                                                       double & v) const
{
  constexpr double eps = 1e-10;
  const Point<double, 3> & P0 = m_SphericalMap[this->GetPointIndexForFace(face, 0)];
  const Point<double, 3> & P1 = m_SphericalMap[this->GetPointIndexForFace(face, 1)];
  const Point<double, 3> & P2 = m_SphericalMap[this->GetPointIndexForFace(face, 2)];
  const double e1[3] = { P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2] };
  const double e2[3] = { P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2] };
  // q = p x e2
  const double q[3] = { p[1] * e2[2] - p[2] * e2[1], p[2] * e2[0] - p[0] * e2[2], p[0] * e2[1] - p[1] * e2[0] };
  const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
  // A determinant near zero means that the ray runs parallel to the triangle's plane or that the
  // triangle has almost no area; dividing by it would give useless weights.
  if (std::fabs(det) <= eps)
    return false;
  const double uRaw = -(P0[0] * q[0] + P0[1] * q[1] + P0[2] * q[2]);
  // r = e1 x P0
  const double r[3] = { e1[1] * P0[2] - e1[2] * P0[1], e1[2] * P0[0] - e1[0] * P0[2], e1[0] * P0[1] - e1[1] * P0[0] };
  const double vRaw = p[0] * r[0] + p[1] * r[1] + p[2] * r[2];
  // The sign of det follows the corner order, so both orders are accepted and the range checks are
  // mirrored for negative values. The eps margin makes it less likely that a direction on an edge
  // between two faces is lost to rounding.
  if (det > eps)
  {
    if (uRaw < -eps || uRaw > det + eps || vRaw < -eps || uRaw + vRaw > det + eps)
      return false;
  }
  else if (uRaw > eps || uRaw < det - eps || vRaw > eps || uRaw + vRaw < det - eps)
    return false;
  // The triangle must lie on the ray's side of the centre.
  if ((e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det <= 0.0)
    return false;
  // The opposite direction passes the range checks as well: p = (-1,-1,-1) in the worked case
  // gives det = 3 and u = v = 1/3. Only its ray distance of -1/3 turns it away just above.
  u = uRaw / det;
  v = vRaw / det;
  return true;
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
bool
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::MapCoordinates(const PointType & p,
                                                                                    TIndex & face,
                                                                                    double & u,
                                                                                    double & v,
                                                                                    double threshold) const
{
  const int numberOfFaces = this->GetNumberOfFaces();
  auto centroidDistance = [this, &p](int f) {
    const auto fi = static_cast<TIndex>(f);
    const Point<double, 3> & a = m_SphericalMap[this->GetPointIndexForFace(fi, 0)];
    const Point<double, 3> & b = m_SphericalMap[this->GetPointIndexForFace(fi, 1)];
    const Point<double, 3> & c = m_SphericalMap[this->GetPointIndexForFace(fi, 2)];
    double d = 0.0;
    for (unsigned int k = 0; k < 3; ++k)
    {
      const double delta = (a[k] + b[k] + c[k]) / 3.0 - p[k];
      d += delta * delta;
    }
    return d;
  };

  // The nearest centroid (the lowest face among equals) usually holds the direction: try it
  // before ordering the others.
  int nearest = -1;
  // Starting at threshold lets one scan do two jobs: nearest stays -1 if no centroid lies strictly
  // closer, and then there is no candidate at all.
  double nearestDistance = threshold;
  for (int f = 0; f < numberOfFaces; ++f)
  {
    const double d = centroidDistance(f);
    if (d < nearestDistance)
    {
      nearestDistance = d;
      nearest = f;
    }
  }
  if (nearest < 0)
    return false;
  if (this->CoordinatesInFace(static_cast<TIndex>(nearest), p, u, v))
  {
    face = static_cast<TIndex>(nearest);
    return true;
  }

  // The other candidates as a min-heap on (squared centroid distance, face): nearer first, equal
  // distances in face order.
  using Candidate = std::pair<double, TIndex>;
  std::vector<Candidate> candidates;
  for (int f = 0; f < numberOfFaces; ++f)
  {
    const double d = centroidDistance(f);
    if (d < threshold && f != nearest)
      candidates.emplace_back(d, static_cast<TIndex>(f));
  }
  // Building the heap takes linear time and each pop logarithmic time, so a hit among the first
  // few candidates costs less than sorting them all.
  std::make_heap(candidates.begin(), candidates.end(), std::greater<Candidate>());
  while (!candidates.empty())
  {
    std::pop_heap(candidates.begin(), candidates.end(), std::greater<Candidate>());
    const TIndex candidate = candidates.back().second;
    candidates.pop_back();
    if (this->CoordinatesInFace(candidate, p, u, v))
    {
      face = candidate;
      return true;
    }
  }
  // On failure face, u and v still hold what the caller put there.
  return false;
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
unsigned int
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::GetPatchIndexForFace(TIndex face) const
{
  // The sum has the sign of the centroid's x, so the division by 3 can be left out.
  double sum = 0.0;
  for (unsigned int k = 0; k < 3; ++k)
    sum += m_SphericalMap[this->GetPointIndexForFace(face, k)][0];
  return sum >= 0.0 ? 0 : 1;
}

// A stereographic projection from the point opposite the patch's centre: for a unit p the result
// equals (y, -z) * 0.5 / (1 + x), with x mirrored for patch 1. In patch 0, (1,0,0) maps to (0,0)
// and (0,1,0) to (0.5,0), so the half sphere x >= 0 fills a disc of radius 0.5. The divisor goes
// to 0 at the point opposite the centre, and acos needs p[2] within [-1, 1].
template <typename TPixelType, typename TIndex, typename TCoordRepType>
typename SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::PatchPointType
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::MapParameterizationToPatch(
  const PointType & p,
  unsigned int      patch) const
{
  const double x = patch == 0 ? p[0] : -p[0];
  const double phi = std::atan2(p[1], x);
  const double t = std::acos(p[2]) - 1.5707963267948966;
  const double b = 0.5 / (std::cos(phi) * std::cos(t) + 1.0);
  PatchPointType result;
  result[0] = std::sin(phi) * std::cos(t) * b;
  result[1] = std::sin(t) * b;
  return result;
}

template <typename TPixelType, typename TIndex, typename TCoordRepType>
typename SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::PointType
SphericalParameterizedTriangleMesh<TPixelType, TIndex, TCoordRepType>::MapPatchToParameterization(
  const PatchPointType & q,
  unsigned int           patch) const
{
  const double c = 0.25 * q[0];
  const double d = 0.25 * q[1];
  const double f = std::sqrt(c * c + d * d);
  double phi = 0.0;
  double theta = 1.5707963267948966;
  // At the chart's centre f is 0 and d * sin(a) / f would be 0/0. The preset angles give the
  // direction (1,0,0) there, up to rounding, or (-1,0,0) for patch 1.
  if (f != 0.0)
  {
    const double a = 2.0 * std::atan(0.5 * f);
    phi = std::atan2(c * std::sin(a), f * std::cos(a));
    theta = std::asin(d * std::sin(a) / f) + 1.5707963267948966;
  }
  PointType result;
  result[0] = std::sin(theta) * std::cos(phi);
  result[1] = std::sin(theta) * std::sin(phi);
  result[2] = std::cos(theta);
  if (patch == 1)
    result[0] = -result[0];
  return result;
}

} // namespace itk

#endif
