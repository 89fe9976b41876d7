/*
 * Loads a parameterised shape from files that share a prefix: points and faces first, then the
 * spherical map in prefix.par, then optional point features in prefix.txt. Before each stage
 * GenerateData sets m_ReadFailure to that stage's reason, so an early return leaves the right one
 * behind, and only a complete pass ends with None. Feature weights set beforehand are multiplied
 * in while the features are copied to the output.
 */
#ifndef itkParameterizedMeshASCIIReader_hxx
#define itkParameterizedMeshASCIIReader_hxx

#include "ShapeTextFile.h"
#include "itkCorvandMacro.h"
#include "itkParameterizedMeshASCIIReader.h"

#include <filesystem>

namespace itk
{

// Resets every weight to 1, so call it before SetWeights; weights set earlier are lost.
template <typename TOutputMesh>
void
ParameterizedMeshASCIIReader<TOutputMesh>::SetNumDims(unsigned int n)
{
  m_NumDims = n;
  m_Weights.assign(n, 1.0);
  this->Modified();
}

template <typename TOutputMesh>
void
ParameterizedMeshASCIIReader<TOutputMesh>::SetWeights(unsigned int k, double weight)
{
  // After SetNumDims(2) only k = 0 and k = 1 pass.
  if (k >= m_Weights.size())
    corvandExceptionMacro(<< "Weight " << k << " set for " << m_Weights.size() << " feature dimensions!");
  m_Weights[k] = weight;
  this->Modified();
}

template <typename TOutputMesh>
void
ParameterizedMeshASCIIReader<TOutputMesh>::GenerateData()
{
  m_ReadFailure = ReadFailure::Geometry;
  if (!this->ReadPointsAndFaces())
    return;
  m_ReadFailure = ReadFailure::Parameterization;
  OutputMeshType * output = this->GetOutput();
  const std::size_t n = output->GetNumberOfPoints();
  const std::string & prefix = this->GetFilePrefix();
  std::string error;

  const std::string sphereFile = prefix + ".par";
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and goes on to the
  // reader, while a missing file gets its own reason, NoParameterization.
  if (!std::filesystem::exists(std::filesystem::symlink_status(sphereFile, ec)))
  {
    m_ReadFailure = ReadFailure::NoParameterization;
    this->SetErrorMessage("\"" + sphereFile + "\" does not exist");
    return;
  }
  std::vector<std::array<double, 3>> sphere;
  if (!corvand::ReadPointFile(sphereFile, OutputMeshType::MaximumNumberOfElements, sphere, error))
  {
    this->SetErrorMessage(error);
    return;
  }
  // The copy loop below reads sphere[i] for each of the n points, so the counts must agree.
  if (sphere.size() != n)
  {
    this->SetErrorMessage("\"" + sphereFile + "\" holds " + std::to_string(sphere.size()) + " positions for " +
                          std::to_string(n) + " points");
    return;
  }
  // Every position at unit length; the one farthest from the sphere names a file that is off it.
  if (!corvand::PutOnUnitSphere(sphere, sphereFile, "a spherical map", error))
  {
    this->SetErrorMessage(error);
    return;
  }
  output->InitializeSphericalMap();
  auto & map = output->GetSphericalMap();
  for (std::size_t i = 0; i < n; ++i)
    for (unsigned int k = 0; k < 3; ++k)
      map[i][k] = sphere[i][k];
  output->BuildCellLinks();

  m_ReadFailure = ReadFailure::Features;
  corvand::FeatureFile features;
  switch (corvand::ReadFeatureFile(prefix + ".txt", n, features, error))
  {
    // Features are optional: without the file the read still succeeds, and no point data is set
    // here.
    case corvand::FeatureFileStatus::Missing:
      break;
    case corvand::FeatureFileStatus::Malformed:
      this->SetErrorMessage(error);
      return;
    case corvand::FeatureFileStatus::Read:
    {
      // Only the components that have a weight are weighted; a missing second component is 0.
      using PixelType = typename OutputMeshType::PixelType;
      const auto dimension = static_cast<std::size_t>(features.dimension);
      auto data = OutputMeshType::PointDataContainer::New();
      data->Reserve(n);
      for (std::size_t i = 0; i < n; ++i)
      {
        PixelType & value = data->ElementAt(i);
        value.Fill(0.0);
        for (std::size_t k = 0; k < dimension && k < PixelType::Dimension; ++k)
        {
          const double weight = k < m_Weights.size() ? m_Weights[k] : 1.0;
          // Values lie point by point: with three per point, point 4 starts at index 12, and a
          // two-component pixel takes 12 and 13 and skips 14.
          value[k] = features.values[i * dimension + k] * weight;
        }
      }
      output->SetPointData(data);
      break;
    }
  }

  m_ReadFailure = ReadFailure::None;
  this->ReadSucceeded();
}

} // namespace itk

#endif
