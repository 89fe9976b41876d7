/*
 * Compares a table of paths with their expected case names and prints the input on a mismatch.
 */
#include "CaseBaseName.h"

#include <gtest/gtest.h>

TEST(CaseBaseName, StripsCompressionExtensionsThenOneMore)
{
  // A leading dot belongs to the name, and a trailing slash leaves it empty.
  const std::pair<const char*, const char*> cases[] = {
    {"/data/case1.gipl.gz", "case1"},
    {"case1.gipl", "case1"},
    {"case1", "case1"},
    {"./run.2/case1.nii.gz", "case1"},
    {"case1.nii.gz.gz", "case1"},
    {"case1.mha.z", "case1"},
    {"case1.v2.mha", "case1.v2"},
    {".hidden", ".hidden"},
    {".hidden.gz", ".hidden"},
    {"dir/", ""},
    {"a.zip", "a"},
  };
  for (auto& [in, out] : cases)
    EXPECT_EQ(shape::CaseBaseName(in), out) << in;
}
