#ifndef TOLLIVAR_PERMUTATIONREFERENCE_H
#define TOLLIVAR_PERMUTATIONREFERENCE_H

// Exact permutation p-values that a test enumerates with statistics of its own, and checks of
// random-permutation p-values against them.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace tollivartest
{

// An independent reference for the permutation p-values, sharing nothing with the code under test.
// With a one-row contrast E^-1 H has one non-zero eigenvalue lambda, and Roy's and
// Hotelling-Lawley's statistics are lambda, Pillai's lambda / (1 + lambda) and Wilks'
// 1 / (1 + lambda): all four order the designs alike (Wilks reversed), so they share one exact
// permutation p-value, the share of all designs whose lambda is at least the observed one.
using Row = std::array<double, 3>;

// d' A^-1 d for a symmetric positive definite 3 x 3 matrix A, by cofactors.
inline double inverseQuadraticForm(const double A[3][3], const Row& d)
{
  double C[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
    {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      C[j][i] = A[i1][j1] * A[i2][j2] - A[i1][j2] * A[i2][j1]; // adjugate
    }
  const double det = A[0][0] * C[0][0] + A[0][1] * C[1][0] + A[0][2] * C[2][0];
  double q = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      q += d[i] * C[i][j] * d[j];
  return q / det;
}

// lambda of the two-group design that puts the subjects with inA[i] into one group: Hotelling's
// nA nB / N d' E^-1 d, d the difference of the group means, E the pooled within-group products.
inline double twoGroupLambda(const std::vector<Row>& y, const std::vector<bool>& inA)
{
  const std::size_t N = y.size();
  Row mean[2] = {{0, 0, 0}, {0, 0, 0}};
  double n[2] = {0, 0};
  for (std::size_t i = 0; i < N; ++i)
  {
    const int g = inA[i] ? 0 : 1;
    n[g] += 1;
    for (int c = 0; c < 3; ++c)
      mean[g][c] += y[i][c];
  }
  for (int g = 0; g < 2; ++g)
    for (int c = 0; c < 3; ++c)
      mean[g][c] /= n[g];
  double E[3][3] = {};
  for (std::size_t i = 0; i < N; ++i)
  {
    const Row& m = mean[inA[i] ? 0 : 1];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        E[a][b] += (y[i][a] - m[a]) * (y[i][b] - m[b]);
  }
  const Row d = {mean[0][0] - mean[1][0], mean[0][1] - mean[1][1], mean[0][2] - mean[1][2]};
  return n[0] * n[1] / N * inverseQuadraticForm(E, d);
}

// lambda of the regression of y on v with an intercept: Sxx b' E^-1 b, b the slopes, E the
// residual products.
inline double slopeLambda(const std::vector<Row>& y, const std::vector<double>& v)
{
  const std::size_t N = y.size();
  double vm = 0;
  Row ym = {0, 0, 0};
  for (std::size_t i = 0; i < N; ++i)
  {
    vm += v[i] / N;
    for (int c = 0; c < 3; ++c)
      ym[c] += y[i][c] / N;
  }
  double sxx = 0;
  Row sxy = {0, 0, 0};
  double syy[3][3] = {};
  for (std::size_t i = 0; i < N; ++i)
  {
    sxx += (v[i] - vm) * (v[i] - vm);
    for (int a = 0; a < 3; ++a)
    {
      sxy[a] += (v[i] - vm) * (y[i][a] - ym[a]);
      for (int b = 0; b < 3; ++b)
        syy[a][b] += (y[i][a] - ym[a]) * (y[i][b] - ym[b]);
    }
  }
  const Row slope = {sxy[0] / sxx, sxy[1] / sxx, sxy[2] / sxx};
  double E[3][3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b)
      E[a][b] = syy[a][b] - sxx * slope[a] * slope[b];
  return sxx * inverseQuadraticForm(E, slope);
}

// Equal statistics of designs that are the same up to group names or equal values come out of a
// reference's sums a few units of the last place apart: they tie.
inline bool atLeast(double statistic, double observed)
{
  return statistic >= observed - 1e-9 * std::fabs(observed);
}

// A p-value from m random permutations against the exact permutation p-value q, the share of all
// designs at least as extreme as the observed one. The p-value is (c + 1) / (m + 1), c the
// permutations at least as extreme, c ~ Binomial(m, q): a multiple of 1 / (m + 1), never below
// it, and within five standard deviations of its mean (m q + 1) / (m + 1). A p-value read from a
// file of six significant digits is a multiple within some hundredths.
inline void expectPermutationEstimate(double p, double q, unsigned m, const std::string& what,
                                      double multipleTolerance = 1e-6)
{
  const double k = p * (m + 1);
  EXPECT_NEAR(k, std::round(k), multipleTolerance) << what << ": p = " << p << " is not a multiple of 1/(m+1)";
  EXPECT_GE(std::round(k), 1.0) << what;
  const double tolerance = 5 * std::sqrt(q * (1 - q) / m) + 1.0 / (m + 1);
  EXPECT_NEAR(p, (m * q + 1) / (m + 1), tolerance) << what << ": exact permutation p-value " << q;
}

} // namespace tollivartest

#endif
