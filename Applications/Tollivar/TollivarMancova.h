#ifndef TOLLIVAR_MANCOVA_H
#define TOLLIVAR_MANCOVA_H

// Permutation MANCOVA per mesh point, the repeatable permutation source and a small parallel loop.
//
// At point p the responses Y (N x 3) are explained by a design X (group cell indicators, then the
// K independent variables); the hypothesis C B = 0 is measured by Roy's largest root,
// Hotelling-Lawley's trace, Pillai's trace or Wilks' lambda of E+ H. Its p-value counts the
// permuted designs whose statistic is at least as extreme as the observed one (not below it; for
// Wilks not above it), and the observed design itself: (count + 1) / (permutations + 1), never 0.
// Results are identical for any number of threads: permutations are drawn in one fixed order and
// every (permutation, point) statistic is computed independently.

#include "TollivarMeshList.h"

#include "vnl/vnl_matrix.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace tollivar
{

enum StatisticType
{
  Roy = 0,
  HotellingLawley = 1,
  Pillai = 2,
  Wilks = 3
};

// The one random sequence of a run. Seeded with a fixed value, so runs repeat.
class PermutationSource
{
public:
  static constexpr std::uint32_t DefaultSeed = 121212;
  explicit PermutationSource(std::uint32_t seed = DefaultSeed);
  // A uniform real in [0, 1) with 53 random bits.
  double NextUniform();

private:
  std::mt19937 m_Generator;
};

// A permutation of 0..n-1: every index draws a uniform value; the indices sorted by value (ties
// by index) are the permutation. The constructor draws the first permutation.
class RandomPermutation
{
public:
  RandomPermutation(unsigned n, PermutationSource& source);
  void Shuffle();
  unsigned operator[](unsigned i) const { return m_Indices[i]; }
  const std::vector<unsigned>& Indices() const { return m_Indices; }

private:
  PermutationSource& m_Source;
  std::vector<unsigned> m_Indices;
  std::vector<std::pair<double, unsigned>> m_Keys;
};

// The number of worker threads: ITK's global default (environment variable
// ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS), at least 1.
unsigned DefaultThreadCount();

// Runs body(begin, end) over [0, count) in chunks on up to numThreads of the programs' shared worker
// threads; each index is handled exactly once. body must only write results that belong to its own
// indices.
void ParallelFor(std::size_t count, std::size_t chunk, unsigned numThreads,
                 const std::function<void(std::size_t, std::size_t)>& body);

// Pseudo-inverse by singular value decomposition; singular values not above
// max(rows, cols) * eps * (largest singular value) are taken as zero.
vnl_matrix<double> PseudoInverse(const vnl_matrix<double>& a);

struct MancovaOptions
{
  unsigned numGroupTypes = 1;   // G
  unsigned numIndependent = 0;  // K
  unsigned testColumn = 0;      // independent variable of the interaction test
  unsigned numPerms = 10000;
  bool interactionTest = false;
  int statisticType = Roy;
  unsigned numThreads = 0;      // 0: DefaultThreadCount()
};

// The design of one test.
struct MancovaDesign
{
  unsigned q = 0;               // cell (group indicator) columns; an intercept column counts as one
  vnl_matrix<double> X;         // N x r, r = q + K
  vnl_matrix<double> C;         // m x r contrast
  std::vector<int> level0;      // group column 0 labels (two group columns)
  std::vector<int> level1;      // group column 1 labels (two group columns)
};

// Checks the options against the list and builds the design. Refused (message on err, then
// Abort(-1)): zero permutations, an unknown statistic type, G = 0 or 2^G > N, a test column
// beyond the independent variables (interaction test), a group test with an empty group, with
// more than two group columns, or with two group columns and an empty cell.
MancovaDesign BuildMancovaDesign(const MancovaOptions& options, const MeshList& list, std::ostream& err = std::cerr);

// The permuted design for one permutation (the group test with two group columns permutes the
// labels of column 1 within each level of column 0).
void PermuteDesign(const MancovaOptions& options, const MancovaDesign& design, const std::vector<unsigned>& pi,
                   vnl_matrix<double>& permuted);

// M = (C (X'X)+ C')+ and Pi = (X'X)+ X' (= X+); returns the rank of X.
unsigned precomputeStatisticQuantities(const vnl_matrix<double>& C, const vnl_matrix<double>& X, vnl_matrix<double>& M,
                                   vnl_matrix<double>& Pi);

// Work matrices of computeStatisticValue, kept by the caller across calls.
struct StatisticWork
{
  vnl_matrix<double> B, R, E, H, EinvH, D;
};

// The statistic of Y (N x 3) by the straightforward matrix route (pseudo-inverse of E with the
// tolerances of GeneralisedEigenvalues3, general eigenvalues of E+ H, real parts). Kept as the reference of the fast evaluation below.
double computeStatisticValue(const vnl_matrix<double>& C, const vnl_matrix<double>& Theta, const vnl_matrix<double>& X,
                             const vnl_matrix<double>& Y, const vnl_matrix<double>& M, const vnl_matrix<double>& Pi,
                             StatisticWork& work, int statisticType);

// Relative difference within which a permuted statistic ties with the observed one. Designs that
// are equal up to the group names (the label swap of equal groups) or up to subjects with equal
// data give the same statistic mathematically, but their floating-point values differ by the
// rounding of differently ordered sums: up to about 1e-7 of the value where E is badly
// conditioned or the effect is small. Such ties are as extreme as the observed statistic and
// count.
constexpr double TieTolerance = 1e-6;

// Whether a permuted statistic is at least as extreme as the observed one: not below it (Roy,
// Hotelling-Lawley, Pillai) or not above it (Wilks), within the tie tolerance.
bool PermutedStatisticCounts(double permuted, double observed, int statisticType);

// The permutation p-value of a point at which count of the numPerms permuted designs were at least
// as extreme as the observed one: (count + 1) / (numPerms + 1). The observed design is one of the
// designs, so no p-value is below 1 / (numPerms + 1).
double PermutationPValue(unsigned long long count, unsigned numPerms);

// Statistic from the eigenvalues of E+ H.
double StatisticFromEigenvalues(const double lambda[3], int statisticType);

// The quantities of one (possibly permuted) design that every point shares, row-major.
struct PreparedDesign
{
  unsigned N = 0, r = 0, m = 0;
  int residualRank = 0;                 // min(3, N - rank X): the most directions E can have
  std::vector<double> X;                // N x r
  std::vector<double> Pi;               // r x N, (X'X)+ X'
  std::vector<double> G;                // r x r, (X'X)+
  std::vector<double> M;                // m x m
  std::vector<double> C;                // m x r
  std::vector<unsigned char> changed;   // r flags: column differs from the observed design's
};

// Prepares a design; observed (may be null) is the unpermuted design, whose columns that the
// permutation left alone need not be recomputed per point.
void PrepareDesign(const vnl_matrix<double>& C, const vnl_matrix<double>& X, const PreparedDesign* observed,
                   PreparedDesign& design);

// The quantities of one point that every design shares: centred responses, their products with
// the observed design's columns, their sums of squares and the size below which a direction of
// E is rounding noise.
struct PreparedPoint
{
  std::vector<double> Yc;  // N x 3, each coordinate minus its mean over the subjects
  std::vector<double> Z0;  // r x 3, X' Yc for the observed design
  double S[9] = {0};       // Yc' Yc
  double tolerance = 0;    // noise level of E's eigenvalues
};

// Y is N x 3, row-major.
void PreparePoint(const double* Y, const PreparedDesign& observed, PreparedPoint& point);

// Allocation-free statistic of one point under one design. Every design holds the constant in its
// column space (group cells or an intercept), so the contrasts and E do not change when the
// responses are centred: Z = X'Yc, B = (X'X)+ Z, E = Yc'Yc - Z'B, H = (CB)' M (CB). E+ is taken
// with the tolerances of GeneralisedEigenvalues3 and point.tolerance. undefined tells that E is
// zero within rounding. At most 64 design columns and 8 contrast rows.
double EvaluateStatistic(const PreparedPoint& point, const PreparedDesign& design, int statisticType,
                         bool& undefined);

// Eigenvalues e and eigenvectors (the columns of V) of a symmetric 3 x 3 matrix (row-major), by
// cyclic Jacobi rotations.
void SymmetricEigen3(const double A[9], double e[3], double V[9]);

// The eigenvalues (descending) of E+ H for symmetric E, H (3 x 3, row-major). Directions of E
// whose eigenvalue is not above 3 * eps * (largest) or floor are dropped (the pseudo-inverse), and
// at most maxRank (the largest) directions are kept.
// Returns false when every direction is dropped: E is zero within rounding.
bool GeneralisedEigenvalues3(const double E[9], const double H[9], double floor, int maxRank, double lambda[3]);

// The size below which an eigenvalue of the residual matrix E is rounding noise: the larger of
// N * (4096 * eps * scale)^2 (scale: the largest absolute coordinate of Y) and
// 64 * eps * trace(Yc' Yc) (Yc: Y centred). A design that fits the data exactly leaves only such
// noise; real residuals are many orders larger.
double ResidualTolerance(unsigned N, double scale, double centredSumOfSquares);

struct MancovaResult
{
  std::vector<double> rawP;                      // P values in [1/(numPerms+1), 1]
  MeshType::PointsContainer::Pointer correctedMean; // P points: the mean fitted position
  std::vector<double> observed;                  // P observed statistics
  std::vector<unsigned> undefinedPoints;         // points whose statistic is undefined (p set to 1)
};

// The whole test: builds the design, evaluates the observed statistics and the corrected mean,
// runs the permutations (drawn from source in order) and counts. Progress on out.
void doMANCOVATesting(const MancovaOptions& options, const MeshList& list, const MeshData& meshes,
                      PermutationSource& source, MancovaResult& result, std::ostream& out = std::cout,
                      std::ostream& err = std::cerr);

} // namespace tollivar

#endif
