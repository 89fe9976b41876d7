/*
 * Runs the coefficient writer and reader against real files in scratch folders, covering exact
 * text, round trips, accepted and rejected input, and failures of the name, folder or disk.
 * WriteList and ReadList create a new object per call, so no state passes between cases; tests of
 * repeated updates or changing names hold one object themselves.
 */
#include "SphericalHarmonicCoefficientFileReader.h"
#include "SphericalHarmonicCoefficientFileWriter.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using tarnwick::CoefListType;
using tarnwick::CoefType;
using Reader = tarnwick::SphericalHarmonicCoefficientFileReader;
using Writer = tarnwick::SphericalHarmonicCoefficientFileWriter;

namespace
{
CoefType
C(double x, double y, double z)
{
  CoefType c;
  c[0] = x;
  c[1] = y;
  c[2] = z;
  return c;
}

// Writer exceptions are not caught here, so an unexpected one fails the calling test.
void
WriteList(const CoefListType& list, const std::string& path)
{
  Writer::Pointer w = Writer::New();
  w->SetFileName(path);
  w->SetInput(list);
  w->Update();
}

// Reads a file; returns the error description ("" on success).
std::string
ReadList(const std::string& path, CoefListType& out)
{
  Reader::Pointer r = Reader::New();
  r->SetFileName(path);
  try
  {
    r->Update();
  }
  catch (const tarnwick::SphericalHarmonicCoefficientFileReaderException& e)
  {
    // The list is copied out after a failure too, because callers check how many entries came
    // before the error.
    r->GetOutput(out);
    return e.GetDescription();
  }
  r->GetOutput(out);
  return "";
}
} // namespace

TEST(CoefficientFile, WriterLayout)
{
  const std::string dir = shapetest::ScratchDir("WriterLayout");
  // The second case shows the fixed six decimals: 1e-7 prints as zero, and -1e-7 keeps its minus
  // sign.
  struct Case
  {
    CoefListType list;
    std::string text;
  } cases[] = {
    { { C(1, 2.5, -3) }, "{ 1,{1.000000, 2.500000, -3.000000}}" },
    { { C(1e-7, -1e-7, 123456.1234567) }, "{ 1,{0.000000, -0.000000, 123456.123457}}" },
    { { C(0, 0, 0), C(1, 1, 1), C(-2, 0.5, 3) },
      "{ 3,{0.000000, 0.000000, 0.000000},\n{1.000000, 1.000000, 1.000000},\n{-2.000000, 0.500000, 3.000000}}" },
  };
  for (const Case& c : cases)
  {
    // All cases use one path, so the later ones also replace an existing file.
    const std::string path = dir + "/a.coef";
    WriteList(c.list, path);
    EXPECT_EQ(shapetest::ReadFile(path), c.text);
    CoefListType back;
    EXPECT_EQ(ReadList(path, back), "");
    ASSERT_EQ(back.size(), c.list.size());
    // Half a unit of the sixth decimal is the most that printing can lose.
    for (size_t i = 0; i < back.size(); ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back[i][k], c.list[i][k], 5e-7);
  }
  // No temporary file is left behind.
  std::string listing = shapetest::Run({ "ls", "-A", dir }).out;
  // -A lists dot files as well, so a hidden temporary file would show up.
  EXPECT_EQ(listing, "a.coef\n");
}

TEST(CoefficientFile, EmptyListTruncatesAndFailsToRead)
{
  const std::string dir = shapetest::ScratchDir("EmptyList");
  const std::string path = dir + "/e.coef";
  // Earlier content makes it visible that an empty list replaces the file rather than leaving it
  // alone.
  shapetest::WriteFile(path, "old content");
  WriteList({}, path);
  EXPECT_EQ(shapetest::ReadFile(path), "");
  CoefListType back;
  // An empty list does not survive a round trip, since the empty file has no header to read.
  EXPECT_EQ(ReadList(path, back), "Error in the header of the Coef file");
  EXPECT_TRUE(back.empty());
}

TEST(CoefficientFile, ReaderGrammar)
{
  const std::string dir = shapetest::ScratchDir("ReaderGrammar");
  // In the case "{ 2 ,", the header scan wants the comma directly after the digits and stops at
  // the blank; the first entry then meets a comma instead of '{', so no entries are read. In "{
  // 0,}" the loop is skipped and '}' serves as the end mark.
  struct Case
  {
    const char* text;
    const char* error;
    size_t count; // entries read (also after a failure)
  } cases[] = {
    { "{ 1,{1, 2, 3}}", "", 1 },
    { "{ 2,{1, 2, 3},\n{4, 5, 6},\n{7, 8, 9}}", "", 2 },             // header rules the count
    { "{ 3,{1, 2, 3},\n{4, 5, 6}}", "Error in the coefficient format", 2 },
    { "{ 2,{1, 2, 3},\n{4, 5, 6}", "Error in the end of the Coef file: '}' expected", 2 },
    { "{ 2 ,{1, 2, 3},\n{4, 5, 6}}", "Error in the coefficient format", 0 },
    { "  \n {\n 2,\n {\n 1 ,\n 2 ,\n 3 \n }\n ,\n { 4,5,6 } \n}", "", 2 },
    { "{ 1,{1, 2, 3}x", "", 1 },                                      // any end character is accepted
    { "", "Error in the header of the Coef file", 0 },
    { "[ 1,{1, 2, 3}}", "Error in the header of the Coef file", 0 },
    { "{ x,{1, 2, 3}}", "Error in the header of the Coef file", 0 },
    { "{ 1,{1, 2}}", "Error in the coefficient format", 0 },
    { "{ 0,}", "", 0 },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    const std::string path = dir + "/g.coef";
    shapetest::WriteFile(path, c.text);
    CoefListType back;
    EXPECT_EQ(ReadList(path, back), c.error);
    EXPECT_EQ(back.size(), c.count);
  }
}

TEST(CoefficientFile, ReaderRereadsAndReportsMissingNames)
{
  const std::string dir = shapetest::ScratchDir("Reread");
  const std::string path = dir + "/r.coef";
  shapetest::WriteFile(path, "{ 2,{1, 2, 3},\n{4, 5, 6}}");
  Reader::Pointer r = Reader::New();
  r->SetFileName(path);
  r->Update();
  // The second run must replace the list, not append to it; otherwise the size below would be 4.
  r->Update();
  CoefListType out;
  r->GetOutput(out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1][2], 6.0);

  // nullptr picks the const char* overload, as a pointer conversion is preferred to constructing a
  // string.
  r->SetFileName(nullptr);
  EXPECT_EQ(r->GetFileName(), "");
  try
  {
    r->Update();
    FAIL();
  }
  catch (const itk::ExceptionObject& e)
  {
    EXPECT_STREQ(e.GetDescription(), "FileName must be specified");
    // The exception is caught as its base type, so this checks that the name comes from the
    // override.
    EXPECT_STREQ(e.GetNameOfClass(), "SphericalHarmonicCoefficientFileReaderException");
  }
  CoefListType dummy;
  EXPECT_EQ(ReadList(dir + "/missing.coef", dummy), "Coef file couldn't be open");
}

TEST(CoefficientFile, WriterFailures)
{
  Writer::Pointer w = Writer::New();
  // The input stays valid in both cases, so only the name can cause the failure.
  w->SetInput({ C(1, 2, 3) });
  struct Case
  {
    std::string name;
    const char* error;
  } cases[] = {
    { "", "FileName must be specified" },
    { "/nonexistent-folder/x.coef", "Coef file couldn't be created" },
  };
  for (const Case& c : cases)
  {
    w->SetFileName(c.name);
    try
    {
      w->Update();
      FAIL() << c.name;
    }
    catch (const tarnwick::SphericalHarmonicCoefficientFileWriterException& e)
    {
      EXPECT_STREQ(e.GetDescription(), c.error);
      EXPECT_STREQ(e.GetNameOfClass(), "SphericalHarmonicCoefficientFileWriterException");
    }
  }
  // A write that the system refuses part-way (here: the file size limit, as on a full disk) is a
  // failure, and no file is left behind.
  const std::string dir = shapetest::ScratchDir("Full");
  // Each entry takes 33 characters with its separator, about 165,000 in all, far above the
  // 4096-byte limit set below.
  CoefListType big(5000, C(1.5, -2.5, 3.5));
  w->SetInput(big);
  w->SetFileName(dir + "/big.coef");
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit small = old;
  // Only the soft limit is lowered; an unprivileged process may raise it again up to the untouched
  // hard limit.
  small.rlim_cur = 4096;
  // Exceeding the limit raises SIGXFSZ, which by default ends the process. Ignoring it makes the
  // write return an error instead.
  void (*oldHandler)(int) = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The outcome is recorded and asserted later, because a fatal assertion here would return before
  // the limit and handler are restored.
  bool threw = false;
  try
  {
    w->Update();
  }
  catch (const tarnwick::SphericalHarmonicCoefficientFileWriterException& e)
  {
    threw = true;
    EXPECT_STREQ(e.GetDescription(), "Coef file couldn't be written");
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(threw);
  // Neither the target nor the temporary file may remain.
  EXPECT_EQ(shapetest::Run({ "ls", "-A", dir }).out, "");
}
