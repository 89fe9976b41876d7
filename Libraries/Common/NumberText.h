#ifndef SHAPE_NUMBERTEXT_H
#define SHAPE_NUMBERTEXT_H

// Strict reading of numbers written as text, for the readers of the toolbox's input files.
//
// The whole text must be the number: no blanks, no trailing characters ("1,5", "1x" and "3 " are
// refused). Reals are plain decimal notation, [+-]digits[.digits][(e|E)[+-]digits] or
// [+-].digits[...]; "nan", "inf", hexadecimal forms and values beyond the type's range are
// refused, while values too small for the type read as that type's nearest value (as the
// standard stream does). Integers are [+-]digits. Independent of the C and C++ locales.

#include <string_view>

namespace shape
{

// True when the text has the form of a decimal real (or integer) as above, whatever its size.
bool IsDecimalNumber(std::string_view text);

bool ParseWholeReal(std::string_view text, double& value);
bool ParseWholeFloat(std::string_view text, float& value);
bool ParseWholeInteger(std::string_view text, long long& value);

// An integer within [minimum, maximum].
bool ParseWholeInteger(std::string_view text, long long minimum, long long maximum, long long& value);

} // namespace shape

#endif
