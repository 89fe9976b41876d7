#ifndef itkShapeModelCalculatorCostFunction_h
#define itkShapeModelCalculatorCostFunction_h

// What the shape model calculator asks of a cost: the cost of its current model, the model's
// derivatives along the calculator's probes (PrepareGradients) and, from them, the signed descent
// step of a shape along one parameter (GetGradient).
//
// The cost reads the calculator's model through a plain pointer (the Model): the number of shapes
// n, the singular values sigma_k and eigenvalues lambda_k = sigma_k^2 of modes k = 0 .. n-2, the
// left singular vectors U (one column per mode) and the right singular vectors V (n by n, row i
// belongs to shape i). The calculator sets the Model when it is given the cost; whoever created
// the cost keeps it alive.
//
// Probe matrices: PrepareGradients gets one matrix per shape, with one row per model-matrix row
// and one column per probe (the same number for every shape); column j is the derivative of the
// shape's model-matrix column along probe j. Parameter p owns the probe columns 2p (a positive
// step) and 2p + 1 (a negative step).
//
// The calculator may prepare the shapes one at a time, on several threads, as their probe
// matrices become ready: BeginGradients once, with every matrix sized, then PrepareShapeGradients
// for each shape, in any order and at the same time for different shapes.

#include "itkCorvandMacro.h"
#include "itkObject.h"
#include "itkVector.h"

#include "vnl/vnl_matrix.h"

#include <vector>

namespace itk
{

template <typename TCalculator>
class ITK_TEMPLATE_EXPORT ShapeModelCalculatorCostFunction : public Object
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ShapeModelCalculatorCostFunction);

  using Self = ShapeModelCalculatorCostFunction;
  using Superclass = Object;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkTypeMacro(ShapeModelCalculatorCostFunction, Object);

  using CalculatorType = TCalculator;
  using MatrixType = vnl_matrix<double>;
  using MatrixListType = std::vector<MatrixType>;
  using GradientVectorType = Vector<double, 3>;

  // The cost of the Model's current model.
  virtual double GetValue() = 0;

  // The signed descent step of shape i along parameter p, from the prepared matrices: positive
  // when the positive probe lowers the cost, negative when only the negative one does, else 0.
  virtual double GetGradient(unsigned int shape, unsigned int parameter) = 0;

  // The two tangent components of control point b of shape i (parameters 2b and 2b + 1, probe
  // columns 4b to 4b + 3), and 0.
  virtual GradientVectorType
  GetGradientVector(unsigned int shape, unsigned int controlPoint)
  {
    GradientVectorType v;
    v[0] = this->GetGradient(shape, 2 * controlPoint);
    v[1] = this->GetGradient(shape, 2 * controlPoint + 1);
    v[2] = 0.0;
    return v;
  }

  // Computes what GetGradient needs from one probe matrix per shape.
  virtual void PrepareGradients(const MatrixListType & shapeGradients) = 0;
  // The same in steps. BeginGradients checks the matrices' sizes (not their values) and sets up
  // what the shapes share; PrepareShapeGradients then computes what GetGradient needs for one shape
  // from its filled matrix, touching nothing another shape's call uses.
  virtual void BeginGradients(const MatrixListType & shapeGradients) = 0;
  virtual void PrepareShapeGradients(unsigned int shape, const MatrixType & probeMatrix) = 0;

  virtual void
  SetModel(CalculatorType * model)
  {
    if (m_Model == model)
      return;
    m_Model = model;
    this->Modified();
  }
  CalculatorType *
  GetModel() const
  {
    return m_Model;
  }

  // The Model's values.
  double
  GetEigenValue(unsigned int k) const
  {
    return this->CheckedModel()->GetEigenValue(k);
  }
  double
  GetSingularValue(unsigned int k) const
  {
    return this->CheckedModel()->GetSingularValue(k);
  }
  const MatrixType &
  GetSVDMatrixU() const
  {
    return this->CheckedModel()->GetSVDMatrixU();
  }
  const MatrixType &
  GetSVDMatrixV() const
  {
    return this->CheckedModel()->GetSVDMatrixV();
  }

protected:
  ShapeModelCalculatorCostFunction() = default;
  ~ShapeModelCalculatorCostFunction() override = default;

  // The Model, which must be set and hold at least two shapes.
  const CalculatorType *
  CheckedModel() const
  {
    if (m_Model == nullptr)
      corvandExceptionMacro(<< "Model not set!");
    if (m_Model->GetNumberOfInputs() < 2)
      corvandExceptionMacro(<< "The model has " << m_Model->GetNumberOfInputs()
                            << " shapes; at least two are needed!");
    return m_Model;
  }

private:
  CalculatorType * m_Model = nullptr;
};

} // namespace itk

#endif
