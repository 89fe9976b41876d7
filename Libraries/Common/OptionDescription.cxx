/*
 * Writes the options to the stream in vector order, each block giving its field count before the
 * fields themselves.
 */
#include "OptionDescription.h"

namespace shape
{

void PrintOptionDescription(std::ostream& out, const std::vector<OptionBlock>& options)
{
  for (size_t i = 0; i < options.size(); ++i)
  {
    const OptionBlock& o = options[i];
    // The number is the position in the vector, from 0, so reordering the options renumbers them.
    out << "<option>\n"
        << "<number>" << i << "</number>\n"
        << "<name>" << o.name << "</name>\n"
        << "<tag>" << o.tag << "</tag>\n"
        << "<description>" << o.description << "</description>\n"
        << "<required>" << (o.required ? 1 : 0) << "</required>\n"
        << "<nvalues>" << o.fields.size() << "</nvalues>\n";
    // Each field is marked required, even under an option that is not.
    for (const OptionField& f : o.fields)
      out << "<field>\n"
          << "<name>" << f.name << "</name>\n"
          << "<description></description>\n"
          << "<type>" << f.type << "</type>\n"
          << "<value></value>\n"
          << "<external>" << (f.external ? 1 : 0) << "</external>\n"
          << "<required>1</required>\n"
          << "</field>\n";
    out << "</option>\n";
  }
}

} // namespace shape
