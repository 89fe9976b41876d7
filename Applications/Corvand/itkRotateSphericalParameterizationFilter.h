#ifndef itkRotateSphericalParameterizationFilter_h
#define itkRotateSphericalParameterizationFilter_h

// Moves every sphere position by an affine transform (a rotation, as the optimiser uses it). The
// positions are not renormalised and the output's parameterisation-modified flags are not touched:
// whoever takes the rotated map over (UpdateParameterization) flags what moved.

#include "itkAffineTransform.h"
#include "itkSphericalParameterizationFilter.h"

namespace itk
{

template <typename TParameterization>
class ITK_TEMPLATE_EXPORT RotateSphericalParameterizationFilter : public SphericalParameterizationFilter<TParameterization>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RotateSphericalParameterizationFilter);

  using Self = RotateSphericalParameterizationFilter;
  using Superclass = SphericalParameterizationFilter<TParameterization>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(RotateSphericalParameterizationFilter, MeshToMeshFilter);

  using typename Superclass::ParameterizationType;
  using TransformType = AffineTransform<double, 3>;

  // Marks the filter modified when it is another object.
  itkSetObjectMacro(Transform, TransformType);
  itkGetModifiableObjectMacro(Transform, TransformType);

protected:
  RotateSphericalParameterizationFilter() { m_Transform = TransformType::New(); }
  ~RotateSphericalParameterizationFilter() override = default;
  void
  PrintSelf(std::ostream & os, Indent indent) const override
  {
    Superclass::PrintSelf(os, indent);
  }

  void
  GenerateData() override
  {
    const ParameterizationType * input = this->PrepareOutput();
    ParameterizationType * output = this->GetOutput();
    if (m_Transform.IsNull())
      corvandExceptionMacro(<< "Transform not set!");
    const auto & in = input->GetSphericalMap();
    auto & out = output->GetSphericalMap();
    for (std::size_t i = 0; i < in.size(); ++i)
      out[i] = m_Transform->TransformPoint(in[i]);
    output->SetBufferedRegion(0);
  }

private:
  typename TransformType::Pointer m_Transform;
};

} // namespace itk

#endif
