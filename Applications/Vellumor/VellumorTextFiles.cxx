#include "VellumorTextFiles.h"

#include "OutputFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace vellumor
{

namespace
{

constexpr size_t kMaximumHeaderLine = 999;

bool IsBlank(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text after the first "=" of the header line holding the key; false when there is none.
bool ValueOfKey(const TextHeader& header, const char* key, std::string& value)
{
  for (const std::string& line : header.lines)
  {
    if (line.find(key) == std::string::npos)
      continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
      return false;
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
  begin = text.data() + start;
  end = text.data() + position;
  return true;
}

template <class T>
bool ParseReal(const char* begin, const char* end, T& value)
{
  if (begin != end && *begin == '+')
    ++begin;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Every value takes at least one character and all but the last a separator, so a text of
// `available` characters holds at most (available + 1) / 2 values.
bool FitsInto(size_t count, size_t available)
{
  return count <= (available + 1) / 2;
}

template <class T>
bool ReadReals(const std::string& text, size_t offset, size_t count, std::vector<T>& values)
{
  if (offset > text.size() || !FitsInto(count, text.size() - offset))
    return false;
  std::vector<T> read(count);
  size_t position = offset;
  for (size_t i = 0; i < count; ++i)
  {
    const char* begin;
    const char* end;
    if (!NextToken(text, position, begin, end) || !ParseReal(begin, end, read[i]))
      return false;
  }
  values.swap(read);
  return true;
}

} // namespace

bool ReadWholeFile(const std::string& path, std::string& text)
{
  struct stat info;
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    content.append(buffer, static_cast<size_t>(in.gcount()));
  if (in.bad())
    return false;
  text.swap(content);
  return true;
}

bool SplitHeader(const std::string& text, TextHeader& header)
{
  TextHeader found;
  size_t position = 0;
  while (found.lines.size() < 3)
  {
    if (position >= text.size())
      return false;
    size_t end = text.find('\n', position);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    if (end == std::string::npos)
      end = text.size();
    if (end - position > kMaximumHeaderLine)
      return false;
    if (text[position] != '#')
      found.lines.push_back(text.substr(position, end - position));
    position = next;
  }
  found.valuesOffset = position;
  header = std::move(found);
  return true;
}

namespace
{

// The first word after the first "=" of the key's header line; more tells whether another word
// follows it.
bool FirstWordOfKey(const TextHeader& header, const char* key, std::string& word, bool& more)
{
  std::string text;
  if (!ValueOfKey(header, key, text))
    return false;
  size_t position = 0;
  const char* begin;
  const char* end;
  if (!NextToken(text, position, begin, end))
    return false;
  word.assign(begin, end);
  more = NextToken(text, position, begin, end);
  return true;
}

} // namespace

bool FindIntegerKey(const TextHeader& header, const char* key, long long& value)
{
  std::string word;
  bool more = false;
  if (!FirstWordOfKey(header, key, word, more) || more)
    return false;
  long long parsed = 0;
  const auto result = std::from_chars(word.data(), word.data() + word.size(), parsed);
  if (result.ec != std::errc() || result.ptr != word.data() + word.size())
    return false;
  value = parsed;
  return true;
}

bool FindWordKey(const TextHeader& header, const char* key, std::string& word)
{
  bool more = false;
  return FirstWordOfKey(header, key, word, more);
}

bool ReadFloats(const std::string& text, size_t offset, size_t count, std::vector<float>& values)
{
  return ReadReals(text, offset, count, values);
}

bool ReadDoubles(const std::string& text, size_t offset, size_t count, std::vector<double>& values)
{
  return ReadReals(text, offset, count, values);
}

bool ReadROIFile(const std::string& path, long long pointCount, std::vector<unsigned char>& bits)
{
  std::string text;
  TextHeader header;
  long long count = 0;
  if (!ReadWholeFile(path, text) || !SplitHeader(text, header) || !FindIntegerKey(header, "NUMBER_OF_POINTS", count) ||
      count != pointCount || count < 0)
    return false;
  const size_t n = static_cast<size_t>(count);
  if (!FitsInto(n, text.size() - header.valuesOffset))
    return false;
  std::vector<unsigned char> read(n);
  size_t position = header.valuesOffset;
  for (size_t i = 0; i < n; ++i)
  {
    const char* begin;
    const char* end;
    if (!NextToken(text, position, begin, end) || end - begin != 1 || (*begin != '0' && *begin != '1'))
      return false;
    read[i] = *begin == '1';
  }
  bits.swap(read);
  return true;
}

bool WriteROIFile(const std::string& path, const std::vector<unsigned char>& bits)
{
  std::string text = "NUMBER_OF_POINTS=" + std::to_string(bits.size()) + "\nDIMENSION=1\nTYPE=ROI\n";
  text.reserve(text.size() + 2 * bits.size());
  for (const unsigned char bit : bits)
  {
    text += bit ? '1' : '0';
    text += '\n';
  }
  return shape::WriteTextFile(path, text);
}

bool ReadCurveFile(const std::string& path, std::vector<double>& points)
{
  std::string text;
  TextHeader header;
  long long count = 0, dimension = 0;
  std::string type;
  if (!ReadWholeFile(path, text) || !SplitHeader(text, header) || !FindIntegerKey(header, "NUMBER_OF_POINTS", count) ||
      !FindIntegerKey(header, "DIMENSION", dimension) || !FindWordKey(header, "TYPE", type))
    return false;
  if (count <= 0 || dimension != 3 || type != "Curve" || count > static_cast<long long>(text.size()))
    return false;
  return ReadDoubles(text, header.valuesOffset, 3 * static_cast<size_t>(count), points);
}

bool ReadParticleFile(const std::string& path, std::vector<double>& points)
{
  std::string text;
  if (!ReadWholeFile(path, text))
    return false;
  std::vector<double> read;
  size_t position = 0;
  const char* begin;
  const char* end;
  double value;
  while (NextToken(text, position, begin, end) && ParseReal(begin, end, value))
    read.push_back(value);
  read.resize(read.size() - read.size() % 3);
  if (read.empty())
    return false;
  points.swap(read);
  return true;
}

} // namespace vellumor
