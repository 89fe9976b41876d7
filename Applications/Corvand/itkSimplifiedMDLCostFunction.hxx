/*
 * Computes the cost from the model's eigenvalues and turns the cost derivatives along a
 * parameter's two probes into one signed step.
 */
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
  // Written as k + 1 < n to leave out the last mode without an unsigned subtraction.
  for (unsigned int k = 0; k + 1 < n; ++k)
  {
    const double lambda = this->GetEigenValue(k);
    // With c = 0.5, lambda = 0.5 gives 1 and 0.25 gives 0.5; the linear branch also keeps a zero
    // eigenvalue out of the logarithm.
    cost += lambda >= c ? 1.0 + std::log(lambda / c) : lambda / c;
  }
  return cost;
}

template <typename TCalculator>
double
SimplifiedMDLCostFunction<TCalculator>::GetEigenValueWeight(unsigned int mode) const
{
  // For a positive cut the weight stays at most 1 / c, even for a zero eigenvalue.
  return 1.0 / std::max(this->GetEigenValue(mode), m_VarianceCut);
}

template <typename TCalculator>
double
SimplifiedMDLCostFunction<TCalculator>::GetGradient(unsigned int shape, unsigned int parameter)
{
  const double g0 = this->GetCostDerivative(shape, 2 * parameter);
  const double g1 = this->GetCostDerivative(shape, 2 * parameter + 1);
  if (g0 < 0.0)
    return -g0;
  if (g1 < 0.0)
    return g1;
  return 0.0;
}

} // namespace itk

#endif
