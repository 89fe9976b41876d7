// Black-box tests of the Cleftor program on images from the test data generator.

#include "EdgeContacts.h"
#include "TestUtil.h"

#include "itkImage.h"
#include "itkImageFileReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <queue>
#include <sstream>

using shapetest::FileExists;
using shapetest::MakeLabelImage;
using shapetest::Program;
using shapetest::ReadFile;
using shapetest::RunResult;
using shapetest::ScratchDir;

namespace
{

using ImageType = itk::Image<unsigned short, 3>;

// A label image copied out of the image library into plain members, so the checks can walk voxels
// by index. readLabels fills it, with x varying fastest, then y, then z, and keeps spacing and
// direction because the resampling test compares sizes in physical units and axes exactly.
struct Labels
{
  int dims[3] = {0, 0, 0};
  double spacing[3] = {1, 1, 1};
  ImageType::DirectionType direction;
  std::vector<unsigned short> v;

  // Does no bounds check, so coordinates that may lie outside have to pass inside first. The
  // size_t casts keep the products out of int arithmetic. In a 32 x 32 x 32 image, voxel (15, 15,
  // 15) is at 15 + 32 * (15 + 32 * 15) = 15855.
  unsigned short at(int x, int y, int z) const { return v[x + size_t(dims[0]) * (y + size_t(dims[1]) * z)]; }
  size_t index(int x, int y, int z) const { return x + size_t(dims[0]) * (y + size_t(dims[1]) * z); }
  // Guards at() and index() when a neighbour step may leave the image. A step from x = 0 to x = -1
  // would otherwise be read as the last voxel of the previous row, or from before the buffer.
  bool inside(int x, int y, int z) const
  {
    return x >= 0 && y >= 0 && z >= 0 && x < dims[0] && y < dims[1] && z < dims[2];
  }
  // Uses the same definition of a face voxel as clear_edge and draw_fill_inside_image: a
  // coordinate at 0 or at its size minus 1.
  bool isFace(int x, int y, int z) const
  {
    return x == 0 || y == 0 || z == 0 || x == dims[0] - 1 || y == dims[1] - 1 || z == dims[2] - 1;
  }
  // Scans the whole image on each call. A value that does not occur gives 0, which several tests
  // use to tell a 255 result from a 1 result.
  size_t count(unsigned short value) const { return size_t(std::count(v.begin(), v.end(), value)); }
  size_t objectVoxels() const { return v.size() - count(0); }
  // Voxel counts from grids of different spacing cannot be compared directly; multiplied by this
  // they become volumes that can. At spacing 0.5 a voxel has volume 0.125, so eight of them match
  // one voxel at spacing 1.
  double voxelVolume() const { return spacing[0] * spacing[1] * spacing[2]; }
};

// Reads a file with the image library, independently of the program under test. A file that is
// missing or unreadable makes Update throw, which the test framework reports as a failure, so
// callers check the exit code first to get a clearer message.
Labels readLabels(const std::string& file)
{
  auto reader = itk::ImageFileReader<ImageType>::New();
  reader->SetFileName(file);
  reader->Update();
  ImageType::Pointer image = reader->GetOutput();
  Labels l;
  const auto size = image->GetLargestPossibleRegion().GetSize();
  for (int d = 0; d < 3; ++d)
  {
    l.dims[d] = static_cast<int>(size[d]);
    l.spacing[d] = image->GetSpacing()[d];
  }
  l.direction = image->GetDirection();
  // The voxels have to be copied: the buffer belongs to the image, which is released when this
  // function returns.
  l.v.assign(image->GetBufferPointer(), image->GetBufferPointer() + image->GetBufferedRegion().GetNumberOfPixels());
  return l;
}

// The six steps to face neighbours. Two voxels that share just an edge or a corner are not
// connected by them, so an object held together by such a contact counts as two regions.
const int steps6[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};

// Labels the 6-connected regions whose voxels satisfy member; returns their count.
template <class Member>
int regions6(const Labels& l, Member member, std::vector<int>& label)
{
  // In label, 0 means not in a region or not reached yet, and regions are numbered from 1 in scan
  // order. The vector is reset here, so one can be passed to successive calls, as checkClean does.
  label.assign(l.v.size(), 0);
  int regions = 0;
  for (int z = 0; z < l.dims[2]; ++z)
    for (int y = 0; y < l.dims[1]; ++y)
      for (int x = 0; x < l.dims[0]; ++x)
      {
        // A voxel that already has a label was reached from an earlier start, so each start found
        // here opens a new region.
        if (!member(l.at(x, y, z)) || label[l.index(x, y, z)] != 0)
          continue;
        ++regions;
        std::queue<std::array<int, 3>> queue;
        queue.push({x, y, z});
        // The voxel is labelled when it is queued, not when it is taken out. Otherwise several
        // neighbours could queue the same voxel before its turn came, and the queue would grow
        // with duplicates.
        label[l.index(x, y, z)] = regions;
        while (!queue.empty())
        {
          const auto p = queue.front();
          queue.pop();
          for (const auto& s : steps6)
          {
            const int X = p[0] + s[0], Y = p[1] + s[1], Z = p[2] + s[2];
            // The bounds test has to come first: at() and index() are evaluated after it and would
            // read outside the vector for a step beyond a face.
            if (l.inside(X, Y, Z) && member(l.at(X, Y, Z)) && label[l.index(X, Y, Z)] == 0)
            {
              label[l.index(X, Y, Z)] = regions;
              queue.push({X, Y, Z});
            }
          }
        }
      }
  return regions;
}

// The properties every Cleftor output has; returns a description of what is wrong, or "".
std::string checkClean(const Labels& l, unsigned short objectValue, int objects = 1)
{
  // Problems are gathered instead of returned at the first one, so a failing test shows all that
  // is wrong with the image in one message. Callers compare the result with "", and objectValue is
  // 1 or 255 depending on the options they used.
  std::ostringstream problems;
  // The two counts add up to the image size exactly when no third value occurs. An image of zeros
  // passes this test, which is why the missing object is looked for separately.
  if (l.count(0) + l.count(objectValue) != l.v.size())
    problems << "values other than 0 and " << objectValue << "; ";
  if (l.count(objectValue) == 0)
    problems << "no object; ";
  for (int z = 0; z < l.dims[2]; ++z)
    for (int y = 0; y < l.dims[1]; ++y)
      for (int x = 0; x < l.dims[0]; ++x)
        if (l.isFace(x, y, z) && l.at(x, y, z) != 0)
        {
          problems << "object on the faces; ";
          // Moving z and y to their limits ends both outer loops after the break, so one object
          // voxel on a face is reported once and not again for each further one.
          z = l.dims[2];
          y = l.dims[1];
          break;
        }
  std::vector<int> label;
  const int found = regions6(l, [](unsigned short v) { return v != 0; }, label);
  // Passing 0 for objects leaves the number of parts unchecked. The default of 1 fits the
  // largest-part selection; a run with "-noCCL" on two blobs passes 2.
  if (objects > 0 && found != objects)
    problems << found << " 6-connected objects instead of " << objects << "; ";

  // This is the property NoDiagConnect establishes: no two object voxels in one plane touch along
  // an edge while both voxels that would complete the contact are empty. Corner-only contacts are
  // allowed and are not what is counted here.
  const size_t edgeOnly = CountEdgeOnlyContacts(l);
  if (edgeOnly != 0)
    problems << edgeOnly << " edge-only contacts; ";

  // Background: one 6-connected region, and it touches the border.
  const int background = regions6(l, [](unsigned short v) { return v == 0; }, label);
  // With the faces at 0, as tested above, the background around the object is a single region, so
  // an enclosed cavity shows up as a second one. A hollow shell gives 2. An image without
  // background gives 0 and is reported too.
  if (background != 1)
    problems << background << " background regions (enclosed cavities); ";
  return problems.str();
}

// Runs the program with its path as the first argument and args after it, unchanged and in order.
// workDir matters for relative names, which DefaultOutputName uses; the other tests pass full
// paths.
RunResult cleftor(const std::vector<std::string>& args, const std::string& workDir = "")
{
  std::vector<std::string> argv{Program("Cleftor")};
  argv.insert(argv.end(), args.begin(), args.end());
  return shapetest::Run(argv, workDir, 120.0);
}

// Sorted because directory iteration has no defined order and the callers compare with a sorted
// list. Hidden entries are listed as well, so a temporary folder that the writer failed to remove
// would be noticed.
std::vector<std::string> filesIn(const std::string& dir)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A noisy ellipsoid: a cavity, holes, specks inside and outside, one speck on a face and a pair
// of voxels that touch along an edge only.
void makeNoisyEllipsoid(const std::string& path, const std::string& size = "36,36,36",
                        const std::string& spacing = "1,1,1")
{
  // The order of the shapes matters, since later ones overwrite earlier ones: the bump of value 0
  // carves the cavity out of the ellipsoid drawn before it. The "--voxels" list is the value 1
  // followed by coordinates: (0,10,10) lies on the face x = 0, while (4,4,30) and (5,5,30) share z
  // and differ by one in x and in y, which makes their contact edge-only.
  MakeLabelImage(path, {"--size", size, "--spacing", spacing,
                        "--ellipsoid", "17.5,17.5,17.5,12,10,8,1",
                        "--bump", "17.5,17.5,17.5,3,0",
                        "--noise", "0.02,0,3",
                        "--noise", "0.004,1,4",
                        "--voxels", "1,0,10,10,4,4,30,5,5,30"});
}

// The plain path through the program: default options, a smooth object and a compressed big-endian
// output format, read back by the image library.
TEST(Cleftor, EllipsoidToCompressedGipl)
{
  const std::string dir = ScratchDir("ellipsoid");
  MakeLabelImage(dir + "/in.mha", {"--size", "32,32,32", "--ellipsoid", "15.5,15.5,15.5,10,8,7,1"});
  const RunResult r = cleftor({dir + "/in.mha", "-o", dir + "/pp.gipl.gz"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string bytes = ReadFile(dir + "/pp.gipl.gz");
  // An assertion, not an expectation, because the next two lines index the first two bytes.
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f); // gzip
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
  const Labels in = readLabels(dir + "/in.mha");
  const Labels out = readLabels(dir + "/pp.gipl.gz");
  EXPECT_EQ(checkClean(out, 1), "");
  // Smoothing and closing move voxels at the surface, so the size is compared within 15 percent
  // and not exactly. The ellipsoid has about 4/3 * pi * 10 * 8 * 7 = 2346 voxels, which allows a
  // change of roughly 350.
  EXPECT_NEAR(double(out.count(1)), double(in.count(1)), 0.15 * in.count(1));
  // Nothing but the input and the result: no temporary file is left behind.
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"in.mha", "pp.gipl.gz"}));
}

// Runs one noisy image through many option sets. Whatever the options, the output has to pass
// checkClean, and its volume has to stay near that of the object without noise.
TEST(Cleftor, OptionsGiveOneCleanObject)
{
  const std::string dir = ScratchDir("options");
  makeNoisyEllipsoid(dir + "/noisy.nii.gz");
  // The noise-free object (with its cavity filled) is the size reference.
  MakeLabelImage(dir + "/clean.mha", {"--size", "36,36,36", "--ellipsoid", "17.5,17.5,17.5,12,10,8,1"});
  const Labels reference = readLabels(dir + "/clean.mha");
  const double referenceVolume = reference.count(1);

  struct Case
  {
    std::vector<std::string> options;
    // The object's value in the output. It depends on the options: runs with "-noLS" end with 255,
    // runs with level-set smoothing with 1.
    unsigned short value;
    double tolerance; // relative size change allowed
  };
  const std::vector<Case> cases = {
    {{}, 1, 0.15},
    {{"-noLS"}, 255, 0.15},
    {{"-Gauss", "-var", "2"}, 1, 0.15},
    {{"-Gauss", "-var", "1,2,1", "-noClosing"}, 1, 0.15},
    // Dilating with the ball and eroding with the smaller cross grows the object by design.
    {{"-asymClose"}, 1, 0.25},
    {{"-noClosing", "-noLS"}, 255, 0.15},
    {{"-space", "0.8,0.9,1.2"}, 1, 0.15},
    {{"-space", "1.3,1.3,1.3", "-linear"}, 1, 0.15},
    {{"-iter", "5", "-rms", "0.05"}, 1, 0.15},
  };
  // The cases share one output name, so the file is removed before each run; a run that wrote
  // nothing could otherwise be judged by the result of the case before it. The joined options
  // serve as the case name in messages.
  for (const Case& c : cases)
  {
    std::string name;
    for (const auto& o : c.options)
      name += " " + o;
    std::vector<std::string> args{dir + "/noisy.nii.gz", "-o", dir + "/out.nrrd"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::filesystem::remove(dir + "/out.nrrd");
    const RunResult r = cleftor(args);
    ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
    const Labels out = readLabels(dir + "/out.nrrd");
    EXPECT_EQ(checkClean(out, c.value), "") << name;
    // Volumes are compared, since "-space" changes the number of voxels. At 0.8 x 0.9 x 1.2 a
    // voxel has volume 0.864, so the same object takes about 1.16 times as many; at 1.3 in each
    // direction it takes less than half. The reference has spacing 1, where the count is the
    // volume.
    EXPECT_NEAR(out.count(c.value) * out.voxelVolume(), referenceVolume, c.tolerance * referenceVolume) << name;
  }
}

// Two balls of different size, with centres about 24 apart and radii 4.9 and 2.4, lie too far from
// each other for closing or smoothing to join them. The smaller one has to vanish by default and
// to stay with "-noCCL".
TEST(Cleftor, KeepsOnlyTheLargestPartUnlessNoCCL)
{
  const std::string dir = ScratchDir("blobs");
  MakeLabelImage(dir + "/in.mha", {"--size", "34,34,34", "--bump", "10,10,10,4.9,1", "--bump", "24,24,24,2.4,1"});
  const Labels in = readLabels(dir + "/in.mha");
  // Checks the input before the program is judged by it: balls of radius 4.9 and 2.4 have about
  // 493 and 58 voxels. Without this, a change in the generated image could make the later checks
  // meaningless.
  ASSERT_NEAR(double(in.count(1)), 560.0, 40.0); // about 500 and 60 voxels

  ASSERT_EQ(cleftor({dir + "/in.mha", "-o", dir + "/largest.mha"}).exitCode, 0);
  const Labels largest = readLabels(dir + "/largest.mha");
  EXPECT_EQ(checkClean(largest, 1), "");
  EXPECT_EQ(largest.at(10, 10, 10), 1);
  EXPECT_EQ(largest.at(24, 24, 24), 0);

  ASSERT_EQ(cleftor({dir + "/in.mha", "-o", dir + "/both.mha", "-noCCL"}).exitCode, 0);
  const Labels both = readLabels(dir + "/both.mha");
  // Two objects are expected here, so the count is passed explicitly; the default of 1 would
  // report the second ball as a problem.
  EXPECT_EQ(checkClean(both, 1, 2), "");
  EXPECT_EQ(both.at(10, 10, 10), 1);
  EXPECT_EQ(both.at(24, 24, 24), 1);
  EXPECT_NEAR(double(both.count(1)), double(in.count(1)), 0.15 * in.count(1));
}

// Separates two kinds of hollow: one closed off from the image faces has to be filled, one that is
// open to them has to stay empty.
TEST(Cleftor, FillsCavitiesButNotOpenCups)
{
  const std::string dir = ScratchDir("cavities");
  MakeLabelImage(dir + "/shell.mha", {"--size", "32,32,32", "--shell", "15.5,15.5,15.5,10,6,1"});
  MakeLabelImage(dir + "/ball.mha", {"--size", "32,32,32", "--bump", "15.5,15.5,15.5,10,1"});
  ASSERT_EQ(cleftor({dir + "/shell.mha", "-o", dir + "/shell-pp.mha"}).exitCode, 0);
  const Labels shell = readLabels(dir + "/shell-pp.mha");
  const double ball = readLabels(dir + "/ball.mha").count(1);
  EXPECT_EQ(checkClean(shell, 1), "");
  EXPECT_EQ(shell.at(15, 15, 15), 1);
  // The shell has outer radius 10 and inner radius 6, so once filled it should be as large as the
  // solid ball of radius 10. An unfilled shell would lack about 6 * 6 * 6 / 1000, or 22 percent,
  // and miss the 15 percent tolerance.
  EXPECT_NEAR(double(shell.count(1)), ball, 0.15 * ball);

  // A thin wall with holes: the inside is open while it is filled and sealed by the closing
  // afterwards; the sealed cavity must still be filled.
  MakeLabelImage(dir + "/holed.mha", {"--size", "40,40,40", "--shell", "19.5,19.5,19.5,12,10,1", "--noise", "0.1,0,8"});
  // Both the smoothed and the unsmoothed route have to fill the late cavity, and they end with
  // different object values: 1 after "-Gauss" with the level set on, 255 after "-noLS".
  for (const std::string option : {"-Gauss", "-noLS"})
  {
    ASSERT_EQ(cleftor({dir + "/holed.mha", "-o", dir + "/holed-pp.mha", option}).exitCode, 0);
    const Labels holed = readLabels(dir + "/holed-pp.mha");
    EXPECT_EQ(checkClean(holed, option == "-noLS" ? 255 : 1), "") << option;
    EXPECT_NE(holed.at(19, 19, 19), 0) << option;
  }

  MakeLabelImage(dir + "/cup.mha", {"--size", "32,32,32", "--cup", "15.5,15.5,15.5,10,6,1"});
  // Smoothing and closing are switched off so that neither can narrow or shut the opening; what
  // remains under test is the filling.
  ASSERT_EQ(cleftor({dir + "/cup.mha", "-o", dir + "/cup-pp.mha", "-noLS", "-noClosing"}).exitCode, 0);
  const Labels cupIn = readLabels(dir + "/cup.mha");
  const Labels cup = readLabels(dir + "/cup-pp.mha");
  EXPECT_EQ(checkClean(cup, 255), "");
  // The hollow has radius 6 around 15.5, so it reaches from about 9.5 to 21.5 along z. The range
  // 12 to 20 stays clear of its wall, where single voxels might change.
  for (int z = 12; z <= 20; ++z)
    EXPECT_EQ(cup.at(15, 15, z), 0) << "z " << z;
  EXPECT_NEAR(double(cup.count(255)), double(cupIn.count(1)), 0.15 * cupIn.count(1));
}

// Each case fixes the exact output size. An axis gets its size times its old spacing divided by
// the new one, truncated: in the "isotropic" case 14 * 1.5 / 0.9 = 23.3 gives 23 slices, and in
// "space wins" 24 * 0.9 / 1.5 = 14.4 gives 14.
TEST(Cleftor, ResamplesToTheGivenSpacing)
{
  const std::string dir = ScratchDir("resample");
  struct Case
  {
    std::string name;
    std::vector<std::string> image;
    std::vector<std::string> options;
    std::array<int, 3> size;
    std::array<double, 3> spacing;
    // Compared with the whole of standard error, so the empty string in most cases demands that
    // nothing at all is printed there.
    std::string stderrText;
  };
  const std::vector<Case> cases = {
    {"half", {"--size", "20,20,20", "--spacing", "0.5,0.5,0.5", "--ellipsoid", "9.5,9.5,9.5,7,6,6,1"},
     {"-space", "1,1,1"}, {10, 10, 10}, {1, 1, 1}, ""},
    {"isotropic", {"--size", "24,24,14", "--spacing", "0.9,0.9,1.5", "--ellipsoid", "11.5,11.5,6.5,8,7,4,1"},
     {"-isotropic"}, {24, 24, 23}, {0.9, 0.9, 0.9}, ""},
    {"space wins", {"--size", "24,24,14", "--spacing", "0.9,0.9,1.5", "--ellipsoid", "11.5,11.5,6.5,8,7,4,1"},
     {"-isotropic", "-space", "1.5,1.5,1.5"}, {14, 14, 14}, {1.5, 1.5, 1.5}, "-space option overrides -isotropic option\n"},
    // Exact multiples survive the truncation: 17 x 0.7 / 0.1 = 119.
    {"exact multiple", {"--size", "17,8,8", "--spacing", "0.7,1,1", "--box", "3,2,2,13,5,5,1"},
     {"-space", "0.1,1,1", "-noLS"}, {119, 8, 8}, {0.1, 1, 1}, ""},
    // Flipped axes, as NIfTI and NRRD files often have: the object must survive resampling.
    {"flipped axes", {"--size", "20,20,20", "--spacing", "0.5,0.5,0.5", "--direction", "-1,0,0,0,-1,0,0,0,1",
                      "--ellipsoid", "9.5,9.5,9.5,7,6,6,1"},
     {"-space", "1,1,1"}, {10, 10, 10}, {1, 1, 1}, ""},
  };
  for (const Case& c : cases)
  {
    const std::string in = dir + "/in.mha", out = dir + "/out.mha";
    MakeLabelImage(in, c.image);
    std::filesystem::remove(out);
    std::vector<std::string> args{in, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = cleftor(args);
    ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, c.stderrText) << c.name;
    const Labels input = readLabels(in);
    const Labels result = readLabels(out);
    // Finds the object value from the output, because one case uses "-noLS" and ends with 255
    // while the others end with 1. If the output held any other value, checkClean below would
    // report it.
    const unsigned short value = result.count(255) > 0 ? 255 : 1;
    EXPECT_EQ(checkClean(result, value), "") << c.name;
    for (int d = 0; d < 3; ++d)
    {
      EXPECT_EQ(result.dims[d], c.size[d]) << c.name << " axis " << d;
      EXPECT_NEAR(result.spacing[d], c.spacing[d], 1e-9) << c.name << " axis " << d;
    }
    // Resampling changes spacing and size but has to keep the axes as they were. In the flipped
    // case, sampling along the wrong direction would take points outside the input and lose the
    // object, which the volume check below would show.
    EXPECT_EQ(result.direction, input.direction) << c.name;
    const double volume = input.count(1) * input.voxelVolume();
    EXPECT_NEAR(result.count(value) * result.voxelVolume(), volume, 0.15 * volume) << c.name;
  }
}

// The two balls have radius 6 and centres 14 apart along x, so a gap of about two voxels separates
// them. That is narrow enough for a label leaking into its neighbour to be noticed.
TEST(Cleftor, ExtractsOneLabel)
{
  const std::string dir = ScratchDir("label");
  MakeLabelImage(dir + "/in.mha", {"--size", "32,32,32", "--bump", "9,16,16,6,3", "--bump", "23,16,16,6,5"});
  const Labels in = readLabels(dir + "/in.mha");
  // 65541 is 5 modulo 65536: the label is used as a 16-bit voxel value.
  for (const std::string label : {"5", "65541"})
  {
    std::filesystem::remove(dir + "/out.mha");
    ASSERT_EQ(cleftor({dir + "/in.mha", "-label", label, "-o", dir + "/out.mha"}).exitCode, 0) << label;
    const Labels out = readLabels(dir + "/out.mha");
    // The extracted object is written as 1, not as the label that was asked for: "-label" selects
    // voxels, it does not set the output value.
    EXPECT_EQ(checkClean(out, 1), "") << label;
    EXPECT_EQ(out.at(23, 16, 16), 1) << label;
    EXPECT_EQ(out.at(9, 16, 16), 0) << label;
    // Counts output voxels that lie on the other ball. Comparing index by index works because no
    // resampling option is given, so input and output share one grid.
    size_t onLabel3 = 0;
    for (size_t i = 0; i < in.v.size(); ++i)
      if (in.v[i] == 3 && out.v[i] != 0)
        ++onLabel3;
    EXPECT_EQ(onLabel3, 0u) << label;
    EXPECT_NEAR(double(out.count(1)), double(in.count(5)), 0.15 * in.count(5)) << label;
  }
  // A label that is not in the image leaves nothing to write: refused, no output.
  std::filesystem::remove(dir + "/out.mha");
  const RunResult r = cleftor({dir + "/in.mha", "-label", "4", "-o", dir + "/out.mha"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("no object"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir + "/out.mha"));
}

// The first argument is the tissue label image, from which the mask is made, and the scan after
// "-skullstripping" is the image to be masked. The test checks the mask on its own and then the
// masked scan against it.
TEST(Cleftor, SkullStrippingMasksTheSecondImage)
{
  const std::string dir = ScratchDir("skull");
  // Nested tissues: fluid outside, grey matter, white matter inside.
  MakeLabelImage(dir + "/tissue.mha", {"--size", "32,32,32", "--ellipsoid", "15.5,15.5,15.5,12,10,9,3",
                                       "--ellipsoid", "15.5,15.5,15.5,10,8,7,2", "--ellipsoid", "15.5,15.5,15.5,7,6,5,1"});
  MakeLabelImage(dir + "/tissue125.mha", {"--size", "32,32,32", "--ellipsoid", "15.5,15.5,15.5,12,10,9,5",
                                          "--ellipsoid", "15.5,15.5,15.5,10,8,7,2", "--ellipsoid", "15.5,15.5,15.5,7,6,5,1"});
  MakeLabelImage(dir + "/scan.mha", {"--size", "32,32,32", "--box", "0,0,0,31,31,31,100", "--noise", "0.3,250,9",
                                     "--ellipsoid", "15.5,15.5,15.5,5,5,5,40"});
  const Labels scan = readLabels(dir + "/scan.mha");
  const Labels tissue = readLabels(dir + "/tissue.mha");
  const double tissueVolume = double(tissue.objectVoxels());

  // The first case relies on the default levels 1, 2 and 3. In the second the fluid is 5, so it
  // would be left out of the mask without "-CSF". The third grows the mask on purpose and is
  // judged by a different size rule below.
  const std::vector<std::vector<std::string>> cases = {
    {dir + "/tissue.mha"},
    {dir + "/tissue125.mha", "-CSF", "5"},
    {dir + "/tissue.mha", "-dilate", "-noLS"},
  };
  for (const auto& c : cases)
  {
    std::filesystem::remove(dir + "/mask.mha");
    std::filesystem::remove(dir + "/out.mha");
    std::vector<std::string> args = c;
    args.insert(args.end(), {"-skullstripping", dir + "/scan.mha", "-mask", dir + "/mask.mha", "-o", dir + "/out.mha"});
    const RunResult r = cleftor(args);
    ASSERT_EQ(r.exitCode, 0) << c.back() << "\n" << r.out << r.err;
    const Labels mask = readLabels(dir + "/mask.mha");
    const Labels out = readLabels(dir + "/out.mha");
    const unsigned short value = mask.count(255) > 0 ? 255 : 1;
    EXPECT_EQ(checkClean(mask, value), "") << c.back();
    if (std::find(c.begin(), c.end(), "-dilate") != c.end())
    {
      // After a dilation the mask has to be larger than the tissue itself. There is no upper bound
      // here, because the growth depends on the structuring element.
      EXPECT_GT(double(mask.count(value)), tissueVolume) << c.back();
    }
    else
    {
      EXPECT_NEAR(double(mask.count(value)), tissueVolume, 0.15 * tissueVolume) << c.back();
    }
    ASSERT_EQ(out.v.size(), scan.v.size());
    size_t wrong = 0;
    // Tests the masking voxel by voxel: the scan's value inside the mask, 0 outside. The noise of
    // value 250 in the scan makes neighbouring voxels differ, so a result shifted by a voxel would
    // be caught where a uniform scan would hide it.
    for (size_t i = 0; i < out.v.size(); ++i)
      if (out.v[i] != (mask.v[i] != 0 ? scan.v[i] : 0))
        ++wrong;
    EXPECT_EQ(wrong, 0u) << c.back();
  }

  // Without "-mask" only the masked image is written.
  std::filesystem::remove(dir + "/mask.mha");
  std::filesystem::remove(dir + "/out.mha");
  ASSERT_EQ(cleftor({dir + "/tissue.mha", "-skullstripping", dir + "/scan.mha", "-o", dir + "/out.mha"}).exitCode, 0);
  EXPECT_TRUE(FileExists(dir + "/out.mha"));
  EXPECT_FALSE(FileExists(dir + "/mask.mha"));

  // Resampling puts the mask on another grid than the scan: a filter failure, nothing written.
  std::filesystem::remove(dir + "/out.mha");
  // At spacing 2 the mask has 16 voxels along each axis and the scan still 32, so the two cannot
  // be combined.
  const RunResult r = cleftor({dir + "/tissue.mha", "-skullstripping", dir + "/scan.mha", "-space", "2,2,2", "-o",
                               dir + "/out.mha"});
  EXPECT_EQ(r.exitCode, 1);
  // rfind with start position 0 can match at the beginning of the text only, so this asks that
  // standard error starts with the message.
  EXPECT_EQ(r.err.rfind("ExceptionObject caught!\n", 0), 0u) << r.err;
  EXPECT_FALSE(FileExists(dir + "/out.mha"));
}

// Skull stripping writes two files, the mask first: a full disk (here a file-size limit) that cuts
// either one fails the run and leaves nothing cut under its name; a mask written whole before the
// masked image failed stays.
TEST(Cleftor, SkullStrippingWritesCutShortFailInTurn)
{
  const std::string dir = ScratchDir("skull-cut");
  MakeLabelImage(dir + "/tissue.mha", {"--size", "24,24,24", "--ellipsoid", "11.5,11.5,11.5,9,8,7,3",
                                       "--ellipsoid", "11.5,11.5,11.5,7,6,5,2", "--ellipsoid", "11.5,11.5,11.5,5,4,3,1"});
  MakeLabelImage(dir + "/scan.mha", {"--size", "24,24,24", "--box", "0,0,0,23,23,23,100", "--noise", "0.3,250,9"});
  // Builds the same command for either folder, so that the uncut run and the cut runs differ in
  // nothing but where they write.
  auto argv = [&](const std::string& folder) {
    return std::vector<std::string>{Program("Cleftor"), dir + "/tissue.mha", "-skullstripping", dir + "/scan.mha",
                                    "-mask", folder + "/mask.mha", "-o", folder + "/out.mha", "-noLS"};
  };
  std::filesystem::create_directories(dir + "/whole");
  const RunResult r = shapetest::Run(argv(dir + "/whole"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The uncut run supplies the file sizes from which the limits below are computed, and later the
  // bytes that a finished mask must have.
  const long long mask = static_cast<long long>(std::filesystem::file_size(dir + "/whole/mask.mha"));
  const long long out = static_cast<long long>(std::filesystem::file_size(dir + "/whole/out.mha"));
  // The noisy masked scan compresses worse than the mask: a limit between the two cuts the second.
  ASSERT_LT(mask, out);
  const std::string cut = dir + "/cut";
  std::filesystem::create_directories(cut);
  // Each of these limits is below the size of the mask, so the first write already fails and
  // neither file may appear. The limit mask - 1 cuts a single byte.
  shapetest::ExpectCutWritesFail(argv(cut), {cut + "/mask.mha", cut + "/out.mha"}, {0, mask / 2, mask - 1});
  EXPECT_TRUE(std::filesystem::is_empty(cut));
  // Both limits are at least the size of the mask and below that of the masked image. With sizes
  // of 1000 and 5000 they would be 3000 and 4999: the mask fits whole, the second file does not.
  shapetest::ExpectCutWritesFail(argv(cut), {cut + "/mask.mha", cut + "/out.mha"}, {(mask + out) / 2, out - 1});
  EXPECT_FALSE(FileExists(cut + "/out.mha"));
  ASSERT_TRUE(FileExists(cut + "/mask.mha"));
  EXPECT_TRUE(ReadFile(cut + "/mask.mha") == ReadFile(dir + "/whole/mask.mha"));
}

TEST(Cleftor, TissueLevelsAreReadOnceTheLabelImageIsLoaded)
{
  const std::string dir = ScratchDir("tissue-levels");
  MakeLabelImage(dir + "/tissue.mha", {"--size", "16,16,16", "--bump", "7.5,7.5,7.5,5,1"});
  const std::string out = dir + "/out.mha";
  // The label image is loaded first, then "-CSF" misses its value.
  RunResult r = cleftor({dir + "/tissue.mha", "-skullstripping", dir + "/tissue.mha", "-o", out, "-v", "-CSF"});
  // The program ends with -1 here, and a parent process sees just the low eight bits of an exit
  // status, which makes it 255.
  EXPECT_EQ(r.exitCode, 255);
  // The two loading messages, printed because of "-v", prove the order: the image was already
  // loaded when the missing value of "-CSF" was noticed.
  EXPECT_EQ(r.out.rfind("Loading labelfile \nLabelfile loaded \n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "Error: ipGetArgument: argument value of option \"-CSF\" is missing!\n");
  // An unreadable label image is reported before the levels are looked at.
  r = cleftor({dir + "/missing.mha", "-skullstripping", dir + "/tissue.mha", "-o", out, "-WM"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("itk::"), std::string::npos) << r.out;
  // "-WM" lacks its value as well, so an empty standard error shows that the run ended at the
  // unreadable image before that option was read.
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(FileExists(out));
}

// One table for failures that reach the user in different ways: errors in the arguments go to
// standard error with exit code 255 or 1, while failures inside the image library are reported on
// standard output with exit code 1. None of them may leave an output file.
TEST(Cleftor, RefusesBadInputAndArguments)
{
  const std::string dir = ScratchDir("failures");
  MakeLabelImage(dir + "/in.mha", {"--size", "16,16,16", "--bump", "7.5,7.5,7.5,5,1"});
  MakeLabelImage(dir + "/empty.mha", {"--size", "16,16,16"});
  shapetest::WriteFile(dir + "/garbage.mha", "this is not an image\n");
  const std::string out = dir + "/out.mha";
  const std::string prog = Program("Cleftor");

  struct Case
  {
    std::vector<std::string> args;
    int exitCode;
    std::string err;    // expected start of standard error ("" means anything)
    std::string report; // the reason in the library's report on standard output ("" means none)
  };
  // The size refusals differ in cause. Spacing 0.001, 0.001, 0.01 asks for 16000 x 16000 x 1600
  // voxels: each axis is within 16384, but the total is far too large. Spacing 0.0009 along y
  // gives 16 / 0.0009 = 17777 slices, over the axis limit, although 17777 * 16 * 16 = 4550912
  // voxels at two bytes each would be moderate.
  const std::vector<Case> cases = {
    {{dir + "/missing.mha", "-o", out}, 1, "", "cannot be read: No such file or directory"},
    {{dir + "/garbage.mha", "-o", out}, 1, "", "header line \"this is not an image\" is not a \"Key = value\" line"},
    {{dir + "/empty.mha", "-o", out}, 1, prog + ": no object", ""},
    {{dir + "/in.mha", "-o", dir + "/no/such/dir/out.mha"}, 1, "", "cannot create a temporary folder beside it"},
    {{dir + "/in.mha", "-o", out, "-space", "0,1,1"}, 255, prog + ": numbers of spacing dimensions is not 3.\n", ""},
    {{dir + "/in.mha", "-o", out, "-space", "1,,1"}, 255, prog + ": numbers of spacing dimensions is not 3.\n", ""},
    {{dir + "/in.mha", "-o", out, "-space", "\"1,2,3\""}, 255, prog + ": numbers of spacing dimensions is not 3.\n", ""},
    {{dir + "/in.mha", "-o", out, "-space", "1,1"}, 255, prog + ": numbers of spacing dimensions is not 3.\n", ""},
    {{dir + "/in.mha", "-o", out, "-space", "1e-300,1,1"}, 1, prog + ": the spacing 1e-300,1,1 would resample the image to 1.6e+301 x 16 x 16 voxels", ""},
    {{dir + "/in.mha", "-o", out, "-space", "0.001,0.001,0.01"}, 1, prog + ": the spacing 0.001,0.001,0.01 would resample", ""},
    // Few voxels in all, but too many slices along one axis.
    {{dir + "/in.mha", "-o", out, "-space", "1,0.0009,1"}, 1,
     prog + ": the spacing 1,0.0009,1 would resample the image to 16 x 17777 x 16 voxels (4550912 voxels, 9101824 "
            "bytes); an image may have at most 16384 voxels along an axis",
     ""},
    {{dir + "/in.mha", "-o", out, "-var", "1,2"}, 255, prog + ": numbers of variance dimensions is not 1 or 3.\n", ""},
    {{dir + "/in.mha", "-o", out, "-Gauss", "-var", "-1"}, 255, prog + ": numbers of variance dimensions is not 1 or 3.\n", ""},
    {{dir + "/in.mha", "-o"}, 255, "Error: ipGetArgument: argument value of option \"-o\" is missing!\n", ""},
    {{dir + "/in.mha", "-o", out, "-rms"}, 255, "Error: ipGetArgument: argument value of option \"-rms\" is missing!\n", ""},
    {{"", "-skullstripping", dir + "/in.mha", "-o", out}, 1, "no labelimagefile specified, skull stripping impossible\n", ""},
  };
  for (const Case& c : cases)
  {
    std::string name;
    for (const auto& a : c.args)
      name += " " + a;
    std::filesystem::remove(out);
    const RunResult r = cleftor(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << name << "\n" << r.out << r.err;
    if (!c.err.empty())
    {
      // Compares the beginning only, so a case can give a whole message or just its characteristic
      // start.
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << name;
    }
    if (!c.report.empty())
    {
      // The "itk::" in the text shows that the failure came through the library's exception
      // report; the second search then looks for the specific reason in it.
      EXPECT_NE(r.out.find("itk::"), std::string::npos) << name << "\n" << r.out;
      EXPECT_NE(r.out.find(c.report), std::string::npos) << name << "\n" << r.out;
    }
    EXPECT_FALSE(FileExists(out)) << name;
  }
  // No temporary file is left behind by the failed runs.
  EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"empty.mha", "garbage.mha", "in.mha"}));
}

// The image library's writers do not report a write cut short (a full disk, here a file-size
// limit). In every format the result is refused and nothing is left under its names, whether the
// cut falls early, in the middle or in the very last byte of the largest file.
TEST(Cleftor, WritesCutShortFailAndLeaveNothing)
{
  const std::string dir = ScratchDir("cut");
  MakeLabelImage(dir + "/in.mha", {"--size", "20,20,20", "--ellipsoid", "9.5,9.5,9.5,6,5,4,1"});
  // The first name of each group is the one passed to "-o"; a second name is the data file that
  // the writer creates beside that header. The list covers both byte orders, plain and compressed
  // voxels, and one-file and two-file formats.
  const std::vector<std::vector<std::string>> formats = {
    {"pp.gipl.gz"}, {"pp.nii.gz"}, {"pp.nii"}, {"pp.gipl"}, {"pp.mha"}, {"pp.nrrd"}, {"pp.vtk"},
    {"pp.mhd", "pp.zraw"}, {"pp.hdr", "pp.img"}, {"pp.nhdr", "pp.raw.gz"}};
  for (const auto& files : formats)
  {
    SCOPED_TRACE(files.front());
    const std::string whole = dir + "/whole", cut = dir + "/cut";
    std::filesystem::create_directories(whole);
    std::filesystem::create_directories(cut);
    const RunResult r = cleftor({dir + "/in.mha", "-noLS", "-o", whole + "/" + files.front()});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    long long largest = 0;
    std::vector<std::string> outputs;
    for (const auto& f : files)
    {
      // The limit applies to each file separately, so it is derived from the largest one: with
      // largest - 1 the smaller file of a pair can be written whole, and it must still not be left
      // behind.
      largest = std::max<long long>(largest, static_cast<long long>(std::filesystem::file_size(whole + "/" + f)));
      outputs.push_back(cut + "/" + f);
    }
    // Confirms that the group names all the files the format produces. A name missing from it
    // would escape the checks on the cut runs.
    EXPECT_EQ(filesIn(whole), [&] { auto v = files; std::sort(v.begin(), v.end()); return v; }());
    shapetest::ExpectCutWritesFail({Program("Cleftor"), dir + "/in.mha", "-noLS", "-o", outputs.front()}, outputs,
                                   {0, largest / 2, largest - 1});
    // An empty folder rules out leftovers under any name, including the temporary folder. It also
    // lets the folder serve the next format without being cleared.
    EXPECT_TRUE(std::filesystem::is_empty(cut));
    // The whole files have to go, or the listing for the next format would contain them too.
    std::filesystem::remove_all(whole);
  }
}

TEST(Cleftor, UsageAndOptionDescription)
{
  const std::string prog = Program("Cleftor");
  // The whole usage text after the invocation name, blank for blank.
  const std::string usageAfterName =
    " --- v 2.0\n"
    "       infile [options]\n"
    "\n"
    " -o        Outputfile\n"
    " -Gauss    Do Gaussian filtering \n"
    " -var        variance of Gauss filter in all 3 dimensions, either as a single value or a set of 3 values (comma separated)\n"
    " -noLS     Don't do LevelSet based smoothing (guaranteed to be within a single voxel)\n"
    " -RMS <float>    target RMS error for LS smoothing\n"
    " -iter <float>   number of Iterations for LS smoothing\n"
    " -label val  First extract this label before processing\n"
    " -isotropic  Scale first to isotropic pixel dimensions\n"
    " -space sx,sy,sz  Enforced spacing in x,y and z direction before any processing\n"
    " -linear     Do Linear interpolation for reslicing (nearest Neighbor otherwise)\n"
    " -asymClose  perform an asymmetric closing operations (dilation with block, erosion with star structuring element)\n"
    " -noCCL      do not perform a connected component labeling and threshold for the largest part\n"
    " -skullstripping  <string>   Skull stripping, Add image to be stripped\n"
    " -mask  <string>     Mask to be saved\n"
    " -WM <int>   White Matter Intensity Level\n"
    " -GM <int>   Grey Matter Intensity Level \n"
    " -CSF <int>  Cerebrospinal Fluid Intensity Level \n"
    " -dilate     Performs dilation if the if the tissue segmentation is not accurate enough\n"
    " -noClosing  Do not perform a closing\n"
    " -v          verbose mode\n"
    " -vxml       Display an XML description on the standart output\n";
  // Four ways to the same text: no argument at all, "-usage", "-help" behind other options, and
  // "-h now" passed as one argument with a blank in it. The image names need not exist, since
  // usage is printed with exit code 0 before any file is opened.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"in.mha", "-usage"}, {"in.mha", "-o", "x.mha", "-help"}, {"-h now", "in.mha"}})
  {
    const RunResult r = cleftor(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "usage: " + prog + usageAfterName) << r.out;
    EXPECT_EQ(r.err, "");
  }

  // The option description is printed without reading the input, which need not exist.
  const std::string golden = ReadFile(std::string(SHAPE_SOURCE_DIR) + "/Applications/Cleftor/test/OptionDescription.golden");
  // Compared byte for byte with the stored description, so a change to any option block requires
  // that file to be updated with it.
  const RunResult r = cleftor({"/no/such/input.gipl", "-vxml"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, golden);
  EXPECT_EQ(r.err, "");
}

TEST(Cleftor, DefaultOutputName)
{
  const std::string dir = ScratchDir("default-output");
  MakeLabelImage(dir + "/in.mha", {"--size", "16,16,16", "--bump", "7.5,7.5,7.5,5,1"});
  // Runs inside the scratch folder because the default name "output.mha" is relative and would
  // otherwise land wherever the tests were started. The input name is relative for the same
  // reason.
  const RunResult r = cleftor({"in.mha"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "no outputname specified using output.mha\n");
  EXPECT_EQ(checkClean(readLabels(dir + "/output.mha"), 1), "");
}

// Two runs on the same input have to give identical bytes. As the outputs have different names,
// equality also means that the name does not get into the compressed file's header.
TEST(Cleftor, RepeatsByteForByte)
{
  const std::string dir = ScratchDir("repeat");
  makeNoisyEllipsoid(dir + "/in.mha");
  ASSERT_EQ(cleftor({dir + "/in.mha", "-o", dir + "/a.gipl.gz", "-Gauss"}).exitCode, 0);
  ASSERT_EQ(cleftor({dir + "/in.mha", "-o", dir + "/b.gipl.gz", "-Gauss"}).exitCode, 0);
  EXPECT_TRUE(ReadFile(dir + "/a.gipl.gz") == ReadFile(dir + "/b.gipl.gz"));
}

TEST(Cleftor, ChainThroughSpindrelAndVantrope)
{
  // The two follow-up programs may be left out of a build. The test is then skipped, not failed,
  // because it is about what they make of Cleftor's output.
  if (!FileExists(Program("Spindrel")) || !FileExists(Program("Vantrope")))
    GTEST_SKIP() << "Spindrel or Vantrope is not built";
  const std::string dir = ScratchDir("chain");
  makeNoisyEllipsoid(dir + "/case1.nii.gz", "36,36,36", "1.2,1.2,1.2");
  RunResult r = cleftor({dir + "/case1.nii.gz", "-space", "1,1,1", "-o", dir + "/case1_pp.gipl.gz"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(checkClean(readLabels(dir + "/case1_pp.gipl.gz"), 1), "");

  r = shapetest::Run({Program("Spindrel"), dir + "/case1_pp.gipl.gz", "-outbase", dir + "/case1_pp", "-label", "1", "-iter", "100"},
          "", 300.0);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // An Euler number of 2 is that of a closed surface with the topology of a sphere. Edge-only
  // contacts, cavities or separate parts in the label image could spoil it, which is why the
  // cleaned image is checked first.
  EXPECT_NE(r.out.find("Euler Number ok = 2"), std::string::npos) << r.out;

  r = shapetest::Run({Program("Vantrope"), dir + "/case1_pp_surf.meta", dir + "/case1_pp_para.meta", "-outbase",
           dir + "/case1_pp_surf", "-subdivLevel", "10", "-korvelDegree", "6"},
          "", 300.0);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The output name is the "-outbase" text with a suffix appended directly: "case1_pp_surf"
  // becomes "case1_pp_surfKORVEL.coef".
  EXPECT_TRUE(FileExists(dir + "/case1_pp_surfKORVEL.coef"));
}

} // namespace

namespace
{

// Writes value's bytes at offset of the file (little-endian, as this machine's NIfTI files are;
// GIPL is big-endian, so bigEndian reverses them).
template <class T>
void patch(const std::string& path, std::size_t offset, T value, bool bigEndian = false)
{
  // Overwrites sizeof(T) bytes in place, so the file keeps its length as long as the field lies
  // inside it. T therefore has to match the field's type: patch<short>(path, 254, 1) sets the two
  // bytes of NIfTI's sform code, while a plain int 1 would write four bytes and run into the
  // quaternion field at 256.
  std::string bytes = shapetest::ReadFile(path);
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  if (bigEndian)
    std::reverse(raw, raw + sizeof(T));
  bytes.replace(offset, sizeof(T), raw, sizeof(T));
  shapetest::WriteFile(path, bytes);
}

// Changes the first occurrence only. ASSERT_NE returns from this function and not from the calling
// test, so when the text is not found the failure is recorded and the file stays as it was.
void replaceText(const std::string& path, const std::string& from, const std::string& to)
{
  std::string text = shapetest::ReadFile(path);
  const auto at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  shapetest::WriteFile(path, text.replace(at, from.size(), to));
}

// Shortens a file from its end. bytes must not exceed the file's length: the unsigned difference
// would wrap around and substr would keep everything.
void cut(const std::string& path, std::size_t bytes)
{
  const std::string text = shapetest::ReadFile(path);
  shapetest::WriteFile(path, text.substr(0, text.size() - bytes));
}

} // namespace

// The text with every line end made CRLF.
std::string crlf(const std::string& text)
{
  // Expects plain line feeds: "a\nb" grows from 3 to 4 bytes, but a line end that is CRLF already
  // would get a second carriage return.
  std::string result;
  for (char c : text)
    result += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return result;
}

// The number on the line of the text that begins with key (" = " or ": " after it).
void replaceValue(const std::string& path, const std::string& key, const std::string& value)
{
  // Replaces what stands between the key and the end of its line, so the old value need not be
  // known, for instance a compressed size. If the last line has no line end, find gives npos and
  // replace stops at the end of the text. Anything after the line, such as voxel data in the same
  // file, is kept.
  std::string text = shapetest::ReadFile(path);
  const auto at = text.find(key);
  ASSERT_NE(at, std::string::npos) << key;
  const auto start = at + key.size();
  const auto end = text.find('\n', start);
  shapetest::WriteFile(path, text.replace(start, end - start, value));
}

// Malformed label images that the image library read zero-filled, crashed, aborted or hung on, or
// whose spacing, origin or axes it took as they were: each is refused with a message and exit 1,
// in time, and nothing is written. Harmless variations of valid files (CRLF line ends, a header
// without its last line end) give the same result as the file they vary.
TEST(Cleftor, MalformedImagesAreRefused)
{
  const std::string dir = shapetest::ScratchDir("malformed");
  const std::vector<std::string> box = {"--size", "16,14,14", "--spacing", "1,1,1.2", "--box", "2,2,2,13,11,11,1"};
  struct Case
  {
    std::string name;
    // Receives the path of a freshly generated valid file and damages that file, or its data file,
    // in place.
    std::function<void(const std::string&)> spoil; // null: the file is valid and read
    std::string message;                           // for a refusal; for a variation, the file it varies
    std::vector<std::string> options = {};
    // Set for a refusal that the program makes itself, as with a resampled size that is too large,
    // and not one raised while the image is read.
    bool onError = false; // the message is on standard error, not in the library's report
  };
  // The valid files have to come before their variations, whose results are compared with outputs
  // written earlier in the loop. Some numbers: axes (0,1,0) and (0,0.9,0.9) have the dot product
  // 0.9 and so are not perpendicular; 14 slices of 10000 mm at 1 mm give 140000; 15 slices need
  // 3360 voxels where the file holds 3136; 700 times "0," adds 1400 characters to a field limited
  // to 512.
  const std::vector<Case> cases = {
    {"valid.nii", nullptr, ""},
    {"valid.nii.gz", nullptr, ""},
    {"valid.hdr", nullptr, ""},
    {"valid.gipl.gz", nullptr, ""},
    {"valid.nrrd", nullptr, ""},
    {"valid.mhd", nullptr, ""},
    {"valid.nhdr", nullptr, ""},
    {"valid.mha", nullptr, ""},
    // Plausible variations of valid files: read, with the same result.
    {"crlf.mhd", [](const std::string& p) { shapetest::WriteFile(p, crlf(shapetest::ReadFile(p))); }, "valid.mhd"},
    {"nofinal.mhd", [](const std::string& p) { cut(p, 1); }, "valid.mhd"},
    {"crlfnofinal.mhd", [](const std::string& p) { shapetest::WriteFile(p, crlf(shapetest::ReadFile(p))); cut(p, 1); }, "valid.mhd"},
    {"crlf.nhdr", [](const std::string& p) { shapetest::WriteFile(p, crlf(shapetest::ReadFile(p))); }, "valid.nhdr"},
    // The NRRD reader would silently leave out a last line without its line end.
    {"nofinal.nhdr", [](const std::string& p) { cut(p, 1); }, "has no line end"},
    // A subnormal direction entry makes the resampling's matrix inversion fail.
    {"subnormal.mhd", [](const std::string& p) {
       replaceText(p, "TransformMatrix = 1 0 0 0 1 0 0 0 1", "TransformMatrix = 1 0 0 4.9e-324 1 0 0 0 1");
     }, "too small to compute with", {"-isotropic"}},
    {"skewed.nhdr", [](const std::string& p) { replaceValue(p, "space directions: ", "(1,0,0) (0,1,0) (0,0.9,0.9)"); },
     "axes 1 and 2 are not perpendicular"},
    {"stretched.mhd", [](const std::string& p) {
       replaceText(p, "TransformMatrix = 1 0 0 0 1 0 0 0 1", "TransformMatrix = 1 0 0 0 1.1 0 0 0 1");
     }, "axis 1 does not have length 1"},
    // The reader allocates CompressedDataSize bytes as announced, and inflates only that many.
    {"compressedsize.mha", [](const std::string& p) { replaceValue(p, "CompressedDataSize = ", "-104"); }, "CompressedDataSize \"-104\""},
    {"compressedhuge.mha", [](const std::string& p) { replaceValue(p, "CompressedDataSize = ", "10000000000"); },
     "CompressedDataSize announces 10000000000 (the file is cut short or its size is wrong)"},
    {"compressedshort.mha", [](const std::string& p) { replaceValue(p, "CompressedDataSize = ", "20"); }, "cut short"},
    // Large voxels resampled to 1 mm: 140,000 slices, minutes and gigabytes; refused before.
    {"slices.nhdr", [](const std::string& p) { replaceValue(p, "space directions: ", "(1,0,0) (0,10000,0) (0,0,1.2)"); },
     "would resample the image to 16 x 140000 x 16 voxels", {"-space", "1,1,1"}, true},
    {"cut.nii", [](const std::string& p) { cut(p, 1624); }, "the file is cut short"},
    {"cut.nii.gz", [](const std::string& p) { cut(p, 40); }, "cut short"},
    {"cut.gipl", [](const std::string& p) { cut(p, 100); }, "the file is cut short"},
    {"cut.img", [](const std::string& p) { cut(p.substr(0, p.size() - 4) + ".img", 100); }, "the file is cut short"},
    {"cut.mha", [](const std::string& p) { cut(p, 20); }, "cut short"},
    {"cut.mhd", [](const std::string& p) { cut(p.substr(0, p.size() - 4) + ".zraw", 20); }, "cut short"},
    {"larger.mha", [](const std::string& p) { replaceText(p, "DimSize = 16 14 14", "DimSize = 16 14 15"); }, "cut short"},
    {"zero.mha", [](const std::string& p) { replaceText(p, "DimSize = 16 14 14", "DimSize = 0 14 14"); }, "an image size of 0"},
    {"negative.mha", [](const std::string& p) { shapetest::WriteFile(p, "NDims = -1\nDimSize = 1\n"); }, "ElementDataFile"},
    {"ndims.mha", [](const std::string& p) { replaceText(p, "NDims = 3", "NDims = -3"); }, "NDims"},
    {"sformnan.nii", [](const std::string& p) { patch<short>(p, 254, 1); patch(p, 280, std::numeric_limits<float>::quiet_NaN()); }, "srow"},
    {"sformhuge.nii", [](const std::string& p) { patch<short>(p, 254, 1); patch(p, 280, 3.4e38f); }, "srow"},
    {"qformnan.nii", [](const std::string& p) { patch<short>(p, 252, 1); patch(p, 256, std::numeric_limits<float>::infinity()); }, "quaternion"},
    {"longfield.nrrd", [](const std::string& p) {
       std::string zeros;
       for (int i = 0; i < 700; ++i)
         zeros += "0,";
       replaceText(p, "space origin: (", "space origin: (" + zeros);
     }, "longer than 512"},
    {"hugespacing.mhd", [](const std::string& p) { replaceText(p, "ElementSpacing = 1 1 1.2", "ElementSpacing = 1 1 -1e308"); }, "spacing"},
    {"infspacing.mha", [](const std::string& p) { replaceText(p, "ElementSpacing = 1 1 1.2", "ElementSpacing = 1 1 inf"); }, "not a finite number"},
    {"inforigin.gipl", [](const std::string& p) { patch(p, 204, std::numeric_limits<double>::infinity(), true); }, "origin"},
    {"nanorigin.mha", [](const std::string& p) { replaceText(p, "Offset = 0 0 0", "Offset = 0 nan 0"); }, "Offset"},
    {"folder.mha", [](const std::string& p) { std::remove(p.c_str()); std::filesystem::create_directory(p); }, "cannot be read"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/" + c.name;
    // The extension in the case name selects the format, so each case starts from a valid file of
    // its own, whatever was done to the one before.
    MakeLabelImage(in, box);
    if (c.spoil)
      c.spoil(in);
    auto outputOf = [&](std::string name) {
      // Dots become underscores so that the whole case name stays distinct in the output name:
      // "valid.nii" and "valid.nii.gz" give out_valid_nii.mha and out_valid_nii_gz.mha. A
      // variation finds its counterpart's result through the same mapping.
      std::replace(name.begin(), name.end(), '.', '_');
      return dir + "/out_" + name + ".mha";
    };
    const std::string out = outputOf(c.name);
    std::vector<std::string> argv{Program("Cleftor"), in, "-o", out, "-noLS"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = shapetest::Run(argv, "", 60);
    // A message that begins with "valid." names the file a variation is compared with, so such a
    // case has to succeed. For the untouched files the exit code is all that is checked here.
    if (!c.spoil || c.message.rfind("valid.", 0) == 0)
    {
      EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
      if (c.spoil)
      {
        ASSERT_TRUE(shapetest::FileExists(out));
        // Equality of the bytes shows that the variation was read as the same image, with the same
        // voxels, spacing and axes, and not just accepted.
        EXPECT_TRUE(ReadFile(out) == ReadFile(outputOf(c.message))) << "differs from the result of " << c.message;
      }
      continue;
    }
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The message is looked for in the one stream where it belongs, so a refusal that reaches the
    // user by the wrong route fails the test as well.
    EXPECT_NE((c.onError ? r.err : r.out).find(c.message), std::string::npos) << r.out << r.err;
    EXPECT_FALSE(shapetest::FileExists(out));
  }
}
