/*
 * Tests at each surface point whether a group difference or an independent variable explains the
 * subjects' 3-D positions, using a multivariate linear model and permutations. doMANCOVATesting
 * builds the design X and contrast C, reduces each point to small cross products, then draws
 * permuted designs in batches on the calling thread and evaluates them against the points in
 * parallel. EvaluateStatistic takes a fast Cholesky route and falls back to a pseudo-inverse when
 * the residual matrix is close to singular; computeStatisticValue works from the whole matrices
 * instead. The random permutations, thread wrapper and p-value formula at the top also serve the
 * correlation test.
 */
#include "TollivarMancova.h"

#include "WorkerThreads.h"
#include "vnl/algo/vnl_real_eigensystem.h"
#include "vnl/algo/vnl_svd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tollivar
{

// ---------------------------------------------------------------------------------------------
// Random permutations

PermutationSource::PermutationSource(std::uint32_t seed)
  : m_Generator(seed)
{
}

// Joins 27 and 26 random bits into a 53-bit integer, a * 2^26 + b, and divides by 2^53. The result
// lies in [0, 1) and its largest value is 1 - 2^-53. Each call uses two generator outputs, a
// before b; swapping them would change the permutations a seed produces.
double PermutationSource::NextUniform()
{
  const std::uint32_t a = m_Generator() >> 5; // 27 bits
  const std::uint32_t b = m_Generator() >> 6; // 26 bits
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

// Draws the first permutation at once, so a loop over permutations must use it before calling
// Shuffle.
RandomPermutation::RandomPermutation(unsigned n, PermutationSource& source)
  : m_Source(source)
  , m_Indices(n)
  , m_Keys(n)
{
  Shuffle();
}

// Sorts the indices by fresh random keys: keys 0.7, 0.1, 0.4 give the order 1, 2, 0. Equal keys
// fall back to the index. The keys are rebuilt from scratch, so a permutation depends on the
// source's next n numbers and not on the previous permutation.
void RandomPermutation::Shuffle()
{
  const unsigned n = static_cast<unsigned>(m_Indices.size());
  for (unsigned i = 0; i < n; ++i)
    m_Keys[i] = {m_Source.NextUniform(), i};
  std::sort(m_Keys.begin(), m_Keys.end());
  for (unsigned i = 0; i < n; ++i)
    m_Indices[i] = m_Keys[i].second;
}

// ---------------------------------------------------------------------------------------------
// Threads

unsigned DefaultThreadCount()
{
  return shape::DefaultThreadCount();
}

// Adapts the pool's three-argument callback to a begin/end body by dropping the first argument.
// The bodies run concurrently, so each may write only to entries of its own range, which excludes
// end.
void ParallelFor(std::size_t count, std::size_t chunk, unsigned numThreads,
                 const std::function<void(std::size_t, std::size_t)>& body)
{
  shape::WorkerThreads::Shared().RunChunks(count, chunk, numThreads,
                                           [&](std::size_t, std::size_t begin, std::size_t end) { body(begin, end); });
}

// ---------------------------------------------------------------------------------------------
// Linear algebra

vnl_matrix<double> PseudoInverse(const vnl_matrix<double>& a)
{
  vnl_svd<double> svd(a);
  // Singular values below this are taken as zero, so a rank-deficient matrix is not inverted
  // through huge reciprocals. A 100 x 4 matrix with largest singular value 10 gets about 2.2e-13.
  const double tolerance =
    std::max(a.rows(), a.cols()) * std::numeric_limits<double>::epsilon() * std::fabs(svd.sigma_max());
  svd.zero_out_absolute(tolerance);
  return svd.pinverse();
}

// Fills Pi with X+, which maps responses to coefficients, and M with (C (X'X)+ C')+, the weight of
// the contrast in H. Returns the rank of X, from which the residual rank follows.
unsigned precomputeStatisticQuantities(const vnl_matrix<double>& C, const vnl_matrix<double>& X, vnl_matrix<double>& M,
                                       vnl_matrix<double>& Pi)
{
  // (X'X)+ X' = X+ and (X'X)+ = X+ X+', taken from the decomposition of X itself, which keeps
  // the condition number of X rather than its square.
  vnl_svd<double> svd(X);
  const double tolerance =
    std::max(X.rows(), X.cols()) * std::numeric_limits<double>::epsilon() * std::fabs(svd.sigma_max());
  // Must come before pinverse() and rank(), which both depend on which singular values are left.
  svd.zero_out_absolute(tolerance);
  Pi = svd.pinverse();
  const vnl_matrix<double> CPi = C * Pi;
  M = PseudoInverse(CPi * CPi.transpose());
  return svd.rank();
}

// Small values of Wilks are the extreme ones, large values of the other statistics. The tolerance
// lets a permutation that reproduces the observed design count despite rounding; a NaN compares
// false and is not counted.
bool PermutedStatisticCounts(double permuted, double observed, int statisticType)
{
  const double tie = TieTolerance * std::fabs(observed);
  return statisticType == Wilks ? permuted <= observed + tie : permuted >= observed - tie;
}

// Counts the observed arrangement as one more permutation, so p is never 0: no hits in 999 give
// 0.001, and 49 hits give 0.05.
double PermutationPValue(unsigned long long count, unsigned numPerms)
{
  return (static_cast<double>(count) + 1.0) / (static_cast<double>(numPerms) + 1.0);
}

// Combines the eigenvalues of E^-1 H, in whatever order. For {3, 1, 0} Roy gives 3,
// Hotelling-Lawley 4, Pillai 0.75 + 0.5 = 1.25 and Wilks 0.25 * 0.5 = 0.125. A zero eigenvalue
// changes none of them, so directions that were dropped can be passed as 0.
double StatisticFromEigenvalues(const double lambda[3], int statisticType)
{
  switch (statisticType)
  {
    case Roy:
    {
      double v = lambda[0];
      for (int k = 1; k < 3; ++k)
        v = std::max(v, lambda[k]);
      return v;
    }
    case HotellingLawley:
      return lambda[0] + lambda[1] + lambda[2];
    case Pillai:
    {
      double v = 0;
      for (int k = 0; k < 3; ++k)
        v += lambda[k] / (1 + lambda[k]);
      return v;
    }
    case Wilks:
    {
      double v = 1;
      for (int k = 0; k < 3; ++k)
        v *= 1 / (1 + lambda[k]);
      return v;
    }
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// Level below which a residual sum of squares counts as rounding noise. The first term follows the
// size of the raw coordinates and stays positive when all subjects coincide away from the origin;
// the second follows the spread. With N = 100, scale 100 and spread 1000 they are about 8e-19 and
// 1.4e-11, so the second decides.
double ResidualTolerance(unsigned N, double scale, double centredSumOfSquares)
{
  const double eps = std::numeric_limits<double>::epsilon();
  const double noise = 4096 * eps * scale;
  return std::max(N * noise * noise, 64 * eps * centredSumOfSquares);
}

// Fits B, then forms the residual matrix E and the hypothesis matrix H from whole matrices. Theta
// is the value of C B under the null hypothesis. The steps fill w in order, each reading what the
// one before left there. Y needs three columns.
double computeStatisticValue(const vnl_matrix<double>& C, const vnl_matrix<double>& Theta, const vnl_matrix<double>& X,
                             const vnl_matrix<double>& Y, const vnl_matrix<double>& M, const vnl_matrix<double>& Pi,
                             StatisticWork& w, int statisticType)
{
  w.B = Pi * Y;
  w.R = Y - X * w.B;
  w.E = w.R.transpose() * w.R;
  w.D = C * w.B - Theta;
  w.H = w.D.transpose() * M * w.D;
  // E has at most N - rank(X) non-zero directions; the others are rounding noise.
  vnl_svd<double> xsvd(X);
  // The rank of X is found again here because the caller passes only Pi and M.
  xsvd.zero_out_absolute(std::max(X.rows(), X.cols()) * std::numeric_limits<double>::epsilon() * xsvd.sigma_max());
  const int maxRank = std::min<int>(3, static_cast<int>(X.rows()) - static_cast<int>(xsvd.rank()));
  vnl_svd<double> svd(w.E);
  double sst = 0;
  // Total squared spread about the column means, which sets the scale for the noise floor.
  for (unsigned c = 0; c < 3; ++c)
  {
    double mean = 0;
    for (unsigned i = 0; i < Y.rows(); ++i)
      mean += Y(i, c);
    mean /= Y.rows();
    for (unsigned i = 0; i < Y.rows(); ++i)
      sst += (Y(i, c) - mean) * (Y(i, c) - mean);
  }
  const double floor = ResidualTolerance(Y.rows(), Y.absolute_value_max(), sst);
  svd.zero_out_absolute(std::max(3 * std::numeric_limits<double>::epsilon() * svd.sigma_max(), floor));
  // Singular values are in descending order: keep at most maxRank of them.
  w.EinvH = svd.pinverse(static_cast<unsigned>(std::max(maxRank, 0))) * w.H;
  // E+ H is not symmetric in general, so a general solver is needed. Its eigenvalues are real in
  // theory, as both factors are positive semidefinite, and the real part drops what rounding adds.
  vnl_real_eigensystem eigen(w.EinvH);
  double lambda[3] = {0, 0, 0};
  for (unsigned k = 0; k < 3 && k < eigen.D.rows(); ++k)
    lambda[k] = eigen.D(k, k).real();
  return StatisticFromEigenvalues(lambda, statisticType);
}

// Eigenvalues and eigenvectors (columns of V) of a symmetric 3 x 3 matrix by cyclic Jacobi.
void SymmetricEigen3(const double Ain[9], double e[3], double V[9])
{
  double A[9];
  std::copy(Ain, Ain + 9, A);
  for (int i = 0; i < 9; ++i)
    V[i] = (i % 4 == 0) ? 1.0 : 0.0;
  // Stops once the off-diagonal entries are negligible. Both sums are of squares, so 1e-36 means a
  // relative size of 1e-18; the limit of 60 sweeps ends the loop for input that never gets there,
  // such as NaN.
  for (int sweep = 0; sweep < 60; ++sweep)
  {
    const double off = A[1] * A[1] + A[2] * A[2] + A[5] * A[5];
    const double diag = A[0] * A[0] + A[4] * A[4] + A[8] * A[8];
    if (off == 0 || off <= 1e-36 * diag)
      break;
    for (int p = 0; p < 2; ++p)
      for (int q = p + 1; q < 3; ++q)
      {
        const double apq = A[3 * p + q];
        if (apq == 0)
          continue;
        const double app = A[3 * p + p], aqq = A[3 * q + q];
        const double theta = (aqq - app) / (2 * apq);
        // The smaller root of t^2 + 2 theta t - 1 = 0, which keeps the rotation within 45 degrees.
        // With app = aqq = 2 and apq = 1, theta = 0 and t = 1, and the diagonal becomes 1 and 3.
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        for (int k = 0; k < 3; ++k)
        {
          const double akp = A[3 * k + p], akq = A[3 * k + q];
          A[3 * k + p] = c * akp - s * akq;
          A[3 * k + q] = s * akp + c * akq;
        }
        // Rows are rotated after columns, on the values just written; together the two loops form
        // J' A J and clear the entry (p, q).
        for (int k = 0; k < 3; ++k)
        {
          const double apk = A[3 * p + k], aqk = A[3 * q + k];
          A[3 * p + k] = c * apk - s * aqk;
          A[3 * q + k] = s * apk + c * aqk;
        }
        for (int k = 0; k < 3; ++k)
        {
          const double vkp = V[3 * k + p], vkq = V[3 * k + q];
          V[3 * k + p] = c * vkp - s * vkq;
          V[3 * k + q] = s * vkp + c * vkq;
        }
      }
  }
  // Not sorted: e[k] belongs to column k of V, and callers that need an order must sort.
  e[0] = A[0];
  e[1] = A[4];
  e[2] = A[8];
}

// Eigenvalues of E+ H in descending order, for an E that may be singular. At most maxRank
// directions of E are kept, and only those above the noise level. Returns false, with lambda all
// zero, when none is left and the statistic has no residual to compare with.
bool GeneralisedEigenvalues3(const double E[9], const double H[9], double floor, int maxRank, double lambda[3])
{
  lambda[0] = lambda[1] = lambda[2] = 0;
  double e[3], V[9];
  SymmetricEigen3(E, e, V);
  double emax = 0;
  for (int k = 0; k < 3; ++k)
    emax = std::max(emax, std::fabs(e[k]));
  const double tolerance = std::max(3 * std::numeric_limits<double>::epsilon() * emax, floor);
  // S = diag(1/sqrt(e)) V' over the kept directions; the non-zero eigenvalues of E+ H are those
  // of the symmetric S H S'.
  int order[3] = {0, 1, 2};
  // Largest first, so that the maxRank limit discards the smallest directions. The index breaks
  // ties and keeps the order fixed.
  std::sort(order, order + 3, [&](int a, int b) { return e[a] > e[b] || (e[a] == e[b] && a < b); });
  double S[9];
  int kept = 0;
  for (int o = 0; o < 3 && o < maxRank; ++o)
    if (const int k = order[o]; e[k] > tolerance)
    {
      const double f = 1 / std::sqrt(e[k]);
      for (int j = 0; j < 3; ++j)
        S[3 * kept + j] = V[3 * j + k] * f;
      // Kept directions fill the rows of S from the top, without gaps.
      ++kept;
    }
  double SH[9] = {0}, A[9] = {0};
  for (int a = 0; a < kept; ++a)
    for (int j = 0; j < 3; ++j)
    {
      double v = 0;
      for (int l = 0; l < 3; ++l)
        v += S[3 * a + l] * H[3 * l + j];
      SH[3 * a + j] = v;
    }
  for (int a = 0; a < kept; ++a)
    for (int b = 0; b < kept; ++b)
    {
      double v = 0;
      for (int l = 0; l < 3; ++l)
        v += SH[3 * a + l] * S[3 * b + l];
      A[3 * a + b] = v;
    }
  // Symmetrise exactly before the Jacobi iteration.
  for (int a = 0; a < 3; ++a)
    for (int b = a + 1; b < 3; ++b)
    {
      const double v = 0.5 * (A[3 * a + b] + A[3 * b + a]);
      A[3 * a + b] = A[3 * b + a] = v;
    }
  double l[3], W[9];
  SymmetricEigen3(A, l, W);
  // Rows and columns past kept are zero, and SymmetricEigen3 skips zero off-diagonal entries, so
  // the kept eigenvalues stay in the first places.
  for (int k = 0; k < 3; ++k)
    lambda[k] = k < kept ? l[k] : 0.0;
  std::sort(lambda, lambda + 3, [](double x, double y) { return x > y; });
  return kept > 0;
}

// Flattens a design into row-major arrays that many points can read at once, with G = (X'X)+. Pass
// null for the observed design itself; for a permuted one, pass the observed design so that
// unchanged columns are recognised.
void PrepareDesign(const vnl_matrix<double>& C, const vnl_matrix<double>& X, const PreparedDesign* observed,
                   PreparedDesign& d)
{
  // EvaluateStatistic keeps Z, B and D in fixed stack arrays of these sizes, so the limits must
  // change together.
  if (X.cols() > 64 || C.rows() > 8 || C.cols() != X.cols())
    throw std::length_error("PrepareDesign: at most 64 design columns and 8 contrast rows, and C must have as many "
                            "columns as X");
  vnl_matrix<double> M, Pi;
  const unsigned rank = precomputeStatisticQuantities(C, X, M, Pi);
  d.N = X.rows();
  d.r = X.cols();
  d.m = C.rows();
  d.residualRank = std::min<int>(3, static_cast<int>(X.rows()) - static_cast<int>(rank));
  d.X.assign(X.data_block(), X.data_block() + X.size());
  d.Pi.assign(Pi.data_block(), Pi.data_block() + Pi.size());
  const vnl_matrix<double> G = Pi * Pi.transpose();
  d.G.assign(G.data_block(), G.data_block() + G.size());
  d.M.assign(M.data_block(), M.data_block() + M.size());
  d.C.assign(C.data_block(), C.data_block() + C.size());
  d.changed.assign(d.r, 1);
  // The comparison is exact, because a column marked unchanged reuses the point's stored product.
  // In an interaction test only the tested column can differ, so a single column of X'Yc is
  // recomputed per permutation.
  if (observed != nullptr && observed->N == d.N && observed->r == d.r)
    for (unsigned k = 0; k < d.r; ++k)
    {
      bool same = true;
      for (unsigned i = 0; i < d.N && same; ++i)
        same = d.X[i * d.r + k] == observed->X[i * d.r + k];
      d.changed[k] = same ? 0 : 1;
    }
}

// Reduces the N x 3 responses, stored row by row, to the centred copy Yc, S = Yc'Yc and Z0 = X'Yc.
// Centring leaves E unchanged because the cell columns, or the constant column, add up to one in
// each row of X; it also keeps large coordinates from cancelling in S - Z'B.
void PreparePoint(const double* Y, const PreparedDesign& observed, PreparedPoint& point)
{
  const unsigned N = observed.N, r = observed.r;
  point.Yc.resize(3 * static_cast<std::size_t>(N));
  point.Z0.assign(3 * static_cast<std::size_t>(r), 0.0);
  double mean[3] = {0, 0, 0}, scale = 0;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned c = 0; c < 3; ++c)
    {
      mean[c] += Y[3 * i + c];
      // Taken before centring, since the rounding error in a coordinate grows with its raw size.
      scale = std::max(scale, std::fabs(Y[3 * i + c]));
    }
  for (unsigned c = 0; c < 3; ++c)
    mean[c] /= N;
  for (unsigned i = 0; i < N; ++i)
    for (unsigned c = 0; c < 3; ++c)
      point.Yc[3 * i + c] = Y[3 * i + c] - mean[c];
  for (int a = 0; a < 9; ++a)
    point.S[a] = 0;
  for (unsigned i = 0; i < N; ++i)
  {
    const double* y = &point.Yc[3 * i];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        point.S[3 * a + b] += y[a] * y[b];
    for (unsigned k = 0; k < r; ++k)
    {
      const double x = observed.X[i * r + k];
      for (int c = 0; c < 3; ++c)
        point.Z0[3 * k + c] += x * y[c];
    }
  }
  point.tolerance = ResidualTolerance(N, scale, point.S[0] + point.S[4] + point.S[8]);
}

namespace
{

// Eigenvalues of a symmetric 3 x 3 matrix in closed form (descending).
void symmetricEigenvalues3(const double A[9], double lambda[3])
{
  // Shifts A by its mean eigenvalue q and scales it by p, after which the eigenvalues are 2 cos of
  // three angles 120 degrees apart. For diag(3, 2, 1), q = 2, p = 0.577 and phi = 30 degrees,
  // which gives 3, 2 and 1.
  const double p1 = A[1] * A[1] + A[2] * A[2] + A[5] * A[5];
  const double q = (A[0] + A[4] + A[8]) / 3;
  const double d0 = A[0] - q, d1 = A[4] - q, d2 = A[8] - q;
  const double p2 = d0 * d0 + d1 * d1 + d2 * d2 + 2 * p1;
  // A is q times the identity; the scaling below would divide by zero.
  if (p2 == 0)
  {
    lambda[0] = lambda[1] = lambda[2] = q;
    return;
  }
  const double p = std::sqrt(p2 / 6);
  const double b0 = d0 / p, b1 = A[1] / p, b2 = A[2] / p, b4 = d1 / p, b5 = A[5] / p, b8 = d2 / p;
  const double det = b0 * (b4 * b8 - b5 * b5) - b1 * (b1 * b8 - b5 * b2) + b2 * (b1 * b5 - b4 * b2);
  // Rounding can carry det / 2 slightly outside [-1, 1], where acos returns NaN.
  const double h = std::max(-1.0, std::min(1.0, det / 2));
  const double phi = std::acos(h) / 3;
  lambda[0] = q + 2 * p * std::cos(phi);
  lambda[2] = q + 2 * p * std::cos(phi + 2.0943951023931954923); // 2 pi / 3
  lambda[1] = 3 * q - lambda[0] - lambda[2];
}

} // namespace

// Computes the statistic for one point and one design without forming the N x 3 residuals. When
// undefined comes back true the eigenvalues are all zero, so the returned number (1 for Wilks, 0
// for the others) carries no evidence and the flag must be checked.
double EvaluateStatistic(const PreparedPoint& point, const PreparedDesign& d, int statisticType, bool& undefined)
{
  const unsigned N = d.N, r = d.r, m = d.m;
  const double* Yc = point.Yc.data();
  double Z[3 * 64], B[3 * 64];
  // Z = X' Yc; columns the permutation left alone come from the observed design.
  for (unsigned k = 0; k < r; ++k)
  {
    if (!d.changed[k])
    {
      Z[3 * k] = point.Z0[3 * k];
      Z[3 * k + 1] = point.Z0[3 * k + 1];
      Z[3 * k + 2] = point.Z0[3 * k + 2];
      continue;
    }
    double z0 = 0, z1 = 0, z2 = 0;
    const double* x = d.X.data() + k;
    for (unsigned i = 0; i < N; ++i)
    {
      const double xi = x[static_cast<std::size_t>(i) * r];
      z0 += xi * Yc[3 * i];
      z1 += xi * Yc[3 * i + 1];
      z2 += xi * Yc[3 * i + 2];
    }
    Z[3 * k] = z0;
    Z[3 * k + 1] = z1;
    Z[3 * k + 2] = z2;
  }
  // B = G Z, E = S - Z'B
  for (unsigned k = 0; k < r; ++k)
  {
    double b0 = 0, b1 = 0, b2 = 0;
    const double* g = d.G.data() + static_cast<std::size_t>(k) * r;
    for (unsigned l = 0; l < r; ++l)
    {
      b0 += g[l] * Z[3 * l];
      b1 += g[l] * Z[3 * l + 1];
      b2 += g[l] * Z[3 * l + 2];
    }
    B[3 * k] = b0;
    B[3 * k + 1] = b1;
    B[3 * k + 2] = b2;
  }
  double E[9];
  // Only the upper triangle is computed and then mirrored, so E is exactly symmetric. For a
  // near-perfect fit this difference is mostly rounding, which is what point.tolerance guards
  // against.
  for (int a = 0; a < 3; ++a)
    for (int b = a; b < 3; ++b)
    {
      double v = point.S[3 * a + b];
      for (unsigned k = 0; k < r; ++k)
        v -= Z[3 * k + a] * B[3 * k + b];
      E[3 * a + b] = E[3 * b + a] = v;
    }
  // D = C B (m x 3), H = D' M D
  double D[3 * 8];
  for (unsigned a = 0; a < m; ++a)
  {
    double d0 = 0, d1 = 0, d2 = 0;
    const double* ca = d.C.data() + static_cast<std::size_t>(a) * r;
    for (unsigned k = 0; k < r; ++k)
    {
      const double c = ca[k];
      // The contrast rows built by BuildMancovaDesign have at most two non-zero entries.
      if (c == 0)
        continue;
      d0 += c * B[3 * k];
      d1 += c * B[3 * k + 1];
      d2 += c * B[3 * k + 2];
    }
    D[3 * a] = d0;
    D[3 * a + 1] = d1;
    D[3 * a + 2] = d2;
  }
  double H[9] = {0};
  for (unsigned a = 0; a < m; ++a)
    for (unsigned b = 0; b < m; ++b)
    {
      const double mab = d.M[a * m + b];
      for (int c = 0; c < 3; ++c)
        for (int e = 0; e < 3; ++e)
          H[3 * c + e] += D[3 * a + c] * mab * D[3 * b + e];
    }

  double lambda[3] = {0, 0, 0};
  undefined = false;
  // Well-conditioned E: Cholesky E = L L', eigenvalues of L^-1 H L^-T. Otherwise the careful
  // pseudo-inverse route.
  bool done = false;
  const double trace = E[0] + E[4] + E[8];
  // Cholesky needs a full-rank E, so fewer than three residual directions rule it out.
  if (d.residualRank == 3 && trace > point.tolerance)
  {
    // Each pivot must exceed a millionth of the trace, or the noise floor if that is larger: a
    // trace of 3 asks for 3e-6. Smaller pivots would magnify rounding in the divisions below.
    const double minPivot = std::max(1e-6 * trace, point.tolerance);
    const double l00sq = E[0];
    if (l00sq > minPivot)
    {
      const double l00 = std::sqrt(l00sq);
      const double l10 = E[3] / l00, l20 = E[6] / l00;
      const double l11sq = E[4] - l10 * l10;
      if (l11sq > minPivot)
      {
        const double l11 = std::sqrt(l11sq);
        const double l21 = (E[7] - l20 * l10) / l11;
        const double l22sq = E[8] - l20 * l20 - l21 * l21;
        if (l22sq > minPivot)
        {
          const double l22 = std::sqrt(l22sq);
          // W = L^-1 (column by column of H), then A = W L^-T.
          auto solve = [&](const double b[3], double x[3]) {
            // Forward substitution, x = L^-1 b; each component needs the ones before it.
            x[0] = b[0] / l00;
            x[1] = (b[1] - l10 * x[0]) / l11;
            x[2] = (b[2] - l20 * x[0] - l21 * x[1]) / l22;
          };
          if (m == 1)
          {
            // Rank one: the one non-zero eigenvalue is M d' E^-1 d.
            double x[3];
            // With one contrast row D is just d, so the eigenvalue comes from a single solve; the
            // other two stay 0.
            solve(D, x);
            lambda[0] = d.M[0] * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
          }
          else
          {
            double W[9], A[9];
            for (int c = 0; c < 3; ++c)
            {
              const double col[3] = {H[c], H[3 + c], H[6 + c]};
              double x[3];
              solve(col, x);
              W[c] = x[0];
              W[3 + c] = x[1];
              W[6 + c] = x[2];
            }
            for (int row = 0; row < 3; ++row)
            {
              double x[3];
              // Solving for a row of W gives the matching row of W L^-T, because the transpose of
              // A is L^-1 W'.
              solve(&W[3 * row], x);
              A[3 * row] = x[0];
              A[3 * row + 1] = x[1];
              A[3 * row + 2] = x[2];
            }
            for (int a = 0; a < 3; ++a)
              for (int b = a + 1; b < 3; ++b)
                A[3 * a + b] = A[3 * b + a] = 0.5 * (A[3 * a + b] + A[3 * b + a]);
            symmetricEigenvalues3(A, lambda);
          }
          done = true;
        }
      }
    }
  }
  if (!done)
    undefined = !GeneralisedEigenvalues3(E, H, point.tolerance, d.residualRank, lambda);
  return StatisticFromEigenvalues(lambda, statisticType);
}

// ---------------------------------------------------------------------------------------------
// Design

MancovaDesign BuildMancovaDesign(const MancovaOptions& o, const MeshList& list, std::ostream& err)
{
  // Lays out X as one indicator column per group cell, or one constant column, followed by the
  // independent variables. Bad options are reported on err and end in an Abort exception, before
  // any testing starts.
  const unsigned N = list.numSubjects;
  const unsigned G = o.numGroupTypes;
  const unsigned K = o.numIndependent;
  auto refuse = [&](const std::string& message) {
    err << message << std::endl;
    throw Abort(-1);
  };
  if (o.statisticType < Roy || o.statisticType > Wilks)
  {
    err << "Error:Unknown test statistic: " << o.statisticType << std::endl;
    throw Abort(-1);
  }
  if (o.numPerms == 0)
    refuse("ERROR: The number of permutations must be at least 1. ABORT.");
  if (G == 0)
    refuse("ERROR: unsupported number of groups = 0. ABORT.");
  // The limit on G is tested first because it keeps the shift within the width of its type. Three
  // group columns, for instance, need at least 8 subjects.
  if (G >= 32 || (1ull << G) > N)
    refuse("ERROR: Too many group columns for the number of subjects (2^numGroupTypes must not exceed the number of subjects). ABORT.");
  if (list.groupLabels.rows() != N || list.groupLabels.cols() != G || list.independent.cols() != K)
    refuse("ERROR: The mesh list does not have the requested numbers of columns. ABORT.");
  if (o.interactionTest && o.testColumn >= K)
    refuse("ERROR: testColumn " + std::to_string(o.testColumn) + " does not name an independent variable (numIndependent = " +
           std::to_string(K) + "). ABORT.");

  MancovaDesign d;
  unsigned q = 0;
  // With a single group column and one of its groups empty there is nothing to compare: q = 0
  // makes the group test refuse and the interaction test use a constant column.
  if (G == 1)
    q = (list.numA > 0 && list.numB > 0) ? 2 : 0;
  else
    q = 1u << G;
  if (!o.interactionTest)
  {
    if (q == 0)
      refuse("ERROR: Trying to run a group test, but no groups are defined. ABORT.");
    if (G > 2)
      refuse("ERROR: Not yet implemented for more than two group types. ABORT.");
  }
  const bool intercept = (q == 0); // interaction test with one group only: a constant column
  d.q = intercept ? 1 : q;
  const unsigned r = d.q + K;
  d.X.set_size(N, r);
  d.X.fill(0);
  std::vector<unsigned> cellCount(d.q, 0);
  for (unsigned i = 0; i < N; ++i)
  {
    if (intercept)
      d.X(i, 0) = 1;
    else
    {
      // Bit j of the cell is set when label j is -1: labels (1, 1), (-1, 1), (1, -1) and (-1, -1)
      // give cells 0, 1, 2 and 3. PermuteDesign repeats this coding, so the two must change
      // together.
      unsigned cell = 0;
      for (unsigned j = 0; j < G; ++j)
        if (list.groupLabels(i, j) == -1)
          cell += 1u << j;
      d.X(i, cell) = 1;
      ++cellCount[cell];
    }
    for (unsigned k = 0; k < K; ++k)
      d.X(i, d.q + k) = list.independent(i, k);
  }
  if (o.interactionTest)
  {
    // Picks out the coefficient of the tested variable, with the groups and other variables kept
    // as covariates.
    d.C.set_size(1, r);
    d.C.fill(0);
    d.C(0, d.q + o.testColumn) = 1;
  }
  else if (G == 1)
  {
    d.C.set_size(1, r);
    d.C.fill(0);
    d.C(0, 0) = 1;
    d.C(0, 1) = -1;
  }
  else
  {
    // A cell without subjects has an all-zero column, and the contrast on it could not be
    // estimated.
    for (unsigned c = 0; c < 4; ++c)
      if (cellCount[c] == 0)
        refuse("ERROR: The group test with two group columns needs subjects in all four combinations of labels; cell " +
               std::to_string(c) + " is empty. ABORT.");
    // Cells 0 and 2, and cells 1 and 3, differ only in the second label. The two rows jointly test
    // group column 1 within each level of group column 0.
    d.C.set_size(2, r);
    d.C.fill(0);
    d.C(0, 0) = 1;
    d.C(0, 2) = -1;
    d.C(1, 1) = 1;
    d.C(1, 3) = -1;
    d.level0.resize(N);
    d.level1.resize(N);
    for (unsigned i = 0; i < N; ++i)
    {
      d.level0[i] = list.groupLabels(i, 0);
      d.level1[i] = list.groupLabels(i, 1);
    }
  }
  // Same limits as in PrepareDesign, refused here with a message before its exception could arise.
  // Six group columns already use 64, so one independent variable more is too many.
  if (r > 64 || d.C.rows() > 8)
    refuse("ERROR: The design has too many columns. ABORT.");
  return d;
}

// Starts from a full copy of X and moves only what the null hypothesis makes exchangeable; the
// columns left alone are those PrepareDesign marks as unchanged. pi must list each subject exactly
// once.
void PermuteDesign(const MancovaOptions& o, const MancovaDesign& d, const std::vector<unsigned>& pi,
                   vnl_matrix<double>& Xp)
{
  const unsigned N = d.X.rows();
  Xp = d.X;
  if (o.interactionTest)
  {
    const unsigned col = d.q + o.testColumn;
    for (unsigned i = 0; i < N; ++i)
      Xp(i, col) = d.X(pi[i], col);
  }
  else if (o.numGroupTypes == 1)
  {
    // Both indicators move together, so each row keeps exactly one 1, while the independent
    // variables stay with their subjects.
    for (unsigned i = 0; i < N; ++i)
    {
      Xp(i, 0) = d.X(pi[i], 0);
      Xp(i, 1) = d.X(pi[i], 1);
    }
  }
  else
  {
    // Within each level of group column 0, the rows of that level take the column-1 labels of
    // the level's rows in the order in which the permutation lists them.
    for (int level : {-1, 1})
    {
      std::size_t k = 0;
      std::vector<unsigned> rows;
      for (unsigned i = 0; i < N; ++i)
        if (d.level0[i] == level)
          rows.push_back(i);
      for (unsigned j = 0; j < N; ++j)
      {
        const unsigned source = pi[j];
        if (d.level0[source] != level)
          continue;
        // pi lists each subject of the level once, so k runs through rows exactly. If subjects 0
        // and 1 form the level and pi is {3, 1, 2, 0}, row 0 takes the label of subject 1 and row
        // 1 that of subject 0.
        const unsigned row = rows[k++];
        unsigned cell = (level == -1 ? 1u : 0u) + (d.level1[source] == -1 ? 2u : 0u);
        for (unsigned c = 0; c < 4; ++c)
          Xp(row, c) = (c == cell) ? 1.0 : 0.0;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The test

void doMANCOVATesting(const MancovaOptions& o, const MeshList& list, const MeshData& meshes, PermutationSource& source,
                      MancovaResult& result, std::ostream& out, std::ostream& err)
{
  // Throws on bad options before result is touched.
  const MancovaDesign design = BuildMancovaDesign(o, list, err);
  const unsigned N = list.numSubjects;
  const unsigned P = meshes.numPoints;
  const unsigned r = design.X.cols();
  const unsigned threads = o.numThreads ? o.numThreads : DefaultThreadCount();
  const int type = o.statisticType;

  out << "Performing MANCOVA permutation testing." << std::endl;
  out << "Using " << o.numPerms << " permutations." << std::endl;

  // Observed design and the points' shared quantities.
  PreparedDesign observed;
  // Must be ready before the points, which take their Z0 from it, and before the permuted designs,
  // which are compared with it.
  PrepareDesign(design.C, design.X, nullptr, observed);
  std::vector<PreparedPoint> points(P);
  result.observed.assign(P, 0.0);
  std::vector<char> undefined(P, 0);
  std::vector<double> meanPoints(3 * static_cast<std::size_t>(P), 0.0);
  ParallelFor(P, 64, threads, [&](std::size_t begin, std::size_t end) {
    std::vector<double> Y(3 * static_cast<std::size_t>(N));
    for (std::size_t p = begin; p < end; ++p)
    {
      for (unsigned i = 0; i < N; ++i)
        for (unsigned c = 0; c < 3; ++c)
          Y[3 * i + c] = meshes.data(i, 3 * p + c);
      PreparePoint(Y.data(), observed, points[p]);
      bool isUndefined = false;
      const double T = EvaluateStatistic(points[p], observed, type, isUndefined);
      result.observed[p] = T;
      undefined[p] = (isUndefined || std::isnan(T)) ? 1 : 0;
      // Corrected mean: the mean over the subjects of the fitted positions X B, B = Pi Y.
      double sum[3] = {0, 0, 0};
      std::vector<double> B(3 * r, 0.0);
      // Fitted to the raw positions, not the centred ones, because the corrected mean has to be in
      // surface coordinates.
      for (unsigned k = 0; k < r; ++k)
        for (unsigned i = 0; i < N; ++i)
          for (unsigned c = 0; c < 3; ++c)
            B[3 * k + c] += observed.Pi[k * N + i] * Y[3 * i + c];
      for (unsigned i = 0; i < N; ++i)
        for (unsigned c = 0; c < 3; ++c)
        {
          double f = 0;
          for (unsigned k = 0; k < r; ++k)
            f += observed.X[i * r + k] * B[3 * k + c];
          sum[c] += f;
        }
      for (unsigned c = 0; c < 3; ++c)
        meanPoints[3 * p + c] = sum[c] / N;
    }
  });
  // The container is filled on this thread from the plain array that the parallel loop wrote.
  result.correctedMean = MeshType::PointsContainer::New();
  result.correctedMean->Reserve(P);
  for (unsigned p = 0; p < P; ++p)
  {
    MeshType::PointType point;
    for (unsigned c = 0; c < 3; ++c)
      point[c] = meanPoints[3 * p + c];
    result.correctedMean->SetElement(p, point);
  }

  // Permutations, in batches: drawn in order by this thread, evaluated in parallel.
  std::vector<unsigned long long> counts(P, 0);
  RandomPermutation permutation(N, source);
  bool first = true;
  const unsigned n = o.numPerms;
  // Reports about every one percent: 1000 permutations give a step of 10. Runs of 100 or fewer
  // print no progress.
  const unsigned progressStep = n > 100 ? n / 100 : 0;
  const unsigned batchSize = 256;
  std::vector<PreparedDesign> blocks(batchSize);
  std::vector<vnl_matrix<double>> designs(batchSize);
  for (unsigned start = 0; start < n; start += batchSize)
  {
    const unsigned count = std::min(batchSize, n - start);
    for (unsigned b = 0; b < count; ++b)
    {
      const unsigned mm = start + b;
      // The 64-bit factor keeps 100 * mm from overflowing for large permutation counts.
      if (progressStep != 0 && mm % progressStep == 0)
        out << static_cast<unsigned>((100ull * mm) / n) << "% done\r" << std::flush;
      if (!first)
        permutation.Shuffle();
      first = false;
      // Drawing in sequence on this thread makes the permutations depend on the source alone, not
      // on the number of threads.
      PermuteDesign(o, design, permutation.Indices(), designs[b]);
    }
    // The decompositions are done once per permutation; the points then share the finished blocks
    // and only read them. This loop must be complete before the next one starts.
    ParallelFor(count, 4, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t b = begin; b < end; ++b)
        PrepareDesign(design.C, designs[b], &observed, blocks[b]);
    });
    ParallelFor(P, 32, threads, [&](std::size_t begin, std::size_t end) {
      for (std::size_t p = begin; p < end; ++p)
      {
        const double T0 = result.observed[p];
        unsigned long long c = 0;
        for (unsigned b = 0; b < count; ++b)
        {
          bool isUndefined = false;
          const double T = EvaluateStatistic(points[p], blocks[b], type, isUndefined);
          if (PermutedStatisticCounts(T, T0, type))
            ++c;
        }
        // Added once per batch from a local counter; a point belongs to one chunk, so no other
        // thread writes this entry.
        counts[p] += c;
      }
    });
  }

  // A tested variable with one value for every subject cannot be tested: no permutation changes
  // the design, so every permuted statistic is the observed one.
  bool constantTestColumn = false;
  if (o.interactionTest)
  {
    const unsigned col = design.q + o.testColumn;
    constantTestColumn = true;
    for (unsigned i = 1; i < N && constantTestColumn; ++i)
      constantTestColumn = design.X(i, col) == design.X(0, col);
    if (constantTestColumn)
      err << "WARNING: The tested independent variable " << o.testColumn
          << " has the same value for every subject; it cannot be tested and every p-value is set to 1." << std::endl;
  }

  result.rawP.assign(P, 0.0);
  result.undefinedPoints.clear();
  for (unsigned p = 0; p < P; ++p)
  {
    // Checked before the undefined flag, so with a constant variable undefinedPoints stays empty
    // and the second warning is not printed.
    if (constantTestColumn)
      result.rawP[p] = 1.0;
    else if (undefined[p])
    {
      result.rawP[p] = 1.0;
      result.undefinedPoints.push_back(p);
    }
    else
      result.rawP[p] = PermutationPValue(counts[p], n);
  }
  if (!result.undefinedPoints.empty())
  {
    err << "WARNING: The MANCOVA statistic is undefined at " << result.undefinedPoints.size()
        << " point(s) (residual matrix zero or not a number), first at point " << result.undefinedPoints.front()
        << "; their p-values are set to 1." << std::endl;
  }
  out << "Completed MANCOVA permutation testing." << std::endl;
}

} // namespace tollivar
