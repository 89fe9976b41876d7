#ifndef SHAPE_XMLPOLYDATACHECK_H
#define SHAPE_XMLPOLYDATACHECK_H

// A check of VTK XML poly data files (".vtp") before VTK's XML reader reads them.
//
// The reader sizes its arrays from the counts in the file (NumberOfPoints, NumberOfPolys, the
// last cell offset, a compression header's block count) before it reads the data, so a count of
// 10^12 ends the program with an allocation failure; offsets that fall or run past the
// connectivity, and cells that name missing points, leave a mesh that the filters read out of
// bounds. The check follows the file as the reader will and accepts it only when every array
// holds exactly the values its counts call for, in each form VTK writes: ascii, inline base64
// ("binary") and appended (raw or base64), uncompressed or compressed (zlib, LZ4, LZMA), with
// 32- or 64-bit headers in either byte order. Real values must be finite, cell offsets must rise
// from above 0 to the size of the connectivity, and every cell must name points of its piece and
// have as many as its kind needs (PolyCellSizeProblem in LegacyPolyDataCheck.h).
//
// Accepted structure: VTKFile (type "PolyData", file version up to 2.2) holding PolyData with an
// optional FieldData and one or more Piece elements, each with PointData, CellData, Points,
// Verts, Lines, Strips and Polys; numeric DataArrays (Int8 to UInt64, Float32, Float64), which
// may carry InformationKey elements; then an optional AppendedData element. String and bit
// arrays, other elements, DOCTYPE declarations and CDATA sections are refused as not supported.

#include <string>

namespace shape
{

// The totals of an accepted file over its pieces.
struct XMLPolyDataCounts
{
  long long Points = 0;
  long long Verts = 0;
  long long Lines = 0;
  long long Strips = 0;
  long long Polys = 0;
};

// Empty when the file can be handed to VTK's XML poly data reader (then counts, when given,
// holds what the reader must deliver), else what is wrong with it.
std::string XMLPolyDataProblem(const std::string& fileName, XMLPolyDataCounts* counts = nullptr);

} // namespace shape

#endif
