#ifndef SHAPE_METAOBJECTFILECHECK_H
#define SHAPE_METAOBJECTFILECHECK_H

// A check of Meta object files (scenes of mesh objects) before the MetaIO library reads them.
//
// The library trusts a file: a number it cannot parse in a header or a text list leaves its stream
// failed and its reader looping forever, keys or values over 254 characters overrun fixed buffers,
// counts beyond the data or negative counts make it allocate or read past its buffers, a list
// shorter or longer than its count shifts everything after it, and a mesh without a point-data
// (cell-data, cell-link) section takes the next one found anywhere later in the file. The check
// follows the file as the library will and accepts it only when none of this can happen:
// - every header line is "Key = value" (an identifier key, key and value of at most 254
//   characters), numbers in headers are whole decimal numbers, finite and in range, and every
//   object has NDims = 3;
// - objects are scenes, groups (ended by EndGroup), ellipses and meshes; other kinds are refused;
// - a mesh's text point and cell lists hold exactly the numbers their counts announce (point
//   identifiers 0..NPoints-1, coordinates finite in single precision, cell entries integers),
//   binary lists fit the file, and what follows a text list is where the library will go on;
// - point data, cell data and cell links are non-empty and have the sizes their counts and types
//   give.
// The library's mesh reader looks for a section a mesh lacks (cell links, point data, cell data) in
// everything that follows, so in a scene read whole a mesh without point data would take the next
// mesh's. The toolbox's readers therefore hand the library one object's bytes at a time (the
// extents below); within its own bytes a mesh must not hold such a section out of its place.
// What the library builds from an accepted file (identifiers 0..n-1, cells naming existing
// points, finite coordinates after spacing) is checked after reading.

#include <cstddef>
#include <string>
#include <vector>

namespace shape
{

// Where one object of a file lies: from its "ObjectType" line up to the next object or the end.
struct MetaObjectExtent
{
  std::size_t begin = 0, end = 0;
  std::string type; // the ObjectType value: "Mesh", "Group" or "Ellipse"
};

// Empty when the file can be handed to the library's reader, else what is wrong with it.
std::string MetaObjectFileProblem(const std::string& fileName);

// The same check, keeping the file's bytes and the extents of its objects in file order.
std::string MetaObjectFileProblem(const std::string& fileName, std::string& bytes, std::vector<MetaObjectExtent>& objects);

} // namespace shape

#endif
