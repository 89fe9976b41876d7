#ifndef itkSimplifiedMDLCostFunction_h
#define itkSimplifiedMDLCostFunction_h

// The simplified description length of a shape model: with c = VarianceCut,
//
//   cost = sum over the modes k = 0 .. n-2 of f(lambda_k),
//   f(lambda) = 1 + ln(lambda / c) for lambda >= c, lambda / c below it,
//
// which is continuous at c, with the derivative 1 / max(lambda, c). The last mode never counts.
//
// The gradient of parameter p of shape i takes the cost's derivatives along its positive and its
// negative probe, g0 and g1: the sums over the modes of the eigenvalue derivatives divided by
// max(lambda_k, c). The step is -g0 when g0 < 0 (the positive direction lowers the cost), else g1
// when g1 < 0 (a negative step), else 0; when both directions lower the cost, the positive one
// wins.

#include "itkVarianceBasedCostFunction.h"

namespace itk
{

template <typename TCalculator>
class ITK_TEMPLATE_EXPORT SimplifiedMDLCostFunction : public VarianceBasedCostFunction<TCalculator>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(SimplifiedMDLCostFunction);

  using Self = SimplifiedMDLCostFunction;
  using Superclass = VarianceBasedCostFunction<TCalculator>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(SimplifiedMDLCostFunction, VarianceBasedCostFunction);

  double GetValue() override;
  double GetGradient(unsigned int shape, unsigned int parameter) override;
  // 1 / max(lambda_k, VarianceCut).
  double GetEigenValueWeight(unsigned int mode) const override;

  // Marks the cost modified only when the value changes.
  itkSetMacro(VarianceCut, double);
  itkGetConstMacro(VarianceCut, double);

  // The cut of a model radius r: (0.3 / r)^2. The caller checks that r is finite and positive and
  // that the cut is too.
  void
  SetVarianceCutForModelRadius(double radius)
  {
    const double ratio = 0.3 / radius;
    this->SetVarianceCut(ratio * ratio);
  }

protected:
  SimplifiedMDLCostFunction() = default;
  ~SimplifiedMDLCostFunction() override = default;

private:
  double m_VarianceCut = 1.0;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkSimplifiedMDLCostFunction.hxx"
#endif

#endif
