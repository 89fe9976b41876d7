#include "OutputFile.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(OutputFile, TemporaryNamesAreHiddenBesideTheTargetAndKeepItsEnding)
{
  const std::string t = shape::TemporaryPathFor("out/Mesh/case1_pp.gipl.gz");
  EXPECT_EQ(t.rfind("out/Mesh/.~", 0), 0u) << t;
  const std::string ending = "-case1_pp.gipl.gz";
  ASSERT_GT(t.size(), ending.size());
  EXPECT_EQ(t.substr(t.size() - ending.size()), ending) << t;
  EXPECT_NE(shape::TemporaryPathFor("a.txt"), shape::TemporaryPathFor("a.txt"));
  EXPECT_EQ(shape::TemporaryPathFor("a.txt").rfind(".~", 0), 0u);
}

TEST(OutputFile, WriteTextFileReplacesTheTargetOrLeavesNothing)
{
  const std::string dir = shapetest::ScratchDir("write");
  ASSERT_TRUE(shape::WriteTextFile(dir + "/a.txt", "one"));
  ASSERT_TRUE(shape::WriteTextFile(dir + "/a.txt", "two"));
  EXPECT_EQ(shapetest::ReadFile(dir + "/a.txt"), "two");
  EXPECT_FALSE(shape::WriteTextFile(dir + "/missing/a.txt", "x"));
  // A target that is a folder cannot be replaced: the temporary file is cleaned up.
  std::filesystem::create_directory(dir + "/folder");
  std::filesystem::create_directory(dir + "/folder/inside");
  EXPECT_FALSE(shape::WriteTextFile(dir + "/folder", "x"));
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}
