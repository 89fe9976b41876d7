/*
 * Loads each file whole into a string and then walks that string by index. The path is checked
 * first, SplitHeader separates three header lines from the offset of the values, the Find
 * functions look keys up in those lines, and NextToken cuts the rest into blank-separated tokens
 * that are parsed one by one. Each reader works on local variables and hands them over after its
 * last check, so a refusal leaves the outputs as they were. Fail carries the reason back through
 * the optional problem string.
 */
#include "VellumorTextFiles.h"

#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace vellumor
{

namespace
{

// Counted without the line feed, but a carriage return before it does count, so a CR LF line has
// room for 998 other characters.
constexpr size_t kMaximumHeaderLine = 999;

// Compares with a fixed set, so the result does not depend on the locale and negative char values
// may be passed too.
bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Records why a read failed (when the caller asks) and returns false.
bool Fail(std::string* problem, const std::string& why)
{
  if (problem != nullptr)
    *problem = why;
  return false;
}

// A token of a file, shortened for a message.
std::string Shown(const char* begin, const char* end)
{
  const size_t length = static_cast<size_t>(end - begin);
  // At most 40 characters are copied, so a huge token cannot swell the message; a token of 41
  // shows its first 40 and three dots.
  return "\"" + std::string(begin, std::min<size_t>(length, 40)) + (length > 40 ? "...\"" : "\"");
}

std::string Trimmed(const std::string& text)
{
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin]))
    ++begin;
  while (end > begin && IsBlank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

// The text after the "=" of the header line whose key (the whole text before its first "=",
// without blanks around it) is the given one; false when there is none.
bool ValueOfKey(const TextHeader& header, const char* key, std::string& value)
{
  for (const std::string& line : header.lines)
  {
    const size_t equals = line.find('=');
    // Trimming comes before the comparison, so "DIMENSION =3" matches DIMENSION while
    // "MY_DIMENSION=3" does not. A line without "=" is passed over, and the first line that
    // matches wins.
    if (equals == std::string::npos || Trimmed(line.substr(0, equals)) != key)
      continue;
    // Keeps blanks, later "=" signs and a trailing carriage return; FirstWordOfKey drops the
    // blanks when it cuts the text into words.
    value = line.substr(equals + 1);
    return true;
  }
  return false;
}

// The next white-space separated token of text from position, or false at the end.
bool NextToken(const std::string& text, size_t& position, const char*& begin, const char*& end)
{
  const size_t size = text.size();
  while (position < size && IsBlank(text[position]))
    ++position;
  if (position == size)
    return false;
  const size_t start = position;
  while (position < size && !IsBlank(text[position]))
    ++position;
  // The pointers lead into text's own buffer, so they hold only while text lives unchanged.
  // position stays just behind the token, where the next call goes on.
  begin = text.data() + start;
  end = text.data() + position;
  return true;
}

template <class T>
bool ParseReal(const char* begin, const char* end, T& value)
{
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (begin != end && *begin == '+')
    ++begin;
  const auto result = std::from_chars(begin, end, value);
  // The whole token must be used up: "2x" stops at the x and fails. from_chars reads "nan" and
  // "inf" without an error, so isfinite has to turn them away, while "1e999" already fails as out
  // of range.
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Every value takes at least one character and all but the last a separator, so a text of
// `available` characters holds at most (available + 1) / 2 values.
bool FitsInto(size_t count, size_t available)
{
  // For example "1 2" has 3 characters and can hold (3 + 1) / 2 = 2 values. This is only an upper
  // bound, as wide gaps or long tokens leave room for fewer.
  return count <= (available + 1) / 2;
}

// After the last value only white space may follow: a value line written twice or a value too
// many would otherwise shift nothing visibly and still be wrong.
bool NothingAfter(const std::string& text, size_t position, size_t count, std::string* problem)
{
  const char* begin;
  const char* end;
  if (NextToken(text, position, begin, end))
    return Fail(problem, "the file goes on after its " + std::to_string(count) + " values with " + Shown(begin, end));
  return true;
}

template <class T>
bool ReadReals(const std::string& text, size_t offset, size_t count, std::vector<T>& values, std::string* problem)
{
  // The offset is tested first because the subtraction would wrap around for an offset beyond the
  // end.
  if (offset > text.size() || !FitsInto(count, text.size() - offset))
    return Fail(problem, "the file is too short for " + std::to_string(count) + " values");
  std::vector<T> read(count);
  size_t position = offset;
  for (size_t i = 0; i < count; ++i)
  {
    const char* begin;
    const char* end;
    // Reached when the length check was too generous: a "1" followed by 20 blanks is long enough
    // for two values but holds one.
    if (!NextToken(text, position, begin, end))
      return Fail(problem, "the file holds only " + std::to_string(i) + " of its " + std::to_string(count) + " values");
    if (!ParseReal(begin, end, read[i]))
      return Fail(problem, "value " + Shown(begin, end) + " is not a finite number");
  }
  if (!NothingAfter(text, position, count, problem))
    return false;
  values.swap(read);
  return true;
}

} // namespace

std::string FileKindProblem(const std::string& path)
{
  struct stat info;
  // An empty path gives ENOENT. ENOTDIR means that an earlier part of the path is not a directory,
  // so no file can exist there either. stat follows symbolic links, so a link to a regular file
  // counts as regular.
  if (::stat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? "no such file" : std::string(std::strerror(errno));
  if (S_ISREG(info.st_mode))
    return std::string();
  if (S_ISDIR(info.st_mode))
    return "it is a directory";
  if (S_ISFIFO(info.st_mode))
    return "it is a named pipe (FIFO)";
  return "it is not a regular file";
}

bool ReadWholeFile(const std::string& path, std::string& text, std::string* problem)
{
  const std::string kind = FileKindProblem(path);
  if (!kind.empty())
    return Fail(problem, kind);
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return Fail(problem, std::string("it cannot be opened: ") + std::strerror(errno));
  std::string content;
  char buffer[1 << 16];
  // The last read fails when it gets less than a full buffer, yet gcount tells how much arrived;
  // without the second test the tail would be lost. A file of 70000 bytes comes as 65536 and then
  // 4464.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    content.append(buffer, static_cast<size_t>(in.gcount()));
  // The loop ends at the end of the file and on a read error alike; only badbit tells them apart.
  if (in.bad())
    return Fail(problem, "it cannot be read");
  text.swap(content);
  return true;
}

bool SplitHeader(const std::string& text, TextHeader& header, std::string* problem)
{
  TextHeader found;
  size_t position = 0;
  while (found.lines.size() < 3)
  {
    if (position >= text.size())
      return Fail(problem, "the file ends before its three header lines");
    size_t end = text.find('\n', position);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos)
      end = text.size();
    // Tested before comments are skipped, so the limit holds for them as well.
    if (end - position > kMaximumHeaderLine)
      return Fail(problem, "a line before the values holds more than 999 characters");
    // Only a "#" in the first column makes a comment. An empty line counts as one of the three,
    // which pushes the last key out among the values.
    if (text[position] != '#')
      found.lines.push_back(text.substr(position, end - position));
    position = next;
  }
  // Never larger than text.size(), even when the third line has no line end; ReadROIFile subtracts
  // it from the size and relies on that.
  found.valuesOffset = position;
  header = std::move(found);
  return true;
}

namespace
{

// The first word after the "=" of the key's header line; more tells whether another word follows
// it.
bool FirstWordOfKey(const TextHeader& header, const char* key, std::string& word, bool& more, std::string* problem)
{
  std::string text;
  if (!ValueOfKey(header, key, text))
    return Fail(problem, std::string("no header line has the key ") + key);
  size_t position = 0;
  const char* begin;
  const char* end;
  if (!NextToken(text, position, begin, end))
    return Fail(problem, std::string(key) + " has no value");
  // Copied before the next call moves begin and end on to the following word; the copy also
  // outlives the local text.
  word.assign(begin, end);
  more = NextToken(text, position, begin, end);
  return true;
}

} // namespace

bool FindIntegerKey(const TextHeader& header, const char* key, long long& value, std::string* problem)
{
  std::string word;
  bool more = false;
  if (!FirstWordOfKey(header, key, word, more, problem))
    return false;
  long long parsed = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), parsed);
  // "2.5" stops at the point, so result.ptr falls short of the end, and a number too large for
  // long long sets result.ec.
  if (more || result.ec != std::errc() || result.ptr != word.data() + word.size())
    return Fail(problem, std::string(key) + " is not an integer");
  value = parsed;
  return true;
}

bool FindWordKey(const TextHeader& header, const char* key, std::string& word, std::string* problem)
{
  bool more = false;
  // A second word is ignored here, unlike in FindIntegerKey: "TYPE=Curve x" gives "Curve".
  return FirstWordOfKey(header, key, word, more, problem);
}

// Parses straight into float, so 1e39 is refused here although ReadDoubles takes it.
bool ReadFloats(const std::string& text, size_t offset, size_t count, std::vector<float>& values, std::string* problem)
{
  return ReadReals(text, offset, count, values, problem);
}

bool ReadDoubles(const std::string& text, size_t offset, size_t count, std::vector<double>& values,
                 std::string* problem)
{
  return ReadReals(text, offset, count, values, problem);
}

bool ReadROIFile(const std::string& path, long long pointCount, std::vector<unsigned char>& bits, std::string* problem)
{
  std::string text;
  TextHeader header;
  long long count = 0;
  // The order matters: each step works on what the one before it filled in, and the first failure
  // skips the rest.
  if (!ReadWholeFile(path, text, problem) || !SplitHeader(text, header, problem) ||
      !FindIntegerKey(header, "NUMBER_OF_POINTS", count, problem))
    return false;
  // pointCount must not be negative; the equality then also rules out a negative count before the
  // cast to size_t.
  if (count != pointCount)
    return Fail(problem, "NUMBER_OF_POINTS is " + std::to_string(count));
  const size_t n = static_cast<size_t>(count);
  if (!FitsInto(n, text.size() - header.valuesOffset))
    return Fail(problem, "the file is too short for " + std::to_string(n) + " values");
  std::vector<unsigned char> read(n);
  size_t position = header.valuesOffset;
  for (size_t i = 0; i < n; ++i)
  {
    const char* begin;
    const char* end;
    if (!NextToken(text, position, begin, end))
      return Fail(problem, "the file holds only " + std::to_string(i) + " of its " + std::to_string(n) + " values");
    // The token must be a single character, so "1.0" and "01" are refused although they are
    // numbers.
    if (end - begin != 1 || (*begin != '0' && *begin != '1'))
      return Fail(problem, "value " + Shown(begin, end) + " is neither 0 nor 1");
    read[i] = *begin == '1';
  }
  if (!NothingAfter(text, position, n, problem))
    return false;
  bits.swap(read);
  return true;
}

bool WriteROIFile(const std::string& path, const std::vector<unsigned char>& bits)
{
  std::string text = "NUMBER_OF_POINTS=" + std::to_string(bits.size()) + "\nDIMENSION=1\nTYPE=ROI\n";
  text.reserve(text.size() + 2 * bits.size());
  for (const unsigned char bit : bits)
  {
    // Any nonzero byte is written as 1.
    text += bit ? '1' : '0';
    text += '\n';
  }
  return shape::WriteTextFile(path, text);
}

bool ReadCurveFile(const std::string& path, std::vector<double>& points, std::string* problem)
{
  std::string text;
  TextHeader header;
  long long count = 0, dimension = 0;
  std::string type;
  if (!ReadWholeFile(path, text, problem) || !SplitHeader(text, header, problem) ||
      !FindIntegerKey(header, "NUMBER_OF_POINTS", count, problem) ||
      !FindIntegerKey(header, "DIMENSION", dimension, problem) || !FindWordKey(header, "TYPE", type, problem))
    return false;
  if (count <= 0 || dimension != 3 || type != "Curve")
    return Fail(problem, "the header is not that of a curve");
  // A point takes at least one character, so a larger count cannot be true. Stopping here also
  // keeps 3 * count from wrapping around before ReadReals makes its tighter check.
  if (count > static_cast<long long>(text.size()))
    return Fail(problem, "the file is too short for " + std::to_string(count) + " points");
  return ReadDoubles(text, header.valuesOffset, 3 * static_cast<size_t>(count), points, problem);
}

bool ReadParticleFile(const std::string& path, std::vector<double>& points, std::string* problem)
{
  std::string text;
  if (!ReadWholeFile(path, text, problem))
    return false;
  std::vector<double> read;
  size_t position = 0;
  const char* begin;
  const char* end;
  double value;
  while (NextToken(text, position, begin, end) && ParseReal(begin, end, value))
    read.push_back(value);
  // Cuts off the one or two values of an incomplete last triple: 4 values become 4 - 4 % 3 = 3.
  read.resize(read.size() - read.size() % 3);
  if (read.empty())
    return Fail(problem, "it does not start with three numbers");
  points.swap(read);
  return true;
}

} // namespace vellumor
