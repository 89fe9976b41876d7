#ifndef VELLUMOR_TEXTFILES_H
#define VELLUMOR_TEXTFILES_H

// Readers and writers of the viewer's text files: the region-of-interest file, the curve file and
// the particle-set file. The attribute file itself is VellumorAttributeIO.
//
// Attribute, region-of-interest and curve files share one header: the first three lines that do
// not begin with "#" hold the keys NUMBER_OF_POINTS, DIMENSION and TYPE, each followed by "=" and
// its value (blanks around "=" allowed, the keys in any order); the values follow the third of
// these lines, separated by any white space. Every line before the values holds at most 999
// characters.
//
// Every reader here refuses a file rather than hand back values it did not read: a file that
// cannot be opened, a header that breaks the rules above, a value part that is short or holds a
// token that is not a number of the expected kind. A refused read returns false and leaves its
// outputs untouched.

#include <string>
#include <vector>

namespace vellumor
{

// The header lines of a text file and where its values begin.
struct TextHeader
{
  std::vector<std::string> lines; // the three non-comment lines, without their line ends
  size_t valuesOffset = 0;        // index of the first character after the third line
};

// Reads a whole regular file; false for a missing, unreadable or non-regular file (a directory).
bool ReadWholeFile(const std::string& path, std::string& text);

// Finds the three header lines; false when a line before the values holds 1000 characters or
// more or the text ends before the third header line.
bool SplitHeader(const std::string& text, TextHeader& header);

// The decimal integer after the first "=" of the header line that contains the key; false when
// no header line holds the key, the line has no "=", or the value is not an integer followed by
// nothing but blanks.
bool FindIntegerKey(const TextHeader& header, const char* key, long long& value);

// The first word after the first "=" of the header line that contains the key.
bool FindWordKey(const TextHeader& header, const char* key, std::string& word);

// Reads exactly count reals of the value part from text[offset...] into values (which is
// resized). False when fewer tokens remain or a token is not a finite real. The count is checked
// against the text's length before anything is allocated, so a header that claims more values
// than the file can hold is refused at once.
bool ReadFloats(const std::string& text, size_t offset, size_t count, std::vector<float>& values);
bool ReadDoubles(const std::string& text, size_t offset, size_t count, std::vector<double>& values);

// Region-of-interest file: the header ("NUMBER_OF_POINTS=" n, "DIMENSION=1", "TYPE=ROI"), then
// one 0 or 1 per vertex. The reader uses only NUMBER_OF_POINTS, which must equal pointCount; each
// value must be the token 0 or 1.
bool ReadROIFile(const std::string& path, long long pointCount, std::vector<unsigned char>& bits);
// Writes the file through a temporary file; false when it cannot be written completely.
bool WriteROIFile(const std::string& path, const std::vector<unsigned char>& bits);

// Curve file: the header with NUMBER_OF_POINTS above 0, DIMENSION 3 and TYPE "Curve", then
// NUMBER_OF_POINTS points of three reals. points holds x, y, z of each point in turn.
bool ReadCurveFile(const std::string& path, std::vector<double>& points);

// Particle-set file: reals separated by white space, three to a point, no header. Reading stops
// at the end or at the first token that is not a number; an incomplete last triple is dropped. A
// file without one whole point is refused. points holds x, y, z in turn.
bool ReadParticleFile(const std::string& path, std::vector<double>& points);

} // namespace vellumor

#endif
