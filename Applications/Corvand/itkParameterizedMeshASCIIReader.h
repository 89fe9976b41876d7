#ifndef itkParameterizedMeshASCIIReader_h
#define itkParameterizedMeshASCIIReader_h

// Reads a parameterised shape: points (prefix.pts), triangles (prefix.fce), one unit-sphere
// position per point (prefix.par) and, when prefix.txt exists, its features. The positions are
// written with six decimals, so they lie on the unit sphere only up to rounding: each is scaled to
// unit length, and a file with a position farther than MaximumRadiusDeviation from the unit sphere
// is refused (the warps read latitude from a position's z and need the map on the sphere).
// Each point keeps its first two feature values, multiplied by their weights, as point data
// (a missing second value is 0; a shape without a feature file has no point data). A read that
// fails throws nothing: GetReadError() tells and GetErrorMessage() says why. The points and faces
// are read as MeshASCIIReader reads them.

#include "ShapeTextFile.h"
#include "itkMeshASCIIReader.h"

#include <string>
#include <vector>

namespace itk
{

template <typename TOutputMesh>
class ITK_TEMPLATE_EXPORT ParameterizedMeshASCIIReader : public MeshASCIIReader<TOutputMesh>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ParameterizedMeshASCIIReader);

  using Self = ParameterizedMeshASCIIReader;
  using Superclass = MeshASCIIReader<TOutputMesh>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ParameterizedMeshASCIIReader, MeshASCIIReader);

  using OutputMeshType = TOutputMesh;

  // n feature dimensions to weight, every weight 1.
  void SetNumDims(unsigned int n);
  // Weight k (k below the number of dimensions) multiplies feature value k of every point.
  void SetWeights(unsigned int k, double weight);

  // How far from 1 the length of a position of prefix.par may be.
  static constexpr double MaximumRadiusDeviation = corvand::MaximumRadiusDeviation;

  // Which files the last read failed on: the points or faces, the spherical map (there is none, or
  // it cannot be read or used), or the features.
  enum class ReadFailure
  {
    None,
    Geometry,
    NoParameterization,
    Parameterization,
    Features
  };
  ReadFailure
  GetReadFailure() const
  {
    return m_ReadFailure;
  }

protected:
  ParameterizedMeshASCIIReader() = default;
  ~ParameterizedMeshASCIIReader() override = default;

  void GenerateData() override;

private:
  std::vector<double> m_Weights;
  unsigned int        m_NumDims = 0;
  ReadFailure         m_ReadFailure = ReadFailure::None;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkParameterizedMeshASCIIReader.hxx"
#endif

#endif
