#ifndef itkSimplifiedMDLCostFunction_hxx
#define itkSimplifiedMDLCostFunction_hxx

#include "itkSimplifiedMDLCostFunction.h"

#include <algorithm>
#include <cmath>

namespace itk
{

template <typename TCalculator>
double
SimplifiedMDLCostFunction<TCalculator>::GetValue()
{
  const unsigned int n = this->CheckedModel()->GetNumberOfInputs();
  const double c = m_VarianceCut;
  double cost = 0.0;
  for (unsigned int k = 0; k + 1 < n; ++k)
  {
    const double lambda = this->GetEigenValue(k);
    cost += lambda >= c ? 1.0 + std::log(lambda / c) : lambda / c;
  }
  return cost;
}

template <typename TCalculator>
double
SimplifiedMDLCostFunction<TCalculator>::GetGradient(unsigned int shape, unsigned int parameter)
{
  const auto & E = this->CheckedEigenValueGradients(shape, 2 * parameter + 1);
  const unsigned int n = this->GetModel()->GetNumberOfInputs();
  double g0 = 0.0;
  double g1 = 0.0;
  for (unsigned int k = 0; k + 1 < n; ++k)
  {
    const double l = std::max(this->GetEigenValue(k), m_VarianceCut);
    g0 += E[k][shape][2 * parameter] / l;
    g1 += E[k][shape][2 * parameter + 1] / l;
  }
  if (g0 < 0.0)
    return -g0;
  if (g1 < 0.0)
    return g1;
  return 0.0;
}

} // namespace itk

#endif
