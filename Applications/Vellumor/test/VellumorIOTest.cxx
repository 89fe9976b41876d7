// The attribute file reader and writer and the viewer's other text files.

#include "TestUtil.h"
#include "VellumorAttributeIO.h"
#include "VellumorTextFiles.h"

#include <vtkFloatArray.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Reads the text as an attribute file; the values, or nothing when refused.
struct Read
{
  bool loaded;
  int components;
  std::vector<float> values;
};

Read ReadText(const std::string& dir, const std::string& text)
{
  const std::string path = dir + "/a.txt";
  shapetest::WriteFile(path, text);
  VellumorAttributeIO io;
  io.SetFileName(path);
  Read r;
  r.loaded = io.ReadAttributes();
  vtkFloatArray* a = io.GetAttributes();
  r.components = a->GetNumberOfComponents();
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i)
    r.values.push_back(a->GetValue(i));
  return r;
}

} // namespace

TEST(VellumorAttributeIO, ReadsEveryWritersLayout)
{
  const std::string dir = shapetest::ScratchDir("layouts");
  struct Case
  {
    const char* what;
    std::string text;
    int components;
    std::vector<float> values;
  } cases[] = {
    { "the viewer's own layout", "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Scalar\n0.5 \n2 \n", 1, { 0.5f, 2.0f } },
    { "Vantrope: blanks around =, values on one line, no final line end",
      "NUMBER_OF_POINTS = 3\nDIMENSION = 1\nTYPE = Scalar\n6.283185307 0 3.141592654", 1, { 6.283185307f, 0.0f, 3.141592654f } },
    { "Tollivar: one value per line", "NUMBER_OF_POINTS = 2\nDIMENSION = 1\nTYPE = Scalar\n0.00012\n1.23457e+08\n", 1,
      { 0.00012f, 1.23457e+08f } },
    { "Tollivar: one row per line, TYPE Vector", "NUMBER_OF_POINTS = 2\nDIMENSION = 3\nTYPE = Vector\n1 2.5 -3 \n4 5 6 \n", 3,
      { 1, 2.5f, -3, 4, 5, 6 } },
    { "blanks before = only, keys in another order, comments before and between",
      "# made by hand\nTYPE =Vector\n#\nDIMENSION =3\nNUMBER_OF_POINTS =1\n7 8\n9\n", 3, { 7, 8, 9 } },
    { "a tuple split over lines, CR LF line ends, a + sign",
      "NUMBER_OF_POINTS=2\r\nDIMENSION=2\r\nTYPE=Unknown\r\n1\r\n+2 3\r\n\r\n4\r\n", 2, { 1, 2, 3, 4 } },
    { "nine components, an unknown TYPE word", "NUMBER_OF_POINTS=1\nDIMENSION=9\nTYPE=Ellipsoid\n1 0 0 0 2 0 0 0 3\n", 9,
      { 1, 0, 0, 0, 2, 0, 0, 0, 3 } },
    { "values after the last tuple are ignored", "NUMBER_OF_POINTS=1\nDIMENSION=1\nTYPE=Scalar\n1 2\n", 1, { 1 } },
    { "no tuples", "NUMBER_OF_POINTS=0\nDIMENSION=1\nTYPE=Scalar\n", 1, {} },
  };
  for (const Case& c : cases)
  {
    const Read r = ReadText(dir, c.text);
    EXPECT_TRUE(r.loaded) << c.what;
    EXPECT_EQ(r.components, c.components) << c.what;
    EXPECT_EQ(r.values, c.values) << c.what;
  }
}

TEST(VellumorAttributeIO, RefusedFilesHandBackNoValues)
{
  const std::string dir = shapetest::ScratchDir("refused");
  const std::string header = "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Scalar\n";
  const std::string longComment = "#" + std::string(999, 'x') + "\n";
  const std::string longHeaderLine = "TYPE=Scalar" + std::string(989, ' ') + "\n";
  const std::pair<const char*, std::string> cases[] = {
    { "short value part", header + "1\n" },
    { "non-numeric token", header + "1 abc\n" },
    { "number followed by letters", header + "1 2x\n" },
    { "not finite", header + "1 nan\n" },
    { "beyond single precision", header + "1 1e999\n" },
    { "DIMENSION 0", "NUMBER_OF_POINTS=1\nDIMENSION=0\nTYPE=Scalar\n1\n" },
    { "DIMENSION 12", "NUMBER_OF_POINTS=1\nDIMENSION=12\nTYPE=Unknown\n1 2 3 4 5 6 7 8 9 10 11 12\n" },
    { "negative NUMBER_OF_POINTS", "NUMBER_OF_POINTS=-1\nDIMENSION=1\nTYPE=Scalar\n1\n" },
    { "two billion points with two values", "NUMBER_OF_POINTS=2000000000\nDIMENSION=1\nTYPE=Scalar\n1 2\n" },
    { "a count beyond 64 bits", "NUMBER_OF_POINTS=99999999999999999999\nDIMENSION=1\nTYPE=Scalar\n1 2\n" },
    { "missing key", "NUMBER_OF_POINTS=2\nTYPE=Scalar\n1\n2\n" },
    { "key line without =", "NUMBER_OF_POINTS 2\nDIMENSION=1\nTYPE=Scalar\n1 2\n" },
    { "blank line in the header", "NUMBER_OF_POINTS=2\n\nDIMENSION=1\nTYPE=Scalar\n1 2\n" },
    { "value that is not an integer", "NUMBER_OF_POINTS=2.5\nDIMENSION=1\nTYPE=Scalar\n1 2 3\n" },
    { "empty TYPE", "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=\n1 2\n" },
    { "comment line of 1000 characters", longComment + header + "1 2\n" },
    { "header line of 1000 characters", "NUMBER_OF_POINTS=2\nDIMENSION=1\n" + longHeaderLine + "1 2\n" },
    { "empty file", "" },
    { "header only, no line end", "NUMBER_OF_POINTS=2\nDIMENSION=1" },
  };
  for (const auto& [what, text] : cases)
  {
    const Read r = ReadText(dir, text);
    EXPECT_FALSE(r.loaded) << what;
    EXPECT_TRUE(r.values.empty()) << what;
  }
  // A comment line of 999 characters is still allowed.
  EXPECT_TRUE(ReadText(dir, "#" + std::string(998, 'x') + "\n" + header + "1 2\n").loaded);

  // Paths that cannot be read as files.
  std::filesystem::create_directories(dir + "/folder.txt");
  for (const std::string& path : { dir + "/missing.txt", dir + "/folder.txt", std::string() })
  {
    VellumorAttributeIO io;
    io.SetFileName(path);
    EXPECT_FALSE(io.ReadAttributes()) << path;
    EXPECT_EQ(io.GetAttributes()->GetNumberOfTuples(), 0) << path;
  }
}

TEST(VellumorAttributeIO, WritesTheExactBytesAndReadsThemBack)
{
  const std::string dir = shapetest::ScratchDir("write");
  vtkNew<vtkFloatArray> values;
  values->InsertNextValue(0.5f);
  values->InsertNextValue(2.0f);
  VellumorAttributeIO writer;
  writer.SetFileName(dir + "/s.txt");
  writer.SetAttributes(values);
  ASSERT_TRUE(writer.WriteAttributes());
  EXPECT_EQ(shapetest::ReadFile(dir + "/s.txt"), "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Scalar\n0.5 \n2 \n");

  // Three components, six significant digits.
  vtkNew<vtkFloatArray> vectors;
  vectors->SetNumberOfComponents(3);
  const float tuple[3] = { 1.0f / 3.0f, -1234567.0f, 0.0f };
  vectors->InsertNextTypedTuple(tuple);
  writer.SetFileName(dir + "/v.txt");
  writer.SetAttributes(vectors);
  ASSERT_TRUE(writer.WriteAttributes());
  EXPECT_EQ(shapetest::ReadFile(dir + "/v.txt"), "NUMBER_OF_POINTS=1\nDIMENSION=3\nTYPE=Vector\n0.333333 -1.23457e+06 0 \n");
  VellumorAttributeIO reader;
  reader.SetFileName(dir + "/v.txt");
  ASSERT_TRUE(reader.ReadAttributes());
  EXPECT_EQ(reader.GetAttributes()->GetNumberOfComponents(), 3);
  EXPECT_FLOAT_EQ(reader.GetAttributes()->GetValue(1), -1234570.0f);

  // An unwritable place: false, nothing left behind.
  writer.SetFileName(dir + "/missing/v.txt");
  EXPECT_FALSE(writer.WriteAttributes());
  EXPECT_FALSE(shapetest::FileExists(dir + "/missing"));
}

TEST(VellumorTextFiles, RegionOfInterestFiles)
{
  const std::string dir = shapetest::ScratchDir("roi");
  const std::vector<unsigned char> bits = { 0, 1, 1, 0 };
  ASSERT_TRUE(vellumor::WriteROIFile(dir + "/r.txt", bits));
  EXPECT_EQ(shapetest::ReadFile(dir + "/r.txt"), "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0\n1\n1\n0\n");
  std::vector<unsigned char> back;
  ASSERT_TRUE(vellumor::ReadROIFile(dir + "/r.txt", 4, back));
  EXPECT_EQ(back, bits);

  const std::pair<const char*, std::string> refused[] = {
    { "another vertex count", "NUMBER_OF_POINTS=3\nDIMENSION=1\nTYPE=ROI\n0 1 1\n" },
    { "short", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1\n" },
    { "not 0 or 1", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 2 0\n" },
    { "a real", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1.0 0\n" },
    { "no header", "0\n1\n1\n0\n" },
  };
  for (const auto& [what, text] : refused)
  {
    shapetest::WriteFile(dir + "/bad.txt", text);
    std::vector<unsigned char> out = { 7 };
    EXPECT_FALSE(vellumor::ReadROIFile(dir + "/bad.txt", 4, out)) << what;
    EXPECT_EQ(out, std::vector<unsigned char>{ 7 }) << what;
  }
  // DIMENSION and TYPE are not examined; the values may stand on one line.
  shapetest::WriteFile(dir + "/other.txt", "NUMBER_OF_POINTS = 4\nDIMENSION = 7\nTYPE = Anything\n1 0 0 1");
  ASSERT_TRUE(vellumor::ReadROIFile(dir + "/other.txt", 4, back));
  EXPECT_EQ(back, (std::vector<unsigned char>{ 1, 0, 0, 1 }));
}

TEST(VellumorTextFiles, CurveAndParticleFiles)
{
  const std::string dir = shapetest::ScratchDir("curve");
  std::vector<double> points;
  shapetest::WriteFile(dir + "/c.txt", "# a curve\nNUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Curve\n0 0 0\n1 2 3.25\n");
  ASSERT_TRUE(vellumor::ReadCurveFile(dir + "/c.txt", points));
  EXPECT_EQ(points, (std::vector<double>{ 0, 0, 0, 1, 2, 3.25 }));
  for (const std::string text : { "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Scalar\n0 0 0 1 2 3\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Curve\n0 0 0 1 2 3\n",
                                  "NUMBER_OF_POINTS=0\nDIMENSION=3\nTYPE=Curve\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Curve\n0 0 0 1 2\n" })
  {
    shapetest::WriteFile(dir + "/bad.txt", text);
    EXPECT_FALSE(vellumor::ReadCurveFile(dir + "/bad.txt", points)) << text;
  }

  // Particles: triples until the end or the first token that is not a number; an incomplete last
  // triple is dropped.
  const std::pair<std::string, std::vector<double>> particles[] = {
    { "1 2 3\n4 5\n6\n", { 1, 2, 3, 4, 5, 6 } },
    { "1 2 3 4", { 1, 2, 3 } },
    { "1 2 3 4 5 6 x 7 8 9", { 1, 2, 3, 4, 5, 6 } },
    { "1 2 3 4 nan 6", { 1, 2, 3 } },
  };
  for (const auto& [text, expected] : particles)
  {
    shapetest::WriteFile(dir + "/p.lpts", text);
    points.clear();
    ASSERT_TRUE(vellumor::ReadParticleFile(dir + "/p.lpts", points)) << text;
    EXPECT_EQ(points, expected) << text;
  }
  for (const std::string text : { "", "1 2", "x 1 2 3" })
  {
    shapetest::WriteFile(dir + "/bad.lpts", text);
    EXPECT_FALSE(vellumor::ReadParticleFile(dir + "/bad.lpts", points)) << text;
  }
}
