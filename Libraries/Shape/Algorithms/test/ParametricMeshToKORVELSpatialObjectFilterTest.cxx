/*
 * Fits spherical harmonic coefficients to shapes whose answer is known in closed form and checks
 * the filter's result, its printed text and its errors. Sphere supplies the parametrisation, and
 * Ellipsoid maps its points to a surface under the same indices, because the fit pairs point k of
 * one mesh with point k of the other. Fit runs the filter on such a pair with stdout captured, and
 * FitError turns a refused fit into its message. Tests then compare the coefficients directly, or
 * pass them through Reconstruct and examine the points.
 */
#include "ParametricMeshToKORVELSpatialObjectFilter.h"
#include "SphericalHarmonicMeshSource.h"

#include <gtest/gtest.h>

#include "vnl/algo/vnl_symmetric_eigensystem.h"

#include <cmath>
#include <random>
#include <sstream>

using tarnwick::CoefListType;
using Filter = tarnwick::ParametricMeshToKORVELSpatialObjectFilter;
using Source = tarnwick::SphericalHarmonicMeshSource;
using MeshType = Filter::MeshType;
using Matrix3 = vnl_matrix_fixed<double, 3, 3>;

namespace
{
// Scale factors of the low-degree basis. In the fit, coefficient 0 multiplies N00, coefficient 1
// multiplies N10 * z, and coefficients 2 and 3 multiply -N11 * x and -N11 * y. A surface z = 4 *
// pz therefore needs 4 / N10, about 8.19, in coefficient 1. The minus signs in the expected values
// below come from here.
const double N00 = 0.28209479177387814;
const double N10 = 0.4886025119029199;
const double N11 = 0.3454941494713355;

// The unit sphere sampled at an icosahedral level (points and triangles).
MeshType::Pointer
Sphere(unsigned int level)
{
  Source::Pointer source = Source::New();
  // The single coefficient only gives the source something to expand; the mesh returned is its
  // parametrisation output, not the surface built from the coefficient.
  CoefListType one(1);
  one[0].Fill(1.0);
  source->SetCoefs(one);
  source->SetLevel(level);
  source->Update();
  MeshType::Pointer para = source->GetOutputParaMesh();
  return para;
}

// A copy of the mesh's points mapped by p -> Q diag(a,b,c) p + t.
MeshType::Pointer
Ellipsoid(const MeshType* sphere, const Matrix3& Q, double a, double b, double c, const double t[3])
{
  // Only points are set, no triangles, and each keeps the index of its sphere vertex. Renumbering
  // them would break the pairing with the parametrisation.
  MeshType::Pointer mesh = MeshType::New();
  for (unsigned int k = 0; k < sphere->GetNumberOfPoints(); ++k)
  {
    const MeshType::PointType p = sphere->GetPoint(k);
    const double s[3] = { a * p[0], b * p[1], c * p[2] };
    MeshType::PointType q;
    for (int r = 0; r < 3; ++r)
      q[r] = Q(r, 0) * s[0] + Q(r, 1) * s[1] + Q(r, 2) * s[2] + t[r];
    mesh->SetPoint(k, q);
  }
  return mesh;
}

// Builds a proper rotation (determinant +1) from a quaternion of four normal deviates. The same
// seed repeats the same pose within one standard library, but the normal distribution's algorithm
// may differ between libraries, so tests should not depend on particular matrix entries.
Matrix3
RandomRotation(unsigned int seed)
{
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  double q[4];
  double n = 0;
  for (double& v : q)
  {
    v = g(rng);
    n += v * v;
  }
  // The matrix formulas below are orthogonal only for a unit quaternion, and n must hold the full
  // sum of squares before any component is divided.
  for (double& v : q)
    v /= std::sqrt(n);
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  Matrix3 R;
  R(0, 0) = 1 - 2 * (y * y + z * z);
  R(0, 1) = 2 * (x * y - z * w);
  R(0, 2) = 2 * (x * z + y * w);
  R(1, 0) = 2 * (x * y + z * w);
  R(1, 1) = 1 - 2 * (x * x + z * z);
  R(1, 2) = 2 * (y * z - x * w);
  R(2, 0) = 2 * (x * z - y * w);
  R(2, 1) = 2 * (y * z + x * w);
  R(2, 2) = 1 - 2 * (x * x + y * y);
  return R;
}

// Returns the coefficients of one fit. The text the filter printed goes to out only on success; if
// the filter throws, out keeps its old value and the exception reaches the caller.
CoefListType
Fit(const MeshType* surface, const MeshType* para, unsigned int degree, bool align, std::string* out = nullptr)
{
  Filter::Pointer filter = Filter::New();
  filter->SetInputSurfaceMesh(surface);
  filter->SetInputParametrizationMesh(para);
  filter->SetDegree(degree);
  filter->SetParaEllipseAlignment(align);
  testing::internal::CaptureStdout();
  try
  {
    filter->GenerateData();
  }
  catch (...)
  {
    // The capture has to be ended before rethrowing: googletest allows one stdout capture at a
    // time, so a leftover one would abort the next call to Fit.
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  if (out)
    *out = printed;
  CoefListType coefs;
  filter->GetOutput()->GetCoefs(coefs);
  // A degree d expansion has (d + 1)^2 terms, so degree 12 gives 169.
  EXPECT_EQ(coefs.size(), (degree + 1u) * (degree + 1u));
  CoefListType own = filter->GetCoefs();
  EXPECT_EQ(own, coefs);
  return coefs;
}

// The level must equal that of the sphere when points are to be compared index by index.
MeshType::Pointer
Reconstruct(const CoefListType& coefs, unsigned int level)
{
  Source::Pointer source = Source::New();
  source->SetCoefs(coefs);
  source->SetLevel(level);
  source->Update();
  MeshType::Pointer out = source->GetOutput();
  return out;
}

// An empty result means the fit succeeded. Only the filter's own exception type is turned into
// text; anything else escapes and fails the test.
std::string
FitError(const MeshType* surface, const MeshType* para, unsigned int degree)
{
  try
  {
    Fit(surface, para, degree, false);
  }
  catch (const tarnwick::ParametricMeshToKORVELSpatialObjectFilterException& e)
  {
    return e.GetDescription();
  }
  return "";
}
} // namespace

TEST(KORVELFit, UnitSphereOnItself)
{
  MeshType::Pointer sphere = Sphere(6);
  const CoefListType c = Fit(sphere, sphere, 12, false);
  // The surface equals the parameter point, so z = N10 * z * c gives c = 1 / N10, about 2.047, and
  // x and y give -1 / N11, about -2.894. The remaining coefficients vanish.
  const double expected[4][3] = { { 0, 0, 0 }, { 0, 0, 1 / N10 }, { -1 / N11, 0, 0 }, { 0, -1 / N11, 0 } };
  for (size_t j = 0; j < c.size(); ++j)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(c[j][k], j < 4 ? expected[j][k] : 0.0, 2e-4) << j << "," << k;

  // Run through the pipeline's Update as well: the same result.
  Filter::Pointer filter = Filter::New();
  // The degree is left unset, so the comparison with the degree 12 fit also pins the default
  // degree.
  filter->SetInputSurfaceMesh(sphere);
  filter->SetInputParametrizationMesh(sphere);
  filter->SetParaEllipseAlignment(false);
  filter->Update();
  CoefListType viaUpdate;
  filter->GetOutput()->GetCoefs(viaUpdate);
  EXPECT_EQ(viaUpdate, c);
  EXPECT_EQ(filter->GetOutput()->GetHarmonic(), 12);

  // Point k of the reconstruction is the antipode of sphere vertex k.
  MeshType::Pointer rec = Reconstruct(c, 6);
  ASSERT_EQ(rec->GetNumberOfPoints(), sphere->GetNumberOfPoints());
  for (unsigned int k = 0; k < rec->GetNumberOfPoints(); ++k)
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(rec->GetPoint(k)[d], -sphere->GetPoint(k)[d], 1e-4);
}

// An ellipsoid is a linear function of the sphere point plus a constant, so degree 1 already
// represents it exactly and raising the degree may only add zeros. Each axis length times its
// column of Q lands in one first-order coefficient, while the translation goes to coefficient 0:
// 10 / N00 is about 35.4.
TEST(KORVELFit, PosedEllipsoidIsFittedExactly)
{
  // Degree 12 needs 169 points, more than the 162 of level 4, hence the finer sphere.
  MeshType::Pointer sphere = Sphere(5);
  const Matrix3 Q = RandomRotation(7);
  const double a = 1.5, b = 2.5, cc = 4.0, t[3] = { 10, -20, 5 };
  MeshType::Pointer surface = Ellipsoid(sphere, Q, a, b, cc, t);
  for (unsigned int degree : { 1u, 4u, 12u })
  {
    SCOPED_TRACE(degree);
    const CoefListType c = Fit(surface, sphere, degree, false);
    for (int r = 0; r < 3; ++r)
    {
      const double scale = 1e-4 * 20;
      EXPECT_NEAR(c[0][r], t[r] / N00, scale * 3);
      EXPECT_NEAR(c[1][r], cc * Q(r, 2) / N10, scale);
      EXPECT_NEAR(c[2][r], -a * Q(r, 0) / N11, scale);
      EXPECT_NEAR(c[3][r], -b * Q(r, 1) / N11, scale);
    }
    for (size_t j = 4; j < c.size(); ++j)
      for (int r = 0; r < 3; ++r)
        EXPECT_NEAR(c[j][r], 0.0, 2e-3) << j;
  }
}

// Whatever the pose and offset, ellipse alignment must put the longest axis on x, the middle on y
// and the shortest on z, centred at the origin.
TEST(KORVELFit, AlignedEllipsoidReconstruction)
{
  MeshType::Pointer sphere = Sphere(5);
  const double a = 1.0, b = 2.0, cc = 3.0;
  for (unsigned int seed : { 1u, 2u, 3u })
  {
    SCOPED_TRACE(seed);
    const double t[3] = { 3.0 * seed, -1.0, 2.0 };
    MeshType::Pointer surface = Ellipsoid(sphere, RandomRotation(seed), a, b, cc, t);
    std::string printed;
    const CoefListType c = Fit(surface, sphere, 4, true, &printed);
    // The first-order axes are right-handed afterwards.
    const auto& c1 = c[1];
    const auto& c2 = c[2];
    const auto& c3 = c[3];
    // Triple product c1 . (c2 x c3). Its cyclic order matches c2, c3, c1, which alignment sends to
    // x, y, z, so a positive value means a right-handed frame.
    const double det = c1[0] * (c2[1] * c3[2] - c2[2] * c3[1]) - c1[1] * (c2[0] * c3[2] - c2[2] * c3[0]) +
                       c1[2] * (c2[0] * c3[1] - c2[1] * c3[0]);
    EXPECT_GT(det, 0.0);

    Filter::Pointer helper = Filter::New();
    CoefListType aligned;
    Filter::EllipseAlign(&c, &aligned);
    MeshType::Pointer rec = Reconstruct(aligned, 3);
    double centroid[3] = { 0, 0, 0 };
    for (unsigned int k = 0; k < rec->GetNumberOfPoints(); ++k)
    {
      const auto p = rec->GetPoint(k);
      // The divisors run cc, b, a because the axes are now sorted by length: the tip (3, 0, 0)
      // gives 1. A sign flip of an axis leaves this value unchanged.
      const double q = (p[0] / cc) * (p[0] / cc) + (p[1] / b) * (p[1] / b) + (p[2] / a) * (p[2] / a);
      EXPECT_NEAR(q, 1.0, 1e-4) << k;
      for (int d = 0; d < 3; ++d)
        centroid[d] += p[d] / rec->GetNumberOfPoints();
    }
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(centroid[d], 0.0, 1e-4);
  }
}

TEST(KORVELFit, RotationFollowsTheEllipsoidAxes)
{
  // Axis-aligned ellipsoid a < b < c along x, y, z, parametrised by (x/a, y/b, z/c): the turned
  // parametrisation's x axis follows the longest axis (z), its y the middle one, its z the shortest.
  MeshType::Pointer sphere = Sphere(4);
  const double t[3] = { 0, 0, 0 };
  MeshType::Pointer surface = Ellipsoid(sphere, Matrix3().set_identity(), 1.0, 2.0, 3.0, t);
  Filter::Pointer filter = Filter::New();
  // Alignment is not requested explicitly, so the turned mesh also shows that it is on by default.
  filter->SetInputSurfaceMesh(surface);
  filter->SetInputParametrizationMesh(sphere);
  filter->SetDegree(3);
  testing::internal::CaptureStdout();
  filter->GenerateData();
  testing::internal::GetCapturedStdout();
  // After the run the filter's parametrisation input is a different mesh object, and the caller's
  // sphere still supplies the unturned points to compare with.
  const MeshType* turned = filter->GetInputParametrizationMesh();
  ASSERT_NE(turned, sphere.GetPointer());
  for (unsigned int k = 0; k < sphere->GetNumberOfPoints(); ++k)
  {
    const auto p = sphere->GetPoint(k);
    const auto q = turned->GetPoint(k);
    // Absolute values are compared because an eigenvector's sign is arbitrary. The pole (0, 0, 1)
    // may go to (1, 0, 0) or (-1, 0, 0).
    EXPECT_NEAR(std::fabs(q[0]), std::fabs(p[2]), 1e-5);
    EXPECT_NEAR(std::fabs(q[1]), std::fabs(p[1]), 1e-5);
    EXPECT_NEAR(std::fabs(q[2]), std::fabs(p[0]), 1e-5);
  }
}

namespace
{
// Makes the inherited static method callable from a test; no object of this type is created.
struct RotationProbe : Filter
{
  using Filter::ComputeEllipsoidRotation;
};
} // namespace

TEST(KORVELFit, EqualEigenvaluesKeepDecreasingOrder)
{
  // D = diag(s^2, s^2, small): the two equal largest axes come first, the smallest last.
  CoefListType list(4);
  for (auto& c : list)
    c.Fill(0.0);
  list[1][2] = 0.1;
  list[2][0] = 1.0;
  list[3][1] = 1.0;
  // The rows of R are the axes in decreasing order of eigenvalue, here about 0.119, 0.119 and
  // 0.0024. Within the tied plane any pair of directions is valid, so only the third row and
  // column are checked.
  const Matrix3 R = RotationProbe::ComputeEllipsoidRotation(&list);
  EXPECT_NEAR(std::fabs(R(2, 2)), 1.0, 1e-12);
  EXPECT_NEAR(R(0, 2), 0.0, 1e-12);
  EXPECT_NEAR(R(1, 2), 0.0, 1e-12);
  // Distinct eigenvalues: strictly decreasing order.
  list[2][0] = 2.0;
  const Matrix3 R2 = RotationProbe::ComputeEllipsoidRotation(&list);
  EXPECT_NEAR(std::fabs(R2(0, 0)), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(R2(1, 1)), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(R2(2, 2)), 1.0, 1e-12);

  // D = diag(s^2, s^2, large): the two equal smallest axes stay in the order of strictly
  // decreasing index (eigenvector 1 before eigenvector 0), as without the tie.
  list[1][2] = 10.0;
  list[2][0] = 1.0;
  const Matrix3 R3 = RotationProbe::ComputeEllipsoidRotation(&list);
  // Rebuilds the matrix to decompose: the rows of P3 pick c2, c3 and c1 and scale them, giving
  // eigenvalues of about 0.119 twice and 23.9. The checks on R3 are exact, so the constants must
  // keep these rounded digits rather than use N10 and N11.
  Matrix3 P3(0.0), C3;
  P3(0, 1) = -0.345494;
  P3(1, 2) = -0.345494;
  P3(2, 0) = 0.488603;
  for (unsigned int i = 0; i < 3; ++i)
    for (unsigned int c = 0; c < 3; ++c)
      C3(i, c) = list[i + 1][c];
  const Matrix3 PC = P3 * C3;
  vnl_symmetric_eigensystem<double> eig((PC * PC.transpose()).as_matrix());
  ASSERT_EQ(eig.get_eigenvalue(0), eig.get_eigenvalue(1)) << "the fixture needs an exact tie";
  for (unsigned int c = 0; c < 3; ++c)
  {
    // The eigensystem sorts eigenvalues in increasing order, so column 2 of V belongs to the
    // largest and becomes row 0 of R3.
    EXPECT_EQ(R3(0, c), eig.V(c, 2));
    EXPECT_EQ(R3(1, c), eig.V(c, 1));
    EXPECT_EQ(R3(2, c), eig.V(c, 0));
  }
}

TEST(KORVELFit, InputChecks)
{
  MeshType::Pointer sphere = Sphere(4); // 162 points
  MeshType::Pointer small = Sphere(2);  // 42 points
  EXPECT_EQ(FitError(sphere, small, 2),
            "ParametricMeshToKORVELSpatialObjectFilter: surface and para do not have same number of points");
  EXPECT_EQ(FitError(sphere, sphere, 12),
            "ParametricMeshToKORVELSpatialObjectFilter: degree 12 needs at least 169 points, the surface has 162");
  EXPECT_EQ(FitError(sphere, sphere, 0), "ParametricMeshToKORVELSpatialObjectFilter: the degree must be at least 1");
  // The point count is compared with the number of terms, and 42 points suffice for the 36 of
  // degree 5.
  EXPECT_EQ(FitError(small, small, 5), "");

  // Every parameter on the equator: the order-0 degree-1 column vanishes; the solver's status is
  // checked and the fit fails instead of returning garbage.
  MeshType::Pointer flat = MeshType::New();
  for (unsigned int k = 0; k < 200; ++k)
  {
    MeshType::PointType p;
    p[0] = std::cos(0.1 * k);
    p[1] = std::sin(0.1 * k);
    p[2] = 0.0;
    flat->SetPoint(k, p);
  }
  const std::string rankDeficient = "ParametricMeshToKORVELSpatialObjectFilter: the parametrization does not "
                                    "determine the coefficients (the basis matrix is rank deficient)";
  EXPECT_EQ(FitError(flat, flat, 2), rankDeficient);
  // Every parameter at one place.
  MeshType::Pointer same = MeshType::New();
  // Identical parameters make every row of the basis the same, leaving rank 1.
  for (unsigned int k = 0; k < 200; ++k)
  {
    MeshType::PointType p;
    p[0] = 0.6;
    p[1] = 0.0;
    p[2] = 0.8;
    same->SetPoint(k, p);
  }
  EXPECT_EQ(FitError(same, same, 2), rankDeficient);

  // Every parameter on one circle off the equator: singular in exact arithmetic, but single
  // precision rounds the basis to a regular one and the solver reports nothing (it used to give
  // coefficients of 1e18). The conditioning of the basis gives the fit away.
  MeshType::Pointer circle = MeshType::New();
  for (unsigned int k = 0; k < 200; ++k)
  {
    MeshType::PointType p;
    p[0] = 0.8 * std::cos(0.1 * k);
    p[1] = 0.8 * std::sin(0.1 * k);
    // With z fixed at 0.6 the order-0 degree-1 column is a constant multiple of the degree-0
    // column, so even degree 1 cannot separate them.
    p[2] = 0.6;
    circle->SetPoint(k, p);
  }
  for (const unsigned int degree : {1u, 4u})
  {
    const std::string error = FitError(circle, circle, degree);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // that leaves the rest of the message open.
    EXPECT_EQ(error.rfind("ParametricMeshToKORVELSpatialObjectFilter: the fit of degree " + std::to_string(degree) +
                            " is ill-posed: the basis at the 200 parametrization points is ill-conditioned",
                          0),
              0u)
      << error;
    EXPECT_NE(error.find("this parametrization does not determine even a fit of degree 1"), std::string::npos) << error;
  }

  Filter::Pointer filter = Filter::New();
  filter->SetInputSurfaceMesh(sphere);
  try
  {
    filter->GenerateData();
    // Reached only if nothing was thrown. It returns from the test rather than throwing, so the
    // handler below cannot hide it.
    FAIL();
  }
  catch (const tarnwick::ParametricMeshToKORVELSpatialObjectFilterException& e)
  {
    EXPECT_STREQ(e.GetDescription(),
                 "ParametricMeshToKORVELSpatialObjectFilter: 2 surfaces are needed, a surface and a parameterization mesh");
    EXPECT_STREQ(e.GetNameOfClass(), "ParametricMeshToKORVELSpatialObjectFilterException");
  }
}

TEST(KORVELFit, FlipTemplateAndFinalFlip)
{
  MeshType::Pointer sphere = Sphere(4);
  const double t[3] = { 1, 2, 3 };
  MeshType::Pointer surface = Ellipsoid(sphere, RandomRotation(4), 1.0, 2.0, 3.0, t);
  // A small bump makes the shape asymmetric under every flip.
  for (unsigned int k = 0; k < surface->GetNumberOfPoints(); ++k)
  {
    const auto p = sphere->GetPoint(k);
    auto q = surface->GetPoint(k);
    // The bump acts only where x + y + z exceeds 1, a cap around the (1, 1, 1) direction, and
    // peaks near 0.3 * 0.732 = 0.22.
    q[0] += 0.3 * std::max(0.0, p[0] + p[1] + p[2] - 1.0);
    surface->SetPoint(k, q);
  }
  std::string printed;
  const CoefListType plain = Fit(surface, sphere, 3, true, &printed);

  // The template is the plain fit itself, so matching it must choose flip 0. A final flip is
  // applied after the template step, as the order of the printed lines shows, and index 9 prints
  // nothing and changes nothing.
  struct Case
  {
    bool withTemplate;
    int finalFlip;
    const char* printed;
    int applied;
  } cases[] = {
    { true, 0, "BestFlip: 0,0\n", 0 },
    { false, 7, "final flip 7\n", 7 },
    { true, 2, "BestFlip: 0,0\nfinal flip 2\n", 2 },
    { false, 9, "", 0 },
  };
  for (const Case& c : cases)
  {
    Filter::Pointer filter = Filter::New();
    filter->SetInputSurfaceMesh(surface);
    filter->SetInputParametrizationMesh(sphere);
    filter->SetDegree(3);
    auto templ = tarnwick::SphericalHarmonicSpatialObject::New();
    templ->SetCoefs(plain);
    if (c.withTemplate)
      filter->SetFlipTemplate(templ);
    filter->SetParametrizationFlipIndex(c.finalFlip);
    testing::internal::CaptureStdout();
    filter->GenerateData();
    // The right-hand line may precede, as for the plain fit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), printed + c.printed);
    CoefListType result;
    filter->GetOutput()->GetCoefs(result);
    CoefListType expected = plain;
    Filter::FlipAlign(&expected, c.applied);
    ASSERT_EQ(result.size(), expected.size());
    for (size_t j = 0; j < result.size(); ++j)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(result[j][k], expected[j][k], 1e-9);
    // The ellipse-aligned list of the filter is that of its final list.
    CoefListType aligned;
    // Exact equality requires the filter to derive its aligned list after the last flip; one
    // computed earlier would differ in the cases that apply flip 7 or 2.
    Filter::EllipseAlign(&result, &aligned);
    EXPECT_EQ(filter->GetEllipseAlignCoef(), aligned);
  }
}
