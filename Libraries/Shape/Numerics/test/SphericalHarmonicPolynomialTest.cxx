/*
 * Checks the spherical-harmonic evaluation against a second, slower route to the same numbers.
 * BasisByDefinition computes one basis value from the factorial quotient and the single-value
 * Legendre routine, and the tests compare Evaluate with it term by term and as sums over degree
 * ranges. Numerical integration over the sphere then confirms orthogonality and the norms. The
 * remaining tests pin closed forms, the process exit on bad Legendre arguments, and which message
 * each refused call gives.
 */
#include "SphericalHarmonicPolynomial.h"

#include <gtest/gtest.h>

#include <cmath>

using tarnwick::CoefListType;
using Poly = tarnwick::SphericalHarmonicPolynomial<3>;

namespace
{
// The basis value of index j, straight from the definition (factorial quotient and the
// one-value Legendre routine), independent of the table code used by Evaluate.
double
BasisByDefinition(int j, double phi, double theta)
{
  // The small offset keeps a root that rounds just below an integer from losing a degree. For j =
  // 7: l = 2, q = 3, m = 2, and odd q means the cosine term; j = 8 has q = 4 and is the sine term
  // of the same order.
  const int l = static_cast<int>(std::floor(std::sqrt(static_cast<double>(j)) + 1e-9));
  const int q = j - l * l;
  const int m = (q + 1) / 2;
  const double n = std::sqrt((2 * l + 1) / (4.0 * M_PI) / Poly::fac_quot(l + m, l - m));
  const double p = n * Poly::plgndr_row(l, m, std::cos(theta));
  if (q == 0)
    return p;
  return (q % 2 == 1) ? p * std::cos(m * phi) : p * std::sin(m * phi);
}

// Returns the description of the exception thrown by Evaluate, or the last return value if none is
// thrown. SetCoefs runs outside the try block, so a list it refuses would fail the calling test
// instead.
std::string
EvaluateError(const CoefListType& list, unsigned int degree, unsigned int fromL, unsigned int toL)
{
  Poly poly;
  poly.SetCoefs(list);
  poly.SetDegree(degree);
  double out[3];
  try
  {
    poly.Evaluate(fromL, toL, 0.3, 0.4, out);
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    return e.GetDescription();
  }
  return "";
}
} // namespace

TEST(SphericalHarmonicPolynomial, NormalizationAndHelpers)
{
  // From the formula: sqrt(1/(4 pi)), sqrt(3/(4 pi)), and for (1,1) sqrt(3/(4 pi)/2), since 2!/0!
  // = 2.
  EXPECT_NEAR(tarnwick::SphericalHarmonicNormalization(0, 0), 0.28209479177387814, 1e-15);
  EXPECT_NEAR(tarnwick::SphericalHarmonicNormalization(1, 0), 0.4886025119029199, 1e-15);
  EXPECT_NEAR(tarnwick::SphericalHarmonicNormalization(1, 1), 0.3454941494713355, 1e-15);
  EXPECT_EQ(Poly::fac_quot(5, 2), 60.0);
  EXPECT_EQ(Poly::fac_quot(2, 5), 1.0);
  EXPECT_EQ(Poly::fac_quot(3, 3), 1.0);
  // Closed forms with the Condon-Shortley sign.
  const double x = 0.3, s = std::sqrt(1 - x * x);
  EXPECT_NEAR(Poly::plgndr_row(0, 0, x), 1.0, 1e-15);
  EXPECT_NEAR(Poly::plgndr_row(1, 1, x), -s, 1e-15);
  EXPECT_NEAR(Poly::plgndr_row(2, 0, x), 0.5 * (3 * x * x - 1), 1e-15);
  EXPECT_NEAR(Poly::plgndr_row(2, 1, x), -3 * x * s, 1e-15);
  EXPECT_NEAR(Poly::plgndr_row(2, 2, x), 3 * (1 - x * x), 1e-15);
  EXPECT_NEAR(Poly::plgndr_row(3, 1, x), -1.5 * (5 * x * x - 1) * s, 1e-14);
}

TEST(SphericalHarmonicPolynomialDeathTest, BadLegendreArgumentsEndTheProcess)
{
  // The first call has m > l, the second |x| > 1. The routine prints to std::cout while
  // EXPECT_EXIT matches stderr, so the exit status carries the check.
  EXPECT_EXIT(Poly::plgndr_row(1, 2, 0.5), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Poly::plgndr_row(2, 1, 1.5), ::testing::ExitedWithCode(1), "");
}

// The basis is orthogonal with squared norm 1 for m = 0 and 1/2 for the cosine and sine terms.
TEST(SphericalHarmonicPolynomial, BasisIsOrthogonal)
{
  // With L = 4 there are 25 basis functions. Their products reach degree 8 in the polynomial part
  // and order 8 in phi; 12 Gauss nodes are exact up to degree 23, and 16 equal steps integrate
  // orders below 16 exactly.
  const unsigned int L = 4, N = (L + 1) * (L + 1);
  // Gauss-Legendre nodes in cos(theta) (exact for the polynomial products of degree <= 2L) and
  // the equally spaced rule in phi (exact for these orders).
  const int nTheta = 12, nPhi = 16;
  std::vector<double> nodes(nTheta), weights(nTheta);
  for (int i = 0; i < nTheta; ++i)
  {
    // Starting guess for the i-th root of the Legendre polynomial of degree nTheta; the Newton
    // steps below refine it.
    double x = std::cos(M_PI * (i + 0.75) / (nTheta + 0.5)), dp = 0;
    for (int iter = 0; iter < 100; ++iter)
    {
      double p0 = 1, p1 = x;
      for (int k = 2; k <= nTheta; ++k)
      {
        const double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // Derivative of the Legendre polynomial from its last two degrees, p1 and p0. It divides by
      // x*x - 1, which is nonzero because the roots lie strictly inside (-1, 1). The weight below
      // reuses the final dp.
      dp = nTheta * (x * p1 - p0) / (x * x - 1);
      const double dx = p1 / dp;
      x -= dx;
      if (std::fabs(dx) < 1e-15)
        break;
    }
    nodes[i] = x;
    weights[i] = 2 / ((1 - x * x) * dp * dp);
  }
  std::vector<double> gram(N * N, 0.0);
  CoefListType unit(N);
  for (unsigned int j = 0; j < N; ++j)
    unit[j].Fill(0.0);
  std::vector<std::vector<double>> values(N);
  // Evaluate each basis function through Evaluate with a unit coefficient in x.
  for (int it = 0; it < nTheta; ++it)
  {
    const double u = nodes[it];
    const double theta = std::acos(u);
    for (int ip = 0; ip < nPhi; ++ip)
    {
      const double phi = (ip + 0.5) * 2 * M_PI / nPhi;
      std::vector<double> b(N);
      for (unsigned int j = 0; j < N; ++j)
      {
        CoefListType list = unit;
        // With a single 1 in the x coordinate of entry j, out[0] is exactly basis function j.
        list[j][0] = 1.0;
        Poly poly;
        poly.SetCoefs(list);
        poly.SetDegree(L);
        double out[3];
        poly.Evaluate(0, L, phi, theta, out);
        b[j] = out[0];
        EXPECT_NEAR(out[0], BasisByDefinition(j, phi, theta), 1e-12);
      }
      // The nodes are in cos(theta), which already absorbs the sin(theta) of the area element, so
      // only the phi step is multiplied in.
      const double w = weights[it] * (2 * M_PI / nPhi);
      for (unsigned int a = 0; a < N; ++a)
        for (unsigned int c = 0; c < N; ++c)
          gram[a * N + c] += w * b[a] * b[c];
    }
  }
  for (unsigned int a = 0; a < N; ++a)
  {
    const int l = static_cast<int>(std::sqrt(a));
    // Index l^2 is the order-0 term: a = 4 expects 1, a = 5 to 8 expect 1/2.
    const double expected = (a == static_cast<unsigned int>(l * l)) ? 1.0 : 0.5;
    for (unsigned int c = 0; c < N; ++c)
      EXPECT_NEAR(gram[a * N + c], a == c ? expected : 0.0, 1e-12) << a << "," << c;
  }
}

TEST(SphericalHarmonicPolynomial, EvaluateSumsTheRequestedDegrees)
{
  CoefListType list(9);
  for (unsigned int j = 0; j < 9; ++j)
  {
    // Each coordinate follows a different function of j, so swapped coordinates or shifted indices
    // change the sums.
    list[j][0] = 0.1 * (j + 1);
    list[j][1] = -0.2 * j;
    list[j][2] = 0.05 * j * j;
  }
  Poly poly;
  poly.SetCoefs(list);
  poly.SetDegree(2);
  const double phi = 1.1, theta = 2.2;
  for (unsigned int fromL = 0; fromL <= 2; ++fromL)
    for (unsigned int toL = fromL; toL <= 2; ++toL)
    {
      double out[3];
      poly.Evaluate(fromL, toL, phi, theta, out);
      for (int c = 0; c < 3; ++c)
      {
        double expected = 0;
        // Degrees fromL to toL occupy the indices fromL^2 to (toL+1)^2 - 1; degrees 1 to 2 are
        // entries 1 to 8.
        for (unsigned int j = fromL * fromL; j < (toL + 1) * (toL + 1); ++j)
          expected += list[j][c] * BasisByDefinition(j, phi, theta);
        EXPECT_NEAR(out[c], expected, 1e-12);
      }
    }
}

TEST(SphericalHarmonicPolynomial, Errors)
{
  Poly poly;
  try
  {
    poly.SetCoefs(CoefListType());
    FAIL();
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    EXPECT_STREQ(e.GetDescription(), "The input coefficient list is empty!");
    EXPECT_STREQ(e.GetNameOfClass(), "SphericalHarmonicPolynomialException");
  }
  double out[3];
  try
  {
    // The refused list above was not stored, so the object still has no coefficients.
    poly.Evaluate(0, 0, 0, 0, out);
    FAIL();
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    EXPECT_STREQ(e.GetDescription(), "Coefficients must be specified.");
  }
  CoefListType four(4);
  CoefListType five(5);
  // The rows follow the order of the checks in Evaluate. The second row also has too few
  // coefficients, 4 where 9 are needed, but the degree check comes first. In the third the degree
  // passes and 5 < 9 fails. Four entries are just enough for toL = 1.
  struct Case
  {
    const CoefListType* list;
    unsigned int degree, fromL, toL;
    const char* error;
  } cases[] = {
    { &four, 1, 1, 0, "The starting degree should be smaller or equal to the ending degree." },
    { &four, 1, 0, 2, "The evalueated degree mustn't exceed the size of the coefficients." },
    { &five, 2, 0, 2, "Coefficients size mismatch." },
    { &four, 1, 0, 1, "" },
    { &four, 1, 1, 1, "" },
  };
  for (const Case& c : cases)
    EXPECT_EQ(EvaluateError(*c.list, c.degree, c.fromL, c.toL), c.error);
}
