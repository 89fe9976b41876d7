#include "OutputFile.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

// A leftover temporary file must never look like an output: hidden, and holding nothing of the
// target's name but the ending that tells writers the format.
TEST(OutputFile, TemporaryNamesAreHiddenBesideTheTargetAndKeepOnlyTheFormatEnding)
{
  const struct
  {
    const char* target;
    const char* folder;
    const char* ending;
  } cases[] = {
    {"out/Mesh/case1_pp.gipl.gz", "out/Mesh/", ".gipl.gz"},
    {"Template/meshList_meanAll.meta", "Template/", ".meta"},
    {"/k/case.1_pp_surfKORVEL.coef", "/k/", ".coef"},
    {"a.nii.gz", "", ".nii.gz"},
    {"data.gz", "", ".gz"},
    {"Quorrax.bms", "", ".bms"},
    {"noext", "", ""},
    {"d/.hidden", "d/", ""},
  };
  for (const auto& c : cases)
  {
    const std::string t = shape::TemporaryPathFor(c.target);
    SCOPED_TRACE(t);
    const std::string folder = c.folder, ending = c.ending;
    ASSERT_EQ(t.compare(0, folder.size() + 2, folder + ".~"), 0);
    const std::string name = t.substr(folder.size());
    ASSERT_GE(name.size(), ending.size());
    EXPECT_EQ(name.substr(name.size() - ending.size()), ending);
    // Between ".~" and the ending only the process number and a counter.
    EXPECT_EQ(name.substr(2, name.size() - 2 - ending.size()).find_first_not_of("0123456789-"), std::string::npos);
  }
  EXPECT_NE(shape::TemporaryPathFor("a.txt"), shape::TemporaryPathFor("a.txt"));
  const std::string folder = shape::TemporaryFolderFor("out/case.mhd");
  EXPECT_EQ(folder.rfind("out/.~", 0), 0u);
  EXPECT_EQ(folder.find("case"), std::string::npos);
}

// The temporary file goes away unless it is committed; a commit replaces the target.
TEST(OutputFile, TemporaryOutputIsRemovedUnlessCommitted)
{
  const std::string dir = shapetest::ScratchDir("temporary");
  std::string abandoned;
  {
    shape::TemporaryOutput output(dir + "/a.txt");
    abandoned = output.Path();
    shapetest::WriteFile(output.Path(), "half");
  }
  EXPECT_FALSE(shapetest::FileExists(abandoned));
  EXPECT_FALSE(shapetest::FileExists(dir + "/a.txt"));
  {
    shape::TemporaryOutput output(dir + "/a.txt");
    shapetest::WriteFile(output.Path(), "whole");
    ASSERT_TRUE(output.Commit());
  }
  EXPECT_EQ(shapetest::ReadFile(dir + "/a.txt"), "whole");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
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

// A write that fails after the file opened (here a file-size limit, as on a full disk) is
// reported, and leaves neither the target nor a temporary file.
TEST(OutputFile, WriteTextFileReportsAWriteCutShort)
{
  const std::string dir = shapetest::ScratchDir("limit");
  const std::string text(100000, 'x');
  for (const long long limit : {0LL, 4096LL, 99999LL})
  {
    SCOPED_TRACE(limit);
    EXPECT_EQ(shapetest::InChildWithFileSizeLimit(limit, [&] { return shape::WriteTextFile(dir + "/a.txt", text) ? 0 : 1; }), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EXPECT_EQ(shapetest::InChildWithFileSizeLimit(100000, [&] { return shape::WriteTextFile(dir + "/a.txt", text) ? 0 : 1; }), 0);
  EXPECT_EQ(shapetest::ReadFile(dir + "/a.txt"), text);
}
