// The Vellumor program: self-description, usage, batch snapshots checked pixel by pixel, and the
// failures of a batch run. Snapshot tests need an X display (DISPLAY; scripts/test starts one).

#include "TestUtil.h"
#include "VellumorTestData.h"

#include "vtkVellumor.h"

#include <vtkBase64Utilities.h>
#include <vtkCamera.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vellumortest;
namespace fs = std::filesystem;

namespace
{

constexpr int kSize = 512; // the documented snapshot size

// Puts the program's path before the arguments and returns its exit code and both output streams.
// Tests that change the environment or the resource limits do so before this call, so that the
// child process starts with them.
shapetest::RunResult Vellumor(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = { shapetest::Program("Vellumor") };
  argv.insert(argv.end(), args.begin(), args.end());
  return shapetest::Run(argv, "", 60);
}

// Clears DISPLAY for the length of a scope.
class NoDisplay
{
public:
  // The value is copied into a string before the variable is removed, because the pointer from
  // getenv need not stay valid after unsetenv.
  NoDisplay()
  {
    if (const char* d = std::getenv("DISPLAY"))
      m_Saved = d;
    unsetenv("DISPLAY");
  }
  // A DISPLAY that was not set before stays unset. The guard has to be alive while the program
  // runs, so the tests declare it ahead of the call.
  ~NoDisplay()
  {
    if (m_Saved)
      setenv("DISPLAY", m_Saved->c_str(), 1);
  }

private:
  // Empty when DISPLAY was not set at all, which differs from a DISPLAY set to an empty string:
  // that one is put back as it was.
  std::optional<std::string> m_Saved;
};

struct Rgb
{
  // Plain ints, so that a colour prints as numbers and EXPECT_NEAR can take differences that go
  // below zero.
  int r, g, b;
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb& o) const { return !(*this == o); }
};
// Lets GoogleTest print a colour such as (51,255,0) in a failed comparison instead of its raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Rgb& c)
{
  return out << "(" << c.r << "," << c.g << "," << c.b << ")";
}

// A 24-bit, bottom-up BMP of the snapshot size; pixels addressed from the top left.
class Bmp
{
public:
  explicit Bmp(const std::string& path)
    : m_Data(shapetest::ReadFile(path))
  {
  }

  // Checks the headers; empty when they are those of a 24-bit bottom-up image of kSize x kSize.
  std::string Problem() const
  {
    // 54 bytes are the 14-byte file header and the 40-byte info header. Testing the size first
    // keeps the reads at fixed offsets below within the data.
    if (m_Data.size() < 54 || m_Data.compare(0, 2, "BM") != 0)
      return "not a BMP file";
    if (U32(2) != m_Data.size() || U32(10) != 54)
      return "wrong file size or pixel offset";
    // Width and height are signed in a BMP, and a negative height means rows stored from the top.
    // Such a file would give -512 here and be refused, which At relies on when it flips the rows.
    if (S32(18) != kSize || S32(22) != kSize)
      return "not " + std::to_string(kSize) + " x " + std::to_string(kSize) + " bottom-up";
    if (U16(28) != 24 || U32(30) != 0)
      return "not 24-bit uncompressed";
    // BMP rows are padded to a multiple of 4 bytes. 3 x 512 = 1536 already is one, so there is no
    // padding and the file has exactly 54 + 786432 = 786486 bytes. A different kSize could break
    // this sum and the row length in At.
    if (m_Data.size() != 54u + 3u * kSize * kSize)
      return "wrong pixel data size";
    return "";
  }

  // Rows are stored from the bottom up, so row 0 of the picture is the last in the file: At(0, 0)
  // has row 511 and starts at byte 54 + 511 x 1536 = 784950. The bytes come in the order blue,
  // green, red. There is no range check, so x and yFromTop must lie between 0 and 511.
  Rgb At(int x, int yFromTop) const
  {
    const size_t row = kSize - 1 - yFromTop;
    const size_t p = 54 + row * 3 * kSize + 3 * x;
    return { Byte(p + 2), Byte(p + 1), Byte(p) };
  }
  Rgb Centre() const { return At(kSize / 2, kSize / 2); }
  Rgb Corner() const { return At(0, 0); }
  const std::string& Bytes() const { return m_Data; }

private:
  // The cast keeps bytes from 128 up positive. With a signed char, 255 would be read as -1 and
  // spoil both the colours and the multi-byte numbers built from it.
  int Byte(size_t i) const { return static_cast<unsigned char>(m_Data[i]); }
  // BMP numbers have their lowest byte first, and putting them together byte by byte gives the
  // same result whatever the byte order of the machine.
  unsigned U16(size_t i) const { return Byte(i) | Byte(i + 1) << 8; }
  unsigned U32(size_t i) const { return U16(i) | U16(i + 2) << 16; }
  int S32(size_t i) const { return static_cast<int>(U32(i)); }
  std::string m_Data;
};

} // namespace

// ------------------------------------------------------------------------------------------------
// Without a display

TEST(VellumorProgram, ModuleDescriptionIsWellFormedAndInOrder)
{
  NoDisplay noDisplay;
  const auto r = Vellumor({ "--xml" });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = shapetest::Lines(r.out);
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>");

  // Every line holds one element, opened and closed, or one opening or closing tag; tags nest.
  std::vector<std::string> open, executableChildren;
  std::vector<std::pair<std::string, std::vector<std::string>>> parameters; // element name, child tags
  std::string lastName;
  // Starts after the XML declaration, which is not an element and would never be closed. open
  // holds the tags that enclose the current line, outermost first.
  for (size_t i = 1; i < lines.size(); ++i)
  {
    std::string line = lines[i];
    // For a line of blanks find_first_not_of returns npos, the whole line is erased, and the
    // assertion below fails on the empty text.
    line.erase(0, line.find_first_not_of(' '));
    ASSERT_TRUE(line.size() > 2 && line.front() == '<' && line.back() == '>') << line;
    const size_t close = line.find('>');
    if (line[1] == '/')
    {
      ASSERT_FALSE(open.empty()) << line;
      // A closing tag has to match the innermost open one, which is what proper nesting means.
      EXPECT_EQ(line, "</" + open.back() + ">");
      open.pop_back();
      continue;
    }
    const std::string tag = line.substr(1, close - 1);
    // Text after the first ">" means that the element closes on the same line. For
    // <name>mesh</name> the tag is "name" and close is 5, well before the end; for <parameters>
    // nothing follows.
    const bool whole = close + 1 < line.size();
    if (whole)
    {
      EXPECT_EQ(line.substr(line.size() - tag.size() - 3), "</" + tag + ">") << line;
    }
    // The depth is that of the enclosing elements, as the current tag is not pushed yet. With one
    // tag open the line is a direct child of the root.
    if (open.size() == 1)
      executableChildren.push_back(tag);
    // Inside a parameters group, an element that spans several lines is a parameter. The group's
    // own one-line elements, such as a label, are passed over.
    if (open.size() == 2 && open[1] == "parameters" && !whole)
      parameters.push_back({ tag, {} });
    // With three tags open, a one-line element describes the parameter added last.
    if (open.size() == 3 && whole)
    {
      parameters.back().second.push_back(tag);
      // The 7 is the length of </name>. In <name>mesh</name>, 17 characters with close at 5, this
      // leaves 17 - 5 - 1 - 7 = 4 characters, and "geometry" becomes "geometry mesh".
      if (tag == "name")
        parameters.back().first += " " + line.substr(close + 1, line.size() - close - 1 - 7);
    }
    // Pushed last, so that the depth tests above see the parents of this element and not the
    // element itself.
    if (!whole)
      open.push_back(tag);
  }
  EXPECT_TRUE(open.empty());
  // Vectors compare element by element, so the order of the children and the number of parameters
  // groups are checked along with their names.
  EXPECT_EQ(executableChildren, (std::vector<std::string>{ "category", "title", "description", "acknowledgements",
                                                           "contributor", "parameters", "parameters", "parameters" }));
  EXPECT_NE(r.out.find("<contributor>" VELLUMOR_CONTRIBUTOR "</contributor>"), std::string::npos);
  EXPECT_EQ(r.out.find("<version>"), std::string::npos);

  using Tags = std::vector<std::string>;
  // The child tags of each parameter are compared in order as well. Moving a tag in the
  // description, for example default before label, fails the test even if the set of tags is
  // unchanged.
  const Tags file = { "name", "label", "longflag", "default" };
  const Tags bounded = { "name", "minimum", "maximum", "default", "label", "longflag" };
  const Tags distance = { "name", "default", "label", "longflag" };
  const Tags camera = { "name", "label", "longflag" };
  const std::vector<std::pair<std::string, Tags>> expected = {
    { "geometry mesh", { "name", "label", "channel", "longflag" } },
    { "file scalar", file },
    { "file vector", file },
    { "file ellipsoid", file },
    { "file image", file },
    { "float opacity", { "name", "label", "minimum", "maximum", "default", "longflag" } },
    { "float scale", bounded },
    { "float br", bounded },
    { "float bg", bounded },
    { "float bb", bounded },
    { "string-enumeration visMode", { "name", "element", "element", "default", "label", "longflag" } },
    { "float pvalue", bounded },
    { "float distMapMin", distance },
    { "float distMapMax", distance },
    { "boolean cameraSwitch", { "name", "label", "longflag", "default" } },
    { "float posx", camera },
    { "float posy", camera },
    { "float posz", camera },
    { "float focx", camera },
    { "float focy", camera },
    { "float focz", camera },
    { "float upx", camera },
    { "float upy", camera },
    { "float upz", camera },
    { "float zoom", camera },
  };
  EXPECT_EQ(parameters, expected);
  for (const std::string piece : { "<default>NULL</default>", "<element>DistanceMap</element>", "<default>0.05</default>",
                                   "<maximum>20.0</maximum>", "<channel>input</channel>", "<default>false</default>" })
    EXPECT_NE(r.out.find(piece), std::string::npos) << piece;
}

TEST(VellumorProgram, LogoHeaderMatchesItsData)
{
  NoDisplay noDisplay;
  const auto r = Vellumor({ "--logo" });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto lines = shapetest::Lines(r.out);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "LOGO");
  EXPECT_EQ(lines[1], "275");
  EXPECT_EQ(lines[2], "77");
  EXPECT_EQ(lines[3], "3");
  const std::string& text = lines[5];
  // The announced length counts the base64 characters of the last line and not the bytes that they
  // decode to.
  EXPECT_EQ(lines[4], std::to_string(text.size()));
  // Decoded base64 is shorter than its text, so a buffer of the text's length is large enough.
  std::vector<unsigned char> packed(text.size());
  const size_t packedSize = vtkBase64Utilities::DecodeSafely(reinterpret_cast<const unsigned char*>(text.data()),
                                                             text.size(), packed.data(), packed.size());
  ASSERT_GT(packedSize, 0u);
  // The image takes 275 x 77 x 3 = 63525 bytes. With one byte to spare, data that is a single byte
  // too long unpacks and then fails the size comparison, and anything longer ends in Z_BUF_ERROR.
  std::vector<unsigned char> pixels(275 * 77 * 3 + 1);
  // uncompress reads this as the room in the buffer and overwrites it with the number of bytes it
  // produced.
  uLongf size = pixels.size();
  ASSERT_EQ(uncompress(pixels.data(), &size, packed.data(), packedSize), Z_OK);
  EXPECT_EQ(size, 275u * 77u * 3u);
}

TEST(VellumorProgram, UsageAndMissingValues)
{
  NoDisplay noDisplay;
  const std::string usage = "Usage:\n"
                            "Vellumor \n"
                            "[--mesh Meshfile [--scalar 1dfile] [--vector 3dfile] [--ellipsoid 9dfile]]\n"
                            "[--input attributedMeshfile]\n"
                            "[--output attributedMeshfile]\n"
                            "[--roi roiFile]\n"
                            "[--image bmpfile [--opacity o] [--scale s] [--br BackgroundR] [--bg BackgroundG] [--bb BackgroundB]]\n"
                            "[--visMode DistanceMap] [--distMapMin min --distMapMax max]\n"
                            "[--visMode Pvalue] [--pvalue threshold]\n"
                            "[--visMode SignedDistMap] [--signedDistMin min --signedDistMax max --signedDistAlpha alpha]\n"
                            "[--posx x --posy x --posz x --focx x --focy x --focz x --upx x --upy x --upz x --zoom x --cameraSwitch]\n"
                            "[--quit]\n";
  // The text has to come out the same, with exit code 0, for --help alone, for --help after other
  // options and for an image asked for without a mesh. The output is compared whole, so a change
  // of one blank in the usage text shows.
  for (const std::vector<std::string>& args : { std::vector<std::string>{ "--help" },
                                                std::vector<std::string>{ "--mesh", "m.vtk", "--help", "--quit" },
                                                std::vector<std::string>{ "--image", "x.bmp", "--quit" } })
  {
    const auto r = Vellumor(args);
    EXPECT_EQ(r.exitCode, 0) << args[0];
    EXPECT_EQ(r.out, usage) << args[0];
  }
  // The option without its value stands last, so there is no further argument that could be taken
  // for the value.
  const auto missing = Vellumor({ "--mesh", "m.vtk", "--quit", "--distMapMax" });
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_EQ(missing.err, "Error: ipGetArgument: argument value of option \"--distMapMax\" is missing!\n");
}

TEST(VellumorProgram, BatchRunWithoutDisplayEndsWithAMessage)
{
  const std::string dir = shapetest::ScratchDir("nodisplay");
  WriteSquareVtk(dir + "/square.vtk");
  // Declared after the mesh is written and before the run; the display comes back when the test
  // ends.
  NoDisplay noDisplay;
  const auto r = Vellumor({ "--mesh", dir + "/square.vtk", "--image", dir + "/s.bmp", "--quit" });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("display"), std::string::npos) << r.err;
  // The run must not leave an image behind, not even an empty one, as a calling script may look
  // for the file.
  EXPECT_FALSE(shapetest::FileExists(dir + "/s.bmp"));
}

// ------------------------------------------------------------------------------------------------
// Batch snapshots

class VellumorSnapshot : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // A skip in SetUp also keeps the test body from running, so without a display the bodies never
    // see an empty m_Dir.
    if (!HaveDisplay())
      GTEST_SKIP() << "no X display (DISPLAY is not set; scripts/test starts one)";
    m_Dir = shapetest::ScratchDir("snap");
    WriteSquareVtk(m_Dir + "/square.vtk");
    WriteSquareMeta(m_Dir + "/square.meta");
  }

  // Runs a batch snapshot of the mesh with the given options; the image, checked for its format.
  // err receives what the run printed on standard error.
  std::optional<Bmp> Snapshot(const std::string& mesh, std::vector<std::string> options, const std::string& name = "s.bmp",
                              std::string* err = nullptr)
  {
    const std::string image = m_Dir + "/" + name;
    // An image left by an earlier call under the same name would hide a run that wrote none, so it
    // is removed first.
    fs::remove(image);
    std::vector<std::string> args = { "--mesh", mesh, "--image", image, "--quit" };
    args.insert(args.end(), options.begin(), options.end());
    const auto r = Vellumor(args);
    // Filled in before the exit code is looked at, so the caller has the messages of a failed run
    // too.
    if (err != nullptr)
      *err = r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A failed run has already been recorded as a test failure. The empty result tells the caller
    // that there are no pixels, so callers assert on it before they use it.
    if (r.exitCode != 0 || !shapetest::FileExists(image))
      return std::nullopt;
    Bmp bmp(image);
    EXPECT_EQ(bmp.Problem(), "");
    return bmp;
  }

  // Writes one value per vertex and returns the full path, ready to be passed to --scalar. The
  // square has four vertices, so the tests pass four values.
  std::string Scalars(const std::string& name, const std::vector<double>& values)
  {
    WriteAttributes(m_Dir + "/" + name, 1, values);
    return m_Dir + "/" + name;
  }

  std::string m_Dir;
};

TEST_F(VellumorSnapshot, DistanceMapAsThePipelineRunsIt)
{
  const std::vector<std::string> white = { "--br", "255", "--bg", "255", "--bb", "255" };
  // The bounds are fixed from 0 to max, so the same file can be shown at its upper bound or far
  // above it by changing max alone.
  auto pipeline = [&](const std::string& file, const char* max) {
    std::vector<std::string> o = { "--scalar", file, "--visMode", "DistanceMap", "--distMapMin", "0", "--distMapMax", max };
    o.insert(o.end(), white.begin(), white.end());
    return o;
  };
  // The same value at all four vertices leaves nothing to interpolate, so the pixel at the centre
  // has exactly the colour that the map gives this value.
  const std::string zeros = Scalars("zeros.txt", Repeat(0, 4));
  // With a maximum of 6.28 this value lies on the upper bound, and with 3.14 at twice the bound.
  // Both must give the same red.
  const std::string top = Scalars("top.txt", Repeat(6.28, 4));
  struct Case
  {
    const char* what;
    std::string mesh;
    std::vector<std::string> options;
    Rgb centre;
  } cases[] = {
    { "zeros, Meta mesh", m_Dir + "/square.meta", pipeline(zeros, "6.28"), { 51, 255, 0 } },
    { "zeros, VTK mesh", m_Dir + "/square.vtk", pipeline(zeros, "6.28"), { 51, 255, 0 } },
    { "the upper bound", m_Dir + "/square.vtk", pipeline(top, "6.28"), { 255, 0, 0 } },
    { "above the upper bound is clamped", m_Dir + "/square.vtk", pipeline(top, "3.14"), { 255, 0, 0 } },
  };
  for (const Case& c : cases)
  {
    const auto bmp = Snapshot(c.mesh, c.options);
    ASSERT_TRUE(bmp) << c.what;
    // The corner lies outside the square and shows the background, the centre lies on the mesh.
    // Checking both tells a wrong background from a wrong colour map.
    EXPECT_EQ(bmp->Corner(), (Rgb{ 255, 255, 255 })) << c.what << ": background 255 means white";
    EXPECT_EQ(bmp->Centre(), c.centre) << c.what;
  }
}

TEST_F(VellumorSnapshot, PValueThresholdSeparatesSignificantValues)
{
  // The two values lie 0.001 on either side of the threshold, so a threshold that is ignored or
  // shifted shows. No --visMode is given, so the test also covers the mode used by default.
  const auto below = Snapshot(m_Dir + "/square.vtk", { "--scalar", Scalars("p1.txt", Repeat(0.049, 4)), "--pvalue", "0.05" });
  const auto above = Snapshot(m_Dir + "/square.vtk", { "--scalar", Scalars("p2.txt", Repeat(0.051, 4)), "--pvalue", "0.05" });
  ASSERT_TRUE(below && above);
  // Just below the threshold: yellow-green (hue 0.265, saturation 0.61, value 0.97).
  const Rgb yellowGreen = below->Centre();
  // From hue, saturation and value: green is 0.97 x 255 = 247, blue 0.97 x (1 - 0.61) x 255 =
  // 96.5, and red 0.97 x (1 - 0.61 x 0.59) x 255 = 158, where 0.59 is the fraction of 6 x 0.265 =
  // 1.59. The tolerance of 3 leaves room for the steps of a colour table.
  EXPECT_NEAR(yellowGreen.r, 159, 3) << yellowGreen;
  EXPECT_NEAR(yellowGreen.g, 247, 3) << yellowGreen;
  EXPECT_NEAR(yellowGreen.b, 97, 3) << yellowGreen;
  EXPECT_EQ(above->Centre(), (Rgb{ 0, 102, 255 }));
  EXPECT_EQ(above->Corner(), (Rgb{ 0, 0, 0 })) << "default background black";
}

TEST_F(VellumorSnapshot, RefusedAttributeFilesLeaveTheMeshUncolouredAndSayWhy)
{
  // A directory with the name of a text file, for the last case below. It has to exist before the
  // loop runs.
  fs::create_directories(m_Dir + "/folder.txt");
  struct Case
  {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
    { "short", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=Scalar\n1 2 3\n", "too short for 4 values" },
    { "blank header line", "NUMBER_OF_POINTS=4\n\nDIMENSION=1\nTYPE=Scalar\n1 2 3 4\n", "no header line has the key TYPE" },
    { "DIMENSION 12", "NUMBER_OF_POINTS=4\nDIMENSION=12\nTYPE=Scalar\n" + std::string(48 * 2, ' ') + "\n",
      "DIMENSION 12 is outside 1 to 9" },
    { "another vertex count", "NUMBER_OF_POINTS=3\nDIMENSION=1\nTYPE=Scalar\n1 2 3\n", "the mesh needs 4 tuples of 1" },
    { "a value line written twice", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=Scalar\n1\n1\n2\n3\n4\n",
      "goes on after its 4 values" },
    { "keys inside longer words", "NOT_NUMBER_OF_POINTS_ = 4\nMY_DIMENSION_X = 1\nTYPE = Scalar\n1 2 3 4\n",
      "no header line has the key NUMBER_OF_POINTS" },
    { "a directory", "", "it is a directory" },
  };
  for (const Case& c : cases)
  {
    // An empty text marks the directory case, for which nothing is written and the path of the
    // folder is passed instead.
    const std::string file = c.text.empty() ? m_Dir + "/folder.txt" : m_Dir + "/bad.txt";
    if (!c.text.empty())
      shapetest::WriteFile(file, c.text);
    std::string err;
    const auto bmp = Snapshot(m_Dir + "/square.vtk", { "--scalar", file, "--visMode", "DistanceMap", "--distMapMin", "0",
                                                       "--distMapMax", "6.28" }, "s.bmp", &err);
    // A refused attribute file is a warning and not an error: Snapshot expects exit code 0 and an
    // image, here with the mesh in plain white.
    ASSERT_TRUE(bmp) << c.what;
    EXPECT_EQ(bmp->Centre(), (Rgb{ 255, 255, 255 })) << c.what;
    EXPECT_EQ(bmp->Corner(), (Rgb{ 0, 0, 0 })) << c.what;
    // rfind with position 0 can match only at the start, so the warning has to be the first thing
    // on standard error.
    EXPECT_EQ(err.rfind("Warning: the --scalar file is left out: ", 0), 0u) << c.what << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << ": " << err;
  }
  std::string err;
  // A component of 1 gives full red, just as 255 gives full white in the distance map test.
  const auto red = Snapshot(m_Dir + "/square.vtk", { "--scalar", "NULL", "--br", "1" }, "s.bmp", &err);
  ASSERT_TRUE(red);
  EXPECT_EQ(red->Corner(), (Rgb{ 255, 0, 0 }));
  EXPECT_EQ(red->Centre(), (Rgb{ 255, 255, 255 }));
  EXPECT_EQ(err, "") << "NULL loads nothing and warns of nothing";

  // The other attribute files say why as well.
  WriteAttributes(m_Dir + "/four.txt", 1, { 1, 2, 3, 4 });
  // Three unsuitable files in one run, and each has to be reported, so the first refusal must not
  // end the loading. four.txt has one component per vertex where --vector needs three. The image
  // is of no interest here, but Snapshot still checks that there is one.
  Snapshot(m_Dir + "/square.vtk", { "--vector", m_Dir + "/four.txt", "--ellipsoid", m_Dir + "/missing.txt", "--roi",
                                    m_Dir + "/four.txt" }, "s.bmp", &err);
  EXPECT_NE(err.find("Warning: the --vector file is left out: "), std::string::npos) << err;
  EXPECT_NE(err.find("the mesh needs 4 tuples of 3"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: the --ellipsoid file is left out: "), std::string::npos) << err;
  EXPECT_NE(err.find("no such file"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: the --roi file is left out: "), std::string::npos) << err;
}

TEST_F(VellumorSnapshot, ModesAsTheUsageTextSpellsThemAndUnknownModes)
{
  const std::string p = Scalars("p.txt", Repeat(0.051, 4));
  // The values differ between the vertices and fall on both sides of zero, so the comparison below
  // covers more than one colour of the signed map.
  const std::string ramp = Scalars("ramp.txt", { -1, 0, 1, 0 });
  const auto pValue = Snapshot(m_Dir + "/square.vtk", { "--scalar", p, "--visMode", "PValue" }, "a.bmp");
  const auto pvalue = Snapshot(m_Dir + "/square.vtk", { "--scalar", p, "--visMode", "Pvalue" }, "b.bmp");
  ASSERT_TRUE(pValue && pvalue);
  // Compared through EXPECT_TRUE, so that a failure does not print two images of 786486 bytes
  // each.
  EXPECT_TRUE(pValue->Bytes() == pvalue->Bytes());
  EXPECT_EQ(pvalue->Centre(), (Rgb{ 0, 102, 255 })) << "0.051 is blue in the P value map";
  const std::vector<std::string> signedBounds = { "--signedDistMin", "-1", "--signedDistMax", "1", "--signedDistAlpha", "0.1" };
  std::vector<std::string> longName = { "--scalar", ramp, "--visMode", "SignedDistanceMap" };
  std::vector<std::string> shortName = { "--scalar", ramp, "--visMode", "SignedDistMap" };
  longName.insert(longName.end(), signedBounds.begin(), signedBounds.end());
  shortName.insert(shortName.end(), signedBounds.begin(), signedBounds.end());
  const auto signedLong = Snapshot(m_Dir + "/square.vtk", longName, "c.bmp");
  const auto signedShort = Snapshot(m_Dir + "/square.vtk", shortName, "d.bmp");
  ASSERT_TRUE(signedLong && signedShort);
  EXPECT_TRUE(signedLong->Bytes() == signedShort->Bytes());

  // Mode names are matched exactly: "pvalue" is refused although "Pvalue" is taken, and an empty
  // name is an error too and does not stand for the default mode.
  for (const char* mode : { "Bogus", "pvalue", "" })
  {
    // Calls the program directly, because Snapshot records a failure for any exit code other than
    // 0.
    const auto r = Vellumor({ "--mesh", m_Dir + "/square.vtk", "--visMode", mode, "--image", m_Dir + "/e.bmp", "--quit" });
    EXPECT_EQ(r.exitCode, 1) << mode;
    EXPECT_EQ(r.err, "Error: unknown --visMode \"" + std::string(mode) +
                       "\"; the modes are PValue (or Pvalue), DistanceMap and SignedDistanceMap (or SignedDistMap).\n");
    EXPECT_FALSE(shapetest::FileExists(m_Dir + "/e.bmp")) << mode;
  }
}

namespace
{

// The pixels of a snapshot that are not the background's black.
int Covered(const Bmp& bmp)
{
  int count = 0;
  // The comparison yields 0 or 1, so the sum is the number of pixels. It measures the mesh only
  // under the default black background.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      count += bmp.At(x, y) != Rgb{ 0, 0, 0 };
  return count;
}

} // namespace

TEST_F(VellumorSnapshot, ZoomAndCameraValues)
{
  const auto plain = Snapshot(m_Dir + "/square.vtk", {}, "plain.bmp");
  const auto out = Snapshot(m_Dir + "/square.vtk", { "--zoom", "0.5" }, "out.bmp");
  const auto in = Snapshot(m_Dir + "/square.vtk", { "--zoom", "1.25" }, "in.bmp");
  ASSERT_TRUE(plain && out && in);
  // The sizes are ordered first, which shows the direction of the zoom: below 1 shrinks the square
  // and above 1 enlarges it.
  EXPECT_LT(Covered(*out), Covered(*plain));
  EXPECT_LT(Covered(*plain), Covered(*in));
  // A zoom by 1.25 narrows the view angle from 30 to 24 degrees: the square grows by
  // tan(15) / tan(12) across, and its pixels by the square of that.
  const double across = std::tan(15.0 * M_PI / 180) / std::tan(12.0 * M_PI / 180);
  // tan(15) / tan(12) is about 0.2679 / 0.2126 = 1.26, so the area should grow by about 1.59. This
  // holds while the enlarged square still fits into the picture; the tolerance covers pixels cut
  // by its edges.
  EXPECT_NEAR(static_cast<double>(Covered(*in)) / Covered(*plain), across * across, 0.03);

  // The ten camera values as "Get Camera" shows them give the view they were read from.
  vtkNew<vtkVellumor> viewer;
  viewer->SetQuitMode(true);
  ASSERT_TRUE(viewer->CreateView(std::cerr));
  ASSERT_EQ(viewer->LoadMesh((m_Dir + "/square.vtk").c_str()), 0);
  vtkCamera* camera = viewer->GetRenderer()->GetActiveCamera();
  // Turning the camera both ways makes the position and the view-up oblique, so that swapped or
  // dropped components among the ten values would change the picture.
  camera->Azimuth(25);
  camera->Elevation(-20);
  // Elevation moves the camera but leaves the view-up vector as it was, so it is made
  // perpendicular to the new line of sight before the values are read.
  camera->OrthogonalizeViewUp();
  camera->Zoom(1.3);
  // The saved image and the camera text are both taken after this render, from the same camera,
  // and so describe one view.
  viewer->Render();
  ASSERT_EQ(viewer->SaveRenderAsBMP((m_Dir + "/read.bmp").c_str()), 0);
  std::istringstream text(viewer->GetCameraText());
  std::vector<std::string> args;
  const char* const options[] = { "--posx", "--posy", "--posz", "--focx", "--focy", "--focz", "--upx", "--upy", "--upz", "--zoom" };
  int next = 0;
  // Picks the numbers out of the text word by word and pairs them with the options in order. This
  // needs the text to list position, focal point, view-up and zoom in the order of the options
  // array.
  for (std::string word; text >> word;)
  {
    // A label may be joined to its number: "x:0.5" becomes "0.5", while a label that ends in a
    // colon becomes empty and is passed over below.
    const size_t colon = word.find(':');
    if (colon != std::string::npos)
      word = word.substr(colon + 1);
    // A word counts as a number if it starts with a digit or a minus sign. The limit of 10 keeps
    // next within the options array should the text hold more numbers.
    if (!word.empty() && (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '-') && next < 10)
      args.insert(args.end(), { options[next++], word });
  }
  // Fewer than ten numbers would leave later options without a value and fail the replay for a
  // reason that is hard to see, so the text itself is printed here.
  ASSERT_EQ(next, 10) << viewer->GetCameraText();
  args.push_back("--cameraSwitch");
  const auto replayed = Snapshot(m_Dir + "/square.vtk", args, "replayed.bmp");
  ASSERT_TRUE(replayed);
  const Bmp read(m_Dir + "/read.bmp");
  int differing = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      differing += read.At(x, y) != replayed->At(x, y);
  // 512 x 512 / 500 allows 524 of the 262144 pixels to differ. The values went through text, so
  // edges may shift slightly, but a wrong view changes far more.
  EXPECT_LT(differing, kSize * kSize / 500) << "pixels that differ from the view read out";
  EXPECT_NEAR(Covered(*replayed), Covered(read), Covered(read) / 100);

  // Camera values that cannot work: refused with every reason at once, before anything is drawn.
  // The camera options with the values of the ten names, leaving out those without a value.
  auto cameraOptions = [](std::vector<const char*> values) {
    // The order of the names is that of the values passed in, which may number ten at most. A
    // shorter list leaves out the last options, as in the case without a zoom, and nullptr leaves
    // out one in the middle.
    const char* const names[] = { "--posx", "--posy", "--posz", "--focx", "--focy", "--focz", "--upx", "--upy", "--upz", "--zoom" };
    std::vector<std::string> a = { "--cameraSwitch" };
    for (size_t i = 0; i < values.size(); ++i)
      if (values[i] != nullptr)
        a.insert(a.end(), { names[i], values[i] });
    return a;
  };
  struct Case
  {
    const char* what;
    std::vector<std::string> options;
    std::string says;
  } cases[] = {
    { "the switch alone", { "--cameraSwitch" },
      "--cameraSwitch needs all ten camera values; missing: --posx --posy --posz --focx --focy --focz --upx --upy --upz --zoom." },
    { "no zoom", cameraOptions({ "0.5", "0.5", "3", "0.5", "0.5", "0", "0", "1", "0" }), "missing: --zoom." },
    { "no position", cameraOptions({ nullptr, nullptr, nullptr, "0.5", "0.5", "0", "0", "1", "0", "1" }),
      "missing: --posx --posy --posz." },
    { "the position on the focal point", cameraOptions({ "0.5", "0.5", "0", "0.5", "0.5", "0", "0", "1", "0", "1" }),
      "equals its focal point" },
    { "the view-up along the line of sight", cameraOptions({ "0.5", "0.5", "3", "0.5", "0.5", "0", "0", "0", "2", "1" }),
      "points along the line of sight" },
    { "no view-up", cameraOptions({ "0.5", "0.5", "3", "0.5", "0.5", "0", "0", "0", "0", "1" }), "is zero" },
    { "a value that is not a number", cameraOptions({ "0.5", "nan", "3", "0.5", "0.5", "0", "0", "1", "0", "1" }),
      "must be finite numbers" },
    { "a zoom of 0", { "--zoom", "0" }, "--zoom must be a number above 0" },
    { "a negative zoom with the switch", cameraOptions({ "0.5", "0.5", "3", "0.5", "0.5", "0", "0", "1", "0", "-3" }),
      "--zoom must be a number above 0" },
    { "both at once", { "--cameraSwitch", "--zoom", "0", "--visMode", "Rainbow" }, "unknown --visMode \"Rainbow\"" },
  };
  for (const Case& c : cases)
  {
    // The options under test come after a mesh and an image path that are valid in themselves, so
    // the refusal can only come from the camera values or the mode.
    std::vector<std::string> a = { "--mesh", m_Dir + "/square.vtk", "--image", m_Dir + "/c.bmp", "--quit" };
    a.insert(a.end(), c.options.begin(), c.options.end());
    const auto r = Vellumor(a);
    EXPECT_EQ(r.exitCode, 1) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    // c.bmp is not written by any passing case, so one case leaves nothing behind that would
    // disturb the next.
    EXPECT_FALSE(shapetest::FileExists(m_Dir + "/c.bmp")) << c.what;
  }
  // No --image is given, so the options are also checked when there is no picture to write.
  const auto both = Vellumor({ "--mesh", m_Dir + "/square.vtk", "--quit", "--cameraSwitch", "--zoom", "0", "--visMode", "X" });
  EXPECT_EQ(shapetest::Lines(both.err).size(), 2u) << "each problem on a line of its own: " << both.err;
}

TEST_F(VellumorSnapshot, ImageNullWritesNoImage)
{
  // The program runs in m_Dir, so if it took NULL for a file name, the file would appear where the
  // next check looks for it.
  const auto r = shapetest::Run({ shapetest::Program("Vellumor"), "--mesh", m_Dir + "/square.vtk", "--image", "NULL", "--quit" },
                                m_Dir, 60);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_FALSE(shapetest::FileExists(m_Dir + "/NULL"));
}

TEST_F(VellumorSnapshot, SavedColoursAreShownAsTheyAre)
{
  // The coloured surface of the P value map over 0.051 (blue) and its load back, by --mesh and
  // --input, in any mode.
  vtkNew<vtkVellumor> viewer;
  viewer->SetQuitMode(true);
  ASSERT_EQ(viewer->LoadMesh((m_Dir + "/square.vtk").c_str()), 0);
  ASSERT_EQ(viewer->LoadScalarField(Scalars("p.txt", Repeat(0.051, 4)).c_str()), 0);
  // The order matters: the map is installed once the scalars are loaded, and the colours are saved
  // after that, so the file holds the colours of this map.
  viewer->InstallColorMap(viewer->GetPValueTFunc());
  ASSERT_EQ(viewer->SaveColors((m_Dir + "/colours.vtk").c_str()), 0);

  for (const char* option : { "--mesh", "--input" })
    for (const char* mode : { "PValue", "DistanceMap", "SignedDistanceMap" })
    {
      const std::string image = m_Dir + "/colours.bmp";
      // The six runs share one image path, so the image of the run before is removed; otherwise it
      // could stand in for one that was not written.
      fs::remove(image);
      // No --scalar is passed, so the colours can only come from the mesh file. The blue has to
      // survive in all three modes, although each of them has a colour map of its own.
      const auto r = Vellumor({ option, m_Dir + "/colours.vtk", "--visMode", mode, "--image", image, "--quit" });
      ASSERT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(Bmp(image).Centre(), (Rgb{ 0, 102, 255 })) << option << " " << mode;
    }
}

TEST_F(VellumorSnapshot, DistanceMapWithoutBoundsFollowsTheValuesAndRunsRepeat)
{
  // The values run from 0 to 2, the same as the explicit bounds of the third run, so the default
  // bounds and the given ones must lead to identical images.
  const std::string ramp = Scalars("ramp.txt", { 0, 1, 2, 1 });
  const auto implicit = Snapshot(m_Dir + "/square.vtk", { "--scalar", ramp, "--visMode", "DistanceMap" }, "a.bmp");
  const auto again = Snapshot(m_Dir + "/square.vtk", { "--scalar", ramp, "--visMode", "DistanceMap" }, "b.bmp");
  const auto explicitBounds = Snapshot(m_Dir + "/square.vtk", { "--scalar", ramp, "--visMode", "DistanceMap",
                                                                "--distMapMin", "0", "--distMapMax", "2" }, "c.bmp");
  ASSERT_TRUE(implicit && again && explicitBounds);
  EXPECT_TRUE(implicit->Bytes() == again->Bytes()) << "two runs give the same snapshot";
  EXPECT_TRUE(implicit->Bytes() == explicitBounds->Bytes()) << "the attribute range is the default";
  // Three uncoloured images would be equal too. A centre that is not white shows that the map was
  // really applied.
  EXPECT_NE(implicit->Centre(), (Rgb{ 255, 255, 255 }));
}

TEST_F(VellumorSnapshot, FailuresWriteNoImage)
{
  // The header is in order and announces 4 points, 12 numbers, but only 2 follow.
  shapetest::WriteFile(m_Dir + "/garbage.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n1 2\n");
  // Legacy files that VTK's reader would crash on or never finish: checked before it reads them.
  const std::string octahedronPoints =
    "# vtk DataFile Version 4.2\nx\nASCII\nDATASET POLYDATA\nPOINTS 6 float\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n";
  // Announces 3 cells and 12 numbers, but holds 2 cells with 8 numbers.
  shapetest::WriteFile(m_Dir + "/cells_cut.vtk", octahedronPoints + "POLYGONS 3 12\n3 0 2 4\n3 2 1 4\n");
  // The cell list has the announced length, but its first triangle names point 40 where the points
  // run from 0 to 5.
  shapetest::WriteFile(m_Dir + "/missing_point.vtk", octahedronPoints + "POLYGONS 2 8\n3 0 2 40\n3 2 1 4\n");
  shapetest::WriteFile(m_Dir + "/blanks.vtk", octahedronPoints + std::string(300, ' ') + "\n");
  // A folder in the place of the image file. It must be refused as a target and still be there
  // afterwards.
  fs::create_directories(m_Dir + "/folder.bmp");
  const std::string image = m_Dir + "/s.bmp";
  struct Case
  {
    const char* what;
    std::vector<std::string> args;
    std::string expectedError;
  } cases[] = {
    { "missing mesh", { "--mesh", m_Dir + "/missing.vtk", "--image", image, "--quit" }, "cannot load the mesh" },
    { "unreadable mesh", { "--mesh", m_Dir + "/garbage.vtk", "--image", image, "--quit" }, "cannot load the mesh" },
    { "NULL mesh", { "--mesh", "NULL", "--image", image, "--quit" }, "cannot load the mesh" },
    { "cell list cut short", { "--mesh", m_Dir + "/cells_cut.vtk", "--image", image, "--quit" }, "cannot load the mesh" },
    { "cell naming a missing point", { "--mesh", m_Dir + "/missing_point.vtk", "--image", image, "--quit" },
      "cannot load the mesh" },
    { "a line of blanks", { "--mesh", m_Dir + "/blanks.vtk", "--image", image, "--quit" }, "cannot load the mesh" },
    { "missing folder", { "--mesh", m_Dir + "/square.vtk", "--image", m_Dir + "/no/s.bmp", "--quit" }, "cannot write the image" },
    { "image path is a folder", { "--mesh", m_Dir + "/square.vtk", "--image", m_Dir + "/folder.bmp", "--quit" },
      "cannot write the image" },
  };
  for (const Case& c : cases)
  {
    const auto r = Vellumor(c.args);
    EXPECT_NE(r.exitCode, 0) << c.what;
    EXPECT_NE(r.err.find(c.expectedError), std::string::npos) << c.what << ": " << r.err;
    EXPECT_FALSE(shapetest::FileExists(image)) << c.what;
  }
  EXPECT_TRUE(fs::is_directory(m_Dir + "/folder.bmp"));

  // A directory or a named pipe given as the mesh is named as such (a pipe is never opened).
  fs::create_directories(m_Dir + "/folder.meta");
  // Opening a pipe for reading waits until someone opens it for writing, and nobody does so here.
  // A program that opened the file to look at it would hang, so its kind has to be found from the
  // path alone.
  ASSERT_EQ(::mkfifo((m_Dir + "/pipe.vtk").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((m_Dir + "/pipe.meta").c_str(), 0600), 0);
  const std::pair<std::string, std::string> kinds[] = {
    { m_Dir + "/folder.meta", "it is a directory" },
    { m_Dir + "/pipe.vtk", "it is a named pipe (FIFO)" },
    { m_Dir + "/pipe.meta", "it is a named pipe (FIFO)" },
    { m_Dir + "/missing.vtp", "no such file" },
  };
  for (const auto& [mesh, says] : kinds)
  {
    const auto r = Vellumor({ "--mesh", mesh, "--image", image, "--quit" });
    EXPECT_EQ(r.exitCode, 1) << mesh;
    // The whole message is compared, so nothing else may appear on standard error, such as output
    // from a VTK reader.
    EXPECT_EQ(r.err, "Error: cannot load the mesh: cannot read a mesh from \"" + mesh + "\": " + says + ".\n");
    EXPECT_FALSE(shapetest::FileExists(image)) << mesh;
  }

  // A write that the system refuses part-way (the file size limit, as on a full disk).
  struct rlimit old;
  // The old limits are kept so that they can be put back after the run. Only the soft limit is
  // lowered below, as a process may raise that again up to its hard limit.
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // 100000 bytes lie well below the 786486 of a snapshot, so writing starts normally and fails in
  // the middle.
  small.rlim_cur = 100000;
  // By default SIGXFSZ ends the process that exceeds the limit. When it is ignored, the write
  // fails with an error instead, and a started program inherits both the ignored signal and the
  // limit.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // A folder of its own, so that the check for emptiness below finds a leftover file under any
  // name.
  const std::string fullDir = m_Dir + "/full";
  fs::create_directories(fullDir);
  // The limit and the signal handler are restored directly after this run and before the checks,
  // so a failed check cannot leave the test process with the small limit.
  const auto full = Vellumor({ "--mesh", m_Dir + "/square.vtk", "--image", fullDir + "/s.bmp", "--quit" });
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(full.exitCode, 0);
  EXPECT_NE(full.err.find("cannot write the image"), std::string::npos) << full.err;
  EXPECT_TRUE(fs::is_empty(fullDir)) << "neither the image nor a temporary file is left";
}

TEST_F(VellumorSnapshot, XmlMeshesAreCheckedBeforeVTKReadsThem)
{
  // Every form VTK writes shows the square as its legacy file does.
  const auto legacy = Snapshot(m_Dir + "/square.vtk", {}, "legacy.bmp");
  ASSERT_TRUE(legacy);
  // Covers the three places where the data can stand: as text, inline in binary and appended at
  // the end, the last two compressed.
  for (const auto& [mode, compress] : { std::pair<int, bool>{ vtkXMLWriter::Ascii, false },
                                        { vtkXMLWriter::Binary, true }, { vtkXMLWriter::Appended, true } })
  {
    WriteSquareVtp(m_Dir + "/square.vtp", mode, compress);
    const auto xml = Snapshot(m_Dir + "/square.vtp", {}, "xml.bmp");
    ASSERT_TRUE(xml) << mode;
    // Equal down to the byte, so the points and the cells have to come through each form exactly
    // as the legacy file gives them.
    EXPECT_TRUE(xml->Bytes() == legacy->Bytes()) << mode;
  }

  // Malformed files end the run with a message, without a crash and without a snapshot.
  for (const BadMeshFile& f : MalformedVtpFiles(m_Dir))
  {
    // The same texts that the mesh file test gives to the check directly; here they go through the
    // whole program.
    shapetest::WriteFile(m_Dir + "/bad.vtp", f.text);
    const std::string image = m_Dir + "/bad.bmp";
    const auto r = Vellumor({ "--mesh", m_Dir + "/bad.vtp", "--image", image, "--quit" });
    // A run ended by a signal would not give exit code 1, so this also tells a refusal from a
    // crash.
    EXPECT_EQ(r.exitCode, 1) << f.what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("Error: cannot load the mesh: cannot read a mesh from", 0), 0u) << f.what << ": " << r.err;
    // The reason found by the check has to reach the user, and not just the general message that
    // the mesh cannot be loaded.
    EXPECT_NE(r.err.find(f.says), std::string::npos) << f.what << ": " << r.err;
    EXPECT_FALSE(shapetest::FileExists(image)) << f.what;
  }
}
