#ifndef BATCHMAKE_APPLICATIONDESCRIPTION_H
#define BATCHMAKE_APPLICATIONDESCRIPTION_H

// An application description ("Name.bmm" in the applications folder): the program to start, the
// prefix of its option tags and its option blocks, in the same elements that the command-line
// programs print for "-vxml":
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <application>
//   <path>/usr/bin/montage</path>        (absolute, or a name looked up on PATH)
//   <prefix>-</prefix>                   ("-" or "--")
//   <option> <name/> <tag/> <description/> <required/> <nvalues/> <field>...</field> </option>
//   ...
//   </application>
//
// A field's <type> is "string", "int", "float", "flag" or "words" (a value split at blanks into
// several arguments).

#include <stdexcept>
#include <string>
#include <vector>

namespace batchmake
{

struct FieldDescription
{
  std::string name;
  std::string type;
  bool IsFlag() const { return type == "flag"; }
};

struct OptionDescription
{
  std::string name;
  std::string tag; // empty for a positional argument
  bool required = false;
  std::vector<FieldDescription> fields;

  int FindField(const std::string& fieldName) const;
};

struct ApplicationDescription
{
  std::string name;   // the name after "@" in the script
  std::string path;   // program to start
  std::string prefix; // put before every non-empty tag
  std::vector<OptionDescription> options;

  int FindOption(const std::string& optionName) const;
};

class DescriptionError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

// Parses the text of a description; throws DescriptionError naming what is wrong.
ApplicationDescription ParseApplicationDescription(const std::string& text, const std::string& name);

// Reads APPSDIR/Name.bmm; throws DescriptionError when it is missing or malformed.
ApplicationDescription ReadApplicationDescription(const std::string& appsDir, const std::string& name);

// Application names may hold only letters, digits, "_", "." and "-" (they become file names).
bool IsValidApplicationName(const std::string& name);

} // namespace batchmake

#endif
