#ifndef itkVarianceBasedCostFunction_hxx
#define itkVarianceBasedCostFunction_hxx

#include "itkMultiThreaderBase.h"
#include "itkVarianceBasedCostFunction.h"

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

  // Every matrix is sized before the threads start; each item writes only its shape's rows.
  m_EigenValueGradients.resize(n);
  for (unsigned int k = 0; k + 1 < n; ++k)
    m_EigenValueGradients[k].set_size(n, probes);
  m_Threads.Run(n, [&](std::size_t i) {
    this->ComputeEigenValueGradients(static_cast<unsigned int>(i), shapeGradients[i]);
  });
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::ComputeEigenValueGradients(unsigned int shape, const MatrixType & G)
{
  const MatrixType & U = this->GetSVDMatrixU();
  const MatrixType & V = this->GetSVDMatrixV();
  const unsigned int modes = this->GetModel()->GetNumberOfInputs() - 1;
  const unsigned int rows = G.rows();
  const unsigned int probes = G.columns();

  // dot[k][j] = column k of U . column j of G, summed over the rows in order. Walking both
  // matrices row by row reads G once for all modes.
  std::vector<double> dot(static_cast<std::size_t>(modes) * probes, 0.0);
  for (unsigned int r = 0; r < rows; ++r)
  {
    const double * g = G[r];
    const double * u = U[r];
    for (unsigned int k = 0; k < modes; ++k)
    {
      const double uk = u[k];
      double * d = &dot[static_cast<std::size_t>(k) * probes];
      for (unsigned int j = 0; j < probes; ++j)
        d[j] += uk * g[j];
    }
  }
  for (unsigned int k = 0; k < modes; ++k)
  {
    const double factor = 2.0 * this->GetSingularValue(k) * V[shape][k];
    double * e = m_EigenValueGradients[k][shape];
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
