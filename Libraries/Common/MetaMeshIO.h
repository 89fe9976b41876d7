#ifndef SHAPE_METAMESHIO_H
#define SHAPE_METAMESHIO_H

// Reading and writing triangle meshes as Meta mesh files.
//
// Writers write to a temporary file beside the target and rename it when complete, so a failed
// write never leaves a file that looks finished.
// A file is written as a scene whose first object is the mesh, points in text (one line per point:
// identifier and three coordinates, six significant digits), triangle cells only.
// A file is checked before the library reads it (MetaObjectFileCheck.h: counts, numbers, sizes,
// what the library would misread), then read as a scene, taking its first object directly below
// the scene; it must be a mesh. Every read mesh is checked: at least one point, identifiers 0..n-1
// without repeats, coordinates that stay single-precision numbers once ElementSpacing is applied
// (and keep the mesh's extents), cells naming existing points, and (by default) triangles only,
// each naming three different points. Anything else throws an itk::ExceptionObject whose
// description says what is wrong with which file.

#include "MeshTypes.h"

#include "itkMeshSpatialObject.h"

#include <string>
#include <vector>

namespace shape
{

// What a read mesh is checked for: always at least one point, identifiers 0..n-1, finite
// coordinates and cells naming existing points; with Triangles also that every cell is a triangle
// of three different points.
enum class MeshCheck
{
  PointIds,
  Triangles
};

template <class TMesh>
typename TMesh::Pointer ReadMetaMesh(const std::string& fileName, MeshCheck check = MeshCheck::Triangles);

template <class TMesh>
void WriteMetaMesh(const TMesh* mesh, const std::string& fileName);

// Writes several meshes as one scene, one mesh object per mesh, with the given object identifiers
// (ids may be empty: identifiers are then left unset, as the library writes them).
template <class TMesh>
void WriteMetaMeshScene(const std::vector<const TMesh*>& meshes, const std::vector<int>& ids,
                        const std::string& fileName);

// Every mesh object of a Meta object file, at any depth, in file order, as read: mesh,
// identifier, placement, name and colour; each mesh is checked as with MeshCheck::PointIds.
// Throws when the file cannot be read or is malformed.
template <class TMesh>
std::vector<typename itk::MeshSpatialObject<TMesh>::Pointer> ReadAllMetaMeshObjects(const std::string& fileName);

// The meshes of ReadAllMetaMeshObjects.
template <class TMesh>
std::vector<typename TMesh::Pointer> ReadAllMetaMeshes(const std::string& fileName);

// Writes mesh objects as one scene, each with its placement, name and colour and the given
// identifier.
template <class TMesh>
void WriteMetaMeshObjects(const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects,
                          const std::vector<int>& ids, const std::string& fileName);

// The checks that ReadMetaMesh applies; throws with the file name in the message.
template <class TMesh>
void CheckTriangleMesh(const TMesh* mesh, const std::string& fileName, MeshCheck check = MeshCheck::Triangles);

} // namespace shape

#endif
