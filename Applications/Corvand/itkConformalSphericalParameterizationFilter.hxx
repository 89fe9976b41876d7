/*
 * Turns a closed triangle mesh into one unit vector per point, or throws. GenerateData drives the
 * run: it checks that the mesh is closed, builds the neighbour table, seeds the positions from the
 * face normals, relaxes them twice with different edge weights, and tests the result for folded
 * faces. In between, the positions live in the flat array m_Position and reach the output's map
 * only after the last test. Each stage needs its weights copied by SpreadEdgeWeights and its step
 * length and threshold set before MinimizeEnergy starts, and the second stage goes on from the
 * positions the first one left.
 */
#ifndef itkConformalSphericalParameterizationFilter_hxx
#define itkConformalSphericalParameterizationFilter_hxx

#include "itkConformalSphericalParameterizationFilter.h"
#include "itkCorvandMacro.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace itk
{

template <typename TIn, typename TOut>
ConformalSphericalParameterizationFilter<TIn, TOut>::ConformalSphericalParameterizationFilter()
  // Far beyond what the stages take on meshes of the 16-bit limit (see bench/corvand).
  : m_MaximumNumberOfIterations(1000000)
{}

template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::GenerateData()
{
  const InputMeshType * input = this->GetInput();
  // VerifyPreconditions makes the same test in a pipeline run; this one guards the uses of input
  // below however the method is reached.
  if (input == nullptr)
    corvandExceptionMacro(<< "Input mesh not set.");

  // The references to the input and to the output's map live only while the run does.
  struct Release
  {
    // A destructor does the clearing so that it also happens when one of the checks below throws;
    // otherwise the filter would keep the input alive and hold a raw pointer into the output.
    Self * filter;
    ~Release()
    {
      filter->m_InputMesh = nullptr;
      filter->m_SphericalMap = nullptr;
    }
  } release{ this };
  m_InputMesh = input;
  // Comes before the output is touched and before any table is built. The cotangent step relies on
  // it, since it needs a third corner on both sides of every edge.
  this->CheckClosed();

  OutputMeshType * output = this->GetOutput();
  *output = input;
  output->InitializeSphericalMap();
  output->SetParameterizationModified(true);
  m_SphericalMap = &output->GetSphericalMap();
  // Indexed by the mesh's own edge numbers, unlike m_EnergyWeight and m_NeighbourWeight, which
  // follow the neighbour table.
  m_EdgeWeights.resize(static_cast<std::size_t>(input->GetNumberOfEdges()));
  m_NumberOfTutteIterations = 0;
  m_NumberOfHarmonicIterations = 0;
  this->BuildNeighbourTable();

  this->ComputeGaussMap();

  std::fill(m_EdgeWeights.begin(), m_EdgeWeights.end(), 1.0);
  this->SpreadEdgeWeights();
  m_StepLength = m_TutteStepLength;
  m_Convergence = m_TutteConvergence;
  m_NumberOfTutteIterations = this->MinimizeEnergy();

  for (int e = 0; e < input->GetNumberOfEdges(); ++e)
  {
    const auto edge = static_cast<IndexType>(e);
    // Half the sum of the two cotangents, taken on the input surface, so the weights stay fixed
    // while the sphere points move. Two equilateral faces give 0.5 * (0.577 + 0.577) = 0.577;
    // opposite angles of 120 degrees each give -0.577, which is set to 0 below.
    double weight = 0.5 * (this->GetCotangensAgainstEdge(edge, 0) + this->GetCotangensAgainstEdge(edge, 1));
    // A cross product of norm 0 makes the cotangent infinite or NaN, and one such weight would
    // spoil the energy and the positions of both ends.
    if (!std::isfinite(weight))
      corvandExceptionMacro(<< "A face beside edge " << e << " has no area!");
    // A negative weight would push a point away from its neighbour and reward longer edges with
    // lower energy.
    if (weight < 0.0)
    {
      itkWarningMacro(<< "String Constant for edge " << e << " is < 0!");
      weight = 0.0;
    }
    m_EdgeWeights[e] = weight;
  }
  // MinimizeEnergy reads only the copies, so without this call the second stage would still run
  // with the weights of 1.
  this->SpreadEdgeWeights();
  m_StepLength = m_HarmonicStepLength;
  m_Convergence = m_HarmonicConvergence;
  m_NumberOfHarmonicIterations = this->MinimizeEnergy();

  this->CheckOrientation();
  SphericalMapType & map = *m_SphericalMap;
  // Each map entry reads three values of m_Position, so the map must not have more entries than
  // the input has points.
  for (std::size_t i = 0; i < map.size(); ++i)
    for (unsigned int d = 0; d < 3; ++d)
      map[i][d] = m_Position[3 * i + d];
  output->SetBufferedRegion(0);
}

template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::CheckClosed() const
{
  // A mesh without edges would pass the loop below unseen. With at least one face there are points
  // too, so the later divisions by their number are sound.
  if (m_InputMesh->GetNumberOfFaces() == 0)
    corvandExceptionMacro(<< "Mesh has no indexed faces!");
  for (int e = 0; e < m_InputMesh->GetNumberOfEdges(); ++e)
  {
    const auto edge = static_cast<IndexType>(e);
    // A negative index marks a side of the edge with no face.
    if (m_InputMesh->GetMissingPointIndex(edge, 0) < 0 || m_InputMesh->GetMissingPointIndex(edge, 1) < 0)
      corvandExceptionMacro(<< "Mesh is not closed: edge (" << m_InputMesh->GetPointIndexForEdge(edge, 0) << ", "
                            << m_InputMesh->GetPointIndexForEdge(edge, 1) << ") borders only one face!");
  }
}

// Stores the neighbours of all points in one array, point i owning the entries from
// m_NeighbourStart[i] up to, but not including, m_NeighbourStart[i + 1]. For a tetrahedron the
// offsets are 0, 3, 6, 9, 12, with 12 neighbour entries and 6 edges.
template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::BuildNeighbourTable()
{
  const std::size_t n = m_InputMesh->GetNumberOfPoints();
  m_NeighbourStart.assign(n + 1, 0);
  m_Neighbour.clear();
  m_NeighbourEdge.clear();
  std::vector<std::pair<IndexType, IndexType>> entries; // (neighbour, edge)
  for (std::size_t i = 0; i < n; ++i)
  {
    const auto p = static_cast<IndexType>(i);
    entries.clear();
    for (std::size_t k = 0; k < m_InputMesh->GetNumberOfEdgesForPoint(p); ++k)
    {
      const IndexType e = m_InputMesh->GetEdgeIndexForPoint(p, k);
      entries.emplace_back(static_cast<IndexType>(m_InputMesh->GetConnectedPointIndex(p, e)), e);
    }
    // Rounding makes a floating-point sum depend on the order of its terms; sorting by neighbour
    // keeps the mesh's edge numbering out of the result.
    std::sort(entries.begin(), entries.end());
    for (const auto & entry : entries)
    {
      m_Neighbour.push_back(entry.first);
      m_NeighbourEdge.push_back(entry.second);
    }
    m_NeighbourStart[i + 1] = m_Neighbour.size();
  }
  m_NeighbourWeight.assign(m_Neighbour.size(), 1.0);
  m_EdgeEnds.clear();
  m_EdgeOrder.clear();
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = m_NeighbourStart[i]; k < m_NeighbourStart[i + 1]; ++k)
      if (m_Neighbour[k] > i)
      {
        // Every edge stands in the lists of both its ends and is taken from the smaller one: edge
        // 3-7 is kept at point 3 because 7 > 3 and passed over at point 7.
        m_EdgeEnds.emplace_back(static_cast<IndexType>(i), m_Neighbour[k]);
        m_EdgeOrder.push_back(m_NeighbourEdge[k]);
      }
  m_Position.assign(3 * n, 0.0);
  m_Derivative.assign(3 * n, 0.0);
  m_EnergyWeight.assign(m_EdgeEnds.size(), 1.0);
  // Shared work space: GetEnergy needs one value per edge, RemapToSphere one per point. Each
  // overwrites what the other left, so nothing may be kept here between calls.
  m_Scratch.resize(std::max(n, m_EdgeEnds.size()));
}

// Reorders the weights from mesh edge numbers to the order of the two tables, so that the
// Laplacian and the energy use the same weight for an edge. Must run after BuildNeighbourTable and
// after every change to m_EdgeWeights.
template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::SpreadEdgeWeights()
{
  for (std::size_t k = 0; k < m_Neighbour.size(); ++k)
    m_NeighbourWeight[k] = m_EdgeWeights[m_NeighbourEdge[k]];
  for (std::size_t k = 0; k < m_EdgeEnds.size(); ++k)
    m_EnergyWeight[k] = m_EdgeWeights[m_EdgeOrder[k]];
}

template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::ComputeGaussMap()
{
  const InputMeshType * mesh = m_InputMesh;
  const auto numberOfFaces = static_cast<std::size_t>(mesh->GetNumberOfFaces());
  const std::size_t numberOfPoints = mesh->GetNumberOfPoints();
  auto corner = [mesh](std::size_t f, unsigned int k) {
    return mesh->GetPointIndexForFace(static_cast<IndexType>(f), k);
  };
  auto surfacePoint = [mesh](IndexType p) { return mesh->GetPoint(p); };

  // Unit normals in corner order, each computed from the corners taken cyclically from the
  // smallest index (the same numbers whichever corner a face lists first).
  std::vector<VectorType> normal(numberOfFaces);
  for (std::size_t f = 0; f < numberOfFaces; ++f)
  {
    // Starting at the smallest index turns the triangle without reversing it: the corners (7, 2,
    // 5) and (2, 5, 7) are both taken as 2, 5, 7.
    unsigned int first = 0;
    for (unsigned int k = 1; k < 3; ++k)
      if (corner(f, k) < corner(f, first))
        first = k;
    const auto & P0 = surfacePoint(corner(f, first));
    const auto & P1 = surfacePoint(corner(f, (first + 1) % 3));
    const auto & P2 = surfacePoint(corner(f, (first + 2) % 3));
    normal[f] = CrossProduct(P1 - P0, P2 - P0);
    const double length = normal[f].GetNorm();
    // Written as a negated comparison so that a NaN length is refused as well.
    if (!(length > 0.0) || !std::isfinite(length))
      corvandExceptionMacro(<< "Face " << f << " (" << corner(f, 0) << ", " << corner(f, 1) << ", " << corner(f, 2)
                            << ") has no area!");
    normal[f] /= length;
  }

  // The seed: the first face of the point farthest from the centroid, turned outwards.
  VectorType centroid;
  centroid.Fill(0.0);
  for (std::size_t i = 0; i < numberOfPoints; ++i)
    centroid += surfacePoint(static_cast<IndexType>(i)).GetVectorFromOrigin();
  centroid /= static_cast<double>(numberOfPoints);
  std::size_t farthest = 0;
  // Below any squared distance, so point 0 is always a candidate; on a tie the smaller index
  // stays.
  double farthestDistance = -1.0;
  for (std::size_t i = 0; i < numberOfPoints; ++i)
  {
    const double d = (surfacePoint(static_cast<IndexType>(i)).GetVectorFromOrigin() - centroid).GetSquaredNorm();
    if (d > farthestDistance)
    {
      farthestDistance = d;
      farthest = i;
    }
  }
  // A point in no face can be the farthest one, and then there is no face 0 to ask for.
  if (mesh->GetNumberOfFacesForPoint(static_cast<IndexType>(farthest)) == 0)
    corvandExceptionMacro(<< "Point " << farthest << " belongs to no face!");
  m_FaceFlipped.assign(numberOfFaces, 0);
  std::vector<unsigned char> visited(numberOfFaces, 0);
  const IndexType seed = mesh->GetFaceIndexForPoint(static_cast<IndexType>(farthest), 0);
  // No point of the mesh lies farther from the centroid, so the ray from the centroid leaves the
  // mesh here, and its direction decides which side of the seed face is outside.
  if (normal[seed] * (surfacePoint(static_cast<IndexType>(farthest)).GetVectorFromOrigin() - centroid) < 0.0)
  {
    normal[seed] = -normal[seed];
    m_FaceFlipped[seed] = 1;
  }
  visited[seed] = 1;

  // Breadth-first over faces that share an edge, orienting each like the face it was reached from.
  std::deque<IndexType> queue{ seed };
  while (!queue.empty())
  {
    const IndexType s = queue.front();
    queue.pop_front();
    for (unsigned int k = 0; k < 3; ++k)
    {
      const IndexType v = corner(s, k);
      const IndexType w = corner(s, (k + 1) % 3);
      for (std::size_t j = 0; j < mesh->GetNumberOfFacesForPoint(v); ++j)
      {
        const IndexType g = mesh->GetFaceIndexForPoint(v, j);
        if (g == s)
          continue;
        unsigned int at = 0;
        // Ends within the three corners because g comes from the face list of v.
        while (corner(g, at) != v)
          ++at;
        const bool opposite = corner(g, (at + 2) % 3) == w; // g passes the edge from w to v
        const bool same = corner(g, (at + 1) % 3) == w;     // g passes it from v to w
        if (!opposite && !same)
          continue;
        if (!visited[g])
        {
          // Two faces oriented alike run through their common edge in opposite directions. With s
          // = (0, 1, 2) and the edge from 0 to 1, g = (1, 0, 3) passes it from 1 to 0 and takes
          // the flag of s, while g = (0, 1, 3) passes it from 0 to 1 and takes the reverse.
          m_FaceFlipped[g] = opposite ? m_FaceFlipped[s] : !m_FaceFlipped[s];
          if (m_FaceFlipped[g])
            normal[g] = -normal[g];
          visited[g] = 1;
          queue.push_back(g);
        }
        // The face across this edge is found, whether or not it was visited before; a visited face
        // keeps the flag it got first.
        break;
      }
    }
  }
  if (std::find(visited.begin(), visited.end(), 0) != visited.end())
    corvandExceptionMacro(<< "Mesh consists of several parts!\n");
  const long euler = static_cast<long>(numberOfPoints) - mesh->GetNumberOfEdges() + mesh->GetNumberOfFaces();
  // Meaningful only once the mesh is known to be in one piece, since a separate sphere and torus
  // would also add up to 2 + 0 = 2. A tetrahedron gives 4 - 6 + 4 = 2.
  if (euler != 2)
    corvandExceptionMacro(<< "Mesh is not of sphere topology: points - edges + faces = " << euler << ", not 2!");

  for (std::size_t i = 0; i < numberOfPoints; ++i)
  {
    const auto p = static_cast<IndexType>(i);
    VectorType sum;
    sum.Fill(0.0);
    for (std::size_t j = 0; j < mesh->GetNumberOfFacesForPoint(p); ++j)
      sum += normal[mesh->GetFaceIndexForPoint(p, j)];
    const double length = sum.GetNorm();
    // The sum is also zero for a point that belongs to no face.
    if (!(length > 0.0) || !std::isfinite(length))
      corvandExceptionMacro(<< "The face normals of point " << i << " cancel: it has no direction on the sphere!");
    for (unsigned int d = 0; d < 3; ++d)
      m_Position[3 * i + d] = sum[d] / length;
  }
  // Centring takes the points off the unit sphere and normalising shifts their mean again, so the
  // two are alternated to bring both close to holding.
  for (unsigned int k = 0; k < 100; ++k)
  {
    this->CenterSphere();
    this->RemapToSphere();
  }
}

template <typename TIn, typename TOut>
double
ConformalSphericalParameterizationFilter<TIn, TOut>::GetEnergy() const
{
  // Squared lengths first, then the roots in a loop of their own, which the compiler vectorises.
  const double * s = m_Position.data();
  const std::size_t numberOfEdges = m_EdgeEnds.size();
  for (std::size_t k = 0; k < numberOfEdges; ++k)
  {
    const double * a = s + 3 * static_cast<std::size_t>(m_EdgeEnds[k].first);
    const double * b = s + 3 * static_cast<std::size_t>(m_EdgeEnds[k].second);
    // Perpendicular sphere points have a squared length of 2 here; with a weight of 0.5 their edge
    // then adds 0.5 * 1.414 = 0.707 to the energy.
    m_Scratch[k] = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]);
  }
  double energy = 0.0;
  for (std::size_t k = 0; k < numberOfEdges; ++k)
    energy += m_EnergyWeight[k] * std::sqrt(m_Scratch[k]);
  return energy;
}
// Hands the result of the array version out as a vector. The neighbour table and positions must be
// in place, and i must be below the number of points.
template <typename TIn, typename TOut>
typename ConformalSphericalParameterizationFilter<TIn, TOut>::VectorType
ConformalSphericalParameterizationFilter<TIn, TOut>::GetPiecewiseLaplacian(std::size_t i) const
{
  VectorType laplacian;
  this->PiecewiseLaplacian(i, laplacian.GetDataPointer());
  return laplacian;
}
template <typename TIn, typename TOut>
typename ConformalSphericalParameterizationFilter<TIn, TOut>::VectorType
ConformalSphericalParameterizationFilter<TIn, TOut>::GetAbsoluteDerivative(std::size_t i) const
{
  VectorType derivative;
  this->AbsoluteDerivative(i, derivative.GetDataPointer());
  return derivative;
}
// Leaves the points off the unit sphere, so RemapToSphere has to follow before the positions are
// used as directions.
template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::CenterSphere()
{
  const std::size_t n = m_Position.size() / 3;
  double mean[3] = { 0.0, 0.0, 0.0 };
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned int d = 0; d < 3; ++d)
      mean[d] += m_Position[3 * i + d];
  for (unsigned int d = 0; d < 3; ++d)
    mean[d] /= static_cast<double>(n);
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned int d = 0; d < 3; ++d)
      m_Position[3 * i + d] -= mean[d];
}
template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::RemapToSphere()
{
  double * s = m_Position.data();
  const std::size_t n = m_Position.size() / 3;
  for (std::size_t i = 0; i < n; ++i)
    m_Scratch[i] = s[3 * i] * s[3 * i] + s[3 * i + 1] * s[3 * i + 1] + s[3 * i + 2] * s[3 * i + 2];
  for (std::size_t i = 0; i < n; ++i)
    m_Scratch[i] = std::sqrt(m_Scratch[i]);
  for (std::size_t i = 0; i < n; ++i)
  {
    const double length = m_Scratch[i];
    // A point that centring or a step has put exactly on the origin has no direction to scale; NaN
    // fails the first comparison, infinity the second.
    if (!(length > 0.0) || !std::isfinite(length))
      corvandExceptionMacro(<< "Sphere position of point " << i << " is no longer a direction (length " << length
                            << ")!");
    const double scale = 1.0 / length;
    for (unsigned int d = 0; d < 3; ++d)
      s[3 * i + d] *= scale;
  }
}
// Plain descent with a fixed step: derivatives, move, centre, normalise, then compare the energy
// with that of the previous round. The projection is part of each step, so the energy is always
// that of points on the unit sphere.
template <typename TIn, typename TOut>
unsigned int
ConformalSphericalParameterizationFilter<TIn, TOut>::MinimizeEnergy()
{
  const std::size_t n = m_Position.size() / 3;
  double energy = this->GetEnergy();
  itkDebugMacro(<< "Initial energy = " << energy);
  if (!std::isfinite(energy))
    corvandExceptionMacro(<< "Initial energy is not a number!");
  unsigned int iterations = 0;
  while (true)
  {
    // Tested before the step, so a limit of 0 throws at once and a stage that converges in exactly
    // the last allowed iteration still succeeds.
    if (iterations == m_MaximumNumberOfIterations)
      corvandExceptionMacro(<< "Energy still falls by at least " << m_Convergence << " after " << iterations
                            << " iterations; the map does not converge!");
    // Every derivative from the current positions first, then every move.
    for (std::size_t i = 0; i < n; ++i)
      this->AbsoluteDerivative(i, m_Derivative.data() + 3 * i);
    // Moving a point while others are still being derived would make the result depend on the
    // order of the points.
    for (std::size_t k = 0; k < 3 * n; ++k)
      m_Position[k] += m_StepLength * m_Derivative[k];
    this->CenterSphere();
    this->RemapToSphere();
    ++iterations;
    const double next = this->GetEnergy();
    // A NaN would make the comparison below false each time and keep the loop running up to the
    // limit.
    if (!std::isfinite(next))
      corvandExceptionMacro(<< "Energy is not a number after " << iterations << " iterations!");
    // Also true when the energy rises, because the difference is then negative; the positions of
    // that last step are kept. With a threshold of 0.0001, a fall of 0.00005 ends the stage and
    // one of 0.0002 goes on. With a threshold of 0 only a rise ends it.
    if (m_Convergence > energy - next)
    {
      energy = next;
      break;
    }
    energy = next;
  }
  itkDebugMacro(<< "Energy after " << iterations << " iterations = " << energy);
  return iterations;
}
template <typename TIn, typename TOut>
double
ConformalSphericalParameterizationFilter<TIn, TOut>::GetCotangensAgainstEdge(IndexType e, unsigned int k) const
{
  const auto a = m_InputMesh->GetPoint(m_InputMesh->GetPointIndexForEdge(e, 0));
  const auto b = m_InputMesh->GetPoint(m_InputMesh->GetPointIndexForEdge(e, 1));
  // The index must not be negative when it is cast, which CheckClosed has made sure of for both
  // faces.
  const auto c = m_InputMesh->GetPoint(static_cast<IndexType>(m_InputMesh->GetMissingPointIndex(e, k)));
  const VectorType u = a - c;
  const VectorType v = b - c;
  // Dot product over cross product norm is cosine over sine, the lengths cancelling. For c = (0,
  // 0, 0), a = (1, 0, 0) and b = (1, 1, 0) it is 1 / 1 = 1, the cotangent of 45 degrees; a right
  // angle gives 0 and an obtuse one a negative value.
  return (u * v) / CrossProduct(u, v).GetNorm();
}

template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::CheckOrientation() const
{
  // A face keeps its orientation on the sphere when the determinant of its three sphere points,
  // taken in the outward corner order, is positive.
  std::size_t folded = 0;
  for (std::size_t f = 0; f < m_FaceFlipped.size(); ++f)
  {
    const auto face = static_cast<IndexType>(f);
    const double * a = m_Position.data() + 3 * static_cast<std::size_t>(m_InputMesh->GetPointIndexForFace(face, 0));
    const double * b = m_Position.data() + 3 * static_cast<std::size_t>(m_InputMesh->GetPointIndexForFace(face, 1));
    const double * c = m_Position.data() + 3 * static_cast<std::size_t>(m_InputMesh->GetPointIndexForFace(face, 2));
    // The points (1, 0, 0), (0, 1, 0), (0, 0, 1) give 1. Listed with the last two swapped they
    // give -1, which the flag of such a face turns back to 1.
    const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                       a[2] * (b[0] * c[1] - b[1] * c[0]);
    // Negated so that a face flattened to determinant 0, or one with a NaN, counts as folded too.
    if (!((m_FaceFlipped[f] ? -det : det) > 0.0))
      ++folded;
  }
  // Thrown only after all faces are counted, so that the message tells how much of the map is
  // affected.
  if (folded > 0)
    corvandExceptionMacro(<< "The spherical map folds " << folded << " of " << m_FaceFlipped.size()
                          << " faces over others; it is not one-to-one!");
}

template <typename TIn, typename TOut>
void
ConformalSphericalParameterizationFilter<TIn, TOut>::PrintSelf(std::ostream & os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "TutteStepLength: " << m_TutteStepLength << std::endl;
  os << indent << "TutteConvergence: " << m_TutteConvergence << std::endl;
  os << indent << "HarmonicStepLength: " << m_HarmonicStepLength << std::endl;
  os << indent << "HarmonicConvergence: " << m_HarmonicConvergence << std::endl;
}

} // namespace itk

#endif
