/*
 * Turns the XML text of an application description into an ApplicationDescription in two passes.
 * XmlReader first builds a tree of Node elements by recursive descent; ParseApplicationDescription
 * then walks the tree, copies the values out and checks them against each other.
 * ReadApplicationDescription goes before both, checking the name and loading the file, and puts
 * the file's path in front of their messages. Malformed input ends in a DescriptionError, so a
 * caller never gets a half-filled description.
 */
#include "ApplicationDescription.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace batchmake
{

namespace
{

// A small reader for the element-only XML of the descriptions: elements, text, the five
// predefined entities, comments and the declaration. Attributes are not used and are refused.
struct Node
{
  std::string name;
  // Holds the character data between the child elements, joined and untrimmed; ChildText trims it
  // on use.
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
  // Line of the start tag, kept because later checks have no reading position to report.
  int line = 0;

  // Returns the first match, so a repeated element such as a second <path> is ignored. The pointer
  // belongs to this node and is null when there is no such child.
  const Node* Child(const std::string& childName) const
  {
    for (const auto& c : children)
      if (c->name == childName)
        return c.get();
    return nullptr;
  }
};

// Works with one cursor, m_Pos, that each reading method leaves just past what it took. Only a
// reference to the text is kept, so the text must outlive the reader.
class XmlReader
{
public:
  explicit XmlReader(const std::string& text) : m_Text(text) {}

  std::unique_ptr<Node> ReadDocument()
  {
    SkipMisc();
    // A DOCTYPE passes this test but is refused in ReadElement, because "!" cannot start a name.
    if (m_Pos >= m_Text.size() || m_Text[m_Pos] != '<')
      Fail("expected the root element");
    auto root = ReadElement();
    SkipMisc();
    if (m_Pos != m_Text.size())
      Fail("text after the root element");
    return root;
  }

private:
  [[noreturn]] void Fail(const std::string& what) const
  {
    throw DescriptionError("line " + std::to_string(Line()) + ": " + what);
  }

  // Counts line feeds from the start of the text up to m_Pos, so errors must be raised while the
  // cursor still stands at the fault. ReadElement calls it for every element, so its cost grows
  // with the text.
  int Line() const
  {
    int line = 1;
    for (size_t i = 0; i < m_Pos && i < m_Text.size(); ++i)
      line += m_Text[i] == '\n';
    return line;
  }

  bool StartsWith(const char* s) const { return m_Text.compare(m_Pos, std::char_traits<char>::length(s), s) == 0; }

  void SkipUntil(const char* end)
  {
    // On failure m_Pos has not moved, so the message names the line where the comment or
    // instruction began.
    const size_t e = m_Text.find(end, m_Pos);
    if (e == std::string::npos)
      Fail(std::string("missing \"") + end + "\"");
    m_Pos = e + std::char_traits<char>::length(end);
  }

  // Blanks, comments and processing instructions between elements.
  void SkipMisc()
  {
    // Loops because blanks, comments and instructions may follow one another in any order.
    for (;;)
    {
      // The cast is needed because isspace is undefined for negative values, which bytes above 127
      // may have as plain char.
      while (m_Pos < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_Pos])))
        ++m_Pos;
      if (StartsWith("<?"))
        SkipUntil("?>");
      else if (StartsWith("<!--"))
        SkipUntil("-->");
      else
        return;
    }
  }

  // Takes the longest run of allowed characters with no special rule for the first one. An empty
  // run is an error, which is how "<" before a blank or "!" is refused.
  std::string ReadName()
  {
    const size_t start = m_Pos;
    while (m_Pos < m_Text.size() &&
           (std::isalnum(static_cast<unsigned char>(m_Text[m_Pos])) || m_Text[m_Pos] == '_' ||
            m_Text[m_Pos] == '-' || m_Text[m_Pos] == '.' || m_Text[m_Pos] == ':'))
      ++m_Pos;
    if (m_Pos == start)
      Fail("expected an element name");
    return m_Text.substr(start, m_Pos - start);
  }

  // Copies [from, to) and decodes entities once: "&amp;lt;" becomes "&lt;", not "<". Numeric
  // references such as "&#65;" count as unknown.
  void AppendText(std::string& out, size_t from, size_t to)
  {
    for (size_t i = from; i < to; ++i)
    {
      if (m_Text[i] != '&')
      {
        out += m_Text[i];
        continue;
      }
      static const std::pair<const char*, char> entities[] = {
        { "&lt;", '<' }, { "&gt;", '>' }, { "&amp;", '&' }, { "&quot;", '"' }, { "&apos;", '\'' }
      };
      bool known = false;
      for (const auto& e : entities)
        if (m_Text.compare(i, std::char_traits<char>::length(e.first), e.first) == 0)
        {
          out += e.second;
          // Stops on the ";" since the loop adds one more: "&lt;" at 10 sets i to 13, and reading
          // goes on at 14.
          i += std::char_traits<char>::length(e.first) - 1;
          known = true;
          break;
        }
      if (!known)
      {
        // Moves the cursor to the entity so that Fail reports its line, not the line where the
        // text began.
        m_Pos = i;
        Fail("unknown entity");
      }
    }
  }

  // Expects m_Pos at "<" and returns with it just past the element's last ">". Child elements are
  // read by recursion, so nesting depth uses stack.
  std::unique_ptr<Node> ReadElement()
  {
    auto node = std::make_unique<Node>();
    node->line = Line();
    ++m_Pos; // '<'
    node->name = ReadName();
    while (m_Pos < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_Pos])))
      ++m_Pos;
    if (StartsWith("/>"))
    {
      m_Pos += 2;
      return node;
    }
    // Attributes are refused here: after the name and blanks only "/>" or ">" may follow.
    if (!StartsWith(">"))
      Fail("malformed start tag <" + node->name + ">");
    ++m_Pos;
    for (;;)
    {
      // Each round takes the text up to the next "<" and then decides between comment, end tag and
      // child. The comment test must come before the child case, which would try to read "!" as a
      // name. Text on both sides of a comment is joined: "a<!-- x -->b" gives "ab".
      const size_t lt = m_Text.find('<', m_Pos);
      if (lt == std::string::npos)
        Fail("element <" + node->name + "> is not closed");
      AppendText(node->text, m_Pos, lt);
      m_Pos = lt;
      if (StartsWith("<!--"))
        SkipUntil("-->");
      else if (StartsWith("</"))
      {
        m_Pos += 2;
        const std::string closing = ReadName();
        // Names must match exactly, case included, which enforces proper nesting.
        if (closing != node->name)
          Fail("</" + closing + "> closes <" + node->name + ">");
        while (m_Pos < m_Text.size() && std::isspace(static_cast<unsigned char>(m_Text[m_Pos])))
          ++m_Pos;
        if (!StartsWith(">"))
          Fail("malformed end tag </" + closing + ">");
        ++m_Pos;
        return node;
      }
      else
        node->children.push_back(ReadElement());
    }
  }

  const std::string& m_Text;
  size_t m_Pos = 0;
};

// Narrows the half-open range [b, e) from both ends. For a text of blanks alone b meets e and the
// result is empty.
std::string Trim(const std::string& s)
{
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
    ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
    --e;
  return s.substr(b, e - b);
}

// required asks only that the element is there: <path/> passes and gives an empty text, so callers
// that need content test for that themselves.
std::string ChildText(const Node& node, const std::string& childName, bool required)
{
  const Node* c = node.Child(childName);
  if (!c)
  {
    if (required)
      throw DescriptionError("line " + std::to_string(node.line) + ": <" + node.name + "> has no <" + childName + ">");
    return std::string();
  }
  return Trim(c->text);
}

// A missing or empty element means false. Words such as "true" are refused, and the message gives
// the line of the enclosing element.
bool ReadBool(const Node& node, const std::string& childName)
{
  const std::string v = ChildText(node, childName, false);
  if (v.empty() || v == "0")
    return false;
  if (v == "1")
    return true;
  throw DescriptionError("line " + std::to_string(node.line) + ": <" + childName + "> must be 0 or 1, not \"" + v + "\"");
}

} // namespace

// The parser also calls this before adding a field, where -1 means the name is still free.
int OptionDescription::FindField(const std::string& fieldName) const
{
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i].name == fieldName)
      return static_cast<int>(i);
  return -1;
}

int ApplicationDescription::FindOption(const std::string& optionName) const
{
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].name == optionName)
      return static_cast<int>(i);
  return -1;
}

// The loop refuses "/", so the name stays a single file name inside the applications folder; "."
// and ".." would pass the loop and are excluded first.
bool IsValidApplicationName(const std::string& name)
{
  if (name.empty() || name == "." || name == "..")
    return false;
  for (const char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-')
      return false;
  return true;
}

ApplicationDescription ParseApplicationDescription(const std::string& text, const std::string& name)
{
  XmlReader reader(text);
  const auto root = reader.ReadDocument();
  if (root->name != "application")
    throw DescriptionError("the root element is <" + root->name + ">, not <application>");

  ApplicationDescription app;
  // The name comes from the caller; the description itself does not supply it.
  app.name = name;
  app.path = ChildText(*root, "path", true);
  if (app.path.empty())
    throw DescriptionError("the program path is empty");
  app.prefix = ChildText(*root, "prefix", true);
  if (app.prefix != "-" && app.prefix != "--")
    throw DescriptionError("the option prefix must be \"-\" or \"--\", not \"" + app.prefix + "\"");

  static const std::set<std::string> types = { "string", "int", "float", "flag", "words" };
  std::set<std::string> names;
  for (const auto& child : root->children)
  {
    // Other children, such as path and prefix, are passed over here without an error.
    if (child->name != "option")
      continue;
    const Node& o = *child;
    OptionDescription option;
    option.name = ChildText(o, "name", true);
    option.tag = ChildText(o, "tag", false);
    option.required = ReadBool(o, "required");
    // Start of the later messages about this option. An empty name gets its own message, as there
    // is nothing to quote.
    const std::string where = "line " + std::to_string(o.line) + ": option \"" + option.name + "\"";
    if (option.name.empty())
      throw DescriptionError("line " + std::to_string(o.line) + ": an option without a name");
    // insert reports false in second when the name was already there. Option names must be unique
    // because FindOption returns only the first match.
    if (!names.insert(option.name).second)
      throw DescriptionError(where + " is declared twice");
    for (const auto& f : o.children)
    {
      if (f->name != "field")
        continue;
      FieldDescription field;
      field.name = ChildText(*f, "name", true);
      field.type = ChildText(*f, "type", true);
      if (field.name.empty())
        throw DescriptionError(where + " has a field without a name");
      if (!types.count(field.type))
        throw DescriptionError(where + ": field \"" + field.name + "\" has the unknown type \"" + field.type + "\"");
      // Field names need to be unique only within their option; two options may both have a field
      // "value".
      if (option.FindField(field.name) >= 0)
        throw DescriptionError(where + ": field \"" + field.name + "\" is declared twice");
      option.fields.push_back(field);
    }
    // Checked after all fields are read, and flag fields count too. The comparison is between
    // texts, so "02" does not match two fields. A missing or empty <nvalues> skips the check.
    const std::string nvalues = ChildText(o, "nvalues", false);
    if (!nvalues.empty() && nvalues != std::to_string(option.fields.size()))
      throw DescriptionError(where + " declares " + nvalues + " values but has " +
                             std::to_string(option.fields.size()) + " fields");
    if (option.tag.empty())
      for (const auto& field : option.fields)
        if (field.IsFlag())
          throw DescriptionError(where + " has no tag, so its flag field \"" + field.name + "\" cannot be passed");
    app.options.push_back(option);
  }
  return app;
}

ApplicationDescription ReadApplicationDescription(const std::string& appsDir, const std::string& name)
{
  // Tested before the name becomes part of a path. With "apps" and "montage" the file is
  // "apps/montage.bmm".
  if (!IsValidApplicationName(name))
    throw DescriptionError("\"" + name + "\" is not a valid application name");
  const std::string path = appsDir + "/" + name + ".bmm";
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw DescriptionError("unknown application \"" + name + "\": cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  try
  {
    return ParseApplicationDescription(text.str(), name);
  }
  catch (const DescriptionError& e)
  {
    throw DescriptionError(path + ": " + e.what());
  }
}

} // namespace batchmake
