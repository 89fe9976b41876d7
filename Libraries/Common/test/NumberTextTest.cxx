/*
 * Exercises the whole-text number parsers: each returns whether the entire string was one number
 * in range, and hands the value back through its last argument. A table drives the real parser,
 * while the float and integer parsers get single checks at the edges of their ranges. The last
 * test switches the process-wide locale and puts the classic one back when it ends.
 */
#include "NumberText.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <locale>

namespace
{

TEST(NumberText, RealsAreReadOnlyWhole)
{
  struct Case
  {
    const char* text;
    bool accepted;
    double value;
  } cases[] = {
    {"1", true, 1},          {"-2.5", true, -2.5},     {"+.5", true, 0.5},      {"3.", true, 3},
    {"1e3", true, 1000},     {"-1.5E-2", true, -0.015}, {"1e-400", true, 0},    {"0", true, 0},
    {"", false, 0},          {" 1", false, 0},         {"1 ", false, 0},        {"1,5", false, 0},
    {"1x", false, 0},        {"nan", false, 0},        {"inf", false, 0},       {"-infinity", false, 0},
    {"1e999", false, 0},     {"0x10", false, 0},       {"1e", false, 0},        {".", false, 0},
    {"-", false, 0},         {"1.2.3", false, 0},      {"e5", false, 0},        {"1e+", false, 0},
  };
  for (const auto& c : cases)
  {
    // No expected value equals -99, so a parser that returned true without storing anything would
    // fail below.
    double v = -99;
    EXPECT_EQ(shape::ParseWholeReal(c.text, v), c.accepted) << '"' << c.text << '"';
    if (c.accepted)
    {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
}

TEST(NumberText, FloatsRefuseWhatSinglePrecisionCannotHold)
{
  float f = 0;
  // The largest float is about 3.4028e38, so 3.4e38 still fits, while 1e39 and -3.5e38 do not.
  EXPECT_TRUE(shape::ParseWholeFloat("3.4e38", f));
  EXPECT_TRUE(shape::ParseWholeFloat("1e-50", f)); // too small: nearest value, as the stream reads it
  EXPECT_EQ(f, 0.0f);
  EXPECT_FALSE(shape::ParseWholeFloat("1e39", f));
  EXPECT_FALSE(shape::ParseWholeFloat("-3.5e38", f));
}

TEST(NumberText, IntegersAreReadOnlyWholeAndInRange)
{
  long long v = 0;
  EXPECT_TRUE(shape::ParseWholeInteger("-42", v));
  EXPECT_EQ(v, -42);
  EXPECT_TRUE(shape::ParseWholeInteger("+7", v));
  EXPECT_EQ(v, 7);
  for (const char* bad : {"1.0", "1e3", "1x", "", "+", "99999999999999999999", " 3"})
    EXPECT_FALSE(shape::ParseWholeInteger(bad, v)) << bad;
  // Both bounds are inclusive: INT_MAX itself passes, and one more is refused although a long long
  // could hold it.
  EXPECT_TRUE(shape::ParseWholeInteger("2147483647", INT_MIN, INT_MAX, v));
  EXPECT_FALSE(shape::ParseWholeInteger("2147483648", INT_MIN, INT_MAX, v));
  EXPECT_FALSE(shape::ParseWholeInteger("-1", 0, 10, v));
}

// Under a locale whose decimal mark is a comma (scripts/setup makes de_DE.UTF-8), for the C
// library and the standard streams alike, numbers are still read with a point.
TEST(NumberText, DecimalPointDoesNotDependOnTheLocale)
{
  // This check has to come first, because constructing std::locale with an unknown name throws.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed (scripts/setup generates it), so a comma-decimal "
                    "locale cannot be tried";
  std::locale::global(std::locale("de_DE.UTF-8"));
  // Declared before the assertions, so the destructor restores the locale even when a failed
  // ASSERT leaves the test early.
  struct Restore
  {
    ~Restore()
    {
      std::locale::global(std::locale::classic());
      std::setlocale(LC_ALL, "C");
    }
  } restore;
  // The locale is in force: the C library itself now reads a comma.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);

  double v = 0;
  EXPECT_TRUE(shape::ParseWholeReal("1.5", v));
  EXPECT_DOUBLE_EQ(v, 1.5);
  EXPECT_FALSE(shape::ParseWholeReal("1,5", v));
  float f = 0;
  EXPECT_TRUE(shape::ParseWholeFloat("-2.25e1", f));
  EXPECT_EQ(f, -22.5f);
  EXPECT_FALSE(shape::ParseWholeFloat("2,25", f));
}

} // namespace
