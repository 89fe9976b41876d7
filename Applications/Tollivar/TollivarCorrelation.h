#ifndef TOLLIVAR_CORRELATION_H
#define TOLLIVAR_CORRELATION_H

// Pearson and Spearman correlations with Student-t or permutation p-values, tied ranks, and the
// Bonferroni and Benjamini-Hochberg corrections.

#include "TollivarMancova.h"
#include "TollivarSurface.h"

#include "vnl/vnl_vector.h"

#include <vector>

namespace tollivar
{

enum CorrelationType
{
  NegativeCorrelation = 0,
  PositiveCorrelation = 1,
  TrendCorrelation = 2
};

// Sample Pearson correlation; NaN when a vector does not vary or has fewer than two values.
double computePearsonCorrelation(const std::vector<double>& x, const std::vector<double>& y);

// r and its Student-t p-values (n - 2 degrees of freedom): two-tailed, upper tail P(T > t), lower
// tail P(T < t). Undefined r or fewer than three values: all three p are 1. |r| = 1: the limits
// (two-tailed 0; upper 0 and lower 1 for r = 1, the reverse for r = -1).
double computePearsonCorrelationWithP(const std::vector<double>& x, const std::vector<double>& y, double& pTwoTailed,
                                      double& pUpper, double& pLower);

// 0-based ranks; a run of equal values shares the mean of its positions; NaN values sort last and
// never share a rank.
std::vector<double> TiedRankCalc(const std::vector<double>& values);

// p * n, capped at 1.
vnl_vector<double> bonferroniCorrection(const vnl_vector<double>& p);

// Benjamini-Hochberg at level alpha: threshold = the largest p(k) with p(k) <= alpha k / n (0 when
// none); corrected = alpha p / threshold (not capped), so corrected <= alpha marks the accepted
// points. No qualifying k: every corrected value is 1. A threshold of 0 reached by p-values of 0:
// corrected 0 for p = 0 and 1 for the rest.
vnl_vector<double> fdrCorrection(const vnl_vector<double>& p, double alpha, double& threshold);

// The eight results of the simple correlation test, P values each.
struct CorrelationResults
{
  vnl_vector<double> spearmanDist, spearmanProj, spearmanProjP, spearmanDistP;
  vnl_vector<double> pearsonDist, pearsonProj, pearsonProjP, pearsonDistP;
  unsigned undefined = 0; // correlations without a value (written as r = 0, p = 1)
};

struct CorrelationOptions
{
  unsigned testColumn = 0;      // independent variable tested
  int correlationType = TrendCorrelation;
  bool parametric = false;      // Student-t p-values; permutation p-values otherwise
  unsigned numPerms = 10000;
  unsigned numThreads = 0;      // 0: DefaultThreadCount()
};

// At every point: correlation of the tested variable with each subject's projection on the
// normal of the uncorrected mean and with its signed distance from it (Pearson on values,
// Spearman on ranks). Permutation p-values count, per correlation type, permuted r not above the
// observed (negative), not below it (positive) or |r| not below |r| observed (trend), ties within
// TieTolerance included, and give (count + 1) / (permutations + 1); one set of permutations drawn
// from source serves every point.
void do_ScalarInteractionTest(const CorrelationOptions& options, const MeshList& list, const MeshData& meshes,
                              const SurfaceProperties& surface, PermutationSource& source,
                              CorrelationResults& results, std::ostream& out = std::cout,
                              std::ostream& err = std::cerr);

} // namespace tollivar

#endif
