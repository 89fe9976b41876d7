#ifndef itkVarianceBasedCostFunction_hxx
#define itkVarianceBasedCostFunction_hxx

#include "itkMultiThreaderBase.h"
#include "itkVarianceBasedCostFunction.h"

#include <algorithm>

namespace itk
{

template <typename TCalculator>
VarianceBasedCostFunction<TCalculator>::VarianceBasedCostFunction()
  : m_Threads(MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
{}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::PrepareGradients(const MatrixListType & shapeGradients)
{
  const TCalculator * model = this->CheckedModel();
  const unsigned int n = model->GetNumberOfInputs();
  const MatrixType & U = this->GetSVDMatrixU();
  if (shapeGradients.size() != n)
    corvandExceptionMacro(<< "PrepareGradients: " << shapeGradients.size() << " probe matrices for " << n
                          << " shapes!");
  const unsigned int probes = shapeGradients[0].columns();
  for (unsigned int i = 0; i < n; ++i)
    if (shapeGradients[i].rows() != U.rows() || shapeGradients[i].columns() != probes || probes % 2 != 0)
      corvandExceptionMacro(<< "PrepareGradients: the probe matrix of shape " << i << " is "
                            << shapeGradients[i].rows() << " by " << shapeGradients[i].columns() << "; "
                            << U.rows() << " rows and " << probes << " columns (an even number) are needed!");

  // Every matrix is sized before the threads start. An item is one shape's block of probe columns
  // (so that a few shapes still keep many threads busy) and writes only those entries.
  m_EigenValueGradients.resize(n);
  for (unsigned int k = 0; k + 1 < n; ++k)
    m_EigenValueGradients[k].set_size(n, probes);
  constexpr unsigned int blockWidth = 16;
  const unsigned int blocks = (probes + blockWidth - 1) / blockWidth;
  m_Threads.Run(static_cast<std::size_t>(n) * blocks, [&](std::size_t item) {
    const auto shape = static_cast<unsigned int>(item / blocks);
    const auto first = static_cast<unsigned int>(item % blocks) * blockWidth;
    this->ComputeEigenValueGradients(shape, shapeGradients[shape], first, std::min(first + blockWidth, probes));
  });
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::ComputeEigenValueGradients(unsigned int       shape,
                                                                   const MatrixType & G,
                                                                   unsigned int       firstProbe,
                                                                   unsigned int       endProbe)
{
  const MatrixType & U = this->GetSVDMatrixU();
  const MatrixType & V = this->GetSVDMatrixV();
  const unsigned int modes = this->GetModel()->GetNumberOfInputs() - 1;
  const unsigned int rows = G.rows();
  const unsigned int probes = endProbe - firstProbe;

  // dot[k][j] = column k of U . column j of G, summed over the rows in order (the same sums in the
  // same order whichever block computes them). Blocks of 4 modes by 4 probes keep their 16 sums in
  // registers while the rows pass.
  std::vector<double> dot(static_cast<std::size_t>(modes) * probes);
  for (unsigned int k0 = 0; k0 < modes; k0 += 4)
    for (unsigned int j0 = 0; j0 < probes; j0 += 4)
    {
      if (k0 + 4 <= modes && j0 + 4 <= probes)
      {
        double sum[4][4] = {};
        for (unsigned int r = 0; r < rows; ++r)
        {
          const double * u = U[r] + k0;
          const double * g = G[r] + firstProbe + j0;
          for (unsigned int kk = 0; kk < 4; ++kk)
            for (unsigned int jj = 0; jj < 4; ++jj)
              sum[kk][jj] += u[kk] * g[jj];
        }
        for (unsigned int kk = 0; kk < 4; ++kk)
          for (unsigned int jj = 0; jj < 4; ++jj)
            dot[static_cast<std::size_t>(k0 + kk) * probes + j0 + jj] = sum[kk][jj];
        continue;
      }
      for (unsigned int k = k0; k < std::min(k0 + 4, modes); ++k)
        for (unsigned int j = j0; j < std::min(j0 + 4, probes); ++j)
        {
          double sum = 0.0;
          for (unsigned int r = 0; r < rows; ++r)
            sum += U[r][k] * G[r][firstProbe + j];
          dot[static_cast<std::size_t>(k) * probes + j] = sum;
        }
    }
  for (unsigned int k = 0; k < modes; ++k)
  {
    const double factor = 2.0 * this->GetSingularValue(k) * V[shape][k];
    double * e = m_EigenValueGradients[k][shape] + firstProbe;
    const double * d = &dot[static_cast<std::size_t>(k) * probes];
    for (unsigned int j = 0; j < probes; ++j)
      e[j] = factor * d[j];
  }
}

template <typename TCalculator>
const typename VarianceBasedCostFunction<TCalculator>::MatrixType &
VarianceBasedCostFunction<TCalculator>::GetEigenValueGradients(unsigned int mode) const
{
  if (mode + 1 >= m_EigenValueGradients.size())
    corvandExceptionMacro(<< "No eigenvalue gradients of mode " << mode << " prepared!");
  return m_EigenValueGradients[mode];
}

template <typename TCalculator>
const std::vector<typename VarianceBasedCostFunction<TCalculator>::MatrixType> &
VarianceBasedCostFunction<TCalculator>::CheckedEigenValueGradients(unsigned int shape, unsigned int column) const
{
  const unsigned int n = this->CheckedModel()->GetNumberOfInputs();
  if (m_EigenValueGradients.size() != n)
    corvandExceptionMacro(<< "Gradients not prepared!");
  if (shape >= n || column >= m_EigenValueGradients[0].columns())
    corvandExceptionMacro(<< "No gradient of shape " << shape << " from probe column " << column << " prepared!");
  return m_EigenValueGradients;
}

} // namespace itk

#endif
