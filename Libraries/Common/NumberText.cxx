/*
 * Checks the text against a small hand-written grammar, then converts it with std::from_chars and
 * confirms that the conversion used all of it. The grammar comes first because from_chars alone
 * would also accept "nan" and "inf". The float reader builds on the double one and the ranged
 * integer reader on the unranged one; a refused text leaves the caller's value unchanged.
 */
#include "NumberText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace shape
{

namespace
{

bool isDigit(char c)
{
  // Compares characters directly, so neither the locale nor a negative char matters.
  return c >= '0' && c <= '9';
}

// Skips a run of digits; returns how many there were.
std::size_t digits(std::string_view text, std::size_t& at)
{
  const std::size_t start = at;
  while (at < text.size() && isDigit(text[at]))
    ++at;
  return at - start;
}

// from_chars takes no leading "+".
std::string_view withoutPlus(std::string_view text)
{
  // Callers check the form first, so "+-5" cannot slip through by losing its plus.
  return !text.empty() && text[0] == '+' ? text.substr(1) : text;
}

} // namespace

bool IsDecimalNumber(std::string_view text)
{
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    ++at;
  std::size_t mantissa = digits(text, at);
  if (at < text.size() && text[at] == '.')
  {
    ++at;
    mantissa += digits(text, at);
  }
  // Digits on both sides of the point count together: "5." and ".5" have one and pass, "." has
  // none.
  if (mantissa == 0)
    return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
  {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
      ++at;
    if (digits(text, at) == 0)
      return false;
  }
  return at == text.size();
}

bool ParseWholeReal(std::string_view text, double& value)
{
  if (!IsDecimalNumber(text))
    return false;
  const std::string_view number = withoutPlus(text);
  double v = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v);
  // from_chars sets the end past the whole number even when it is out of range, so this test can
  // precede the error test.
  if (end != number.data() + number.size())
    return false;
  if (error == std::errc::result_out_of_range)
  {
    // Too large or too small for a double: a wider type tells which.
    long double wide = 0;
    const auto [wideEnd, wideError] = std::from_chars(number.data(), number.data() + number.size(), wide);
    if (wideEnd != number.data() + number.size() || wideError != std::errc() ||
        std::fabs(wide) > std::numeric_limits<double>::max())
      return false;
    // Where long double has the wider range, "1e-400" gets here and becomes 0, while "1e400" was
    // refused above.
    v = static_cast<double>(wide);
  }
  else if (error != std::errc())
    return false;
  if (!std::isfinite(v))
    return false;
  value = v;
  return true;
}

bool ParseWholeFloat(std::string_view text, float& value)
{
  double v = 0;
  if (!ParseWholeReal(text, v))
    return false;
  // "1e39" fits a double but becomes infinite here and is refused.
  const float f = static_cast<float>(v);
  if (!std::isfinite(f))
    return false;
  value = f;
  return true;
}

bool ParseWholeInteger(std::string_view text, long long& value)
{
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-'))
    ++at;
  if (digits(text, at) == 0 || at != text.size())
    return false;
  const std::string_view number = withoutPlus(text);
  long long v = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (error != std::errc() || end != number.data() + number.size())
    return false;
  value = v;
  return true;
}

bool ParseWholeInteger(std::string_view text, long long minimum, long long maximum, long long& value)
{
  long long v = 0;
  if (!ParseWholeInteger(text, v) || v < minimum || v > maximum)
    return false;
  value = v;
  return true;
}

} // namespace shape
