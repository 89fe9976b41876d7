#ifndef itkVarianceBasedCostFunction_hxx
#define itkVarianceBasedCostFunction_hxx

#include "itkMultiThreaderBase.h"
#include "itkVarianceBasedCostFunction.h"

#include <algorithm>
#include <cstring>

namespace itk
{

namespace corvand_detail
{

// sums[a][b] = x[a] . y[b] (a < A, b < B) over n entries. Pairs of entries go through the two lanes
// of a vector register, so every sum is two partial sums over the even and the odd entries, added
// at the end: the order of the additions depends on n alone.
template <unsigned int A, unsigned int B>
void
DotProductBlock(const double * const * x, const double * const * y, std::size_t n, double (*sums)[2])
{
  using Pair = double __attribute__((vector_size(16)));
  Pair total[A][B];
  for (unsigned int a = 0; a < A; ++a)
    for (unsigned int b = 0; b < B; ++b)
      total[a][b] = Pair{ 0.0, 0.0 };
  std::size_t r = 0;
  // (Unrolled, so that the sums stay in registers.)
  for (; r + 1 < n; r += 2)
  {
    Pair u[A];
    Pair v[B];
#pragma GCC unroll 4
    for (unsigned int a = 0; a < A; ++a)
      std::memcpy(&u[a], x[a] + r, sizeof(Pair));
#pragma GCC unroll 2
    for (unsigned int b = 0; b < B; ++b)
      std::memcpy(&v[b], y[b] + r, sizeof(Pair));
#pragma GCC unroll 4
    for (unsigned int a = 0; a < A; ++a)
#pragma GCC unroll 2
      for (unsigned int b = 0; b < B; ++b)
        total[a][b] += u[a] * v[b];
  }
  for (unsigned int a = 0; a < A; ++a)
    for (unsigned int b = 0; b < B; ++b)
    {
      double sum = total[a][b][0] + total[a][b][1];
      if (r < n)
        sum += x[a][r] * y[b][r];
      sums[a][b] = sum;
    }
}

// The block of dot products of up to 4 vectors x with up to 2 vectors y.
inline void
DotProducts(const double * const * x, unsigned int xs, const double * const * y, unsigned int ys, std::size_t n,
            double (*sums)[2])
{
  switch (xs * 2 + ys)
  {
    case 4 * 2 + 2: DotProductBlock<4, 2>(x, y, n, sums); break;
    case 4 * 2 + 1: DotProductBlock<4, 1>(x, y, n, sums); break;
    case 3 * 2 + 2: DotProductBlock<3, 2>(x, y, n, sums); break;
    case 3 * 2 + 1: DotProductBlock<3, 1>(x, y, n, sums); break;
    case 2 * 2 + 2: DotProductBlock<2, 2>(x, y, n, sums); break;
    case 2 * 2 + 1: DotProductBlock<2, 1>(x, y, n, sums); break;
    case 1 * 2 + 2: DotProductBlock<1, 2>(x, y, n, sums); break;
    default: DotProductBlock<1, 1>(x, y, n, sums); break;
  }
}

} // namespace corvand_detail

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

  // The modes' vectors, each contiguous, and every matrix are made before the threads start. An item is one shape's block of probe columns
  // (so that a few shapes still keep many threads busy) and writes only those entries.
  const std::size_t rows = U.rows();
  m_ModeVectors.resize((n - 1) * rows);
  for (std::size_t r = 0; r < rows; ++r)
    for (unsigned int k = 0; k + 1 < n; ++k)
      m_ModeVectors[k * rows + r] = U[static_cast<unsigned int>(r)][k];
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
  const MatrixType & V = this->GetSVDMatrixV();
  const unsigned int modes = this->GetModel()->GetNumberOfInputs() - 1;
  const std::size_t rows = G.rows();
  const unsigned int probes = endProbe - firstProbe;

  // The block's probe columns, each made contiguous like the modes' vectors.
  std::vector<double> columns(probes * rows);
  for (std::size_t r = 0; r < rows; ++r)
  {
    const double * g = G[static_cast<unsigned int>(r)] + firstProbe;
    for (unsigned int j = 0; j < probes; ++j)
      columns[j * rows + r] = g[j];
  }

  // dot[k][j] = column k of U . column j of G, up to 4 modes by 2 probes at a time.
  std::vector<double> dot(static_cast<std::size_t>(modes) * probes);
  for (unsigned int k0 = 0; k0 < modes; k0 += 4)
    for (unsigned int j0 = 0; j0 < probes; j0 += 2)
    {
      const unsigned int kb = std::min(4u, modes - k0);
      const unsigned int jb = std::min(2u, probes - j0);
      const double * x[4];
      const double * y[2];
      for (unsigned int a = 0; a < kb; ++a)
        x[a] = &m_ModeVectors[(k0 + a) * rows];
      for (unsigned int b = 0; b < jb; ++b)
        y[b] = &columns[(j0 + b) * rows];
      double sums[4][2];
      corvand_detail::DotProducts(x, kb, y, jb, rows, sums);
      for (unsigned int a = 0; a < kb; ++a)
        for (unsigned int b = 0; b < jb; ++b)
          dot[static_cast<std::size_t>(k0 + a) * probes + j0 + b] = sums[a][b];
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
