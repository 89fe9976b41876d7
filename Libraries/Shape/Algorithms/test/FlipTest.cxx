#include "ParametricMeshToKORVELSpatialObjectFilter.h"
#include "SphericalHarmonicMeshSource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using tarnwick::CoefListType;
using Filter = tarnwick::ParametricMeshToKORVELSpatialObjectFilter;
using MeshType = Filter::MeshType;

namespace
{
CoefListType
RandomList(unsigned int degree, unsigned int seed)
{
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  CoefListType list((degree + 1) * (degree + 1));
  for (auto& c : list)
    for (int k = 0; k < 3; ++k)
      c[k] = u(rng);
  return list;
}

// An asymmetric shape: distinct, mutually orthogonal, right-handed first-order axes plus
// small higher-order terms.
CoefListType
AsymmetricList(unsigned int degree)
{
  CoefListType list = RandomList(degree, 11);
  for (auto& c : list)
    for (int k = 0; k < 3; ++k)
      c[k] *= 0.05;
  list[1].Fill(0.0);
  list[2].Fill(0.0);
  list[3].Fill(0.0);
  list[2][0] = 3.0; // longest axis along x
  list[3][1] = 2.0;
  list[1][2] = 1.0;
  return list;
}

CoefListType
Flipped(const CoefListType& list, int flip)
{
  CoefListType out = list;
  Filter::FlipAlign(&out, flip);
  return out;
}

void
ExpectListNear(const CoefListType& a, const CoefListType& b, double tol)
{
  ASSERT_EQ(a.size(), b.size());
  for (size_t j = 0; j < a.size(); ++j)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(a[j][k], b[j][k], tol) << j << "," << k;
}

MeshType::Pointer
Reconstruct(const CoefListType& coefs, unsigned int level, MeshType::Pointer* para = nullptr)
{
  auto source = tarnwick::SphericalHarmonicMeshSource::New();
  source->SetCoefs(coefs);
  source->SetLevel(level);
  source->Update();
  if (para)
    *para = source->GetOutputParaMesh();
  MeshType::Pointer out = source->GetOutput();
  return out;
}

// Index of the vertex at the given sphere position.
unsigned int
VertexAt(const MeshType* para, double x, double y, double z)
{
  for (unsigned int k = 0; k < para->GetNumberOfPoints(); ++k)
  {
    const auto p = para->GetPoint(k);
    if (std::fabs(p[0] - x) < 1e-9 && std::fabs(p[1] - y) < 1e-9 && std::fabs(p[2] - z) < 1e-9)
      return k;
  }
  return static_cast<unsigned int>(-1);
}
} // namespace

TEST(Flips, PositionHelpers)
{
  const double l[9] = { 0, 1, 1, 1, 2, 2, 2, 2, 2 };
  const double q[9] = { 0, 0, 1, 2, 0, 1, 2, 3, 4 };
  const double m[9] = { 0, 0, 1, 1, 0, 1, 1, 2, 2 };
  for (int j = 1; j <= 9; ++j)
  {
    EXPECT_EQ(Filter::flip_ll(j), l[j - 1]) << j;
    EXPECT_EQ(Filter::flip_mm(j), q[j - 1]) << j;
    EXPECT_EQ(Filter::flip_m2(j), m[j - 1]) << j;
  }
  // Degree 1 signs: (order 0, cos 1, sin 1).
  const double fu0[3] = { -1, 1, -1 }, fu1[3] = { -1, -1, 1 }, fu2[3] = { 1, -1, -1 }, refl[3] = { 1, 1, -1 };
  for (int j = 2; j <= 4; ++j)
  {
    EXPECT_EQ(Filter::flip_fu0(j), fu0[j - 2]);
    EXPECT_EQ(Filter::flip_fu1(j), fu1[j - 2]);
    EXPECT_EQ(Filter::flip_fu2(j), fu2[j - 2]);
    EXPECT_EQ(Filter::flip_reflect(j), refl[j - 2]);
  }
}

TEST(Flips, InvolutionsAndCompositions)
{
  const CoefListType list = RandomList(5, 3);
  for (int f = 0; f <= 9; ++f)
    EXPECT_EQ(Flipped(Flipped(list, f), f), list) << f;
  EXPECT_EQ(Flipped(list, 8), list);
  EXPECT_EQ(Flipped(list, -1), list);
  EXPECT_EQ(Flipped(list, 0), list);
  // The three half turns compose in pairs to the third; the mirrored flips likewise.
  const int pairs[][3] = { { 1, 2, 3 }, { 2, 3, 1 }, { 1, 3, 2 }, { 4, 1, 5 }, { 4, 2, 6 }, { 4, 3, 7 }, { 5, 6, 3 } };
  for (const auto& p : pairs)
  {
    EXPECT_EQ(Flipped(Flipped(list, p[0]), p[1]), Flipped(list, p[2])) << p[0] << "," << p[1];
    EXPECT_EQ(Flipped(Flipped(list, p[1]), p[0]), Flipped(list, p[2])) << p[1] << "," << p[0];
  }
}

TEST(Flips, FlipsTurnTheParametrisation)
{
  // A flip of the coefficients equals sampling the original expansion at the turned sphere point:
  // flipu0 is the half turn about x, flipu1 about y, flipu2 about z, reflect negates y.
  const CoefListType list = RandomList(4, 5);
  MeshType::Pointer para;
  MeshType::Pointer original = Reconstruct(list, 3, &para);
  struct Case
  {
    int flip;
    double sx, sy, sz;
  } cases[] = { { 1, 1, -1, -1 }, { 2, -1, 1, -1 }, { 3, -1, -1, 1 }, { 4, 1, -1, 1 } };
  for (const Case& c : cases)
  {
    MeshType::Pointer flipped = Reconstruct(Flipped(list, c.flip), 3);
    for (unsigned int k = 0; k < para->GetNumberOfPoints(); k += 7)
    {
      const auto p = para->GetPoint(k);
      const unsigned int other = VertexAt(para, c.sx * p[0], c.sy * p[1], c.sz * p[2]);
      ASSERT_NE(other, static_cast<unsigned int>(-1));
      for (int d = 0; d < 3; ++d)
        EXPECT_NEAR(flipped->GetPoint(k)[d], original->GetPoint(other)[d], 1e-9) << c.flip;
    }
  }
}

TEST(Flips, BestFlipAlignAndDistances)
{
  const CoefListType list = AsymmetricList(3);
  CoefListType copy = list;
  EXPECT_EQ(Filter::BestFlipAlign(&copy, &list), 0);
  EXPECT_EQ(copy, list);
  const CoefListType templ3 = Flipped(list, 3);
  copy = list;
  EXPECT_EQ(Filter::BestFlipAlign(&copy, &templ3), 3);
  EXPECT_EQ(copy, templ3);

  CoefListType shorter(list.begin(), list.begin() + 9);
  EXPECT_EQ(Filter::CoefDistance(&list, &shorter), 0.0);
  CoefListType other = list;
  other[0][0] += 5.0; // the degree-0 term does not count
  other[8][1] += 2.0;
  EXPECT_EQ(Filter::CoefDistance(&list, &other), 4.0);
  EXPECT_EQ(Filter::FlipAxesDistance(&list, &other), 0.0);
}

TEST(Flips, BestFlipAgainstTemplates)
{
  const CoefListType list = AsymmetricList(4);
  struct Case
  {
    CoefListType templ;
    const char* printed;
  } cases[] = {
    { list, "BestFlip: 0,0\n" },
    { CoefListType(list.begin(), list.begin() + 9), "BestFlip: 0,0\n" }, // template of lower degree
  };
  for (const Case& c : cases)
  {
    CoefListType work = list;
    testing::internal::CaptureStdout();
    Filter::BestFlip(&work, &c.templ);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(work, list);
  }
  // A case that is the template turned by a half turn is turned back: the sign pattern found is
  // the one the half turn gives the first-order terms (c1, c2, c3), and the flip is the half turn.
  const struct
  {
    int flip;
    const char* printed;
  } turned[] = { { 1, "BestFlip: 1,5\n" }, { 2, "BestFlip: 2,4\n" }, { 3, "BestFlip: 3,6\n" } };
  for (const auto& t : turned)
  {
    CoefListType work = Flipped(list, t.flip);
    testing::internal::CaptureStdout();
    Filter::BestFlip(&work, &list);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), t.printed);
    ExpectListNear(work, list, 1e-12);
  }
}

TEST(Flips, RightHandRule)
{
  CoefListType list = AsymmetricList(2);
  testing::internal::CaptureStdout();
  Filter::MakeEllipsoidAxisRightHand(&list);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(list, AsymmetricList(2));

  CoefListType mirrored = Flipped(list, 4);
  CoefListType work = mirrored;
  testing::internal::CaptureStdout();
  Filter::MakeEllipsoidAxisRightHand(&work);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "right handed first order ellipsoid axes enforced\n");
  EXPECT_EQ(work, Flipped(mirrored, 7));
}

TEST(Flips, EllipseAlign)
{
  // Orthogonal first-order axes in a random pose: c2 goes to +x, c3 to +y, c1 to +z.
  CoefListType list = AsymmetricList(3);
  const double angle = 0.7;
  for (auto& c : list)
  {
    const double x = c[0], y = c[1];
    c[0] = std::cos(angle) * x - std::sin(angle) * y;
    c[1] = std::sin(angle) * x + std::cos(angle) * y;
  }
  list[0][0] = 4.0;
  CoefListType out;
  Filter::EllipseAlign(&list, &out);
  const double expected[4][3] = { { 0, 0, 0 }, { 0, 0, 1 }, { 3, 0, 0 }, { 0, 2, 0 } };
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(out[j][k], expected[j][k], 1e-12);
  CoefListType half;
  Filter::EllipseAlign(&list, &half, 2.0);
  EXPECT_NEAR(half[2][0], 1.5, 1e-12);

  // Scale alignment is invariant to a uniform scaling.
  CoefListType scaled = list;
  for (auto& c : scaled)
    for (int k = 0; k < 3; ++k)
      c[k] *= 7.5;
  CoefListType s1, s2;
  Filter::EllipseScaleAlign(&list, &s1);
  Filter::EllipseScaleAlign(&scaled, &s2);
  ExpectListNear(s1, s2, 1e-12);

  // The filter's own list: the one of the last fit.
  Filter::Pointer filter = Filter::New();
  EXPECT_THROW(filter->GetEllipseAlignCoef(), tarnwick::ParametricMeshToKORVELSpatialObjectFilterException);
}

TEST(Flips, ShortOrDegenerateListsAreRefused)
{
  const CoefListType three(3, tarnwick::CoefType(1.0));
  CoefListType degenerate = AsymmetricList(1);
  degenerate[3].Fill(0.0);
  CoefListType out, work;
  const CoefListType good = AsymmetricList(1);
  using E = tarnwick::ParametricMeshToKORVELSpatialObjectFilterException;
  EXPECT_THROW(Filter::EllipseAlign(&three, &out), E);
  EXPECT_THROW(Filter::EllipseScaleAlign(&three, &out), E);
  EXPECT_THROW(Filter::FlipAxesDistance(&three, &good), E);
  work = three;
  EXPECT_THROW(Filter::BestFlipAlign(&work, &good), E);
  EXPECT_THROW(Filter::BestFlip(&work, &good), E);
  work = good;
  EXPECT_THROW(Filter::BestFlip(&work, &three), E);
  work = three;
  EXPECT_THROW(Filter::MakeEllipsoidAxisRightHand(&work), E);
  EXPECT_THROW(Filter::EllipseAlign(&degenerate, &out), E);
  work = degenerate;
  EXPECT_THROW(Filter::MakeEllipsoidAxisRightHand(&work), E);
  // Flips themselves work on any length.
  work = three;
  Filter::FlipAlign(&work, 5);
  EXPECT_EQ(work.size(), 3u);
}
