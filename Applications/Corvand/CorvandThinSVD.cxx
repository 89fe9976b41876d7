#include "CorvandThinSVD.h"

#include "vnl/algo/vnl_svd.h"

#include <cmath>
#include <vector>

namespace corvand
{

namespace
{

// The Householder reflection I - tau v v^T (v[0] = 1, entries below the diagonal of column j) that
// zeroes column j of A below the diagonal; A becomes H A from row j on.
struct Reflection
{
  std::vector<double> v; // rows j .. m-1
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

} // namespace

bool
ThinSingularValueDecomposition(const vnl_matrix<double> & A, vnl_matrix<double> & U, vnl_vector<double> & W,
                               vnl_matrix<double> & V)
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

  // A = Q R with Q = H_0 H_1 ... H_(n-1).
  vnl_matrix<double> B = A;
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

  vnl_matrix<double> R(n, n, 0.0);
  for (unsigned int r = 0; r < n; ++r)
    for (unsigned int c = r; c < n; ++c)
      R[r][c] = B[r][c];
  vnl_svd<double> svd(R, 0.0);
  if (!svd.valid())
    return false;
  W = svd.W().diagonal();
  V = svd.V();

  // U = Q [U_R; 0]
  U.set_size(m, n);
  U.fill(0.0);
  U.update(svd.U(), 0, 0);
  for (unsigned int j = n; j-- > 0;)
    Reflect(reflections[j], j, 0, U);
  return true;
}

} // namespace corvand
