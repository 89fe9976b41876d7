/*
 * Drops the carriage return after std::getline, so a bare "\r\n" reads as empty.
 */
#include "TextLine.h"

namespace shape
{

bool ReadTextLine(std::istream& in, std::string& line)
{
  if (!std::getline(in, line))
    return false;
  DropCarriageReturn(line);
  return true;
}

} // namespace shape
