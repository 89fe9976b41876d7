#ifndef SHAPE_FILECHECKSUPPORT_H
#define SHAPE_FILECHECKSUPPORT_H

// Pieces shared by the input-file checks (LabelImageInput, LegacyPolyDataCheck,
// MetaObjectFileCheck): a check stops at the first problem by throwing Refusal, which its public
// function turns into the returned text.

#include <string>
#include <string_view>
#include <vector>

namespace shape
{
namespace filecheck
{

struct Refusal
{
  std::string what;
};

[[noreturn]] inline void refuse(const std::string& what)
{
  throw Refusal{what};
}

// White space as the standard stream skips it in the "C" locale.
inline bool isSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string lowerCase(std::string_view text);

// The text's words: runs of characters other than white space.
std::vector<std::string> words(std::string_view text);

// The whole file; refuses a missing file, a folder or a file that cannot be read.
std::string readWholeFile(const std::string& fileName);

// Runs a check on the file's bytes; the refusal's text, or empty when it passed.
template <class Check>
std::string problemOf(const std::string& fileName, Check check)
{
  try
  {
    check(readWholeFile(fileName));
  }
  catch (const Refusal& refusal)
  {
    return refusal.what;
  }
  return "";
}

} // namespace filecheck
} // namespace shape

#endif
