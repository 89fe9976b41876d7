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
// - point data, cell data and cell links are non-empty, have the sizes their counts and types
//   give, and are found by the library in their own mesh only.
// What the library builds from an accepted file (identifiers 0..n-1, cells naming existing
// points, finite coordinates after spacing) is checked after reading.

#include <string>

namespace shape
{

// Empty when the file can be handed to the library's reader, else what is wrong with it.
std::string MetaObjectFileProblem(const std::string& fileName);

} // namespace shape

#endif
