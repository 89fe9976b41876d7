/*
 * Reduces a path to a case name, looking up the last dot afresh after each cut.
 */
#include "CaseBaseName.h"

namespace shape
{

std::string CaseBaseName(const std::string& path)
{
  const auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto lastExtension = [&name]() -> std::string::size_type {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
  };
  for (auto dot = lastExtension(); dot != std::string::npos; dot = lastExtension())
  {
    // Only the start of the extension is compared, so "a.nii.zip" first loses ".zip" and ends as
    // "a".
    if (name.compare(dot, 3, ".gz") != 0 && name.compare(dot, 2, ".z") != 0)
      break;
    name.erase(dot);
  }
  const auto dot = lastExtension();
  if (dot != std::string::npos)
    name.erase(dot);
  return name;
}

} // namespace shape
