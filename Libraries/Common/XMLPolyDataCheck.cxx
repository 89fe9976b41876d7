/*
 * Checks the bytes of a VTK XML poly data file before a reader sees them, and yields either a
 * description of the first problem or the file's point and cell counts. XmlParser turns the bytes
 * into a tree of Elements up to the appended data. Checker takes the file-wide settings from the
 * root first, because byte order, header size and compressor steer how binary arrays are decoded,
 * and then walks the pieces. Array values flow from ASCII words, or from a Source through
 * BinaryValues, into a Sink that checks or keeps them. A problem leaves through refuse(), on whose
 * not returning the code relies.
 */
#include "XMLPolyDataCheck.h"

#include "FileCheckSupport.h"
#include "LegacyPolyDataCheck.h"
#include "NumberText.h"

#include "vtkCallbackCommand.h"
#include "vtkCommand.h"
#include "vtkDataCompressor.h"
#include "vtkLZ4DataCompressor.h"
#include "vtkLZMADataCompressor.h"
#include "vtkNew.h"
#include "vtkSmartPointer.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace shape
{

namespace
{

using filecheck::isSpace;
using filecheck::refuse;

constexpr std::size_t npos = std::string::npos;
// element() calls itself once per nesting level, so this also bounds how much stack a file can
// make the parser use.
constexpr int kMaximumDepth = 32;
// A compressed block is decompressed whole; VTK's writers use 32 KiB.
constexpr std::uint64_t kMaximumBlock = std::uint64_t(1) << 26;
// Counts are multiplied by components and value sizes; beyond this they cannot be data anyway.
constexpr long long kLargestCount = LLONG_MAX / 64;

std::string Number(long long value)
{
  return std::to_string(value);
}

// ------------------------------------------------------------------------------------------------
// The XML structure

struct Element
{
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
  std::string text; // the character data before the first child

  // Null means the attribute is absent, which callers tell apart from a present but empty value.
  // The pointer leads into this element, so it is good only while the element and its attribute
  // list stay unchanged.
  const std::string* attribute(std::string_view key) const
  {
    for (const auto& [k, v] : attributes)
      if (k == key)
        return &v;
    return nullptr;
  }
};

// Parses the elements as the reader's XML parser does, up to the "_" that starts the appended
// data (the reader parses no further: what follows is raw data).
class XmlParser
{
public:
  // Keeps a reference to the bytes, which must outlive the parser. The Elements it builds hold
  // copies of their names and texts and do not depend on it.
  explicit XmlParser(const std::string& bytes)
    : m_Bytes(bytes)
  {
  }

  // The root element; appendedStart is the position after the "_" of the appended data, or npos.
  Element parse(std::size_t& appendedStart)
  {
    // Skips a UTF-8 byte order mark. A file shorter than three bytes simply compares unequal.
    if (m_Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
      m_At = 3;
    misc();
    if (startsWith("<!DOCTYPE"))
      refuse("DOCTYPE declarations are not supported");
    if (!startsWith("<"))
      refuse("not an XML file");
    Element root;
    element(root, 1);
    // After a stop at the appended data the closing tags were not read and raw bytes follow, so
    // the test for trailing text makes sense only for a file that was parsed to its end.
    if (!m_Stopped)
    {
      misc();
      if (m_At < m_Bytes.size())
        refuse("text after the end of the <" + root.name + "> element");
    }
    appendedStart = m_AppendedStart;
    return root;
  }

private:
  // With m_At at the very end the rest is empty and compares unequal, so no separate end test is
  // needed. m_At must not pass the size, since compare() throws for a position beyond it.
  bool startsWith(std::string_view text) const { return m_Bytes.compare(m_At, text.size(), text) == 0; }

  bool atEnd() const { return m_At >= m_Bytes.size(); }

  void skipSpace()
  {
    while (!atEnd() && isSpace(m_Bytes[m_At]))
      ++m_At;
  }

  // The search starts at the opening mark itself, and m_At ends just behind the closing one.
  // Without a closing mark the file is refused rather than read to its end.
  void skipPast(const char* end, const char* what)
  {
    const std::size_t found = m_Bytes.find(end, m_At);
    if (found == npos)
      refuse(std::string("an unterminated ") + what);
    m_At = found + std::strlen(end);
  }

  // White space, comments and processing instructions around elements.
  void misc()
  {
    for (;;)
    {
      skipSpace();
      if (startsWith("<!--"))
        skipPast("-->", "comment");
      else if (startsWith("<?"))
        skipPast("?>", "processing instruction");
      else
        return;
    }
  }

  // Names are limited to ASCII here: a byte from 0x80 up ends a name, or makes it malformed when
  // it comes first.
  static bool nameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':'; }
  static bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

  // Reads the longest run of name characters and leaves m_At on the first character after it.
  // `where` completes the error message.
  std::string name(const std::string& where)
  {
    const std::size_t start = m_At;
    if (atEnd() || !nameStart(m_Bytes[m_At]))
      refuse("a malformed name " + where);
    while (!atEnd() && nameChar(m_Bytes[m_At]))
      ++m_At;
    return m_Bytes.substr(start, m_At - start);
  }

  // Writes one to four bytes depending on the size of the code. For example 0xE9 takes two: 0xC0 |
  // 3 = 0xC3, then 0x80 | 0x29 = 0xA9. The caller has already limited the code to below 0x110000,
  // so four bytes suffice.
  static void appendUtf8(std::string& out, unsigned long code)
  {
    if (code < 0x80)
      out += static_cast<char>(code);
    else if (code < 0x800)
    {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Text with its entity and character references replaced.
  std::string decoded(std::size_t begin, std::size_t end) const
  {
    // Text without any reference is copied in one step, which matters for large inline arrays.
    // Both positions are offsets into m_Bytes, with `end` exclusive.
    if (std::find(m_Bytes.begin() + begin, m_Bytes.begin() + end, '&') == m_Bytes.begin() + end)
      return m_Bytes.substr(begin, end - begin);
    std::string out;
    for (std::size_t i = begin; i < end;)
    {
      if (m_Bytes[i] != '&')
      {
        out += m_Bytes[i++];
        continue;
      }
      const std::size_t semicolon =
        static_cast<std::size_t>(std::find(m_Bytes.begin() + i, m_Bytes.begin() + end, ';') - m_Bytes.begin());
      // find() gives `end` when no semicolon is left. The second test allows at most nine
      // characters between "&" and ";", so a stray "&" does not swallow a long stretch of text
      // into the message.
      if (semicolon >= end || semicolon - i > 10)
        refuse("a malformed character reference");
      const std::string_view reference(m_Bytes.data() + i + 1, semicolon - i - 1);
      if (reference == "lt")
        out += '<';
      else if (reference == "gt")
        out += '>';
      else if (reference == "amp")
        out += '&';
      else if (reference == "quot")
        out += '"';
      else if (reference == "apos")
        out += '\'';
      else if (reference.size() > 1 && reference[0] == '#')
      {
        // Only a lower-case x marks a hexadecimal number. An upper-case X is taken as a decimal
        // digit and refused below.
        const bool hex = reference[1] == 'x';
        const std::string_view digits = reference.substr(hex ? 2 : 1);
        unsigned long code = 0;
        if (digits.empty())
          refuse("a malformed character reference");
        for (char c : digits)
        {
          int d;
          if (c >= '0' && c <= '9')
            d = c - '0';
          else if (hex && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
          else if (hex && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
          else
            refuse("a malformed character reference");
          // For "&#x41;" this gives 4, then 4 * 16 + 1 = 65, the letter A. The limit is tested
          // after every digit, so the number cannot grow until it overflows.
          code = code * (hex ? 16 : 10) + d;
          if (code >= 0x110000)
            refuse("a character reference beyond Unicode");
        }
        if (code == 0)
          refuse("a character reference to 0");
        appendUtf8(out, code);
      }
      else
        refuse("an unknown entity &" + std::string(reference) + ";");
      i = semicolon + 1;
    }
    return out;
  }

  // Expects m_At on the "<" of an opening tag and leaves it behind the element's end, or sets
  // m_Stopped when the appended data begins. The tag and its attributes come first, then text and
  // children up to the matching closing tag.
  void element(Element& e, int depth)
  {
    if (depth > kMaximumDepth)
      refuse("elements nested more than " + Number(kMaximumDepth) + " deep");
    ++m_At; // '<'
    e.name = name("of an element");
    for (;;)
    {
      // Remembered to see whether white space was skipped: an attribute must be set apart from the
      // tag name or from the attribute before it, while ">" and "/>" need no space.
      const std::size_t before = m_At;
      skipSpace();
      if (atEnd())
        refuse("the file ends inside the tag <" + e.name + ">");
      if (startsWith("/>"))
      {
        // A self-closed element ends here with no text and no children. This also holds for
        // AppendedData, whose start then stays npos.
        m_At += 2;
        return;
      }
      if (m_Bytes[m_At] == '>')
      {
        ++m_At;
        break;
      }
      if (m_At == before)
        refuse("a malformed tag <" + e.name + ">");
      const std::string key = name("of an attribute in <" + e.name + ">");
      skipSpace();
      if (atEnd() || m_Bytes[m_At] != '=')
        refuse("attribute " + key + " of <" + e.name + "> has no value");
      ++m_At;
      skipSpace();
      if (atEnd() || (m_Bytes[m_At] != '"' && m_Bytes[m_At] != '\''))
        refuse("the value of attribute " + key + " of <" + e.name + "> is not quoted");
      const char quote = m_Bytes[m_At++];
      // The value runs to the next quote of the same kind, so a double-quoted value may contain
      // single quotes and the other way round.
      const std::size_t end = m_Bytes.find(quote, m_At);
      if (end == npos)
        refuse("the file ends inside attribute " + key + " of <" + e.name + ">");
      if (std::find(m_Bytes.begin() + m_At, m_Bytes.begin() + end, '<') != m_Bytes.begin() + end)
        refuse("a \"<\" inside attribute " + key + " of <" + e.name + ">");
      // attribute() returns the first match, so a repeated key would silently hide its second
      // value.
      if (e.attribute(key) != nullptr)
        refuse("attribute " + key + " appears twice in <" + e.name + ">");
      e.attributes.emplace_back(key, decoded(m_At, end));
      m_At = end + 1;
    }

    // This must come before the search for "<" below: raw appended bytes may contain that
    // character anywhere and are not XML.
    if (e.name == "AppendedData")
    {
      skipSpace();
      if (atEnd() || m_Bytes[m_At] != '_')
        refuse("the appended data does not start with \"_\"");
      // Offsets in the DataArrays count from the byte after the underscore, so that position is
      // what the parser hands out.
      m_AppendedStart = m_At + 1;
      m_Stopped = true;
      return;
    }

    bool hasText = false;
    for (;;)
    {
      const std::size_t lt = m_Bytes.find('<', m_At);
      if (lt == npos)
        refuse("the file ends inside <" + e.name + ">");
      // White space between child elements is common layout and is dropped; anything else counts
      // as the element's text.
      const bool blank = std::all_of(m_Bytes.begin() + m_At, m_Bytes.begin() + lt, isSpace);
      if (!blank)
      {
        // One run of text is accepted, and only before the first child. Text continued after a
        // comment or a child is refused, so `text` holds the element's character data without a
        // gap.
        if (hasText || !e.children.empty())
          refuse("unexpected text in <" + e.name + ">");
        e.text = decoded(m_At, lt);
        hasText = true;
      }
      m_At = lt;
      if (startsWith("</"))
      {
        m_At += 2;
        const std::string closing = name("of a closing tag");
        if (closing != e.name)
          refuse("<" + e.name + "> is closed by </" + closing + ">");
        skipSpace();
        if (atEnd() || m_Bytes[m_At] != '>')
          refuse("a malformed closing tag </" + closing);
        ++m_At;
        return;
      }
      if (startsWith("<!--"))
        skipPast("-->", "comment");
      else if (startsWith("<![CDATA["))
        refuse("CDATA sections are not supported");
      else if (startsWith("<?"))
        skipPast("?>", "processing instruction");
      else if (startsWith("<!"))
        refuse("declarations inside elements are not supported");
      else
      {
        // The new child is filled in place. The reference stays valid because the nested call adds
        // to the child's own list, not to this one.
        e.children.emplace_back();
        element(e.children.back(), depth + 1);
        // Once the appended data is reached, every enclosing call returns at once without looking
        // for its closing tag.
        if (m_Stopped)
          return;
      }
    }
  }

  const std::string& m_Bytes;
  std::size_t m_At = 0;
  // Stays npos unless an AppendedData element with content was met.
  std::size_t m_AppendedStart = npos;
  bool m_Stopped = false;
};

// ------------------------------------------------------------------------------------------------
// Array values

struct ArrayType
{
  // The spelling in a DataArray's type attribute; it must match exactly.
  const char* name;
  int bytes;
  bool real;
  bool isSigned;
  long long minimum, maximum; // of ascii integers
};

// The types that arrays may have; arrayType() searches this table and refuses other names. UInt64
// stops at LLONG_MAX for ASCII because integers travel as long long. The zero limits of the two
// real types are not used.
const ArrayType kArrayTypes[] = {
  { "Int8", 1, false, true, -128, 127 },
  { "UInt8", 1, false, false, 0, 255 },
  { "Int16", 2, false, true, -32768, 32767 },
  { "UInt16", 2, false, false, 0, 65535 },
  { "Int32", 4, false, true, INT_MIN, INT_MAX },
  { "UInt32", 4, false, false, 0, UINT_MAX },
  { "Int64", 8, false, true, LLONG_MIN, LLONG_MAX },
  { "UInt64", 8, false, false, 0, LLONG_MAX },
  { "Float32", 4, true, true, 0, 0 },
  { "Float64", 8, true, true, 0, 0 },
};

// Receives an array's values: reals must be finite; integers may be kept, and may have to name
// existing points (0 <= value < below).
struct Sink
{
  std::string what;
  // When set, receives the integers in file order. The vector belongs to the caller.
  std::vector<long long>* keep = nullptr;
  // A negative bound switches the point check off. Zero is a real bound: in a piece without points
  // it refuses every index.
  long long below = -1;

  void real(double value) const
  {
    if (!std::isfinite(value))
      refuse(what + ": a value is not a finite number");
  }

  // `beyondRange` marks an unsigned 64-bit value above LLONG_MAX, for which `value` does not hold
  // the true number.
  void integer(long long value, bool beyondRange) const
  {
    if (below >= 0 && (beyondRange || value < 0 || value >= below))
      refuse(what + ": a cell names point " + (beyondRange ? std::string("beyond 2^63") : Number(value)) +
             ", but the piece has " + Number(below) + " points");
    // An oversized value is kept as LLONG_MAX. As a cell offset it still fails later: a following
    // offset cannot rise above it, and as the last one it is too large a length for the
    // connectivity.
    if (keep != nullptr)
      keep->push_back(beyondRange ? LLONG_MAX : value);
  }
};

// Turns the bytes of a binary array into values; a value may straddle two blocks.
class BinaryValues
{
public:
  // Type and sink are held by reference and must outlive this object.
  BinaryValues(const ArrayType& type, bool bigEndian, const Sink& sink)
    : m_Type(type)
    , m_BigEndian(bigEndian)
    , m_Sink(sink)
  {
  }

  // May be called once per decompressed block. With 8-byte values and a block of 12 bytes, one
  // value is passed on and four bytes wait in m_Carry; the next call completes them with its first
  // four bytes.
  void add(const unsigned char* data, std::size_t size)
  {
    const std::size_t width = static_cast<std::size_t>(m_Type.bytes);
    std::size_t i = 0;
    // A value begun in an earlier block is finished first. Afterwards either the carry is empty or
    // this block is used up, so the whole-value loop below never starts in the middle of a value.
    while (m_Carried > 0 && i < size)
    {
      m_Carry[m_Carried++] = data[i++];
      if (m_Carried == width)
      {
        value(m_Carry);
        m_Carried = 0;
      }
    }
    for (; i + width <= size; i += width)
      value(data + i);
    // Fewer bytes than one value are left here, so they fit into m_Carry.
    while (i < size)
      m_Carry[m_Carried++] = data[i++];
  }

private:
  void value(const unsigned char* p)
  {
    const int n = m_Type.bytes;
    std::uint64_t bits = 0;
    // Builds the number from its most significant byte down, so the result does not depend on the
    // byte order of the machine. The little-endian bytes 2C 01 are read as 01, then 2C, giving
    // 300.
    for (int k = 0; k < n; ++k)
      bits = (bits << 8) | p[m_BigEndian ? k : n - 1 - k];
    if (m_Type.real)
    {
      if (n == 4)
      {
        // Copying the bits with memcpy reinterprets them as a float without breaking the aliasing
        // rules.
        const std::uint32_t b32 = static_cast<std::uint32_t>(bits);
        float f;
        std::memcpy(&f, &b32, 4);
        m_Sink.real(f);
      }
      else
      {
        double d;
        std::memcpy(&d, &bits, 8);
        m_Sink.real(d);
      }
      return;
    }
    // An unsigned value is passed on without its top bit, together with a flag that tells whether
    // it exceeded LLONG_MAX; this matters only for UInt64.
    if (m_Type.isSigned)
    {
      // Moves the value's sign bit to the top and shifts back on the signed type. For an Int8 of
      // 0xFF the shift is 56, and the result is -1 instead of 255.
      const int shift = 64 - 8 * n; // sign extension
      m_Sink.integer(static_cast<long long>(bits << shift) >> shift, false);
    }
    else
      m_Sink.integer(static_cast<long long>(bits & (std::uint64_t(LLONG_MAX))), bits > std::uint64_t(LLONG_MAX));
  }

  const ArrayType& m_Type;
  bool m_BigEndian;
  const Sink& m_Sink;
  unsigned char m_Carry[8] = {};
  std::size_t m_Carried = 0;
};

// Decodes base64 text (whole quanta; "=" only at the end of the last one).
bool DecodeBase64(std::string_view text, std::string& out)
{
  // Built once, on the first call. Characters that are not base64 digits, "=" and white space
  // among them, map to -1.
  static const auto table = [] {
    std::array<signed char, 256> t;
    t.fill(-1);
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
      t[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
    return t;
  }();
  if (text.size() % 4 != 0)
    return false;
  // The length is a multiple of four here, so a text that is not empty has a second-last character
  // to look at.
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3);
  char* o = &out[0];
  for (std::size_t q = 0; q < text.size(); q += 4)
  {
    // Padding is accepted only in the last quantum; elsewhere "=" finds -1 in the table and the
    // text is refused. "QQ==" has the digits 16, 16, 0, 0, which give the byte 64 | 1 = 65; two of
    // the three decoded bytes are then cut off.
    const bool last = q + 4 == text.size();
    int d[4];
    for (int k = 0; k < 4; ++k)
    {
      const bool padded = last && k >= 4 - static_cast<int>(padding);
      // The index must go through unsigned char, since a plain char from 0x80 up may be negative.
      d[k] = padded ? 0 : table[static_cast<unsigned char>(text[q + k])];
      if (d[k] < 0)
        return false;
    }
    *o++ = static_cast<char>((d[0] << 2) | (d[1] >> 4));
    *o++ = static_cast<char>(((d[1] & 15) << 4) | (d[2] >> 2));
    *o++ = static_cast<char>(((d[2] & 3) << 6) | d[3]);
  }
  out.resize(out.size() - padding);
  return true;
}

// Rounds up to whole quanta: 4 bytes take 8 characters, 3 bytes take 4, and none take none.
std::size_t Base64Length(std::uint64_t bytes)
{
  return static_cast<std::size_t>((bytes + 2) / 3 * 4);
}

// The binary data of one array: raw bytes (appended "raw") or base64 text (inline "binary" and
// appended "base64"), read in the units the writer encoded separately.
class Source
{
public:
  // Covers the range [begin, end) of `bytes`, which is referenced and must outlive the source.
  // `what` names the array in messages.
  Source(const std::string& bytes, std::size_t begin, std::size_t end, bool base64, std::string what)
    : m_Bytes(bytes)
    , m_At(begin)
    , m_End(end)
    , m_Base64(base64)
    , m_What(std::move(what))
  {
  }

  // The first n bytes of the next unit without taking them (fewer when the unit is shorter).
  std::string peek(std::size_t n)
  {
    // Raw bytes need no decoding, and the end of the range is respected, so callers must check the
    // size they got.
    if (!m_Base64)
      return m_Bytes.substr(m_At, std::min(n, m_End - m_At));
    // Whole quanta are decoded, so the result may be a little longer than asked: for n = 4 it can
    // hold 6 bytes. Callers read just the words they need from its front.
    const std::size_t chars = std::min(Base64Length(n), (m_End - m_At) / 4 * 4);
    std::string out;
    if (!DecodeBase64(std::string_view(m_Bytes).substr(m_At, chars), out))
      refuse(m_What + ": the binary data is not valid base64");
    return out;
  }

  // The next unit of n bytes.
  std::string_view take(std::uint64_t n, std::string& buffer)
  {
    // The returned view points into the file itself for raw data, and into `buffer` for base64.
    // The buffer must therefore stay unchanged while the view is in use.
    if (!m_Base64)
    {
      if (n > m_End - m_At)
        refuse(m_What + ": the binary data is cut short");
      const std::string_view unit(m_Bytes.data() + m_At, static_cast<std::size_t>(n));
      m_At += static_cast<std::size_t>(n);
      return unit;
    }
    // Three bytes per complete quantum left is the most that can be decoded. Testing this first
    // keeps a false size from reaching the length calculation or an allocation.
    if (n > (m_End - m_At) / 4 * 3)
      refuse(m_What + ": the binary data is cut short");
    const std::size_t chars = Base64Length(n);
    // The size test catches padding at the wrong place: a unit of n bytes must decode to exactly
    // n.
    if (!DecodeBase64(std::string_view(m_Bytes).substr(m_At, chars), buffer) || buffer.size() != n)
      refuse(m_What + ": the binary data is not valid base64");
    m_At += chars;
    return buffer;
  }

  // Lets the caller see whether inline data was used up to its end.
  std::size_t position() const { return m_At; }

private:
  const std::string& m_Bytes;
  std::size_t m_At;
  std::size_t m_End;
  bool m_Base64;
  std::string m_What;
};

enum class Compressor
{
  None,
  ZLib,
  LZ4,
  LZMA
};

// Follows a VTK XML poly data file the way vtkXMLPolyDataReader reads it.
class Checker
{
public:
  explicit Checker(const std::string& bytes)
    : m_Bytes(bytes)
  {
  }

  // Any problem leaves through refuse(), so returning normally means that the whole file was
  // followed. The Element pointers used below lead into `root`, which lives until the end of this
  // call.
  XMLPolyDataCounts run()
  {
    const Element root = XmlParser(m_Bytes).parse(m_AppendedStart);
    if (root.name != "VTKFile")
      refuse("not a VTK XML file (its first element is <" + root.name + ">)");
    fileAttributes(root);
    // The PolyData element is only remembered here and checked after the loop, because its arrays
    // may need the encoding of an AppendedData element that stands behind it.
    const Element* polyData = nullptr;
    for (const Element& child : root.children)
    {
      if (child.name == "PolyData")
      {
        if (polyData != nullptr)
          refuse("a second PolyData element");
        polyData = &child;
      }
      else if (child.name == "AppendedData")
      {
        const std::string* encoding = child.attribute("encoding");
        if (encoding == nullptr || (*encoding != "raw" && *encoding != "base64"))
          refuse("the AppendedData element needs the encoding raw or base64");
        m_AppendedBase64 = *encoding == "base64";
        // False for a self-closed AppendedData element, which has no data that an offset could
        // refer to.
        m_HasAppendedData = m_AppendedStart != npos;
      }
      else
        refuse("element <" + child.name + "> in VTKFile is not supported");
    }
    if (polyData == nullptr)
      refuse("the file has no PolyData element");

    // One FieldData element is accepted, before, between or after the pieces. A second one falls
    // through to the refusal.
    bool fieldData = false;
    int pieces = 0;
    for (const Element& child : polyData->children)
    {
      if (child.name == "Piece")
        piece(child, pieces++);
      else if (child.name == "FieldData" && !fieldData)
      {
        fieldData = true;
        fieldArrays(child);
      }
      else
        refuse("element <" + child.name + "> in PolyData is not supported");
    }
    // A single piece may be empty; the file as a whole may not.
    if (m_Counts.Points <= 0)
      refuse("the file holds no points");
    return m_Counts;
  }

private:
  // Only the type is required. Without the other attributes the members keep their defaults:
  // little-endian, 4-byte header words, no compression.
  void fileAttributes(const Element& root)
  {
    const std::string* type = root.attribute("type");
    if (type == nullptr || *type != "PolyData")
      refuse("not poly data (type \"" + (type != nullptr ? *type : std::string()) + "\")");
    if (const std::string* version = root.attribute("version"))
    {
      // The version is split at its first dot and compared as two numbers, so "2.10" is newer than
      // "2.2". The test for a missing dot must come first, as the substr() calls depend on it.
      const std::size_t dot = version->find('.');
      long long major = -1, minor = -1;
      if (dot == npos || !ParseWholeInteger(std::string_view(*version).substr(0, dot), 0, 1000, major) ||
          !ParseWholeInteger(std::string_view(*version).substr(dot + 1), 0, 1000, minor))
        refuse("unreadable file version \"" + *version + "\"");
      if (major > 2 || (major == 2 && minor > 2))
        refuse("file version " + *version + " is newer than the reader's 2.2");
    }
    if (const std::string* order = root.attribute("byte_order"))
    {
      if (*order != "LittleEndian" && *order != "BigEndian")
        refuse("byte order \"" + *order + "\" is neither LittleEndian nor BigEndian");
      m_BigEndian = *order == "BigEndian";
    }
    if (const std::string* header = root.attribute("header_type"))
    {
      if (*header != "UInt32" && *header != "UInt64")
        refuse("header type \"" + *header + "\" is neither UInt32 nor UInt64");
      m_HeaderBytes = *header == "UInt64" ? 8 : 4;
    }
    // An empty compressor name counts as no compression; an unknown one is refused because its
    // blocks could not be unpacked.
    if (const std::string* compressor = root.attribute("compressor"))
    {
      if (*compressor == "vtkZLibDataCompressor")
        m_Compressor = Compressor::ZLib;
      else if (*compressor == "vtkLZ4DataCompressor")
        m_Compressor = Compressor::LZ4;
      else if (*compressor == "vtkLZMADataCompressor")
        m_Compressor = Compressor::LZMA;
      else if (!compressor->empty())
        refuse("compressor \"" + *compressor + "\" is not supported");
    }
  }

  // Gives 0 for a missing optional count. The limit kLargestCount lets callers add a few counts
  // without overflow.
  static long long count(const Element& e, const char* key, bool required, const std::string& where)
  {
    const std::string* text = e.attribute(key);
    if (text == nullptr)
    {
      if (required)
        refuse(where + " has no " + key);
      return 0;
    }
    long long value = 0;
    // The quoted text is cut to 40 characters so that a damaged file cannot blow up the message.
    if (!ParseWholeInteger(*text, 0, kLargestCount, value))
      refuse(where + ": " + key + " \"" + text->substr(0, 40) + "\" is not a count");
    return value;
  }

  void piece(const Element& p, int index)
  {
    const std::string where = "piece " + Number(index);
    const long long points = count(p, "NumberOfPoints", true, where);
    // The order matches the last four section names below: cells[k] belongs to sections[3 + k].
    const char* cellKeys[4] = { "NumberOfVerts", "NumberOfLines", "NumberOfStrips", "NumberOfPolys" };
    long long cells[4];
    for (int k = 0; k < 4; ++k)
      cells[k] = count(p, cellKeys[k], false, where);

    // Positions in this list are used as fixed indices below: 0 and 1 are the attribute sections,
    // 2 the points, 3 to 6 the cells. Sorting the children into slots first makes their order in
    // the file irrelevant.
    const char* sectionNames[7] = { "PointData", "CellData", "Points", "Verts", "Lines", "Strips", "Polys" };
    const Element* sections[7] = {};
    for (const Element& child : p.children)
    {
      const auto found = std::find_if(std::begin(sectionNames), std::end(sectionNames),
                                      [&](const char* n) { return child.name == n; });
      if (found == std::end(sectionNames))
        refuse(where + ": element <" + child.name + "> is not supported");
      const auto k = found - std::begin(sectionNames);
      if (sections[k] != nullptr)
        refuse(where + ": a second " + child.name + " element");
      sections[k] = &child;
    }

    // A Points element is checked even when the piece announces no points; its array must then be
    // empty.
    if (sections[2] != nullptr)
    {
      const Element& array = onlyArray(*sections[2], where + " Points");
      if (components(array, where + " Points") != 3)
        refuse(where + ": the points need 3 components");
      Sink sink{ where + " Points" };
      values(array, points, 3, sink, true);
    }
    else if (points > 0)
      refuse(where + " has " + Number(points) + " points but no Points element");

    // Cell data has one tuple per cell over the four kinds together, hence the sum. It is tested
    // after each addition, so it cannot pass twice kLargestCount and overflow.
    long long allCells = 0;
    for (int k = 0; k < 4; ++k)
    {
      cellSection(sections[3 + k], sectionNames[3 + k], cells[k], points, where);
      allCells += cells[k];
      if (allCells > kLargestCount)
        refuse(where + ": too many cells");
    }
    if (sections[0] != nullptr)
      attributeArrays(*sections[0], points, where + " PointData");
    if (sections[1] != nullptr)
      attributeArrays(*sections[1], allCells, where + " CellData");

    // The totals over the pieces so far. Testing them after each piece keeps the next additions
    // within range.
    m_Counts.Points += points;
    m_Counts.Verts += cells[0];
    m_Counts.Lines += cells[1];
    m_Counts.Strips += cells[2];
    m_Counts.Polys += cells[3];
    if (m_Counts.Points > kLargestCount || m_Counts.Verts + m_Counts.Lines + m_Counts.Strips + m_Counts.Polys > kLargestCount)
      refuse("too many points or cells");
  }

  static const Element& onlyArray(const Element& section, const std::string& where)
  {
    if (section.children.size() != 1 || section.children[0].name != "DataArray")
      refuse(where + " must hold one DataArray");
    return section.children[0];
  }

  // A missing attribute means one component. Zero is refused, so the tuple size is at least 1.
  static long long components(const Element& array, const std::string& where)
  {
    const std::string* text = array.attribute("NumberOfComponents");
    if (text == nullptr)
      return 1;
    long long value = 0;
    if (!ParseWholeInteger(*text, 1, kLargestCount, value))
      refuse(where + ": NumberOfComponents \"" + text->substr(0, 40) + "\" is not a count from 1");
    return value;
  }

  // Verts, Lines, Strips or Polys: the offsets of the cells' ends, rising from above 0 to the
  // length of the connectivity, whose entries name points of the piece.
  void cellSection(const Element* section, const std::string& name, long long cells, long long points,
                   const std::string& where)
  {
    // A section may be missing when its count is missing or zero.
    if (section == nullptr)
    {
      if (cells > 0)
        refuse(where + " announces " + Number(cells) + " " + name + " cells but has no " + name + " element");
      return;
    }
    const Element* offsets = nullptr;
    const Element* connectivity = nullptr;
    for (const Element& child : section->children)
    {
      const std::string* arrayName = child.attribute("Name");
      const bool isOffsets = arrayName != nullptr && *arrayName == "offsets";
      const bool isConnectivity = arrayName != nullptr && *arrayName == "connectivity";
      if (child.name != "DataArray" || !(isOffsets || isConnectivity))
        refuse(where + " " + name + " may hold only the DataArrays connectivity and offsets");
      // A reference to the pointer that this child has to fill, so one duplicate test serves both
      // arrays.
      const Element*& slot = isOffsets ? offsets : connectivity;
      if (slot != nullptr)
        refuse(where + " " + name + " holds a second " + *arrayName + " array");
      slot = &child;
    }
    // With no cells the section may be empty, both pointers being null and so equal. One array
    // without the other is refused even then.
    if (offsets == nullptr || connectivity == nullptr)
    {
      if (cells > 0 || offsets != connectivity)
        refuse(where + " " + name + " needs both the connectivity and the offsets array");
      return;
    }
    for (const Element* array : { offsets, connectivity })
    {
      if (components(*array, where + " " + name) != 1)
        refuse(where + " " + name + ": the cell arrays have one component");
      if (arrayType(*array, where + " " + name).real)
        refuse(where + " " + name + ": the cell arrays must hold integers");
    }
    // The offsets have to be read first: the last one tells how many connectivity values there
    // must be.
    std::vector<long long> ends;
    Sink offsetSink{ where + " " + name + " offsets", &ends };
    values(*offsets, cells, 1, offsetSink, false);
    const PolyCellKind kind = name == "Verts"   ? PolyCellKind::Vertex
                              : name == "Lines" ? PolyCellKind::Line
                              : name == "Polys" ? PolyCellKind::Polygon
                                                : PolyCellKind::Strip;
    // Offsets give the end of each cell, the first cell starting at 0. For two triangles they are
    // 3 and 6: each cell then has 3 points and the connectivity 6 entries.
    long long previous = 0;
    for (std::size_t cell = 0; cell < ends.size(); ++cell)
    {
      const long long end = ends[cell];
      if (end <= previous)
        refuse(where + " " + name + ": the offsets must rise from above 0 (" + Number(end) + " after " +
               Number(previous) + ")");
      // Because the offsets rise, the difference is at least 1. PolyCellSizeProblem() judges
      // whether that many points suit the kind of cell; an empty answer means they do.
      const std::string tooShort = PolyCellSizeProblem(kind, static_cast<long long>(cell), end - previous);
      if (!tooShort.empty())
        refuse(where + " " + name + ": " + tooShort);
      previous = end;
    }
    // Setting the bound to the piece's point count makes the sink refuse a negative index or one
    // past the last point.
    Sink connectivitySink{ where + " " + name + " connectivity", nullptr, points };
    values(*connectivity, previous, 1, connectivitySink, false);
  }

  void attributeArrays(const Element& section, long long tuples, const std::string& where)
  {
    for (const Element& array : section.children)
    {
      if (array.name != "DataArray")
        refuse(where + ": element <" + array.name + "> is not supported");
      const std::string* name = array.attribute("Name");
      const std::string label = where + " array \"" + (name != nullptr ? name->substr(0, 40) : std::string()) + "\"";
      // With neither a list to keep nor a bound, the sink only demands finite reals; integers of
      // any value pass.
      Sink sink{ label };
      values(array, tuples, components(array, label), sink, false);
    }
  }

  void fieldArrays(const Element& section)
  {
    for (const Element& array : section.children)
    {
      if (array.name != "DataArray")
        refuse("FieldData: element <" + array.name + "> is not supported");
      const std::string* name = array.attribute("Name");
      const std::string label = "field array \"" + (name != nullptr ? name->substr(0, 40) : std::string()) + "\"";
      Sink sink{ label };
      // Field data belongs to no points or cells, so the array must state its own number of
      // tuples.
      values(array, count(array, "NumberOfTuples", true, label), components(array, label), sink, false);
    }
  }

  // Returns an entry of the static table, so the reference stays valid for the whole run. Type
  // names that are not in the table are refused.
  static const ArrayType& arrayType(const Element& array, const std::string& where)
  {
    const std::string* type = array.attribute("type");
    if (type == nullptr)
      refuse(where + ": a DataArray without a type");
    for (const ArrayType& t : kArrayTypes)
      if (*type == t.name)
        return t;
    refuse(where + ": arrays of type \"" + type->substr(0, 40) + "\" are not supported");
  }

  // The InformationKey elements the writer adds to an array (the norm range of the points, for
  // one): each with a name, a location and as many Value elements as its length says.
  static void informationKeys(const Element& array, const std::string& where)
  {
    for (const Element& key : array.children)
    {
      if (key.name != "InformationKey")
        refuse(where + ": element <" + key.name + "> in a DataArray is not supported");
      if (key.attribute("name") == nullptr || key.attribute("location") == nullptr)
        refuse(where + ": an InformationKey without name or location");
      // The actual number of children is the measure: a length attribute may be missing, but if
      // present it must agree.
      const long long values = static_cast<long long>(key.children.size());
      if (key.attribute("length") != nullptr && count(key, "length", true, where + " InformationKey") != values)
        refuse(where + ": an InformationKey's length differs from its values");
      for (const Element& value : key.children)
      {
        long long index = -1;
        const std::string* text = value.attribute("index");
        if (value.name != "Value" || !value.children.empty() || text == nullptr ||
            !ParseWholeInteger(*text, 0, values - 1, index))
          refuse(where + ": an InformationKey value without a valid index");
      }
    }
  }

  // The values of a DataArray: exactly tuples x components of them, in its format.
  void values(const Element& array, long long tuples, long long perTuple, const Sink& sink, bool realOnly)
  {
    const ArrayType& type = arrayType(array, sink.what);
    if (realOnly && !type.real)
      refuse(sink.what + ": the coordinates must be Float32 or Float64");
    informationKeys(array, sink.what);
    // Dividing instead of multiplying keeps this test itself from overflowing; only afterwards is
    // the product safe to form.
    if (perTuple > 0 && tuples > kLargestCount / perTuple)
      refuse(sink.what + ": " + Number(tuples) + " tuples of " + Number(perTuple) + " values are more than any file holds");
    const long long count = tuples * perTuple;
    const std::string* formatText = array.attribute("format");
    // An array without a format attribute is read as ASCII text.
    const std::string format = formatText != nullptr ? *formatText : "ascii";
    if (format == "ascii")
    {
      asciiValues(array.text, count, type, sink);
      return;
    }
    // Cannot overflow: the count is at most LLONG_MAX / 64 and a value has at most 8 bytes.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * type.bytes;
    BinaryValues decoder(type, m_BigEndian, sink);
    if (format == "binary")
    {
      // The base64 text, nothing else, stands in the element.
      const std::string& text = array.text;
      const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
      // Searches from the back for the end of the text. If it is all white space, `last` falls
      // before `first` or on it, and the range is made empty.
      const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
      const std::size_t begin = static_cast<std::size_t>(first - text.begin());
      const std::size_t end = first < last ? static_cast<std::size_t>(last - text.begin()) : begin;
      Source source(text, begin, end, true, sink.what);
      binaryValues(source, bytes, decoder, sink.what);
      // Inline text belongs to this array alone, so anything left over is an error. Appended data
      // gets no such test, since other arrays may follow there.
      if (source.position() != end)
        refuse(sink.what + ": text after the binary data");
    }
    else if (format == "appended")
    {
      if (!m_HasAppendedData)
        refuse(sink.what + ": appended data without an AppendedData element");
      const std::string* offsetText = array.attribute("offset");
      long long offset = -1;
      // The offset is compared with the bytes that remain after the underscore, so adding it to
      // the start cannot lead past the end of the file.
      if (offsetText == nullptr || !ParseWholeInteger(*offsetText, 0, LLONG_MAX, offset) ||
          offset > static_cast<long long>(m_Bytes.size() - m_AppendedStart))
        refuse(sink.what + ": the offset into the appended data is missing or beyond the file");
      Source source(m_Bytes, m_AppendedStart + static_cast<std::size_t>(offset), m_Bytes.size(), m_AppendedBase64,
                    sink.what);
      binaryValues(source, bytes, decoder, sink.what);
    }
    else
      refuse(sink.what + ": unknown data format \"" + format.substr(0, 40) + "\"");
  }

  // Splits the text at white space and counts the words. Before that, a count that the length
  // rules out is refused: the five characters of "1 2 3" can hold (5 + 1) / 2 = 3 values and no
  // more.
  static void asciiValues(const std::string& text, long long count, const ArrayType& type, const Sink& sink)
  {
    // Each value takes a character and each but the last a separator.
    if (count > static_cast<long long>(text.size() + 1) / 2)
      refuse(sink.what + ": the text holds fewer than the " + Number(count) + " values its counts call for");
    long long found = 0;
    std::size_t at = 0;
    for (;;)
    {
      while (at < text.size() && isSpace(text[at]))
        ++at;
      if (at == text.size())
        break;
      const std::size_t start = at;
      while (at < text.size() && !isSpace(text[at]))
        ++at;
      const std::string_view word(text.data() + start, at - start);
      if (++found > count)
        continue; // counted for the message only
      if (type.real)
      {
        float f;
        double d;
        // Reals are parsed at the array's own width. They are not sent to the sink; integers are,
        // as it may have to keep them or compare them with the point count.
        if (type.bytes == 4 ? !ParseWholeFloat(word, f) : !ParseWholeReal(word, d))
          refuse(sink.what + ": \"" + std::string(word.substr(0, 40)) + "\" is not a finite " + type.name + " number");
        continue;
      }
      long long v = 0;
      if (!ParseWholeInteger(word, type.minimum, type.maximum, v))
        refuse(sink.what + ": \"" + std::string(word.substr(0, 40)) + "\" is not a " + type.name + " number");
      sink.integer(v, false);
    }
    if (found != count)
      refuse(sink.what + ": " + Number(found) + " values where its counts call for " + Number(count));
  }

  // Reads header word number `index` in the file's byte order. The caller must make sure that
  // `bytes` reaches that far. In little-endian, the four bytes 00 80 00 00 give 32768.
  std::uint64_t word(const std::string_view bytes, std::size_t index) const
  {
    std::uint64_t value = 0;
    const std::size_t at = index * m_HeaderBytes;
    for (int k = 0; k < m_HeaderBytes; ++k)
      value = (value << 8) | static_cast<unsigned char>(bytes[at + (m_BigEndian ? k : m_HeaderBytes - 1 - k)]);
    return value;
  }

  // Header words, then the data: either its byte count and the bytes, or the block count, the
  // block size, the size of a partial last block, each block's compressed size and the blocks.
  void binaryValues(Source& source, std::uint64_t bytes, BinaryValues& decoder, const std::string& what)
  {
    const std::size_t h = static_cast<std::size_t>(m_HeaderBytes);
    std::string buffer;
    if (m_Compressor == Compressor::None)
    {
      // The size word is looked at before the data is taken, so a wrong size is reported as such
      // and no large decoding starts for it.
      const std::string first = source.peek(h);
      if (first.size() < h)
        refuse(what + ": the binary data has no header");
      const std::uint64_t size = word(first, 0);
      if (size != bytes)
        refuse(what + ": the binary data holds " + std::to_string(size) + " bytes where its counts call for " +
               std::to_string(bytes));
      // Without compression the header and the data form one base64 unit, so they are taken
      // together and the header is skipped in the decoded bytes. Taking them apart would misplace
      // the quanta.
      const std::string_view unit = source.take(h + bytes, buffer);
      decoder.add(reinterpret_cast<const unsigned char*>(unit.data()) + h, unit.size() - h);
      return;
    }

    // The header's length depends on the block count in its first word, so the three fixed words
    // are peeked at before the whole header is taken.
    const std::string start = source.peek(3 * h);
    if (start.size() < 3 * h)
      refuse(what + ": the compressed data has no header");
    const std::uint64_t blocks = word(start, 0);
    const std::uint64_t blockSize = word(start, 1);
    const std::uint64_t lastSize = word(start, 2);
    // Each block needs a size word, which bounds the count. It also keeps (3 + blocks) * h from
    // overflowing.
    if (blocks > m_Bytes.size() / h)
      refuse(what + ": the compression header claims " + std::to_string(blocks) + " blocks, more than the file holds");
    // The header needs its own buffer: with base64 its view points there, and its size words are
    // read again after the data has been decoded into `buffer`.
    std::string headerBuffer;
    const std::string_view header = source.take((3 + blocks) * h, headerBuffer);
    // Without blocks there must be no data either. With blocks, the block size must not be 0, as
    // it divides below, and a partial last block cannot exceed a full one.
    if (blocks == 0 ? bytes != 0 || lastSize != 0 : blockSize == 0 || lastSize > blockSize)
      refuse(what + ": a malformed compression header");
    if (blocks > 0)
    {
      if (blockSize > kMaximumBlock)
        refuse(what + ": compression blocks of more than " + std::to_string(kMaximumBlock) + " bytes are not supported");
      // A last size of 0 means that the last block is a full one.
      const std::uint64_t last = lastSize != 0 ? lastSize : blockSize;
      // For 100000 bytes in blocks of 32768, the last block has 1696 bytes; the other 98304 make 3
      // full blocks, so the header must announce 4.
      const bool fits = bytes >= last && (bytes - last) % blockSize == 0 && (bytes - last) / blockSize == blocks - 1;
      if (!fits)
        refuse(what + ": the compressed blocks do not hold the " + std::to_string(bytes) + " bytes its counts call for");
    }
    // Adds up the compressed sizes, refusing as soon as one size or the sum exceeds the file, so
    // the sum cannot wrap around.
    std::uint64_t compressed = 0;
    for (std::uint64_t b = 0; b < blocks; ++b)
    {
      const std::uint64_t size = word(header, 3 + b);
      compressed += size;
      if (size > m_Bytes.size() || compressed > m_Bytes.size())
        refuse(what + ": the compressed blocks are larger than the file");
    }
    // The blocks together form one unit behind the header, so they are decoded at once and then
    // cut apart by their sizes.
    const std::string_view data = source.take(compressed, buffer);
    std::vector<unsigned char> block;
    std::size_t at = 0;
    for (std::uint64_t b = 0; b < blocks; ++b)
    {
      const std::size_t size = static_cast<std::size_t>(word(header, 3 + b));
      const std::size_t full = static_cast<std::size_t>(b + 1 == blocks && lastSize != 0 ? lastSize : blockSize);
      const auto* packed = reinterpret_cast<const unsigned char*>(data.data()) + at;
      at += size;
      // The most any block of that size can unpack to, so nothing is allocated for a false claim.
      const double ratio = m_Compressor == Compressor::ZLib ? 1032.0 : m_Compressor == Compressor::LZ4 ? 255.0 : 1e9;
      // For ZLib a block of 10 packed bytes may claim at most 1032 * 10 + 64 = 10384 bytes. The 64
      // leaves room for very small blocks.
      if (static_cast<double>(full) > ratio * static_cast<double>(size) + 64.0)
        refuse(what + ": compressed block " + std::to_string(b) + " cannot hold its " + std::to_string(full) + " bytes");
      block.resize(full);
      if (!uncompress(packed, size, block.data(), full))
        refuse(what + ": compressed block " + std::to_string(b) + " does not unpack to its " + std::to_string(full) +
               " bytes");
      // The blocks must be added in file order, since the decoder may hold the first part of a
      // value from the block before.
      decoder.add(block.data(), full);
    }
  }

  // True only if the block unpacks to exactly `full` bytes, the size of `out`. A Compressor::None
  // would land in the LZMA branch, so the caller has to sort that case out first.
  bool uncompress(const unsigned char* packed, std::size_t size, unsigned char* out, std::size_t full) const
  {
    if (m_Compressor == Compressor::ZLib)
    {
      uLongf length = static_cast<uLongf>(full);
      // The leading "::" picks zlib's function; without it the name would mean this method. zlib
      // gets the room in `length` and returns the size written there, so a block that unpacks to
      // less is noticed.
      return ::uncompress(out, &length, packed, static_cast<uLong>(size)) == Z_OK && length == full;
    }
    vtkSmartPointer<vtkDataCompressor> compressor;
    if (m_Compressor == Compressor::LZ4)
      compressor = vtkSmartPointer<vtkLZ4DataCompressor>::New();
    else
      compressor = vtkSmartPointer<vtkLZMADataCompressor>::New();
    // Its complaints about bad data are this check's to report.
    vtkNew<vtkCallbackCommand> quiet;
    // VTK prints an error or warning only when nobody observes the event. A callback command
    // without a function set does nothing, so the observers just silence it.
    compressor->AddObserver(vtkCommand::ErrorEvent, quiet);
    compressor->AddObserver(vtkCommand::WarningEvent, quiet);
    return compressor->Uncompress(packed, size, out, full) == full;
  }

  // The whole file, by reference; it must outlive the checker. Its size also serves as the upper
  // bound for sizes that headers claim.
  const std::string& m_Bytes;
  std::size_t m_AppendedStart = npos;
  bool m_HasAppendedData = false;
  bool m_AppendedBase64 = false;
  bool m_BigEndian = false;
  // Size of one header word, 4 or 8 bytes.
  int m_HeaderBytes = 4;
  Compressor m_Compressor = Compressor::None;
  XMLPolyDataCounts m_Counts;
};

} // namespace

// Returns an empty string when the file passes, else the description of its problem. `counts` may
// be null, and it is written only on success, so a caller's values survive a failed check.
std::string XMLPolyDataProblem(const std::string& fileName, XMLPolyDataCounts* counts)
{
  XMLPolyDataCounts found;
  const std::string problem =
    filecheck::problemOf(fileName, [&](const std::string& bytes) { found = Checker(bytes).run(); });
  if (problem.empty() && counts != nullptr)
    *counts = found;
  return problem;
}

} // namespace shape
