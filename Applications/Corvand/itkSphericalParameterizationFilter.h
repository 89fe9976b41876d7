#ifndef itkSphericalParameterizationFilter_h
#define itkSphericalParameterizationFilter_h

// Base of the filters that change a spherical parameterisation in place of another: the output
// keeps the input's geometry (points, point data and cells shared, own index tables) and gets a new
// spherical map. The output is made from the input at the first run after SetInput and then
// overwritten by every run, so it survives from one run to the next.

#include "itkCorvandMacro.h"
#include "itkMeshToMeshFilter.h"

namespace itk
{

template <typename TParameterization>
class ITK_TEMPLATE_EXPORT SphericalParameterizationFilter : public MeshToMeshFilter<TParameterization, TParameterization>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(SphericalParameterizationFilter);

  using Self = SphericalParameterizationFilter;
  using Superclass = MeshToMeshFilter<TParameterization, TParameterization>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkTypeMacro(SphericalParameterizationFilter, MeshToMeshFilter);

  using ParameterizationType = TParameterization;

  // Sets input 0; the next run makes the output afresh from it.
  void
  SetInput(const ParameterizationType * input)
  {
    Superclass::SetInput(input);
    m_InputChanged = true;
  }
  using Superclass::SetInput;

protected:
  SphericalParameterizationFilter() { this->ReleaseDataBeforeUpdateFlagOff(); }
  ~SphericalParameterizationFilter() override = default;

  corvandVerifyInputMacro();

  // The input is always read whole, so its requested region is left as it is: the library's
  // default writes it into the input at every run, which several filters reading one
  // parameterisation at the same time (the probes of one shape on several threads) must not do.
  void
  GenerateInputRequestedRegion() override
  {}

  // The input, its output ready for a new spherical map (made afresh when the input changed or no
  // longer matches the output's size; then `renewed` is set, when given). Throws when the input's
  // map does not cover its points.
  const ParameterizationType *
  PrepareOutput(bool * renewed = nullptr)
  {
    if (renewed != nullptr)
      *renewed = false;
    const ParameterizationType * input = this->GetInput();
    if (input == nullptr)
      corvandExceptionMacro(<< "Input mesh not set.");
    if (input->GetSphericalMap().size() != input->GetNumberOfPoints())
      corvandExceptionMacro(<< "Input spherical map has " << input->GetSphericalMap().size() << " positions for "
                            << input->GetNumberOfPoints() << " points!");
    ParameterizationType * output = this->GetOutput();
    if (m_InputChanged || output->GetSphericalMap().size() != input->GetSphericalMap().size())
    {
      *output = input;
      output->InitializeSphericalMap();
      m_InputChanged = false;
      if (renewed != nullptr)
        *renewed = true;
    }
    return input;
  }

private:
  bool m_InputChanged = false;
};

} // namespace itk

#endif
