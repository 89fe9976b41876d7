// The attribute file reader and writer and the viewer's other text files.

#include "TestUtil.h"
#include "VellumorAttributeIO.h"
#include "VellumorTextFiles.h"

#include <vtkFloatArray.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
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

// Each call overwrites the same a.txt, so the cases of a test must run one after the other.
Read ReadText(const std::string& dir, const std::string& text)
{
  const std::string path = dir + "/a.txt";
  shapetest::WriteFile(path, text);
  VellumorAttributeIO io;
  io.SetFileName(path);
  Read r;
  r.loaded = io.ReadAttributes();
  // Read even after a refusal, so the reader must always offer an array. The values are copied out
  // because io ends with this function.
  vtkFloatArray* a = io.GetAttributes();
  r.components = a->GetNumberOfComponents();
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i)
    r.values.push_back(a->GetValue(i));
  return r;
}

} // namespace

// A table of texts that must all load, each with the component count and the values expected from
// it. The header rules are stretched on purpose: key order, blanks, comments, line ends and TYPE
// words vary.
TEST(VellumorAttributeIO, ReadsEveryWritersLayout)
{
  const std::string dir = shapetest::ScratchDir("layouts");
  struct Case
  {
    // Printed when a check fails, since all the cases share the same lines below.
    const char* what;
    std::string text;
    int components;
    // In file order, tuple by tuple; line breaks in the text play no part. The last case expects
    // none, because a count of 0 is a valid file with an empty array.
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
    { "blanks before the keys, white space after the values", " NUMBER_OF_POINTS=1\n\tDIMENSION =1\nTYPE=Scalar\n1\n \t\n\n", 1,
      { 1 } },
    { "no tuples", "NUMBER_OF_POINTS=0\nDIMENSION=1\nTYPE=Scalar\n", 1, {} },
  };
  for (const Case& c : cases)
  {
    const Read r = ReadText(dir, c.text);
    EXPECT_TRUE(r.loaded) << c.what;
    EXPECT_EQ(r.components, c.components) << c.what;
    // An exact comparison: the reader must round a text such as 3.141592654 to the same float as
    // the compiler does for the literal.
    EXPECT_EQ(r.values, c.values) << c.what;
  }
}

TEST(VellumorAttributeIO, RefusedFilesHandBackNoValuesAndSayWhy)
{
  const std::string dir = shapetest::ScratchDir("refused");
  // A valid header for two scalars, so that the cases built on it can fail only in their value
  // part.
  const std::string header = "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Scalar\n";
  // With the "#" this is 1000 characters, one more than allowed.
  const std::string longComment = "#" + std::string(999, 'x') + "\n";
  // "TYPE=Scalar" has 11 characters, and 11 + 989 = 1000. The key and its word are fine, so only
  // the length can be the reason.
  const std::string longHeaderLine = "TYPE=Scalar" + std::string(989, ' ') + "\n";
  // The first two cases meet different checks. A value part of "1" and a line end has 2
  // characters, room for (2 + 1) / 2 = 1 value, so the length alone refuses it. With 20 blanks
  // more it has room for 11, and only counting the tokens shows that one is absent.
  struct Case
  {
    const char* what;
    std::string text;
    // A part of the message that must appear. It ties each refusal to its cause: the blank line in
    // the header, for example, takes the place of the third key line, so the complaint is about
    // TYPE and not about the blank line.
    const char* says;
  } cases[] = {
    { "short value part", header + "1\n", "too short for 2 values" },
    { "short value part, long white space", header + "1" + std::string(20, ' ') + "\n", "only 1 of its 2 values" },
    { "non-numeric token", header + "1 abc\n", "\"abc\" is not a finite number" },
    { "number followed by letters", header + "1 2x\n", "\"2x\"" },
    { "not finite", header + "1 nan\n", "\"nan\"" },
    { "beyond single precision", header + "1 1e999\n", "\"1e999\"" },
    { "a value after the last tuple", header + "1 2 3\n", "goes on after its 2 values with \"3\"" },
    { "a value line written twice", header + "1\n1\n2\n", "goes on after its 2 values" },
    { "a word after the values", header + "1 2\nend\n", "\"end\"" },
    { "nan after the values", header + "1 2 nan\n", "\"nan\"" },
    { "a key inside a longer word", "NOT_NUMBER_OF_POINTS_ = 2\nDIMENSION = 1\nTYPE = Scalar\n1 2\n",
      "no header line has the key NUMBER_OF_POINTS" },
    { "a key with a prefix", "NUMBER_OF_POINTS = 2\nMY_DIMENSION_X = 1\nTYPE = Scalar\n1 2\n",
      "no header line has the key DIMENSION" },
    { "a key with a brace", "NUMBER_OF_POINTS = 2\nDIMENSION} = 1\nTYPE = Scalar\n1 2\n",
      "no header line has the key DIMENSION" },
    { "two keys on one line", "NUMBER_OF_POINTS DIMENSION = 2\nDIMENSION=1\nTYPE=Scalar\n1 2\n", "key NUMBER_OF_POINTS" },
    { "DIMENSION 0", "NUMBER_OF_POINTS=1\nDIMENSION=0\nTYPE=Scalar\n1\n", "DIMENSION 0 is outside 1 to 9" },
    { "DIMENSION 12", "NUMBER_OF_POINTS=1\nDIMENSION=12\nTYPE=Unknown\n1 2 3 4 5 6 7 8 9 10 11 12\n", "outside 1 to 9" },
    { "negative NUMBER_OF_POINTS", "NUMBER_OF_POINTS=-1\nDIMENSION=1\nTYPE=Scalar\n1\n", "is negative" },
    { "two billion points with two values", "NUMBER_OF_POINTS=2000000000\nDIMENSION=1\nTYPE=Scalar\n1 2\n",
      "more than the file holds" },
    { "a count beyond 64 bits", "NUMBER_OF_POINTS=99999999999999999999\nDIMENSION=1\nTYPE=Scalar\n1 2\n",
      "NUMBER_OF_POINTS is not an integer" },
    { "missing key", "NUMBER_OF_POINTS=2\nTYPE=Scalar\n1\n2\n", "no header line has the key" },
    { "key line without =", "NUMBER_OF_POINTS 2\nDIMENSION=1\nTYPE=Scalar\n1 2\n", "key NUMBER_OF_POINTS" },
    { "blank line in the header", "NUMBER_OF_POINTS=2\n\nDIMENSION=1\nTYPE=Scalar\n1 2\n", "key TYPE" },
    { "value that is not an integer", "NUMBER_OF_POINTS=2.5\nDIMENSION=1\nTYPE=Scalar\n1 2 3\n", "not an integer" },
    { "empty TYPE", "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=\n1 2\n", "TYPE has no value" },
    { "comment line of 1000 characters", longComment + header + "1 2\n", "more than 999 characters" },
    { "header line of 1000 characters", "NUMBER_OF_POINTS=2\nDIMENSION=1\n" + longHeaderLine + "1 2\n", "999" },
    { "empty file", "", "ends before its three header lines" },
    { "header only, no line end", "NUMBER_OF_POINTS=2\nDIMENSION=1", "ends before its three header lines" },
  };
  for (const Case& c : cases)
  {
    const std::string path = dir + "/a.txt";
    shapetest::WriteFile(path, c.text);
    // A new reader for each case, so nothing can be left over from the one before.
    VellumorAttributeIO io;
    io.SetFileName(path);
    EXPECT_FALSE(io.ReadAttributes()) << c.what;
    // A refused read must still give an array, but an empty one.
    EXPECT_EQ(io.GetAttributes()->GetNumberOfValues(), 0) << c.what;
    EXPECT_NE(io.GetProblem().find(c.says), std::string::npos) << c.what << ": " << io.GetProblem();
  }
  // A comment line of 999 characters is still allowed.
  EXPECT_TRUE(ReadText(dir, "#" + std::string(998, 'x') + "\n" + header + "1 2\n").loaded);

  // Paths that cannot be read as files, named as what they are; a named pipe is never opened (a
  // read would wait for a writer).
  std::filesystem::create_directories(dir + "/folder.txt");
  // mkfifo fails when the path already exists, so the scratch directory must not hold a pipe from
  // an earlier run.
  ASSERT_EQ(::mkfifo((dir + "/pipe.txt").c_str(), 0600), 0);
  // The last entry is an empty path, for which stat reports ENOENT, hence the same words as for a
  // file that does not exist.
  const std::pair<std::string, const char*> paths[] = {
    { dir + "/missing.txt", "no such file" },
    { dir + "/folder.txt", "it is a directory" },
    { dir + "/pipe.txt", "it is a named pipe (FIFO)" },
    { std::string(), "no such file" },
  };
  for (const auto& [path, says] : paths)
  {
    VellumorAttributeIO io;
    io.SetFileName(path);
    EXPECT_FALSE(io.ReadAttributes()) << path;
    EXPECT_EQ(io.GetAttributes()->GetNumberOfTuples(), 0) << path;
    // Compared whole here, not by a fragment: the message is the bare reason, without the path.
    EXPECT_EQ(io.GetProblem(), says) << path;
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
  // A blank follows each value, the last one of a row too. Comparing the bytes fixes this layout,
  // which the reader takes as ordinary white space.
  EXPECT_EQ(shapetest::ReadFile(dir + "/s.txt"), "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Scalar\n0.5 \n2 \n");

  // Three components, six significant digits.
  vtkNew<vtkFloatArray> vectors;
  vectors->SetNumberOfComponents(3);
  // Chosen for the number format: 1/3 is cut to 0.333333, -1234567 turns to exponent form as
  // -1.23457e+06, and 0 stays a plain 0.
  const float tuple[3] = { 1.0f / 3.0f, -1234567.0f, 0.0f };
  vectors->InsertNextTypedTuple(tuple);
  // The same writer is used again, so both setters must replace what the first file left behind.
  writer.SetFileName(dir + "/v.txt");
  writer.SetAttributes(vectors);
  ASSERT_TRUE(writer.WriteAttributes());
  EXPECT_EQ(shapetest::ReadFile(dir + "/v.txt"), "NUMBER_OF_POINTS=1\nDIMENSION=3\nTYPE=Vector\n0.333333 -1.23457e+06 0 \n");
  VellumorAttributeIO reader;
  reader.SetFileName(dir + "/v.txt");
  ASSERT_TRUE(reader.ReadAttributes());
  EXPECT_EQ(reader.GetAttributes()->GetNumberOfComponents(), 3);
  // The loss is expected: six digits turn -1234567 into -1.23457e+06, which reads back as
  // -1234570.
  EXPECT_FLOAT_EQ(reader.GetAttributes()->GetValue(1), -1234570.0f);

  // An unwritable place: false, nothing left behind.
  writer.SetFileName(dir + "/missing/v.txt");
  // The folder does not exist, and the writer must not create it.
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
  // The 4 is the vertex count that the file has to agree with.
  ASSERT_TRUE(vellumor::ReadROIFile(dir + "/r.txt", 4, back));
  EXPECT_EQ(back, bits);

  const std::pair<const char*, std::string> refused[] = {
    { "another vertex count", "NUMBER_OF_POINTS=3\nDIMENSION=1\nTYPE=ROI\n0 1 1\n" },
    { "short", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1\n" },
    { "not 0 or 1", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 2 0\n" },
    { "a real", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1.0 0\n" },
    { "no header", "0\n1\n1\n0\n" },
    { "a value too many", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1 0 1\n" },
    { "the key inside a longer word", "MY_NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0 1 1 0\n" },
  };
  for (const auto& [what, text] : refused)
  {
    shapetest::WriteFile(dir + "/bad.txt", text);
    // No reader produces a 7, so finding it afterwards shows that the refused read did not touch
    // the output.
    std::vector<unsigned char> out = { 7 };
    EXPECT_FALSE(vellumor::ReadROIFile(dir + "/bad.txt", 4, out)) << what;
    EXPECT_EQ(out, std::vector<unsigned char>{ 7 }) << what;
  }
  // DIMENSION and TYPE are not examined; the values may stand on one line.
  shapetest::WriteFile(dir + "/other.txt", "NUMBER_OF_POINTS = 4\nDIMENSION = 7\nTYPE = Anything\n1 0 0 1");
  // This is the tightest fit: without a final line end the value part has 7 characters, room for
  // exactly (7 + 1) / 2 = 4 values.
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
  // In turn: another TYPE, another DIMENSION, no points, five values instead of six, seven values,
  // and a key TYPES that must not pass for TYPE.
  for (const std::string text : { "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Scalar\n0 0 0 1 2 3\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=1\nTYPE=Curve\n0 0 0 1 2 3\n",
                                  "NUMBER_OF_POINTS=0\nDIMENSION=3\nTYPE=Curve\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Curve\n0 0 0 1 2\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Curve\n0 0 0 1 2 3 4\n",
                                  "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPES=Curve\n0 0 0 1 2 3\n" })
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
    // Emptied so that a match cannot come from an earlier case.
    points.clear();
    ASSERT_TRUE(vellumor::ReadParticleFile(dir + "/p.lpts", points)) << text;
    // In the last case reading stops at "nan", which is not finite. Four values are read by then,
    // and 4 - 4 % 3 = 3 of them are kept.
    EXPECT_EQ(points, expected) << text;
  }
  // None of these leaves a whole point: the empty text and "x" yield no value at all, and for "1
  // 2" the incomplete triple is dropped, 2 - 2 % 3 = 0.
  for (const std::string text : { "", "1 2", "x 1 2 3" })
  {
    shapetest::WriteFile(dir + "/bad.lpts", text);
    EXPECT_FALSE(vellumor::ReadParticleFile(dir + "/bad.lpts", points)) << text;
  }
}
