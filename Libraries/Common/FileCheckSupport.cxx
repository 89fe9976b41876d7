/*
 * Text and file helpers for the input checks; failures leave through refuse, so callers get either
 * a complete result or a Refusal.
 */
#include "FileCheckSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace shape
{
namespace filecheck
{

std::string lowerCase(std::string_view text)
{
  std::string result(text);
  // Only A to Z change, whatever the locale; taking unsigned char leaves bytes above 127 as they
  // are.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return result;
}

std::vector<std::string> words(std::string_view text)
{
  std::vector<std::string> result;
  std::size_t i = 0;
  while (i < text.size())
  {
    while (i < text.size() && isSpace(text[i]))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !isSpace(text[i]))
      ++i;
    if (i > start)
      result.emplace_back(text.substr(start, i - start));
  }
  return result;
}

std::string readWholeFile(const std::string& fileName)
{
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0)
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  // stat also succeeds for folders and devices, so the file type is tested before the stream is
  // opened and read to its end.
  if (!S_ISREG(info.st_mode))
    refuse("is not a regular file");
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    refuse(std::string("cannot be read: ") + std::strerror(errno));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace filecheck
} // namespace shape
