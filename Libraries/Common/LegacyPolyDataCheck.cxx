/*
 * Checks legacy VTK poly data twice over: as raw bytes before the reader opens the file, and as a
 * mesh already in memory, and also writes such files. The byte check is one forward pass with a
 * single read position: header first, then geometry sections in any order, then attribute sections
 * to the end of the file. Sections leave behind the point count, cell total and largest point
 * index, which later steps compare. Anything wrong goes to refuse, which the code relies on not to
 * return. Both checks share one rule for the smallest size of a cell, and both answer with an
 * empty string when nothing is wrong.
 */
#include "LegacyPolyDataCheck.h"

#include "FileCheckSupport.h"
#include "NumberText.h"
#include "OutputFile.h"

#include "vtkCellArray.h"
#include "vtkCellArrayIterator.h"
#include "vtkPolyData.h"
#include "vtkPolyDataWriter.h"
#include "vtkSmartPointer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace shape
{

namespace
{

using filecheck::isSpace;
using filecheck::lowerCase;
using filecheck::refuse;

// How the reader reads the values of an array type.
struct ArrayType
{
  // Spelled in lower case, because arrayType lowers the file's word before comparing.
  const char* name;
  int bytes;        // in a BINARY file, big-endian
  bool real;        // ASCII values are reals (else integers)
  // Inclusive limits for integers in text. In binary data only the sign of the minimum matters: it
  // tells binaryValue whether to extend the sign. The rows for reals hold 0 and 0, which are not
  // read.
  long long minimum, maximum;
};

// The 64-bit unsigned types stop at LLONG_MAX because values are parsed into a long long. A type
// without a row here is refused by arrayType.
const ArrayType arrayTypes[] = {
  {"unsigned_char", 1, false, 0, 255},
  {"char", 1, false, -128, 127},
  {"signed_char", 1, false, -128, 127},
  {"short", 2, false, SHRT_MIN, SHRT_MAX},
  {"unsigned_short", 2, false, 0, USHRT_MAX},
  {"int", 4, false, INT_MIN, INT_MAX},
  {"unsigned_int", 4, false, 0, UINT_MAX},
  {"vtkidtype", 4, false, INT_MIN, INT_MAX}, // written and read as int
  {"long", 8, false, LLONG_MIN, LLONG_MAX},
  {"unsigned_long", 8, false, 0, LLONG_MAX},
  {"vtktypeint64", 8, false, LLONG_MIN, LLONG_MAX},
  {"vtktypeuint64", 8, false, 0, LLONG_MAX},
  {"float", 4, true, 0, 0},
  {"double", 8, true, 0, 0},
};

// Follows a legacy file the way vtkDataReader and vtkPolyDataReader read it.
class Checker
{
public:
  // Only a reference is kept, so the bytes must outlive the checker.
  explicit Checker(const std::string& bytes)
    : m_Bytes(bytes)
  {
  }

  // Reads section by section until no word is left. The checks that need the whole file come after
  // the loop, because cell sections may stand before POINTS.
  void run()
  {
    header();
    std::string keyword;
    while (word(keyword))
    {
      keyword = lowerCase(keyword);
      if (keyword == "field")
        field();
      else if (keyword == "points")
        points();
      else if (keyword == "vertices" || keyword == "lines" || keyword == "polygons" || keyword == "triangle_strips")
        cells(keyword);
      else if (keyword == "point_data" || keyword == "cell_data")
      {
        // attributes reads on to the end of the file, so a geometry section that follows attribute
        // data is not accepted.
        attributes(keyword);
        break;
      }
      else
        refuse("unknown section \"" + keyword + "\"");
    }
    // Covers both a missing POINTS section (still -1) and one that announces 0 points.
    if (m_Points <= 0)
      refuse("the file holds no points");
    // Indices count from 0: with 8 points, index 7 passes and index 8 is refused. Without any
    // cells the largest index is still -1 and passes.
    if (m_LargestIndex >= m_Points)
      refuse("a cell names point " + std::to_string(m_LargestIndex) + ", but there are only " +
             std::to_string(m_Points) + " points");
  }

private:
  // ----- reading as the reader's stream does

  // ReadLine: one line of at most 255 characters; a longer one is cut there and skipped to its end.
  bool line(std::string& text)
  {
    if (m_At >= m_Bytes.size())
      return false;
    // Without a further line end, find gives npos and the minimum turns that into the end of the
    // file, so an unterminated last line still counts as a line.
    const auto end = std::min(m_Bytes.find('\n', m_At), m_Bytes.size());
    // A line of 300 characters yields its first 255, while the position still moves past all 300.
    text = m_Bytes.substr(m_At, std::min<std::size_t>(end - m_At, 255));
    m_At = std::min(end + 1, m_Bytes.size());
    return true;
  }

  // ">>": skips white space, then takes the run of other characters.
  bool word(std::string& text)
  {
    while (m_At < m_Bytes.size() && isSpace(m_Bytes[m_At]))
      ++m_At;
    // Only white space was left. The text keeps its former value, so callers must look at the
    // result.
    if (m_At >= m_Bytes.size())
      return false;
    const std::size_t start = m_At;
    // Stops on the white space behind the word without taking it. endOfBinaryHeader needs that,
    // since it looks for the line end that closes the header.
    while (m_At < m_Bytes.size() && !isSpace(m_Bytes[m_At]))
      ++m_At;
    text = m_Bytes.substr(start, m_At - start);
    return true;
  }

  // A keyword, name or type: the reader takes at most 255 characters of it.
  std::string name(const char* what)
  {
    std::string text;
    if (!word(text))
      refuse(std::string("the file ends before ") + what);
    if (text.size() > 255)
      refuse(std::string(what) + " longer than 255 characters");
    return text;
  }

  // The keyword must be given in lower case: only the file's word is lowered before the two are
  // compared.
  void expect(const char* keyword)
  {
    if (lowerCase(name(keyword)) != keyword)
      refuse(std::string("\"") + keyword + "\" expected");
  }

  // Reads one word that must be a whole number within the inclusive limits. Messages quote at most
  // 40 characters of a bad word, so a huge one cannot flood them.
  long long integer(const char* what, long long minimum, long long maximum)
  {
    std::string text;
    long long value = 0;
    if (!word(text))
      refuse(std::string("the file ends before ") + what);
    if (!ParseWholeInteger(text, minimum, maximum, value))
      refuse(std::string(what) + " \"" + text.substr(0, 40) + "\" is not a number from " + std::to_string(minimum) +
             " to " + std::to_string(maximum));
    return value;
  }

  // A count of entries: no larger than the bytes left, so the reader's allocation stays small.
  long long count(const char* what)
  {
    // The bound also keeps later products such as 3 * points or 4 * size far from overflowing.
    const long long value = integer(what, 0, LLONG_MAX);
    if (value > static_cast<long long>(m_Bytes.size()))
      refuse(std::string(what) + " " + std::to_string(value) + " is more than the file can hold");
    return value;
  }

  // The rest of the line before binary data (the reader's getline of at most 255 characters).
  void endOfBinaryHeader()
  {
    const auto end = m_Bytes.find('\n', m_At);
    // At most 254 characters may stand before the line end. The npos test comes first, as the
    // subtraction means nothing without a line end.
    if (end == std::string::npos || end - m_At >= 255)
      refuse("binary data must start on the line after its header");
    for (std::size_t i = m_At; i < end; ++i)
      if (!isSpace(m_Bytes[i]))
        refuse("text after a header before its binary data");
    // The data begins at the very next byte. No white space may be skipped here, because a data
    // byte can have the value of a blank or a line end.
    m_At = end + 1;
  }

  // Ends without a return value after refuse, so it depends on refuse never coming back.
  static const ArrayType& arrayType(const std::string& typeName)
  {
    const std::string type = lowerCase(typeName);
    for (const auto& t : arrayTypes)
      if (type == t.name)
        return t;
    refuse("arrays of type \"" + type + "\" are not supported");
  }

  // ReadArray: values of the type; keep receives them when the caller needs them.
  void array(const std::string& typeName, long long tuples, long long components, const char* what,
             std::vector<long long>* keep = nullptr)
  {
    const ArrayType& type = arrayType(typeName);
    const long long left = static_cast<long long>(m_Bytes.size() - m_At);
    // Every value takes at least one byte in either format. Dividing avoids an overflow in tuples
    // * components: with 100 bytes left and 3 components, 100 / 3 gives 33, so 34 tuples are
    // refused.
    if (components > 0 && tuples > left / components)
      refuse(std::string(what) + ": the file is too short for " + std::to_string(tuples) + " tuples");
    const long long values = tuples * components;
    // Only integer arrays fill keep; real values are checked and dropped in both formats.
    if (keep != nullptr)
      keep->reserve(static_cast<std::size_t>(values));
    if (m_Binary)
    {
      // An empty binary array has no data line to find. The position stays behind the type word,
      // and afterArray skips the rest of that line if it is blank.
      if (values > 0)
      {
        endOfBinaryHeader();
        // The first test counted one byte a value; this one uses the real width. Ten doubles need
        // 80 bytes, so with 79 left 79 / 8 gives 9 and the array is refused.
        if (values > static_cast<long long>(m_Bytes.size() - m_At) / type.bytes)
          refuse(std::string(what) + ": the binary data is cut short");
        // Any bit pattern is a valid integer, so integer arrays that nobody keeps are stepped over
        // unread. Reals are decoded to find infinities and NaN.
        if (keep != nullptr || type.real)
          for (long long i = 0; i < values; ++i)
            binaryValue(type, m_At + static_cast<std::size_t>(i) * type.bytes, what, keep);
        m_At += static_cast<std::size_t>(values) * type.bytes;
      }
    }
    else
    {
      std::string text;
      for (long long i = 0; i < values; ++i)
      {
        if (!word(text))
          refuse(std::string(what) + ": the file ends after " + std::to_string(i) + " of " + std::to_string(values) +
                 " values");
        if (type.real)
        {
          float f;
          double d;
          // The width of the type picks the parser. Only its success counts; the parsed number is
          // not used.
          if (type.bytes == 4 ? !ParseWholeFloat(text, f) : !ParseWholeReal(text, d))
            refuse(std::string(what) + ": \"" + text.substr(0, 40) + "\" is not a finite " + type.name + " number");
        }
        else
        {
          long long v = 0;
          if (!ParseWholeInteger(text, type.minimum, type.maximum, v))
            refuse(std::string(what) + ": \"" + text.substr(0, 40) + "\" is not a " + type.name + " number");
          if (keep != nullptr)
            keep->push_back(v);
        }
      }
    }
    // Runs for empty arrays too, in both formats.
    afterArray(components);
  }

  // Decodes one value at a position that the caller has already checked to lie within the file.
  void binaryValue(const ArrayType& type, std::size_t at, const char* what, std::vector<long long>* keep)
  {
    std::uint64_t bits = 0;
    // The first byte ends up highest: 00 00 01 02 gives 258.
    for (int k = 0; k < type.bytes; ++k)
      bits = (bits << 8) | static_cast<unsigned char>(m_Bytes[at + k]);
    if (type.real)
    {
      double v;
      if (type.bytes == 4)
      {
        std::uint32_t b32 = static_cast<std::uint32_t>(bits);
        float f;
        // The bits are copied, not converted: a cast from the integer would change the number
        // instead of reinterpreting it.
        std::memcpy(&f, &b32, 4);
        v = f;
      }
      else
        std::memcpy(&v, &bits, 8);
      if (!std::isfinite(v))
        refuse(std::string(what) + ": a value is not a finite number");
      return;
    }
    long long v;
    // Unsigned types need no sign, and an 8-byte value already fills the long long.
    if (type.minimum < 0 && type.bytes < 8)
    {
      // For a 4-byte int the shift is 32: FF FF FF FF is moved to the upper half and back down,
      // which turns 4294967295 into -1.
      const int shift = 64 - 8 * type.bytes; // sign extension
      v = static_cast<long long>(bits << shift) >> shift;
    }
    else
      v = static_cast<long long>(bits);
    if (keep != nullptr)
      keep->push_back(v);
  }

  // After every array the reader skips blank lines by peeking 256 characters ahead; a line of 256
  // blanks makes it peek forever. Then it looks for a METADATA block.
  void afterArray(long long components)
  {
    // Each pass removes one blank line; the loop ends at the first line with something on it or at
    // the end of the file.
    for (;;)
    {
      const std::size_t window = std::min<std::size_t>(256, m_Bytes.size() - m_At);
      std::size_t i = 0;
      while (i < window && (m_Bytes[m_At + i] == ' ' || m_Bytes[m_At + i] == '\r'))
        ++i;
      // Nothing but blanks in the window. A full window is the case that is refused; a shorter one
      // means that the file ends here, which is fine. An empty window at the very end also lands
      // here.
      if (i == window)
      {
        if (window == 256)
          refuse("a line of 256 or more blanks after an array");
        break;
      }
      // Text follows on this line. The position stays in front of its leading blanks, which the
      // next word skips.
      if (m_Bytes[m_At + i] != '\n')
        break;
      std::string skipped;
      line(skipped);
    }
    // The block is recognised only right at the read position, so blanks before the word on the
    // same line hide it.
    if (lowerCase(std::string_view(m_Bytes).substr(m_At, 8)) == "metadata")
      metadata(components);
  }

  // The block VTK's writer adds to an array that carries component names or an information
  // object, up to a blank line: component names (one word each) and an empty INFORMATION list are
  // taken; information keys are not.
  void metadata(long long components)
  {
    std::string text;
    // Takes the METADATA line itself.
    line(text);
    // The end of the file closes the block just as a blank line does.
    while (line(text))
    {
      // With CR LF line ends a blank line arrives as a lone CR, which would otherwise not be seen
      // as empty.
      if (!text.empty() && text.back() == '\r')
        text.pop_back();
      if (text.empty())
        return;
      const std::string lower = lowerCase(text);
      if (lower.compare(0, 15, "component_names") == 0)
      {
        std::string componentName;
        for (long long c = 0; c < components; ++c)
          if (!word(componentName))
            refuse("the METADATA block ends before its component names");
        // Without this the remainder behind the last name would be read as an empty line and end
        // the block too early.
        line(text); // the rest of the last name's line
      }
      else if (lower.compare(0, 11, "information") == 0)
      {
        const std::vector<std::string> parts = filecheck::words(text);
        // Stays -1 unless the line is exactly the keyword and one count; a count of 0 is accepted.
        long long keys = -1;
        if (parts.size() != 2 || !ParseWholeInteger(parts[1], 0, LLONG_MAX, keys))
          refuse("the METADATA block's INFORMATION line has no key count");
        if (keys > 0)
          refuse("information keys in METADATA blocks are not supported");
      }
      else
        refuse("METADATA line \"" + text.substr(0, 40) + "\" is not supported");
    }
  }

  // ----- the file's parts

  void header()
  {
    // Fixed order: version line, title line, format, DATASET type. The format and the version
    // found here decide how all later sections are read.
    std::string text;
    const std::string prefix = "# vtk DataFile Version";
    if (!line(text) || text.compare(0, prefix.size(), prefix) != 0)
      refuse("not a legacy VTK file (no \"" + prefix + "\" line)");
    // "# vtk DataFile Version 4.2" leaves " 4.2", read as 4, '.' and 2.
    std::istringstream version(text.substr(prefix.size()));
    int major = -1, minor = -1;
    char point = 0;
    if (!(version >> major >> point >> minor) || point != '.' || major < 1)
      refuse("unreadable file version \"" + text + "\"");
    // Chooses between the two cell layouts in cells: 4.2 means one list with counts, 5.1 means
    // offsets and connectivity.
    m_Version5 = major >= 5;
    // The title may be empty or hold anything; only its line must exist.
    if (!line(text))
      refuse("the file ends before its title line");
    const std::string format = lowerCase(name("ASCII or BINARY"));
    if (format != "ascii" && format != "binary")
      refuse("the format must be ASCII or BINARY, not \"" + format + "\"");
    m_Binary = format == "binary";
    expect("dataset");
    const std::string type = lowerCase(name("the data set type"));
    if (type != "polydata")
      refuse("not poly data (DATASET " + type + ")");
  }

  void points()
  {
    // The count starts at -1, so even a first section with 0 points counts as seen.
    if (m_Points >= 0)
      refuse("a second POINTS section");
    m_Points = count("the number of points");
    const std::string type = lowerCase(name("the point type"));
    if (type != "float" && type != "double")
      refuse("point coordinates must be float or double, not \"" + type + "\"");
    array(type, m_Points, 3, "POINTS");
  }

  // Records the index only. Its upper limit is tested at the end of run, when the number of points
  // is known.
  void noteIndex(long long index, const std::string& section)
  {
    if (index < 0)
      refuse(section + ": negative point index " + std::to_string(index));
    m_LargestIndex = std::max(m_LargestIndex, index);
  }

  // A cell of a section must have the points its kind needs.
  static void checkCellSize(const std::string& section, long long index, long long size)
  {
    // The section name must arrive in lower case; whatever is not one of the first three is taken
    // for triangle strips.
    const PolyCellKind kind = section == "vertices"  ? PolyCellKind::Vertex
                              : section == "lines"   ? PolyCellKind::Line
                              : section == "polygons" ? PolyCellKind::Polygon
                                                      : PolyCellKind::Strip;
    const std::string problem = PolyCellSizeProblem(kind, index, size);
    if (!problem.empty())
      refuse(problem);
  }

  // Checks one cell section in the layout of the file's version and adds its cells to the total
  // that CELL_DATA is held against.
  void cells(const std::string& section)
  {
    if (!m_SectionsSeen.insert(section).second)
      refuse("a second " + lowerCase(section) + " section");
    if (m_Version5)
    {
      // There is one offset more than there are cells. Two triangles have the header numbers 3 and
      // 6, the offsets 0 3 6 and six connectivity entries; neighbouring offsets differ by the
      // cell's size, 3 each.
      const long long offsetCount = count("the number of offsets");
      const long long size = count("the connectivity size");
      if (offsetCount < 1)
        return; // the reader takes an empty list and reads nothing more
      std::vector<long long> offsets, connectivity;
      expect("offsets");
      const std::string offsetType = lowerCase(name("the offset type"));
      if (offsetType != "vtktypeint64" && offsetType != "int")
        refuse("offsets must be vtktypeint64 or int");
      array(offsetType, offsetCount, 1, "OFFSETS", &offsets);
      expect("connectivity");
      const std::string connectivityType = lowerCase(name("the connectivity type"));
      if (connectivityType != "vtktypeint64" && connectivityType != "int")
        refuse("connectivity must be vtktypeint64 or int");
      array(connectivityType, size, 1, "CONNECTIVITY", &connectivity);
      // Must come before the sizes are taken: sorted offsets make every difference non-negative.
      // Equal neighbours pass here and mean a cell without points, which checkCellSize then
      // refuses.
      if (offsets.front() != 0 || offsets.back() != size || !std::is_sorted(offsets.begin(), offsets.end()))
        refuse(section + ": the offsets must rise from 0 to the connectivity size " + std::to_string(size));
      for (std::size_t cell = 0; cell + 1 < offsets.size(); ++cell)
        checkCellSize(section, static_cast<long long>(cell), offsets[cell + 1] - offsets[cell]);
      for (long long index : connectivity)
        noteIndex(index, section);
      m_Cells += offsetCount - 1;
      return;
    }
    // Each cell is its number of points followed by their indices. Two triangles give the header 2
    // 8 and a list such as 3 0 1 2 3 2 1 3.
    const long long cellCount = count("the number of cells");
    const long long size = count("the cell list size");
    std::vector<long long> list;
    list.reserve(static_cast<std::size_t>(size));
    if (m_Binary)
    {
      endOfBinaryHeader();
      // Entries are 4-byte integers in this layout, whatever the platform's id size.
      if (size > static_cast<long long>(m_Bytes.size() - m_At) / 4)
        refuse(section + ": the binary cell list is cut short");
      for (long long i = 0; i < size; ++i)
        binaryValue(arrayType("int"), m_At + static_cast<std::size_t>(i) * 4, section.c_str(), &list);
      m_At += static_cast<std::size_t>(size) * 4;
    }
    else
    {
      std::string text;
      long long value = 0;
      for (long long i = 0; i < size; ++i)
      {
        if (!word(text))
          refuse(section + ": the file ends after " + std::to_string(i) + " of the " + std::to_string(size) +
                 " numbers of the cell list");
        if (!ParseWholeInteger(text, INT_MIN, INT_MAX, value))
          refuse(section + ": \"" + text.substr(0, 40) + "\" in the cell list is not an integer");
        list.push_back(value);
      }
    }
    long long found = 0;
    // The position stands on the count of a cell each time round, and found is that cell's number.
    for (std::size_t at = 0; at < list.size(); ++found)
    {
      const long long corners = list[at];
      // With 8 entries and the position on 4, three entries remain, so a count of 4 is refused.
      // This keeps the index loop below within the list, and the lower limit of 1 keeps the walk
      // moving.
      if (corners < 1 || corners > static_cast<long long>(list.size() - at - 1))
        refuse(section + ": cell " + std::to_string(found) + " claims " + std::to_string(corners) +
               " points, which do not fit the list");
      checkCellSize(section, found, corners);
      for (long long k = 1; k <= corners; ++k)
        noteIndex(list[at + k], section);
      at += corners + 1;
    }
    // The list may be well formed and still hold another number of cells than announced.
    if (found != cellCount)
      refuse(section + ": the header announces " + std::to_string(cellCount) + " cells, the list holds " +
             std::to_string(found));
    m_Cells += found;
  }

  void field()
  {
    name("the field name");
    // Even the shortest array header, such as "a 1 0 int", takes 9 bytes, so a file cannot hold
    // more arrays than its size divided by 8.
    const long long arrays = integer("the number of field arrays", 0, static_cast<long long>(m_Bytes.size() / 8));
    for (long long i = 0; i < arrays; ++i)
    {
      // This name stands alone: no component count, tuple count, type or data follows it. The
      // match is case-sensitive.
      if (name("a field array name") == "NULL_ARRAY")
        continue;
      const long long components = integer("the number of components", 1, static_cast<long long>(m_Bytes.size()));
      const long long tuples = count("the number of tuples");
      array(name("the array type"), tuples, components, "FIELD array");
    }
  }

  // The outer loop takes one POINT_DATA or CELL_DATA section a turn, the inner loop its
  // attributes. The parameter is a copy because it is replaced when the other section begins.
  void attributes(std::string section)
  {
    std::set<std::string> seen;
    for (;;)
    {
      if (!seen.insert(section).second)
        refuse("a second " + std::string(section == "point_data" ? "POINT_DATA" : "CELL_DATA") + " section");
      const long long n = count("the number of attribute values");
      // Before any POINTS section this is -1, which no count can equal, so such a file is refused.
      // The cell total adds up all the cell sections read so far.
      const long long expected = section == "point_data" ? m_Points : m_Cells;
      if (n != expected)
        refuse(std::string(section == "point_data" ? "POINT_DATA" : "CELL_DATA") + " announces " + std::to_string(n) + " values for " + std::to_string(expected) +
               (section == "point_data" ? " points" : " cells"));
      std::string keyword;
      for (;;)
      {
        // The end of the file is a proper end only here, between two attributes.
        if (!word(keyword))
          return;
        keyword = lowerCase(keyword);
        if (keyword == "point_data" || keyword == "cell_data")
          break;
        if (keyword == "scalars")
        {
          name("the scalar name");
          const std::string type = name("the scalar type");
          // This word is either the optional number of components or already LOOKUP_TABLE. In
          // "SCALARS s float 3" it is 3, and the keyword is then read again.
          std::string key = name("LOOKUP_TABLE");
          long long components = 1;
          if (lowerCase(key) != "lookup_table")
          {
            if (!ParseWholeInteger(key, 1, 9, components))
              refuse("the number of scalar components must be 1 to 9, not \"" + key.substr(0, 40) + "\"");
            key = name("LOOKUP_TABLE");
          }
          if (lowerCase(key) != "lookup_table")
            refuse("SCALARS needs a LOOKUP_TABLE line");
          name("the lookup table name");
          array(type, n, components, "SCALARS");
        }
        else if (keyword == "color_scalars")
        {
          // Colours are reals from 0 to 1 in a text file and bytes in a binary one.
          name("the colour scalar name");
          const long long components = integer("the number of colour components", 1, 9);
          array(m_Binary ? "unsigned_char" : "float", n, components, "COLOR_SCALARS");
        }
        else if (keyword == "vectors" || keyword == "normals" || keyword == "tensors" || keyword == "tensors6")
        {
          name("the attribute name");
          const int components = keyword == "tensors" ? 9 : keyword == "tensors6" ? 6 : 3;
          array(name("the attribute type"), n, components, "attribute");
        }
        else if (keyword == "texture_coordinates")
        {
          name("the texture coordinate name");
          const long long dimension = integer("the texture coordinate dimension", 1, 3);
          array(name("the texture coordinate type"), n, dimension, "TEXTURE_COORDINATES");
        }
        else if (keyword == "lookup_table")
        {
          name("the lookup table name");
          // Each entry has four values, so a table of 256 entries takes 1024 bytes in binary, one
          // byte a value, or 1024 reals in text.
          const long long size = count("the lookup table size");
          if (m_Binary)
          {
            endOfBinaryHeader();
            if (4 * size > static_cast<long long>(m_Bytes.size() - m_At))
              refuse("the binary lookup table is cut short");
            m_At += static_cast<std::size_t>(4 * size);
          }
          else
          {
            std::string text;
            float f;
            for (long long i = 0; i < 4 * size; ++i)
              if (!word(text) || !ParseWholeFloat(text, f))
                refuse("a lookup table value is missing or not a number");
          }
        }
        else if (keyword == "field")
          field();
        else
          refuse("attribute section \"" + keyword + "\" is not supported");
      }
      // The keyword that ended the inner loop names the next section; its count is read at the top
      // of the outer loop.
      section = keyword;
    }
  }

  const std::string& m_Bytes;
  // Never passes the size of the bytes. Subtractions of the form size - position rely on that, as
  // they are unsigned.
  std::size_t m_At = 0;
  bool m_Binary = false;
  bool m_Version5 = false;
  // -1 until a POINTS section is read.
  long long m_Points = -1;
  long long m_Cells = 0;
  long long m_LargestIndex = -1;
  // Names of the cell sections read, in lower case; each may come once.
  std::set<std::string> m_SectionsSeen;
};

} // namespace

std::string LegacyPolyDataProblem(const std::string& fileName)
{
  // The checker is created and run inside the lambda, while the bytes it refers to are alive.
  return filecheck::problemOf(fileName, [](const std::string& bytes) { Checker(bytes).run(); });
}

// Stops at the first problem found. The mesh must not be null.
std::string PolyDataProblem(vtkPolyData* mesh)
{
  const vtkIdType numberOfPoints = mesh->GetNumberOfPoints();
  if (numberOfPoints == 0)
    return "holds no points";
  for (vtkIdType i = 0; i < numberOfPoints; ++i)
  {
    double p[3];
    mesh->GetPoint(i, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
      return "point " + std::to_string(i) + " has a coordinate that is not a finite number";
  }
  std::vector<vtkIdType> corners;
  const std::pair<vtkCellArray*, PolyCellKind> sections[] = {{mesh->GetVerts(), PolyCellKind::Vertex},
                                                             {mesh->GetLines(), PolyCellKind::Line},
                                                             {mesh->GetPolys(), PolyCellKind::Polygon},
                                                             {mesh->GetStrips(), PolyCellKind::Strip}};
  for (const auto& [cells, kind] : sections)
  {
    // A kind of cell the mesh does not have may come as a null array.
    if (cells == nullptr)
      continue;
    const bool polygons = kind == PolyCellKind::Polygon;
    // Starts again for each kind, so messages count cells within their kind.
    vtkIdType number = 0;
    // NewIterator hands over a reference that the caller owns; the smart pointer takes it without
    // adding another and releases it on every return.
    auto it = vtk::TakeSmartPointer(cells->NewIterator());
    for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell(), ++number)
    {
      vtkIdType size;
      const vtkIdType* ids;
      it->GetCurrentCell(size, ids);
      for (vtkIdType k = 0; k < size; ++k)
        if (ids[k] < 0 || ids[k] >= numberOfPoints)
          return "a cell names point " + std::to_string(ids[k]) + ", which does not exist";
      const std::string tooShort = PolyCellSizeProblem(kind, number, size);
      if (!tooShort.empty())
        return tooShort;
      // A polygon that names a point twice has no area and no normal; the filters (the quadric
      // decimation among them) follow its edges into nothing. Strips repeat points on purpose.
      if (polygons)
      {
        // Sorted in a copy, since the order of the ids is the polygon's outline and must not
        // change in the mesh. Corners 4 7 4 become 4 4 7, where the repeat stands side by side.
        corners.assign(ids, ids + size);
        std::sort(corners.begin(), corners.end());
        const auto repeat = std::adjacent_find(corners.begin(), corners.end());
        if (repeat != corners.end())
          return "polygon " + std::to_string(number) + " names point " + std::to_string(*repeat) + " twice";
      }
    }
  }
  return "";
}

std::string PolyCellSizeProblem(PolyCellKind kind, long long index, long long size)
{
  // This table and the next are indexed by the enumerator's value, so both must keep the order of
  // PolyCellKind.
  static const char* const names[] = {"vertex cell", "line cell", "polygon", "triangle strip"};
  static const long long least[] = {1, 2, 3, 3};
  const auto k = static_cast<std::size_t>(kind);
  if (size >= least[k])
    return "";
  // Reached only for sizes below the minimum. Polygon 5 with 2 points gives "polygon 5 has 2
  // points; a polygon needs at least 3".
  const std::string points = size == 0 ? "no points" : size == 1 ? "1 point" : std::to_string(size) + " points";
  return std::string(names[k]) + " " + std::to_string(index) + " has " + points + "; a " + names[k] +
         " needs at least " + std::to_string(least[k]);
}

bool WriteLegacyPolyData(vtkPolyData* mesh, const std::string& fileName)
{
  // Written beside the target first, so a failed write leaves no file that looks complete.
  const std::string partial = TemporaryPathFor(fileName);
  auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
  writer->SetFileName(partial.c_str());
  // This version stores cells as lists with counts, the layout that cells reads for versions below
  // 5.
  writer->SetFileVersion(vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2);
  writer->SetInputData(mesh);
  // Both the result and the error code must be good before the file may take its final name.
  const bool written = writer->Write() == 1 && writer->GetErrorCode() == 0;
  if (!written)
  {
    std::remove(partial.c_str());
    return false;
  }
  // The target name is touched only here, after a complete write.
  return CommitTemporaryFile(partial, fileName);
}

} // namespace shape
