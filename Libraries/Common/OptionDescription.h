#ifndef SHAPE_OPTIONDESCRIPTION_H
#define SHAPE_OPTIONDESCRIPTION_H

// The option description that the command-line programs print for "-vxml": one <option> block per
// option, every element on a line of its own, no declaration and no enclosing element. The
// pipeline's batch runner binds options and values by these names.

#include <ostream>
#include <string>
#include <vector>

namespace shape
{

struct OptionField
{
  std::string name;
  std::string type;      // "string", "int", "float" or "flag"
  bool external = false; // true only for the value of the positional input
};

struct OptionBlock
{
  std::string name;
  std::string tag; // the command-line option without its dash; empty for a positional input
  std::string description;
  bool required = false;
  std::vector<OptionField> fields;
};

void PrintOptionDescription(std::ostream& out, const std::vector<OptionBlock>& options);

} // namespace shape

#endif
