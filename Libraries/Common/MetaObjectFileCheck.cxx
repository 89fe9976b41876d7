#include "MetaObjectFileCheck.h"

#include "FileCheckSupport.h"
#include "NumberText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace shape
{

namespace
{

using filecheck::isSpace;
using filecheck::refuse;
using filecheck::words;

bool isBlank(char c)
{
  return c == ' ' || c == '\t';
}

bool isKey(const std::string& key)
{
  if (key.empty() || key.size() > 254 || !(std::isalpha(static_cast<unsigned char>(key[0])) || key[0] == '_'))
    return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Element sizes of the value types the library's mesh reader handles.
int valueSize(const std::string& type)
{
  static const std::map<std::string, int> sizes = {
    {"MET_CHAR", 1}, {"MET_UCHAR", 1}, {"MET_SHORT", 2}, {"MET_USHORT", 2}, {"MET_INT", 4},
    {"MET_UINT", 4}, {"MET_LONG", 4},  {"MET_ULONG", 4}, {"MET_FLOAT", 4},  {"MET_DOUBLE", 8}};
  const auto it = sizes.find(type);
  return it == sizes.end() ? 0 : it->second;
}

// Corners of the cell types (the library compares the first three letters of a CellType).
int cellSize(const std::string& type)
{
  static const std::map<std::string, int> sizes = {{"VRT", 1}, {"LNE", 2}, {"TRI", 3}, {"QAD", 4}, {"PLY", 5},
                                                   {"TET", 4}, {"HEX", 8}, {"QED", 3}, {"QTR", 6}};
  const auto it = sizes.find(type);
  return it == sizes.end() ? 0 : it->second;
}

struct HeaderLine
{
  std::string key, value;
};

// Follows a Meta object file the way MetaScene, MetaMesh and MET_Read read it.
class Checker
{
public:
  Checker(const std::string& bytes, std::vector<MetaObjectExtent>* objects)
    : m_Bytes(bytes)
    , m_Objects(objects)
  {
  }

  void run()
  {
    HeaderLine first;
    if (!header(first))
      refuse("the file is empty");
    if (first.key != "ObjectType")
      refuse("the first line must be \"ObjectType = ...\", not a \"" + first.key + "\" line");
    if (first.value.compare(0, 5, "Scene") != 0)
    {
      begin(first.value);
      object(first.value, 0, false); // a file of one object without a scene header
      if (header(first))
        refuse("a second object follows a file's single object without a scene header");
      end(m_Bytes.size());
      return;
    }
    m_SceneDims = sceneHeader();
    int objects = 0;
    HeaderLine line;
    while (header(line))
    {
      if (line.key != "ObjectType")
        refuse("\"" + line.key + "\" line where an object must begin (\"ObjectType = ...\")");
      if (objects > 0)
        end(m_LineStart);
      begin(line.value);
      object(line.value, ++objects, true);
    }
    if (objects > 0)
      end(m_Bytes.size());
    if (objects != m_SceneObjects)
      refuse("the scene announces " + std::to_string(m_SceneObjects) + " objects (NObjects) but holds " +
             std::to_string(objects));
  }

private:
  // ----- object extents

  // An object begins at its "ObjectType" line, which header() has just read.
  void begin(const std::string& type)
  {
    m_Begin = m_LineStart;
    m_Type = type;
    m_Absent.clear();
  }

  // The object ends where the next begins, or with the file. Readers give the library each
  // object's bytes alone, so a section a mesh lacks is looked for up to here only.
  void end(std::size_t at)
  {
    for (const auto& absent : m_Absent)
      if (libraryFinds(absent.from, at, absent.keys))
        refuse(absent.name + ": a \"" + absent.keys[2] + "\" line further on would be read into this mesh, which has no " +
               absent.keys[2] + " section in its place");
    if (m_Objects != nullptr)
      m_Objects->push_back({m_Begin, at, m_Type});
  }

  // ----- header lines

  // The next header line: white space is skipped, then "Key = value" up to the line end.
  bool header(HeaderLine& line)
  {
    while (m_At < m_Bytes.size() && isSpace(m_Bytes[m_At]))
      ++m_At;
    if (m_At >= m_Bytes.size())
      return false;
    m_LineStart = m_At;
    const std::size_t end = std::min(m_Bytes.find('\n', m_At), m_Bytes.size());
    const std::string text = m_Bytes.substr(m_At, end - m_At);
    m_At = std::min(end + 1, m_Bytes.size());
    const auto separator = text.find_first_of("=:");
    std::string key = text.substr(0, separator == std::string::npos ? text.size() : separator);
    while (!key.empty() && isBlank(key.back()))
      key.pop_back();
    if (separator != std::string::npos && key.size() > 254)
      refuse(where() + "a key longer than 254 characters");
    if (separator == std::string::npos || !isKey(key))
      refuse(where() + "\"" + text.substr(0, 60) + "\" is not a \"Key = value\" header line");
    std::size_t v = separator;
    while (v < text.size() && (text[v] == '=' || text[v] == ':' || isBlank(text[v])))
      ++v;
    line.key = key;
    line.value = text.substr(v);
    while (!line.value.empty() && isSpace(line.value.back()))
      line.value.pop_back();
    if (text.size() - v > 254)
      refuse(where() + "the value of " + key + " is longer than 254 characters");
    return true;
  }

  std::string where() const
  {
    return "line " + std::to_string(std::count(m_Bytes.begin(), m_Bytes.begin() + m_LineStart, '\n') + 1) + ": ";
  }

  // Values of the numeric keys the library reads with its stream: exactly `count` whole numbers.
  std::vector<double> reals(const HeaderLine& line, std::size_t count)
  {
    const auto values = words(line.value);
    std::vector<double> result;
    for (const auto& value : values)
    {
      double v = 0;
      if (!ParseWholeReal(value, v))
        refuse(where() + line.key + " = \"" + line.value.substr(0, 60) + "\": \"" + value.substr(0, 40) +
               "\" is not a finite number");
      result.push_back(v);
    }
    if (result.size() != count)
      refuse(where() + line.key + " must hold " + std::to_string(count) + " number" + (count == 1 ? "" : "s") + ", not " +
             std::to_string(result.size()));
    return result;
  }

  long long integer(const HeaderLine& line, long long minimum, long long maximum)
  {
    const auto values = words(line.value);
    long long v = 0;
    if (values.size() != 1 || !ParseWholeInteger(values[0], minimum, maximum, v))
      refuse(where() + line.key + " = \"" + line.value.substr(0, 40) + "\" is not a whole number from " +
             std::to_string(minimum) + " to " + std::to_string(maximum));
    return v;
  }

  void emptyValue(const HeaderLine& line)
  {
    if (!line.value.empty())
      refuse(where() + "the \"" + line.key + " =\" line must end after its \"=\" (its data starts on the next line)");
  }

  // Keys every object may have (read by the library's object header); false for other keys.
  bool commonKey(const HeaderLine& line, int& dims)
  {
    const std::string& key = line.key;
    if (key == "NDims")
    {
      dims = static_cast<int>(integer(line, INT_MIN, INT_MAX));
      if (dims != 3)
        refuse(where() + "NDims must be 3, not " + std::to_string(dims));
      return true;
    }
    if (key == "ID" || key == "ParentID")
    {
      integer(line, INT_MIN, INT_MAX);
      return true;
    }
    if (key == "CompressedDataSize")
    {
      integer(line, 0, LLONG_MAX);
      return true;
    }
    if (key == "CompressedData")
    {
      if (!line.value.empty() && (line.value[0] == 'T' || line.value[0] == 't' || line.value[0] == '1'))
        refuse(where() + "compressed objects are not supported");
      return true;
    }
    if (key == "Color")
    {
      reals(line, 4);
      return true;
    }
    static const std::set<std::string> vectors = {"Position", "Origin", "Offset", "CenterOfRotation", "ElementSpacing"};
    static const std::set<std::string> matrices = {"TransformMatrix", "Rotation", "Orientation"};
    if (vectors.count(key) || matrices.count(key))
    {
      if (dims != 3)
        refuse(where() + key + " comes before NDims");
      reals(line, vectors.count(key) ? 3 : 9);
      return true;
    }
    return key == "Comment" || key == "AcquisitionDate" || key == "ObjectSubType" || key == "Name" ||
           key == "BinaryData" || key == "ElementByteOrderMSB" || key == "BinaryDataByteOrderMSB" ||
           key == "DistanceUnits" || key == "AnatomicalOrientation" || key == "ElementType";
  }

  int sceneHeader()
  {
    int dims = 0;
    std::set<std::string> keys;
    HeaderLine line;
    for (;;)
    {
      if (!header(line))
        refuse("the scene header ends before its NObjects line");
      if (!keys.insert(line.key).second)
        refuse(where() + line.key + " is given twice");
      if (line.key == "NObjects")
      {
        m_SceneObjects = static_cast<int>(integer(line, 0, INT_MAX));
        return dims;
      }
      if (line.key == "ObjectType")
        refuse(where() + "an object begins before the scene's NObjects line");
      commonKey(line, dims);
    }
  }

  // ----- objects

  void object(const std::string& type, int number, bool inScene)
  {
    const std::string name = inScene ? "object " + std::to_string(number) + " (" + type + ")" : type + " object";
    const bool mesh = type == "Mesh", group = type == "Group", ellipse = type == "Ellipse";
    if (!mesh && !group && !ellipse)
      refuse(name + ": objects of this kind are not read here (only meshes, groups and ellipses)");
    const char* terminator = mesh ? "Points" : group ? "EndGroup" : "Radius";
    int dims = m_SceneDims;
    m_NPoints = 0;
    m_NCellTypes = 1; // the library's default
    std::map<std::string, std::string> values;
    HeaderLine line;
    for (;;)
    {
      if (!header(line))
        refuse(name + ": the file ends before its \"" + terminator + "\" line");
      if (line.key == "ObjectType")
        refuse(where() + name + " ends before its \"" + terminator + "\" line");
      if (!values.emplace(line.key, line.value).second)
        refuse(where() + line.key + " is given twice");
      if (line.key == terminator)
        break;
      if (commonKey(line, dims))
        continue;
      if (mesh && line.key == "NPoints")
        m_NPoints = integer(line, 1, INT_MAX);
      else if (mesh && line.key == "NCellTypes")
        m_NCellTypes = static_cast<int>(integer(line, 0, 9));
      else if (mesh && (line.key == "PointType" || line.key == "PointDataType" || line.key == "CellDataType"))
      {
        if (valueSize(line.value) == 0)
          refuse(where() + line.key + " \"" + line.value + "\" is not a value type the reader handles");
      }
    }
    if (dims != 3)
      refuse(name + ": NDims is missing");
    if (ellipse)
    {
      reals(line, 3);
      return;
    }
    emptyValue(line);
    if (group)
      return;
    for (const char* required : {"NPoints", "PointType", "PointDataType", "CellDataType", "PointDim"})
      if (!values.count(required))
        refuse(name + ": " + required + " is missing");
    const auto binaryValue = values.find("BinaryData");
    const bool binary = binaryValue != values.end() && !binaryValue->second.empty() &&
                        (binaryValue->second[0] == 'T' || binaryValue->second[0] == 't' || binaryValue->second[0] == '1');
    meshData(name, binary, valueSize(values["PointType"]), valueSize(values["PointDataType"]),
             valueSize(values["CellDataType"]));
  }

  // ----- mesh lists

  void meshData(const std::string& name, bool binary, int pointSize, int pointDataSize, int cellDataSize)
  {
    // Points: identifier and three coordinates each.
    if (binary)
      block(m_NPoints * (4 + 3LL * pointSize), name + ": the binary point list");
    else
      textList(m_NPoints, 4, name + ": the point list", [&](long long i, std::string_view text) {
        if (i % 4 == 0)
        {
          long long id = 0;
          if (!ParseWholeInteger(text, 0, m_NPoints - 1, id))
            return "point identifiers must be whole numbers from 0 to " + std::to_string(m_NPoints - 1) + " (found \"" +
                   std::string(text.substr(0, 40)) + "\")";
        }
        else
        {
          float v = 0;
          if (!ParseWholeFloat(text, v))
            return "coordinate \"" + std::string(text.substr(0, 40)) + "\" is not a finite single-precision number";
        }
        return std::string();
      });

    for (int list = 0; list < m_NCellTypes; ++list)
    {
      std::map<std::string, std::string> values;
      long long cells = -1;
      int corners = 0;
      HeaderLine line;
      for (;;)
      {
        if (!header(line))
          refuse(name + ": the file ends before its cell list (\"Cells =\" line)");
        if (line.key != "CellType" && line.key != "NCells" && line.key != "Cells")
          refuse(where() + name + ": \"" + line.key + "\" line where a cell list header (CellType, NCells, Cells) must stand");
        if (!values.emplace(line.key, line.value).second)
          refuse(where() + line.key + " is given twice");
        if (line.key == "NCells")
          cells = integer(line, 0, INT_MAX);
        else if (line.key == "CellType" && (corners = cellSize(line.value)) == 0)
          refuse(where() + "unknown CellType \"" + line.value.substr(0, 40) + "\"");
        else if (line.key == "Cells")
          break;
      }
      emptyValue(line);
      if (cells < 0 || corners == 0)
        refuse(name + ": a cell list needs CellType and NCells before its \"Cells =\" line");
      if (binary)
        block(cells * (1 + corners) * 4LL, name + ": the binary cell list");
      else
        textList(cells, 1 + corners, name + ": the cell list", [&](long long, std::string_view text) {
          long long v = 0;
          return ParseWholeInteger(text, INT_MIN, INT_MAX, v)
                   ? std::string()
                   : "\"" + std::string(text.substr(0, 40)) + "\" is not a whole number";
        });
    }

    section(name, binary, "NCellLinks", "CellLinksSize", "CellLinks", 0);
    section(name, binary, "NPointData", "PointDataSize", "PointData", pointDataSize);
    section(name, binary, "NCellData", "CellDataSize", "CellData", cellDataSize);
  }

  // Binary data of the given size starts at the current position (after its header line).
  void block(long long bytes, const std::string& what)
  {
    if (bytes > INT_MAX)
      refuse(what + " is larger than the reader can take");
    if (bytes > static_cast<long long>(m_Bytes.size() - m_At))
      refuse(what + " needs " + std::to_string(bytes) + " bytes; the file holds " +
             std::to_string(m_Bytes.size() - m_At) + " after its header");
    m_At += static_cast<std::size_t>(bytes);
  }

  // The next word of a text list as the library's stream reads it (empty at the end of the file).
  std::string_view word()
  {
    while (m_At < m_Bytes.size() && isSpace(m_Bytes[m_At]))
      ++m_At;
    const std::size_t start = m_At;
    while (m_At < m_Bytes.size() && !isSpace(m_Bytes[m_At]))
      ++m_At;
    return std::string_view(m_Bytes).substr(start, m_At - start);
  }

  // Refuses the word that should have been entry i of a list of total numbers: a header line where
  // a number should be means the list is shorter than announced, else the word itself is wrong.
  [[noreturn]] void refuseEntry(const std::string& what, std::string_view text, long long i, long long total,
                                const std::string& problem)
  {
    const std::size_t at = static_cast<std::size_t>(text.data() - m_Bytes.data());
    const std::size_t lineStart = at == 0 ? 0 : m_Bytes.rfind('\n', at - 1) + 1;
    const std::size_t lineEnd = std::min(m_Bytes.find('\n', at), m_Bytes.size());
    if (text.empty() || m_Bytes.substr(lineStart, lineEnd - lineStart).find('=') != std::string::npos)
      refuse(what + " holds " + std::to_string(i) + " of the " + std::to_string(total) +
             " numbers its header announces (the file is cut short or its counts are wrong)");
    refuse(what + ": " + problem);
  }

  long long integerToken(const std::string& what, long long i, long long total)
  {
    const std::string_view text = word();
    long long v = 0;
    if (!ParseWholeInteger(text, INT_MIN, INT_MAX, v))
      refuseEntry(what, text, i, total, "\"" + std::string(text.substr(0, 40)) + "\" is not a whole number");
    return v;
  }

  // After a text list the library skips to the end of the line: one character after the last
  // number, then up to and including the next line end (the whole next line when the last number
  // ended its line).
  void listTail(const std::string& what, bool anyNumbers)
  {
    if (anyNumbers && m_At < m_Bytes.size())
      ++m_At;
    const std::size_t start = m_At;
    while (m_At < m_Bytes.size() && m_Bytes[m_At] != '\n')
      ++m_At;
    const std::string skipped = m_Bytes.substr(start, m_At - start);
    if (m_At < m_Bytes.size())
      ++m_At;
    const auto first = std::find_if(skipped.begin(), skipped.end(), [](char c) { return !isSpace(c); });
    if (first == skipped.end())
      return;
    if (std::isdigit(static_cast<unsigned char>(*first)) || *first == '-' || *first == '+' || *first == '.')
      refuse(what + " holds more numbers than its header announces");
    refuse(what + " must be followed by an empty line: the reader skips the line after it (\"" +
           skipped.substr(0, 40) + "\")");
  }

  // A text list of count entries of the given width; judge says what is wrong with entry i.
  template <class Judge>
  void textList(long long count, int width, const std::string& what, Judge judge)
  {
    const long long numbers = count * width;
    for (long long i = 0; i < numbers; ++i)
    {
      const std::string_view text = word();
      const std::string problem = text.empty() ? std::string("missing") : judge(i, text);
      if (!problem.empty())
        refuseEntry(what, text, i, numbers, problem);
    }
    listTail(what, numbers > 0);
  }

  // True when the library, looking for one of the keys from `from` on in an object that ends at
  // `n`, would find one.
  bool libraryFinds(std::size_t from, std::size_t n, const std::vector<std::string>& keys) const
  {
    std::size_t q = from;
    for (;;)
    {
      while (q < n && isSpace(m_Bytes[q]) && m_Bytes[q] != '=' && m_Bytes[q] != ':')
        ++q;
      const std::size_t start = q;
      while (q < n && m_Bytes[q] != '=' && m_Bytes[q] != ':' && m_Bytes[q] != '\r' && m_Bytes[q] != '\n' &&
             q - start < 500)
        ++q;
      if (q >= n || q - start >= 500)
        return false;
      std::size_t end = q;
      while (end > start + 1 && isBlank(m_Bytes[end - 1]))
        --end;
      const std::string name = m_Bytes.substr(start, end - start);
      for (const auto& key : keys)
        if (name == key)
          return true;
      const std::size_t lineEnd = m_Bytes.find('\n', q);
      if (lineEnd == std::string::npos || lineEnd >= n || lineEnd - q >= 499)
        return false;
      q = lineEnd + 1;
    }
  }

  // An optional trailing section of a mesh (cell links, point data, cell data). The library looks
  // for it from here to the end of what it reads, so a mesh without one must not hold one further
  // on (checked when the object's end is known).
  void section(const std::string& name, bool binary, const char* countKey, const char* sizeKey, const char* dataKey,
               int valueBytes)
  {
    const std::size_t here = m_At;
    HeaderLine line;
    const bool present = header(line) && (line.key == countKey || line.key == sizeKey || line.key == dataKey);
    if (!present)
    {
      m_At = here;
      m_Absent.push_back({here, {countKey, sizeKey, dataKey}, name});
      return;
    }
    long long count = -1, size = -1;
    std::set<std::string> seen;
    for (;;)
    {
      if (line.key != countKey && line.key != sizeKey && line.key != dataKey)
        refuse(where() + "\"" + line.key + "\" line inside the " + dataKey + " section");
      if (!seen.insert(line.key).second)
        refuse(where() + line.key + " is given twice");
      if (line.key == countKey)
        count = integer(line, 1, INT_MAX);
      else if (line.key == sizeKey)
        size = integer(line, 0, INT_MAX);
      else
        break;
      if (!header(line))
        refuse(name + ": the file ends inside its " + dataKey + " section");
    }
    emptyValue(line);
    // Text cell links are read by their count alone (the library's writer gives no size there).
    if (count < 0 || (size < 0 && (binary || valueBytes > 0)))
      refuse(name + ": the " + dataKey + " section needs " + countKey + " and " + sizeKey);
    if (valueBytes > 0)
    {
      // Entries of an identifier and one value, always binary.
      if (size != count * (4 + valueBytes))
        refuse(name + ": " + sizeKey + " " + std::to_string(size) + " does not match " + std::to_string(count) +
               " entries of " + std::to_string(4 + valueBytes) + " bytes");
      block(size, name + ": the " + std::string(dataKey) + " section");
      return;
    }
    // Cell links: identifier, count and that many cell identifiers each.
    if (binary)
    {
      const std::size_t start = m_At;
      block(size * 4, name + ": the cell links");
      long long at = 0;
      auto next = [&]() {
        if (at >= size)
          refuse(name + ": the cell links hold fewer entries than NCellLinks announces");
        unsigned char b[4];
        for (int k = 0; k < 4; ++k)
          b[k] = static_cast<unsigned char>(m_Bytes[start + 4 * at + k]);
        ++at;
        return static_cast<long long>(static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t(b[3]) << 24)));
      };
      for (long long j = 0; j < count; ++j)
      {
        next();
        const long long links = next();
        if (links < 0 || links > size - at)
          refuse(name + ": a cell link claims " + std::to_string(links) + " cells, which do not fit");
        at += links;
      }
      return;
    }
    const std::string what = name + ": the cell links";
    long long read = 0; // numbers read so far, for messages
    for (long long j = 0; j < count; ++j)
    {
      integerToken(what, read, read + 2);
      const long long links = integerToken(what, read + 1, read + 2);
      read += 2;
      if (links < 0 || links > static_cast<long long>(m_Bytes.size() - m_At))
        refuse(what + ": a link claims " + std::to_string(links) + " cells");
      for (long long k = 0; k < links; ++k, ++read)
        integerToken(what, read, read + links - k);
    }
    listTail(what, true);
  }

  struct AbsentSection
  {
    std::size_t from;
    std::vector<std::string> keys; // count, size and data key
    std::string name;
  };

  const std::string& m_Bytes;
  std::vector<MetaObjectExtent>* m_Objects;
  std::size_t m_Begin = 0;
  std::string m_Type;
  std::vector<AbsentSection> m_Absent;
  std::size_t m_At = 0;
  std::size_t m_LineStart = 0;
  int m_SceneDims = 0;
  int m_SceneObjects = 0;
  long long m_NPoints = 0;
  int m_NCellTypes = 1;
};

} // namespace

std::string MetaObjectFileProblem(const std::string& fileName)
{
  return filecheck::problemOf(fileName, [](const std::string& bytes) { Checker(bytes, nullptr).run(); });
}

std::string MetaObjectFileProblem(const std::string& fileName, std::string& bytes, std::vector<MetaObjectExtent>& objects)
{
  objects.clear();
  try
  {
    bytes = filecheck::readWholeFile(fileName);
    Checker(bytes, &objects).run();
  }
  catch (const filecheck::Refusal& refusal)
  {
    objects.clear();
    return refusal.what;
  }
  return "";
}

} // namespace shape
