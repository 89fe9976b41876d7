/*
 * Decides whether a label image file can be handed to the ITK reader, and reads it. ReadLabelImage
 * first runs the file check, which picks a format checker by the lower-cased extension; that
 * checker parses the header, works out how many bytes the voxels need and compares this with what
 * the file or its companion data file holds. Then the reader runs, and the geometry of the
 * finished image is tested as well. The checks share no state: a helper that finds a problem
 * throws Refusal, and the public functions turn it into text or an ITK exception.
 */
#include "LabelImageInput.h"

#include "FileCheckSupport.h"
#include "NumberText.h"
#include "TextLine.h"

#include "itkImageFileReader.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <vector>

namespace shape
{

namespace
{

using filecheck::refuse;
using filecheck::Refusal;
using filecheck::words;

// These limits apply to magnitudes and serve both the header checks and the check of the finished
// image, so a change here moves both.
constexpr double largestOrigin = 1e9;
constexpr double smallestSpacing = 1e-6, largestSpacing = 1e6;

// The length test comes first because the subtraction would wrap around for a text shorter than
// the suffix.
bool endsWith(const std::string& text, const std::string& suffix)
{
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps the trailing slash so that a file name can be appended directly: "/d/a.mhd" gives "/d/",
// and a bare "a.mhd" gives an empty string.
std::string directoryOf(const std::string& fileName)
{
  const auto slash = fileName.rfind('/');
  return slash == std::string::npos ? "" : fileName.substr(0, slash + 1);
}

// size is written only on success, so callers that ignore the result start it at 0 and then see an
// empty file.
bool regularFile(const std::string& fileName, long long& size)
{
  struct stat info;
  if (stat(fileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return false;
  size = info.st_size;
  return true;
}

// The file's bytes from the given offset on (decompressed when gzip is true), at most limit of
// them; counting stops there so a huge file is not read whole.
std::string fileBytes(const std::string& fileName, bool gzip, std::size_t limit)
{
  std::string bytes;
  if (gzip)
  {
    gzFile file = gzopen(fileName.c_str(), "rb");
    if (file == nullptr)
      refuse("cannot be opened: " + fileName);
    char buffer[1 << 16];
    int n;
    // Whole buffers are appended, so bytes may overshoot limit by up to one buffer; the resize at
    // the end cuts the excess.
    while (bytes.size() < limit && (n = gzread(file, buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<std::size_t>(n));
    // The error state has to be read before gzclose releases the handle, and the handle closed
    // before refuse throws. Z_BUF_ERROR, which zlib reports for a stream that ends too early, is
    // let through: the caller gets the shorter text and applies its own length test.
    int error = Z_OK;
    gzerror(file, &error);
    gzclose(file);
    if (error != Z_OK && error != Z_STREAM_END && error != Z_BUF_ERROR)
      refuse("the compressed data of " + fileName + " is damaged");
  }
  else
  {
    std::ifstream in(fileName, std::ios::binary);
    if (!in)
      refuse("cannot be opened: " + fileName);
    std::vector<char> buffer(1 << 16);
    // The last read may fill only part of the buffer and set the stream's fail state, yet gcount
    // still gives the bytes delivered; the next read delivers 0 and ends the loop.
    while (bytes.size() < limit && in.read(buffer.data(), buffer.size()).gcount() > 0)
      bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (bytes.size() > limit)
    bytes.resize(limit);
  return bytes;
}

// Decompressed length of a gzip file, or of a raw file.
unsigned long long dataLength(const std::string& fileName, bool gzip, unsigned long long needed)
{
  if (!gzip)
  {
    long long size = 0;
    if (!regularFile(fileName, size))
      refuse("the data file " + fileName + " is missing");
    return static_cast<unsigned long long>(size);
  }
  // Counted, not kept: the image may be large.
  gzFile file = gzopen(fileName.c_str(), "rb");
  if (file == nullptr)
    refuse("cannot be opened: " + fileName);
  std::vector<char> buffer(1 << 16);
  unsigned long long length = 0;
  int n;
  // Stops once needed is reached, possibly up to a buffer beyond it, since callers only ask
  // whether there is enough. A read error also ends the loop; the count then stays below needed
  // and checkData refuses the file.
  while (length < needed && (n = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
    length += static_cast<unsigned long long>(n);
  gzclose(file);
  return length;
}

// Both counts must start from the same point: single-file NIfTI and GIPL include the header in
// both, attached MetaImage and NRRD data leave it out of both. Surplus data is accepted.
void checkData(unsigned long long available, unsigned long long needed, const std::string& what)
{
  if (available < needed)
    refuse(what + " holds " + std::to_string(available) + " bytes of image data; its header announces " +
           std::to_string(needed) + " (the file is cut short or its size is wrong)");
}

// Length of the zlib or gzip stream that starts at offset of the file once inflated, counted up
// to limit; at most `input` bytes of the file are taken (all that follow the offset by default).
unsigned long long inflatedLength(const std::string& fileName, std::size_t offset, unsigned long long limit,
                                  unsigned long long input = ~0ULL)
{
  std::ifstream in(fileName, std::ios::binary);
  if (!in)
    refuse("cannot be opened: " + fileName);
  in.seekg(static_cast<std::streamoff>(offset));
  z_stream stream{};
  // Adding 32 to the window size of 15 lets zlib detect a zlib or a gzip header by itself. From
  // here to inflateEnd the stream owns memory, so a refusal added in between would have to release
  // it first.
  if (inflateInit2(&stream, 15 + 32) != Z_OK)
    refuse("cannot decompress the image data");
  std::vector<unsigned char> buffer(1 << 16), output(1 << 16);
  unsigned long long produced = 0;
  int status = Z_OK;
  // Ends at the end of the stream, on damaged data or once limit is reached. Damage is not
  // reported as such: it shows as a count that is too small.
  while (status == Z_OK && produced < limit)
  {
    if (stream.avail_in == 0)
    {
      // The chunk is capped by what is left of input. With input 70000 the reads take 65536 and
      // 4464 bytes, then 0, and that empty read ends the loop even if the file goes on.
      const auto chunk = static_cast<std::streamsize>(std::min<unsigned long long>(buffer.size(), input));
      in.read(reinterpret_cast<char*>(buffer.data()), chunk);
      input -= static_cast<unsigned long long>(in.gcount());
      stream.next_in = buffer.data();
      stream.avail_in = static_cast<uInt>(in.gcount());
      if (stream.avail_in == 0)
        break;
    }
    // The same output buffer is overwritten in each round, as only the number of bytes produced
    // matters.
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(output.size());
    status = inflate(&stream, Z_NO_FLUSH);
    produced += output.size() - stream.avail_out;
  }
  inflateEnd(&stream);
  return produced;
}

unsigned long long voxelBytes(const std::vector<long long>& sizes, int bytesPerVoxel)
{
  unsigned long long count = static_cast<unsigned long long>(bytesPerVoxel);
  for (long long s : sizes)
  {
    if (s < 1)
      refuse("an image size of " + std::to_string(s) + " (every size must be at least 1)");
    // Dividing the limit instead of multiplying count keeps the product from overflowing, and the
    // test above rules out a division by 0. For 512 x 512 x 100 voxels of 2 bytes count runs 2,
    // 1024, 524288, 52428800.
    if (count > (1ULL << 44) / static_cast<unsigned long long>(s))
      refuse("the image sizes announce more than 16 terabytes");
    count *= static_cast<unsigned long long>(s);
  }
  return count;
}

// One whole-number size per dimension from a header value ("DimSize", "sizes").
std::vector<long long> sizesFrom(const std::string& key, const std::string& value, long long dims)
{
  std::vector<long long> sizes;
  for (const auto& w : words(value))
  {
    long long s = 0;
    // The full integer range is accepted here so that zero and negative sizes reach voxelBytes,
    // which refuses them with the size in its message.
    if (!ParseWholeInteger(w, LLONG_MIN, LLONG_MAX, s))
      refuse(key + " holds \"" + w.substr(0, 40) + "\", which is not a whole number");
    sizes.push_back(s);
  }
  if (static_cast<long long>(sizes.size()) != dims)
    refuse(key + " must hold one size per dimension");
  return sizes;
}

void checkSpacing(double spacing, const char* what)
{
  // Finiteness needs its own test since NaN compares false with both limits. The sign is ignored,
  // so -0.5 passes, while 0 fails as smaller than 1e-6.
  if (!std::isfinite(spacing) || std::fabs(spacing) < smallestSpacing || std::fabs(spacing) > largestSpacing)
  {
    std::ostringstream text;
    text << what << " " << spacing << " is not a usable voxel spacing (" << smallestSpacing << " to " << largestSpacing
         << ")";
    refuse(text.str());
  }
}

// Serves more than origins: centres, quaternion parts, affine rows and direction entries are held
// to the same bound.
void checkPosition(double value, const char* what)
{
  if (!std::isfinite(value) || std::fabs(value) > largestOrigin)
  {
    std::ostringstream text;
    text << what << " " << value << " is not finite or beyond " << largestOrigin;
    refuse(text.str());
  }
}

// The image axes must be a rotation or reflection: resampling inverts the direction matrix, and
// axes that are skewed, of other lengths or given with subnormal entries make that fail or give
// a grid the image does not have.
void checkDirection(const LabelImageType::DirectionType& direction)
{
  constexpr double tolerance = 1e-4;
  auto matrixText = [&] {
    std::ostringstream text;
    text << "the direction matrix (";
    for (unsigned r = 0; r < 3; ++r)
      text << (r == 0 ? "" : "; ") << direction[r][0] << " " << direction[r][1] << " " << direction[r][2];
    text << ")";
    return text.str();
  };
  // All entries are screened before any product is formed: a NaN would make the dot product NaN,
  // and the > tests below would let it through. Zero is exempt from the subnormal test, as
  // axis-aligned matrices consist largely of zeros.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
    {
      const double v = direction[r][c];
      if (!std::isfinite(v))
        refuse(matrixText() + " holds a value that is not finite");
      if (v != 0 && std::fabs(v) < DBL_MIN)
        refuse(matrixText() + " holds a value too small to compute with");
    }
  // The axes are the columns, and starting b at a visits the three lengths and the three pairs
  // once each. Columns (1, 0, 0) and (0.001, 1, 0) have lengths within the tolerance, but their
  // dot product of 0.001 exceeds 1e-4 and is refused.
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned b = a; b < 3; ++b)
    {
      double dot = 0;
      for (unsigned r = 0; r < 3; ++r)
        dot += direction[r][a] * direction[r][b];
      if (a == b && std::fabs(std::sqrt(dot) - 1.0) > tolerance)
        refuse(matrixText() + " is not orthonormal: axis " + std::to_string(a) + " does not have length 1");
      if (a != b && std::fabs(dot) > tolerance)
        refuse(matrixText() + " is not orthonormal: axes " + std::to_string(a) + " and " + std::to_string(b) +
               " are not perpendicular");
    }
}

// A value of a direction matrix in a header: a subnormal one passes the reader, whose matrix
// inversion then fails.
void checkDirectionValue(double value, const char* what)
{
  checkPosition(value, what);
  if (value != 0 && std::fabs(value) < DBL_MIN)
  {
    std::ostringstream text;
    text << what << " " << value << " is too small to compute with";
    refuse(text.str());
  }
}

// ----- NIfTI-1 and Analyze 7.5

template <class T>
T field(const std::string& header, std::size_t offset, bool swap)
{
  // Copied through memcpy because a header offset need not be aligned for T. The bytes must lie
  // within header; the callers ensure this by testing for 348 or 256 bytes before their first
  // call.
  T value;
  char bytes[sizeof(T)];
  std::memcpy(bytes, header.data() + offset, sizeof(T));
  // Reversal converts from the other byte order: 00 00 01 5C becomes 5C 01 00 00, which a
  // little-endian host reads as 348.
  if (swap)
    std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// fileName keeps its spelling for opening files, while name is the lower-cased form for comparing
// suffixes. Both have the same length, so the same cuts fit both.
void checkNifti(const std::string& fileName, const std::string& name)
{
  const bool gzip = endsWith(name, ".gz");
  const std::string base = gzip ? fileName.substr(0, fileName.size() - 3) : fileName;
  const std::string lowerBase = gzip ? name.substr(0, name.size() - 3) : name;
  std::string headerFile = fileName, dataFile = fileName;
  bool pair = false;
  // Either half of a pair may be given: scan.img.gz leads to scan.hdr.gz for the header and to
  // scan.img.gz for the data.
  if (endsWith(lowerBase, ".hdr") || endsWith(lowerBase, ".img"))
  {
    pair = true;
    const std::string stem = base.substr(0, base.size() - 4);
    headerFile = stem + ".hdr" + (gzip ? ".gz" : "");
    dataFile = stem + ".img" + (gzip ? ".gz" : "");
  }
  const std::string header = fileBytes(headerFile, gzip, 348);
  if (header.size() < 348)
    refuse("the header is shorter than 348 bytes");
  bool swap = false;
  // The size field also reveals the byte order: if it reads 348 only after reversal, all later
  // fields have to be read with swap as well.
  if (field<std::int32_t>(header, 0, false) != 348)
  {
    swap = true;
    if (field<std::int32_t>(header, 0, true) != 348)
      refuse("not a NIfTI-1 or Analyze header (its size field is not 348)");
  }
  const int dims = field<std::int16_t>(header, 40, swap);
  // Must come before the loop that reads the sizes: with at most 7 dimensions the last one sits at
  // offset 54, well inside the header.
  if (dims < 1 || dims > 7)
    refuse("the number of dimensions " + std::to_string(dims) + " is not 1 to 7");
  std::vector<long long> sizes;
  for (int d = 1; d <= dims; ++d)
    sizes.push_back(field<std::int16_t>(header, 40 + 2 * d, swap));
  static const std::map<int, int> bitsOf = {{2, 8},    {4, 16},   {8, 32},    {16, 32},   {64, 64},
                                            {256, 8},  {512, 16}, {768, 32},  {1024, 64}, {1280, 64}};
  const int type = field<std::int16_t>(header, 70, swap);
  const int bits = field<std::int16_t>(header, 72, swap);
  const auto known = bitsOf.find(type);
  // The two fields must agree: type 4 with 16 bits is accepted, type 4 with 8 bits is refused.
  // This also makes bits / 8 below exact.
  if (known == bitsOf.end() || known->second != bits)
    refuse("voxel type " + std::to_string(type) + " with " + std::to_string(bits) + " bits is not a supported scalar type");
  // The image read has three dimensions, so spacings beyond the third are not examined.
  for (int d = 1; d <= std::min(dims, 3); ++d)
    checkSpacing(field<float>(header, 76 + 4 * d, swap), "the spacing (pixdim)");
  const double offset = pair ? 0.0 : field<float>(header, 108, swap);
  // Also protects the later cast to an unsigned integer, which is undefined for NaN, infinity or a
  // negative offset.
  if (!pair && (!std::isfinite(offset) || offset < 348 || offset > 1e12))
    refuse("the data offset (vox_offset) is not a position after the header");
  // Four bytes are compared, so the zero that ends the magic counts too. An Analyze header lacks
  // the magic, and its bytes at these offsets must not be taken for a transform.
  if (std::memcmp(header.data() + 344, "n+1", 4) == 0 || std::memcmp(header.data() + 344, "ni1", 4) == 0)
  {
    if (field<std::int16_t>(header, 252, swap) > 0) // qform
    {
      double q = 0;
      for (int k = 0; k < 3; ++k)
      {
        const float v = field<float>(header, 256 + 4 * k, swap);
        checkPosition(v, "a quaternion value");
        q += double(v) * v;
      }
      // The fourth quaternion part is the square root of 1 - q, which has no real value for q
      // above 1. The allowance covers float rounding: (0.8, 0.6, 0) gives about 1 and passes,
      // (0.8, 0.7, 0) gives 1.13 and is refused.
      if (q > 1.0 + 1e-5)
        refuse("the quaternion of the transform (quatern_b, c, d) is longer than 1");
      for (int k = 0; k < 3; ++k)
        checkPosition(field<float>(header, 268 + 4 * k, swap), "an origin value (qoffset)");
    }
    if (field<std::int16_t>(header, 254, swap) > 0) // sform
      for (int k = 0; k < 12; ++k)
        checkPosition(field<float>(header, 280 + 4 * k, swap), "a transform value (srow)");
  }
  // offset is added because dataLength counts from the start of the file. A 100 x 100 x 50 image
  // of 16 bits with offset 352 needs 1000000 + 352 = 1000352 bytes.
  const unsigned long long needed = voxelBytes(sizes, bits / 8) + static_cast<unsigned long long>(offset);
  checkData(dataLength(dataFile, gzip, needed), needed, pair ? "the data file" : "the file");
}

// ----- GIPL

void checkGipl(const std::string& fileName, bool gzip)
{
  const std::string header = fileBytes(fileName, gzip, 256);
  if (header.size() < 256)
    refuse("the header is shorter than 256 bytes");
  std::vector<long long> sizes;
  for (int d = 0; d < 4; ++d)
  {
    // GIPL stores numbers big-endian, hence the fixed swap for a little-endian host. The first
    // three sizes are kept even when 0 so that voxelBytes refuses them; a fourth size of 0 is an
    // unused dimension and is left out, or it would be refused too.
    const long long size = field<std::uint16_t>(header, 2 * d, true);
    if (d < 3 || size > 0)
      sizes.push_back(size);
  }
  static const std::map<int, int> bytesOf = {{1, 1}, {7, 1}, {8, 1}, {15, 2}, {16, 2}, {31, 4}, {32, 4}, {64, 4}, {65, 8}};
  const auto type = bytesOf.find(field<std::uint16_t>(header, 8, true));
  if (type == bytesOf.end())
    refuse("unsupported GIPL voxel type " + std::to_string(field<std::uint16_t>(header, 8, true)));
  for (int d = 0; d < 3; ++d)
    checkSpacing(field<float>(header, 10 + 4 * d, true), "the spacing");
  for (int d = 0; d < 3; ++d)
    checkPosition(field<double>(header, 204 + 8 * d, true), "an origin value");
  // The header is counted on both sides: 64 x 64 x 32 voxels of 2 bytes need 262144 + 256 = 262400
  // bytes.
  const unsigned long long needed = voxelBytes(sizes, type->second) + 256;
  checkData(dataLength(fileName, gzip, needed), needed, "the file");
}

// ----- MetaImage

std::vector<double> reals(const std::string& key, const std::string& value, std::size_t count)
{
  std::vector<double> result;
  for (const auto& w : words(value))
  {
    double v = 0;
    if (!ParseWholeReal(w, v))
      refuse(key + " holds \"" + w.substr(0, 40) + "\", which is not a finite number");
    result.push_back(v);
  }
  // The count must match exactly, so two spacings for a three-dimensional image are refused rather
  // than partly used.
  if (result.size() != count)
    refuse(key + " must hold " + std::to_string(count) + " numbers");
  return result;
}

void checkMetaImage(const std::string& fileName)
{
  constexpr std::size_t headerLimit = 1 << 16;
  const std::string text = fileBytes(fileName, false, headerLimit);
  // Filled line by line up to ElementDataFile and validated afterwards, so apart from that key the
  // order of the lines does not matter; a repeated key keeps its last value.
  std::map<std::string, std::string> values;
  std::size_t at = 0, dataStart = std::string::npos;
  while (at < text.size())
  {
    // A header line ends with "\n" or "\r\n"; the last line of a detached header may have no
    // line end at all.
    auto end = text.find('\n', at);
    if (end == std::string::npos)
    {
      // With a full window the header may go on beyond the text read; with a shorter text this is
      // simply the file's last line.
      if (text.size() == headerLimit)
        refuse("the header is longer than " + std::to_string(headerLimit) + " bytes");
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    DropCarriageReturn(line);
    at = std::min(end + 1, text.size());
    if (line.find_first_not_of(" \t") == std::string::npos)
      continue;
    const auto equals = line.find('=');
    if (equals == std::string::npos || line.size() > 254)
      refuse("header line \"" + line.substr(0, 60) + "\" is not a \"Key = value\" line of at most 254 characters");
    const auto keyWords = words(line.substr(0, equals));
    if (keyWords.size() != 1)
      refuse("header line \"" + line.substr(0, 60) + "\" has no single key");
    std::string value = line.substr(equals + 1);
    // For a blank value the first search returns npos and the erase clears the string; the second
    // search then returns npos as well, and npos + 1 wraps to 0, which is a valid position.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    values[keyWords[0]] = value;
    // Parsing has to stop here because voxel data may follow directly. at is already past the line
    // end, so it marks the first data byte.
    if (keyWords[0] == "ElementDataFile")
    {
      dataStart = at;
      break;
    }
  }
  if (dataStart == std::string::npos)
    refuse("the header has no ElementDataFile line");
  long long dims = 0;
  if (!ParseWholeInteger(values["NDims"], 1, 3, dims))
    refuse("NDims \"" + values["NDims"].substr(0, 40) + "\" is not 1, 2 or 3");
  const std::vector<long long> sizes = sizesFrom("DimSize", values["DimSize"], dims);
  static const std::map<std::string, int> bytesOf = {
    {"MET_CHAR", 1}, {"MET_UCHAR", 1}, {"MET_SHORT", 2}, {"MET_USHORT", 2}, {"MET_INT", 4}, {"MET_UINT", 4},
    {"MET_LONG", 4}, {"MET_ULONG", 4}, {"MET_LONG_LONG", 8}, {"MET_ULONG_LONG", 8}, {"MET_FLOAT", 4}, {"MET_DOUBLE", 8}};
  // Without an ElementType line this looks up an empty string, which is not in the table, so the
  // header is refused by the same test.
  const auto type = bytesOf.find(values["ElementType"]);
  if (type == bytesOf.end())
    refuse("ElementType \"" + values["ElementType"].substr(0, 40) + "\" is not a supported scalar type");
  if (values.count("ElementNumberOfChannels") && values["ElementNumberOfChannels"] != "1")
    refuse("label images have one channel");
  // Optional keys are guarded by count: operator[] would insert an empty value, and reals would
  // refuse it for holding no numbers.
  for (const char* key : {"ElementSpacing", "ElementSize"})
    if (values.count(key))
      for (double s : reals(key, values[key], static_cast<std::size_t>(dims)))
        checkSpacing(s, key);
  for (const char* key : {"Offset", "Origin", "Position", "CenterOfRotation"})
    if (values.count(key))
      for (double v : reals(key, values[key], static_cast<std::size_t>(dims)))
        checkPosition(v, key);
  // Three dimensions need 9 entries, two need 4. They are screened one by one here; whether the
  // axes are orthonormal is tested by checkDirection on the finished image.
  for (const char* key : {"TransformMatrix", "Rotation", "Orientation"})
    if (values.count(key))
      for (double v : reals(key, values[key], static_cast<std::size_t>(dims * dims)))
        checkDirectionValue(v, key);
  long long headerSize = 0;
  if (values.count("HeaderSize") && !ParseWholeInteger(values["HeaderSize"], -1, 1LL << 40, headerSize))
    refuse("HeaderSize is not a whole number of at least -1");
  // The reference stays valid although later lookups may insert entries, because std::map does not
  // move its elements.
  const std::string& dataName = values["ElementDataFile"];
  // The first character decides, so "True", "t" and "1" all count as compressed; the test for
  // empty guards the index.
  const bool compressed = !values["CompressedData"].empty() &&
                          (values["CompressedData"][0] == 'T' || values["CompressedData"][0] == 't' || values["CompressedData"][0] == '1');
  const unsigned long long needed = voxelBytes(sizes, type->second);
  // The reader allocates and reads CompressedDataSize bytes as they are announced: the count must
  // be whole and lie within the data that is there; the data is then checked as that many bytes.
  auto compressedSize = [&](long long available) {
    if (!values.count("CompressedDataSize"))
      return static_cast<unsigned long long>(available);
    long long size = 0;
    if (!ParseWholeInteger(values["CompressedDataSize"], 1, LLONG_MAX, size))
      refuse("CompressedDataSize \"" + values["CompressedDataSize"].substr(0, 40) + "\" is not a whole number of at least 1");
    if (size > available)
      refuse("the compressed data holds " + std::to_string(available) + " bytes; CompressedDataSize announces " +
             std::to_string(size) + " (the file is cut short or its size is wrong)");
    return static_cast<unsigned long long>(size);
  };
  if (dataName == "LOCAL")
  {
    if (compressed)
    {
      // The rest of the file is one zlib stream.
      long long size = 0;
      regularFile(fileName, size);
      // min keeps the difference from falling below 0 when the data start is not inside the size
      // found.
      const long long available = size - static_cast<long long>(std::min<std::size_t>(size, dataStart));
      // compressedSize runs first and caps the input, so a stream that needs more bytes than
      // announced inflates to too few and is refused.
      checkData(inflatedLength(fileName, dataStart, needed, compressedSize(available)), needed, "the compressed data");
    }
    else
    {
      long long size = 0;
      regularFile(fileName, size);
      checkData(static_cast<unsigned long long>(size) - std::min<unsigned long long>(size, dataStart), needed, "the file");
    }
    return;
  }
  // A "%" marks a numbered file pattern and "LIST" a list of names; both spread the image over
  // several files, which one size comparison cannot judge.
  if (dataName.empty() || dataName.find_first_of("%") != std::string::npos || dataName.compare(0, 4, "LIST") == 0)
    refuse("ElementDataFile \"" + dataName.substr(0, 60) + "\" is not one data file");
  // Relative names start from the header's folder: "/d/a.mhd" with "a.raw" gives "/d/a.raw".
  const std::string dataFile = dataName[0] == '/' ? dataName : directoryOf(fileName) + dataName;
  long long size = 0;
  if (!regularFile(dataFile, size))
    refuse("the data file " + dataFile + " is missing");
  if (compressed)
    checkData(inflatedLength(dataFile, 0, needed, compressedSize(size)), needed, "the compressed data file");
  else
    checkData(static_cast<unsigned long long>(size - std::max(0LL, headerSize)), needed, "the data file");
}

// ----- NRRD

void checkNrrd(const std::string& fileName)
{
  const std::string text = fileBytes(fileName, false, 1 << 16);
  if (text.compare(0, 4, "NRRD") != 0)
    refuse("not a NRRD file (no \"NRRD\" magic)");
  std::map<std::string, std::string> fields;
  std::size_t at = 0, dataStart = std::string::npos;
  while (at < text.size())
  {
    const auto end = text.find('\n', at);
    std::string line = text.substr(at, (end == std::string::npos ? text.size() : end) - at);
    // The NRRD reader silently drops a last header line that has no line end (a detached
    // header's origin would be lost, or its data file), so such a header is refused.
    if (end == std::string::npos && !line.empty() && line.back() != '\r' && text.size() < (1u << 16))
      refuse("the header's last line (\"" + line.substr(0, 60) +
             "\") has no line end, and the NRRD reader would leave it out");
    DropCarriageReturn(line);
    at = end == std::string::npos ? text.size() : end + 1;
    // The empty line ends the header. A detached header may stop without one, leaving dataStart at
    // npos, which matters only if no data file is named.
    if (line.empty())
    {
      dataStart = at;
      break;
    }
    if (line.size() > 512)
      refuse("a header line is longer than 512 characters");
    if (line[0] == '#' || line.compare(0, 4, "NRRD") == 0)
      continue;
    const auto colon = line.find(": ");
    if (colon == std::string::npos)
      continue; // key/value pairs (":=") and the like
    fields[line.substr(0, colon)] = line.substr(colon + 2);
  }
  long long dims = 0;
  if (!ParseWholeInteger(fields["dimension"], 1, 3, dims))
    refuse("dimension \"" + fields["dimension"].substr(0, 40) + "\" is not 1, 2 or 3");
  const std::vector<long long> sizes = sizesFrom("sizes", fields["sizes"], dims);
  static const std::map<std::string, int> bytesOf = {
    {"signed char", 1}, {"int8", 1}, {"int8_t", 1}, {"uchar", 1}, {"unsigned char", 1}, {"uint8", 1}, {"uint8_t", 1},
    {"short", 2}, {"short int", 2}, {"signed short", 2}, {"signed short int", 2}, {"int16", 2}, {"int16_t", 2},
    {"ushort", 2}, {"unsigned short", 2}, {"unsigned short int", 2}, {"uint16", 2}, {"uint16_t", 2},
    {"int", 4}, {"signed int", 4}, {"int32", 4}, {"int32_t", 4}, {"uint", 4}, {"unsigned int", 4}, {"uint32", 4},
    {"uint32_t", 4}, {"float", 4}, {"double", 8}};
  const auto type = bytesOf.find(fields["type"]);
  if (type == bytesOf.end())
    refuse("type \"" + fields["type"].substr(0, 40) + "\" is not a supported scalar type");
  // Every number in the geometry fields must be finite and in range.
  for (const char* key : {"spacings", "space origin", "space directions", "origin"})
  {
    if (!fields.count(key))
      continue;
    std::string numbers = fields[key];
    // Brackets and commas become spaces so that vectors split into plain words: "(0.5,0,0)
    // (0,0.5,0)" gives six numbers.
    std::replace_if(numbers.begin(), numbers.end(), [](char c) { return c == '(' || c == ')' || c == ','; }, ' ');
    for (const auto& w : words(numbers))
    {
      double v = 0;
      // "none" marks an axis without a direction in space, so it is skipped in that field and
      // refused in the others.
      if (w == "none" || w == "nan" || w == "NaN")
      {
        if (std::string(key) == "space directions" && w == "none")
          continue;
        refuse(std::string(key) + " holds \"" + w + "\"");
      }
      if (!ParseWholeReal(w, v))
        refuse(std::string(key) + " holds \"" + w.substr(0, 40) + "\", which is not a finite number");
      if (std::string(key) == "spacings")
        checkSpacing(v, "a spacing");
      else if (std::string(key) == "space directions")
        checkDirectionValue(v, key);
      else
        checkPosition(v, key);
    }
  }
  const std::string encoding = fields["encoding"];
  const bool gzip = encoding == "gzip" || encoding == "gz";
  if (!gzip && encoding != "raw")
    refuse("encoding \"" + encoding.substr(0, 40) + "\" is not raw or gzip");
  const unsigned long long needed = voxelBytes(sizes, type->second);
  // Both spellings of the field are accepted; without either, the data follows the header in the
  // same file.
  std::string dataFile = fields.count("data file") ? fields["data file"] : fields["datafile"];
  if (dataFile.empty())
  {
    if (dataStart == std::string::npos)
      refuse("the header does not end with an empty line before the data");
    if (!gzip)
    {
      long long size = 0;
      regularFile(fileName, size);
      checkData(static_cast<unsigned long long>(size) - std::min<unsigned long long>(size, dataStart), needed, "the file");
      return;
    }
    // Attached gzip data: decompress from the data start.
    checkData(inflatedLength(fileName, dataStart, needed), needed, "the compressed data");
    return;
  }
  // A numbered series is written as a pattern with its range, such as "s%03d.raw 1 50 1", so a
  // space rules the name out as well.
  if (dataFile.find_first_of("% ") != std::string::npos || dataFile.compare(0, 4, "LIST") == 0)
    refuse("data file \"" + dataFile.substr(0, 60) + "\" is not one data file");
  const std::string path = dataFile[0] == '/' ? dataFile : directoryOf(fileName) + dataFile;
  checkData(dataLength(path, gzip, needed), needed, "the data file");
}

} // namespace

std::string LabelImageFileProblem(const std::string& fileName)
{
  long long size = 0;
  if (!regularFile(fileName, size))
    return "cannot be read: " + std::string(errno != 0 ? std::strerror(errno) : "not a regular file");
  const std::string name = filecheck::lowerCase(fileName);
  try
  {
    if (endsWith(name, ".nii") || endsWith(name, ".nii.gz") || endsWith(name, ".hdr") || endsWith(name, ".img") ||
        endsWith(name, ".hdr.gz") || endsWith(name, ".img.gz"))
      checkNifti(fileName, name);
    else if (endsWith(name, ".gipl") || endsWith(name, ".gipl.gz"))
      checkGipl(fileName, endsWith(name, ".gz"));
    else if (endsWith(name, ".mha") || endsWith(name, ".mhd"))
      checkMetaImage(fileName);
    else if (endsWith(name, ".nrrd") || endsWith(name, ".nhdr"))
      checkNrrd(fileName);
  }
  catch (const Refusal& refusal)
  {
    return refusal.what;
  }
  return "";
}

std::string LabelImageGeometryProblem(const LabelImageType* image)
{
  try
  {
    // These are the values the reader produced, including defaults for fields the header left out,
    // which the header checks could not examine.
    const auto size = image->GetLargestPossibleRegion().GetSize();
    for (unsigned d = 0; d < 3; ++d)
      if (size[d] < 1)
        refuse("an image size of 0");
    for (unsigned d = 0; d < 3; ++d)
    {
      checkSpacing(image->GetSpacing()[d], "the spacing");
      checkPosition(image->GetOrigin()[d], "an origin value");
    }
    checkDirection(image->GetDirection());
  }
  catch (const Refusal& refusal)
  {
    return refusal.what;
  }
  return "";
}

LabelImageType::Pointer ReadLabelImage(const std::string& fileName)
{
  // fail throws on each call, so the code after it runs only when there was no problem.
  auto fail = [&](const std::string& what) {
    throw itk::ExceptionObject(__FILE__, __LINE__, "Image file \"" + fileName + "\": " + what, "ReadLabelImage");
  };
  std::string problem = LabelImageFileProblem(fileName);
  if (!problem.empty())
    fail(problem);
  auto reader = itk::ImageFileReader<LabelImageType>::New();
  reader->SetFileName(fileName);
  try
  {
    // itk::ExceptionObject derives from std::exception, so its handler has to stand first to be
    // reached. What fail throws inside one handler is not caught by the other.
    reader->Update();
  }
  catch (const itk::ExceptionObject& e)
  {
    fail(std::string("cannot be read: ") + e.GetDescription());
  }
  catch (const std::exception& e)
  {
    fail(std::string("cannot be read: ") + e.what());
  }
  LabelImageType::Pointer image = reader->GetOutput();
  // Detaches the image from the reader, which goes away with this function, so that a later update
  // of the image cannot run it again.
  image->DisconnectPipeline();
  problem = LabelImageGeometryProblem(image);
  if (!problem.empty())
    fail(problem);
  return image;
}

} // namespace shape
