#include "SparseICPreconditioner.h"

#include <algorithm>
#include <cmath>
#include <utility>

ICPreconditioner_double::ICPreconditioner_double(const CompRow_Mat_double& A)
  : m_N(A.dim(0))
{
  const int n = m_N;
  m_RowStart.assign(static_cast<std::size_t>(n) + 1, 0);
  m_InvDiag.assign(static_cast<std::size_t>(n), 1.0);

  // Lower triangle, duplicates summed, each row sorted by column with the diagonal last.
  std::vector<std::pair<int, double>> row;
  std::vector<int> column;
  std::vector<double> value;
  column.reserve(static_cast<std::size_t>(A.NumNonzeros() / 2 + n));
  value.reserve(column.capacity());
  for (int i = 0; i < n; ++i)
  {
    row.clear();
    double diag = 0.0;
    for (int k = A.row_ptr(i); k < A.row_ptr(i + 1); ++k)
    {
      const int c = A.col_ind(k);
      if (c < i)
        row.emplace_back(c, A.val(k));
      else if (c == i)
        diag += A.val(k);
    }
    std::sort(row.begin(), row.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    for (std::size_t k = 0; k < row.size(); ++k)
    {
      if (!column.empty() && static_cast<int>(column.size()) > m_RowStart[i] && column.back() == row[k].first)
        value.back() += row[k].second;
      else
      {
        column.push_back(row[k].first);
        value.push_back(row[k].second);
      }
    }
    column.push_back(i);
    value.push_back(diag);
    m_RowStart[i + 1] = static_cast<int>(column.size());
    m_InvDiag[i] = (diag > 0.0 && std::isfinite(diag)) ? 1.0 / diag : 1.0;
  }
  m_Column = std::move(column);
  m_A = std::move(value);
  m_L.resize(m_A.size());

  if (factor(0.0))
    return;
  for (double shift = 1e-3; shift <= 1.0; shift *= 4.0)
    if (factor(shift))
    {
      m_Shift = shift;
      return;
    }
  m_Jacobi = true;
  m_L.clear();
}

bool ICPreconditioner_double::factor(double shift)
{
  const int n = m_N;
  // pos[j] = index of column j in the row being factored, or -1.
  std::vector<int> pos(static_cast<std::size_t>(n), -1);
  for (int i = 0; i < n; ++i)
  {
    const int begin = m_RowStart[i];
    const int diagPos = m_RowStart[i + 1] - 1;
    for (int k = begin; k < diagPos; ++k)
      pos[m_Column[k]] = k;
    double d = m_A[diagPos] * (1.0 + shift);
    for (int k = begin; k < diagPos; ++k)
    {
      const int c = m_Column[k];
      // L[i,c] = (A[i,c] - sum_{j<c} L[i,j] L[c,j]) / L[c,c]
      double s = m_A[k];
      const int cEnd = m_RowStart[c + 1] - 1;
      for (int m = m_RowStart[c]; m < cEnd; ++m)
      {
        const int p = pos[m_Column[m]];
        if (p >= 0 && p < k)
          s -= m_L[p] * m_L[m];
      }
      const double l = s / m_L[cEnd];
      m_L[k] = l;
      d -= l * l;
    }
    for (int k = begin; k < diagPos; ++k)
      pos[m_Column[k]] = -1;
    // A pivot that is not clearly positive makes the factor useless (or NaN).
    if (!(d > 1e-14 * std::fabs(m_A[diagPos])) || !std::isfinite(d) || !(d > 0.0))
      return false;
    m_L[diagPos] = std::sqrt(d);
  }
  return true;
}

void ICPreconditioner_double::solve(const MV_Vector_double& r, MV_Vector_double& z) const
{
  const int n = m_N;
  if (z.size() != n)
    z.resize(n);
  const double* pr = r.data();
  double* pz = z.data();
  if (m_Jacobi)
  {
    for (int i = 0; i < n; ++i)
      pz[i] = pr[i] * m_InvDiag[i];
    return;
  }
  const int* rs = m_RowStart.data();
  const int* ci = m_Column.data();
  const double* L = m_L.data();
  // Forward: L y = r.
  for (int i = 0; i < n; ++i)
  {
    double s = pr[i];
    const int diagPos = rs[i + 1] - 1;
    for (int k = rs[i]; k < diagPos; ++k)
      s -= L[k] * pz[ci[k]];
    pz[i] = s / L[diagPos];
  }
  // Backward: Lᵀ z = y, column-oriented over the rows of L.
  for (int i = n - 1; i >= 0; --i)
  {
    const int diagPos = rs[i + 1] - 1;
    const double zi = pz[i] / L[diagPos];
    pz[i] = zi;
    for (int k = rs[i]; k < diagPos; ++k)
      pz[ci[k]] -= L[k] * zi;
  }
}
