// Black-box runs of the Tollivar program on generated correspondence meshes.

#include "TestUtil.h"
#include "TollivarTestData.h"

#include "itkMeshSpatialObject.h"
#include "vtkNew.h"
#include "vtkObjectFactory.h"
#include "vtkXMLParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <random>
#include <set>
#include <sstream>

// Checks well-formedness only: elements are accepted whatever their names.
class WellFormedParser : public vtkXMLParser
{
public:
  static WellFormedParser* New();
  vtkTypeMacro(WellFormedParser, vtkXMLParser);

protected:
  // Both handlers do nothing, so the result of Parse rests on the XML syntax alone.
  void StartElement(const char*, const char**) override {}
  void EndElement(const char*) override {}
};
vtkStandardNewMacro(WellFormedParser);

namespace
{

// Suffixes of the ten files that a successful run writes whatever its options; each is appended to
// the output base. The file counts 10u in the tests below stand for this table and must change
// with it.
const char* const kAlways[] = {"_meanAll_uncorrected.meta", "_meanA.meta",        "_meanB.meta",
                               "_diffMesh.txt",             "_normProjections.txt", "_normDistProjections.txt",
                               "_mancovaRawP.txt",          "_mancovaFDRP.txt",   "_mancovaBonferroniP.txt",
                               "_GLM_correctedMean.meta"};

// Gives bare names, not paths. Names starting with a dot are left out, which drops the folder's
// own entries but also hides dot-named temporary files. A folder that cannot be opened gives an
// empty set, just like an empty one.
std::set<std::string> filesIn(const std::string& dir)
{
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str()))
  {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.')
        names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Expects three header lines and then one number per line, so element k belongs to point k. A file
// with no line after the header gives an empty vector, which is why callers check the size before
// they rely on all 42 values; a later line that is not a number makes std::stod throw.
std::vector<double> readValues(const std::string& path)
{
  std::istringstream in(shapetest::ReadFile(path));
  std::string line;
  std::vector<double> values;
  // The condition does the skipping. The counter is tested before getline, so the fourth line is
  // not consumed.
  for (int i = 0; i < 3 && std::getline(in, line); ++i)
  {
  }
  while (std::getline(in, line))
    values.push_back(std::stod(line));
  return values;
}

// Twelve subjects (five in group 0, seven in group 1) on an icosphere of radius 10 with 42
// points; group 1 has point 0 pushed 0.5 outwards; age grows with the radius at point 1.
// Writes the meshes into dir/meshes and the list into dir/list.txt.
std::string makeStudy(const std::string& dir, const std::string& extraLines = "")
{
  const auto sphere = tollivartest::makeIcosphere(1, 10.0);
  // The fixed seed gives the same study on each call, so the p-value bounds in the tests meet the
  // same data every time.
  std::mt19937 gen(17);
  std::normal_distribution<double> noise(0, 0.05);
  std::ostringstream list;
  list << "#groupID scalingFactor meshfile age\n";
  const std::string meshDir = dir + "/meshes";
  shapetest::Run({"mkdir", "-p", meshDir});
  for (unsigned i = 0; i < 12; ++i)
  {
    const int group = i < 5 ? 0 : 1;
    // The product is taken before the remainder: subject 7 gets 20 + 35 = 55, subject 8 gets 20 +
    // 40 % 37 = 23. The ages of the two groups therefore overlap instead of rising from one group
    // to the other.
    const double age = 20 + 5 * i % 37;
    auto points = sphere.points;
    for (unsigned p = 0; p < points.size(); ++p)
    {
      // f is a factor on the radius. The noise has a standard deviation of 0.05 / 10 = 0.005,
      // which is 0.05 in length at radius 10; the push of 0.05 below is 0.5 in length, ten times
      // as much.
      double f = 1 + noise(gen) / 10;
      if (p == 0 && group == 1)
        f += 0.05;
      // Age 20 gives a factor lower by 0.05 and a radius near 9.5, age 55 a factor higher by
      // 0.0375 and a radius near 10.375.
      if (p == 1)
        f += (age - 40) / 400;
      // One factor for all three coordinates moves the point along its line through the origin, so
      // both effects are purely radial.
      for (auto& c : points[p])
        c *= f;
    }
    const std::string path = meshDir + "/case" + std::to_string(i) + ".meta";
    tollivartest::writeMesh(points, sphere.triangles, path);
    // The age stands after the path, where a run without "-i 1" passes over it as an extra token.
    // The same list thus serves runs with and without the variable.
    list << group << " 1.0 " << path << " " << age << "\n";
  }
  list << extraLines;
  shapetest::WriteFile(dir + "/list.txt", list.str());
  return dir + "/list.txt";
}

// Four subjects in each group on an icosphere of radius 10 (42 points); group 1 has point 0
// pushed 1.5 outwards, far beyond the noise; the variable grows with the radius at point 1.
// Writes the meshes into dir/meshes and the list into dir/list.txt.
std::string makeFourAndFourStudy(const std::string& dir)
{
  const auto sphere = tollivartest::makeIcosphere(1, 10.0);
  std::mt19937 gen(23);
  // Already relative to the radius. The push of 0.15 below is thirty standard deviations, so the
  // true grouping and its label swap stand apart from the other labellings at point 0.
  std::normal_distribution<double> noise(0, 0.005);
  std::ostringstream list;
  list << "#groupID scalingFactor meshfile variable\n";
  shapetest::Run({"mkdir", "-p", dir + "/meshes"});
  // The first four values belong to group 0, the last four to group 1, and their ranges overlap.
  // At point 1 the value 31 gives a radius near 9.62 and 70 one near 10.4.
  const double variable[8] = {31, 47, 52, 64, 38, 45, 59, 70};
  for (unsigned i = 0; i < 8; ++i)
  {
    const int group = i < 4 ? 0 : 1;
    auto points = sphere.points;
    for (unsigned p = 0; p < points.size(); ++p)
    {
      double f = 1 + noise(gen);
      if (p == 0 && group == 1)
        f += 0.15;
      if (p == 1)
        f += (variable[i] - 50) / 500;
      for (auto& c : points[p])
        c *= f;
    }
    const std::string path = dir + "/meshes/case" + std::to_string(i) + ".meta";
    tollivartest::writeMesh(points, sphere.triangles, path);
    list << group << " 1.0 " << path << " " << variable[i] << "\n";
  }
  shapetest::WriteFile(dir + "/list.txt", list.str());
  return dir + "/list.txt";
}

// Runs the program with the given arguments, which must not include the program itself. A thread
// count is handed over through the environment of this process, for the program to inherit; an
// empty one sets nothing.
shapetest::RunResult runTollivar(std::vector<std::string> args, const std::string& threads = "")
{
  if (!threads.empty())
    setenv("ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS", threads.c_str(), 1);
  args.insert(args.begin(), shapetest::Program("Tollivar"));
  auto r = shapetest::Run(args);
  // Without this the thread count of one run would carry over to the next.
  unsetenv("ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS");
  return r;
}

} // namespace

TEST(TollivarProgram, GroupTestFindsThePushedPoint)
{
  const std::string dir = shapetest::ScratchDir("group");
  const std::string list = makeStudy(dir);
  const std::string out = dir + "/out";
  // The folder must be there before the run: the program is expected to fail when its output
  // folder does not exist.
  shapetest::Run({"mkdir", "-p", out});
  const auto r = runTollivar({list, "--out", out + "/stat", "--numPerms", "400", "-i", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> expected;
  for (const char* suffix : kAlways)
    expected.insert(std::string("stat") + suffix);
  // Equality of sets also catches a file too many, such as a correlation file that was not asked
  // for.
  EXPECT_EQ(filesIn(out), expected);
  const auto p = readValues(out + "/stat_mancovaRawP.txt");
  ASSERT_EQ(p.size(), 42u);
  // At most three of the 400 permutations may reach the observed statistic: (3 + 1) / 401 is just
  // below 0.01, (4 + 1) / 401 is above it.
  EXPECT_LE(p[0], 0.01);
  // (count + 1) / 401, written with six significant digits.
  for (double v : p)
  {
    // Rounding to six digits shifts a value below 1 by at most 5e-7, which times 401 is about
    // 2e-4, well inside the tolerance.
    EXPECT_NEAR(v * 401, std::round(v * 401), 1e-3);
    EXPECT_GE(std::round(v * 401), 1.0);
  }
  const auto projections = readValues(out + "/stat_normProjections.txt");
  // The difference is group A minus group B. Group 0 comes first in the list and so is A; its
  // radius is 0.5 smaller at point 0, hence the negative sign.
  EXPECT_NEAR(projections[0], -0.5, 0.1);
  EXPECT_NE(r.out.find("Num Subjects: 12"), std::string::npos);
  EXPECT_NE(r.out.find("Now running nonparametric tests:"), std::string::npos);
  EXPECT_NE(r.out.find("fdr thresh (MANCOVA) is = "), std::string::npos);
  EXPECT_NE(r.out.find("Runtime was 0 minute(s) and "), std::string::npos);
  EXPECT_NE(r.err.find("No statistic type selected, defaulting to Roy."), std::string::npos);
}

// A permutation p-value is never 0: the observed labelling is one of the labellings, and with four
// subjects in each group each of the 70 labellings ties with its label swap, so no exact p-value is
// below 2/70. 20,000 permutations estimate the planted point's 2/70 = 0.0286; no raw, FDR or
// Bonferroni value of any statistic, nor of the correlation test, is below 1/20,001, and the
// points without an effect spread over (0, 1].
TEST(TollivarProgram, PValuesAreNeverBelowTheResolution)
{
  const std::string dir = shapetest::ScratchDir("resolution");
  const std::string list = makeFourAndFourStudy(dir);
  const unsigned m = 20000;
  // Written with six significant digits: 1/20001 = 4.99975e-05 may print a little below it.
  const double smallest = 1.0 / (m + 1) * (1 - 1e-5);
  // An ASSERT returns only from the lambda, so a file of the wrong size is reported and the
  // remaining files are still checked.
  auto expectAtLeastTheResolution = [&](const std::string& file) {
    const auto values = readValues(file);
    ASSERT_EQ(values.size(), 42u) << file;
    for (double v : values)
      EXPECT_GE(v, smallest) << file;
  };
  for (const char* statistic : {"--roy", "--hotelling", "--pillai", "--wilks"})
  {
    SCOPED_TRACE(statistic);
    // Dropping the two dashes gives each statistic its own output base, such as "roy", so no run
    // overwrites another's files.
    const std::string base = dir + "/" + std::string(statistic).substr(2);
    const auto r = runTollivar({list, "-o", base, "-n", std::to_string(m), statistic});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto p = readValues(base + "_mancovaRawP.txt");
    ASSERT_EQ(p.size(), 42u);
    // With 20,000 permutations the estimate of 2/70 has a standard deviation of sqrt(0.0286 *
    // 0.9714 / 20000) = 0.0012, so both bounds lie more than seven of them away.
    EXPECT_GE(p[0], 0.02);
    EXPECT_LE(p[0], 0.04);
    double sum = 0;
    unsigned small = 0;
    for (unsigned k = 1; k < p.size(); ++k)
    {
      // The bound of 2/70 from the label swap holds for the other points as well, whatever their
      // data.
      EXPECT_GE(p[k], 0.02) << "point " << k;
      sum += p[k];
      // The comparison adds 0 or 1. Without an effect about 5% of the 41 points, roughly two,
      // would fall here, so six leaves room for chance.
      small += p[k] <= 0.05;
    }
    EXPECT_GT(sum / 41, 0.3);
    EXPECT_LT(sum / 41, 0.7);
    EXPECT_LE(small, 6u);
    for (const char* suffix : {"_mancovaRawP.txt", "_mancovaFDRP.txt", "_mancovaBonferroniP.txt"})
      expectAtLeastTheResolution(base + suffix);
  }
  const std::string base = dir + "/correlations";
  // The interaction test is needed here, since --simpleCorrs alone writes no correlation files.
  // The p-values come from permutations because --simpleCorrsParaP is not given.
  const auto r = runTollivar({list, "-o", base, "-n", std::to_string(m), "-i", "1", "-a", "--simpleCorrs"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  expectAtLeastTheResolution(base + "_mancovaRawP.txt");
  for (const char* kind : {"normProjections", "normDistProjections"})
    for (const char* method : {"Pearson", "Spearman"})
      for (const char* tail : {"Pval", "PvalBonferroni", "PvalFDR"})
        expectAtLeastTheResolution(base + "_" + kind + method + tail + ".txt");
  // The variable orders the subjects' radii at point 1: a small correlation p-value, but not 0.
  EXPECT_LT(readValues(base + "_normProjectionsPearsonPval.txt")[1], 0.01);
}

TEST(TollivarProgram, StatisticsAgreeAndRunsRepeatForAnyThreadCount)
{
  const std::string dir = shapetest::ScratchDir("identities");
  const std::string list = makeStudy(dir);
  std::string first;
  for (const char* statistic : {"--roy", "--wilks", "--pillai", "--hotelling"})
  {
    const std::string base = dir + "/s" + std::string(statistic).substr(2);
    const auto r = runTollivar({list, "-o", base, "-n", "300", statistic}, "4");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string p = shapetest::ReadFile(base + "_mancovaRawP.txt");
    // The first statistic's file becomes the reference for the rest. With two groups all four
    // statistics order the labellings alike, so equal counts, and equal bytes, also need each run
    // to draw the same permutations.
    if (first.empty())
      first = p;
    EXPECT_EQ(p, first) << statistic;
  }
  // Byte-identical results with 1 and 16 threads and on a repeated run, also for the interaction
  // test with permutation correlations.
  std::vector<std::string> outputs;
  for (const char* threads : {"1", "16", "16"})
  {
    // The running index keeps the two runs with 16 threads apart: their bases end in t16-1 and
    // t16-2.
    const std::string base = dir + "/t" + threads + "-" + std::to_string(outputs.size());
    const auto r = runTollivar({list, "-o", base, "-n", "200", "-i", "1", "-a", "--simpleCorrs", "--writeZScores"}, threads);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string all;
    // One file from each kind of result: raw p-values, a mesh, permutation p-values of two
    // correlation methods, and the z-scores of one case. Joined into one string, a difference in
    // any of them shows in a single comparison.
    for (const char* suffix : {"_mancovaRawP.txt", "_GLM_correctedMean.meta", "_normProjectionsPearsonPval.txt",
                               "_normDistProjectionsSpearmanPval.txt", "-case3-zScore-mahalanobis.txt"})
      all += shapetest::ReadFile(base + suffix);
    outputs.push_back(all);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[1], outputs[2]);
}

TEST(TollivarProgram, InteractionTestWithCorrelationsWritesEveryFile)
{
  const std::string dir = shapetest::ScratchDir("interaction");
  const std::string list = makeStudy(dir);
  const std::string out = dir + "/out";
  shapetest::Run({"mkdir", "-p", out});
  const auto r = runTollivar({list, "-o", out + "/st", "-n", "200", "-i", "1", "-t", "0", "-a", "--simpleCorrs",
                           "--simpleCorrsParaP", "--positiveCorrelation", "--echo"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::set<std::string> expected;
  for (const char* suffix : kAlways)
    expected.insert(std::string("st") + suffix);
  // Two projections, two methods and four endings give sixteen files on top of the ten. The empty
  // ending is the correlation itself, the others are its p-values.
  for (const char* kind : {"normProjections", "normDistProjections"})
    for (const char* method : {"Pearson", "Spearman"})
      for (const char* tail : {"", "Pval", "PvalBonferroni", "PvalFDR"})
        expected.insert(std::string("st_") + kind + method + tail + ".txt");
  EXPECT_EQ(filesIn(out), expected);
  // Point 1 grows with age: positive correlation, a small one-sided p, and a small MANCOVA p.
  EXPECT_GT(readValues(out + "/st_normProjectionsPearson.txt")[1], 0.8);
  // Only a parametric p-value can pass: with 200 permutations the smallest possible one is 1/201 =
  // 0.005.
  EXPECT_LT(readValues(out + "/st_normProjectionsPearsonPval.txt")[1], 0.001);
  // The MANCOVA p-value still comes from permutations, so 2/201 is the largest that passes: at
  // most one permutation may reach the observed statistic.
  EXPECT_LE(readValues(out + "/st_mancovaRawP.txt")[1], 0.01);
  EXPECT_NE(r.out.find("Command Line Arguments\n    infile: " + list + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("    computeParametricP: 1\n"), std::string::npos);
  EXPECT_NE(r.out.find("Using uncorrected mean for the simple correlation test."), std::string::npos);
  EXPECT_NE(r.out.find("fdr thresh (Spearman projection) is = "), std::string::npos);

  // simpleCorrs without the interaction test writes no correlation file.
  const std::string out2 = dir + "/out2";
  shapetest::Run({"mkdir", "-p", out2});
  const auto g = runTollivar({list, "-o", out2 + "/st", "-n", "20", "--simpleCorrs", "--writeZScores"});
  ASSERT_EQ(g.exitCode, 0) << g.err;
  // Ten standard files and two z-score files for each of the twelve subjects.
  EXPECT_EQ(filesIn(out2).size(), 10u + 2 * 12);
  EXPECT_EQ(g.out.find("correlation"), std::string::npos);
}

TEST(TollivarProgram, RefusalsEndNonZeroBeforeAnyOutput)
{
  const std::string dir = shapetest::ScratchDir("refusals");
  const std::string list = makeStudy(dir);
  const std::string third = dir + "/third.txt";
  // One more row with label 2 after a list that already holds 0 and 1; it reuses a good mesh, so
  // the label is the only reason to refuse.
  shapetest::WriteFile(third, shapetest::ReadFile(list) + "2 1.0 " + dir + "/meshes/case0.meta 30\n");
  // Fields that are numbers only in their leading part: scale "1,5", covariate "3,7", label "1x".
  const std::string partial = dir + "/partial.txt";
  shapetest::WriteFile(partial, "0 1,5 " + dir + "/meshes/case0.meta 3,7\n1x 1,5 " + dir + "/meshes/case5.meta 3,7\n");
  const std::string missing = dir + "/missing.txt";
  // The list itself is well formed, so this run gets past the list reading and stops at the mesh.
  shapetest::WriteFile(missing, shapetest::ReadFile(list) + "1 1.0 " + dir + "/meshes/none.meta 30\n");
  struct Case
  {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const std::string base = dir + "/out/r";
  // The folder must exist, or the check that it is empty would also pass for a run that merely had
  // nowhere to write.
  shapetest::Run({"mkdir", "-p", dir + "/out"});
  // The exit codes are the low eight bits of the Abort status: -1 arrives as 255 and -3, an
  // unreadable mesh, as 253. Errors in the command line end with 1. With "-g 3" the reader wants a
  // third label where the list has the mesh path, so the list is refused.
  const std::vector<Case> cases = {
    {"no argument", {}, 1, "PARSE ERROR"},
    {"negative permutations", {list, "-o", base, "-n", "-5"}, 1, "must not be negative"},
    {"zero permutations", {list, "-o", base, "-n", "0"}, 255, "at least 1"},
    {"test column beyond the variables", {list, "-o", base, "-a", "-t", "1", "-i", "1"}, 255, "testColumn 1"},
    {"third label", {third, "-o", base, "-i", "1"}, 255, "more than two labels"},
    {"missing list", {dir + "/nothing.txt", "-o", base}, 255, "ERROR: Mesh list file does not exist"},
    {"missing mesh", {missing, "-o", base, "-i", "1"}, 253, "Error reading meshfile:  " + dir + "/meshes/none.meta"},
    {"unknown option", {list, "--bogus"}, 1, "PARSE ERROR"},
    {"three group columns", {list, "-o", base, "-g", "3"}, 255, "Could not read"},
    {"fields not wholly numbers", {partial, "-o", base, "-i", "1", "-s", "-n", "20"}, 255, "(token \"1,5\")"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto r = runTollivar(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    // The streams are joined because the messages are not all on the same one: a mesh that cannot
    // be read is reported on the output stream, a bad list on the error stream.
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << r.out << r.err;
    // The cases share this folder, so a file left by one case fails the cases after it as well.
    EXPECT_TRUE(filesIn(dir + "/out").empty());
  }
  // An output folder that does not exist: the run is reported as failed.
  const auto r = runTollivar({list, "-o", dir + "/no-such-folder/r", "-n", "5"});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("could not be written"), std::string::npos);
}

// The result meshes keep the placement, identifier, name and colour of the last listed mesh file:
// they lie where the subjects' meshes lie and are shown as they are.
TEST(TollivarProgram, ResultMeshesKeepThePropertiesOfTheLastListedMesh)
{
  const std::string dir = shapetest::ScratchDir("properties");
  const std::string list = makeStudy(dir);
  const std::string last = dir + "/meshes/case11.meta";
  using MeshObject = itk::MeshSpatialObject<tollivartest::MeshType>;
  // The last mesh is rewritten in place after makeStudy has listed it. Its points stay as they
  // were and only the object around them changes; the other eleven files keep what writeMesh gave
  // them, so these values can come from this file alone.
  auto object = MeshObject::New();
  object->SetMesh(shape::ReadMetaMesh<tollivartest::MeshType>(last));
  object->GetProperty().SetName("left caudate");
  object->GetProperty().SetColor(0.25, 0.5, 1.0);
  object->GetProperty().SetAlpha(0.75);
  auto placement = MeshObject::TransformType::New();
  MeshObject::TransformType::OutputVectorType offset;
  offset[0] = 12.5;
  offset[1] = -3;
  offset[2] = 100;
  placement->SetOffset(offset);
  object->SetObjectToParentTransform(placement);
  object->Update();
  // The second list holds the identifiers, here 7 for the single object, which is checked again on
  // each result.
  shape::WriteMetaMeshObjects<tollivartest::MeshType>({object.GetPointer()}, {7}, last);

  const std::string base = dir + "/r";
  const auto r = runTollivar({list, "-o", base, "-n", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  for (const char* suffix : {"_meanAll_uncorrected.meta", "_meanA.meta", "_meanB.meta", "_GLM_correctedMean.meta"})
  {
    SCOPED_TRACE(suffix);
    const auto objects = shape::ReadAllMetaMeshObjects<tollivartest::MeshType>(base + suffix);
    // Guards the call of front() below, which is undefined on an empty container.
    ASSERT_EQ(objects.size(), 1u);
    const auto* result = objects.front().GetPointer();
    EXPECT_EQ(result->GetId(), 7);
    EXPECT_EQ(result->GetProperty().GetName(), "left caudate");
    EXPECT_FLOAT_EQ(result->GetProperty().GetRed(), 0.25f);
    EXPECT_FLOAT_EQ(result->GetProperty().GetGreen(), 0.5f);
    EXPECT_FLOAT_EQ(result->GetProperty().GetBlue(), 1.0f);
    EXPECT_FLOAT_EQ(result->GetProperty().GetAlpha(), 0.75f);
    const auto resultOffset = result->GetObjectToParentTransform()->GetOffset();
    EXPECT_DOUBLE_EQ(resultOffset[0], 12.5);
    EXPECT_DOUBLE_EQ(resultOffset[1], -3);
    EXPECT_DOUBLE_EQ(resultOffset[2], 100);
    EXPECT_EQ(result->GetMesh()->GetNumberOfPoints(), 42u);
  }
}

// A full disk (here a file-size limit) that cuts the first result mesh: the run fails and leaves
// no result file.
TEST(TollivarProgram, ResultsCutShortFailTheRun)
{
  const std::string dir = shapetest::ScratchDir("cut");
  const std::string list = makeStudy(dir);
  shapetest::Run({"mkdir", "-p", dir + "/out"});
  std::vector<std::string> outputs;
  for (const char* suffix : kAlways)
    outputs.push_back(dir + "/out/r" + suffix);
  // The two limits differ in how far the writing gets: with 0 no byte fits, with 1000 the first
  // mesh is begun and then cut.
  shapetest::ExpectCutWritesFail({shapetest::Program("Tollivar"), list, "-o", dir + "/out/r", "-n", "10"}, outputs,
                                 {0, 1000});
}

// A file-size limit just below one result file's size in a good run cuts that file: the run ends
// non-zero and names it, the file is not there, and every other result is whole or not there.
// Every result file of an interaction test with correlations and z-scores is cut in turn.
TEST(TollivarProgram, EachResultCutInTurnFailsTheRun)
{
  const std::string dir = shapetest::ScratchDir("cuteach");
  const std::string list = makeStudy(dir);
  shapetest::Run({"mkdir", "-p", dir + "/good", dir + "/cut"});
  // Both folders get the same options and the same base name "r", so file names and contents of a
  // cut run can be compared directly with those of the good run.
  auto argv = [&](const std::string& base) {
    return std::vector<std::string>{shapetest::Program("Tollivar"), list, "-o", base, "-n", "20", "-i", "1", "-a",
                                    "--simpleCorrs", "--writeZScores"};
  };
  const auto good = shapetest::Run(argv(dir + "/good/r"));
  ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
  std::map<std::string, std::string> whole;
  for (const auto& name : filesIn(dir + "/good"))
    whole[name] = shapetest::ReadFile(dir + "/good/" + name);
  // Ten standard files, sixteen correlation files and two z-score files for each of twelve
  // subjects: 50 in all, and as many cut runs below.
  ASSERT_EQ(whole.size(), 10u + 16 + 2 * 12);
  for (const auto& [cut, text] : whole)
  {
    SCOPED_TRACE("cut " + cut);
    // Leftovers of the previous round must go first, or an old whole file could pass for one that
    // this run wrote.
    for (const auto& name : filesIn(dir + "/cut"))
      std::remove((dir + "/cut/" + name).c_str());
    // One byte less than the file needs. The limit holds for each file the run writes, so a file
    // as large as this one or larger is cut too, and smaller ones fit; that is why other results
    // may be missing.
    const auto r = shapetest::Run(argv(dir + "/cut/r"), "", 300, static_cast<long long>(text.size()) - 1);
    EXPECT_NE(r.exitCode, 0);
    // A write beyond the limit must end in an orderly failure of the program and not in its being
    // killed by a signal.
    EXPECT_FALSE(shapetest::IsCrash(r.exitCode)) << r.exitCode;
    const std::string kind = cut.find(".meta") != std::string::npos ? "mesh" : "result";
    EXPECT_NE(r.err.find("Could not write the " + kind + " file " + dir + "/cut/" + cut), std::string::npos) << r.err;
    const auto left = filesIn(dir + "/cut");
    EXPECT_EQ(left.count(cut), 0u);
    // Compares contents, not just names, so a truncated file under its final name is caught.
    for (const auto& name : left)
      EXPECT_EQ(shapetest::ReadFile(dir + "/cut/" + name), whole[name]) << name << " is not whole";
    // Read directly because filesIn leaves out names that start with a dot, and the temporary
    // files looked for here start with ".~".
    DIR* d = opendir((dir + "/cut").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
      EXPECT_NE(std::string(e->d_name).rfind(".~", 0), 0u) << "temporary file left: " << e->d_name;
    closedir(d);
  }
}

TEST(TollivarProgram, EmptyOutputBaseUsesTheListPath)
{
  const std::string dir = shapetest::ScratchDir("emptybase");
  const std::string list = makeStudy(dir);
  const auto r = runTollivar({list, "--out", "", "-n", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The base is the full list path including its extension, so the results lie beside the list
  // with names such as "list.txt_mancovaRawP.txt".
  EXPECT_TRUE(shapetest::FileExists(list + "_mancovaRawP.txt"));
  EXPECT_TRUE(shapetest::FileExists(list + "_meanAll_uncorrected.meta"));
}

TEST(TollivarProgram, ModuleDescription)
{
  // As the first argument, --xml takes precedence: the unknown option after it, which otherwise
  // ends a run with 1, is not even reported.
  const auto r = runTollivar({"--xml", "whatever", "--bogus"});
  ASSERT_EQ(r.exitCode, 0);
  vtkNew<WellFormedParser> parser;
  EXPECT_EQ(parser->Parse(r.out.c_str()), 1) << r.out;
  vtkNew<WellFormedParser> broken;
  // A counter-check that the parser does refuse mismatched tags; without it the success above
  // would prove little. VTK's warnings are global and are switched off just around this call, then
  // on again for what follows.
  broken->DebugOff();
  vtkObject::GlobalWarningDisplayOff();
  EXPECT_EQ(broken->Parse("<a><b></a>"), 0);
  vtkObject::GlobalWarningDisplayOn();
  std::size_t longflags = 0;
  for (std::size_t pos = r.out.find("<longflag>--"); pos != std::string::npos; pos = r.out.find("<longflag>--", pos + 1))
    ++longflags;
  // Together with the loop below, which looks up twenty names, this shows that the description
  // offers no long flag beyond those.
  EXPECT_EQ(longflags, 20u);
  // The searched text is 15 characters long, 13 for the tag and two line ends, so this position
  // means that the output ends with it.
  EXPECT_EQ(r.out.rfind("</executable>\n\n"), r.out.size() - 15);
  for (const char* flag : {"--out", "--numPerms", "--numGroupTypes", "--numIndependent", "--testColumn",
                           "--significanceLevel", "--writeZScores", "--computeScaleFactorFromVolumes",
                           "--interactionTest", "--simpleCorrs", "--simpleCorrsParaP", "--scale", "--debug", "--roy",
                           "--wilks", "--hotelling", "--pillai", "--negativeCorrelation", "--positiveCorrelation",
                           "--trendCorrelation"})
    EXPECT_NE(r.out.find(std::string("<longflag>") + flag + "</longflag>"), std::string::npos) << flag;
  EXPECT_NE(r.out.find("<category>Statistics</category>"), std::string::npos);
  EXPECT_NE(r.out.find("<title>MANCOVA Quorrax</title>"), std::string::npos);
  // "--xml" elsewhere is an ordinary switch; help and version end with 0.
  const auto version = runTollivar({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_NE(version.out.find("0.0.1.$Revision: 1.5 $(alpha)"), std::string::npos);
  EXPECT_EQ(runTollivar({"--help"}).exitCode, 0);
}
