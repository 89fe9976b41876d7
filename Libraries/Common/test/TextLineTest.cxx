#include "TextLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{

std::vector<std::string> Lines(const std::string& text)
{
  std::istringstream in(text);
  std::vector<std::string> lines;
  std::string line;
  while (shape::ReadTextLine(in, line))
    lines.push_back(line);
  return lines;
}

TEST(TextLine, LineEndsOfEitherKindAndAMissingLastOneGiveTheSameLines)
{
  const std::vector<std::string> expected{"a b", "", "c"};
  EXPECT_EQ(Lines("a b\n\nc\n"), expected);
  EXPECT_EQ(Lines("a b\r\n\r\nc\r\n"), expected);
  EXPECT_EQ(Lines("a b\n\r\nc"), expected);
  EXPECT_EQ(Lines(""), std::vector<std::string>{});
  // Only the carriage return of the line end goes; one inside a line is the line's own.
  EXPECT_EQ(Lines("x\ry\r\r\n"), std::vector<std::string>{"x\ry\r"});
}

} // namespace
