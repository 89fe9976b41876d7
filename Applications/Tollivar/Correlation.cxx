/*
 * Correlates one independent variable with the subjects' displacement from the mean surface at
 * each point, as Pearson and, on tied ranks, Spearman coefficients. The displacement is reduced to
 * two scalars, its projection on the normal and its signed length, so a point yields four
 * correlations. do_ScalarInteractionTest first computes the observed values, with Student t
 * p-values kept in parametric mode; otherwise it draws permutations in batches on the calling
 * thread and counts the extreme ones per point in parallel. The Bonferroni and false discovery
 * rate functions stand apart and take a finished vector of p-values.
 */
#include "TollivarCorrelation.h"

#include <boost/math/distributions/students_t.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tollivar
{

// Returns NaN for fewer than two values, unequal lengths or an input without variation; callers
// test for it with isnan.
double computePearsonCorrelation(const std::vector<double>& x, const std::vector<double>& y)
{
  const std::size_t n = x.size();
  if (n < 2 || y.size() != n)
    return std::numeric_limits<double>::quiet_NaN();
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    mx += x[i];
    my += y[i];
  }
  mx /= n;
  my /= n;
  double sxx = 0, syy = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    sxx += (x[i] - mx) * (x[i] - mx);
    syy += (y[i] - my) * (y[i] - my);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  const double sx = std::sqrt(sxx / (n - 1)), sy = std::sqrt(syy / (n - 1));
  // Negated comparisons reject a NaN deviation together with a zero one.
  if (!(sx > 0) || !(sy > 0))
    return std::numeric_limits<double>::quiet_NaN();
  const double r = sxy / ((n - 1) * sx * sy);
  // Rounding can push r just past 1 in size, which would make 1 - r * r negative in
  // computePearsonCorrelationWithP.
  return std::max(-1.0, std::min(1.0, r));
}

// Turns r into t = r sqrt(n - 2) / sqrt(1 - r^2) and reads the tails from Student's distribution
// with n - 2 degrees of freedom. For n = 18 and r = 0.6, t = 4 * 0.6 / 0.8 = 3 with 16 degrees.
double computePearsonCorrelationWithP(const std::vector<double>& x, const std::vector<double>& y, double& pTwoTailed,
                                      double& pUpper, double& pLower)
{
  const double r = computePearsonCorrelation(x, y);
  pTwoTailed = pUpper = pLower = 1.0;
  const std::size_t n = x.size();
  // The three p-values stay 1 here. Two samples leave no degrees of freedom, so this test must
  // come before those for a perfect correlation, which would report p = 0.
  if (std::isnan(r) || n < 3)
    return r;
  if (r >= 1.0)
  {
    pTwoTailed = 0;
    pUpper = 0;
    pLower = 1;
    return r;
  }
  if (r <= -1.0)
  {
    pTwoTailed = 0;
    pUpper = 1;
    pLower = 0;
    return r;
  }
  const double t = std::sqrt(static_cast<double>(n - 2)) * r / std::sqrt(1 - r * r);
  if (!std::isfinite(t))
    return r;
  const boost::math::students_t_distribution<double> T(static_cast<double>(n - 2));
  // The complement evaluates the upper tail directly; 1 - cdf would lose small p-values to
  // cancellation.
  pTwoTailed = 2 * boost::math::cdf(boost::math::complement(T, std::fabs(t)));
  pUpper = boost::math::cdf(boost::math::complement(T, t));
  pLower = boost::math::cdf(T, t);
  return r;
}

// Ranks start at 0 and tied values share the mean of their positions: {3, 1, 3, 2} gives {2.5, 0,
// 2.5, 1}. Starting at 0 instead of 1 does not matter to a correlation, which subtracts the mean.
std::vector<double> TiedRankCalc(const std::vector<double>& values)
{
  const std::size_t n = values.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // By value, NaN last, then by index.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const double va = values[a], vb = values[b];
    const bool na = std::isnan(va), nb = std::isnan(vb);
    // A plain < with NaN would break the strict weak ordering that std::sort requires.
    if (na != nb)
      return nb;
    if (!na && va != vb)
      return va < vb;
    return a < b;
  });
  std::vector<double> ranks(n);
  std::size_t a = 0;
  while (a < n)
  {
    std::size_t b = a;
    // Equal only when neither is less than the other; a NaN never joins a run.
    while (b + 1 < n && !std::isnan(values[order[a]]) && !(values[order[a]] < values[order[b + 1]]) &&
           !(values[order[b + 1]] < values[order[a]]) && !std::isnan(values[order[b + 1]]))
      ++b;
    const double rank = (static_cast<double>(a) + static_cast<double>(b)) / 2;
    for (std::size_t k = a; k <= b; ++k)
      ranks[order[k]] = rank;
    a = b + 1;
  }
  return ranks;
}

// Multiplies by the number of tests and caps at 1: with 10 tests, 0.02 becomes 0.2 and 0.3 becomes
// 1.
vnl_vector<double> bonferroniCorrection(const vnl_vector<double>& p)
{
  vnl_vector<double> corrected(p.size());
  for (unsigned i = 0; i < p.size(); ++i)
    corrected[i] = std::min(p[i] * p.size(), 1.0);
  return corrected;
}

// Benjamini-Hochberg step-up. The threshold is the largest sorted p with p <= alpha * k / n, and
// the values are rescaled so that the threshold lands on alpha. For {0.01, 0.02, 0.04, 0.5} and
// alpha = 0.05, k = 2 passes (0.02 <= 0.025), so 0.01 becomes 0.025 and 0.04 becomes 0.1.
vnl_vector<double> fdrCorrection(const vnl_vector<double>& p, double alpha, double& threshold)
{
  const std::size_t n = p.size();
  std::vector<double> sorted(p.begin(), p.end());
  std::sort(sorted.begin(), sorted.end(), [](double a, double b) {
    if (std::isnan(a) || std::isnan(b))
      return !std::isnan(a) && std::isnan(b);
    return a < b;
  });
  threshold = 0;
  bool found = false;
  // Going down from the largest rank finds the last p under the line even if smaller ranks lie
  // above it. A NaN fails the comparison and cannot become the threshold.
  for (std::size_t k = n; k >= 1; --k)
    if (sorted[k - 1] <= alpha * k / n)
    {
      threshold = sorted[k - 1];
      found = true;
      break;
    }
  vnl_vector<double> corrected(n);
  for (std::size_t i = 0; i < n; ++i)
  {
    // If no p passed, nothing is significant. A threshold of exactly 0 is handled apart because
    // the rescaling would divide by it.
    if (!found)
      corrected[i] = 1;
    else if (threshold > 0)
      corrected[i] = std::isnan(p[i]) ? 1.0 : alpha * p[i] / threshold;
    else
      corrected[i] = p[i] == 0 ? 0.0 : 1.0;
  }
  return corrected;
}

namespace
{

// Centred copy and its norm.
double centre(const std::vector<double>& x, std::vector<double>& c)
{
  const std::size_t n = x.size();
  double m = 0;
  for (double v : x)
    m += v;
  m /= n;
  c.resize(n);
  double ss = 0;
  for (std::size_t i = 0; i < n; ++i)
  {
    c[i] = x[i] - m;
    ss += c[i] * c[i];
  }
  return std::sqrt(ss);
}

// Cross sum of a (permuted) centred variable with a centred response, in four partial sums. The
// norms do not change under permutation, so r is this sum over the fixed product of the norms;
// the observed r used for counting comes from the same function.
inline double crossSum(const double* v, const double* y, std::size_t n)
{
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4)
  {
    s0 += v[j] * y[j];
    s1 += v[j + 1] * y[j + 1];
    s2 += v[j + 2] * y[j + 2];
    s3 += v[j + 3] * y[j + 3];
  }
  // The up to three left-over elements: for n = 10 the blocks cover 0 to 7 and this loop adds 8
  // and 9.
  for (; j < n; ++j)
    s0 += v[j] * y[j];
  return (s0 + s1) + (s2 + s3);
}

// At least as extreme as the observed correlation, within the tie tolerance of the MANCOVA test
// (equal correlations computed from differently ordered sums may differ in the last places).
inline bool atLeastAsExtreme(double rPerm, double rObs, int type)
{
  // Taken from the size of rObs, so the tolerance widens the tail for negative correlations too.
  const double tie = TieTolerance * std::fabs(rObs);
  switch (type)
  {
    case NegativeCorrelation:
      return rPerm <= rObs + tie;
    case PositiveCorrelation:
      return rPerm >= rObs - tie;
    default:
      return std::fabs(rPerm) >= std::fabs(rObs) - tie;
  }
}

} // namespace

void do_ScalarInteractionTest(const CorrelationOptions& o, const MeshList& list, const MeshData& meshes,
                              const SurfaceProperties& surface, PermutationSource& source, CorrelationResults& res,
                              std::ostream& out, std::ostream& err)
{
  if (o.correlationType < NegativeCorrelation || o.correlationType > TrendCorrelation)
  {
    err << "ERROR: Unknown correlation type " << o.correlationType << ". ABORT." << std::endl;
    throw Abort(-1);
  }
  const unsigned N = list.numSubjects;
  const unsigned P = meshes.numPoints;
  const unsigned threads = o.numThreads ? o.numThreads : DefaultThreadCount();
  const vnl_matrix<double>& data = meshes.data;
  if (o.testColumn >= list.independent.cols())
  {
    err << "ERROR: testColumn " << o.testColumn << " does not name an independent variable. ABORT." << std::endl;
    throw Abort(-1);
  }
  // A parametric run draws no permutations, so it may pass a count of 0.
  if (!o.parametric && o.numPerms == 0)
  {
    err << "ERROR: The number of permutations must be at least 1. ABORT." << std::endl;
    throw Abort(-1);
  }

  std::vector<double> v(N);
  // A data row holds 3 * P coordinates followed by the independent variables: with P = 1000, test
  // column 2 is column 3002.
  for (unsigned i = 0; i < N; ++i)
    v[i] = data(i, 3 * P + o.testColumn);
  const std::vector<double> rv = TiedRankCalc(v);
  std::vector<double> vc, rvc;
  const double vNorm = centre(v, vc), rvNorm = centre(rv, rvc);

  out << "Performing simple correlation testing ... " << std::flush;

  // Sized before the parallel loop, so that the threads only write elements and never resize.
  for (auto* r : {&res.spearmanDist, &res.spearmanProj, &res.spearmanProjP, &res.spearmanDistP, &res.pearsonDist,
                  &res.pearsonProj, &res.pearsonProjP, &res.pearsonDistP})
    r->set_size(P);

  // Per point: the four responses (centred, with their norms) and the observed values.
  // Index 0: Spearman projections, 1: Spearman distances, 2: Pearson projections, 3: Pearson distances.
  std::vector<double> centred(static_cast<std::size_t>(P) * 4 * N);
  std::vector<double> norms(static_cast<std::size_t>(P) * 4);
  std::vector<double> observedFast(static_cast<std::size_t>(P) * 4);
  // char rather than bool: vector<bool> packs its elements, and threads writing neighbouring
  // entries could touch the same word.
  std::vector<char> defined(static_cast<std::size_t>(P) * 4);
  std::vector<unsigned> undefinedCount(P, 0);

  // Scratch vectors are local to the chunk, and shared arrays are written only at entries
  // belonging to p, so no locking is needed.
  ParallelFor(P, 16, threads, [&](std::size_t begin, std::size_t end) {
    std::vector<double> s(N), d(N), c;
    for (std::size_t p = begin; p < end; ++p)
    {
      const auto& n = surface.normals[p];
      const auto& m = surface.meanAll->ElementAt(p);
      for (unsigned j = 0; j < N; ++j)
      {
        const double dx = data(j, 3 * p) - m[0], dy = data(j, 3 * p + 1) - m[1], dz = data(j, 3 * p + 2) - m[2];
        s[j] = dx * n[0] + dy * n[1] + dz * n[2];
        const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The length takes its sign from the side of the surface: displacement (3, 0, -4) with
        // normal (0, 0, 1) has projection -4 and distance -5.
        d[j] = s[j] < 0 ? -length : length;
      }
      const std::vector<double> rs = TiedRankCalc(s), rd = TiedRankCalc(d);
      double pTwo, pUp, pLow;
      const double r[4] = {computePearsonCorrelationWithP(rv, rs, pTwo, pUp, pLow), 0, 0, 0};
      // The columns are two-tailed, upper and lower p; the column chosen further down relies on
      // this order.
      double pr[4][3];
      pr[0][0] = pTwo, pr[0][1] = pUp, pr[0][2] = pLow;
      double rr[4];
      rr[0] = r[0];
      rr[1] = computePearsonCorrelationWithP(rv, rd, pr[1][0], pr[1][1], pr[1][2]);
      rr[2] = computePearsonCorrelationWithP(v, s, pr[2][0], pr[2][1], pr[2][2]);
      rr[3] = computePearsonCorrelationWithP(v, d, pr[3][0], pr[3][1], pr[3][2]);
      const std::vector<double>* responses[4] = {&rs, &rd, &s, &d};
      const double variableNorm[4] = {rvNorm, rvNorm, vNorm, vNorm};
      double pSel[4];
      for (int k = 0; k < 4; ++k)
      {
        const double yNorm = centre(*responses[k], c);
        std::copy(c.begin(), c.end(), centred.begin() + (p * 4 + k) * N);
        norms[p * 4 + k] = yNorm * variableNorm[k];
        // The norm is checked as well because it is the divisor of the observed and of every
        // permuted correlation.
        const bool ok = !std::isnan(rr[k]) && norms[p * 4 + k] > 0;
        defined[p * 4 + k] = ok;
        if (!ok)
        {
          rr[k] = 0;
          ++undefinedCount[p];
        }
        // A negative correlation is judged by the lower tail, a positive one by the upper tail,
        // and a trend by both.
        const int column = o.correlationType == NegativeCorrelation ? 2 : (o.correlationType == PositiveCorrelation ? 1 : 0);
        pSel[k] = ok ? pr[k][column] : 1.0;
        if (ok)
        {
          const double* vv = (k < 2) ? rvc.data() : vc.data();
          observedFast[p * 4 + k] = crossSum(vv, &centred[(p * 4 + k) * N], N) / norms[p * 4 + k];
        }
      }
      res.spearmanProj[p] = rr[0];
      res.spearmanDist[p] = rr[1];
      res.pearsonProj[p] = rr[2];
      res.pearsonDist[p] = rr[3];
      if (o.parametric)
      {
        res.spearmanProjP[p] = pSel[0];
        res.spearmanDistP[p] = pSel[1];
        res.pearsonProjP[p] = pSel[2];
        res.pearsonDistP[p] = pSel[3];
      }
    }
  });

  if (!o.parametric)
  {
    std::vector<unsigned long long> counts(static_cast<std::size_t>(P) * 4, 0);
    RandomPermutation permutation(N, source);
    // The RandomPermutation constructor has already drawn a permutation, so the first pass uses
    // that one instead of shuffling again.
    bool first = true;
    const unsigned batchSize = 256;
    // Permuted centred variable and permuted centred ranks, one row per permutation.
    std::vector<double> permutedV(static_cast<std::size_t>(batchSize) * N), permutedRanks(permutedV.size());
    for (unsigned start = 0; start < o.numPerms; start += batchSize)
    {
      // The last batch may be short: 1000 permutations run as 256, 256, 256 and 232.
      const unsigned count = std::min(batchSize, o.numPerms - start);
      for (unsigned b = 0; b < count; ++b)
      {
        if (!first)
          permutation.Shuffle();
        first = false;
        for (unsigned j = 0; j < N; ++j)
        {
          // Values and ranks move by the same permutation. Reordering a variable reorders its
          // ranks alike, so no ranking is repeated.
          permutedV[b * N + j] = vc[permutation[j]];
          permutedRanks[b * N + j] = rvc[permutation[j]];
        }
      }
      // The next batch overwrites both permuted matrices, so this call has to finish the current
      // batch before it returns.
      ParallelFor(P, 16, threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p)
          for (int k = 0; k < 4; ++k)
          {
            // An undefined response may have a zero norm; its p-value is set to 1 after the loop.
            if (!defined[p * 4 + k])
              continue;
            const double* vv = (k < 2) ? permutedRanks.data() : permutedV.data();
            const double* y = &centred[(p * 4 + k) * N];
            const double rObs = observedFast[p * 4 + k];
            const double norm = norms[p * 4 + k];
            unsigned long long c = 0;
            for (unsigned b = 0; b < count; ++b)
            {
              const double rPerm = crossSum(vv + static_cast<std::size_t>(b) * N, y, N) / norm;
              c += atLeastAsExtreme(rPerm, rObs, o.correlationType);
            }
            counts[p * 4 + k] += c;
          }
      });
    }
    for (unsigned p = 0; p < P; ++p)
    {
      double pv[4];
      for (int k = 0; k < 4; ++k)
        pv[k] = defined[p * 4 + k] ? PermutationPValue(counts[p * 4 + k], o.numPerms) : 1.0;
      res.spearmanProjP[p] = pv[0];
      res.spearmanDistP[p] = pv[1];
      res.pearsonProjP[p] = pv[2];
      res.pearsonDistP[p] = pv[3];
    }
  }
  out << "done." << std::endl;
  // Counts correlations, not points: one point can add up to four.
  res.undefined = 0;
  for (unsigned c : undefinedCount)
    res.undefined += c;
  if (res.undefined > 0)
    err << "WARNING: " << res.undefined
        << " correlation(s) are undefined (the tested variable or a response does not vary); they are written as "
           "r = 0 with p = 1."
        << std::endl;
}

} // namespace tollivar
