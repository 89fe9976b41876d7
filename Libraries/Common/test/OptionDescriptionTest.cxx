/*
 * Pins the exact text, line breaks included, that PrintOptionDescription writes for two options
 * with one field each.
 */
#include "OptionDescription.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(OptionDescription, PrintsNumberedBlocksOneElementPerLine)
{
  std::ostringstream out;
  // The two options take opposite flags: the first is required and its field external, the second
  // is neither, which shows as 1 and 0 in the blocks. The field's own required element is 1 in
  // both, even under the optional Iter. Numbering starts at 0.
  shape::PrintOptionDescription(out, {{"filename", "", "input dataset", true, {{"filename", "string", true}}},
                                      {"Iter", "iter", "number of iterations (default 500)", false, {{"iterValue", "int", false}}}});
  EXPECT_EQ(out.str(),
            "<option>\n<number>0</number>\n<name>filename</name>\n<tag></tag>\n<description>input dataset</description>\n"
            "<required>1</required>\n<nvalues>1</nvalues>\n<field>\n<name>filename</name>\n<description></description>\n"
            "<type>string</type>\n<value></value>\n<external>1</external>\n<required>1</required>\n</field>\n</option>\n"
            "<option>\n<number>1</number>\n<name>Iter</name>\n<tag>iter</tag>\n"
            "<description>number of iterations (default 500)</description>\n<required>0</required>\n<nvalues>1</nvalues>\n"
            "<field>\n<name>iterValue</name>\n<description></description>\n<type>int</type>\n<value></value>\n"
            "<external>0</external>\n<required>1</required>\n</field>\n</option>\n");
}
