/*
 * Checks the correlation statistics, tied ranks and p-value corrections against fixed reference
 * numbers, degenerate inputs and recomputed permutation tests. The first tests call the numeric
 * functions directly. The later ones build a synthetic study with makeStudy, which fills the list,
 * the data matrix and the surface geometry, and pass it through correlate to
 * do_ScalarInteractionTest. The expected responses are then recomputed from the same study by
 * projecting each subject's offset on the mean's normal. The surface depends on the coordinates,
 * so a test that edits them must run compute_SurfaceProperties again before correlating.
 */
#include "PermutationReference.h"
#include "TollivarCorrelation.h"
#include "TollivarTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

using namespace tollivar;

namespace
{

// Reference values from another statistics implementation (R's cor, cor.test, rank, p.adjust).
const std::vector<double> kX = {3.1, 4.5, 2.2, 8.9, 5.5, 5.5, 7.0, 1.2, 6.3, 9.9};
// The value 2.5 occurs three times here and 5.5 twice in kX, so the rank checks below cover ties
// of two and of three.
const std::vector<double> kY = {1.0, 2.5, 0.7, 4.1, 2.5, 3.3, 2.9, 0.2, 2.5, 3.0};

vnl_vector<double> vec(const std::vector<double>& v)
{
  return vnl_vector<double>(v.data(), static_cast<unsigned>(v.size()));
}

} // namespace

// The p-value outputs come in the order two-sided, upper tail, lower tail. The small ones are
// compared with a relative tolerance of 1e-9, because an absolute one would say little about
// values near 0.0004.
TEST(TollivarCorrelation, PearsonAndSpearmanMatchAnIndependentReference)
{
  double two, up, low;
  const double r = computePearsonCorrelationWithP(kX, kY, two, up, low);
  EXPECT_NEAR(r, 0.88248723355228198, 1e-12);
  EXPECT_NEAR(two, 0.00072230811529583154, 1e-9 * 0.00072230811529583154);
  EXPECT_NEAR(up, 0.00036115405764791577, 1e-9 * 0.00036115405764791577);
  EXPECT_NEAR(low, 0.99963884594235208, 1e-9);
  EXPECT_DOUBLE_EQ(computePearsonCorrelation(kX, kY), r);

  // Spearman's correlation is obtained as Pearson's on 0-based mid-ranks. In kX the two 5.5 values
  // take positions 4 and 5 and both get 4.5; in kY the three 2.5 values take positions 3, 4 and 5
  // and each get 4.
  const std::vector<double> rx = TiedRankCalc(kX), ry = TiedRankCalc(kY);
  EXPECT_EQ(rx, (std::vector<double>{2, 3, 1, 8, 4.5, 4.5, 7, 0, 6, 9}));
  EXPECT_EQ(ry, (std::vector<double>{2, 4, 1, 9, 4, 8, 6, 0, 4, 7}));
  const double rs = computePearsonCorrelationWithP(rx, ry, two, up, low);
  EXPECT_NEAR(rs, 0.85542106013512942, 1e-12);
  EXPECT_NEAR(two, 0.0015995183233986159, 1e-9 * 0.0015995183233986159);
  EXPECT_NEAR(up, 0.00079975916169930795, 1e-9 * 0.00079975916169930795);
  EXPECT_NEAR(low, 0.99920024083830072, 1e-9);

  // A falling relation checks the other side: the lower tail is now the small one and must be half
  // the two-sided value.
  const std::vector<double> a = {1, 2, 3, 4, 5}, b = {5.0, 3.9, 3.1, 2.2, 0.5};
  EXPECT_NEAR(computePearsonCorrelationWithP(a, b, two, up, low), -0.98955371674835424, 1e-12);
  EXPECT_NEAR(two, 0.0012796608065424036, 1e-9 * 0.0012796608065424036);
  EXPECT_NEAR(low, two / 2, 1e-15);
}

// Covers inputs for which the t statistic is undefined or infinite. A constant variable gives a
// NaN correlation with all three p-values 1. Two values give a defined correlation but leave no
// degrees of freedom (n - 2 = 0), so the p-values are 1 as well. A perfect fit gives exactly 0 or
// 1, depending on the tail.
TEST(TollivarCorrelation, DegenerateCorrelationsGiveHonestPValues)
{
  struct Case
  {
    const char* name;
    std::vector<double> x, y;
    bool defined;
    double two, up, low;
  };
  const std::vector<Case> cases = {
    {"constant variable", {1, 1, 1, 1}, {1, 2, 3, 4}, false, 1, 1, 1},
    {"two values", {1, 2}, {3, 5}, true, 1, 1, 1},
    {"perfect positive", {1, 2, 3, 4}, {2, 4, 6, 8}, true, 0, 0, 1},
    {"perfect negative", {1, 2, 3, 4}, {8, 6, 4, 2}, true, 0, 1, 0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The start value -1 is no valid p-value, so an output that is left unwritten fails the
    // comparison.
    double two = -1, up = -1, low = -1;
    const double r = computePearsonCorrelationWithP(c.x, c.y, two, up, low);
    EXPECT_EQ(!std::isnan(r), c.defined);
    EXPECT_EQ(two, c.two);
    EXPECT_EQ(up, c.up);
    EXPECT_EQ(low, c.low);
  }
}

// Ranks are 0-based and ties share the mean of their positions: in {1, 2, 2} the equal values take
// positions 1 and 2 and both get 1.5. NaN values rank after the numbers in their order of
// appearance and are not tied with each other, so {2, nan, 1, nan} gives {1, 2, 0, 3}. Empty input
// gives an empty result.
TEST(TollivarCorrelation, TiedRanks)
{
  const double nan = std::nan("");
  struct Case
  {
    std::vector<double> in, out;
  };
  const std::vector<Case> cases = {
    {{3, 1, 2}, {2, 0, 1}}, {{1, 2, 2}, {0, 1.5, 1.5}}, {{5, 5, 5}, {1, 1, 1}}, {{4, 9}, {0, 1}},
    {{9, 4}, {1, 0}},       {{7}, {0}},                 {{}, {}},               {{2, nan, 1, nan}, {1, 2, 0, 3}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TiedRankCalc(c.in), c.out);
}

TEST(TollivarCorrections, BonferroniAndBenjaminiHochberg)
{
  // Bonferroni and the BH rejection set against R's p.adjust.
  const std::vector<double> p = {0.01, 0.02, 0.03, 0.5, 0.001, 0.04, 0.2, 0.0049};
  // Each p-value is multiplied by the number of tests, here 8, and capped at 1: 0.0049 becomes
  // 0.0392, while 0.2 would be 1.6 and becomes 1.
  const vnl_vector<double> bonferroni = bonferroniCorrection(vec(p));
  const double expectedBonferroni[] = {0.08, 0.16, 0.24, 1, 0.008, 0.32, 1, 0.0392};
  for (unsigned i = 0; i < p.size(); ++i)
    EXPECT_NEAR(bonferroni[i], expectedBonferroni[i], 1e-15);
  double threshold = 0;
  // The sorted p-value of rank k is compared with 0.05 * k / 8. Rank 5 passes (0.03 against
  // 0.03125) and rank 6 fails (0.04 against 0.0375), so the threshold is 0.03. Corrected values
  // are p * alpha / threshold, so comparing them with 0.05 gives the same decision as comparing p
  // with the threshold.
  const vnl_vector<double> fdr = fdrCorrection(vec(p), 0.05, threshold);
  EXPECT_EQ(threshold, 0.03);
  const bool acceptedByReference[] = {true, true, true, false, true, false, false, true};
  for (unsigned i = 0; i < p.size(); ++i)
    EXPECT_EQ(fdr[i] <= 0.05, acceptedByReference[i]) << i;

  struct Case
  {
    const char* name;
    std::vector<double> p;
    double alpha, threshold;
    std::vector<double> corrected;
  };
  // The scaled values are not limited to 1: 0.9 * 0.05 / 0.01 stays 4.5. A threshold of 0 cannot
  // be divided by, so there zeros stay 0 and positive p-values become 1, whether nothing qualified
  // or just the zeros did.
  const std::vector<Case> cases = {
    {"k = 3", {0.01, 0.02, 0.03, 0.5}, 0.05, 0.03, {0.05 / 3, 0.1 / 3, 0.05, 0.5 * 0.05 / 0.03}},
    // Step-up: 0.03 fails its own rank (above 0.05 * 2/4) but 0.035 passes its rank 3, so the
    // threshold is 0.035 and 0.03 is accepted with it (a step-down pass would stop at 0.01).
    {"a larger p-value passes its rank", {0.035, 0.9, 0.01, 0.03}, 0.05, 0.035,
     {0.05, 0.9 * 0.05 / 0.035, 0.01 * 0.05 / 0.035, 0.03 * 0.05 / 0.035}},
    {"none qualifies", {0.2, 0.5, 0.9}, 0.05, 0, {1, 1, 1}},
    {"not capped", {0.01, 0.9}, 0.05, 0.01, {0.05, 4.5}},
    {"threshold reached by zeros", {0, 0, 0.4, 0.9}, 0.05, 0, {0, 0, 1, 1}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const vnl_vector<double> corrected = fdrCorrection(vec(c.p), c.alpha, threshold);
    EXPECT_EQ(threshold, c.threshold);
    for (unsigned i = 0; i < c.p.size(); ++i)
      EXPECT_NEAR(corrected[i], c.corrected[i], 1e-15);
  }
  EXPECT_NEAR(bonferroniCorrection(vec({0.01, 0.5}))[0], 0.02, 1e-15);
  EXPECT_EQ(bonferroniCorrection(vec({0.01, 0.5}))[1], 1.0);
}

namespace
{

// Subjects on an icosphere with the tested variable v (by default ten subjects); at point 0 each
// subject lies out along the normal by slope * (v - 50) / 10, at point 1 by half that.
struct Study
{
  MeshList list;
  MeshData meshes;
  SurfaceProperties surface;
};

// Builds a study in memory without reading mesh files. The first N / 2 subjects are labelled -1
// and the rest +1. pointOneSlope is independent of slope and is 0 unless given, so by default
// point 0 alone follows the variable.
Study makeStudy(double slope, const std::vector<double>& v = {31, 45, 22, 89, 55, 55, 70, 12, 63, 99},
                double pointOneSlope = 0)
{
  Study s;
  const unsigned N = v.size();
  const auto sphere = tollivartest::makeIcosphere(1, 10.0);
  const unsigned P = sphere.points.size();
  s.list.numSubjects = N;
  s.list.groupLabels.set_size(N, 1);
  s.list.independent.set_size(N, 1);
  s.list.scaleFactors.set_size(N, 1);
  s.list.scaleFactors.fill(1);
  for (unsigned i = 0; i < N; ++i)
  {
    s.list.groupLabels(i, 0) = i < N / 2 ? -1 : 1;
    s.list.independent(i, 0) = v[i];
    s.list.meshPaths.push_back("s" + std::to_string(i) + ".meta");
  }
  s.list.numA = N / 2;
  s.list.numB = N - N / 2;
  s.meshes.numPoints = P;
  // One column more than the coordinates need: column 3P holds the tested variable, as in MeshData
  // with K = 1.
  s.meshes.data.set_size(N, 3 * P + 1);
  // The fixed seed gives each study of the same size the same noise, so studies with different
  // slopes differ by the slope terms alone.
  std::mt19937 gen(3);
  std::normal_distribution<double> noise(0, 0.01);
  for (unsigned i = 0; i < N; ++i)
  {
    for (unsigned p = 0; p < P; ++p)
    {
      // One draw per point scales all three coordinates, so a point moves along its own direction
      // from the origin. With slope -0.05 and v = 99, point 0 gets 0.245 taken off its factor;
      // with v = 12 it gets 0.19 added.
      double f = 1 + noise(gen);
      if (p == 0)
        f += slope * (v[i] - 50) / 10;
      if (p == 1)
        f += pointOneSlope * (v[i] - 50) / 10;
      for (unsigned k = 0; k < 3; ++k)
        s.meshes.data(i, 3 * p + k) = sphere.points[p][k] * f;
    }
    s.meshes.data(i, 3 * P) = v[i];
  }
  s.meshes.referenceMesh = tollivartest::makeMesh(sphere.points, sphere.triangles);
  std::ostringstream err;
  // Must come after the data matrix and the labels are filled, since the means and normals are
  // derived from them. Warnings go to a local stream and do not clutter the test output.
  compute_SurfaceProperties(s.list, s.meshes, s.surface, err);
  return s;
}

// The two responses the correlations test at point p, computed here: each subject's offset from
// the uncorrected mean projected on the mean's normal, and its distance with that projection's sign.
void projectionAndDistance(const Study& s, unsigned p, std::vector<double>& proj, std::vector<double>& dist)
{
  const unsigned N = s.list.numSubjects;
  proj.assign(N, 0.0);
  dist.assign(N, 0.0);
  const auto& nrm = s.surface.normals[p];
  // The centre is the mean of the two group means. Moving it along the normal would leave the
  // projection correlations unchanged but alter the signed distances, so the same centre as in the
  // tested code is needed.
  const auto& c = s.surface.meanAll->ElementAt(p);
  for (unsigned j = 0; j < N; ++j)
  {
    double d2 = 0;
    for (int k = 0; k < 3; ++k)
    {
      const double x = s.meshes.data(j, 3 * p + k) - c[k];
      proj[j] += x * nrm[k];
      d2 += x * x;
    }
    // An offset of length 2 with projection -1.5 gives -2; a projection of exactly 0 counts as
    // positive.
    dist[j] = proj[j] < 0 ? -std::sqrt(d2) : std::sqrt(d2);
  }
}

// Each call starts from a new PermutationSource and so sees the same sequence of permutations.
// This is what makes results comparable between thread counts and with the loop that rebuilds the
// permutations in PermutationCountsMatchAPlainLoop.
CorrelationResults correlate(const Study& s, int type, bool parametric, unsigned perms = 400, unsigned threads = 2)
{
  CorrelationOptions o;
  o.correlationType = type;
  o.parametric = parametric;
  o.numPerms = perms;
  o.numThreads = threads;
  PermutationSource source;
  CorrelationResults r;
  std::ostringstream out, err;
  do_ScalarInteractionTest(o, s.list, s.meshes, s.surface, source, r, out, err);
  return r;
}

} // namespace

TEST(TollivarCorrelationTest, PermutationPValuesFollowTheCorrelationType)
{
  const Study negative = makeStudy(-0.05);
  // The outward normal at point 0 of the sphere is the point's own direction: the projection
  // falls as the variable grows.
  const auto trend = correlate(negative, TrendCorrelation, false);
  const auto neg = correlate(negative, NegativeCorrelation, false);
  const auto pos = correlate(negative, PositiveCorrelation, false);
  EXPECT_LT(trend.pearsonProj[0], -0.9);
  EXPECT_LT(trend.spearmanProj[0], -0.9);
  // With 400 permutations the p-values are multiples of 1/401, so a bound of 0.01 allows at most
  // three permutations as extreme as the observed order (4/401 = 0.00998).
  EXPECT_LE(neg.pearsonProjP[0], 0.01);
  EXPECT_LE(neg.spearmanDistP[0], 0.01);
  EXPECT_LE(trend.pearsonProjP[0], 0.01);
  // The observed correlation is near the bottom of the distribution, so nearly every permutation
  // is at least as large and the upper-tail p-value approaches 1.
  EXPECT_GE(pos.pearsonProjP[0], 0.95);
  EXPECT_GE(pos.spearmanProjP[0], 0.95);
  for (const auto* r : {&trend, &neg, &pos})
    for (const auto* p : {&r->pearsonProjP, &r->pearsonDistP, &r->spearmanProjP, &r->spearmanDistP})
      for (unsigned i = 0; i < p->size(); ++i)
      {
        // A p-value is (count + 1) / (400 + 1): times 401 it must be a whole number, and never
        // less than 1, so a p-value of 0 cannot occur.
        EXPECT_NEAR((*p)[i] * 401, std::round((*p)[i] * 401), 1e-9);
        EXPECT_GE(std::round((*p)[i] * 401), 1.0);
      }
  // Thread count does not change anything.
  const auto one = correlate(negative, TrendCorrelation, false, 400, 1);
  const auto many = correlate(negative, TrendCorrelation, false, 400, 16);
  // Exact equality is intended: the split of work over threads must not change a single count.
  EXPECT_EQ(one.pearsonProjP, many.pearsonProjP);
  EXPECT_EQ(one.spearmanDistP, many.spearmanDistP);
}

// Recomputes the projections point by point and checks that the trend type reports the two-sided
// p-value, the negative type the lower tail and the positive type the upper tail.
TEST(TollivarCorrelationTest, ParametricPValuesAreTheSelectedTail)
{
  const Study s = makeStudy(-0.05);
  const auto two = correlate(s, TrendCorrelation, true);
  const auto neg = correlate(s, NegativeCorrelation, true);
  const auto pos = correlate(s, PositiveCorrelation, true);
  for (unsigned p = 0; p < s.meshes.numPoints; ++p)
  {
    std::vector<double> v(10), proj(10);
    const auto& n = s.surface.normals[p];
    const auto& c = s.surface.meanAll->ElementAt(p);
    for (unsigned j = 0; j < 10; ++j)
    {
      v[j] = s.meshes.data(j, 3 * s.meshes.numPoints);
      proj[j] = 0;
      for (int k = 0; k < 3; ++k)
        proj[j] += (s.meshes.data(j, 3 * p + k) - c[k]) * n[k];
    }
    double pt, pu, pl;
    const double r = computePearsonCorrelationWithP(v, proj, pt, pu, pl);
    EXPECT_NEAR(two.pearsonProj[p], r, 1e-12);
    EXPECT_NEAR(two.pearsonProjP[p], pt, 1e-12);
    EXPECT_NEAR(neg.pearsonProjP[p], pl, 1e-12);
    EXPECT_NEAR(pos.pearsonProjP[p], pu, 1e-12);
  }
  EXPECT_LT(neg.pearsonProjP[0], 1e-4);
}

TEST(TollivarCorrelationTest, UnknownTypeAndConstantVariable)
{
  Study s = makeStudy(0.0);
  CorrelationOptions o;
  o.correlationType = 3;
  o.parametric = true;
  PermutationSource source;
  CorrelationResults r;
  std::ostringstream out, err;
  EXPECT_THROW(do_ScalarInteractionTest(o, s.list, s.meshes, s.surface, source, r, out, err), Abort);
  EXPECT_NE(err.str().find("ERROR: Unknown correlation type 3. ABORT."), std::string::npos);

  // Only the data matrix is changed, while list.independent keeps its old values; the results
  // below therefore depend on the variable being taken from the matrix.
  for (unsigned i = 0; i < 10; ++i)
    s.meshes.data(i, 3 * s.meshes.numPoints) = 7;
  const auto c = correlate(s, TrendCorrelation, false, 50);
  for (unsigned p = 0; p < s.meshes.numPoints; ++p)
  {
    // computePearsonCorrelation's NaN for a constant variable does not reach the result vectors:
    // the correlation is stored as 0 with p-value 1.
    EXPECT_EQ(c.pearsonProj[p], 0.0);
    EXPECT_EQ(c.pearsonProjP[p], 1.0);
    EXPECT_EQ(c.spearmanDistP[p], 1.0);
  }
  // Four correlations are made per point, Pearson and Spearman on projection and on distance, and
  // each one counts as undefined.
  EXPECT_EQ(c.undefined, 4 * s.meshes.numPoints);
}

// Permutation p-values against a plain loop over the same permutations with the sample Pearson
// correlation of the permuted variable (and of its ranks).
TEST(TollivarCorrelationTest, PermutationCountsMatchAPlainLoop)
{
  const Study s = makeStudy(-0.02);
  const unsigned N = 10, P = s.meshes.numPoints, n = 150;
  for (int type : {NegativeCorrelation, PositiveCorrelation, TrendCorrelation})
  {
    SCOPED_TRACE(type);
    const auto r = correlate(s, type, false, n, 3);
    PermutationSource source;
    RandomPermutation pi(N, source);
    std::vector<std::vector<unsigned>> perms;
    // The indices are stored before the first Shuffle, so the order that RandomPermutation starts
    // with is the first of the n. Shuffling first would shift the sequence and the exact counts
    // below would no longer match.
    for (unsigned m = 0; m < n; ++m, pi.Shuffle())
      perms.push_back(pi.Indices());
    std::vector<double> v(N);
    for (unsigned j = 0; j < N; ++j)
      v[j] = s.meshes.data(j, 3 * P);
    const std::vector<double> rv = TiedRankCalc(v);
    for (unsigned p = 0; p < P; ++p)
    {
      std::vector<double> proj, dist;
      projectionAndDistance(s, p, proj, dist);
      const std::vector<double> rproj = TiedRankCalc(proj);
      const double observed = computePearsonCorrelation(v, proj);
      const double observedRanks = computePearsonCorrelation(rv, rproj);
      EXPECT_NEAR(r.pearsonProj[p], observed, 1e-12);
      EXPECT_NEAR(r.spearmanProj[p], observedRanks, 1e-12);
      unsigned count = 0, countRanks = 0;
      for (const auto& perm : perms)
      {
        std::vector<double> vp(N), rvp(N);
        for (unsigned j = 0; j < N; ++j)
        {
          // The variable is permuted and the response stays fixed. The ranks can be moved by the
          // same indices instead of being computed again, because reordering values does not
          // change their ranks.
          vp[j] = v[perm[j]];
          rvp[j] = rv[perm[j]];
        }
        const double a = computePearsonCorrelation(vp, proj), b = computePearsonCorrelation(rvp, rproj);
        auto atLeastAsExtreme = [&](double x, double o) {
          // Equal correlations can differ in the last bits when their sums run in another order.
          // The margin, relative to the observed value, keeps such ties in the count.
          const double tie = TieTolerance * std::fabs(o);
          return type == NegativeCorrelation ? x <= o + tie
                 : type == PositiveCorrelation ? x >= o - tie
                                               : std::fabs(x) >= std::fabs(o) - tie;
        };
        count += atLeastAsExtreme(a, observed);
        countRanks += atLeastAsExtreme(b, observedRanks);
      }
      // Adding one to both counts includes the observed order itself: no hit in 150 permutations
      // gives 1/151, not 0.
      EXPECT_EQ(r.pearsonProjP[p], (count + 1.0) / (n + 1)) << "point " << p;
      EXPECT_EQ(r.spearmanProjP[p], (countRanks + 1.0) / (n + 1)) << "point " << p;
    }
  }
}

namespace
{

// The reference's own Pearson correlation and 0-based mid-ranks.
double pearson(const std::vector<double>& x, const std::vector<double>& y)
{
  const double n = x.size();
  const double mx = std::accumulate(x.begin(), x.end(), 0.0) / n, my = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double sxy = 0, sxx = 0, syy = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    sxy += (x[i] - mx) * (y[i] - my);
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
  }
  return sxy / std::sqrt(sxx * syy);
}

// Counts the smaller values and adds half the number of other equal ones; equal includes the value
// itself, hence the - 1. For a 2 in {1, 2, 2}, below is 1 and equal is 2, giving 1.5.
std::vector<double> midRanks(const std::vector<double>& x)
{
  std::vector<double> r(x.size());
  for (std::size_t i = 0; i < x.size(); ++i)
  {
    double below = 0, equal = 0;
    for (double other : x)
    {
      below += other < x[i];
      equal += other == x[i];
    }
    r[i] = below + (equal - 1) / 2;
  }
  return r;
}

} // namespace

// Six subjects, every one of the 720 orderings of the tested variable enumerated here with the
// reference's own correlation: the random-permutation p-values of the four correlations estimate
// the exact permutation p-values for each correlation type. The second and third subjects share
// a variable value and the first two share a mesh, so orderings that exchange them give the
// observed correlation again, the second kind through differently ordered sums: ties count.
TEST(TollivarCorrelationTest, PermutationPValuesEstimateTheEnumeratedExactOnes)
{
  const std::vector<double> v = {41, 47, 47, 55, 60, 68};
  Study s = makeStudy(0.1, v, 0.02);
  const unsigned N = 6, P = s.meshes.numPoints, m = 40000;
  // Copies the coordinate columns alone, so subject 1 keeps its own variable value 47 beside
  // subject 0's 41. The means change with this, which is why the surface is computed again below.
  for (unsigned c = 0; c < 3 * P; ++c)
    s.meshes.data(1, c) = s.meshes.data(0, c);
  std::ostringstream err;
  compute_SurfaceProperties(s.list, s.meshes, s.surface, err);

  std::vector<unsigned> identity(N);
  std::iota(identity.begin(), identity.end(), 0u);
  std::vector<std::vector<unsigned>> orderings;
  // next_permutation visits every order once only when it starts from the sorted one, and returns
  // false after the last. Storing before advancing keeps the identity in the list.
  for (std::vector<unsigned> order = identity;;)
  {
    orderings.push_back(order);
    if (!std::next_permutation(order.begin(), order.end()))
      break;
  }
  ASSERT_EQ(orderings.size(), 720u);
  const std::vector<double> rv = midRanks(v);

  for (int type : {NegativeCorrelation, PositiveCorrelation, TrendCorrelation})
  {
    const auto r = correlate(s, type, false, m, 3);
    bool strongestSeen = false;
    for (unsigned p = 0; p < P; ++p)
    {
      std::vector<double> proj, dist;
      projectionAndDistance(s, p, proj, dist);
      // The variable is held by reference to v or rv, which outlive the array, whereas the
      // response is held by value because midRanks returns a temporary.
      const struct
      {
        const char* name;
        const std::vector<double>& variable;
        std::vector<double> response;
        double p;
      } correlations[] = {
        {"Pearson projection", v, proj, r.pearsonProjP[p]},
        {"Pearson distance", v, dist, r.pearsonDistP[p]},
        {"Spearman projection", rv, midRanks(proj), r.spearmanProjP[p]},
        {"Spearman distance", rv, midRanks(dist), r.spearmanDistP[p]},
      };
      for (const auto& k : correlations)
      {
        // Turns each type into a scale on which larger means more extreme, so one comparison
        // serves all three: -0.8 becomes 0.8 for negative, -0.8 for positive and 0.8 for trend.
        auto extremity = [&](double value) {
          return type == NegativeCorrelation ? -value : type == PositiveCorrelation ? value : std::fabs(value);
        };
        const double observed = extremity(pearson(k.variable, k.response));
        unsigned atLeastAsExtreme = 0;
        for (const auto& order : orderings)
        {
          std::vector<double> permuted(N);
          for (unsigned j = 0; j < N; ++j)
            permuted[j] = k.variable[order[j]];
          atLeastAsExtreme += tollivartest::atLeast(extremity(pearson(permuted, k.response)), observed);
        }
        const double exact = atLeastAsExtreme / 720.0;
        // The orderings that reach the strongest point's positive correlation are its ties alone:
        // the identity, the exchange of the equal values, that of the shared mesh's values, and both.
        if (p == 0 && type == PositiveCorrelation)
        {
          // Four of 720 orderings is an exact p-value of about 0.0056, so around 222 of the 40000
          // random permutations are expected to reach it.
          EXPECT_EQ(atLeastAsExtreme, 4u) << k.name;
          strongestSeen = true;
        }
        tollivartest::expectPermutationEstimate(k.p, exact, m,
                                                std::string(k.name) + ", type " + std::to_string(type) + ", point " +
                                                  std::to_string(p));
      }
    }
    // Makes sure that the check of the four ties really ran for the positive type and was not
    // silently skipped.
    EXPECT_EQ(strongestSeen, type == PositiveCorrelation);
  }
}
