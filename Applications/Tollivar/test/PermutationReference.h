#ifndef TOLLIVAR_PERMUTATIONREFERENCE_H
#define TOLLIVAR_PERMUTATIONREFERENCE_H

// Checks of random-permutation p-values against exact permutation p-values that a test enumerates
// with statistics of its own.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tollivartest
{

// Equal statistics of designs that are the same up to group names or equal values come out of a
// reference's sums a few units of the last place apart: they tie.
inline bool atLeast(double statistic, double observed)
{
  return statistic >= observed - 1e-9 * std::fabs(observed);
}

// A p-value from m random permutations against the exact permutation p-value q, the share of all
// designs at least as extreme as the observed one. The p-value is (c + 1) / (m + 1), c the
// permutations at least as extreme, c ~ Binomial(m, q): a multiple of 1 / (m + 1), never below
// it, and within five standard deviations of its mean (m q + 1) / (m + 1).
inline void expectPermutationEstimate(double p, double q, unsigned m, const std::string& what)
{
  const double k = p * (m + 1);
  EXPECT_NEAR(k, std::round(k), 1e-6) << what << ": p = " << p << " is not a multiple of 1/(m+1)";
  EXPECT_GE(std::round(k), 1.0) << what;
  const double tolerance = 5 * std::sqrt(q * (1 - q) / m) + 1.0 / (m + 1);
  EXPECT_NEAR(p, (m * q + 1) / (m + 1), tolerance) << what << ": exact permutation p-value " << q;
}

} // namespace tollivartest

#endif
