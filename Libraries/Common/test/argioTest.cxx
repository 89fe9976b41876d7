/*
 * Checks the command-line helpers: finding options, reading their values as text or numbers,
 * cutting a file name to its base and splitting a list of numbers. Args builds the argument vector
 * that the lookup tests pass in, and takeString copies and frees the strings the helpers return.
 * Options are matched by substring, so a short pattern can hit a longer argument, and the first
 * hit decides which value is read.
 */
#include "argio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// Holds an argument vector ending with a null entry.
struct Args
{
  // The pointers refer into texts, so texts must not change after construction, and a copied Args
  // would still point into the original's strings.
  explicit Args(std::vector<std::string> a) : texts(std::move(a))
  {
    for (auto& t : texts)
      pointers.push_back(t.c_str());
    // The helpers get no argument count, so this entry is what marks the end.
    pointers.push_back(nullptr);
  }
  const char** argv() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<const char*> pointers;
};

// Takes ownership of s, which must come from malloc. Null becomes a marker text, so that a missing
// string and an empty one compare differently.
std::string takeString(char* s)
{
  std::string r = s != nullptr ? s : "<null>";
  std::free(s);
  return r;
}

TEST(Argio, ExistsMatchesDashedArgumentsBySubstring)
{
  struct Case
  {
    std::vector<std::string> args;
    const char* option;
    int expected;
  } cases[] = {
    {{"prog", "in.mha", "-vxml"}, "-v", 1},              // "-v" lies inside "-vxml"
    {{"prog", "case-v1.mha"}, "-v", 0},                  // a path never switches an option on
    {{"prog", "post-op/hippo-labels.nii.gz"}, "-label", 0},
    {{"prog-outbase"}, "-outbase", 0},                   // the program name is never matched
    {{"prog", "-var", "1"}, "-v", 1},
    {{"prog", "paraOut"}, "paraOut", 1},                 // a pattern without a dash keeps substring matching
    {{"prog", "x-paraOut"}, "paraOut", 1},
    {{"prog"}, "-v", 0},
  };
  for (auto& c : cases)
  {
    Args a(c.args);
    EXPECT_EQ(ipExistsArgument(a.argv(), c.option), c.expected) << c.args.back() << " " << c.option;
  }
}

TEST(Argio, GettersTakeTheFirstMatchAndItsFollowingValue)
{
  // Order matters here: "-n" stands before "-neg", which also contains it, so looking up "-n"
  // reads 12abc.
  Args a({"prog", "in.mha", "-iter", "20", "-iter", "30", "-outbase", "-v", "-rms", "1e-2", "-n", "12abc", "-m", "abc",
          "-big", "99999999999", "-neg", "-99999999999"});
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-iter", 5), 20);
  // The next argument is the value even when it looks like an option itself.
  EXPECT_EQ(takeString(ipGetStringArgument(a.argv(), "-outbase", nullptr)), "-v");
  EXPECT_DOUBLE_EQ(ipGetDoubleArgument(a.argv(), "-rms", 0.5), 0.01);
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-n", 0), 12);
  // Text without a leading number gives 0, not the default 7; defaults are for absent options.
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-m", 7), 0);
  EXPECT_DOUBLE_EQ(ipGetDoubleArgument(a.argv(), "-m", 7), 0.0);
  // Values beyond int end at the nearest limit instead of wrapping round.
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-big", 0), 2147483647);
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-neg", 0), -2147483647 - 1);
  // Absent options give their defaults.
  EXPECT_EQ(ipGetIntArgument(a.argv(), "-label", 1), 1);
  EXPECT_DOUBLE_EQ(ipGetDoubleArgument(a.argv(), "-absent", 2.5), 2.5);
  EXPECT_EQ(takeString(ipGetStringArgument(a.argv(), "-absent", nullptr)), "<null>");
  EXPECT_EQ(takeString(ipGetStringArgument(a.argv(), "-absent", "output.mha")), "output.mha");
}

TEST(Argio, FloatGetterNarrowsToSinglePrecision)
{
  Args a({"prog", "--mesh", "m--quit.vtk", "--zoom", "0.1", "--br", "255", "--bg", "x", "--distMapMax", "6.28abc"});
  // Holds only for a result rounded to float, since 0.1f and the double 0.1 differ.
  EXPECT_EQ(ipGetFloatArgument(a.argv(), "--zoom", -1), 0.1f);
  EXPECT_EQ(ipGetFloatArgument(a.argv(), "--br", 0), 255.0f);
  EXPECT_EQ(ipGetFloatArgument(a.argv(), "--bg", 7), 0.0f);
  EXPECT_EQ(ipGetFloatArgument(a.argv(), "--distMapMax", -1), 6.28f);
  EXPECT_EQ(ipGetFloatArgument(a.argv(), "--pvalue", -1), -1.0f);
  // A "--" pattern is looked for only in arguments that begin with "-": the file name does not
  // switch batch mode on.
  EXPECT_EQ(ipExistsArgument(a.argv(), "--quit"), 0);
  EXPECT_EQ(fatof("3.14"), 3.14f);
}

TEST(ArgioDeathTest, MissingValueEndsWithStatusMinusOne)
{
  Args a({"prog", "in.mha", "-iterations"});
  // The pattern "-iter" hits "-iterations", and the message names the argument as it was given,
  // not the pattern.
  const std::string message = "Error: ipGetArgument: argument value of option \"-iterations\" is missing!";
  // An exit status keeps only its low eight bits, so -1 is seen as 255.
  EXPECT_EXIT(ipGetIntArgument(a.argv(), "-iter", 0), testing::ExitedWithCode(255), message);
  EXPECT_EXIT(ipGetStringArgument(a.argv(), "-iter", nullptr), testing::ExitedWithCode(255), message);
  EXPECT_EXIT(ipGetDoubleArgument(a.argv(), "-iter", 0), testing::ExitedWithCode(255), message);
  EXPECT_EXIT(ipGetFloatArgument(a.argv(), "-iter", 0), testing::ExitedWithCode(255), message);
}

// Only dots after the last slash count: "run.2/case1.gipl.gz" keeps the dot of its folder and
// loses everything from ".gipl" on.
TEST(Argio, BaseNameCutsTheFileNameAtItsFirstDotAndKeepsTheDirectory)
{
  const std::pair<const char*, const char*> cases[] = {
    {"/data/case1.gipl.gz", "/data/case1"},
    {"case1", "case1"},
    {"./data/case1.gipl", "./data/case1"},
    {"run.2/case1.gipl.gz", "run.2/case1"},
    {"/data/run.2/case1.gipl", "/data/run.2/case1"},
    {"./case1.nii", "./case1"},
    {"", ""},
  };
  for (auto& [in, out] : cases)
    EXPECT_EQ(takeString(ipGetBaseName(in)), out) << in;
}

TEST(Argio, ExtractDoubleTokens)
{
  // An empty token between separators counts as 0, so "1,,2" gives 1, 0, 2, yet a trailing comma
  // adds nothing. In the quoted list the opening quote yields a leading 0, which uses up one of
  // the three places, so the 3 is not read.
  struct Case
  {
    const char* text;
    int max;
    std::vector<double> expected;
  } cases[] = {
    {"1,2,3", 3, {1, 2, 3}},
    {"0.5", 3, {0.5}},
    {"1,2,3,4", 3, {1, 2, 3}},
    {"1,,2", 3, {1, 0, 2}},
    {"1,2,", 3, {1, 2}},
    {"1,2, ", 3, {1, 2, 0}},
    {"\"1,2,3\"", 3, {0, 1, 2}},
    {"-1.5,+2", 3, {-1.5, 2}},
    {"abc", 3, {0}},
    {"", 3, {}},
    {"1,2", 0, {}},
    {"1;2;3", 3, {1, 2, 3}},
    {"1 2 3", 3, {1, 2, 3}},
    {"1, 2, 3", 3, {1, 2, 3}},
    {"1 ,2", 3, {1, 0, 2}},
    {"1e-3", 3, {0.001}},
    {"1x2x3", 3, {1}},
  };
  for (auto& c : cases)
  {
    // No expected value is -7, and max is at most 3, so values[n] stays inside the array and shows
    // whether anything was written past the count.
    double values[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    const int n = ipExtractDoubleTokens(values, c.text, c.max);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.text;
    for (int i = 0; i < n; ++i)
      EXPECT_DOUBLE_EQ(values[i], c.expected[i]) << c.text << " value " << i;
    EXPECT_EQ(values[n], -7) << "entries past the count keep their contents: " << c.text;
  }
}

// A token is cut after 254 characters. Of the 300 digits the second value gets 45, as the one at
// the cut goes to neither.
TEST(Argio, ExtractDoubleTokensSplitsOverlongTokens)
{
  const std::string text(300, '1');
  double values[3] = {0, 0, 0};
  ASSERT_EQ(ipExtractDoubleTokens(values, text.c_str(), 3), 2);
  EXPECT_DOUBLE_EQ(values[0], std::atof(std::string(254, '1').c_str()));
  EXPECT_DOUBLE_EQ(values[1], std::atof(std::string(45, '1').c_str()));
}

} // namespace
