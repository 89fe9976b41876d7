#ifndef VELLUMOR_TEXTFILES_H
#define VELLUMOR_TEXTFILES_H

// Readers and writers of the viewer's text files: the region-of-interest file, the curve file and
// the particle-set file. The attribute file itself is VellumorAttributeIO.
//
// Attribute, region-of-interest and curve files share one header: the first three lines that do
// not begin with "#" hold the keys NUMBER_OF_POINTS, DIMENSION and TYPE, each followed by "=" and
// its value (blanks around "=" allowed, the keys in any order). A key is the whole word before
// the "=": "MY_DIMENSION = 1" is not DIMENSION. The values follow the third of these lines,
// separated by any white space, and nothing but white space may follow them. Every line before
// the values holds at most 999 characters.
//
// Every reader here refuses a file rather than hand back values it did not read: a path that is
// not a readable regular file (a missing file, a directory, a named pipe), a header that breaks
// the rules above, a value part that is short, holds a token that is not a number of the expected
// kind or goes on after the last value. A refused read returns false, leaves its outputs
// untouched and, when asked, says why.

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

// Why the path cannot be read as a file: empty for a regular file, else "no such file", "it is a
// directory", "it is a named pipe (FIFO)", "it is not a regular file" or the system's reason.
std::string FileKindProblem(const std::string& path);

// Reads a whole regular file; false for a missing, unreadable or non-regular file (a directory, a
// named pipe: it is never opened, so reading never waits for a writer).
bool ReadWholeFile(const std::string& path, std::string& text, std::string* problem = nullptr);

// Finds the three header lines; false when a line before the values holds 1000 characters or
// more or the text ends before the third header line.
bool SplitHeader(const std::string& text, TextHeader& header, std::string* problem = nullptr);

// The decimal integer after the "=" of the header line whose key is the given one; false when no
// header line has the key or the value is not an integer followed by nothing but blanks.
bool FindIntegerKey(const TextHeader& header, const char* key, long long& value, std::string* problem = nullptr);

// The first word after the "=" of the key's header line.
bool FindWordKey(const TextHeader& header, const char* key, std::string& word, std::string* problem = nullptr);

// Reads exactly count reals of the value part from text[offset...] into values (which is
// resized). False when fewer tokens remain, a token is not a finite real or anything but white
// space follows the last of them. The count is checked against the text's length before anything
// is allocated, so a header that claims more values than the file can hold is refused at once.
bool ReadFloats(const std::string& text, size_t offset, size_t count, std::vector<float>& values,
                std::string* problem = nullptr);
bool ReadDoubles(const std::string& text, size_t offset, size_t count, std::vector<double>& values,
                 std::string* problem = nullptr);

// Region-of-interest file: the header ("NUMBER_OF_POINTS=" n, "DIMENSION=1", "TYPE=ROI"), then
// one 0 or 1 per vertex. The reader uses only NUMBER_OF_POINTS, which must equal pointCount; each
// value must be the token 0 or 1.
bool ReadROIFile(const std::string& path, long long pointCount, std::vector<unsigned char>& bits,
                 std::string* problem = nullptr);
// Writes the file through a temporary file; false when it cannot be written completely.
bool WriteROIFile(const std::string& path, const std::vector<unsigned char>& bits);

// Curve file: the header with NUMBER_OF_POINTS above 0, DIMENSION 3 and TYPE "Curve", then
// NUMBER_OF_POINTS points of three reals. points holds x, y, z of each point in turn.
bool ReadCurveFile(const std::string& path, std::vector<double>& points, std::string* problem = nullptr);

// Particle-set file: reals separated by white space, three to a point, no header. Reading stops
// at the end or at the first token that is not a number; an incomplete last triple is dropped. A
// file without one whole point is refused. points holds x, y, z in turn.
bool ReadParticleFile(const std::string& path, std::vector<double>& points, std::string* problem = nullptr);

} // namespace vellumor

#endif
