// Black-box tests of the Vantrope program on generated fixtures: an icosahedral sphere of level 8 as
// parametrisation and surfaces that are known maps of it.

#include "MetaMeshIO.h"
#include "TestUtil.h"
#include "VantropeFixtures.h"
#include "VellumorAttributeIO.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

using namespace vantropetest;
using shapetest::FileExists;
using shapetest::ReadFile;
using shapetest::Run;
using shapetest::RunResult;
using MeshType = shape::FloatMeshType;

namespace
{

// An oblique axis, so that no axis of the ellipsoid falls on a coordinate axis and a mixed-up axis
// can't go unnoticed.
const Mat3 kQ = Rotation({1, 2, 3}, 0.6);
// Coordinates stay below 10 so that the files' six significant digits keep five decimals.
const Vec3 kT = {1, -0.5, 0.3};
// Three different lengths give the ellipse alignment a single right order: 3 along x, 2 along y
// and 1 along z.
const Vec3 kAxes = {1, 2, 3};

// f(p) = Q diag(1,2,3) p + t
Vec3 Ellipsoid(const Vec3& p)
{
  const Vec3 r = Apply(kQ, {kAxes[0] * p[0], kAxes[1] * p[1], kAxes[2] * p[2]});
  return {r[0] + kT[0], r[1] + kT[1], r[2] + kT[2]};
}

// The ellipsoid with exact degree-2 terms added: no symmetry left for the flips to hide behind.
Vec3 Asymmetric(const Vec3& p)
{
  const Vec3 q = {p[0] + 0.4 * p[0] * p[1], 2 * p[1] + 0.3 * p[1] * p[2], 3 * p[2] + 0.5 * p[0] * p[2]};
  const Vec3 r = Apply(kQ, q);
  return {r[0] + kT[0], r[1] + kT[1], r[2] + kT[2]};
}

// The rigid motion between the surface and its moved copy. The template test expects the transpose
// of this rotation in the transform file.
const Mat3 kMoveR = Rotation({-1, 0.5, 2}, 1.1);
const Vec3 kMoveT = {-2, 0.7, 0.1};

// Paths of one test's inputs. The folder "out" below dir starts empty, so a test can compare its
// listing with the exact set of outputs; runs that only prepare something write to dir itself.
struct Fixtures
{
  std::string dir;
  std::string para, surf, moved, asym;
};

void Write(const TriMesh& mesh, const std::string& path)
{
  shape::WriteMetaMesh<MeshType>(ToItkMesh(mesh), path);
}

// Writes the level-8 sphere of 642 points and three surfaces mapped from it. All of them keep its
// vertex order, so the one parametrisation file fits each surface.
Fixtures MakeFixtures(const std::string& name)
{
  Fixtures f;
  f.dir = shapetest::ScratchDir(name);
  std::filesystem::create_directories(f.dir + "/out");
  const TriMesh sphere = IcoSphere(8);
  f.para = f.dir + "/para.meta";
  f.surf = f.dir + "/surf.meta";
  f.moved = f.dir + "/moved.meta";
  f.asym = f.dir + "/asym.meta";
  Write(sphere, f.para);
  Write(MapPoints(sphere, Ellipsoid), f.surf);
  Write(MapPoints(sphere,
                  [](const Vec3& p) {
                    // First the ellipsoid map, then the motion: the copy differs from the plain
                    // surface by a rotation and a shift only, so the alignment can bring it back
                    // exactly.
                    const Vec3 r = Apply(kMoveR, Ellipsoid(p));
                    return Vec3{r[0] + kMoveT[0], r[1] + kMoveT[1], r[2] + kMoveT[2]};
                  }),
        f.moved);
  Write(MapPoints(sphere, Asymmetric), f.asym);
  return f;
}

RunResult Vantrope(const std::vector<std::string>& args)
{
  std::vector<std::string> argv = {shapetest::Program("Vantrope")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, "", 120);
}

// Degree 4 means (4 + 1)^2 = 25 coefficients, and level 3 means 10 x 3^2 + 2 = 92 points and 20 x
// 3^2 = 180 triangles. The counts in the tests below rest on these two values.
std::vector<std::string> Basic(const std::string& surf, const std::string& para, const std::string& base)
{
  return {surf, para, "-outbase", base, "-korvelDegree", "4", "-subdivLevel", "3"};
}

// The first list is taken by value, so the caller's arguments stay as they are.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b)
{
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lists the direct entries by name, folders included, and as a set, so that whole listings can be
// compared regardless of the order in which the file system returns them.
std::set<std::string> FilesIn(const std::string& dir)
{
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

std::vector<Vec3> ReadPoints(const std::string& path)
{
  return PointsOf(shape::ReadMetaMesh<MeshType>(path));
}

// The coefficient triples of a coefficient file, read independently of the library's reader.
std::vector<Vec3> ReadCoefficients(const std::string& path)
{
  const std::string text = ReadFile(path);
  std::vector<Vec3> coefs;
  // Matches braces around exactly three numbers. The opening "{ 25," isn't taken for a triple,
  // because a brace follows its comma instead of a second number.
  const std::regex entry(R"(\{\s*([-0-9.eE+]+)\s*,\s*([-0-9.eE+]+)\s*,\s*([-0-9.eE+]+)\s*\})");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
    coefs.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  return coefs;
}

// Sign of flip k (1..7) at coefficient index j, from the sphere's half turns and mirror.
double FlipSign(int k, int j)
{
  // Degree l starts at index l^2 and has 2l + 1 entries: order 0, then a cosine and a sine for
  // each order m from 1 to l. Index 7 gives l = 2, q = 3 and m = 2, a cosine.
  const int l = static_cast<int>(std::floor(std::sqrt(static_cast<double>(j))));
  const int q = j - l * l;                 // 0 order-0, odd cosine, even sine
  const int m = (q + 1) / 2;
  const bool sine = q > 0 && q % 2 == 0;
  auto pow1 = [](int e) { return e % 2 == 0 ? 1.0 : -1.0; };
  // Signs for the three half turns. Two of them in a row make the third, so u0 * u1 equals u2 for
  // each entry: index 5 (l = 2, m = 1, cosine) has -1, 1 and -1.
  const double u0 = q == 0 ? pow1(l) : sine ? pow1(l + m + 1) : pow1(l + m);
  const double u1 = q == 0 ? pow1(l) : sine ? pow1(l + 1) : pow1(l);
  const double u2 = pow1(m);
  // The mirror turns phi into -phi, which leaves the cosines alone and negates the sines.
  const double reflect = sine ? -1.0 : 1.0;
  // Flips 5 to 7 are the mirror joined with one of the half turns, so their signs are products.
  // Any other number leaves the coefficients unchanged.
  switch (k)
  {
    case 1: return u0;
    case 2: return u1;
    case 3: return u2;
    case 4: return reflect;
    case 5: return reflect * u0;
    case 6: return reflect * u1;
    case 7: return reflect * u2;
  }
  return 1.0;
}

} // namespace

TEST(VantropeProgram, ExpansionWritesTheNineOutputs)
{
  const Fixtures f = MakeFixtures("nine");
  const RunResult r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/e"), {"-paraOut"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  const std::set<std::string> expected = {"eKORVEL.meta",        "eKORVEL.coef",     "eKORVEL_ellalign.meta",
                                          "eKORVEL_ellalign.coef", "e_para.meta",      "e_paraPhi.txt",
                                          "e_paraPhiHalf.txt",   "e_paraTheta.txt",  "e_paraMix.txt"};
  EXPECT_EQ(FilesIn(f.dir + "/out"), expected) << "nothing else, no temporary files left behind";

  const std::string coef = ReadFile(f.dir + "/out/eKORVEL.coef");
  // Searching backwards from position 0 can only succeed at the very start, so this is a test for
  // a prefix: the file must open with the number of coefficients.
  EXPECT_EQ(coef.rfind("{ 25,", 0), 0u) << coef.substr(0, 20);
  ASSERT_GE(coef.size(), 2u);
  EXPECT_EQ(coef.substr(coef.size() - 2), "}}");
  EXPECT_EQ(ReadCoefficients(f.dir + "/out/eKORVEL.coef").size(), 25u);

  auto mesh = shape::ReadMetaMesh<MeshType>(f.dir + "/out/eKORVEL.meta");
  EXPECT_EQ(mesh->GetNumberOfPoints(), 92u);
  EXPECT_EQ(mesh->GetNumberOfCells(), 180u);
  // Every reconstructed point lies on the original ellipsoid.
  const Mat3 Qt = Transposed(kQ);
  // Taking off the shift and then the rotation leads back to the ellipsoid with semi-axes 1, 2 and
  // 3, whose equation gives 1 for a point on it. This holds wherever on the surface the point was
  // sampled.
  for (const Vec3& p : PointsOf(mesh))
  {
    const Vec3 u = Apply(Qt, {p[0] - kT[0], p[1] - kT[1], p[2] - kT[2]});
    const double e = std::pow(u[0] / 1, 2) + std::pow(u[1] / 2, 2) + std::pow(u[2] / 3, 2);
    ASSERT_NEAR(e, 1.0, 1e-4) << p[0] << " " << p[1] << " " << p[2];
  }
  // The ellipse-aligned reconstruction: centred, long axis along x, middle along y, short along z.
  const auto aligned = ReadPoints(f.dir + "/out/eKORVEL_ellalign.meta");
  ASSERT_EQ(aligned.size(), 92u);
  Vec3 centroid = {0, 0, 0};
  // The same equation with the semi-axes in the order 3, 2, 1. It would fail if two axes had been
  // exchanged, and the mean of the points shows that the centre has moved to the origin.
  for (const Vec3& p : aligned)
  {
    const double e = std::pow(p[0] / 3, 2) + std::pow(p[1] / 2, 2) + std::pow(p[2], 2);
    ASSERT_NEAR(e, 1.0, 1e-4) << p[0] << " " << p[1] << " " << p[2];
    for (int d = 0; d < 3; ++d)
      centroid[d] += p[d] / aligned.size();
  }
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(centroid[d], 0.0, 1e-4);
  EXPECT_EQ(ReadCoefficients(f.dir + "/out/eKORVEL_ellalign.coef").size(), 25u);

  // Sphere mesh and its four colourings.
  const auto sphere = ReadPoints(f.dir + "/out/e_para.meta");
  ASSERT_EQ(sphere.size(), 92u);
  for (const char* name : {"e_paraPhi.txt", "e_paraPhiHalf.txt", "e_paraTheta.txt", "e_paraMix.txt"})
  {
    const std::string text = ReadFile(f.dir + "/out/" + name);
    const std::string header = "NUMBER_OF_POINTS = 92\nDIMENSION = 1\nTYPE = Scalar\n";
    ASSERT_EQ(text.substr(0, header.size()), header) << name;
    // All that follows the three header lines. The checks below want the numbers on one line, with
    // neither a line end nor a space after the last.
    const std::string values = text.substr(header.size());
    EXPECT_EQ(values.find('\n'), std::string::npos) << name << ": the values stand on one line without a line end";
    EXPECT_NE(values.back(), ' ');
    std::istringstream in(values);
    std::vector<double> v;
    double x;
    while (in >> x)
      v.push_back(x);
    ASSERT_EQ(v.size(), 92u) << name;
    // Vertex 0 of the icosahedron is (-a, 0, b): phi = atan2(0, -a) + pi = 2 pi.
    const double a = 0.5257311121191336, b = 0.8506508083520399;
    // Theta at vertex 0: b / a = 1.618, whose arc tangent is 1.017, and a quarter turn more gives
    // 2.588.
    const double theta0 = std::atan(b / a) + M_PI / 2;
    // The four files are told apart by their value at vertex 0: about 6.283 for Phi, 0 for
    // PhiHalf, 2.588 for Theta and 0.824 for Mix.
    const double expected0 = std::string(name) == "e_paraPhi.txt"       ? 2 * M_PI
                             : std::string(name) == "e_paraPhiHalf.txt" ? 0.0
                             : std::string(name) == "e_paraTheta.txt"   ? theta0
                                                                        : theta0 / M_PI;
    EXPECT_NEAR(v[0], expected0, 1e-8) << name;

    // The viewer's reader takes the file as one scalar per sphere vertex.
    VellumorAttributeIO io;
    io.SetFileName(f.dir + "/out/" + name);
    ASSERT_TRUE(io.ReadAttributes()) << name;
    EXPECT_EQ(io.GetAttributes()->GetNumberOfComponents(), 1) << name;
    ASSERT_EQ(io.GetAttributes()->GetNumberOfTuples(), 92) << name;
    // The last of the 92 values shows that the reader went through the whole line. It is compared
    // as a float, the type in which the reader keeps it.
    EXPECT_FLOAT_EQ(io.GetAttributes()->GetValue(91), static_cast<float>(v[91])) << name;
  }

  // An attribute file that cannot be written ends the run with -1; the files before it stay, no
  // temporary file is left behind.
  const std::string failing = f.dir + "/failing";
  // A folder under the name of the third colouring keeps the program from putting a file there,
  // while the outputs before it can still be written.
  std::filesystem::create_directories(failing + "/z_paraTheta.txt");
  const RunResult w = Vantrope(Plus(Basic(f.surf, f.para, failing + "/z"), {"-paraOut"}));
  // An exit status keeps only eight bits, so -1 arrives as 255.
  EXPECT_EQ(w.exitCode, 255);
  EXPECT_NE(w.err.find("Error: "), std::string::npos) << w.err;
  EXPECT_NE(w.err.find("z_paraTheta.txt\" failed."), std::string::npos) << w.err;
  // The entry z_paraTheta.txt is the folder made above. The Mix file is not in the list, because
  // the run ended before reaching it.
  EXPECT_EQ(FilesIn(failing), (std::set<std::string>{"zKORVEL.meta", "zKORVEL.coef", "zKORVEL_ellalign.meta",
                                                     "zKORVEL_ellalign.coef", "z_para.meta", "z_paraPhi.txt",
                                                     "z_paraPhiHalf.txt", "z_paraTheta.txt"}));
}

TEST(VantropeProgram, WithoutParaAlignTheSamplesAreTheSurfaceAtTheAntipodes)
{
  const Fixtures f = MakeFixtures("noparaalign");
  // The sphere vertices of level 3, from a run that writes them.
  RunResult r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/sphere"), {"-paraOut"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Read from beside the "out" folder, which must hold nothing but the files of the second run
  // when it is listed.
  const auto sphere = ReadPoints(f.dir + "/sphere_para.meta");

  r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/n"), {"-NoParaAlign", "-procTransform", f.dir + "/out/n.tfm"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(FilesIn(f.dir + "/out"), (std::set<std::string>{"nKORVEL.meta", "nKORVEL.coef"}))
      << "no ellipse-aligned outputs, and no transform without a template";
  const auto points = ReadPoints(f.dir + "/out/nKORVEL.meta");
  ASSERT_EQ(points.size(), sphere.size());
  // Both runs use level 3, so they visit the same 92 directions in the same order, and point k can
  // be compared with the map of the k-th sphere vertex turned to its opposite.
  for (size_t k = 0; k < points.size(); ++k)
  {
    const Vec3 e = Ellipsoid({-sphere[k][0], -sphere[k][1], -sphere[k][2]});
    for (int d = 0; d < 3; ++d)
      ASSERT_NEAR(points[k][d], e[d], 1e-4) << "point " << k;
  }
}

TEST(VantropeProgram, MovedCopyIsAlignedOntoTheTemplate)
{
  const Fixtures f = MakeFixtures("procrustes");
  // The reconstruction of the unmoved surface serves as template. It has the same level and
  // parametrisation as the moved copy, so after alignment the two must agree point by point and
  // not just in shape.
  RunResult r = Vantrope(Basic(f.surf, f.para, f.dir + "/e"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string templ = f.dir + "/eKORVEL.meta";

  r = Vantrope(Plus(Basic(f.moved, f.para, f.dir + "/out/m"),
                    {"-regTemplate", templ, "-procTransform", f.dir + "/out/m.tfm", "-paraOut", "-v"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto expected = ReadPoints(templ);
  const auto aligned = ReadPoints(f.dir + "/out/mKORVEL_procalign.meta");
  ASSERT_EQ(aligned.size(), expected.size());
  for (size_t k = 0; k < aligned.size(); ++k)
    for (int d = 0; d < 3; ++d)
      ASSERT_NEAR(aligned[k][d], expected[k][d], 1e-4) << "point " << k;

  // The transform file holds an affine transform whose matrix undoes the rotation of the copy.
  const std::string tfm = ReadFile(f.dir + "/out/m.tfm");
  EXPECT_NE(tfm.find("AffineTransform_double_3_3"), std::string::npos) << tfm;
  std::smatch m;
  // The line break in front of "Parameters:" matters: without it the pattern would also match
  // inside the "FixedParameters:" line of an ITK transform file.
  ASSERT_TRUE(std::regex_search(tfm, m, std::regex("\nParameters:([^\n]*)"))) << tfm;
  std::istringstream in(m[1].str());
  std::vector<double> parameters;
  double v;
  while (in >> v)
    parameters.push_back(v);
  // ITK stores an affine transform as nine matrix entries, row by row, followed by the three of
  // the translation. Entry (i, j) is therefore at 3i + j; entry (1, 2) is number 5.
  ASSERT_EQ(parameters.size(), 12u);
  const Mat3 inverse = Transposed(kMoveR);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(parameters[3 * i + j], inverse[i][j], 1e-5);

  // Progress lines in their order.
  size_t at = 0;
  for (const char* line : {"Preprocessing done", "computing par aligned data", "saving par aligned data",
                           "saving par aligned coefs", "generating ellipse aligned data",
                           "writing ellipse aligned data", "writing proc aligned data", "writing para mesh data"})
  {
    // Each search starts at the previous hit, so a line that was printed too early isn't found and
    // the loop checks the order as well as the presence.
    const size_t next = r.out.find(std::string(line) + "\n", at);
    ASSERT_NE(next, std::string::npos) << line << " in\n" << r.out;
    at = next;
  }

  // Rotation switched off: the copy is only moved, centroid onto centroid.
  r = Vantrope(Plus(Basic(f.moved, f.para, f.dir + "/out/t"), {"-regTemplate", templ, "-procRotationOff"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto moved = ReadPoints(f.dir + "/out/tKORVEL.meta");
  const auto translated = ReadPoints(f.dir + "/out/tKORVEL_procalign.meta");
  // c1 is the centroid of the template and c2 that of the copy before alignment. Without rotation
  // each point must be its old position minus c2 plus c1, so the copy keeps its turned attitude.
  Vec3 c1{0, 0, 0}, c2{0, 0, 0};
  for (size_t k = 0; k < expected.size(); ++k)
    for (int d = 0; d < 3; ++d)
    {
      c1[d] += expected[k][d] / expected.size();
      c2[d] += moved[k][d] / moved.size();
    }
  for (size_t k = 0; k < moved.size(); ++k)
    for (int d = 0; d < 3; ++d)
      ASSERT_NEAR(translated[k][d], moved[k][d] - c2[d] + c1[d], 1e-4);

  // A transform file that cannot be written is reported and the run goes on, but ends as failed.
  r = Vantrope(Plus(Basic(f.moved, f.para, f.dir + "/out/w"),
                    {"-regTemplate", templ, "-procTransform", f.dir + "/no/such/dir/w.tfm"}));
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("Non-fatal exception while trying to write the Procrustes affine transform\n"),
            std::string::npos)
      << r.err;
  // The aligned mesh is written after the transform file, so its presence shows that the run
  // carried on past the failed write.
  EXPECT_TRUE(FileExists(f.dir + "/out/wKORVEL_procalign.meta"));
}

TEST(VantropeProgram, InvalidInputsAreRefusedBeforeAnyOutput)
{
  const Fixtures f = MakeFixtures("reject");
  // Inputs that do not fit together.
  const TriMesh sphere7 = IcoSphere(7);
  Write(sphere7, f.dir + "/para7.meta");
  // These two have 42 and 92 points. The first fails the size check at level 3; the second passes
  // it, so its case gets as far as the check for triangles.
  Write(IcoSphere(2), f.dir + "/level2.meta");
  Write(IcoSphere(3), f.dir + "/level3.meta");
  // The surface with an empty cell list.
  {
    // Keeps the header and all 642 points and replaces only the cell section, so the mesh still
    // matches the parametrisation and is refused for nothing but its missing triangles.
    const std::string surface = ReadFile(f.surf);
    shapetest::WriteFile(f.dir + "/pointsonly.meta",
                         surface.substr(0, surface.find("CellType = ")) + "CellType = TRI\nNCells = 0\nCells = \n");
  }
  // A complete points file, so the case that uses it can't be refused for its points instead of
  // the triangles.
  shapetest::WriteFile(f.dir + "/three.samp", "# points\n0 : 1 0 0\n1 : 0 1 0\n2 : 0 0 1\n");
  shapetest::WriteFile(f.dir + "/three.coef", "{ 3,{1.0, 2.0, 3.0},\n{0.1, 0.2, 0.3},\n{0.4, 0.5, 0.6}}");
  shapetest::WriteFile(f.dir + "/garbage.meta", "this is not a mesh\n");
  // A mesh whose first triangle names a point that does not exist.
  shapetest::WriteFile(f.dir + "/broken.meta",
                       std::regex_replace(ReadFile(f.dir + "/level2.meta"), std::regex("\n0 (\\d+) (\\d+) (\\d+) \n"),
                                          "\n0 $1 $2 999 \n", std::regex_constants::format_first_only));

  // Every case starts from a valid command line and changes one thing (or two, which are both
  // told); the messages name the reason. The surface has 642 points: 25 x 25 coefficients, degree
  // 24, at most.
  const std::string supports = "surface mesh \"" + f.surf + "\" of 642 points supports degree 24 at most";
  // Degree 30 needs 31 x 31 = 961 coefficients for 642 points; degree 24 needs 625 and still fits,
  // while 25 would need 676. When the surface can't be read its point count is unknown, so the
  // message about degree 0 then ends right after the number.
  struct Case
  {
    const char* what;
    // Degree and level are kept as text because they go straight onto the command line.
    std::string surf, para, degree, level;
    std::vector<std::string> extra;
    std::vector<std::string> reasons; // on standard output or error
  } cases[] = {
      {"point counts differ", f.surf, f.dir + "/para7.meta", "4", "3", {},
       {"has 642 points, parametrisation mesh \"" + f.dir + "/para7.meta\" has 492"}},
      {"degree 0", f.surf, f.para, "0", "3", {},
       {"the degree of the expansion (-korvelDegree) must be between 1 and 85, not 0; " + supports}},
      {"degree absurd", f.surf, f.para, "86", "3", {},
       {"the degree of the expansion (-korvelDegree) must be between 1 and 85, not 86; " + supports}},
      {"level 0", f.surf, f.para, "4", "0", {}, {"the subdivision level (-subdivLevel) must be at least 1, not 0"}},
      {"level negative", f.surf, f.para, "4", "-2", {},
       {"the subdivision level (-subdivLevel) must be at least 1, not -2"}},
      {"level and degree", f.surf, f.para, "86", "0", {},
       {"the subdivision level (-subdivLevel) must be at least 1, not 0", "must be between 1 and 85, not 86; " + supports}},
      {"fewer points than coefficients", f.surf, f.para, "30", "3", {},
       {"has 642 points, fewer than the 961 coefficients of degree 30; it supports degree 24 at most"}},
      {"flip template of degree 0", f.surf, f.para, "4", "3", {"-flipTemplate", f.dir + "/three.coef"},
       {"holds 3 coefficients; at least 4 (degree 1) are needed"}},
      {"flip template missing", f.surf, f.para, "4", "3", {"-flipTemplate", f.dir + "/none.coef"},
       {"Coef file couldn't be open"}},
      {"registration template of another level", f.surf, f.para, "4", "3", {"-regTemplate", f.dir + "/level2.meta"},
       {"has 42 points; a reconstruction at subdivision level 3 has 92"}},
      {"flip-registration template of another level", f.surf, f.para, "4", "3",
       {"-flipRegTemplate", f.dir + "/level2.meta"}, {"has 42 points; a reconstruction at subdivision level 3 has 92"}},
      {"surface without triangles for the template registration", f.dir + "/pointsonly.meta", f.para, "4", "3",
       {"-flipRegTemplate", f.dir + "/level3.meta", "-flipRegPoints", f.dir + "/three.samp"},
       {"has no triangles; the registration to a flipRegTemplate needs them"}},
      {"surface is not a mesh", f.dir + "/garbage.meta", f.para, "4", "3", {},
       {"\"this is not a mesh\" is not a \"Key = value\" header line"}},
      {"surface does not exist", f.dir + "/none.meta", f.para, "4", "3", {}, {"cannot be read: No such file"}},
      {"surface does not exist and degree 0", f.dir + "/none.meta", f.para, "0", "3", {},
       {"cannot be read: No such file", "must be between 1 and 85, not 0\n"}},
      {"parametrisation is not on the sphere", f.surf, f.surf, "4", "3", {},
       {"point 0 is not on the unit sphere; a parametrisation mesh is needed"}},
      {"triangle names a missing point", f.surf, f.para, "4", "2", {"-regTemplate", f.dir + "/broken.meta"},
       {"cell 0 names point 999, which does not exist"}},
  };
  // Guards the replacement that damages the mesh: if its pattern matched no cell line, the two
  // files would be equal and the last case would test a good template.
  ASSERT_NE(ReadFile(f.dir + "/broken.meta"), ReadFile(f.dir + "/level2.meta")) << "fixture must be broken";
  int n = 0;
  for (const auto& c : cases)
  {
    // A folder for each case, so that a file left by one can't be blamed on another.
    const std::string out = f.dir + "/out" + std::to_string(n++);
    std::filesystem::create_directories(out);
    const auto args = Plus({c.surf, c.para, "-outbase", out + "/x", "-korvelDegree", c.degree, "-subdivLevel", c.level},
                           c.extra);
    const RunResult r = Vantrope(args);
    EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.out << r.err;
    // The reasons are looked for in both streams together, so it doesn't matter on which of them
    // the program reports. A case with two faults must name both.
    for (const auto& reason : c.reasons)
      EXPECT_NE((r.out + r.err).find(reason), std::string::npos) << c.what << ": " << reason << "\n" << r.out << r.err;
    EXPECT_TRUE(FilesIn(out).empty()) << c.what << ": wrote output";
  }
  // The same level-2 template without the damage is accepted.
  const RunResult r = Vantrope({f.surf, f.para, "-outbase", f.dir + "/ok", "-korvelDegree", "4", "-subdivLevel", "2",
                                "-regTemplate", f.dir + "/level2.meta"});
  // The counterpart to the refused cases: the template is the same one at the level it fits, which
  // shows that the damaged cell was the reason for the last refusal.
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// A full disk (here a file-size limit) that cuts the first output: the run fails and leaves no
// output, not even a cut one under its final name.
TEST(VantropeProgram, WriteCutShortFailsAndLeavesNothing)
{
  const Fixtures f = MakeFixtures("cut");
  std::vector<std::string> outputs;
  for (const char* suffix : {"KORVEL.meta", "KORVEL.coef", "KORVEL_ellalign.meta", "KORVEL_ellalign.coef", "_para.meta",
                             "_paraPhi.txt", "_paraPhiHalf.txt", "_paraTheta.txt", "_paraMix.txt"})
    outputs.push_back(f.dir + "/out/c" + suffix);
  // Level 10 gives the first mesh 1002 points and 2000 triangles. Its cell lines alone, at nine or
  // more characters each, come to more than 16384 bytes, so the second limit falls inside that
  // file.
  shapetest::ExpectCutWritesFail({shapetest::Program("Vantrope"), f.surf, f.para, "-outbase", f.dir + "/out/c",
                                  "-subdivLevel", "10", "-korvelDegree", "6", "-paraOut"},
                                 outputs, {0, 16384});
}

namespace
{

// Runs Vantrope with a file-size limit of `bytes` that begins when it opens its `output`-th
// output (counted from 1; the preloaded test library LimitFromOutput).
RunResult VantropeWithLimitFromOutput(const std::vector<std::string>& args, int output, long long bytes)
{
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  // Copied at once, since the pointer from getenv need not stay valid after the setenv calls
  // below. The pointer itself is later used only to tell whether the variable was set at all.
  const std::string sanitizerOptions = sanitizer != nullptr ? sanitizer : "";
  // The program started below inherits this environment. Only the one run may see the variables,
  // so they are taken away again straight after it.
  setenv("LD_PRELOAD", LIMIT_FROM_OUTPUT, 1);
  setenv("SHAPETEST_LIMIT_FROM_OUTPUT", std::to_string(output).c_str(), 1);
  setenv("SHAPETEST_LIMIT_BYTES", std::to_string(bytes).c_str(), 1);
  // In a sanitizer build the preloaded library comes before the sanitizer runtime.
  setenv("ASAN_OPTIONS", (sanitizerOptions + (sanitizerOptions.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(),
         1);
  const RunResult r = Vantrope(args);
  unsetenv("LD_PRELOAD");
  unsetenv("SHAPETEST_LIMIT_FROM_OUTPUT");
  unsetenv("SHAPETEST_LIMIT_BYTES");
  // Puts back the former state exactly: a variable that was set gets its old value, even an empty
  // one, and one that wasn't is removed again.
  if (sanitizer != nullptr)
    setenv("ASAN_OPTIONS", sanitizerOptions.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  return r;
}

} // namespace

// A full disk while one output is written, each output in turn (a file-size limit just below its
// size in a good run, beginning at that output): the run fails and names the file, that output is
// not there, every output before it is there whole, and nothing is left cut or half-named.
TEST(VantropeProgram, EachOutputCutInTurnFailsTheRun)
{
  const Fixtures f = MakeFixtures("cuteach");
  // Makes the template for the runs that follow. It lies outside the "good" and "cut" folders,
  // whose listings must show only the outputs under test.
  RunResult r = Vantrope(Basic(f.surf, f.para, f.dir + "/t"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::filesystem::create_directories(f.dir + "/good");
  std::filesystem::create_directories(f.dir + "/cut");
  // The same command for either folder, with the template, transform and sphere options that
  // together bring out all eleven files. As only the folder differs, the files of a cut run can be
  // compared byte for byte with the good ones.
  auto args = [&](const std::string& folder) {
    return Plus(Basic(f.moved, f.para, folder + "/c"), {"-regTemplate", f.dir + "/tKORVEL.meta", "-procTransform",
                                                        folder + "/c.tfm", "-paraOut"});
  };
  r = Vantrope(args(f.dir + "/good"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Every output, in the order in which they are written.
  const std::vector<std::string> outputs = {"cKORVEL.meta",          "cKORVEL.coef",       "cKORVEL_ellalign.meta",
                                            "cKORVEL_ellalign.coef", "c.tfm",              "cKORVEL_procalign.meta",
                                            "c_para.meta",           "c_paraPhi.txt",      "c_paraPhiHalf.txt",
                                            "c_paraTheta.txt",       "c_paraMix.txt"};
  // Checks the names only; the order of the list is what turns an index into the number of an
  // output further down.
  ASSERT_EQ(FilesIn(f.dir + "/good"), std::set<std::string>(outputs.begin(), outputs.end()));
  // Contents from the good run, used twice: their sizes set the limits, and their bytes are the
  // measure for whatever a cut run leaves.
  std::map<std::string, std::string> whole;
  for (const auto& name : outputs)
    whole[name] = ReadFile(f.dir + "/good/" + name);

  for (size_t k = 0; k < outputs.size(); ++k)
  {
    const std::string& cut = outputs[k];
    SCOPED_TRACE("cut " + cut);
    // Clears what the last round left, so that the listing after the run tells about this run
    // alone.
    for (const auto& name : FilesIn(f.dir + "/cut"))
      std::filesystem::remove(f.dir + "/cut/" + name);
    // Outputs are counted from 1, hence k + 1. One byte less than the full size lets the write
    // fail only at its very end: a file of 500 bytes gets a limit of 499.
    r = VantropeWithLimitFromOutput(args(f.dir + "/cut"), static_cast<int>(k) + 1,
                                    static_cast<long long>(whole[cut].size()) - 1);
    // Any code but 0 will do, because the outputs end the run differently: a failed transform file
    // gives 1 and a failed colouring 255.
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(shapetest::IsCrash(r.exitCode)) << r.exitCode << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(f.dir + "/cut/" + cut), std::string::npos) << r.out << r.err;
    const std::set<std::string> left = FilesIn(f.dir + "/cut");
    EXPECT_EQ(left.count(cut), 0u);
    for (size_t before = 0; before < k; ++before)
      EXPECT_EQ(left.count(outputs[before]), 1u) << outputs[before];
    // Outputs that come after the cut one may be there or not, but whatever has been left must be
    // a known name with the full contents of the good run.
    for (const auto& name : left)
    {
      ASSERT_EQ(whole.count(name), 1u) << "not an output: " << name;
      EXPECT_EQ(ReadFile(f.dir + "/cut/" + name), whole[name]) << name << " is not whole";
    }
  }
}

TEST(VantropeProgram, FinalFlipsChangeOnlyTheSignsOfTheFlipTable)
{
  const Fixtures f = MakeFixtures("finalflip");
  RunResult r = Vantrope(Basic(f.asym, f.para, f.dir + "/a"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const auto base = ReadCoefficients(f.dir + "/aKORVEL.coef");
  ASSERT_EQ(base.size(), 25u);
  // Counts the clear values among the 15 numbers of degree 2, which stand at indices 4 to 8. A
  // changed sign can only be seen on values well above the tolerance of 2e-6 used below.
  int informative = 0;
  for (size_t j = 4; j < 9; ++j)
    for (int d = 0; d < 3; ++d)
      informative += std::abs(base[j][d]) > 0.01;
  ASSERT_GE(informative, 6) << "the fixture needs clear degree-2 terms";

  for (int k = 1; k <= 7; ++k)
  {
    const std::string b = f.dir + "/f" + std::to_string(k);
    r = Vantrope(Plus(Basic(f.asym, f.para, b), {"-FinalFlip", std::to_string(k)}));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("final flip " + std::to_string(k) + "\n"), std::string::npos) << r.out;
    const auto flipped = ReadCoefficients(b + "KORVEL.coef");
    ASSERT_EQ(flipped.size(), base.size());
    // All 75 numbers are compared. Flip 3, for instance, negates the entries of odd order, such as
    // 2, 3, 5 and 6, and must leave 7 and 8 as they are.
    for (size_t j = 0; j < base.size(); ++j)
      for (int d = 0; d < 3; ++d)
        ASSERT_NEAR(flipped[j][d], FlipSign(k, static_cast<int>(j)) * base[j][d], 2e-6)
            << "flip " << k << ", coefficient " << j << ", component " << d;
  }
  // A value outside 1..7 is no flip.
  r = Vantrope(Plus(Basic(f.asym, f.para, f.dir + "/f9"), {"-FinalFlip", "9"}));
  ASSERT_EQ(r.exitCode, 0);
  // The out-of-range number isn't an error: no flip is announced, and the file is the same byte
  // for byte as without the option.
  EXPECT_EQ(r.out.find("final flip"), std::string::npos);
  EXPECT_EQ(ReadFile(f.dir + "/f9KORVEL.coef"), ReadFile(f.dir + "/aKORVEL.coef"));

  // The shape's own coefficients as flip template: no flip, first sign pattern.
  r = Vantrope(Plus(Basic(f.asym, f.para, f.dir + "/s"), {"-flipTemplate", f.dir + "/aKORVEL.coef"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The shape fits itself best as it is, so the search must settle on its first candidate in both
  // numbers.
  EXPECT_NE(r.out.find("BestFlip: 0,0\n"), std::string::npos) << r.out;
}

TEST(VantropeProgram, FlipRegistrationTemplateNeedsThreePoints)
{
  const Fixtures f = MakeFixtures("flipreg");
  RunResult r = Vantrope(Basic(f.surf, f.para, f.dir + "/e"));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string templ = f.dir + "/eKORVEL.meta";
  // The points of the template supply the sample records below, so each sample sits on a template
  // vertex up to the nine digits written.
  const auto t = ReadPoints(templ);

  r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/a"), {"-flipRegTemplate", templ}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Need flipRegPoints along with flipRegTemplate\n"), std::string::npos) << r.out;

  // Gives one record in the "k : x y z" layout, where k is the running number in the file and v
  // the template vertex it is taken from.
  auto record = [&](int k, size_t v) {
    std::ostringstream s;
    s << std::setprecision(9) << k << " : " << t[v][0] << " " << t[v][1] << " " << t[v][2] << "\n";
    return s.str();
  };
  // This file opens and reads well but is one record short, so it reaches the check on the number
  // of points.
  shapetest::WriteFile(f.dir + "/two.samp", "# points\n" + record(0, 0) + record(1, 5));
  r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/b"),
                    {"-flipRegTemplate", templ, "-flipRegPoints", f.dir + "/two.samp"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Not enough points\n"), std::string::npos) << r.out;

  r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/c"),
                    {"-flipRegTemplate", templ, "-flipRegPoints", f.dir + "/missing.samp"}));
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.out.find("Error reading flipRegPoints file\n"), std::string::npos) << r.out;
  // The three failed runs above share this folder, so the one listing covers them all.
  EXPECT_TRUE(FilesIn(f.dir + "/out").empty()) << "a failed alignment writes nothing";

  shapetest::WriteFile(f.dir + "/three.samp", "# points\n" + record(0, 0) + record(1, 5) + record(2, 17));
  r = Vantrope(Plus(Basic(f.surf, f.para, f.dir + "/out/d"),
                    {"-flipRegTemplate", templ, "-flipRegPoints", f.dir + "/three.samp", "-v"}));
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The first sample point has been turned to the pole, so its theta is printed as 0.
  EXPECT_NE(r.out.find("ThetaPhi[0] = (0,"), std::string::npos) << r.out;
  // Progress lines in their order: the alignment (which reads its template) follows the preprocessing.
  size_t at = 0;
  for (const char* line : {"Preprocessing done\n", "Reading in flipRegTemplateMesh\n", "Reading in flipRegPoints\n",
                           "Calculating parameter rotation\n", "Final param.s of template points: \n",
                           "computing par aligned data\n"})
  {
    const size_t next = r.out.find(line, at);
    ASSERT_NE(next, std::string::npos) << line << " in order in\n" << r.out;
    at = next;
  }
  // The aligned mesh appears although -regTemplate isn't given: the flip-registration template
  // serves as the target of that alignment as well. There is no sphere mesh, since -paraOut is
  // absent.
  EXPECT_EQ(FilesIn(f.dir + "/out"), (std::set<std::string>{"dKORVEL.meta", "dKORVEL.coef", "dKORVEL_ellalign.meta",
                                                            "dKORVEL_ellalign.coef", "dKORVEL_procalign.meta"}));
  // The turned parametrisation still fits the same ellipsoid exactly, and the aligned reconstruction
  // sits on the template's centroid.
  const Mat3 Qt = Transposed(kQ);
  // Turning the parameters moves the samples along the surface, so these points can't be compared
  // one by one with the template. The ellipsoid equation holds for each of them all the same.
  for (const Vec3& p : ReadPoints(f.dir + "/out/dKORVEL.meta"))
  {
    const Vec3 u = Apply(Qt, {p[0] - kT[0], p[1] - kT[1], p[2] - kT[2]});
    ASSERT_NEAR(std::pow(u[0], 2) + std::pow(u[1] / 2, 2) + std::pow(u[2] / 3, 2), 1.0, 1e-4)
        << p[0] << " " << p[1] << " " << p[2];
  }
  const auto aligned = ReadPoints(f.dir + "/out/dKORVEL_procalign.meta");
  ASSERT_EQ(aligned.size(), t.size());
  // Both sets have the same number of points, so a single divisor serves both centroids.
  Vec3 ca{0, 0, 0}, ct{0, 0, 0};
  for (size_t k = 0; k < t.size(); ++k)
    for (int d = 0; d < 3; ++d)
    {
      ca[d] += aligned[k][d] / t.size();
      ct[d] += t[k][d] / t.size();
    }
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(ca[d], ct[d], 1e-4);
}

TEST(VantropeProgram, OptionDescriptionAndUsage)
{
  // One entry of the option description. The two positional meshes have an empty tag and external
  // set to 1; the others have a tag and 0. Options such as -flipRegTemplate, -procTransform and
  // -NoParaAlign, which other tests use, are not part of this list.
  struct Block
  {
    const char* name;
    const char* tag;
    const char* description;
    int required;
    const char* field;
    const char* type;
    int external;
  };
  const Block expected[] = {
      {"surfaceMesh", "", "input surface mesh dataset", 1, "surfaceMesh", "string", 1},
      {"paraMesh", "", "input para mesh dataset", 1, "paraMesh", "string", 1},
      {"outbase", "outbase", "base filename for output", 0, "outbaseName", "string", 0},
      {"subdivLevel", "subdivLevel", "subdivision level for linear ikosahedron subdivision [20]", 0,
       "subdivLevelValue", "int", 0},
      {"korvelDegree", "korvelDegree", "degree of spherical harmonic expansion", 0, "korvelDegreeValue", "int", 0},
      {"flipTemplate", "flipTemplate", "set a fliptemplate for normalization of axis-flips", 0, "flipTemplateName",
       "string", 0},
      {"regTemplate", "regTemplate", "set a registration template", 0, "regTemplateName", "string", 0},
      {"FinalFlip", "FinalFlip", "allows an optional additional flipping of the parametrization.", 0,
       "FinalFlipValue", "int", 0},
      {"paraOut", "paraOut", "write sphere parametrization and coloring to file", 0, "paraOut", "flag", 0},
  };
  std::string text;
  // The number of each option is its place in the table, so moving an entry changes the expected
  // text.
  for (size_t i = 0; i < 9; ++i)
  {
    const Block& b = expected[i];
    text += "<option>\n<number>" + std::to_string(i) + "</number>\n<name>" + b.name + "</name>\n<tag>" + b.tag +
            "</tag>\n<description>" + b.description + "</description>\n<required>" + std::to_string(b.required) +
            "</required>\n<nvalues>1</nvalues>\n<field>\n<name>" + b.field +
            "</name>\n<description></description>\n<type>" + b.type + "</type>\n<value></value>\n<external>" +
            std::to_string(b.external) + "</external>\n<required>1</required>\n</field>\n</option>\n";
  }
  // The description comes with or without mesh names, and the names may belong to files that don't
  // exist: the program prints and ends with 0 before it opens them.
  for (const auto& args : {std::vector<std::string>{"-vxml"}, std::vector<std::string>{"missing1", "missing2", "-vxml"}})
  {
    const RunResult r = Vantrope(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, text);
  }

  // No arguments, either help option and a single mesh name all end in the same usage text with
  // exit code 0, so a missing second mesh isn't reported as a failure.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"-help"},
                           std::vector<std::string>{"a.meta", "b.meta", "-usage"},
                           std::vector<std::string>{"only-one.meta"}})
  {
    const RunResult r = Vantrope(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Vantrope $Revision: 1.25 $\n compute KORVEL coefs and associated Mesh\n"
                          "usage:  <surfaceMesh> <paraMesh> [options]\n\n",
                          0),
              0u)
        << r.out;
    EXPECT_NE(r.out.find("\n-v                   verbose mode \n"
                         "-vxml                Display an XML description on the standart output\n\n\n"),
              std::string::npos)
        << r.out;
    // The text between the checked beginning and end is held only by its number of lines, so an
    // option line added or dropped shows up here.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 28);
  }

  // A missing option value ends the program with -1.
  const RunResult r = Vantrope({"a.meta", "b.meta", "-outbase"});
  // The -1 is seen as 255 by the caller, unlike the 1 that refused input gives.
  EXPECT_EQ(r.exitCode, 255);
}
