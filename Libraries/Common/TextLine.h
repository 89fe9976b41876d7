#ifndef SHAPE_TEXTLINE_H
#define SHAPE_TEXTLINE_H

// Line reading for the toolbox's text files. Files written on another system may end their lines
// with a carriage return before the line feed, and the last line may have no line end at all:
// neither changes what a line holds.

#include <istream>
#include <string>

namespace shape
{

// The next line without its line end ("\n" or "\r\n"); a last line without a line end counts.
// False at the end of the stream, as std::getline.
bool ReadTextLine(std::istream& in, std::string& line);

// The text without one trailing carriage return, for lines split by other means.
inline void DropCarriageReturn(std::string& line)
{
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
}

} // namespace shape

#endif
