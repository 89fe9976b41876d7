// Tests of the template-point parametrisation alignment and its sample-points reader.

#include "TemplatePointParaAlignment.h"
#include "TestUtil.h"
#include "VantropeFixtures.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace vantropetest;

namespace
{

// Bends each of the 162 vertices of the level-4 sphere with a quadratic map and keeps their order
// and the triangles. Vertex i therefore has its parameter at index i of the parametrisation that
// Align builds from the same IcoSphere(4), which lets the tests look up a surface vertex in
// run.after. The unequal scales and the mixed terms take away the symmetries of the sphere.
TriMesh LumpySurface()
{
  return MapPoints(IcoSphere(4), [](const Vec3& p) {
    return Vec3{3 * p[0] + 0.5 * p[1] * p[1] + 4, 2 * p[1] + 0.3 * p[0] * p[2] - 1, p[2] + 0.4 * p[0] * p[0] + 2};
  });
}

// Angle about the z axis, moved from atan2's range of -pi to pi into 0 to 2 pi. A point meant for
// the zero meridian with y = -1e-12 comes out just below 2 pi, so a check for azimuth 0 has to
// accept both ends of the range.
double Azimuth(const Vec3& p)
{
  double phi = std::atan2(p[1], p[0]);
  return phi < 0 ? phi + 2 * M_PI : phi;
}

// Writes one skipped header line and then records of five tokens, such as "0 : x y z", the layout
// that ReadSamplePoints expects. Seventeen digits let each double read back exactly. The path is
// returned so that the call can stand inside a call of Align.
std::string PointsFile(const std::string& dir, const std::string& name, const std::vector<Vec3>& points)
{
  std::ostringstream text;
  text << "# sample points\n";
  for (size_t k = 0; k < points.size(); ++k)
    text << k << " : " << std::setprecision(17) << points[k][0] << " " << points[k][1] << " " << points[k][2] << "\n";
  const std::string path = dir + "/" + name;
  shapetest::WriteFile(path, text.str());
  return path;
}

// What one Align call leaves behind. Both point lists are in vertex order, so the same index in
// before and after is the same parameter.
struct AlignmentRun
{
  bool ok;
  std::string out;
  std::vector<Vec3> before;
  std::vector<Vec3> after;
};

// Builds fresh meshes for each run, because the call turns the parametrisation in place. Its
// points are therefore copied once before and once after the call, and the progress text is caught
// in a string to be compared.
AlignmentRun Align(const TriMesh& surface, const TriMesh& templ, const std::string& pointsFile)
{
  auto s = ToItkMesh(surface);
  auto para = ToItkMesh(IcoSphere(4));
  auto t = ToItkMesh(templ);
  AlignmentRun run;
  run.before = PointsOf(para);
  std::ostringstream out;
  run.ok = vantrope::AlignParametrizationToTemplatePoints(s, para, t, pointsFile, true, out);
  run.out = out.str();
  run.after = PointsOf(para);
  return run;
}

// The turn must be a rigid motion of the sphere: every pair of parameters keeps its angle.
void ExpectRigidTurn(const AlignmentRun& run)
{
  // The dot product of two unit vectors is the cosine of the angle between them. The strides 7 and
  // 11 pick 24 x 15 of the 162 x 162 pairs; where i equals j, as at 0, 77 and 154, the check
  // covers the length of the vector.
  const size_t n = run.before.size();
  for (size_t i = 0; i < n; i += 7)
    for (size_t j = 0; j < n; j += 11)
    {
      const auto& a = run.before;
      const auto& b = run.after;
      const double before = a[i][0] * a[j][0] + a[i][1] * a[j][1] + a[i][2] * a[j][2];
      const double after = b[i][0] * b[j][0] + b[i][1] * b[j][1] + b[i][2] * b[j][2];
      ASSERT_NEAR(before, after, 1e-9) << i << "," << j;
    }
}

} // namespace

TEST(VantropeSamplePoints, ReaderTakesTheFirstThreeCompleteRecords)
{
  const std::string dir = shapetest::ScratchDir("samplepoints");
  // The expected results fix the reading rules: the first line is dropped even if it holds
  // numbers, records are runs of five tokens that may cross line breaks, and whatever follows the
  // third record is ignored. A word in place of a coordinate, as in "4 x 6", gives the same
  // message as a file that ends early.
  struct Case
  {
    const char* text;
    bool ok;
    const char* message;
  } cases[] = {
      {"header\n1 a 1 2 3\n2 b 4 5 6\n3 c 7 8 9\n", true, ""},
      {"header\n1 a 1 2 3\n2 b 4 5 6\n3 c 7 8 9\n4 d 1 1 1\n5 e 2 2 2\n", true, ""},
      {"header line with words 1 2 3\n  1   a  1\n2\n3 2 b 4 5 6 3 c 7 8 9", true, ""},
      {"header\n1 a 1 2 3\n2 b 4 5 6\n", false, "Not enough points"},
      {"header\n1 a 1 2 3\n2 b 4 5 6\n3 c 7 8\n", false, "Not enough points"},
      {"header\n1 a 1 2 3\n2 b 4 x 6\n3 c 7 8 9\n", false, "Not enough points"},
      {"", false, "Not enough points"},
  };
  for (const auto& c : cases)
  {
    const std::string path = dir + "/p.samp";
    shapetest::WriteFile(path, c.text);
    vantrope::SamplePoints points;
    std::string message;
    EXPECT_EQ(vantrope::ReadSamplePoints(path, points, message), c.ok) << c.text;
    EXPECT_EQ(message, c.message) << c.text;
    if (c.ok)
    {
      // One value from each record, each at a different axis: 1 from (1, 2, 3), 5 from (4, 5, 6)
      // and 9 from (7, 8, 9). Swapped records or axes would show here.
      EXPECT_EQ(points[0][0], 1);
      EXPECT_EQ(points[1][1], 5);
      EXPECT_EQ(points[2][2], 9);
    }
  }
  vantrope::SamplePoints points;
  std::string message;
  EXPECT_FALSE(vantrope::ReadSamplePoints(dir + "/missing.samp", points, message));
  EXPECT_EQ(message, "Error reading flipRegPoints file");
}

TEST(VantropeTemplatePoints, TemplateVerticesGoToThePoleAndTheZeroMeridian)
{
  const TriMesh surface = LumpySurface();
  const std::string dir = shapetest::ScratchDir("templatepoints");
  // Vertices 20, 40 and 60 of the template (= the surface).
  const std::vector<size_t> ids = {20, 40, 60};
  const std::string file = PointsFile(dir, "t.samp", {surface.points[20], surface.points[40], surface.points[60]});
  const AlignmentRun run = Align(surface, surface, file);
  ASSERT_TRUE(run.ok) << run.out;
  EXPECT_NEAR(run.after[ids[0]][0], 0.0, 1e-9);
  EXPECT_NEAR(run.after[ids[0]][1], 0.0, 1e-9);
  EXPECT_NEAR(run.after[ids[0]][2], 1.0, 1e-9);
  const double phi1 = Azimuth(run.after[ids[1]]);
  const double phi2 = Azimuth(run.after[ids[2]]);
  // Both azimuth 0 and azimuth pi are right for the second vertex, depending on where the third
  // one lies; the next test pins down which of them is taken.
  const bool half = std::abs(phi1 - M_PI) < 1e-9;
  EXPECT_TRUE(half || phi1 < 1e-9 || phi1 > 2 * M_PI - 1e-9) << phi1;
  // The third vertex ends on the half of the sphere with azimuths from 0 to pi.
  EXPECT_LE(phi2, M_PI + 1e-9);
  ExpectRigidTurn(run);
  // The match stops after the comma because the azimuth of a point at the pole has no meaning;
  // only its theta of 0 is fixed.
  EXPECT_NE(run.out.find("Reading in flipRegPoints\nCalculating parameter rotation\nFinal param.s of template "
                         "points: \nThetaPhi[0] = (0,"),
            std::string::npos)
      << run.out;
}

TEST(VantropeTemplatePoints, ThirdPointMoreThanHalfATurnAwayPutsTheSecondAtPi)
{
  const TriMesh surface = LumpySurface();
  const std::string dir = shapetest::ScratchDir("templatehalf");
  // Find a pair (b, c) that needs the half turn and one that does not, with vertex 20 at the pole.
  const std::vector<Vec3> para = IcoSphere(4).points;
  for (bool wantHalf : {true, false})
  {
    // Zero stands for "no pair found yet" and ends the outer loop once it changes. The search
    // starts at vertex 30, so a real hit can't be mistaken for it.
    size_t b = 0, c = 0;
    for (size_t i = 30; i < para.size() && b == 0; ++i)
      for (size_t j = i + 1; j < para.size(); ++j)
      {
        // Azimuths about the pole vertex 20, measured in a frame whose z axis is vertex 20.
        const Vec3 z = para[20];
        // Takes the x axis, removes its part along z and completes the frame with y = z cross x.
        // Another start direction would only shift all azimuths by the same amount, which cancels
        // in the difference d.
        Vec3 x = {1, 0, 0};
        const double dx = x[0] * z[0];
        x = normalized({x[0] - dx * z[0], -dx * z[1], -dx * z[2]});
        const Vec3 y = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
        auto az = [&](const Vec3& p) {
          double a = std::atan2(p[0] * y[0] + p[1] * y[1] + p[2] * y[2], p[0] * x[0] + p[1] * x[1] + p[2] * x[2]);
          return a < 0 ? a + 2 * M_PI : a;
        };
        // The turn from b to c about the pole, brought into the range from 0 to 2 pi. Azimuths 6.0
        // and 0.5 give -5.5, which becomes 0.78.
        double d = az(para[j]) - az(para[i]);
        if (d < 0)
          d += 2 * M_PI;
        // With b at azimuth 0, c would land at d. For d = 4 that is beyond pi, so b has to go to
        // pi, which puts c at pi + 4 - 2 pi = 0.86. The margin of 0.3 keeps rounding near 0 and pi
        // from changing the choice.
        if ((wantHalf && d > M_PI + 0.3) || (!wantHalf && d < M_PI - 0.3 && d > 0.3))
        {
          b = i;
          c = j;
          break;
        }
      }
    ASSERT_NE(b, 0u);
    const std::string file = PointsFile(dir, wantHalf ? "half.samp" : "whole.samp",
                                        {surface.points[20], surface.points[b], surface.points[c]});
    const AlignmentRun run = Align(surface, surface, file);
    ASSERT_TRUE(run.ok) << run.out;
    const double phi1 = Azimuth(run.after[b]);
    EXPECT_LE(Azimuth(run.after[c]), M_PI + 1e-9);
    if (wantHalf)
      EXPECT_NEAR(phi1, M_PI, 1e-9);
    else
      EXPECT_TRUE(phi1 < 1e-9 || phi1 > 2 * M_PI - 1e-9) << phi1;
    EXPECT_NEAR(run.after[20][2], 1.0, 1e-9);
  }
}

TEST(VantropeTemplatePoints, RegistrationCarriesTemplatePointsIntoTheCase)
{
  const TriMesh surface = LumpySurface();
  // The template is the case turned and moved; its points are given in its own space.
  const Mat3 R = Rotation({1, 1, 0}, 0.15);
  const TriMesh templ = MapPoints(surface, [&](const Vec3& p) {
    const Vec3 r = Apply(R, p);
    return Vec3{r[0] + 0.3, r[1] - 0.2, r[2] + 0.1};
  });
  const std::string dir = shapetest::ScratchDir("templatemoved");
  const std::string file = PointsFile(dir, "t.samp", {templ.points[20], templ.points[40], templ.points[60]});
  const AlignmentRun run = Align(surface, templ, file);
  ASSERT_TRUE(run.ok) << run.out;
  // The points file holds template coordinates, so the right vertex is found only once the
  // template has been brought onto the case. On the unit sphere z = 1 already means the pole, so x
  // and y need no check.
  EXPECT_NEAR(run.after[20][2], 1.0, 1e-9) << "vertex 20 of the case must be found for template vertex 20";
}

TEST(VantropeTemplatePoints, MissingOrShortPointsFileFails)
{
  const TriMesh surface = LumpySurface();
  const std::string dir = shapetest::ScratchDir("templatefail");
  // An empty file name is refused before reading starts: the expected text has no "Reading in"
  // line, unlike that of the two-point file below.
  AlignmentRun run = Align(surface, surface, "");
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "Need flipRegPoints along with flipRegTemplate\n");
  // Compared exactly, since a failed alignment must leave the parameters as they were, not turned
  // part of the way.
  EXPECT_EQ(run.before, run.after);

  run = Align(surface, surface, PointsFile(dir, "two.samp", {surface.points[1], surface.points[2]}));
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.out, "Reading in flipRegPoints\nNot enough points\n");
  EXPECT_EQ(run.before, run.after);
}
