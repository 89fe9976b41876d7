#ifndef corvand_CorvandResultMesh_h
#define corvand_CorvandResultMesh_h

// Corvand's result meshes: one Meta mesh file per shape, "result%03i.meta", written by the
// library's Meta mesh converter as one mesh object (no scene), points in text with six significant
// digits, the landmark mesh's triangles.
//
// The library's Meta mesh format knows scalar point data only. A result without point data is
// therefore written as a mesh of double pixels, which every Meta mesh reader opens. A result with
// features keeps its two values per point: its point data section holds, per point, the point's
// identifier (a 4-byte integer) and the two values (8-byte reals), in binary and of the type
// MET_NONE, which the library's readers do not take apart.
//
// Every file is written under a temporary name beside its target, checked (the converter reports
// success even when it could not write) and only then moved into place.

#include "CorvandTypes.h"

#include "itkMeshSpatialObject.h"
#include "itkMetaMeshConverter.h"
#include "MeshTypes.h"

#include <string>

namespace corvand
{

// "result%03i.meta" with the shape index.
std::string ResultFileName(unsigned int shape);

class ResultMeshWriter
{
public:
  ResultMeshWriter();

  // Writes the mesh under the file name. False, with the reason, when it could not be written; an
  // existing file of that name is then left as it was.
  bool Write(const IndexedMeshType * mesh, const std::string & fileName, std::string & error);

private:
  using FeatureMeshType = IndexedMeshType::Superclass;
  using PlainMeshType = shape::DoubleMeshType;

  itk::MeshSpatialObject<FeatureMeshType>::Pointer                                              m_FeatureObject;
  itk::MetaMeshConverter<3, PixelType, FeatureMeshType::MeshTraits>::Pointer                    m_FeatureConverter;
  itk::MeshSpatialObject<PlainMeshType>::Pointer                                                m_PlainObject;
  itk::MetaMeshConverter<3, PlainMeshType::PixelType, PlainMeshType::MeshTraits>::Pointer       m_PlainConverter;
};

} // namespace corvand

#endif
