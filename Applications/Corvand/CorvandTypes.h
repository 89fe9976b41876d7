#ifndef corvand_CorvandTypes_h
#define corvand_CorvandTypes_h

// The mesh types Corvand works with: two feature values per point, 16-bit indices (at most 65535
// points, edges and faces per mesh), double coordinates.

#include "itkIndexedTriangleMesh.h"
#include "itkParameterizedTriangleMesh.h"
#include "itkSphericalParameterizedTriangleMesh.h"
#include "itkVector.h"

#include <cstdint>

namespace corvand
{

using PixelType = itk::Vector<double, 2>;
using IndexType = std::uint16_t;
using IndexedMeshType = itk::IndexedTriangleMesh<PixelType, IndexType, double>;
using ParameterizedMeshType = itk::ParameterizedTriangleMesh<PixelType, IndexType, double>;
using SphericalMeshType = itk::SphericalParameterizedTriangleMesh<PixelType, IndexType, double>;

} // namespace corvand

#endif
