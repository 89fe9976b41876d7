/*
 * Checks the two stages that turn a subject list into numbers: load_MeshList_file parses the text
 * into a MeshList, and load_Meshes packs the meshes it names into one row of data per subject. The
 * helpers readList and readMeshes each run one stage with string streams for output and turn an
 * Abort into a status, so a test can look at the result, both streams and the refusal together. A
 * mesh test writes its mesh files first, then reads a list naming them, then passes that list on.
 * Tables of cases cover the accepted layouts and the refusals.
 */
#include "TollivarMeshList.h"
#include "TestUtil.h"
#include "TollivarTestData.h"

#include "itkEllipseSpatialObject.h"
#include "itkSpatialObjectWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using tollivar::Abort;
using tollivar::MeshList;

namespace
{

// The list is filled in place by the call, so after a refusal the tests look only at the status
// and the two streams, not at the list.
struct ListRun
{
  int status = 0; // 0 when read, else the Abort status
  MeshList list;
  std::string out, err;
};

// K is the number of independent variables expected after the path, G the number of group columns
// before the scale. Only an Abort is turned into a status; another exception leaves the helper and
// fails the test.
ListRun readList(const std::string& text, unsigned K = 0, unsigned G = 1, bool volumes = false,
                 const std::string& name = "list.txt")
{
  // One folder per test and call: the tests of this binary may run at the same time.
  static int calls = 0;
  // The first call of a test binary that runs only LineKindsAndLayouts gets
  // "list-LineKindsAndLayouts-0". The counter separates several calls in one test.
  // current_test_info() is null outside a running test, so this helper must be called from a test
  // body.
  const std::string dir = shapetest::ScratchDir(
    std::string("list-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" + std::to_string(calls++));
  const std::string path = dir + "/" + name;
  shapetest::WriteFile(path, text);
  ListRun run;
  std::ostringstream out, err;
  try
  {
    tollivar::load_MeshList_file(path, K, G, run.list, volumes, out, err);
  }
  catch (const Abort& a)
  {
    run.status = a.Status();
  }
  // Copied after the catch, so text printed before an Abort is kept too.
  run.out = out.str();
  run.err = err.str();
  return run;
}

bool contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

} // namespace

TEST(TollivarMeshList, PipelineListIsReadWithDefaultColumns)
{
  const auto r = readList("#groupID scalingFactor meshfile\n0 1.0 a.meta \n1 1.0 b.meta \n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.list.numSubjects, 2u);
  // Labels are kept as -1 and 1, not as read: the first label met, here 0, becomes -1 and the
  // other becomes 1.
  EXPECT_EQ(r.list.groupLabels(0, 0), -1);
  EXPECT_EQ(r.list.groupLabels(1, 0), 1);
  EXPECT_EQ(r.list.numA, 1u);
  EXPECT_EQ(r.list.numB, 1u);
  EXPECT_EQ(r.list.meshPaths, (std::vector<std::string>{"a.meta", "b.meta"}));
  EXPECT_TRUE(contains(r.out, "Num Subjects: 2\n"));
  EXPECT_TRUE(contains(r.out, "data in group_type 0 has been relabeled: 0 --> group A = -1 ; 1 --> group B = 1\n#(A)= 1; #(B)= 1\n"));
  EXPECT_TRUE(contains(r.out, "a.meta -1 1\nb.meta 1 1\n"));
  EXPECT_TRUE(r.err.empty()) << r.err;
}

// Lines of every kind, as a table: the text, the subjects expected and their labels and paths.
TEST(TollivarMeshList, LineKindsAndLayouts)
{
  struct Case
  {
    const char* name;
    std::string text;
    unsigned K;
    // One entry per expected subject, so its size is also the expected numSubjects.
    std::vector<int> labels;
    std::vector<std::string> paths;
    // Variables of the last subject only; an empty vector checks none.
    std::vector<double> lastIndependent;
    // Compared for equality, so false also demands that the warning is absent.
    bool blankWarning;
  };
  // Group A is the label of the first row, not the smaller one: 2, 1, 2 gives -1, 1, -1. The line
  // of blanks and a tab is expected to bring the warning, while the CRLF case, whose blank line
  // holds just a carriage return, expects none. In the last case 4.5e1 must arrive as 45.
  const std::vector<Case> cases = {
    {"first row is group A", "2 1 a\n1 1 b\n2 1 c\n", 0, {-1, 1, -1}, {"a", "b", "c"}, {}, false},
    {"one label only", "5 1 a\n5 1 b\n", 0, {-1, -1}, {"a", "b"}, {}, false},
    {"empty and blank lines", "0 1 a\n\n \t \n1 1 b\n", 0, {-1, 1}, {"a", "b"}, {}, true},
    {"tabs and runs of blanks", "0\t1.5\t\ta  \t3.5\n1  2 b 4\n", 1, {-1, 1}, {"a", "b"}, {4}, false},
    {"CRLF line ends", "#c\r\n0 1 a 7\r\n\r\n1 1 b 8\r\n", 1, {-1, 1}, {"a", "b"}, {8}, false},
    {"no final line end", "0 1 a 1\n1 1 b 2", 1, {-1, 1}, {"a", "b"}, {2}, false},
    {"extra tokens ignored", "0 1 a 1 x y\n1 1 b 2 9 9\n", 1, {-1, 1}, {"a", "b"}, {2}, false},
    {"exponent and sign forms", "+0 1.0 a -3\n1 .5e1 b 4.5e1\n", 1, {-1, 1}, {"a", "b"}, {45}, false},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto r = readList(c.text, c.K);
    ASSERT_EQ(r.status, 0) << r.err;
    // Must hold before the loop below, which indexes the labels by the expected count. Being an
    // ASSERT, it ends the whole test at the first row with a wrong count.
    ASSERT_EQ(r.list.numSubjects, c.labels.size());
    for (std::size_t i = 0; i < c.labels.size(); ++i)
      EXPECT_EQ(r.list.groupLabels(i, 0), c.labels[i]);
    EXPECT_EQ(r.list.meshPaths, c.paths);
    for (std::size_t k = 0; k < c.lastIndependent.size(); ++k)
      EXPECT_DOUBLE_EQ(r.list.independent(c.labels.size() - 1, k), c.lastIndependent[k]);
    EXPECT_EQ(contains(r.err, "WARNING: Could not read group token. Skipping line"), c.blankWarning);
  }
}

TEST(TollivarMeshList, OneLabelColumnNamesTheValueForBothGroups)
{
  const auto r = readList("5 1 a\n5 1 b\n");
  EXPECT_EQ(r.list.numA, 2u);
  EXPECT_EQ(r.list.numB, 0u);
  // With no second label the text for group B repeats the value 5; its count of 0 is what shows
  // that the group is empty.
  EXPECT_TRUE(contains(r.out, "relabeled: 5 --> group A = -1 ; 5 --> group B = 1\n#(A)= 2; #(B)= 0\n"));
}

TEST(TollivarMeshList, TwoGroupColumnsAreRelabelledEach)
{
  // Each column is relabelled from its own first row: 0, 1, 0 becomes -1, 1, -1 and 7, 7, 9
  // becomes -1, -1, 1. The third subject is therefore in group A of one column and group B of the
  // other.
  const auto r = readList("0 7 1 a\n1 7 1 b\n0 9 1 c\n", 0, 2);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.list.groupLabels(2, 0), -1);
  EXPECT_EQ(r.list.groupLabels(2, 1), 1);
  EXPECT_EQ(r.list.numA, 2u); // counts of column 0
  EXPECT_TRUE(contains(r.out, "data in group_type 1 has been relabeled: 7 --> group A = -1 ; 9 --> group B = 1\n#(A)= 2; #(B)= 1\n"));
}

// Every malformed list stops with -1 (exit status 255) and says why, before any output.
TEST(TollivarMeshList, MalformedListsAreRefused)
{
  struct Case
  {
    const char* name;
    std::string text;
    unsigned K, G;
    std::string message;
  };
  // Four characters of label and scale plus 4996 of path; the line end is not counted. The check
  // after the table uses 4995 and so stays at the limit.
  const std::string longLine = "0 1 " + std::string(4996, 'a') + "\n"; // 5000 characters
  // The message tells which field stopped the reading, in column order: the line "0" fails at the
  // group types when two group columns are asked for, but at the scaling factor when one is. A
  // good first row does not save a list whose second row is bad.
  const std::vector<Case> cases = {
    {"fewer labels than group columns", "0\n", 0, 2, "ERROR: Could not read group types properly."},
    {"no scale token", "0\n", 0, 1, "ERROR: Could not read scaling factor properly."},
    {"no path token", "0 1\n", 0, 1, "ERROR: Could not read filename properly."},
    {"too few independent variables", "0 1 a 1\n1 1 b\n", 1, 1, "ERROR: Could not read independent variable properly."},
    {"blank before the comment sign", " #0 1 a\n", 0, 1, "ERROR: Could not read group types properly."},
    {"label not a number", "A 1 a\n", 0, 1, "ERROR: Could not read group types properly."},
    {"scale not a number", "0 x a\n", 0, 1, "ERROR: Could not read scaling factor properly."},
    {"scale not finite", "0 nan a\n", 0, 1, "ERROR: Could not read scaling factor properly."},
    {"variable infinite", "0 1 a inf\n", 1, 1, "ERROR: Could not read independent variable properly."},
    {"variable overflows", "0 1 a 1e999\n", 1, 1, "ERROR: Could not read independent variable properly."},
    {"label overflows", "99999999999 1 a\n", 0, 1, "ERROR: Could not read group types properly."},
    // A field is a number only as a whole: its leading part is not taken for it.
    {"label with a trailing letter", "0 1 a\n1x 1 b\n", 0, 1, "(token \"1x\")"},
    {"scale with a decimal comma", "0 1,5 a\n", 0, 1, "ERROR: Could not read scaling factor properly."},
    {"scale with a unit", "0 1.0abc a\n", 0, 1, "(token \"1.0abc\")"},
    {"variable with a decimal comma", "0 1 a 3,7\n", 1, 1, "ERROR: Could not read independent variable properly."},
    {"hexadecimal variable", "0 1 a 0x10\n", 1, 1, "(token \"0x10\")"},
    {"line of 5000 characters", "0 1 a\n" + longLine, 0, 1, "is longer than 4999 characters"},
    {"empty list", "", 0, 1, "holds no subject line"},
    {"comments only", "#a\n#b\n\n", 0, 1, "holds no subject line"},
    {"no group column", "0 1 a\n", 0, 0, "number of group types must be at least 1"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto r = readList(c.text, c.K, c.G);
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  // A line of 4999 characters is still read.
  const auto ok = readList("0 1 " + std::string(4995, 'a') + "\n");
  EXPECT_EQ(ok.status, 0) << ok.err;
}

TEST(TollivarMeshList, MissingListFile)
{
  MeshList list;
  std::ostringstream out, err;
  try
  {
    // Called directly because readList would create the file first.
    tollivar::load_MeshList_file("/nonexistent/list.txt", 0, 1, list, false, out, err);
    FAIL() << "no abort";
  }
  catch (const Abort& a)
  {
    EXPECT_EQ(a.Status(), -1);
  }
  // The path follows the text without a blank. Comparing the whole stream also shows that nothing
  // else was written to it.
  EXPECT_EQ(err.str(), "ERROR: Mesh list file does not exist/nonexistent/list.txt\n");
}

TEST(TollivarMeshList, ThirdLabelReportsEveryRowAndStops)
{
  const auto r = readList("0 1 a\n1 1 b\n2 1 c\n2 1 d\n0 1 e\n");
  EXPECT_EQ(r.status, -1);
  std::size_t count = 0;
  // One report is expected for each row that carries the third label: rows c and d have label 2,
  // and row e, with the known label 0, adds none. Reading thus goes on past the first bad row
  // before it stops.
  for (std::size_t pos = r.out.find("Error: more than 2 labels in file\n"); pos != std::string::npos;
       pos = r.out.find("Error: more than 2 labels in file\n", pos + 1))
    ++count;
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(contains(r.err, "more than two labels"));
}

TEST(TollivarMeshList, VolumesBecomeCubeRootScaleFactors)
{
  // The mean volume is (1000 + 1000 + 8000) / 3 = 3333.33. Each factor is the cube root of volume
  // over mean: 1000 / 3333.33 = 0.3 and 8000 / 3333.33 = 2.4.
  const auto r = readList("0 1000 a\n0 1000 b\n1 8000 c\n", 0, 1, true);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(r.list.scaleFactors(0, 0), std::cbrt(0.3), 1e-15);
  EXPECT_NEAR(r.list.scaleFactors(1, 0), std::cbrt(0.3), 1e-15);
  EXPECT_NEAR(r.list.scaleFactors(2, 0), std::cbrt(2.4), 1e-15);
  EXPECT_TRUE(contains(r.out, "WARNING: Reinterpreting scaling column as volumes.\n"));
  EXPECT_TRUE(contains(r.out, "Average volume is = 3333.33\n"));
  EXPECT_TRUE(contains(r.out, std::string(68, '-') + "\n"));

  const auto bad = readList("0 1000 a\n0 0 b\n1 8000 c\n", 0, 1, true);
  EXPECT_EQ(bad.status, -1);
  EXPECT_TRUE(contains(bad.err, "is not positive")) << bad.err;
}

namespace
{

struct MeshRun
{
  int status = 0;
  tollivar::MeshData meshes;
  std::string out, err;
};

// K must be the number the list was read with, since the variables follow the coordinates in each
// row.
MeshRun readMeshes(const MeshList& list, bool scale, unsigned K = 0)
{
  MeshRun run;
  std::ostringstream out, err;
  try
  {
    tollivar::load_Meshes(scale, list, K, run.meshes, out, err);
  }
  catch (const Abort& a)
  {
    run.status = a.Status();
  }
  run.out = out.str();
  run.err = err.str();
  return run;
}

} // namespace

TEST(TollivarMeshInput, PacksPointsScaledAndVariables)
{
  const std::string dir = shapetest::ScratchDir("meshes");
  tollivartest::writeMesh(tollivartest::octahedron(1.0), dir + "/a.meta");
  tollivartest::writeMesh(tollivartest::octahedron(4.0), dir + "/b.meta");
  const auto r = readList("0 1 " + dir + "/a.meta 10 11\n1 2 " + dir + "/b.meta 20 21\n", 2);
  ASSERT_EQ(r.status, 0);
  const auto m = readMeshes(r.list, true, 2);
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  ASSERT_EQ(m.meshes.numPoints, 6u);
  // Six points with three coordinates fill columns 0 to 17, and the two variables take 18 and 19.
  // Column 3 * 5 + 2 = 17 is thus the z of the last point, -4 / 2 = -2 for the second subject.
  ASSERT_EQ(m.meshes.data.cols(), 20u);
  EXPECT_DOUBLE_EQ(m.meshes.data(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(m.meshes.data(1, 0), 2.0); // 4 halved by the scale factor 2
  EXPECT_DOUBLE_EQ(m.meshes.data(1, 3 * 5 + 2), -2.0);
  EXPECT_DOUBLE_EQ(m.meshes.data(1, 18), 20.0);
  EXPECT_DOUBLE_EQ(m.meshes.data(1, 19), 21.0);
  // The reference mesh is the last one, as read (unscaled).
  EXPECT_DOUBLE_EQ(m.meshes.referenceMesh->GetPoint(0)[0], 4.0);

  const auto unscaled = readMeshes(r.list, false, 2);
  EXPECT_DOUBLE_EQ(unscaled.meshes.data(1, 0), 4.0);
}

TEST(TollivarMeshInput, UnreadableMeshesEndWithStatusMinus3)
{
  const std::string dir = shapetest::ScratchDir("badmeshes");
  tollivartest::writeMesh(tollivartest::octahedron(), dir + "/good.meta");
  tollivartest::writeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, dir + "/four.meta");
  {
    using EllipseType = itk::EllipseSpatialObject<3>;
    using WriterType = itk::SpatialObjectWriter<3>;
    // A readable object file that holds no mesh, so the refusal must come from the type of the
    // object and not from a failed read.
    auto ellipse = EllipseType::New();
    auto writer = WriterType::New();
    writer->SetInput(ellipse);
    writer->SetFileName(dir + "/ellipse.meta");
    writer->Update();
  }
  struct Case
  {
    const char* name;
    std::string second;
    std::string reason;
  };
  const std::vector<Case> cases = {
    {"missing file", dir + "/missing.meta", "cannot be read"},
    {"other point count", dir + "/four.meta", "holds 4 points"},
    {"first object not a mesh", dir + "/ellipse.meta", "not a triangle mesh"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto r = readList("0 1 " + dir + "/good.meta\n1 1 " + c.second + "\n");
    // A list naming a missing or unsuitable mesh still reads with status 0; the refusal comes in
    // readMeshes.
    ASSERT_EQ(r.status, 0);
    const auto m = readMeshes(r.list, false);
    EXPECT_EQ(m.status, -3);
    // This message is expected on the output stream, unlike the scale factor's message below,
    // which goes to the error stream with status -1.
    EXPECT_TRUE(contains(m.out, "Error reading meshfile:  " + c.second + "\nITK error: ")) << m.out;
    EXPECT_TRUE(contains(m.out, c.reason)) << m.out;
  }
  // A scale factor that is not positive is refused when the coordinates are scaled.
  const auto r = readList("0 0 " + dir + "/good.meta\n1 1 " + dir + "/good.meta\n");
  const auto m = readMeshes(r.list, true);
  EXPECT_EQ(m.status, -1);
  EXPECT_TRUE(contains(m.err, "is not positive"));
}
