#ifndef SHAPE_MESHTYPES_H
#define SHAPE_MESHTYPES_H

#include "itkDefaultDynamicMeshTraits.h"
#include "itkMesh.h"

namespace shape
{

// The triangle mesh of the parametrisation, the spherical-harmonic library and the mesh tools.
using FloatMeshTraits = itk::DefaultDynamicMeshTraits<float, 3, 3, double, float, float>;
using FloatMeshType = itk::Mesh<float, 3, FloatMeshTraits>;

// The triangle mesh that the statistics program (and the viewer) read.
using DoubleMeshTraits = itk::DefaultDynamicMeshTraits<double, 3, 3, double, double, double>;
using DoubleMeshType = itk::Mesh<double, 3, DoubleMeshTraits>;

} // namespace shape

#endif
