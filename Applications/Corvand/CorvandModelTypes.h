#ifndef corvand_CorvandModelTypes_h
#define corvand_CorvandModelTypes_h

// The shape model calculators and the cost Corvand works with: landmarks and resampled shapes are
// indexed meshes, the shapes spherical parameterised meshes (CorvandTypes.h).

#include "CorvandTypes.h"
#include "itkSimplifiedMDLCostFunction.h"
#include "itkStatisticalShapeModel3DCalculatorWithFeatures.h"

namespace corvand
{

using CalculatorType = itk::StatisticalShapeModel3DCalculator<IndexedMeshType, SphericalMeshType, IndexedMeshType>;
using FeatureCalculatorType =
  itk::StatisticalShapeModel3DCalculatorWithFeatures<IndexedMeshType, SphericalMeshType, IndexedMeshType>;
// The feature calculator is a shape model calculator: one cost serves both.
using CostFunctionType = itk::SimplifiedMDLCostFunction<CalculatorType>;

} // namespace corvand

#endif
