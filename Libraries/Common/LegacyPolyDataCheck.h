#ifndef SHAPE_LEGACYPOLYDATACHECK_H
#define SHAPE_LEGACYPOLYDATACHECK_H

// A check of legacy VTK poly data files before VTK's legacy reader reads them.
//
// The reader trusts every count in a file: cell and point counts beyond the data, offsets and
// indices that do not fit, or a line of 256 blanks after an array make it crash, allocate
// gigabytes or loop forever, and a number it cannot parse is only logged. The check follows the
// file as the reader will (ASCII and BINARY, version 4 cell lists and version 5 offset and
// connectivity arrays) and accepts it only when every count matches the data that follows,
// every ASCII value is wholly a number of its type (finite for reals), every cell names existing
// points and has as many as its kind needs (PolyCellSizeProblem), and the reader will stop where
// the check did.
//
// Accepted sections: POINTS; VERTICES, LINES, POLYGONS, TRIANGLE_STRIPS; FIELD; POINT_DATA and
// CELL_DATA with SCALARS, COLOR_SCALARS, VECTORS, NORMALS, TENSORS, TENSORS6, TEXTURE_COORDINATES,
// LOOKUP_TABLE and FIELD. Arrays of bit, string or variant type, id and edge-flag arrays and
// METADATA blocks are refused as not supported.

#include <string>

class vtkPolyData;

namespace shape
{

// Empty when the file can be handed to the reader, else what is wrong with it.
std::string LegacyPolyDataProblem(const std::string& fileName);

// What is wrong with poly data as a reader of any format gave it, or empty: it must hold points,
// every coordinate must be finite, every cell must name existing points (the filters and the
// writers index the points with the cells' ids unchecked) and have the points its kind needs
// (PolyCellSizeProblem), and no polygon may name a point twice.
std::string PolyDataProblem(vtkPolyData* mesh);

// The kinds of poly data cells.
enum class PolyCellKind
{
  Vertex,
  Line,
  Polygon,
  Strip
};

// What is wrong with cell `index` (counted within its kind) of `size` points, or empty: a vertex
// cell needs a point, a line cell (line or poly-line) two, a polygon and a triangle strip three.
// VTK's filters take a shorter polygon or an empty strip for a cell that is not there (the
// normals, the smoothing and the decimation read through a null pointer when they build the cell
// links).
std::string PolyCellSizeProblem(PolyCellKind kind, long long index, long long size);

// Writes legacy VTK poly data as text of file version 4.2 (which older tools read) through a
// temporary file; false, with nothing under the name, when it cannot be written completely.
bool WriteLegacyPolyData(vtkPolyData* mesh, const std::string& fileName);

} // namespace shape

#endif
