/*
 * Combines the probe matrices with the model's singular value decomposition into one cost
 * derivative per shape and probe. BeginGradients checks the matrices, stores the mode weights and
 * sizes the result; after it the shapes are independent of each other, computed together by
 * PrepareGradients or singly by PrepareShapeGradients. GetCostDerivative reads the stored result,
 * while GetEigenValueGradients works out one mode afresh and stores nothing.
 */
#ifndef itkVarianceBasedCostFunction_hxx
#define itkVarianceBasedCostFunction_hxx

#include "itkMultiThreaderBase.h"
#include "itkVarianceBasedCostFunction.h"

#include <vector>

namespace itk
{

template <typename TCalculator>
VarianceBasedCostFunction<TCalculator>::VarianceBasedCostFunction()
  : m_NumberOfThreads(MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
{}

template <typename TCalculator>
unsigned int
VarianceBasedCostFunction<TCalculator>::CheckShapeGradients(const MatrixListType & shapeGradients) const
{
  const unsigned int n = this->CheckedModel()->GetNumberOfInputs();
  const unsigned int rows = this->GetSVDMatrixU().rows();
  if (shapeGradients.size() != n)
    corvandExceptionMacro(<< "PrepareGradients: " << shapeGradients.size() << " probe matrices for " << n
                          << " shapes!");
  // Shape 0 sets the column count that the others must share. An odd count is refused even when
  // all shapes agree on it.
  const unsigned int probes = shapeGradients[0].columns();
  for (unsigned int i = 0; i < n; ++i)
    if (shapeGradients[i].rows() != rows || shapeGradients[i].columns() != probes || probes % 2 != 0)
      corvandExceptionMacro(<< "PrepareGradients: the probe matrix of shape " << i << " is "
                            << shapeGradients[i].rows() << " by " << shapeGradients[i].columns() << "; " << rows
                            << " rows and " << probes << " columns (an even number) are needed!");
  return n;
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::PrepareGradients(const MatrixListType & shapeGradients)
{
  // This has to finish before the threads start: they read the weights and write into the result
  // without a lock.
  this->BeginGradients(shapeGradients);
  shape::WorkerThreads::Shared().Run(shapeGradients.size(), m_NumberOfThreads, [&](std::size_t i) {
    this->ComputeCostDerivatives(static_cast<unsigned int>(i), shapeGradients[i]);
  });
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::BeginGradients(const MatrixListType & shapeGradients)
{
  // The check comes first, so a list that does not fit throws before the weights and derivatives
  // of an earlier call are touched.
  const unsigned int n = this->CheckShapeGradients(shapeGradients);
  // Everything the shapes' calls write or read is made first; each then writes its shape's row.
  m_Weights.resize(n - 1);
  // The weights are fetched once per mode on the calling thread, so the virtual call is not
  // repeated for every shape.
  for (unsigned int k = 0; k + 1 < n; ++k)
    m_Weights[k] = this->GetEigenValueWeight(k);
  // The new matrix is not cleared: a row means nothing until its shape has been computed.
  m_CostDerivatives.set_size(n, shapeGradients[0].columns());
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::PrepareShapeGradients(unsigned int shape, const MatrixType & probeMatrix)
{
  // Before any BeginGradients the result has 0 rows, so every shape index is out of range and the
  // call throws.
  if (shape >= m_CostDerivatives.rows() || probeMatrix.columns() != m_CostDerivatives.columns() ||
      probeMatrix.rows() != this->GetSVDMatrixU().rows() || m_Weights.size() + 1 != m_CostDerivatives.rows())
    corvandExceptionMacro(<< "PrepareShapeGradients: shape " << shape << " with a " << probeMatrix.rows() << " by "
                          << probeMatrix.columns() << " probe matrix does not fit the gradients begun!");
  this->ComputeCostDerivatives(shape, probeMatrix);
}

template <typename TCalculator>
void
VarianceBasedCostFunction<TCalculator>::ComputeCostDerivatives(unsigned int shape, const MatrixType & G)
{
  const MatrixType & U = this->GetSVDMatrixU();
  const MatrixType & V = this->GetSVDMatrixV();
  const unsigned int modes = static_cast<unsigned int>(m_Weights.size());
  const unsigned int rows = G.rows();
  const unsigned int probes = G.columns();

  std::vector<double> coefficient(modes);
  // An eigenvalue is the square of its singular value, hence the factor 2 sigma. With sigma = 3, V
  // = 0.5 and a weight of 0.2 the coefficient is 2 * 3 * 0.5 * 0.2 = 0.6.
  for (unsigned int k = 0; k < modes; ++k)
    coefficient[k] = 2.0 * this->GetSingularValue(k) * V[shape][k] * m_Weights[k];

  // The modes' vector, row by row, dotted with every probe column at the same time: each column's
  // sum runs over the rows in order.
  std::vector<double> sum(probes, 0.0);
  // Both matrices are stored by rows, so this order reads them contiguously. With 4 modes and 8
  // probes a row takes 4 + 8 = 12 products, where a separate pass for every mode would take 4 * 8
  // = 32.
  for (unsigned int r = 0; r < rows; ++r)
  {
    const double * u = U[r];
    double vector = 0.0;
    for (unsigned int k = 0; k < modes; ++k)
      vector += coefficient[k] * u[k];
    const double * g = G[r];
    for (unsigned int j = 0; j < probes; ++j)
      sum[j] += vector * g[j];
  }
  // The row is written once, when the sums are complete, and belongs to this shape alone, so calls
  // for different shapes can run at the same time.
  double * derivatives = m_CostDerivatives[shape];
  for (unsigned int j = 0; j < probes; ++j)
    derivatives[j] = sum[j];
}

template <typename TCalculator>
double
VarianceBasedCostFunction<TCalculator>::GetCostDerivative(unsigned int shape, unsigned int probe) const
{
  const unsigned int n = this->CheckedModel()->GetNumberOfInputs();
  // The row count is 0 while nothing is prepared, and it also differs when the model has since
  // been built from another number of shapes.
  if (m_CostDerivatives.rows() != n)
    corvandExceptionMacro(<< "Gradients not prepared!");
  if (shape >= n || probe >= m_CostDerivatives.columns())
    corvandExceptionMacro(<< "No gradient of shape " << shape << " from probe column " << probe << " prepared!");
  return m_CostDerivatives[shape][probe];
}

template <typename TCalculator>
typename VarianceBasedCostFunction<TCalculator>::MatrixType
VarianceBasedCostFunction<TCalculator>::GetEigenValueGradients(unsigned int             mode,
                                                               const MatrixListType & shapeGradients) const
{
  const unsigned int n = this->CheckShapeGradients(shapeGradients);
  // Five shapes have the modes 0 to 3, so mode 4 throws.
  if (mode + 1 >= n)
    corvandExceptionMacro(<< "A model of " << n << " shapes has no mode " << mode << "!");
  const MatrixType & U = this->GetSVDMatrixU();
  const MatrixType & V = this->GetSVDMatrixV();
  MatrixType gradients(n, shapeGradients[0].columns(), 0.0);
  for (unsigned int i = 0; i < n; ++i)
  {
    // The cost's weight is left out here. Adding up these matrices over the modes, each times its
    // weight, gives the stored cost derivatives up to rounding.
    const double factor = 2.0 * this->GetSingularValue(mode) * V[i][mode];
    for (unsigned int j = 0; j < gradients.columns(); ++j)
    {
      double dot = 0.0;
      for (unsigned int r = 0; r < U.rows(); ++r)
        dot += U[r][mode] * shapeGradients[i][r][j];
      gradients[i][j] = factor * dot;
    }
  }
  return gradients;
}

} // namespace itk

#endif
