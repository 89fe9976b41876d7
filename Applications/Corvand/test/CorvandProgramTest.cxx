// The Corvand program: its runs, its messages and its exit statuses.

#include "CorvandFixtures.h"
#include "CorvandResultMesh.h"
#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "ShapeTextFile.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace
{

using shapetest::Lines;
using corvandtest::Surface;
using corvandtest::Vec3;
using shapetest::FileExists;
using shapetest::ReadFile;
using shapetest::RunResult;
using shapetest::WriteFile;

bool
Contains(const std::string & text, const std::string & part)
{
  return text.find(part) != std::string::npos;
}

// A study in a scratch folder: shapes s0, s1, ... (ellipsoids of 642 points whose maps are the
// icosphere's directions, turned), the model's landmarks "lm" (162 points turned slightly off the
// shapes' vertex directions), the results' landmarks "out" (162 points) and the shape list.
class Study
{
public:
  explicit Study(const std::string & name)
    : m_Folder(shapetest::ScratchDir(name))
  {
    const Surface landmarks = corvandtest::Icosphere(2);
    corvandtest::WriteShapeFiles(
      Path("lm"), { corvandtest::Rotated(landmarks.points, corvandtest::Rotation({ 1, 2, 3 }, 0.05)), landmarks.faces });
    corvandtest::WriteShapeFiles(
      Path("out"), { corvandtest::Rotated(landmarks.points, corvandtest::Rotation({ -2, 1, 1 }, 0.3)), landmarks.faces });
  }

  std::string
  Path(const std::string & name) const
  {
    return m_Folder + "/" + name;
  }

  // Shape `name`: the ellipsoid, its map turned by `turn` radians (no ".par" when `map` is false).
  void
  AddShape(const std::string & name, double turn = 0.0, bool map = true)
  {
    const Surface ellipsoid = corvandtest::Ellipsoid(3, 2.0, 1.0, 0.5);
    const auto par = corvandtest::Rotated(corvandtest::Icosphere(3).points, corvandtest::Rotation({ 1, -1, 2 }, turn));
    corvandtest::WriteShapeFiles(Path(name), ellipsoid, map ? &par : nullptr);
    m_List += name + ".pts\n";
  }


  void
  AddListLine(const std::string & line)
  {
    m_List += line + "\n";
  }

  // Feature file of a shape: the same two values at every one of its points.
  void
  WriteFeatures(const std::string & name, double a, double b, std::size_t points = 642)
  {
    std::string text = "# constant features\nNUMBER_OF_POINTS = " + std::to_string(points) +
                       "\nDIMENSION = 2\nFEATURES = test\n";
    for (std::size_t i = 0; i < 642; ++i)
      text += std::to_string(a) + " " + std::to_string(b) + "\n";
    WriteFile(Path(name + ".txt"), text);
  }

  // Runs Corvand in the study's folder on the list, "lm.pts", the radius and "out.pts" (and the
  // further arguments), on the given number of threads.
  RunResult
  Run(const std::string & radius = "1", const std::vector<std::string> & more = {}, unsigned int threads = 4)
  {
    WriteFile(Path("list.txt"), m_List);
    std::vector<std::string> argv{ "env", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=" + std::to_string(threads),
                                   shapetest::Program("Corvand"), "list.txt", "lm.pts", radius, "out.pts" };
    argv.insert(argv.end(), more.begin(), more.end());
    return shapetest::Run(argv, m_Folder, 120.0);
  }

  RunResult
  RunWith(const std::vector<std::string> & arguments, long long fileSizeLimit = -1)
  {
    WriteFile(Path("list.txt"), m_List);
    std::vector<std::string> argv{ shapetest::Program("Corvand") };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return shapetest::Run(argv, m_Folder, 120.0, fileSizeLimit);
  }

  // Shape `name`: the surface, mapped by the icosphere's directions of its level (no ".par" when
  // `map` is false).
  void
  AddSurface(const std::string & name, const Surface & surface, bool map = true)
  {
    std::vector<Vec3> directions = corvandtest::Icosphere(0).points;
    for (unsigned int level = 1; directions.size() < surface.points.size(); ++level)
      directions = corvandtest::Icosphere(level).points;
    corvandtest::WriteShapeFiles(Path(name), surface, map ? &directions : nullptr);
    m_List += name + ".pts\n";
  }

  // Result files in the study's folder.
  int
  Results() const
  {
    int count = 0;
    for (const auto & entry : std::filesystem::directory_iterator(m_Folder))
      count += entry.path().filename().string().rfind("result", 0) == 0;
    return count;
  }

private:
  std::string m_Folder;
  std::string m_List;
};

// The value after "<prefix>" on the line that starts with it.
double
ValueAfter(const std::vector<std::string> & lines, const std::string & prefix)
{
  for (const std::string & line : lines)
    if (line.rfind(prefix, 0) == 0)
      return std::stod(line.substr(prefix.size()));
  ADD_FAILURE() << "no line \"" << prefix << "\"";
  return NAN;
}

// The first line in which two texts differ, with its number, or "" when they are equal.
std::string
FirstDifference(const std::string & a, const std::string & b)
{
  const std::vector<std::string> linesA = Lines(a), linesB = Lines(b);
  for (std::size_t k = 0; k < std::max(linesA.size(), linesB.size()); ++k)
  {
    const std::string lineA = k < linesA.size() ? linesA[k] : "(none)";
    const std::string lineB = k < linesB.size() ? linesB[k] : "(none)";
    if (lineA != lineB)
      return "line " + std::to_string(k + 1) + ": \"" + lineA + "\" against \"" + lineB + "\"";
  }
  return a == b ? "" : "the line ends differ";
}

// The text with every line's three numbers multiplied by the factor, written again with "%f".
std::string
ScaledTriples(const std::string & text, double factor)
{
  std::string scaled;
  for (const std::string & line : Lines(text))
  {
    std::istringstream in(line);
    double x, y, z;
    in >> x >> y >> z;
    char out[200];
    std::snprintf(out, sizeof out, "%f %f %f\n", factor * x, factor * y, factor * z);
    scaled += out;
  }
  return scaled;
}

// The text with "\r\n" for every line end and none after the last line.
std::string
WithCarriageReturns(const std::string & text)
{
  std::string converted;
  for (const std::string & line : Lines(text))
    converted += (converted.empty() ? "" : "\r\n") + line;
  return converted;
}

// The numbers of a text, in order (words that are no number are left out).
std::vector<double>
Numbers(const std::string & text)
{
  std::vector<double> numbers;
  std::istringstream in(text);
  for (std::string word; in >> word;)
  {
    char * end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0')
      numbers.push_back(value);
  }
  return numbers;
}

// Four shapes that already correspond: the full run, the order of its messages and the results.
TEST(CorvandProgram, IdenticalShapesEndAtOnceWithAZeroCost)
{
  Study study("identical");
  for (const char * name : { "s0", "s1", "s2", "s3" })
    study.AddShape(name);
  const RunResult run = study.Run();
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");

  const std::vector<std::string> lines = Lines(run.out);
  std::vector<std::string> outline; // the lines other than iterations, with cost values cut off
  for (const std::string & line : lines)
    if (line.rfind("Iteration ", 0) != 0)
      outline.push_back(line.substr(0, line.find(" costs = ") == std::string::npos ? line.size()
                                                                                     : line.find(" costs = ") + 9));
  const std::vector<std::string> expected{ "Has NO Features",
                                           "Reading \"lm\"",
                                           "Reading \"out\"",
                                           "Reading \"s0\"",
                                           "Reading \"s1\"",
                                           "Reading \"s2\"",
                                           "Reading \"s3\"",
                                           "",
                                           "Starting correspondence optimization with 4 shapes.",
                                           "Initial costs = ",
                                           "Optimizing initial orientation.",
                                           "Finished optimizing orientation.",
                                           "",
                                           "Switching to level of detail 1",
                                           "",
                                           "Switching to level of detail 2",
                                           "",
                                           "Switching to level of detail 3",
                                           "Finished optimization at iteration 250",
                                           "Final costs = ",
                                           "Writing result000.meta",
                                           "Writing result001.meta",
                                           "Writing result002.meta",
                                           "Writing result003.meta",
                                           "",
                                           "Finished." };
  EXPECT_EQ(outline, expected);
  EXPECT_LT(ValueAfter(lines, "Final costs = "), 1e-12);
  EXPECT_EQ(ValueAfter(lines, "Iteration 250: costs = "), ValueAfter(lines, "Final costs = "));

  std::vector<std::array<std::size_t, 3>> triangles;
  std::string error;
  ASSERT_TRUE(corvand::ReadFaceFile(study.Path("out.fce"), 162, 1000, triangles, error)) << error;
  EXPECT_EQ(study.Results(), 4);
  for (const char * name : { "result000.meta", "result001.meta", "result002.meta", "result003.meta" })
  {
    const auto mesh = shape::ReadMetaMesh<shape::DoubleMeshType>(study.Path(name));
    ASSERT_EQ(mesh->GetNumberOfPoints(), 162u) << name;
    ASSERT_EQ(mesh->GetNumberOfCells(), triangles.size()) << name;
    std::size_t f = 0;
    for (auto cell = mesh->GetCells()->Begin(); cell != mesh->GetCells()->End(); ++cell, ++f)
      ASSERT_TRUE(std::equal(triangles[f].begin(), triangles[f].end(), cell.Value()->PointIdsBegin())) << name;
  }
}

// The same shape with differently turned maps: the optimisation lowers the cost and ends at a test
// of the highest level of detail; runs repeat byte for byte, on any number of threads.
TEST(CorvandProgram, TurnedMapsAreBroughtTogetherTheSameWayOnEveryRun)
{
  Study study("turned");
  const char * names[] = { "s0", "s1", "s2", "s3" };
  for (unsigned int i = 0; i < 4; ++i)
    study.AddShape(names[i], 0.3 * i);
  std::vector<RunResult> runs;
  std::vector<std::string> results;
  for (const unsigned int threads : { 1u, 5u, 5u })
  {
    runs.push_back(study.Run("0.3", {}, threads));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().out << runs.back().err;
    std::string files;
    for (const char * name : { "result000.meta", "result001.meta", "result002.meta", "result003.meta" })
      files += ReadFile(study.Path(name));
    results.push_back(files);
  }
  const std::vector<std::string> lines = Lines(runs[0].out);
  EXPECT_LT(ValueAfter(lines, "Final costs = "), ValueAfter(lines, "Initial costs = "));
  const double end = ValueAfter(lines, "Finished optimization at iteration ");
  EXPECT_GE(end, 250);
  EXPECT_EQ(std::fmod(end, 50.0), 0.0);
  for (std::size_t k = 1; k < runs.size(); ++k)
  {
    EXPECT_EQ(runs[k].out, runs[0].out) << "run " << k;
    EXPECT_TRUE(results[k] == results[0]) << "run " << k;
  }
}

// Every output is the same, byte for byte, on 1, 5 and 16 threads, for a population on which any
// change in the arithmetic shows: six shapes at 162 landmarks (a model matrix of 486 rows and 6
// columns, enough rows for 1, 5 and 16 threads to share its work differently), of which the last
// two are the same shape. Their equal columns leave the model a mode of rounding noise, and with
// a variance cut far below the other modes (ModelRadius 300) the warps follow that noise, so that
// a difference in the last bit of any number reaches the printed costs early in the run.
TEST(CorvandProgram, EveryOutputIsTheSameOnAnyNumberOfThreads)
{
  Study study("threads");
  const unsigned int shapes = 6;
  for (unsigned int i = 0; i < shapes; ++i)
  {
    const unsigned int k = std::min(i, shapes - 2);
    study.AddSurface("s" + std::to_string(i),
                     corvandtest::Ellipsoid(2, 2.0 + 0.1 * k, 1.0 - 0.05 * (k % 3), 0.5 + 0.04 * (k % 2)));
  }
  std::vector<RunResult> runs;
  std::vector<std::vector<std::string>> results;
  for (const unsigned int threads : { 1u, 5u, 16u, 5u })
  {
    runs.push_back(study.Run("300", {}, threads));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().out << runs.back().err;
    results.emplace_back();
    for (unsigned int i = 0; i < shapes; ++i)
      results.back().push_back(ReadFile(study.Path(corvand::ResultFileName(i))));
  }
  for (std::size_t k = 1; k < runs.size(); ++k)
  {
    EXPECT_EQ(FirstDifference(runs[k].out, runs[0].out), "") << "run " << k;
    for (unsigned int i = 0; i < shapes; ++i)
      EXPECT_EQ(FirstDifference(results[k][i], results[0][i]), "") << "run " << k << ", result " << i;
  }
}

// A shape without a parameterisation gets a conformal one, written beside it: here a long, bent
// shape with a waist, on the unit sphere and folded nowhere. The shape's own files, written by
// another tool (nine decimals, line ends of another system), stay as they are.
TEST(CorvandProgram, AShapeWithoutParameterisationGetsAConformalOne)
{
  Study study("conformal");
  study.AddShape("s0");
  study.AddShape("s1");
  const Surface bent = corvandtest::BentPeanut(3);
  std::string points, faces;
  for (const Vec3 & p : bent.points)
  {
    char line[200];
    std::snprintf(line, sizeof line, "%.9f %.9f %.9f\r\n", p[0], p[1], p[2]);
    points += line;
  }
  for (const auto & f : bent.faces)
    faces += std::to_string(f[0]) + "  " + std::to_string(f[1]) + "  " + std::to_string(f[2]) + "\r\n";
  WriteFile(study.Path("bent.pts"), points);
  WriteFile(study.Path("bent.fce"), faces);
  study.AddListLine("bent.pts");
  const RunResult run = study.Run();
  EXPECT_EQ(ReadFile(study.Path("bent.pts")), points);
  EXPECT_EQ(ReadFile(study.Path("bent.fce")), faces);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.err.rfind("Attempted generating conformal parametrization.\nCheck parametrization for: bent\n", 0), 0u)
    << run.err;
  EXPECT_TRUE(Contains(run.out, "Reading \"bent\"\nGenerating parameterization for \"bent\".\nWriting \"bent.par\"\n"))
    << run.out;
  EXPECT_EQ(Lines(run.out).back(), "Finished.");
  EXPECT_EQ(study.Results(), 3);

  std::vector<std::array<double, 3>> sphere;
  std::string error;
  ASSERT_TRUE(corvand::ReadPointFile(study.Path("bent.par"), 1000, sphere, error)) << error;
  ASSERT_EQ(sphere.size(), bent.points.size());
  for (const auto & p : sphere)
    ASSERT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-5);
  for (const auto & f : bent.faces)
  {
    const Vec3 a{ sphere[f[0]][0], sphere[f[0]][1], sphere[f[0]][2] };
    const Vec3 b{ sphere[f[1]][0], sphere[f[1]][1], sphere[f[1]][2] };
    const Vec3 c{ sphere[f[2]][0], sphere[f[2]][1], sphere[f[2]][2] };
    ASSERT_GT(corvandtest::Orientation(a, b, c), 0.0);
  }
}

// A shape's ".par" that is there but cannot be used ends the run before the optimisation, naming
// the file and line; it is never taken for a missing one, and no file of the shape is rewritten.
TEST(CorvandProgram, AParameterizationThatCannotBeUsedIsNeverReplaced)
{
  struct Case
  {
    const char *                                   what;
    std::function<std::string(const std::string &)> edit; // of the good ".par"
    std::string                                    message;
  };
  const auto firstLines = [](const std::string & text, std::size_t count) {
    std::string kept;
    const std::vector<std::string> lines = Lines(text);
    for (std::size_t k = 0; k < count; ++k)
      kept += lines[k] + "\n";
    return kept;
  };
  const std::string prefix = "Unable to use the parameterization of \"s1\": \"s1.par\" ";
  const std::vector<Case> cases{
    { "an extra line", [](const std::string & par) { return par + "0.000000 0.000000 1.000000\n"; },
      prefix + "holds 643 positions for 642 points\n" },
    { "a comment", [](const std::string & par) { return "# turned by 0.3\n" + par; },
      prefix + "line 1 does not hold three finite numbers\n" },
    { "not a number",
      [&](const std::string & par) { return firstLines(par, 2) + "nan 0 1\n" + par.substr(firstLines(par, 3).size()); },
      prefix + "line 3 does not hold three finite numbers\n" },
    { "too few lines", [&](const std::string & par) { return firstLines(par, 100); },
      prefix + "holds 100 positions for 642 points\n" },
    { "half the size", [](const std::string & par) { return ScaledTriples(par, 0.5); }, "" },
  };
  for (const Case & c : cases)
  {
    Study study("unusable");
    study.AddShape("s0");
    study.AddShape("s1", 0.3);
    study.AddShape("s2", 0.6);
    WriteFile(study.Path("s1.par"), c.edit(ReadFile(study.Path("s1.par"))));
    std::vector<std::string> files;
    for (const char * name : { "s1.par", "s1.pts", "s1.fce" })
      files.push_back(ReadFile(study.Path(name)));
    const RunResult run = study.Run();
    EXPECT_EQ(run.exitCode, 13) << c.what << "\n" << run.out << run.err;
    if (c.message.empty())
    {
      // The worst radius is named: a map at half the size lies at radius 0.5 within rounding.
      EXPECT_EQ(run.err.rfind(prefix + "line ", 0), 0u) << run.err;
      const std::size_t radius = run.err.find(" lies at the radius ");
      ASSERT_NE(radius, std::string::npos) << run.err;
      EXPECT_NEAR(std::stod(run.err.substr(radius + 20)), 0.5, 2e-6) << run.err;
      EXPECT_TRUE(Contains(run.err, " from the centre; a spherical map must lie on the unit sphere (radius 1 within "
                                    "0.0001)\n"))
        << run.err;
    }
    else
    {
      EXPECT_EQ(run.err, c.message) << c.what;
    }
    EXPECT_FALSE(Contains(run.out, "Iteration")) << c.what;
    EXPECT_EQ(study.Results(), 0) << c.what;
    const char * names[] = { "s1.par", "s1.pts", "s1.fce" };
    for (std::size_t k = 0; k < files.size(); ++k)
      EXPECT_TRUE(ReadFile(study.Path(names[k])) == files[k]) << c.what << ": " << names[k] << " was rewritten";
  }

  // Every problem found before the optimisation is reported; the status is that of the first.
  Study study("several");
  study.AddShape("s0");
  study.AddShape("s1");
  study.AddShape("s2");
  WriteFile(study.Path("s1.par"), "# no map\n");
  WriteFile(study.Path("s2.par"), ReadFile(study.Path("s2.par")) + "1 0 0\n");
  WriteFile(study.Path("out.fce"), "");
  const RunResult run = study.Run();
  EXPECT_EQ(run.exitCode, 9) << run.out << run.err;
  EXPECT_EQ(run.err, "The output landmarks \"out\" have no triangles (\"out.fce\" holds none); the result meshes take "
                     "theirs from them!\n"
                     "Unable to use the parameterization of \"s1\": \"s1.par\" line 1 does not hold three finite numbers\n"
                     "Unable to use the parameterization of \"s2\": \"s2.par\" holds 643 positions for 642 points\n");
  EXPECT_EQ(study.Results(), 0);
}

// A map whose positions are off the unit sphere by rounding (scaled by 1.00005) is put on it: the
// run prints the same costs and writes the same results as with the map itself.
TEST(CorvandProgram, AMapOffTheSphereByRoundingIsPutOnIt)
{
  Study study("rounding");
  study.AddShape("s0");
  study.AddShape("s1", 0.3);
  study.AddShape("s2", 0.6);
  std::vector<RunResult> runs;
  std::vector<std::string> results;
  for (const double scale : { 1.0, 1.00005 })
  {
    if (scale != 1.0)
      WriteFile(study.Path("s1.par"), ScaledTriples(ReadFile(study.Path("s1.par")), scale));
    runs.push_back(study.Run("0.3"));
    ASSERT_EQ(runs.back().exitCode, 0) << runs.back().out << runs.back().err;
    results.push_back(ReadFile(study.Path("result001.meta")));
  }
  EXPECT_EQ(runs[1].err, "");
  const std::vector<std::string> lines[] = { Lines(runs[0].out), Lines(runs[1].out) };
  ASSERT_EQ(lines[1].size(), lines[0].size());
  for (std::size_t k = 0; k < lines[0].size(); ++k)
  {
    const std::size_t cost = lines[0][k].find("costs = ");
    if (cost == std::string::npos)
    {
      EXPECT_EQ(lines[1][k], lines[0][k]);
      continue;
    }
    EXPECT_EQ(lines[1][k].substr(0, cost), lines[0][k].substr(0, cost));
    const double expected = std::stod(lines[0][k].substr(cost + 8));
    EXPECT_NEAR(std::stod(lines[1][k].substr(cost + 8)), expected, 2e-5 * expected) << lines[1][k];
  }
  const std::vector<double> numbers[] = { Numbers(results[0]), Numbers(results[1]) };
  ASSERT_EQ(numbers[1].size(), numbers[0].size());
  for (std::size_t k = 0; k < numbers[0].size(); ++k)
    ASSERT_NEAR(numbers[1][k], numbers[0][k], 2e-5) << "number " << k;
}

// What would keep the results from being written is found before the optimisation: output
// landmarks without triangles, and a working directory that takes no file (here a file-size limit
// of 0 bytes, which refuses every write as a full disk does; permissions do not stop the super
// user). The run ends with the status of what is wrong before the optimisation starts.
TEST(CorvandProgram, WhatWouldKeepTheResultsFromBeingWrittenIsFoundFirst)
{
  struct Case
  {
    const char * what;
    long long    fileSizeLimit;
    int          status;
    std::string  message;
  };
  const Case cases[] = {
    { "output landmarks without triangles", -1, 9,
      "The output landmarks \"out\" have no triangles (\"out.fce\" holds none); the result meshes take theirs from "
      "them!\n" },
    { "a working directory that takes no file", 0, 12, "Unable to write into the working directory \"" },
  };
  for (const Case & c : cases)
  {
    Study study("early");
    study.AddShape("s0");
    study.AddShape("s1", 0.3);
    if (c.status == 9)
      WriteFile(study.Path("out.fce"), "\n");
    const RunResult run = study.RunWith({ "list.txt", "lm.pts", "1", "out.pts" }, c.fileSizeLimit);
    EXPECT_EQ(run.exitCode, c.status) << c.what << "\n" << run.out << run.err;
    EXPECT_EQ(run.err.substr(0, c.message.size()), c.message) << c.what;
    EXPECT_FALSE(Contains(run.out, "Starting correspondence optimization")) << c.what;
    EXPECT_EQ(study.Results(), 0) << c.what;
    for (const auto & entry : std::filesystem::directory_iterator(study.Path("")))
      EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << "left behind: " << entry.path();
  }
}

// Text files from another system, with CRLF line ends and no line end after their last line, run
// like the originals: the shape list, the landmarks, the shapes' points, triangles, maps and
// features, and the weights.
TEST(CorvandProgram, FilesWithOtherLineEndsRunLikeTheirOriginals)
{
  Study study("line ends");
  study.AddShape("s0");
  study.AddShape("s1", 0.3);
  study.WriteFeatures("s0", 1.0, 2.0);
  study.WriteFeatures("s1", 3.0, 4.0);
  WriteFile(study.Path("weights.txt"), "# weights\n2\n3\n");
  std::vector<std::string> outputs;
  for (const bool converted : { false, true })
  {
    if (converted)
    {
      WriteFile(study.Path("list.txt"), WithCarriageReturns(ReadFile(study.Path("list.txt"))));
      for (const char * file : { "lm.pts", "lm.fce", "out.pts", "out.fce", "s0.pts", "s0.fce", "s0.par", "s0.txt",
                                 "s1.pts", "s1.fce", "s1.par", "s1.txt", "weights.txt" })
        WriteFile(study.Path(file), WithCarriageReturns(ReadFile(study.Path(file))));
    }
    // The list is written by the study's own run; the converted one is run as it stands.
    const RunResult run = converted ? shapetest::Run({ "env", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=4",
                                                       shapetest::Program("Corvand"), "list.txt", "lm.pts", "1",
                                                       "out.pts", "weights.txt" },
                                                     study.Path(""), 120.0)
                                    : study.Run("1", { "weights.txt" });
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    outputs.push_back(run.out + ReadFile(study.Path("result000.meta")) + ReadFile(study.Path("result001.meta")));
  }
  EXPECT_EQ(ReadFile(study.Path("list.txt")), "s0.pts\r\ns1.pts");
  EXPECT_EQ(FirstDifference(outputs[1], outputs[0]), "");
}

// A file-size limit below the size of each output in turn (the conformal map written for a shape,
// then each result) ends the run with status 12 at that output: the outputs before it are whole,
// it and those after it are not there, and no temporary file is left. The shapes differ in size,
// so that each result takes more digits, and more bytes, than the one before.
TEST(CorvandProgram, AWriteCutShortByAFileSizeLimitEndsTheRunAtThatOutput)
{
  Study study("limits");
  study.AddSurface("s0", corvandtest::Ellipsoid(2, 4.0, 2.0, 1.0));
  study.AddSurface("s1", corvandtest::Ellipsoid(2, 0.4, 0.2, 0.1));
  study.AddSurface("s2", corvandtest::Ellipsoid(2, 0.04, 0.02, 0.01), false);
  study.AddSurface("s3", corvandtest::Ellipsoid(2, 4e-5, 2e-5, 1e-5));
  const std::vector<std::string> arguments{ "list.txt", "lm.pts", "1", "out.pts" };
  const RunResult good = study.RunWith(arguments);
  ASSERT_EQ(good.exitCode, 0) << good.out << good.err;
  const std::vector<std::string> outputs{ "s2.par", "result000.meta", "result001.meta", "result002.meta",
                                          "result003.meta" };
  std::vector<std::string> contents;
  for (const std::string & output : outputs)
    contents.push_back(ReadFile(study.Path(output)));
  for (std::size_t k = 1; k < outputs.size(); ++k)
    ASSERT_LT(contents[k - 1].size(), contents[k].size()) << outputs[k];

  for (std::size_t cut = 0; cut < outputs.size(); ++cut)
  {
    SCOPED_TRACE(outputs[cut] + " cut short");
    for (const std::string & output : outputs)
      std::filesystem::remove(study.Path(output));
    const RunResult run = study.RunWith(arguments, static_cast<long long>(contents[cut].size()) - 1);
    EXPECT_EQ(run.exitCode, 12) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "Unable to write \"" + outputs[cut] + "\"")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Finished."));
    for (std::size_t k = 0; k < outputs.size(); ++k)
      if (k < cut)
      {
        EXPECT_TRUE(FileExists(study.Path(outputs[k])) && ReadFile(study.Path(outputs[k])) == contents[k])
          << outputs[k] << " is not whole";
      }
      else
      {
        EXPECT_FALSE(FileExists(study.Path(outputs[k]))) << outputs[k];
      }
    for (const auto & entry : std::filesystem::directory_iterator(study.Path("")))
      EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << "left behind: " << entry.path();
  }
}

// The two feature values of every result point, read from the binary point data.
std::vector<std::array<double, 2>>
ResultFeatures(const std::string & path)
{
  const std::string text = ReadFile(path);
  const std::size_t data = text.find("\nPointData = \n");
  if (data == std::string::npos)
    return {};
  std::vector<std::array<double, 2>> values;
  for (std::size_t at = data + 14; at + 20 <= text.size(); at += 20)
  {
    std::array<double, 2> value;
    std::memcpy(value.data(), text.data() + at + 4, 16);
    values.push_back(value);
  }
  return values;
}

// With a feature file for every shape the model is built from the features; the results carry
// them, weighted. A shape parameterised on the spot gets its features too.
TEST(CorvandProgram, FeaturesOnEveryShapeGoIntoTheModelAndTheResults)
{
  Study study("features");
  study.AddShape("s0", 0.0);
  study.AddShape("s1", 0.2);
  study.AddShape("s2", 0.0, false);
  for (unsigned int i = 0; i < 3; ++i)
    study.WriteFeatures("s" + std::to_string(i), i + 1.0, 10.0 * (i + 1));
  WriteFile(study.Path("weights.txt"), "2\n# the second weight\n3\n");
  const RunResult run = study.Run("1", { "weights.txt" });
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(Lines(run.out).front(), "Has Features");
  EXPECT_TRUE(Contains(run.out, "Writing \"s2.par\"\n")) << run.out;
  for (unsigned int i = 0; i < 3; ++i)
  {
    const auto values = ResultFeatures(study.Path("result00" + std::to_string(i) + ".meta"));
    ASSERT_EQ(values.size(), 162u) << "shape " << i;
    for (const auto & value : values)
    {
      ASSERT_DOUBLE_EQ(value[0], 2.0 * (i + 1)) << "shape " << i;
      ASSERT_DOUBLE_EQ(value[1], 30.0 * (i + 1)) << "shape " << i;
    }
  }
}

// A feature file that does not fit its shape ends the run before anything is written: no result,
// no parameterisation in place of the shape's own or of a missing one.
TEST(CorvandProgram, AFeatureFileThatDoesNotFitItsShapeEndsTheRun)
{
  for (const bool map : { true, false })
  {
    Study study(map ? "with" : "without");
    study.AddShape("s0");
    study.AddShape("s1");
    study.AddShape("s2", 0.0, map);
    study.WriteFeatures("s0", 1.0, 2.0);
    study.WriteFeatures("s1", 1.0, 2.0);
    study.WriteFeatures("s2", 1.0, 2.0, 641);
    const std::string par = map ? ReadFile(study.Path("s2.par")) : "";
    const RunResult run = study.Run();
    EXPECT_EQ(run.exitCode, 11) << run.out << run.err;
    EXPECT_TRUE(Contains(run.err, "\"s2.txt\" has NUMBER_OF_POINTS 641 for a mesh of 642 points")) << run.err;
    EXPECT_FALSE(Contains(run.out, "Finished."));
    EXPECT_EQ(study.Results(), 0);
    EXPECT_EQ(map ? ReadFile(study.Path("s2.par")) : "", par);
    EXPECT_EQ(FileExists(study.Path("s2.par")), map);
  }
}

// Every way to end early, with its status and message, before a mesh is read where it can be.
TEST(CorvandProgram, RefusedRunsEndWithTheirStatusAndMessage)
{
  struct Case
  {
    std::vector<std::string> arguments;
    int                      status;
    std::string              message; // on standard error
    std::function<void(Study &)> prepare;
  };
  const auto twoShapes = [](Study & study) {
    study.AddShape("s0");
    study.AddShape("s1");
  };
  const std::vector<Case> cases{
    { { "nolist.txt", "lm.pts", "1", "out.pts" }, 1, "Unable to open shape list \"nolist.txt\"!\n", twoShapes },
    { { "list.txt", "lm.txt", "1", "out.pts" }, 2, "Landmark file \"lm.txt\" has no valid extension!\n", twoShapes },
    { { "list.txt", "lm.pts", "1", "out.PTS" }, 4, "Landmark file \"out.PTS\" has no valid extension!\n", twoShapes },
    { { "list.txt", "lm.pts", "1", "out.pts" }, 5, "Shape file \"s1.pts \" has no valid extension!\n",
      [](Study & study) {
        study.AddShape("s0");
        study.AddListLine("s1.pts ");
      } },
    { { "list.txt", "nolm.pts", "1", "out.pts" }, 6, "Unable to open \"nolm\"!\n\"nolm.pts\" does not open\n",
      twoShapes },
    { { "list.txt", "lm.pts", "1", "out.pts" }, 7,
      "Attempted generating conformal parametrization.\nCheck parametrization for: s9\n\"s9.pts\" does not open\n"
      "Unable to open \"s9\"!\n\"s9.pts\" does not open\n",
      [](Study & study) {
        study.AddShape("s0");
        study.AddListLine("s9.pts");
      } },
    { { "list.txt", "lm.pts", "1", "noout.pts" }, 9, "Unable to open \"noout\"!\n\"noout.pts\" does not open\n",
      twoShapes },
    { { "list.txt", "lm.pts", "1", "out.pts" }, 10,
      "Shape list \"list.txt\" names 1 shape; a model needs at least two!\n",
      [](Study & study) { study.AddShape("s0"); } },
    { { "list.txt", "lm.pts", "1", "out.pts" }, 10,
      "Shape list \"list.txt\" names 0 shapes; a model needs at least two!\n",
      [](Study & study) { study.AddListLine("# nothing but a comment"); } },
    { { "list.txt", "lm.pts", "1", "out.pts", "noweights.txt" }, 11,
      "Unable to read the weights file \"noweights.txt\": \"noweights.txt\" does not open\n",
      [](Study & study) {
        study.AddShape("s0");
        study.AddShape("s1");
        study.WriteFeatures("s0", 1.0, 2.0);
        study.WriteFeatures("s1", 1.0, 2.0);
      } },
    { { "list.txt", "lm.pts", "1", "out.pts", "weights.txt" }, 11,
      "Unable to read the weights file \"weights.txt\": \"weights.txt\" line 2 does not hold one finite number\n",
      [](Study & study) {
        study.AddShape("s0");
        study.AddShape("s1");
        study.WriteFeatures("s0", 1.0, 2.0);
        study.WriteFeatures("s1", 1.0, 2.0);
        WriteFile(study.Path("weights.txt"), "1\ntwo\n");
      } },
  };
  for (const std::string radius : { "abc", "0", "-2", "nan", "inf", "1e999", "1e-200", "1e200" })
  {
    Study study("radius");
    twoShapes(study);
    const RunResult run = study.RunWith({ "list.txt", "lm.pts", radius, "out.pts" });
    EXPECT_EQ(run.exitCode, 3) << radius;
    EXPECT_EQ(run.err, "Invalid ModelRadius!\n") << radius;
    EXPECT_EQ(run.out, "") << radius;
  }
  for (const Case & c : cases)
  {
    Study study("case");
    c.prepare(study);
    const RunResult run = study.RunWith(c.arguments);
    EXPECT_EQ(run.exitCode, c.status) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_FALSE(Contains(run.out, "Finished.")) << c.message;
  }

  Study study("usage");
  const RunResult usage = study.RunWith({ "list.txt", "lm.pts", "1" });
  EXPECT_EQ(usage.exitCode, 255);
  EXPECT_EQ(usage.out,
            "Usage: " + shapetest::Program("Corvand") + " MeshListFile LandmarkFile ModelRadius OutputLandmarkFile "
                                                        "WeightsFile\n");
}

// Landmarks off the unit sphere and shapes whose triangles do not cover it are refused before the
// optimisation (they would leave landmarks in no face of a map), with the status of the landmark
// mesh or of the shape, and every problem is reported at once. No map is written for a shape
// without one when another shape is refused.
TEST(CorvandProgram, LandmarksOffTheSphereAndShapesWithHolesAreRefusedFirst)
{
  struct Case
  {
    const char *                  what;
    std::function<void(Study &)> prepare;
    int                           status;
    std::vector<std::string>      messages; // on standard error, in this order
  };
  const auto replaceFirstLine = [](const std::string & path, const std::string & line) {
    const std::string text = ReadFile(path);
    WriteFile(path, line + "\n" + text.substr(text.find('\n') + 1));
  };
  const std::string offSphere = " lies at the radius 7 from the centre; landmarks must lie on the unit sphere (radius "
                                "1 within 0.0001)\n";
  const std::vector<Case> cases{
    { "an output landmark far off the sphere",
      [&](Study & study) { replaceFirstLine(study.Path("out.pts"), "0 0 7"); }, 9,
      { "Unable to open \"out\"!\n\"out.pts\" line 1" + offSphere } },
    { "a model landmark at half the radius",
      [&](Study & study) { replaceFirstLine(study.Path("lm.pts"), "0 0 0.5"); }, 6,
      { "Unable to open \"lm\"!\n\"lm.pts\" line 1 lies at the radius 0.5 from the centre" } },
    { "a mapped shape with a triangle missing",
      [&](Study & study) {
        const std::string faces = ReadFile(study.Path("s1.fce"));
        WriteFile(study.Path("s1.fce"), faces.substr(faces.find('\n') + 1));
      },
      7, { "Unable to open \"s1\"!\n\"s1.fce\": the edge between points " } },
    { "a third triangle on an edge",
      [&](Study & study) {
        const std::string faces = ReadFile(study.Path("s1.fce"));
        std::istringstream first(faces);
        int a, b;
        first >> a >> b;
        WriteFile(study.Path("s1.fce"), faces + std::to_string(a) + " " + std::to_string(b) + " 641\n");
      },
      7, { "Unable to open \"s1\"!\n\"s1.fce\": the edge between points ", " lies in 3 triangles" } },
    { "a shape without a map, with a hole, and landmarks off the sphere",
      [&](Study & study) {
        std::filesystem::remove(study.Path("s0.par"));
        std::filesystem::remove(study.Path("s1.par"));
        const std::string faces = ReadFile(study.Path("s1.fce"));
        WriteFile(study.Path("s1.fce"), faces.substr(faces.find('\n') + 1));
        replaceFirstLine(study.Path("out.pts"), "0 0 7");
      },
      9,
      { "Unable to open \"out\"!\n\"out.pts\" line 1" + offSphere,
        "Attempted generating conformal parametrization.\nCheck parametrization for: s1\n",
        "Unable to open \"s1\"!\n\"s1.fce\": the edge between points " } },
  };
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.what);
    Study study("refused");
    study.AddShape("s0");
    study.AddShape("s1", 0.3);
    c.prepare(study);
    const RunResult run = study.Run();
    EXPECT_EQ(run.exitCode, c.status) << run.out << run.err;
    std::size_t at = 0;
    for (const std::string & message : c.messages)
    {
      const std::size_t found = run.err.find(message, at);
      EXPECT_NE(found, std::string::npos) << message << "\nin\n" << run.err;
      at = found == std::string::npos ? at : found + message.size();
    }
    EXPECT_FALSE(Contains(run.out, "Starting correspondence optimization")) << run.out;
    EXPECT_FALSE(Contains(run.out, "Generating parameterization")) << run.out;
    EXPECT_FALSE(Contains(run.err, "Check parametrization for: s0")) << run.err;
    EXPECT_TRUE(FileExists(study.Path("s0.pts")));
    if (!FileExists(study.Path("s1.par"))) // s0 unmapped as well: it gets no map in a refused run
    {
      EXPECT_FALSE(FileExists(study.Path("s0.par")));
    }
    EXPECT_EQ(study.Results(), 0);
  }
}

// The shapes are read on the run's threads: a population with unreadable shapes of every kind among
// readable ones prints the same standard output and standard error and ends with the same status on
// 1, 3 and 16 threads: the "Reading" lines and the shapes' messages in shape order, and the status
// of the first problem (13), not of the last (11).
TEST(CorvandProgram, ShapesReadOnAnyNumberOfThreadsReportInShapeOrder)
{
  Study study("reading");
  study.AddShape("s0");
  study.AddShape("s1"); // a ".par" that holds no map: 13
  study.AddListLine("gone.pts"); // no points, triangles or map: 7
  study.AddShape("s3", 0.3); // features that do not fit: 11
  study.AddShape("s4", 0.6);
  study.AddShape("s5", 0.0, false); // no map, a triangle missing: 7
  study.AddShape("s6"); // a ".par" with a position too many: 13
  study.AddShape("s7", 0.0, false); // no map, readable: it would get one
  study.AddShape("s8", 0.0, false); // no map, features that do not fit: 11
  study.AddShape("s9", 0.9);
  for (const char * name : { "s0", "s1", "gone", "s4", "s5", "s6", "s7", "s9" })
    study.WriteFeatures(name, 1.0, 2.0);
  study.WriteFeatures("s3", 1.0, 2.0, 641);
  study.WriteFeatures("s8", 1.0, 2.0, 643);
  WriteFile(study.Path("s1.par"), "# no map\n");
  WriteFile(study.Path("s6.par"), ReadFile(study.Path("s6.par")) + "1 0 0\n");
  const std::string faces = ReadFile(study.Path("s5.fce"));
  WriteFile(study.Path("s5.fce"), faces.substr(faces.find('\n') + 1));

  std::vector<RunResult> runs;
  for (const unsigned int threads : { 1u, 3u, 16u, 16u })
    runs.push_back(study.Run("1", {}, threads));
  EXPECT_EQ(runs[0].exitCode, 13) << runs[0].out << runs[0].err;
  std::string reading = "Has Features\nReading \"lm\"\nReading \"out\"\n";
  for (const char * name : { "s0", "s1", "gone", "s3", "s4", "s5", "s6", "s7", "s8", "s9" })
    reading += "Reading \"" + std::string(name) + "\"\n";
  EXPECT_EQ(runs[0].out, reading);
  const std::vector<std::string> messages{
    "Unable to use the parameterization of \"s1\": \"s1.par\" line 1 does not hold three finite numbers\n",
    "Attempted generating conformal parametrization.\nCheck parametrization for: gone\n\"gone.pts\" does not open\n"
    "Unable to open \"gone\"!\n\"gone.pts\" does not open\n",
    "Unable to read the features of \"s3\": \"s3.txt\" has NUMBER_OF_POINTS 641 for a mesh of 642 points\n",
    "Attempted generating conformal parametrization.\nCheck parametrization for: s5\n\"s5.fce\": the edge between ",
    "Unable to open \"s5\"!\n\"s5.fce\": the edge between points ",
    "Unable to use the parameterization of \"s6\": \"s6.par\" holds 643 positions for 642 points\n",
    "Unable to read the features of \"s8\": \"s8.txt\" has NUMBER_OF_POINTS 643 for a mesh of 642 points\n",
  };
  std::size_t at = 0;
  for (const std::string & message : messages)
  {
    const std::size_t found = runs[0].err.find(message, at);
    EXPECT_NE(found, std::string::npos) << message << "\nafter " << at << " in\n" << runs[0].err;
    at = found == std::string::npos ? at : found + message.size();
  }
  EXPECT_EQ(runs[0].err.substr(runs[0].err.rfind("Unable to read the features of \"s8\"")), messages.back());
  for (std::size_t k = 1; k < runs.size(); ++k)
  {
    EXPECT_EQ(runs[k].exitCode, runs[0].exitCode) << "run " << k;
    EXPECT_EQ(FirstDifference(runs[k].out, runs[0].out), "") << "run " << k;
    EXPECT_EQ(FirstDifference(runs[k].err, runs[0].err), "") << "run " << k;
  }
  for (const char * name : { "s5.par", "s7.par", "s8.par" })
    EXPECT_FALSE(FileExists(study.Path(name))) << name;
  EXPECT_EQ(study.Results(), 0);
}

// A map that covers one hemisphere only (its triangles close, but fold over each other) leaves
// landmarks in no face: the run ends with the library's error (status 8), in a moment.
TEST(CorvandProgram, AMapThatFoldsEndsWithAnError)
{
  Study study("hemisphere");
  study.AddShape("s0");
  study.AddShape("s1");
  const Surface sphere = corvandtest::Icosphere(3);
  std::string par;
  for (const Vec3 & p : sphere.points)
  {
    char line[100];
    std::snprintf(line, sizeof line, "%f %f %f\n", p[0], p[1], std::abs(p[2]));
    par += line;
  }
  WriteFile(study.Path("s1.par"), par);
  const RunResult run = study.Run();
  EXPECT_EQ(run.exitCode, 8) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "itk::ERROR: ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "lies in no face of the spherical map! (shape 1)")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Finished."));
  EXPECT_EQ(study.Results(), 0);
}

// A result that cannot be written (a folder stands in its place) ends the run with a message and
// its own status, never with "Finished.".
TEST(CorvandProgram, AResultThatCannotBeWrittenEndsTheRun)
{
  Study study("unwritable");
  study.AddShape("s0");
  study.AddShape("s1");
  std::filesystem::create_directory(study.Path("result001.meta"));
  const RunResult run = study.Run();
  EXPECT_EQ(run.exitCode, 12) << run.out << run.err;
  EXPECT_TRUE(Contains(run.err, "Unable to write \"result001.meta\": ")) << run.err;
  EXPECT_FALSE(Contains(run.out, "Finished."));
  EXPECT_TRUE(FileExists(study.Path("result000.meta")));
  EXPECT_TRUE(std::filesystem::is_directory(study.Path("result001.meta")));
}

} // namespace
