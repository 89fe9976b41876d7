#ifndef corvand_ShapeTextFile_h
#define corvand_ShapeTextFile_h

// The text files of Corvand's shapes, read strictly: every line must hold what the format puts
// there, and a file that does not is refused with a message naming the file and the line.
//
// Lines end with a line feed or a carriage return and a line feed; a last line without a line end
// counts, and blank lines at the end of a file are ignored. The carriage return of a line end is
// part of no name or value.
//
//   prefix.pts   one point per line: x y z
//   prefix.par   one unit-sphere position per line, in the order of the points: x y z
//   prefix.fce   one triangle per line: three point indices from 0 (read like C's "%i": a leading
//                0 is octal, 0x hexadecimal)
//   prefix.txt   optional features: three header lines NUMBER_OF_POINTS = n, DIMENSION = d and
//                FEATURES = word ('#' lines before and between them are comments; a key line is
//                the first non-comment line that holds the key, its value what follows the first
//                "="), then n x d reals separated by white space, d per point
//   shape list   one shape per line, the path of its ".pts" file; empty lines and lines starting
//                with '#' are skipped; lines are taken as they stand
//   weights      one real per line; empty lines and lines starting with '#' are skipped

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace corvand
{

// The lines of a text file (see above), without their line ends. False when the file does not open
// or cannot be read.
bool
ReadLines(const std::string & path, std::vector<std::string> & lines);

// The points of a ".pts" or ".par" file, each coordinate read in single precision (the files hold
// six decimals). At most maximumCount points. False with a message on any fault.
bool
ReadPointFile(const std::string & path, std::size_t maximumCount, std::vector<std::array<double, 3>> & points,
              std::string & error);

// The triangles of a ".fce" file, every index within 0..numberOfPoints-1. At most maximumCount
// triangles. False with a message on any fault.
bool
ReadFaceFile(const std::string & path, std::size_t numberOfPoints, std::size_t maximumCount,
             std::vector<std::array<std::size_t, 3>> & faces, std::string & error);

// How far from 1 the length of a position on the unit sphere (of a ".par", of a landmark) may be:
// the files hold six decimals, so the positions lie on the sphere only up to rounding.
constexpr double MaximumRadiusDeviation = 1e-4;

// Scales the positions of a file that must lie on the unit sphere to unit length. False, with the
// line of the position farthest from the sphere and its radius in error, when one lies farther
// than MaximumRadiusDeviation from it; `what` says what must lie there ("a spherical map").
bool
PutOnUnitSphere(std::vector<std::array<double, 3>> & positions, const std::string & path, const std::string & what,
                std::string & error);

// What keeps the triangles of a ".fce" from covering the sphere once, or empty: a triangle that
// names a point twice, an edge that does not lie in exactly two triangles (a hole leaves one in a
// single triangle), or points - edges + triangles other than 2 (handles, separate parts, points in
// no triangle). A shape's map is searched for the face each landmark passes through; it finds one
// for every landmark only when its triangles cover the sphere.
std::string
SphereCoverProblem(const std::vector<std::array<std::size_t, 3>> & faces, std::size_t numberOfPoints,
                   const std::string & path);

struct FeatureFile
{
  long                numberOfPoints = 0;
  long                dimension = 0;
  std::vector<double> values; // numberOfPoints x dimension, point by point
};

enum class FeatureFileStatus
{
  Read,
  Missing, // the file does not open: the shape has no features
  Malformed
};

// A feature file whose NUMBER_OF_POINTS must be numberOfPoints and whose DIMENSION at least 1.
FeatureFileStatus
ReadFeatureFile(const std::string & path, std::size_t numberOfPoints, FeatureFile & features, std::string & error);

// The prefix of a shape or landmark file name: the name without its extension, which must be
// exactly ".pts" (the text from the last '.' on, a '.' in the first position not counting).
bool
SplitShapeFileName(const std::string & name, std::string & prefix);

enum class ShapeListStatus
{
  Read,
  CannotOpen,
  BadName // badLine holds the first line whose extension is not ".pts"
};

ShapeListStatus
ReadShapeList(const std::string & path, std::vector<std::string> & prefixes, std::string & badLine);

enum class WeightsFileStatus
{
  Read,
  CannotOpen,
  Malformed
};

WeightsFileStatus
ReadWeightsFile(const std::string & path, std::vector<double> & weights, std::string & error);

} // namespace corvand

#endif
