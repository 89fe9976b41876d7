#ifndef itkGaussianWarpSphericalParameterizationFilter_h
#define itkGaussianWarpSphericalParameterizationFilter_h

// Pushes the sphere positions around one control point along the sphere: a point p within the
// chord distance 3 sigma of the active control point c turns in longitude by -direction[0] x 2 pi x w
// and in colatitude by -direction[1] x 2 pi x w, with the kernel
// w = exp(-|c - p|^2 / (2 sigma^2)) - exp(-4.5), which falls continuously to 0 at the cut. The
// moved points stay on the unit sphere and are flagged; the others are copied with their flags.
//
// Four levels of detail, coarse to fine, each with its own control points and sigma:
//   0: sigma 0.4, 4 points on the equator; 1: sigma 0.3, the same 4 points;
//   2: sigma 0.2, 6 points at latitude 25 degrees and 6 at -25 degrees, 30 degrees apart;
//   3: sigma 0.1, 8 on the equator and 8 each at latitudes 35 and -35 degrees, 22.5 degrees apart.
// No control point lies within reach of a pole (the farthest cut reaches 16 degrees from a pole).

#include "itkPoint.h"
#include "itkSphericalParameterizationFilter.h"
#include "itkVector.h"

#include <utility>
#include <vector>

namespace itk
{

template <typename TParameterization>
class ITK_TEMPLATE_EXPORT GaussianWarpSphericalParameterizationFilter
  : public SphericalParameterizationFilter<TParameterization>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(GaussianWarpSphericalParameterizationFilter);

  using Self = GaussianWarpSphericalParameterizationFilter;
  using Superclass = SphericalParameterizationFilter<TParameterization>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(GaussianWarpSphericalParameterizationFilter, MeshToMeshFilter);

  using typename Superclass::ParameterizationType;
  using SpherePointType = Point<double, 3>;
  using DirectionType = Vector<double, 3>;

  // Sets sigma and the control points of the level (0 to GetMaximumLevelOfDetail()). Does not mark
  // the filter modified and keeps the active control point.
  void SetLevelOfDetail(unsigned int level);
  itkGetConstMacro(LevelOfDetail, unsigned int);
  static constexpr unsigned int
  GetMaximumLevelOfDetail()
  {
    return 3;
  }
  virtual int
  GetNumberOfControlPoints() const
  {
    return static_cast<int>(m_ControlPoints.size());
  }
  const SpherePointType &
  GetControlPoint(unsigned int index) const
  {
    return m_ControlPoints[index];
  }
  itkGetConstMacro(Sigma, double);

  // The control point the next run warps around; must be below GetNumberOfControlPoints().
  itkSetMacro(ActiveControlPoint, unsigned int);
  itkGetConstMacro(ActiveControlPoint, unsigned int);
  // The warp's amount: component 0 turns the longitude, component 1 the colatitude.
  itkSetMacro(Direction, DirectionType);
  itkGetConstMacro(Direction, DirectionType);

protected:
  GaussianWarpSphericalParameterizationFilter();
  ~GaussianWarpSphericalParameterizationFilter() override = default;
  void
  PrintSelf(std::ostream & os, Indent indent) const override
  {
    Superclass::PrintSelf(os, indent);
  }

  void GenerateData() override;

private:
  // The points within reach of control point m_ReachControlPoint of level m_ReachLevel, with their
  // squared distances: the points the last run moved. Whether the output otherwise holds the
  // input's map as of the input's modification time m_InputTime: a run on the same input then puts
  // back only those points (a warp reaches a small part of the sphere).
  std::vector<std::pair<std::size_t, double>> m_Reach;
  unsigned int                 m_ReachControlPoint = 0;
  unsigned int                 m_ReachLevel = 0;
  bool                         m_HoldsInput = false;
  ModifiedTimeType             m_InputTime = 0;
  unsigned int                 m_LevelOfDetail = 0;
  std::vector<SpherePointType> m_ControlPoints;
  unsigned int                 m_ActiveControlPoint = 0;
  double                       m_Sigma = 0.0;
  DirectionType                m_Direction;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkGaussianWarpSphericalParameterizationFilter.hxx"
#endif

#endif
