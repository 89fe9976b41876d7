// Writing Cleftor's label images so that a write cut short (a full disk, a file-size limit) is
// never taken for a finished image.
//
// The image library's writers do not report a failed write, so the image is written into a
// hidden temporary folder beside the target, under the target's own name (formats of a header and
// a data file name the data file after the header), checked, and only then moved into place:
// - read back, it must give the image's size and every voxel value;
// - a detached text header (MetaImage ".mhd", NRRD ".nhdr") must end with its last line's line
//   end;
// - for the formats whose voxels end their file (NIfTI, Analyze, GIPL, MetaImage, NRRD, VTK), the
//   voxels must be found whole at the end of a written file, in the format's byte order, either as
//   they are or as a zlib or gzip stream that ends exactly there. A reader may take a file cut
//   short in its trailing background for complete; this check does not (an image with any voxel
//   other than 0 cannot end a file that lost bytes at its end).

#include "CleftorChain.h"

#include "OutputFile.h"

#include "itkImageFileReader.h"
#include "itkImageFileWriter.h"
#include "itkImageRegionConstIterator.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace
{

using ImageType = CleftorImageType;
using Bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const std::string& fileName, const std::string& why)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "Could not write " + fileName + ": " + why, "WriteCleftorImage");
}

bool endsWith(const std::string& text, const std::string& suffix)
{
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lowerCase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

enum class VoxelLayout
{
  Unknown,      // checked by reading back only
  EndNative,    // the voxels end the (data) file in the machine's byte order
  EndBigEndian  // ... most significant byte first
};

VoxelLayout layoutOf(const std::string& fileName)
{
  const std::string name = lowerCase(fileName);
  for (const char* ext : {".gipl", ".gipl.gz", ".vtk"})
    if (endsWith(name, ext))
      return VoxelLayout::EndBigEndian;
  for (const char* ext : {".nii", ".nii.gz", ".hdr", ".hdr.gz", ".img", ".img.gz", ".mha", ".mhd", ".nrrd", ".nhdr"})
    if (endsWith(name, ext))
      return VoxelLayout::EndNative;
  return VoxelLayout::Unknown;
}

bool isTextHeader(const std::string& fileName)
{
  const std::string name = lowerCase(fileName);
  return endsWith(name, ".mhd") || endsWith(name, ".nhdr");
}

Bytes readBytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool hasSuffix(const Bytes& data, const Bytes& suffix)
{
  return data.size() >= suffix.size() && std::equal(suffix.begin(), suffix.end(), data.end() - suffix.size());
}

// Inflates a zlib or gzip stream that starts at `offset`; true when it ends exactly at the end of
// the data.
bool inflateToEnd(const Bytes& data, size_t offset, Bytes& out)
{
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) // 32: zlib or gzip header, whichever is found
    return false;
  z.next_in = const_cast<Bytef*>(data.data() + offset);
  z.avail_in = static_cast<uInt>(data.size() - offset);
  out.clear();
  unsigned char chunk[1 << 16];
  int status = Z_OK;
  while (status == Z_OK)
  {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  const bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return complete;
}

// A zlib (deflate, no preset dictionary) or gzip header at `offset`.
bool streamStartsAt(const Bytes& data, size_t offset)
{
  if (offset + 2 > data.size())
    return false;
  const unsigned a = data[offset], b = data[offset + 1];
  if (a == 0x1f && b == 0x8b)
    return true;
  return (a & 0x0f) == 8 && (a >> 4) <= 7 && (a * 256 + b) % 31 == 0 && !(b & 0x20);
}

// The voxels end the file, as they are or inflated from a stream that ends the file.
bool endsWithVoxels(const Bytes& file, const Bytes& voxels)
{
  if (hasSuffix(file, voxels))
    return true;
  // Headers are short: a stream starts within the first 64 KiB.
  const size_t last = std::min<size_t>(file.size(), 1 << 16);
  Bytes inflated;
  for (size_t offset = 0; offset < last; ++offset)
    if (streamStartsAt(file, offset) && inflateToEnd(file, offset, inflated) && hasSuffix(inflated, voxels))
      return true;
  return false;
}

// Read back, the written image must be the image: size and every voxel.
bool readsBackAs(const std::string& written, const ImageType* image)
{
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(written);
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject&)
  {
    return false;
  }
  const ImageType* read = reader->GetOutput();
  const auto region = image->GetLargestPossibleRegion();
  if (read->GetLargestPossibleRegion().GetSize() != region.GetSize())
    return false;
  itk::ImageRegionConstIterator<ImageType> a(image, region), b(read, read->GetLargestPossibleRegion());
  for (; !a.IsAtEnd(); ++a, ++b)
    if (a.Get() != b.Get())
      return false;
  return true;
}

void checkWritten(const std::string& written, const std::vector<fs::path>& files, const ImageType* image,
                  const std::string& fileName)
{
  if (!readsBackAs(written, image))
    fail(fileName, "the image written cannot be read back whole (is the disk full?)");
  if (isTextHeader(fileName) && !shape::EndsWithLineEnd(written))
    fail(fileName, "the header written is incomplete (is the disk full?)");
  const VoxelLayout layout = layoutOf(fileName);
  if (layout == VoxelLayout::Unknown)
    return;
  const unsigned short one = 1;
  const bool bigEndian = layout == VoxelLayout::EndBigEndian || *reinterpret_cast<const unsigned char*>(&one) == 0;
  Bytes voxels;
  const auto region = image->GetLargestPossibleRegion();
  for (itk::ImageRegionConstIterator<ImageType> it(image, region); !it.IsAtEnd(); ++it)
  {
    const unsigned short v = it.Get();
    const unsigned char low = static_cast<unsigned char>(v & 0xff), high = static_cast<unsigned char>(v >> 8);
    voxels.push_back(bigEndian ? high : low);
    voxels.push_back(bigEndian ? low : high);
  }
  for (const auto& file : files)
    if (endsWithVoxels(readBytes(file), voxels))
      return;
  fail(fileName, "the image written is incomplete (is the disk full?)");
}

// Removes the temporary folder and whatever is left in it.
struct FolderRemover
{
  fs::path folder;
  ~FolderRemover()
  {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

} // namespace

void WriteCleftorImage(const CleftorImageType* image, const std::string& fileName)
{
  const fs::path target(fileName);
  const fs::path folder = shape::TemporaryFolderFor(fileName);
  std::error_code ec;
  fs::remove_all(folder, ec); // a leftover of an earlier process with the same number
  if (!fs::create_directory(folder, ec))
    fail(fileName, "cannot create a temporary folder beside it: " + ec.message());
  FolderRemover remover{folder};

  const std::string written = (folder / target.filename()).string();
  auto writer = itk::ImageFileWriter<ImageType>::New();
  writer->SetInput(image);
  writer->UseCompressionOn();
  writer->SetFileName(written);
  writer->Update();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    files.push_back(entry.path());
  checkWritten(written, files, image, fileName);

  // Data files first, the file named like the target last: whoever finds the target finds it whole.
  std::stable_partition(files.begin(), files.end(), [&](const fs::path& f) { return f.filename() != target.filename(); });
  for (const auto& file : files)
    if (std::rename(file.c_str(), (target.parent_path() / file.filename()).c_str()) != 0)
      fail(fileName, "cannot move " + file.filename().string() + " into place");
}
