#include "CorvandThinSVD.h"

#include "WorkerThreads.h"

#include "vnl/algo/vnl_svd.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace corvand
{

namespace
{

// The Householder reflection I - tau v v^T (v[0] = 1) that zeroes column j of a matrix below its
// diagonal; v holds the entries of rows j .. m-1.
struct Reflection
{
  std::vector<double> v;
  double              tau = 0.0;
};

// Applies the reflection of column j to columns first .. n-1 of B (rows j .. m-1), walking B row
// by row.
void
Reflect(const Reflection & h, unsigned int j, unsigned int first, vnl_matrix<double> & B)
{
  if (h.tau == 0.0)
    return;
  const unsigned int rows = B.rows();
  const unsigned int columns = B.columns();
  std::vector<double> dot(columns, 0.0);
  for (unsigned int r = j; r < rows; ++r)
  {
    const double vr = h.v[r - j];
    const double * b = B[r];
    for (unsigned int c = first; c < columns; ++c)
      dot[c] += vr * b[c];
  }
  for (unsigned int r = j; r < rows; ++r)
  {
    const double s = h.tau * h.v[r - j];
    double * b = B[r];
    for (unsigned int c = first; c < columns; ++c)
      b[c] -= s * dot[c];
  }
}

// B = Q R by Householder reflections, B (at least as many rows as columns) becoming R in its upper
// triangle; Q = H_0 H_1 ... H_(n-1).
std::vector<Reflection>
Factor(vnl_matrix<double> & B)
{
  const unsigned int m = B.rows();
  const unsigned int n = B.columns();
  std::vector<Reflection> reflections(n);
  for (unsigned int j = 0; j < n; ++j)
  {
    Reflection & h = reflections[j];
    double norm = 0.0;
    for (unsigned int r = j; r < m; ++r)
      norm += B[r][j] * B[r][j];
    norm = std::sqrt(norm);
    h.v.assign(m - j, 0.0);
    if (norm == 0.0)
      continue; // nothing to zero
    const double alpha = B[j][j] > 0.0 ? -norm : norm;
    const double v0 = B[j][j] - alpha;
    h.v[0] = 1.0;
    for (unsigned int r = j + 1; r < m; ++r)
      h.v[r - j] = B[r][j] / v0;
    h.tau = -v0 / alpha;
    Reflect(h, j, j, B);
  }
  return reflections;
}

// The upper triangle of B's first n rows.
vnl_matrix<double>
UpperTriangle(const vnl_matrix<double> & B)
{
  const unsigned int n = B.columns();
  vnl_matrix<double> R(n, n, 0.0);
  for (unsigned int r = 0; r < n; ++r)
    for (unsigned int c = r; c < n; ++c)
      R[r][c] = B[r][c];
  return R;
}

// Q [Z; 0] for the reflections of a factorisation with `rows` rows.
vnl_matrix<double>
ApplyQ(const std::vector<Reflection> & reflections, unsigned int rows, const vnl_matrix<double> & Z)
{
  vnl_matrix<double> Y(rows, Z.columns(), 0.0);
  Y.update(Z, 0, 0);
  for (std::size_t j = reflections.size(); j-- > 0;)
    Reflect(reflections[j], static_cast<unsigned int>(j), 0, Y);
  return Y;
}

} // namespace

bool
ThinSingularValueDecomposition(const vnl_matrix<double> & A, vnl_matrix<double> & U, vnl_vector<double> & W,
                               vnl_matrix<double> & V, unsigned int threads)
{
  const unsigned int m = A.rows();
  const unsigned int n = A.columns();
  if (m < n)
  {
    vnl_svd<double> svd(A, 0.0);
    U = svd.U();
    W = svd.W().diagonal();
    V = svd.V();
    return svd.valid();
  }

  // A in blocks of rows, A_b = Q_b R_b, each on its own; then [R_0; R_1; ...] = Q_S R. The number
  // of blocks depends on the matrix alone.
  const unsigned int blocks = std::max(1u, std::min(8u, m / (4 * n)));
  std::vector<unsigned int> first(blocks + 1);
  for (unsigned int b = 0; b <= blocks; ++b)
    first[b] = static_cast<unsigned int>(static_cast<unsigned long>(m) * b / blocks);
  std::vector<std::vector<Reflection>> blockReflections(blocks);
  vnl_matrix<double> stacked(blocks * n, n);
  auto forEachBlock = [&](const std::function<void(std::size_t)> & work) {
    shape::WorkerThreads::Shared().Run(blocks, threads, work);
  };
  forEachBlock([&](std::size_t b) {
    vnl_matrix<double> block = A.extract(first[b + 1] - first[b], n, first[b], 0);
    blockReflections[b] = Factor(block);
    stacked.update(UpperTriangle(block), static_cast<unsigned int>(b * n), 0);
  });
  const std::vector<Reflection> stackReflections = Factor(stacked);

  vnl_svd<double> svd(UpperTriangle(stacked), 0.0);
  if (!svd.valid())
    return false;
  W = svd.W().diagonal();
  V = svd.V();

  // U = Q [U_R; 0]: through the stack's reflections, then each block's.
  const vnl_matrix<double> Z = ApplyQ(stackReflections, blocks * n, svd.U());
  U.set_size(m, n);
  forEachBlock([&](std::size_t b) {
    U.update(ApplyQ(blockReflections[b], first[b + 1] - first[b], Z.extract(n, n, static_cast<unsigned int>(b * n), 0)),
             first[b], 0);
  });
  return true;
}

} // namespace corvand
