#ifndef itkVarianceBasedCostFunction_h
#define itkVarianceBasedCostFunction_h

// A cost of the model's variances, its eigenvalues lambda_k (k = 0 .. n-2). Along probe j of
// shape i, eigenvalue k changes by
//
//   E_k[i][j] = 2 sigma_k V[i][k] (column k of U . column j of shape i's probe matrix)
//
// (times sqrt(n - 1): the model was decomposed after division by it; GetEigenValueGradients), and
// the cost by the sum over the modes of E_k[i][j] times the cost's derivative with respect to
// lambda_k (GetEigenValueWeight). PrepareGradients computes these cost derivatives for every shape
// and probe. It adds the modes up before the probes are read: per shape, the one vector
//
//   sum over k of 2 sigma_k V[i][k] w_k (column k of U)
//
// is dotted with every probe column, which costs what a single mode's E_k would (there are n - 1).
//
// The shapes are spread over threads, one per work item; every sum is taken in a fixed order, so
// the numbers are the same for every number of threads (the library's global default, read at
// construction).

#include "WorkerThreads.h"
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
  void BeginGradients(const MatrixListType & shapeGradients) override;
  void PrepareShapeGradients(unsigned int shape, const MatrixType & probeMatrix) override;

  // The derivative of the cost along probe j of shape i (times sqrt(n - 1)), from the last
  // PrepareGradients. Throws when nothing is prepared or the shape or probe is out of range.
  double GetCostDerivative(unsigned int shape, unsigned int probe) const;

  // The cost's derivative with respect to eigenvalue k of the Model.
  virtual double GetEigenValueWeight(unsigned int mode) const = 0;

  // E_k for the probe matrices (n rows, one column per probe).
  MatrixType GetEigenValueGradients(unsigned int mode, const MatrixListType & shapeGradients) const;

protected:
  VarianceBasedCostFunction();
  ~VarianceBasedCostFunction() override = default;

  // Row i of the cost derivatives from shape i's probe matrix G.
  void ComputeCostDerivatives(unsigned int shape, const MatrixType & G);

private:
  // The checks of PrepareGradients; the number of shapes.
  unsigned int CheckShapeGradients(const MatrixListType & shapeGradients) const;

  MatrixType             m_CostDerivatives; // n rows, one column per probe
  std::vector<double>    m_Weights;         // per mode, for the threads
  unsigned int           m_NumberOfThreads;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkVarianceBasedCostFunction.hxx"
#endif

#endif
