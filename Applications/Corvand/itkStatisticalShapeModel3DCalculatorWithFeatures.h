#ifndef itkStatisticalShapeModel3DCalculatorWithFeatures_h
#define itkStatisticalShapeModel3DCalculatorWithFeatures_h

// The shape model of two feature values per landmark instead of its three coordinates: the
// shapes' point data is interpolated at the landmarks, and row 2k + d of the model matrix is
// feature d at landmark k minus the mean of feature d over every shape and landmark (recomputed at
// every model build, before the first column; the probes use the means of the last build). The
// alignment and the optimisation are those of the coordinate model.

#include "itkStatisticalShapeModel3DCalculator.h"
#include "itkVector.h"

namespace itk
{

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
class ITK_TEMPLATE_EXPORT StatisticalShapeModel3DCalculatorWithFeatures
  : public StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(StatisticalShapeModel3DCalculatorWithFeatures);

  using Self = StatisticalShapeModel3DCalculatorWithFeatures;
  using Superclass = StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(StatisticalShapeModel3DCalculatorWithFeatures, StatisticalShapeModel3DCalculator);

  using typename Superclass::LandmarkMeshType;
  using typename Superclass::MatrixType;
  using typename Superclass::OutputMeshType;
  using FeatureMeansType = Vector<double, 3>;

  // Gives the mesh a new, empty point data container first, which makes the resampling
  // interpolate the shapes' point data at the landmarks.
  void SetLandmarks(LandmarkMeshType * landmarks) override;
  unsigned int
  GetNumberOfComponents() const override
  {
    return 2;
  }
  void InitializeMatrix(MatrixType & matrix, unsigned int column, OutputMeshType * mesh) override;
  void ComputeFeatureMeans() override;
  // Components 0 and 1 hold the means of the last model build.
  const FeatureMeansType &
  GetFeatureMeans() const
  {
    return m_FeatureMeans;
  }

protected:
  StatisticalShapeModel3DCalculatorWithFeatures() { m_FeatureMeans.Fill(0.0); }
  ~StatisticalShapeModel3DCalculatorWithFeatures() override = default;

private:
  FeatureMeansType m_FeatureMeans;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkStatisticalShapeModel3DCalculatorWithFeatures.hxx"
#endif

#endif
