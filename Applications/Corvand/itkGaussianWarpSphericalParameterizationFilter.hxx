#ifndef itkGaussianWarpSphericalParameterizationFilter_hxx
#define itkGaussianWarpSphericalParameterizationFilter_hxx

#include "itkGaussianWarpSphericalParameterizationFilter.h"

#include <cmath>

namespace itk
{

namespace corvand_detail
{

// cos(x) and sin(x) become cos(x - angle) and sin(x - angle).
inline void
Decrease(double & cosine, double & sine, double angle)
{
  if (angle == 0.0)
    return;
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  const double newCosine = cosine * c + sine * s;
  sine = sine * c - cosine * s;
  cosine = newCosine;
}

} // namespace corvand_detail

template <typename TParameterization>
GaussianWarpSphericalParameterizationFilter<TParameterization>::GaussianWarpSphericalParameterizationFilter()
{
  m_Direction.Fill(0.0);
  this->SetLevelOfDetail(0);
}

template <typename TParameterization>
void
GaussianWarpSphericalParameterizationFilter<TParameterization>::SetLevelOfDetail(unsigned int level)
{
  if (level > GetMaximumLevelOfDetail())
    corvandExceptionMacro(<< "Invalid level of detail.");

  // Angles in radians as the degree values times 0.0174532925.
  auto onSphere = [](double latitude, double longitude) {
    SpherePointType p;
    p[0] = std::cos(latitude) * std::cos(longitude);
    p[1] = std::cos(latitude) * std::sin(longitude);
    p[2] = std::sin(latitude);
    return p;
  };
  m_LevelOfDetail = level;
  m_ControlPoints.clear();
  switch (level)
  {
    case 0:
    case 1:
    {
      m_Sigma = level == 0 ? 0.4 : 0.3;
      const double equator[4][3] = { { 1, 0, 0 }, { 0, 1, 0 }, { -1, 0, 0 }, { 0, -1, 0 } };
      for (const auto & e : equator)
      {
        SpherePointType p;
        p[0] = e[0];
        p[1] = e[1];
        p[2] = e[2];
        m_ControlPoints.push_back(p);
      }
      itkDebugMacro(<< "Using 4 control points.");
      break;
    }
    case 2:
      m_Sigma = 0.2;
      for (int k = 0; k < 6; ++k)
        m_ControlPoints.push_back(onSphere(0.4363323125, k * 1.04719755));
      for (int k = 0; k < 6; ++k)
        m_ControlPoints.push_back(onSphere(-0.4363323125, 0.523598775 + k * 1.04719755));
      itkDebugMacro(<< "Using 12 control points.");
      break;
    default:
      m_Sigma = 0.1;
      for (int k = 0; k < 8; ++k)
        m_ControlPoints.push_back(onSphere(0.0, k * 0.7853981625));
      for (int k = 0; k < 8; ++k)
        m_ControlPoints.push_back(onSphere(0.6108652375, 0.39269908125 + k * 0.7853981625));
      for (int k = 0; k < 8; ++k)
        m_ControlPoints.push_back(onSphere(-0.6108652375, 0.39269908125 + k * 0.7853981625));
      itkDebugMacro(<< "Using 24 control points.\n");
      break;
  }
}

template <typename TParameterization>
void
GaussianWarpSphericalParameterizationFilter<TParameterization>::GenerateData()
{
  bool renewed = false;
  const ParameterizationType * input = this->PrepareOutput(&renewed);
  ParameterizationType * output = this->GetOutput();
  if (m_ActiveControlPoint >= m_ControlPoints.size())
    corvandExceptionMacro(<< "Active control point " << m_ActiveControlPoint << " is not below the "
                          << m_ControlPoints.size() << " control points of level " << m_LevelOfDetail << "!");

  const double dphi = m_Direction[0] * 6.2831853;
  const double dtheta = m_Direction[1] * 6.2831853;
  const SpherePointType & c = m_ControlPoints[m_ActiveControlPoint];
  const double limit = 9.0 * m_Sigma * m_Sigma;
  const double twoSigmaSquared = 2.0 * m_Sigma * m_Sigma;
  const double floor = std::exp(-4.5);

  // Every point and flag as it is, then the points within reach moved and flagged. The output
  // keeps the input's map from run to run: while the input stays the same, a run puts back only
  // the points the run before moved, and the points within reach of a control point are found once
  // for all its runs. The angles are handled through their sines and cosines: cos(phi) = x / r and
  // sin(phi) = y / r with r = sqrt(x^2 + y^2), cos(theta) = z and sin(theta) = sqrt(1 - z^2); no
  // point within reach lies on the polar axis (every control point keeps its cut 16 degrees or more
  // from the poles).
  const auto & in = input->GetSphericalMap();
  auto & out = output->GetSphericalMap();
  const bool sameInput = !renewed && m_HoldsInput && input->GetMTime() == m_InputTime && out.size() == in.size();
  if (sameInput)
  {
    for (const auto & reached : m_Reach)
      out[reached.first] = in[reached.first];
  }
  else
  {
    out = in;
    m_InputTime = input->GetMTime();
  }
  m_HoldsInput = false; // until this run is complete
  output->CopyParameterizationModified(*input);
  if (!sameInput || m_ReachControlPoint != m_ActiveControlPoint || m_ReachLevel != m_LevelOfDetail)
  {
    m_Reach.clear();
    for (std::size_t i = 0; i < in.size(); ++i)
    {
      const double u = c.SquaredEuclideanDistanceTo(in[i]);
      if (u < limit)
        m_Reach.emplace_back(i, u);
    }
    m_ReachControlPoint = m_ActiveControlPoint;
    m_ReachLevel = m_LevelOfDetail;
  }
  using IndexType = typename ParameterizationType::IndexType;
  for (const auto & reached : m_Reach)
  {
    const std::size_t i = reached.first;
    const SpherePointType & p = in[i];
    const double w = std::exp(-reached.second / twoSigmaSquared) - floor;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]);
    double cosPhi = p[0] / r;
    double sinPhi = p[1] / r;
    double cosTheta = p[2];
    double sinTheta = std::sqrt(1.0 - p[2] * p[2]);
    corvand_detail::Decrease(cosPhi, sinPhi, dphi * w);
    corvand_detail::Decrease(cosTheta, sinTheta, dtheta * w);
    out[i][0] = cosPhi * sinTheta;
    out[i][1] = sinPhi * sinTheta;
    out[i][2] = cosTheta;
    output->SetParameterizationModified(static_cast<IndexType>(i), true);
  }
  m_HoldsInput = true;
  output->SetBufferedRegion(0);
}

} // namespace itk

#endif
