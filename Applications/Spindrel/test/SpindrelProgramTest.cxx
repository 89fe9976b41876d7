// Spindrel as a black box: label images from the test data generator in, mesh pairs out.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using shapetest::FileExists;
using shapetest::MakeLabelImage;
using shapetest::Program;
using shapetest::ReadFile;
using shapetest::Run;
using shapetest::RunResult;
using shapetest::ScratchDir;
using MeshType = shape::FloatMeshType;
using Vec = std::array<double, 3>;

// A guard against a run that hangs, not a speed check: the iterations are bounded, so a slow run
// on a busy machine is no fault (the bent tube, 7 s alone, took nearly 300 s beside other tests on
// a machine with every core busy). CTest's limit per test (see CMakeLists.txt) covers the rest.
const double kTimeout = 900.0;

RunResult Spindrel(const std::vector<std::string>& args, const std::string& dir)
{
  std::vector<std::string> argv{Program("Spindrel")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, dir, kTimeout);
}

struct Mesh
{
  std::vector<Vec> points;
  std::vector<std::array<unsigned long, 3>> triangles;
};

Mesh Load(const std::string& file)
{
  Mesh m;
  auto mesh = shape::ReadMetaMesh<MeshType>(file);
  m.points.resize(mesh->GetNumberOfPoints());
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it)
    m.points[it->Index()] = Vec{it->Value()[0], it->Value()[1], it->Value()[2]};
  m.triangles.resize(mesh->GetNumberOfCells());
  for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
  {
    auto p = it->Value()->PointIdsBegin();
    m.triangles.at(it->Index()) = {p[0], p[1], p[2]};
  }
  return m;
}

Vec Cross(const Vec& a, const Vec& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Norm(const Vec& a) { return std::sqrt(Dot(a, a)); }

// Signed area of a spherical triangle of unit vectors (positive when counter-clockwise seen from
// outside the sphere).
double SphericalTriangleArea(const Vec& a, const Vec& b, const Vec& c)
{
  const double det = Dot(a, Cross(b, c));
  return 2.0 * std::atan2(det, 1.0 + Dot(a, b) + Dot(b, c) + Dot(c, a));
}

double SignedVolume(const Mesh& m)
{
  double v = 0;
  for (const auto& t : m.triangles)
    v += Dot(m.points[t[0]], Cross(m.points[t[1]], m.points[t[2]])) / 6.0;
  return v;
}

// Every undirected edge in exactly two triangles, once in each direction.
bool ClosedAndConsistent(const Mesh& m)
{
  std::map<std::pair<unsigned long, unsigned long>, int> directed;
  for (const auto& t : m.triangles)
    for (int k = 0; k < 3; ++k)
      ++directed[{t[k], t[(k + 1) % 3]}];
  for (const auto& e : directed)
  {
    auto back = directed.find({e.first.second, e.first.first});
    if (e.second != 1 || back == directed.end() || back->second != 1)
      return false;
  }
  return true;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A surface mesh and its sphere map as Spindrel writes them: V = F + 2 for F quads of two
// triangles each, the same triangles, a closed consistently oriented surface; the map on the unit
// sphere, covering it once with no folded triangle, every quad holding its share 4π/F. The
// tolerances allow for the six digits of the written coordinates.
void ExpectOneToOneEqualAreaMap(const Mesh& surf, const Mesh& para)
{
  const size_t V = surf.points.size();
  const size_t F = surf.triangles.size() / 2;
  EXPECT_EQ(para.points.size(), V);
  EXPECT_EQ(surf.triangles, para.triangles);
  EXPECT_EQ(surf.triangles.size() % 2, 0u);
  EXPECT_EQ(V, F + 2);
  EXPECT_TRUE(ClosedAndConsistent(surf));

  for (const Vec& p : para.points)
    EXPECT_LE(std::fabs(Norm(p) - 1.0), 1e-5);
  double signedSum = 0, unsignedSum = 0, worstQuad = 0, smallest = 1e300;
  const double target = 4.0 * M_PI / static_cast<double>(F);
  for (size_t q = 0; q < F; ++q)
  {
    const auto& t0 = para.triangles[2 * q];
    const auto& t1 = para.triangles[2 * q + 1];
    const double a0 = SphericalTriangleArea(para.points[t0[0]], para.points[t0[1]], para.points[t0[2]]);
    const double a1 = SphericalTriangleArea(para.points[t1[0]], para.points[t1[1]], para.points[t1[2]]);
    signedSum += a0 + a1;
    unsignedSum += std::fabs(a0) + std::fabs(a1);
    smallest = std::min({smallest, a0, a1});
    worstQuad = std::max(worstQuad, std::fabs(a0 + a1 - target) / target);
  }
  EXPECT_NEAR(signedSum, 4.0 * M_PI, 1e-4);
  EXPECT_NEAR(unsignedSum, 4.0 * M_PI, 1e-4);
  EXPECT_GE(smallest / target, -1e-4) << "a folded triangle";
  // The iteration stops once its error measure is below 1e-8: every quad then holds its share.
  EXPECT_LT(worstQuad, 1e-4);
}

// A folder of its own for every test (CTest runs them in parallel) holding the 24^3 ellipsoid
// with semi-axes 8, 6, 5 as e.mha and an output folder o.
std::string EllipsoidDir(const std::string& name)
{
  const std::string dir = ScratchDir(name);
  MakeLabelImage(dir + "/e.mha", {"--size", "24,24,24", "--ellipsoid", "12,12,12,8,6,5,1"});
  std::filesystem::create_directories(dir + "/o");
  return dir;
}

TEST(SpindrelProgram, EllipsoidGivesAClosedSurfaceAndAnEqualAreaSphereMapWithoutFolds)
{
  const std::string dir = EllipsoidDir("SpindrelEllipsoid");
  const RunResult run = Spindrel({"e.mha", "-outbase", "o/e"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string& out = run.out;
  EXPECT_TRUE(Contains(out, "Euler Number ok = 2\n"));
  size_t flags = 0;
  for (size_t p = out.find("flag = "); p != std::string::npos; p = out.find("flag = ", p + 1))
    ++flags;
  EXPECT_EQ(flags, 2u);
  EXPECT_TRUE(Contains(out, "initially active: {"));
  EXPECT_TRUE(Contains(out, "\nfromC[expr_] := "));
  // one progress line per iteration, each starting with its counter: 0, 1, 2, ...
  {
    std::istringstream lines(out);
    std::string line;
    int expected = 0;
    // The active-set messages end without a line end, so a progress line may follow one on the
    // same line: look for "<counter> <code> i<cg iterations>" anywhere.
    const std::regex progress("(?:^|\\s)([0-9]+) -?[0-9]+ i[0-9]+ ");
    std::smatch m;
    while (std::getline(lines, line))
      if (std::regex_search(line, m, progress))
      {
        EXPECT_EQ(std::stoi(m[1]), expected) << line;
        ++expected;
      }
    EXPECT_GE(expected, 2);
    EXPECT_LE(expected, 500);
  }
  EXPECT_EQ(out.substr(out.size() - 15), "Computing done\n");
  EXPECT_LT(out.find("Euler Number ok"), out.find("flag = "));
  EXPECT_LT(out.find("initially active"), out.find("Computing done"));

  const Mesh surf = Load(dir + "/o/e_surf.meta");
  const Mesh para = Load(dir + "/o/e_para.meta");
  ASSERT_GT(surf.points.size(), 100u);
  ExpectOneToOneEqualAreaMap(surf, para);

  // Outward orientation, and an enclosed volume near the object's voxel count.
  int voxels = 0;
  for (int z = 0; z < 24; ++z)
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 24; ++x)
      {
        const double dx = (x - 12) / 8.0, dy = (y - 12) / 6.0, dz = (z - 12) / 5.0;
        voxels += dx * dx + dy * dy + dz * dz <= 1.0;
      }
  const double volume = SignedVolume(surf);
  EXPECT_GT(volume, 0.0);
  EXPECT_NEAR(volume, voxels, 0.15 * voxels);
}

// Objects like real anatomy: long and bent, hollow, waisted, lobed. On the hollow cup the
// iteration settles on a folded map unless the folds are activated ("fold" activation lines);
// the compact shapes never keep a fold. Whether the bent tube's path passes a fold that stays
// depends on the last digits of the linear solves, so either is right there. Every map must come
// out one-to-one and equal-area, and the run must converge within the default iterations.
enum class Folds
{
  Never,  // no fold activation on the way
  Needed, // the iteration has to activate folds on the way
  Either
};

struct ShapeCase
{
  const char* name;
  std::vector<std::string> image; // MakeLabelImage options
  Folds folds;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class SpindrelShapes : public testing::TestWithParam<ShapeCase>
{
};

TEST_P(SpindrelShapes, MapIsOneToOneAndEqualArea)
{
  const ShapeCase& c = GetParam();
  const std::string d = ScratchDir(c.name);
  MakeLabelImage(d + "/s.mha", c.image);
  const RunResult r = Spindrel({"s.mha", "-outbase", "s"}, d);
  ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
  if (c.folds != Folds::Either)
  {
    EXPECT_EQ(Contains(r.out, "]]] fold : constraint "), c.folds == Folds::Needed);
  }
  const Mesh surf = Load(d + "/s_surf.meta");
  const Mesh para = Load(d + "/s_para.meta");
  ASSERT_GT(surf.points.size(), 500u);
  ExpectOneToOneEqualAreaMap(surf, para);
  EXPECT_GT(SignedVolume(surf), 0.0);
}

INSTANTIATE_TEST_SUITE_P(
  Anatomy, SpindrelShapes,
  testing::Values(ShapeCase{"ellipsoid", {"--size", "24,24,24", "--ellipsoid", "12,12,12,8,6,5,1"}, Folds::Never},
                  ShapeCase{"cup", {"--size", "28,28,28", "--cup", "13.5,13.5,13.5,11,6.5,1"}, Folds::Needed},
                  ShapeCase{"bent_tube", {"--size", "42,30,12", "--tube", "21,5,5.5,17,3.6,170,1"}, Folds::Either},
                  ShapeCase{"peanut", {"--size", "30,24,20", "--peanut", "14.5,11.5,9.5,10,10.3,1,1,0.6,0.3"}, Folds::Never},
                  ShapeCase{"two_lobes", {"--size", "28,20,18", "--blob", "9,10,8.5,6,18,10,8.5,4.5,1"}, Folds::Never}),
  [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(SpindrelProgram, AMapThatStillFoldsIsRefused)
{
  // Twenty steps are too few to unfold the cup: the run says so, fails and writes nothing.
  const std::string d = ScratchDir("SpindrelFolded");
  MakeLabelImage(d + "/cup.mha", {"--size", "28,28,28", "--cup", "13.5,13.5,13.5,11,6.5,1"});
  const RunResult r = Spindrel({"cup.mha", "-outbase", "cup", "-iter", "20"}, d);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("no fold-free sphere map within 20 iterations: [0-9]+ quad corners folded "
                                                  "\\(deepest corner determinant -[0-9.e-]+, -[0-9.e-]+ of a quad's area")))
    << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
  EXPECT_FALSE(Contains(r.out, "Computing done"));
  EXPECT_FALSE(FileExists(d + "/cup_surf.meta"));
  EXPECT_FALSE(FileExists(d + "/cup_para.meta"));
}

// The evaluation loops run on several threads in chunks whose sums do not depend on the thread
// count: one thread, three and sixteen give the same progress lines and the same files, byte for
// byte. The peanut's net (1258 vertices, 1256 quads) has quads and vertices for three chunks at
// least, so every thread of three has its own; it converges in fewer steps than the bent tube.
TEST(SpindrelProgram, OutputIsTheSameOnEveryThreadCount)
{
  const std::string d = ScratchDir("SpindrelThreads");
  MakeLabelImage(d + "/t.mha", {"--size", "30,24,20", "--peanut", "14.5,11.5,9.5,10,10.3,1,1,0.6,0.3"});
  std::string firstOut;
  for (const std::string threads : {"1", "3", "16"})
  {
    SCOPED_TRACE(threads + " threads");
    const RunResult r = shapetest::Run({"env", "ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS=" + threads, Program("Spindrel"), "t.mha",
                             "-outbase", "t" + threads},
                            d, kTimeout);
    ASSERT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    // The direct solves print result code 0 and one solve in every progress line (the second
    // right after the restoration's rejected inequality, as the line's format has it).
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n  5 0 i1 +-?[0-9]e[-+][0-9]{2} +-?[0-9]*0 i1 ")));
    if (threads == "1")
    {
      firstOut = r.out;
      continue;
    }
    EXPECT_EQ(r.out, firstOut);
    EXPECT_EQ(ReadFile(d + "/t" + threads + "_para.meta"), ReadFile(d + "/t1_para.meta"));
    EXPECT_EQ(ReadFile(d + "/t" + threads + "_surf.meta"), ReadFile(d + "/t1_surf.meta"));
  }
}

TEST(SpindrelProgram, StartMapAndRestartFromAPreviousMap)
{
  const std::string d = EllipsoidDir("SpindrelRestart");
  const RunResult start = Spindrel({"e.mha", "-outbase", "o/s", "-iter", "0"}, d);
  ASSERT_EQ(start.exitCode, 0) << start.out;
  EXPECT_TRUE(Contains(start.out, "flag = "));
  const Mesh s = Load(d + "/o/s_para.meta");
  ASSERT_GT(s.points.size(), 2u);
  const Vec north = s.points.front(), south = s.points.back();
  EXPECT_NEAR(north[0], 0, 1e-6);
  EXPECT_NEAR(north[1], 0, 1e-6);
  EXPECT_NEAR(north[2], 1, 1e-6);
  EXPECT_NEAR(south[2], -1, 1e-6);
  EXPECT_NEAR(std::hypot(south[0], south[1]), 0, 1e-6);

  // Restarting from the written start map with no iterations gives the same files; no Laplace
  // start values are computed then.
  const RunResult again = Spindrel({"e.mha", "-outbase", "o/r", "-iter", "0", "-initPara", "o/s_para.meta"}, d);
  ASSERT_EQ(again.exitCode, 0) << again.out;
  EXPECT_FALSE(Contains(again.out, "flag = "));
  EXPECT_EQ(ReadFile(d + "/o/r_para.meta"), ReadFile(d + "/o/s_para.meta"));
  EXPECT_EQ(ReadFile(d + "/o/r_surf.meta"), ReadFile(d + "/o/s_surf.meta"));

  // A converged map restarts too (Spindrel's own output passes the checks).
  MakeLabelImage(d + "/small.mha", {"--size", "12,12,12", "--ellipsoid", "6,6,6,3,3,2,1"});
  ASSERT_EQ(Spindrel({"small.mha", "-outbase", "o/small"}, d).exitCode, 0);
  const RunResult fromFinal = Spindrel({"small.mha", "-outbase", "o/ff", "-iter", "1", "-initPara", "o/small_para.meta"}, d);
  EXPECT_EQ(fromFinal.exitCode, 0) << fromFinal.out;
  EXPECT_FALSE(Contains(fromFinal.out, "flag = "));

  const RunResult missing = Spindrel({"e.mha", "-outbase", "o/m", "-initPara", "o/nothere_para.meta"}, d);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(missing.out.empty());
  EXPECT_FALSE(FileExists(d + "/o/m_surf.meta"));
  EXPECT_FALSE(FileExists(d + "/o/m_para.meta"));
}

TEST(SpindrelProgram, RefusalsReportAndWriteNothing)
{
  const std::string d = ScratchDir("SpindrelRefusals");
  MakeLabelImage(d + "/two.mha", {"--size", "10,6,6", "--voxels", "1,2,2,2,6,2,2"});
  MakeLabelImage(d + "/const.mha", {"--size", "8,8,8", "--box", "0,0,0,7,7,7,1"});
  MakeLabelImage(d + "/torus.mha", {"--size", "24,24,12", "--torus", "12,12,6,6,2.5,1"});
  MakeLabelImage(d + "/torus1.mha", {"--size", "24,24,12", "--torus", "12,12,6,6,2.5,1", "--voxels", "1,2,2,2"});
  MakeLabelImage(d + "/small.mha", {"--size", "12,12,12", "--ellipsoid", "6,6,6,3,3,2,1"});
  ASSERT_EQ(Spindrel({"small.mha", "-outbase", "ok", "-iter", "0"}, d).exitCode, 0);
  // Images the image library would read with an extreme spacing (surface coordinates of inf) or
  // zero-filled after their end.
  {
    std::string text = shapetest::ReadFile(d + "/small.mha");
    const auto at = text.find("ElementSpacing = 1 1 1");
    ASSERT_NE(at, std::string::npos);
    shapetest::WriteFile(d + "/hugespacing.mha", std::string(text).replace(at, 22, "ElementSpacing = 1 1 -1e308"));
    MakeLabelImage(d + "/small.nii", {"--size", "12,12,12", "--ellipsoid", "6,6,6,3,3,2,1"});
    const std::string nii = shapetest::ReadFile(d + "/small.nii");
    shapetest::WriteFile(d + "/cut.nii", nii.substr(0, nii.size() - 100));
  }

  struct Case
  {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  const Case cases[] = {
    {{"two.mha"}, 255, "Euler Number : 16 - 12 = 4"},
    {{"small.mha", "-label", "7"}, 255, "Euler Number : 0 - 0 = 0"},
    {{"const.mha"}, 255, "Image empty"},
    {{"torus.mha"}, 255, "Warning: Euler equation not satisfied. Euler Number : 856 - 856 = 0"},
    {{"torus1.mha"}, 255, "not one connected piece"},
    {{"small.mha", "-initPara", "ok_surf.meta"}, 255, "not on the unit sphere"},
    {{"two.mha", "-initPara", "ok_para.meta"}, 255, "Euler Number : 16 - 12 = 4"},
    {{"missing.mha"}, 1, "Image file \"missing.mha\": cannot be read: No such file or directory"},
    {{"hugespacing.mha"}, 1, "not a usable voxel spacing"},
    {{"cut.nii"}, 1, "the file is cut short"},
    {{"small.mha", "-iter", "-3"}, 255, "the number of iterations must not be negative (-iter -3)"},
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-outbase", "fail"});
    const RunResult r = Spindrel(args, d);
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
    ASSERT_FALSE(c.message.empty());
    EXPECT_TRUE(Contains(r.out + r.err, c.message)) << r.out << r.err;
    EXPECT_FALSE(FileExists(d + "/fail_surf.meta"));
    EXPECT_FALSE(FileExists(d + "/fail_para.meta"));
  }

  // The parametrisation cannot be written (a folder holds its name): the run fails and takes
  // the surface mesh written just before with it, so no half pair is left.
  std::filesystem::create_directories(d + "/pair_para.meta");
  const RunResult w = Spindrel({"small.mha", "-iter", "0", "-outbase", "pair"}, d);
  EXPECT_EQ(w.exitCode, 255);
  EXPECT_FALSE(FileExists(d + "/pair_surf.meta"));

  // Writes cut short by a full disk (here a file-size limit) fail the same way: nothing is left,
  // whether the surface mesh or only the larger sphere map is cut.
  const long long surfaceSize = static_cast<long long>(ReadFile(d + "/ok_surf.meta").size());
  shapetest::ExpectCutWritesFail({Program("Spindrel"), "small.mha", "-iter", "0", "-outbase", "cut"},
                                 {"cut_surf.meta", "cut_para.meta"}, {0, 1000, surfaceSize}, d);

  // A start map with the wrong point count (another object's map) is refused as well.
  MakeLabelImage(d + "/other.mha", {"--size", "12,12,12", "--ellipsoid", "6,6,6,4,3,2,1"});
  const RunResult r = Spindrel({"other.mha", "-initPara", "ok_para.meta", "-outbase", "fail"}, d);
  EXPECT_EQ(r.exitCode, 255);
  EXPECT_TRUE(Contains(r.out, "initial parametrisation has")) << r.out;
  EXPECT_FALSE(FileExists(d + "/fail_surf.meta"));
}

TEST(SpindrelProgram, SpacingLabelsAndRepeatability)
{
  const std::string d = ScratchDir("SpindrelSpacing");
  MakeLabelImage(d + "/a.mha", {"--size", "12,12,12", "--ellipsoid", "6,6,6,3,3,2,1"});
  MakeLabelImage(d + "/b.mha", {"--size", "12,12,12", "--spacing", "2,1,1", "--ellipsoid", "6,6,6,3,3,2,1"});
  MakeLabelImage(d + "/two.mha", {"--size", "20,12,12", "--ellipsoid", "5,6,6,3,3,2,1", "--ellipsoid", "14,6,6,3,2,2,2"});
  // Full runs: a map cut off after a few steps may still fold (the first steps often do), and
  // Spindrel delivers no folded map.
  auto run = [&](std::vector<std::string> args) {
    const RunResult r = Spindrel(args, d);
    EXPECT_EQ(r.exitCode, 0) << r.out;
  };
  run({"a.mha", "-outbase", "a"});
  run({"a.mha", "-outbase", "a2"});
  run({"b.mha", "-outbase", "b"});
  run({"a.mha", "-outbase", "l", "-label", "65537"});
  run({"two.mha", "-outbase", "t", "-label", "2"});

  EXPECT_EQ(ReadFile(d + "/a_surf.meta"), ReadFile(d + "/a2_surf.meta"));
  EXPECT_EQ(ReadFile(d + "/a_para.meta"), ReadFile(d + "/a2_para.meta"));
  EXPECT_EQ(ReadFile(d + "/a_para.meta"), ReadFile(d + "/l_para.meta"));
  EXPECT_EQ(ReadFile(d + "/a_surf.meta"), ReadFile(d + "/l_surf.meta"));

  const Mesh a = Load(d + "/a_surf.meta"), b = Load(d + "/b_surf.meta");
  ASSERT_EQ(a.points.size(), b.points.size());
  for (size_t i = 0; i < a.points.size(); ++i)
  {
    EXPECT_FLOAT_EQ(b.points[i][0], 2 * a.points[i][0]);
    EXPECT_FLOAT_EQ(b.points[i][1], a.points[i][1]);
    EXPECT_FLOAT_EQ(b.points[i][2], a.points[i][2]);
  }
  EXPECT_EQ(ReadFile(d + "/a_para.meta"), ReadFile(d + "/b_para.meta"));

  // Only object 2 (x from 11 to 17): its net positions lie in 11..18.
  const Mesh t = Load(d + "/t_surf.meta");
  ASSERT_FALSE(t.points.empty());
  for (const Vec& p : t.points)
  {
    EXPECT_GE(p[0], 11.0);
    EXPECT_LE(p[0], 18.0);
  }
}

TEST(SpindrelProgram, UsageOptionDescriptionAndMissingValues)
{
  const std::string d = ScratchDir("SpindrelUsage");
  const std::vector<std::vector<std::string>> usageCalls = {{}, {"-usage"}, {"e.mha", "-help"}};
  for (const auto& args : usageCalls)
  {
    const RunResult r = Spindrel(args, d);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Spindrel $Revision: 1.10 $");
    EXPECT_TRUE(Contains(r.out, "\n-initPara meshfile   initialization of Parametrization, file has to be a mesh of same "
                                "triangle topology as the one extracted from the image\n"));
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "\n\n\n");
    EXPECT_EQ(r.out, "Spindrel $Revision: 1.10 $\n"
                     " computes spherical parametrization\n"
                     "\n"
                     "infile               input dataset\n"
                     "-outbase <basefile>  base filename for output\n"
                     "-iter <number>       number of iterations (default 500)\n"
                     "-label <number>      label id in input image (default 1)\n"
                     "-initPara meshfile   initialization of Parametrization, file has to be a mesh of same triangle "
                     "topology as the one extracted from the image\n"
                     "-v                   verbose mode \n"
                     "-vxml       Display an XML description on the standart output\n"
                     "\n"
                     "\n");
    EXPECT_EQ(r.err, "");
  }

  const RunResult x = Spindrel({"missing.mha", "-vxml"}, d);
  EXPECT_EQ(x.exitCode, 0);
  size_t blocks = 0;
  for (size_t p = x.out.find("<option>\n"); p != std::string::npos; p = x.out.find("<option>\n", p + 1))
    ++blocks;
  EXPECT_EQ(blocks, 4u);
  EXPECT_EQ(x.out.rfind("<option>\n<number>0</number>\n<name>filename</name>\n<tag></tag>\n", 0), 0u);
  EXPECT_TRUE(Contains(x.out, "<name>outbase</name>\n<tag>outbase</tag>\n<description>base filename for output</description>\n"
                              "<required>1</required>\n<nvalues>1</nvalues>\n<field>\n<name>outbaseName</name>\n"));
  EXPECT_TRUE(Contains(x.out, "<name>Label</name>\n<tag>label</tag>\n<description>First extract this label before "
                              "processing</description>\n<required>0</required>\n"));
  EXPECT_TRUE(Contains(x.out, "<name>iterValue</name>\n<description></description>\n<type>int</type>\n"));

  MakeLabelImage(d + "/e.mha", {"--size", "8,8,8", "--ellipsoid", "4,4,4,2,2,2,1"});
  const RunResult m = Spindrel({"e.mha", "-outbase"}, d);
  EXPECT_EQ(m.exitCode, 255);
  EXPECT_TRUE(Contains(m.err, "argument value of option \"-outbase\" is missing")) << m.err;
  EXPECT_TRUE(std::filesystem::is_empty(d) || !FileExists(d + "/_surf.meta"));

  // Without -outbase the base is the input name cut at its first ".", in the input's folder.
  std::filesystem::create_directories(d + "/run.2");
  MakeLabelImage(d + "/run.2/case1.nii.gz", {"--size", "8,8,8", "--ellipsoid", "4,4,4,2,2,2,1"});
  const RunResult v = Spindrel({"run.2/case1.nii.gz", "-iter", "0", "-v"}, d);
  EXPECT_EQ(v.exitCode, 0) << v.out;
  EXPECT_TRUE(FileExists(d + "/run.2/case1_surf.meta"));
  EXPECT_TRUE(FileExists(d + "/run.2/case1_para.meta"));
  EXPECT_EQ(v.out.substr(0, 16), "Reading Image: \n");
  EXPECT_TRUE(Contains(v.out, "Creating Para Surface Mesh: \n"));
}

} // namespace
