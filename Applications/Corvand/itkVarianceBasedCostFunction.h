#ifndef itkVarianceBasedCostFunction_h
#define itkVarianceBasedCostFunction_h

// A cost of the model's variances (its eigenvalues). PrepareGradients turns the probe matrices of
// the shapes into the derivatives of every eigenvalue: for mode k, the matrix E_k (n rows, one
// column per probe) with
//
//   E_k[i][j] = 2 sigma_k V[i][k] (column k of U . column j of shape i's probe matrix),
//
// the derivative of lambda_k along probe j of shape i (times sqrt(n - 1): the model was
// decomposed after division by it).
//
// The work is spread over threads by shape and block of probe columns: an item reads its block of
// the shape's probe matrix once and fills that block of row i of every E_k. Each dot product is
// summed the same way wherever it is computed, so the numbers are the same for every number of
// threads. The thread count is the library's global default number
// of threads, read at construction.

#include "CorvandWorkerThreads.h"
#include "itkShapeModelCalculatorCostFunction.h"

namespace itk
{

template <typename TCalculator>
class ITK_TEMPLATE_EXPORT VarianceBasedCostFunction : public ShapeModelCalculatorCostFunction<TCalculator>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(VarianceBasedCostFunction);

  using Self = VarianceBasedCostFunction;
  using Superclass = ShapeModelCalculatorCostFunction<TCalculator>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkTypeMacro(VarianceBasedCostFunction, ShapeModelCalculatorCostFunction);

  using typename Superclass::MatrixType;
  using typename Superclass::MatrixListType;

  // Throws when the list does not hold one matrix per shape with one row per model-matrix row and
  // the same, even number of columns.
  void PrepareGradients(const MatrixListType & shapeGradients) override;

  // E_k of the last PrepareGradients (k = 0 .. n-2).
  const MatrixType & GetEigenValueGradients(unsigned int mode) const;

protected:
  VarianceBasedCostFunction();
  ~VarianceBasedCostFunction() override = default;

  // Columns firstProbe .. endProbe-1 of row i of every E_k, from shape i's probe matrix G.
  void ComputeEigenValueGradients(unsigned int shape, const MatrixType & G, unsigned int firstProbe,
                                  unsigned int endProbe);

  // The prepared matrices, for a gradient of shape i from probe column j; throws when nothing is
  // prepared or the shape or column is out of range.
  const std::vector<MatrixType> & CheckedEigenValueGradients(unsigned int shape, unsigned int column) const;

private:
  std::vector<MatrixType> m_EigenValueGradients;
  // The first n - 1 columns of U, each contiguous: mode k's vector from entry k times the rows.
  std::vector<double>     m_ModeVectors;
  corvand::WorkerThreads  m_Threads;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkVarianceBasedCostFunction.hxx"
#endif

#endif
