/*
 * Looks up options in a null-terminated argument vector and converts the argument that follows
 * into text, an integer or a real. The value getters go through findValue, which builds on
 * findArgument; the existence test calls findArgument alone, so it accepts an option that stands
 * last. Nothing is remembered between calls, so each lookup scans the vector afresh. The remaining
 * functions work on a single text and never see the vector.
 */
#include "argio.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The index of the first argument that contains the pattern, or -1.
int findArgument(const char** argv, const char* option)
{
  // The scan starts at entry 1, which in an empty vector would already lie past the terminating
  // null.
  if (argv == nullptr || argv[0] == nullptr || option == nullptr)
    return -1;
  const bool dashed = option[0] == '-';
  for (int i = 1; argv[i] != nullptr; ++i)
  {
    if (dashed && argv[i][0] != '-')
      continue;
    if (std::strstr(argv[i], option) != nullptr)
      return i;
  }
  return -1;
}

// The value argument of the option, null when the option is absent; ends the program when the
// option is the last argument.
const char* findValue(const char** argv, const char* option)
{
  const int i = findArgument(argv, option);
  if (i < 0)
    return nullptr;
  // Entry i is not null, so entry i + 1 is at worst the terminator and may be read. A value may
  // itself begin with "-", as in "-x -5".
  if (argv[i + 1] == nullptr)
  {
    std::fprintf(stderr, "Error: ipGetArgument: argument value of option \"%s\" is missing!\n", argv[i]);
    std::exit(-1);
  }
  return argv[i + 1];
}

char* copyText(const char* text)
{
  return text == nullptr ? nullptr : strdup(text);
}

bool isTokenChar(char c)
{
  // isalnum is undefined for negative values, which a plain char above 127 can have.
  const unsigned char u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '.' || c == '-' || c == '+' || c == '_';
}

} // namespace

int ipExistsArgument(const char** argv, const char* option)
{
  return findArgument(argv, option) >= 0 ? 1 : 0;
}

char* ipGetStringArgument(const char** argv, const char* option, const char* defaultValue)
{
  const char* value = findValue(argv, option);
  return copyText(value != nullptr ? value : defaultValue);
}

int ipGetIntArgument(const char** argv, const char* option, int defaultValue)
{
  const char* value = findValue(argv, option);
  if (value == nullptr)
    return defaultValue;
  errno = 0;
  // strtol saturates at the limits of long, so the clamps below hold whether long is wider than
  // int or not: "3000000000" gives INT_MAX.
  const long v = std::strtol(value, nullptr, 10);
  if (v > INT_MAX)
    return INT_MAX;
  if (v < INT_MIN)
    return INT_MIN;
  return static_cast<int>(v);
}

double ipGetDoubleArgument(const char** argv, const char* option, double defaultValue)
{
  const char* value = findValue(argv, option);
  return value == nullptr ? defaultValue : std::atof(value);
}

float fatof(const char* text)
{
  return static_cast<float>(std::atof(text));
}

float ipGetFloatArgument(const char** argv, const char* option, float defaultValue)
{
  const char* value = findValue(argv, option);
  return value == nullptr ? defaultValue : fatof(value);
}

int ipExtractDoubleTokens(double* values, const char* text, int maxCount)
{
  constexpr int bufferSize = 255;
  char buffer[bufferSize];
  int count = 0;
  const char* p = text;
  while (p != nullptr && count < maxCount && *p != '\0')
  {
    int length = 0;
    while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p)))
      ++p;
    while (*p != '\0' && isTokenChar(*p) && length < bufferSize - 1)
      buffer[length++] = *p++;
    buffer[length] = '\0';
    // This step also guarantees progress when the token is empty: "1,,2" gives 1, 0, 2, and so
    // does "1 , 2", where the blank ends the first token and the comma the empty one.
    if (*p != '\0')
      ++p;
    values[count++] = std::atof(buffer);
  }
  return count;
}

char* ipGetBaseName(const char* fileName)
{
  char* copy = strdup(fileName);
  if (copy == nullptr)
  {
    // Saved before fprintf can change errno, as it becomes the exit status.
    const int error = errno;
    std::fprintf(stderr, "Error: ipGetBaseName [%s, line %d]: strdup() failed:", "argio", __LINE__);
    std::perror("");
    std::exit(error);
  }
  char* ownName = std::strrchr(copy, '/');
  ownName = ownName != nullptr ? ownName + 1 : copy;
  // Searching from the own name leaves dots in directories alone; a name that starts with a dot is
  // cut to nothing, "dir/.x" giving "dir/".
  char* dot = std::strchr(ownName, '.');
  if (dot != nullptr)
    *dot = '\0';
  return copy;
}
