/*
 * Fills a shape model's matrix from two point data values per landmark. SetLandmarks attaches a
 * data container to the landmark mesh, ComputeFeatureMeans averages each value over the resampled
 * shapes, and InitializeMatrix writes one column of values less those averages. The averages must
 * exist before a column is written, and columns filled between two computations share the same
 * centre.
 */
#ifndef itkStatisticalShapeModel3DCalculatorWithFeatures_hxx
#define itkStatisticalShapeModel3DCalculatorWithFeatures_hxx

#include "itkStatisticalShapeModel3DCalculatorWithFeatures.h"

namespace itk
{

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculatorWithFeatures<TLandmarks, TParameterization, TOutputMeshes>::SetLandmarks(
  LandmarkMeshType * landmarks)
{
  // A null mesh gets no container but is still handed on to the superclass.
  if (landmarks != nullptr)
    landmarks->SetPointData(LandmarkMeshType::PointDataContainer::New());
  Superclass::SetLandmarks(landmarks);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculatorWithFeatures<TLandmarks, TParameterization, TOutputMeshes>::ComputeFeatureMeans()
{
  // The point data passes unchanged through the alignment and the tangent scale: the resampled
  // shapes' own data is that of the model meshes.
  const unsigned int n = this->GetNumberOfInputs();
  const unsigned int landmarks = this->GetNumberOfLandmarks();
  double sum[2] = { 0.0, 0.0 };
  for (unsigned int i = 0; i < n; ++i)
  {
    const OutputMeshType * mesh = this->GetOutputMesh(i);
    const auto * data = mesh->GetPointData();
    // ElementAt does not check its index, so the size has to match before the loop reads.
    if (data == nullptr || data->Size() != landmarks)
      corvandExceptionMacro(<< "Shape " << i << " has no features at the landmarks!");
    for (unsigned int k = 0; k < landmarks; ++k)
      for (unsigned int d = 0; d < 2; ++d)
        sum[d] += data->ElementAt(k)[d];
  }
  // Each sum is divided by the number of values in it: 2 shapes of 3 landmarks give 6. The cast
  // makes the product a double, which cannot wrap round as an unsigned one could.
  for (unsigned int d = 0; d < 2; ++d)
    m_FeatureMeans[d] = sum[d] / (static_cast<double>(n) * landmarks);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculatorWithFeatures<TLandmarks, TParameterization, TOutputMeshes>::InitializeMatrix(
  MatrixType &     matrix,
  unsigned int     column,
  OutputMeshType * mesh)
{
  // The mesh may be the output of a filter; its pipeline has to run before its data is read.
  mesh->Update();
  const auto * data = static_cast<const OutputMeshType *>(mesh)->GetPointData();
  const unsigned int landmarks = this->GetNumberOfLandmarks();
  if (data == nullptr || data->Size() != landmarks)
    corvandExceptionMacro(<< "A sampled shape has " << (data == nullptr ? 0 : data->Size()) << " feature values for "
                          << landmarks << " landmarks!");
  for (unsigned int k = 0; k < landmarks; ++k)
    for (unsigned int d = 0; d < 2; ++d)
      matrix[2 * k + d][column] = data->ElementAt(k)[d] - m_FeatureMeans[d];
}

} // namespace itk

#endif
