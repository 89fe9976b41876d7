/*
 * Checks the multivariate linear-model test at three depths: the statistic at one point, the
 * design and its permutations, and whole permutation runs with their p-values and messages. Small
 * builders turn literal arrays and seeded random numbers into a MeshList and a MeshData.
 * BuildMancovaDesign makes a contrast C and a design X from options and list, and the statistic
 * then follows by two routes that must agree, one on vnl matrices and one on prepared data. Runs
 * that are compared each start from a new PermutationSource, because equal p-values depend on
 * drawing the same permutations.
 */
#include "PermutationReference.h"
#include "TollivarMancova.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <sstream>

using namespace tollivar;
using tollivartest::atLeast;
using tollivartest::expectPermutationEstimate;
using tollivartest::Row;
using tollivartest::slopeLambda;
using tollivartest::twoGroupLambda;

namespace
{

// Twelve subjects, one point, values with three decimals (the reference values below were
// computed from exactly these numbers by another implementation of the multivariate linear model).
const double kY[12][3] = {{16.074, 14.563, 12.546}, {9.106, 10.648, 10.368}, {10.111, 13.792, 11.505},
                          {10.675, 10.935, 11.183}, {9.559, 8.212, 8.034},   {9.605, 9.385, 9.448},
                          {11.496, 9.990, 8.258},   {9.766, 11.976, 11.437}, {10.305, 11.680, 10.221},
                          {14.380, 11.411, 9.843},  {10.714, 12.612, 9.159}, {15.434, 7.224, 8.876}};
const double kAge[12] = {70.4, 57.3, 28.1, 54.1, 46.6, 46.3, 57.4, 76, 73.3, 72.7, 34.5, 64.5};
const int kG0[12] = {0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0};
// Crossed with kG0 this gives four cells of three subjects each, so a design with both group
// columns has no empty cell.
const int kG1[12] = {5, 5, 6, 6, 5, 6, 5, 6, 6, 5, 6, 5};

// A mesh list as load_MeshList_file leaves it (first row's label is group A).
MeshList makeList(unsigned N, const std::vector<std::vector<int>>& columns, const std::vector<std::vector<double>>& vars)
{
  MeshList list;
  list.numSubjects = N;
  list.groupLabels.set_size(N, columns.size());
  // Labels are compared with the first row's, so their values don't matter: {5, 5, 6} becomes {-1,
  // -1, 1}. A third distinct label would merge into the 1 side, and a column with one label
  // becomes -1 throughout.
  for (unsigned g = 0; g < columns.size(); ++g)
    for (unsigned i = 0; i < N; ++i)
      list.groupLabels(i, g) = columns[g][i] == columns[g][0] ? -1 : 1;
  list.independent.set_size(N, vars.size());
  for (unsigned k = 0; k < vars.size(); ++k)
    for (unsigned i = 0; i < N; ++i)
      list.independent(i, k) = vars[k][i];
  list.scaleFactors.set_size(N, 1);
  list.scaleFactors.fill(1);
  list.meshPaths.assign(N, "m.meta");
  // The group sizes come from column 0 only, so the labels must be filled in first and at least
  // one column must be given. kG0 gives 6 and 6; a single-label column adds nothing to numB.
  for (unsigned i = 0; i < N; ++i)
    (list.groupLabels(i, 0) == -1 ? list.numA : list.numB)++;
  return list;
}

std::vector<int> col(const int* v, unsigned n)
{
  return std::vector<int>(v, v + n);
}

// Holds one value per statistic in the order Pillai, Wilks, Hotelling-Lawley, Roy. The tests index
// into it directly (1 is Wilks, 3 is Roy), so that order must stay in step with the order array in
// statistics() and with the expected values.
struct Statistics
{
  double vnl[4];
  double fast[4];
};

// The four statistics of Y for the design the options and the list give, by both routes.
Statistics statistics(const MancovaOptions& o, const MeshList& list, const vnl_matrix<double>& Y)
{
  std::ostringstream err;
  const MancovaDesign d = BuildMancovaDesign(o, list, err);
  vnl_matrix<double> M, Pi;
  precomputeStatisticQuantities(d.C, d.X, M, Pi);
  // A zero Theta, with one row per contrast row and one column per coordinate, states the
  // hypothesis that the contrast of the coefficients is zero.
  vnl_matrix<double> Theta(d.C.rows(), 3, 0.0);
  StatisticWork work;
  PreparedDesign prepared;
  PrepareDesign(d.C, d.X, nullptr, prepared);
  PreparedPoint point;
  // The prepared route reads the raw block, which vnl_matrix stores row by row: x, y and z of
  // subject 0, then of subject 1, and so on.
  PreparePoint(Y.data_block(), prepared, point);
  Statistics s;
  // The enumerators need not be numbered in this order, so the loop goes through this table and k
  // stays the index into Statistics.
  const int order[4] = {Pillai, Wilks, HotellingLawley, Roy};
  for (int k = 0; k < 4; ++k)
  {
    s.vnl[k] = computeStatisticValue(d.C, Theta, d.X, Y, M, Pi, work, order[k]);
    bool zero = false;
    s.fast[k] = EvaluateStatistic(point, prepared, order[k], zero);
    // The flag must be set exactly when the design has at least as many columns as there are
    // subjects, since no residual is then left to test against. Because the check sits here, each
    // test that calls this helper makes it for all four statistics.
    EXPECT_EQ(zero, d.X.cols() >= Y.rows());
  }
  return s;
}

vnl_matrix<double> referenceY()
{
  vnl_matrix<double> Y(12, 3);
  for (unsigned i = 0; i < 12; ++i)
    for (unsigned c = 0; c < 3; ++c)
      Y(i, c) = kY[i][c];
  return Y;
}

} // namespace

// Pillai, Wilks, Hotelling-Lawley and Roy against an independent implementation (R's manova with
// sequential sums of squares, the tested term last), to 1e-9 relative.
TEST(TollivarMancova, FourStatisticsMatchAnIndependentReference)
{
  struct Case
  {
    const char* name;
    MancovaOptions options;
    MeshList list;
    double expected[4]; // Pillai, Wilks, Hotelling-Lawley, Roy
  };
  const std::vector<double> age(kAge, kAge + 12);
  MancovaOptions group;
  MancovaOptions groupAge;
  groupAge.numIndependent = 1;
  MancovaOptions interaction = groupAge;
  interaction.interactionTest = true;
  MancovaOptions twoColumns;
  twoColumns.numGroupTypes = 2;
  // A single shared label gives one group, for which the design holds an intercept instead of two
  // group columns.
  const std::vector<int> oneGroup(12, 3);
  // The first four cases have a single nonzero eigenvalue L, so Hotelling-Lawley and Roy are both
  // L, Pillai is L/(1+L) and Wilks 1/(1+L): L = 0.11035 gives 0.09938 and 0.90062. The last has
  // two, 1.41609 and 0.08185. Their sum is 1.49794, the larger is Roy, and Wilks is 1/(2.41609 *
  // 1.08185) = 0.38258, so only this case tells the sum from the maximum.
  const std::vector<Case> cases = {
    {"group test (manova Y ~ g)", group, makeList(12, {col(kG0, 12)}, {}),
     {0.099381770620570284, 0.90061822937942981, 0.11034838889398142, 0.11034838889398142}},
    {"group test with a covariate (Y ~ age + g)", groupAge, makeList(12, {col(kG0, 12)}, {age}),
     {0.12849485818753995, 0.87150514181246008, 0.14744016073193847, 0.14744016073193847}},
    {"interaction test (Y ~ g + age)", interaction, makeList(12, {col(kG0, 12)}, {age}),
     {0.33118168961149508, 0.66881831038850503, 0.49517437616072041, 0.49517437616072035}},
    {"interaction test, one group (Y ~ age)", interaction, makeList(12, {oneGroup}, {age}),
     {0.30883946223663539, 0.69116053776336461, 0.44684186287032202, 0.44684186287032202}},
    {"two group columns (Y ~ g0 + g0:g1)", twoColumns, makeList(12, {col(kG0, 12), col(kG1, 12)}, {}),
     {0.66176543218626349, 0.38257752212077045, 1.4979435289229786, 1.4160946186192871}},
  };
  const vnl_matrix<double> Y = referenceY();
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const Statistics s = statistics(c.options, c.list, Y);
    for (int k = 0; k < 4; ++k)
    {
      EXPECT_NEAR(s.vnl[k], c.expected[k], 1e-9 * c.expected[k]) << "statistic " << k;
      EXPECT_NEAR(s.fast[k], c.expected[k], 1e-9 * c.expected[k]) << "statistic " << k;
    }
  }
}

// The allocation-free route against the matrix route on random data, including designs whose
// residual matrix is singular (as many columns as subjects less one or two).
TEST(TollivarMancova, FastEvaluationAgreesWithTheMatrixRoute)
{
  // One generator feeds all the loops in turn, so changing a size, the trial count or the order of
  // the draws changes the data of each later combination.
  std::mt19937 gen(5);
  std::normal_distribution<double> normal(0, 1);
  for (unsigned N : {4u, 5u, 8u, 30u})
    for (unsigned K : {0u, 1u, 2u})
      for (int trial = 0; trial < 5; ++trial)
      {
        std::vector<int> g(N);
        // Alternating labels keep both groups occupied at each N; N = 5 gives three and two
        // subjects.
        for (unsigned i = 0; i < N; ++i)
          g[i] = i % 2;
        std::vector<std::vector<double>> vars(K, std::vector<double>(N));
        for (auto& v : vars)
          for (auto& x : v)
            x = 50 + 10 * normal(gen);
        vnl_matrix<double> Y(N, 3);
        for (unsigned i = 0; i < N; ++i)
          for (unsigned c = 0; c < 3; ++c)
            Y(i, c) = 20 * c + normal(gen) + (g[i] ? 0.5 : 0);
        // With variables present, the odd trials test the variable and the even ones the group.
        // With K = 0 there is no variable to test, so each trial is a group test.
        MancovaOptions o;
        o.numIndependent = K;
        o.interactionTest = (K > 0 && trial % 2 == 1);
        const Statistics s = statistics(o, makeList(N, {g}, vars), Y);
        for (int k = 0; k < 4; ++k)
        {
          SCOPED_TRACE("N=" + std::to_string(N) + " K=" + std::to_string(K) + " statistic " + std::to_string(k));
          // The tolerance is relative above 1 and absolute below it, so a statistic near zero
          // isn't held to a vanishing margin.
          EXPECT_NEAR(s.fast[k], s.vnl[k], 1e-9 * std::max(1.0, std::fabs(s.vnl[k])));
          // Two group columns and K variables make K + 2 columns. Of the sizes used here only N =
          // 4 with K = 2 reaches this branch; the values are then set by rule and not by
          // arithmetic, hence the exact comparison.
          if (N <= 1 + K + 1) // saturated design: no residual, statistic 0 (Wilks 1)
          {
            EXPECT_EQ(s.fast[k], k == 1 ? 1.0 : 0.0);
          }
        }
      }
}

TEST(TollivarMancova, SingularResidualMatrixUsesARelativeTolerance)
{
  // All subjects share z: E has an exactly zero direction and must not be inverted as regular.
  vnl_matrix<double> Y = referenceY();
  // The group means of a constant 4.25 may carry rounding error, so the z residuals can be tiny
  // instead of exactly zero. The zero column further down leaves exact zeros, and both must give
  // the same statistics.
  for (unsigned i = 0; i < 12; ++i)
    Y(i, 2) = 4.25;
  MancovaOptions o;
  const Statistics s = statistics(o, makeList(12, {col(kG0, 12)}, {}), Y);
  // With the z column constant the test is the two-variable test on x and y.
  vnl_matrix<double> Y2 = referenceY();
  for (unsigned i = 0; i < 12; ++i)
    Y2(i, 2) = 0;
  const Statistics s2 = statistics(o, makeList(12, {col(kG0, 12)}, {}), Y2);
  for (int k = 0; k < 4; ++k)
  {
    EXPECT_TRUE(std::isfinite(s.vnl[k]));
    EXPECT_NEAR(s.fast[k], s.vnl[k], 1e-9 * std::max(1.0, std::fabs(s.vnl[k])));
    EXPECT_NEAR(s.fast[k], s2.fast[k], 1e-9 * std::max(1.0, std::fabs(s.vnl[k])));
  }
  // Roy is the largest eigenvalue, so it would become huge if a direction of rounding size were
  // inverted. Agreement between the two routes alone would not show this if both made the same
  // mistake.
  EXPECT_LT(s.fast[3], 10.0);
}

// E+ H for symmetric E and H: dropped directions of E (zero, below the floor, beyond maxRank).
TEST(TollivarMancova, GeneralisedEigenvaluesDropDirections)
{
  struct Case
  {
    const char* name;
    double E[9];
    // Directions of E whose eigenvalue lies below this value are dropped.
    double floor;
    // Upper limit on the number of directions of E that are kept, starting from the largest
    // eigenvalue of E.
    int maxRank;
    // Expected return value: false when no direction of E is left, in which case the eigenvalues
    // are all reported as zero.
    bool defined;
    double lambda[3];
  };
  const double H[9] = {8, 0, 0, 0, 3, 0, 0, 0, 5};
  // With diagonal matrices the result is H/E entry by entry, in descending order: 8/4, 3/1 and
  // 5/0.5 give {10, 3, 2}. A floor of 0.75 drops the 0.5 direction and with it the 10. The rank
  // cap of 1 keeps the direction with the largest E (4), not the one with the largest ratio, so
  // only 2 remains. Dropped directions are reported as trailing zeros.
  const std::vector<Case> cases = {
    {"regular", {4, 0, 0, 0, 1, 0, 0, 0, 0.5}, 0, 3, true, {10, 3, 2}},
    {"zero direction", {4, 0, 0, 0, 1, 0, 0, 0, 0}, 0, 3, true, {3, 2, 0}},
    {"below the floor", {4, 0, 0, 0, 1, 0, 0, 0, 0.5}, 0.75, 3, true, {3, 2, 0}},
    {"rank cap", {4, 0, 0, 0, 1, 0, 0, 0, 0.5}, 0, 1, true, {2, 0, 0}},
    {"zero", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 3, false, {0, 0, 0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    double lambda[3];
    EXPECT_EQ(GeneralisedEigenvalues3(c.E, H, c.floor, c.maxRank, lambda), c.defined);
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(lambda[k], c.lambda[k], 1e-12);
  }
}

// The matrix route keeps at most N - rank X directions of E: with one residual direction, an
// inexact fit (here Pi perturbed by 1e-6, far above the rounding floor) leaves small residuals in
// the other directions, which must be dropped rather than inverted.
TEST(TollivarMancova, MatrixRouteKeepsAtMostTheResidualDirections)
{
  const unsigned N = 4;
  const std::vector<int> g = {0, 1, 0, 1};
  const std::vector<double> age = {31, 47, 52, 64};
  MancovaOptions o;
  o.numIndependent = 1;
  std::ostringstream err;
  const MancovaDesign d = BuildMancovaDesign(o, makeList(N, {g}, {age}), err);
  vnl_matrix<double> M, Pi;
  // Two group columns and age give rank 3, which leaves 4 - 3 = 1 residual direction. The test
  // rests on this, so it stops here if the rank differs.
  ASSERT_EQ(precomputeStatisticQuantities(d.C, d.X, M, Pi), 3u);
  vnl_matrix<double> Y(N, 3);
  for (unsigned i = 0; i < N; ++i)
    for (unsigned c = 0; c < 3; ++c)
      Y(i, c) = kY[i][c];
  vnl_matrix<double> perturbed = Pi;
  // The sine gives each entry a different but repeatable error, so the perturbed fit errs in
  // several directions and not just by a common factor.
  for (unsigned k = 0; k < Pi.rows(); ++k)
    for (unsigned i = 0; i < N; ++i)
      perturbed(k, i) += 1e-6 * std::sin(1.0 + 3 * k + 7 * i);
  const vnl_matrix<double> Theta(1, 3, 0.0);
  StatisticWork work;
  for (int type : {Roy, Pillai, Wilks})
  {
    const double exact = computeStatisticValue(d.C, Theta, d.X, Y, M, Pi, work, type);
    const double inexact = computeStatisticValue(d.C, Theta, d.X, Y, M, perturbed, work, type);
    // The bound is loose because the perturbation also moves the one genuine residual direction
    // slightly. A small residual that was wrongly inverted would miss by far more than 1e-3.
    EXPECT_NEAR(inexact, exact, 1e-3 * std::max(1.0, std::fabs(exact))) << "statistic " << type;
  }
}

namespace
{

// A data matrix of N subjects and P points from a generator; variables appended.
MeshData makeData(unsigned N, unsigned P, const std::vector<std::vector<double>>& vars, unsigned seed,
                  const std::vector<int>& shiftGroup = {}, unsigned shiftedPoint = 0)
{
  // The noise is drawn the same way whether or not a shift or variables are given, so equal seed,
  // N and P give equal noise.
  std::mt19937 gen(seed);
  std::normal_distribution<double> normal(0, 1);
  MeshData m;
  m.numPoints = P;
  m.data.set_size(N, 3 * P + vars.size());
  for (unsigned i = 0; i < N; ++i)
  {
    // Columns run x, y, z per point. The base value is 10 times the coordinate plus the point
    // index: column 7 is y of point 2 and is centred on 12.
    for (unsigned j = 0; j < 3 * P; ++j)
      m.data(i, j) = 10 * (j % 3) + j / 3 + 0.3 * normal(gen);
    // Subjects with a nonzero entry are moved by 4 in x at one point only, more than thirteen
    // times the noise deviation of 0.3.
    if (!shiftGroup.empty() && shiftGroup[i])
      m.data(i, 3 * shiftedPoint) += 4.0;
    // The variables follow the 3 * P coordinate columns in list order, and their values must match
    // those in the MeshList given to the same run.
    for (unsigned k = 0; k < vars.size(); ++k)
      m.data(i, 3 * P + k) = vars[k][i];
  }
  return m;
}

// Makes a fresh PermutationSource for each call, so calls with the same number of subjects and
// permutations see the same sequence and their p-values can be compared exactly. The text output
// is discarded.
MancovaResult run(const MancovaOptions& o, const MeshList& list, const MeshData& data)
{
  PermutationSource source;
  MancovaResult result;
  std::ostringstream out, err;
  doMANCOVATesting(o, list, data, source, result, out, err);
  return result;
}

} // namespace

// Identities of the permutation test: with a one-row contrast the four statistics are monotone
// in one eigenvalue, so their raw p-values agree (Wilks counts smaller values); every p is a
// multiple of 1/(n+1) and at least 1/(n+1); the shifted point is significant; results repeat and
// do not depend on threads.
TEST(TollivarMancova, PermutationIdentities)
{
  const unsigned N = 12, P = 40, n = 200;
  std::vector<int> g(N);
  for (unsigned i = 0; i < N; ++i)
    g[i] = i < 5 ? 0 : 1; // 5 and 7 subjects
  const std::vector<double> age(kAge, kAge + 12);
  const MeshList list = makeList(N, {g}, {age});
  const MeshData data = makeData(N, P, {age}, 11, g, 7);
  for (bool interaction : {false, true})
  {
    SCOPED_TRACE(interaction ? "interaction test" : "group test");
    MancovaOptions o;
    o.numIndependent = 1;
    o.interactionTest = interaction;
    o.numPerms = n;
    o.numThreads = 3;
    std::vector<double> first;
    // The Roy result is kept as the yardstick for the other three. Comparing whole vectors exactly
    // is possible because the p-values are counts over the same n + 1, so a single permutation
    // counted differently at one point fails the test.
    for (int type : {Roy, HotellingLawley, Pillai, Wilks})
    {
      o.statisticType = type;
      const MancovaResult r = run(o, list, data);
      ASSERT_EQ(r.rawP.size(), P);
      if (first.empty())
        first = r.rawP;
      EXPECT_EQ(r.rawP, first) << "statistic " << type;
      for (double p : r.rawP)
      {
        EXPECT_NEAR(p * (n + 1), std::round(p * (n + 1)), 1e-9);
        EXPECT_GE(std::round(p * (n + 1)), 1.0);
      }
    }
    if (!interaction)
    {
      // With n = 200 the p-values go in steps of 1/201, so 0.01 admits only 1/201 and 2/201: at
      // most one permutation may reach the observed value at the shifted point.
      EXPECT_LE(first[7], 0.01);
      unsigned small = 0;
      for (unsigned p = 0; p < P; ++p)
        small += first[p] <= 0.01;
      // The other 39 points carry no group effect, and about 0.4 of them should fall this low by
      // chance. The limit of 4 includes the shifted point and guards against small p-values
      // spreading to points without an effect.
      EXPECT_LE(small, 4u);
    }
  }
  // One thread against sixteen checks that the way work is divided doesn't matter, and the second
  // run with sixteen that thread timing doesn't. The values must be identical, not merely close.
  MancovaOptions o;
  o.numIndependent = 1;
  o.numPerms = n;
  o.numThreads = 1;
  const MancovaResult a = run(o, list, data);
  o.numThreads = 16;
  const MancovaResult b = run(o, list, data);
  const MancovaResult c = run(o, list, data);
  EXPECT_EQ(a.rawP, b.rawP);
  EXPECT_EQ(b.rawP, c.rawP);
  EXPECT_EQ(a.observed, b.observed);
}

// The residuals of a fit that contains a constant, directly or as the sum of its group columns,
// add up to zero. The mean of the fitted values is therefore the plain mean over all subjects, and
// correctedMean can be checked without refitting. Three permutations are enough, since no p-value
// is read.
TEST(TollivarMancova, CorrectedMeanIsTheGrandMeanWhenTheDesignHasAConstant)
{
  const unsigned N = 12, P = 5;
  const std::vector<double> age(kAge, kAge + 12);
  const MeshData data = makeData(N, P, {age}, 3);
  struct Case
  {
    const char* name;
    MancovaOptions o;
    MeshList list;
  };
  MancovaOptions group, interaction, two;
  group.numIndependent = interaction.numIndependent = 1;
  group.numPerms = interaction.numPerms = two.numPerms = 3;
  interaction.interactionTest = true;
  two.numGroupTypes = 2;
  const std::vector<int> one(N, 0);
  const std::vector<Case> cases = {
    {"group test with a covariate", group, makeList(N, {col(kG0, N)}, {age})},
    {"interaction test, one group", interaction, makeList(N, {one}, {age})},
    {"two group columns", two, makeList(N, {col(kG0, N), col(kG1, N)}, {})},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    MeshData d = data;
    // The data matrix must hold exactly the variables that the options declare, so the age column
    // is cut off for the case without any.
    if (c.o.numIndependent == 0)
      d.data = data.data.extract(N, 3 * P);
    const MancovaResult r = run(c.o, c.list, d);
    for (unsigned p = 0; p < P; ++p)
      for (unsigned k = 0; k < 3; ++k)
      {
        double mean = 0;
        for (unsigned i = 0; i < N; ++i)
          mean += d.data(i, 3 * p + k);
        mean /= N;
        EXPECT_NEAR(r.correctedMean->ElementAt(p)[k], mean, 1e-10);
      }
  }
}

// A point with no spread within either group has a zero residual matrix, so its statistic is
// undefined. It must get p = 1, be listed by index in undefinedPoints and cause a warning, while
// the other points are still tested. Taken as an infinite effect, it would get the smallest
// p-value instead.
TEST(TollivarMancova, UndefinedStatisticGetsPOne)
{
  const unsigned N = 6, P = 3;
  const std::vector<int> g = {0, 0, 0, 1, 1, 1};
  MeshData data = makeData(N, P, {}, 9);
  // Columns 3 to 5 belong to point 1. Group 0 sits at (1, 1, 1) and group 1 at (2, 3, 4), so the
  // groups differ although nothing varies within them.
  for (unsigned i = 0; i < N; ++i) // point 1: every subject at the same place per group
    for (unsigned c = 0; c < 3; ++c)
      data.data(i, 3 + c) = g[i] ? 2.0 + c : 1.0;
  MancovaOptions o;
  o.numPerms = 50;
  PermutationSource source;
  MancovaResult r;
  std::ostringstream out, err;
  doMANCOVATesting(o, makeList(N, {g}, {}), data, source, r, out, err);
  EXPECT_EQ(r.rawP[1], 1.0);
  EXPECT_EQ(r.undefinedPoints, std::vector<unsigned>{1});
  EXPECT_NE(err.str().find("WARNING"), std::string::npos);
  EXPECT_LT(r.rawP[0], 1.0 + 1e-12);
}

// An interaction test on a variable that every subject shares: no permutation changes the design,
// so every permuted statistic ties with the observed one; the points are not significant (p = 1).
TEST(TollivarMancova, ConstantTestedVariableGetsPOne)
{
  const unsigned N = 8, P = 4;
  const std::vector<int> g = {0, 1, 0, 1, 0, 1, 0, 1};
  const std::vector<double> age(kAge, kAge + N);
  const std::vector<double> constant(N, 0.1);
  for (unsigned G : {1u, 2u})
  {
    SCOPED_TRACE("group columns " + std::to_string(G));
    const MeshData data = makeData(N, P, {age, constant}, 4, g, 1);
    MancovaOptions o;
    o.numGroupTypes = G;
    o.numIndependent = 2;
    o.interactionTest = true;
    o.testColumn = 1;
    o.numPerms = 40;
    std::vector<std::vector<int>> columns = {g};
    // The second column crosses the first so that each of the four cells holds two subjects.
    if (G == 2)
      columns.push_back({0, 0, 1, 1, 0, 0, 1, 1});
    PermutationSource source;
    MancovaResult r;
    std::ostringstream out, err;
    doMANCOVATesting(o, makeList(N, columns, {age, constant}), data, source, r, out, err);
    // All 40 permutations tie and are counted, so p is (40 + 1)/(40 + 1), exactly 1.
    EXPECT_EQ(r.rawP, std::vector<double>(P, 1.0));
    EXPECT_NE(err.str().find("has the same value for every subject"), std::string::npos) << err.str();
    // The varying variable is still tested.
    o.testColumn = 0;
    MancovaResult varying;
    PermutationSource source2;
    // A separate error stream is needed, because err already holds the message that must be absent
    // from this run.
    std::ostringstream err2;
    doMANCOVATesting(o, makeList(N, columns, {age, constant}), data, source2, varying, out, err2);
    EXPECT_EQ(err2.str().find("has the same value"), std::string::npos);
    EXPECT_NE(varying.rawP, std::vector<double>(P, 1.0));
  }
}

// BuildMancovaDesign refuses a design by writing to the error stream and throwing Abort with
// status -1. Both are checked, so that a case refused for some other reason doesn't pass.
TEST(TollivarMancova, RefusedDesigns)
{
  const unsigned N = 8;
  const std::vector<int> g = {0, 1, 0, 1, 0, 1, 0, 1};
  const std::vector<int> h = {0, 0, 1, 1, 0, 0, 1, 1};
  const std::vector<int> one(N, 4);
  const std::vector<double> v(N, 1.0);
  struct Case
  {
    const char* name;
    MancovaOptions o;
    MeshList list;
    // Only a fragment that has to occur in the error text, so the wording around it may change.
    std::string message;
  };
  auto opts = [](unsigned G, unsigned K, bool interaction, unsigned t, unsigned perms, int type) {
    MancovaOptions o;
    o.numGroupTypes = G;
    o.numIndependent = K;
    o.interactionTest = interaction;
    o.testColumn = t;
    o.numPerms = perms;
    o.statisticType = type;
    return o;
  };
  const std::vector<int> gSameAsH = {0, 0, 1, 1, 0, 0, 1, 1};
  // Each case should break just the rule it names. The equal columns h and gSameAsH leave both
  // mixed cells without subjects. The 2^G case needs 16 cells for 8 subjects and asks for the
  // interaction test, because a group test with four columns would already be refused for having
  // more than two.
  const std::vector<Case> cases = {
    {"empty group", opts(1, 0, false, 0, 10, Roy), makeList(N, {one}, {}), "no groups are defined"},
    {"three group columns", opts(3, 0, false, 0, 10, Roy), makeList(N, {g, h, g}, {}), "more than two group types"},
    {"empty cell", opts(2, 0, false, 0, 10, Roy), makeList(N, {h, gSameAsH}, {}), "is empty"},
    {"test column beyond the variables", opts(1, 1, true, 1, 10, Roy), makeList(N, {g}, {v}), "testColumn 1"},
    {"zero permutations", opts(1, 0, false, 0, 0, Roy), makeList(N, {g}, {}), "at least 1"},
    {"unknown statistic", opts(1, 0, false, 0, 10, 4), makeList(N, {g}, {}), "Error:Unknown test statistic: 4"},
    {"2^G above N", opts(4, 0, true, 0, 10, Roy), makeList(N, {g, h, g, h}, {}), "Too many group columns"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::ostringstream err;
    // Starts at a value that a refusal doesn't give, so a design that is wrongly accepted fails
    // the status check.
    int status = 0;
    try
    {
      BuildMancovaDesign(c.o, c.list, err);
    }
    catch (const Abort& a)
    {
      status = a.Status();
    }
    EXPECT_EQ(status, -1);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
  // The interaction test accepts three group columns (eight cells) when 2^G <= N.
  std::ostringstream err;
  // The third column repeats the first, so half of the eight cells have no subjects. The
  // interaction test accepts this, while a group test with an empty cell is refused above.
  const MancovaDesign d = BuildMancovaDesign(opts(3, 1, true, 0, 10, Roy), makeList(N, {g, h, g}, {v}), err);
  EXPECT_EQ(d.q, 8u);
  // One group and the interaction test: an intercept column, then the variable.
  const MancovaDesign d1 = BuildMancovaDesign(opts(1, 1, true, 0, 10, Roy), makeList(N, {one}, {v}), err);
  EXPECT_EQ(d1.X.cols(), 2u);
  EXPECT_EQ(d1.X(3, 0), 1.0);
}

TEST(TollivarMancova, PermutationsRepeatAndTwoColumnsPermuteWithinLevels)
{
  PermutationSource s1, s2;
  RandomPermutation a(10, s1), b(10, s2);
  // Two sources built alike must give equal sequences, beginning with the order present before the
  // first Shuffle. The set has ten members only if no index is repeated.
  for (int k = 0; k < 5; ++k)
  {
    EXPECT_EQ(a.Indices(), b.Indices());
    std::set<unsigned> seen(a.Indices().begin(), a.Indices().end());
    EXPECT_EQ(seen.size(), 10u);
    a.Shuffle();
    b.Shuffle();
  }
  // Two group columns: every permuted row keeps its column-0 level and exactly one cell, and the
  // number of column-1 labels per level is kept.
  const unsigned N = 12;
  MancovaOptions o;
  o.numGroupTypes = 2;
  std::ostringstream err;
  const MeshList list = makeList(N, {col(kG0, N), col(kG1, N)}, {});
  const MancovaDesign d = BuildMancovaDesign(o, list, err);
  PermutationSource source;
  RandomPermutation pi(N, source);
  // An unchanged design would satisfy each of the other checks in the loop, so at least one
  // permutation has to move a subject to another column-1 level.
  bool changed = false;
  for (int k = 0; k < 20; ++k, pi.Shuffle())
  {
    vnl_matrix<double> Xp;
    PermuteDesign(o, d, pi.Indices(), Xp);
    std::vector<unsigned> cellsBefore(4, 0), cellsAfter(4, 0);
    for (unsigned i = 0; i < N; ++i)
    {
      double sum = 0;
      for (unsigned c = 0; c < 4; ++c)
      {
        sum += Xp(i, c);
        cellsBefore[c] += d.X(i, c) != 0;
        cellsAfter[c] += Xp(i, c) != 0;
      }
      EXPECT_EQ(sum, 1.0);
      // Level of column 0: cells 1 and 3 are label -1.
      EXPECT_EQ(Xp(i, 1) + Xp(i, 3), d.X(i, 1) + d.X(i, 3));
      // Cells 2 and 3 share one column-1 level, so a different sum means that this subject changed
      // level.
      if (Xp(i, 2) + Xp(i, 3) != d.X(i, 2) + d.X(i, 3))
        changed = true;
    }
    EXPECT_EQ(cellsBefore, cellsAfter);
  }
  EXPECT_TRUE(changed);
}

// The threaded, batched test against a plain loop over the same permutation sequence with the
// matrix route.
TEST(TollivarMancova, PermutationCountsMatchAPlainLoop)
{
  const unsigned N = 12, P = 6, n = 150;
  const std::vector<double> age(kAge, kAge + 12);
  struct Case
  {
    const char* name;
    MancovaOptions o;
    MeshList list;
  };
  MancovaOptions group, interaction, two;
  group.numIndependent = interaction.numIndependent = 1;
  interaction.interactionTest = true;
  two.numGroupTypes = 2;
  std::vector<Case> cases = {
    {"group test with a covariate", group, makeList(N, {col(kG0, N)}, {age})},
    {"interaction test", interaction, makeList(N, {col(kG0, N)}, {age})},
    {"two group columns", two, makeList(N, {col(kG0, N), col(kG1, N)}, {})},
  };
  // The cases are taken by non-const reference because the permutation count, statistic and thread
  // count are written into their options.
  for (auto& c : cases)
    for (int type : {Roy, Wilks, Pillai})
    {
      SCOPED_TRACE(std::string(c.name) + " statistic " + std::to_string(type));
      c.o.numPerms = n;
      c.o.statisticType = type;
      c.o.numThreads = 5;
      MeshData data = makeData(N, P, c.o.numIndependent ? std::vector<std::vector<double>>{age} : std::vector<std::vector<double>>{}, 21,
                               col(kG1, N), 2);
      const MancovaResult r = run(c.o, c.list, data);

      std::ostringstream err;
      const MancovaDesign d = BuildMancovaDesign(c.o, c.list, err);
      vnl_matrix<double> Theta(d.C.rows(), 3, 0.0), M, Pi;
      StatisticWork work;
      std::vector<vnl_matrix<double>> Y(P, vnl_matrix<double>(N, 3));
      std::vector<double> observed(P);
      // The observed statistics need M and Pi of the unpermuted design, so they are computed
      // before the permutation loop overwrites both.
      precomputeStatisticQuantities(d.C, d.X, M, Pi);
      for (unsigned p = 0; p < P; ++p)
      {
        for (unsigned i = 0; i < N; ++i)
          for (unsigned k = 0; k < 3; ++k)
            Y[p](i, k) = data.data(i, 3 * p + k);
        observed[p] = computeStatisticValue(d.C, Theta, d.X, Y[p], M, Pi, work, type);
        EXPECT_NEAR(r.observed[p], observed[p], 1e-9 * std::max(1.0, std::fabs(observed[p])));
      }
      PermutationSource source;
      RandomPermutation pi(N, source);
      std::vector<unsigned> counts(P, 0);
      for (unsigned m = 0; m < n; ++m)
      {
        // The order made by the constructor serves as the first of the n permutations, so Shuffle
        // runs n - 1 times. Shuffling before the first use would put the loop one step ahead of
        // doMANCOVATesting.
        if (m > 0)
          pi.Shuffle();
        vnl_matrix<double> Xp;
        PermuteDesign(c.o, d, pi.Indices(), Xp);
        // M and Pi depend on the design and must be recomputed for each permuted X. The contrast
        // and the data stay as they are.
        precomputeStatisticQuantities(d.C, Xp, M, Pi);
        for (unsigned p = 0; p < P; ++p)
        {
          const double T = computeStatisticValue(d.C, Theta, Xp, Y[p], M, Pi, work, type);
          // The type is passed along because the direction depends on it: smaller values count for
          // Wilks, larger ones for the others.
          counts[p] += PermutedStatisticCounts(T, observed[p], type);
        }
      }
      // The added 1 keeps p above zero: no count gives 1/151 and 150 counts give 1. Exact equality
      // requires both routes to decide each near-tie the same way.
      for (unsigned p = 0; p < P; ++p)
        EXPECT_EQ(r.rawP[p], (counts[p] + 1.0) / (n + 1.0)) << "point " << p;
    }
}

// Every labelling of six subjects into two groups of three (twenty) and every ordering of a
// tested variable of six subjects (720), enumerated here: the random-permutation p-values of all
// four statistics estimate their exact permutation p-values. The counting rule shows: the
// observed labelling and its label swap tie and count (the fully separated point has exact p =
// 2/20), as do the orderings that exchange equal values of the variable or mirror it (16 of 720).
TEST(TollivarMancova, PermutationPValuesEstimateTheEnumeratedExactOnes)
{
  const unsigned N = 6, m = 20000;
  // The generator is shared by both cases, so a case added in front would change the data of those
  // after it.
  std::mt19937 gen(8);
  std::normal_distribution<double> noise(0, 0.3);
  struct Case
  {
    const char* name;
    bool interaction;
    std::vector<double> shift; // per point: the group difference, or the slope on the variable
  };
  const std::vector<int> g = {0, 0, 0, 1, 1, 1};
  const std::vector<double> v = {1, 2, 3, 1, 2, 3};
  const std::vector<Case> cases = {
    {"group test", false, {0, 0.2, 0.5, 1.0, 6.0}},
    {"interaction test", true, {0, 0.1, 0.3, 0.6, 4.0}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const unsigned P = static_cast<unsigned>(c.shift.size());
    MeshData data;
    data.numPoints = P;
    data.data.set_size(N, 3 * P + 1);
    std::vector<std::vector<Row>> y(P, std::vector<Row>(N));
    for (unsigned p = 0; p < P; ++p)
      for (unsigned i = 0; i < N; ++i)
        for (unsigned k = 0; k < 3; ++k)
        {
          // The effect is added to x alone. In the last interaction point a subject with v = 3 is
          // moved by 4.0 * 3 = 12, far beyond the noise of 0.3.
          const double effect = c.interaction ? c.shift[p] * v[i] : (g[i] ? c.shift[p] : 0.0);
          y[p][i][k] = 10 * k + p + noise(gen) + (k == 0 ? effect : 0.0);
          data.data(i, 3 * p + k) = y[p][i][k];
        }
    for (unsigned i = 0; i < N; ++i)
      data.data(i, 3 * P) = v[i];

    // Exact p-values by enumeration.
    std::vector<double> exact(P);
    for (unsigned p = 0; p < P; ++p)
    {
      unsigned atLeastAsLarge = 0, designs = 0;
      if (!c.interaction)
      {
        std::vector<bool> observed(N);
        for (unsigned i = 0; i < N; ++i)
          observed[i] = g[i] == 0;
        const double lambda = twoGroupLambda(y[p], observed);
        // Each bit marks a subject as a member of the first group. Of the 64 masks, the 20 with
        // three bits set are the labellings that keep the group sizes.
        for (unsigned mask = 0; mask < (1u << N); ++mask)
        {
          if (__builtin_popcount(mask) != 3)
            continue;
          std::vector<bool> inA(N);
          for (unsigned i = 0; i < N; ++i)
            inA[i] = (mask >> i) & 1u;
          atLeastAsLarge += atLeast(twoGroupLambda(y[p], inA), lambda);
          ++designs;
        }
        EXPECT_EQ(designs, 20u);
      }
      else
      {
        const double lambda = slopeLambda(y[p], v);
        // next_permutation reaches all 720 orders only from a sorted start. Indices are permuted
        // instead of v, whose equal values would leave just 90 distinct arrangements.
        std::vector<unsigned> order = {0, 1, 2, 3, 4, 5};
        do
        {
          std::vector<double> permuted(N);
          for (unsigned i = 0; i < N; ++i)
            permuted[i] = v[order[i]];
          atLeastAsLarge += atLeast(slopeLambda(y[p], permuted), lambda);
          ++designs;
        } while (std::next_permutation(order.begin(), order.end()));
        EXPECT_EQ(designs, 720u);
      }
      exact[p] = double(atLeastAsLarge) / designs;
    }
    // The strongest effect is beaten by no design: only its ties reach it.
    EXPECT_DOUBLE_EQ(exact.back(), c.interaction ? 16.0 / 720 : 2.0 / 20);

    MancovaOptions o;
    o.numPerms = m;
    o.interactionTest = c.interaction;
    o.numIndependent = c.interaction ? 1 : 0;
    // The interaction case puts all subjects in one group, so the model is an intercept plus v,
    // matching the slope fit that was enumerated.
    const MeshList list = c.interaction ? makeList(N, {std::vector<int>(N, 0)}, {v}) : makeList(N, {g}, {});
    if (!c.interaction)
      data.data = data.data.extract(N, 3 * P);
    // One exact value per point serves all four statistics, since each is monotone in the single
    // eigenvalue. For p = 0.1 and 20000 permutations the standard error of the estimate is about
    // 0.002.
    for (int type : {Roy, HotellingLawley, Pillai, Wilks})
    {
      o.statisticType = type;
      const MancovaResult r = run(o, list, data);
      for (unsigned p = 0; p < P; ++p)
        expectPermutationEstimate(r.rawP[p], exact[p], m,
                                  "statistic " + std::to_string(type) + ", point " + std::to_string(p));
    }
  }
}

// Progress is reported only for more than 100 permutations, as one line per percent from 0 to 99
// with the completion message after the last. Lines end in a carriage return so that a terminal
// overwrites them, and the tests depend on that exact text.
TEST(TollivarMancova, ProgressLines)
{
  const unsigned N = 6;
  const std::vector<int> g = {0, 0, 0, 1, 1, 1};
  const MeshData data = makeData(N, 2, {}, 4);
  for (unsigned n : {100u, 200u})
  {
    MancovaOptions o;
    o.numPerms = n;
    PermutationSource source;
    MancovaResult r;
    std::ostringstream out, err;
    doMANCOVATesting(o, makeList(N, {g}, {}), data, source, r, out, err);
    const std::string text = out.str();
    std::size_t lines = 0;
    for (std::size_t pos = text.find("% done\r"); pos != std::string::npos; pos = text.find("% done\r", pos + 1))
      ++lines;
    EXPECT_EQ(lines, n > 100 ? 100u : 0u);
    if (n > 100)
    {
      EXPECT_NE(text.find("\n0% done\r1% done\r"), std::string::npos);
      EXPECT_NE(text.find("\r99% done\rCompleted MANCOVA permutation testing.\n"), std::string::npos);
    }
    // A position of 0 means that the header comes before all other output, with or without
    // progress lines.
    EXPECT_EQ(text.find("Performing MANCOVA permutation testing.\nUsing " + std::to_string(n) + " permutations.\n"), 0u);
  }
}
