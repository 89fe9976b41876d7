#ifndef itkConformalSphericalParameterizationFilter_h
#define itkConformalSphericalParameterizationFilter_h

// Maps a closed, connected triangle mesh of sphere topology onto the unit sphere. The map starts
// from the Gauss map (each point goes to the mean of the outward unit normals of its faces) and is
// relaxed in two stages: every iteration moves each sphere point along the tangential part of its
// weighted Laplacian and puts the points back on the sphere, until the weighted edge-length energy
// falls by less than the stage's threshold. The first stage weighs every edge 1 (Tutte), the
// second by the cotangents of the angles opposite it (harmonic; negative weights become 0).
//
// The input must have its index tables built. A mesh that is open, in several parts, not of sphere
// topology, or has a face without area is refused; so is a run whose energy or positions stop
// being numbers, that exceeds the iteration limit, or whose result folds a face over another. The
// output shares the input's points, point data and cells and has every
// parameterisation-modified flag set.
//
// Sums run in an order fixed by the point indices, so the map does not depend on the order of the
// faces' corners or of the edges.

#include "itkCorvandMacro.h"
#include "itkMeshToMeshFilter.h"
#include "itkPoint.h"
#include "itkVector.h"

#include <utility>
#include <vector>

namespace itk
{

template <typename TIndexedTriangleMesh, typename TParameterizedTriangleMesh>
class ITK_TEMPLATE_EXPORT ConformalSphericalParameterizationFilter
  : public MeshToMeshFilter<TIndexedTriangleMesh, TParameterizedTriangleMesh>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ConformalSphericalParameterizationFilter);

  using Self = ConformalSphericalParameterizationFilter;
  using Superclass = MeshToMeshFilter<TIndexedTriangleMesh, TParameterizedTriangleMesh>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ConformalSphericalParameterizationFilter, MeshToMeshFilter);

  using InputMeshType = TIndexedTriangleMesh;
  using OutputMeshType = TParameterizedTriangleMesh;
  using IndexType = typename InputMeshType::IndexType;
  using SpherePointType = Point<double, 3>;
  using SphericalMapType = std::vector<SpherePointType>;
  using VectorType = Vector<double, 3>;

  itkSetMacro(TutteStepLength, double);
  itkGetConstMacro(TutteStepLength, double);
  itkSetMacro(TutteConvergence, double);
  itkGetConstMacro(TutteConvergence, double);
  itkSetMacro(HarmonicStepLength, double);
  itkGetConstMacro(HarmonicStepLength, double);
  itkSetMacro(HarmonicConvergence, double);
  itkGetConstMacro(HarmonicConvergence, double);

  // The most iterations a stage may take before the run is given up as not converging.
  itkSetMacro(MaximumNumberOfIterations, unsigned int);
  itkGetConstMacro(MaximumNumberOfIterations, unsigned int);

  // Iterations the stages of the last run took.
  itkGetConstMacro(NumberOfTutteIterations, unsigned int);
  itkGetConstMacro(NumberOfHarmonicIterations, unsigned int);

protected:
  ConformalSphericalParameterizationFilter();
  ~ConformalSphericalParameterizationFilter() override = default;
  void PrintSelf(std::ostream & os, Indent indent) const override;

  corvandVerifyInputMacro();
  void GenerateData() override;

  // Gauss map of the consistently oriented faces, centred and normalised 100 times.
  void ComputeGaussMap();
  // Runs one stage with the current step length, threshold and edge weights; returns its
  // iteration count.
  unsigned int MinimizeEnergy();
  // Sum over the edges of weight times length on the sphere.
  double GetEnergy() const;
  // Sum over the edges of point i of weight times (s(j) - s(i)).
  VectorType GetPiecewiseLaplacian(std::size_t i) const;
  // The part of the Laplacian tangent to the sphere at s(i).
  VectorType GetAbsoluteDerivative(std::size_t i) const;
  // Subtracts the mean of all sphere positions from each of them.
  void CenterSphere();
  // Divides every sphere position by its length.
  void RemapToSphere();
  // Cotangent of the surface angle opposite edge e in its face k (0 or 1).
  double GetCotangensAgainstEdge(IndexType e, unsigned int k) const;

private:
  void CheckClosed() const;
  void BuildNeighbourTable();
  // Copies the edge weights into the neighbour table.
  void SpreadEdgeWeights();
  void CheckOrientation() const;

  // The loops run on plain arrays: sphere position i is m_Position[3i .. 3i+2].
  void
  PiecewiseLaplacian(std::size_t i, double * laplacian) const
  {
    const double * s = m_Position.data();
    const double * si = s + 3 * i;
    double x = 0.0, y = 0.0, z = 0.0;
    for (std::size_t k = m_NeighbourStart[i]; k < m_NeighbourStart[i + 1]; ++k)
    {
      const double * sj = s + 3 * static_cast<std::size_t>(m_Neighbour[k]);
      const double w = m_NeighbourWeight[k];
      x += w * (sj[0] - si[0]);
      y += w * (sj[1] - si[1]);
      z += w * (sj[2] - si[2]);
    }
    laplacian[0] = x;
    laplacian[1] = y;
    laplacian[2] = z;
  }
  void
  AbsoluteDerivative(std::size_t i, double * derivative) const
  {
    double l[3];
    this->PiecewiseLaplacian(i, l);
    const double * si = m_Position.data() + 3 * i;
    const double along = l[0] * si[0] + l[1] * si[1] + l[2] * si[2];
    for (unsigned int d = 0; d < 3; ++d)
      derivative[d] = l[d] - along * si[d];
  }

  SphericalMapType *                       m_SphericalMap = nullptr;
  typename InputMeshType::ConstPointer     m_InputMesh;
  std::vector<double>                      m_EdgeWeights;
  double                                   m_TutteStepLength = 0.1;
  double                                   m_TutteConvergence = 0.0001;
  double                                   m_HarmonicStepLength = 0.01;
  double                                   m_HarmonicConvergence = 0.00005;
  double                                   m_StepLength = 0.0;
  double                                   m_Convergence = 0.0;
  unsigned int                             m_MaximumNumberOfIterations;
  unsigned int                             m_NumberOfTutteIterations = 0;
  unsigned int                             m_NumberOfHarmonicIterations = 0;

  // Neighbours of every point, sorted by point index (start offsets, neighbour, edge).
  std::vector<std::size_t>   m_NeighbourStart;
  std::vector<IndexType>     m_Neighbour;
  std::vector<IndexType>     m_NeighbourEdge;
  std::vector<double>        m_NeighbourWeight;
  // Every edge once, as (smaller, larger) end, in the order of the neighbour table; its index.
  std::vector<std::pair<IndexType, IndexType>> m_EdgeEnds;
  std::vector<IndexType>                       m_EdgeOrder;
  std::vector<double>                          m_EnergyWeight;
  mutable std::vector<double>                  m_Scratch;
  std::vector<unsigned char> m_FaceFlipped; // the face's corner order runs against the outside
  std::vector<double>        m_Position;
  std::vector<double>        m_Derivative;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkConformalSphericalParameterizationFilter.hxx"
#endif

#endif
