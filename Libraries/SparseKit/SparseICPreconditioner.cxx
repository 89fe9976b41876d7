#include "SparseICPreconditioner.h"

#include <algorithm>
#include <cmath>
#include <utility>

ICPreconditioner_double::ICPreconditioner_double(const CompRow_Mat_double& A)
{
  factorize(A);
}

void ICPreconditioner_double::factorize(const CompRow_Mat_double& A)
{
  m_N = A.dim(0);
  m_Shift = 0.0;
  m_Jacobi = false;
  m_Row.clear();
  m_A.clear();
  const int n = m_N;
  m_ColStart.assign(static_cast<std::size_t>(n) + 1, 0);
  m_Diag.assign(static_cast<std::size_t>(n), 0.0);

  // Column j of the lower triangle = the entries of row j right of the diagonal (A symmetric);
  // duplicates summed, rows sorted.
  std::vector<std::pair<int, double>>& entries = m_Entries;
  m_Row.reserve(static_cast<std::size_t>(A.NumNonzeros() / 2 + 1));
  m_A.reserve(m_Row.capacity());
  for (int j = 0; j < n; ++j)
  {
    entries.clear();
    for (int k = A.row_ptr(j); k < A.row_ptr(j + 1); ++k)
    {
      const int c = A.col_ind(k);
      if (c > j)
        entries.emplace_back(c, A.val(k));
      else if (c == j)
        m_Diag[j] += A.val(k);
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, double>& a, const std::pair<int, double>& b) { return a.first < b.first; });
    const std::size_t columnBegin = m_Row.size();
    for (const auto& e : entries)
    {
      if (m_Row.size() > columnBegin && m_Row.back() == e.first)
        m_A.back() += e.second;
      else
      {
        m_Row.push_back(e.first);
        m_A.push_back(e.second);
      }
    }
    m_ColStart[j + 1] = static_cast<int>(m_Row.size());
  }
  m_L.resize(m_A.size());
  m_InvDiag.assign(static_cast<std::size_t>(n), 1.0);

  bool ok = factor(0.0);
  for (double shift = 1e-3; !ok && shift <= 1.0; shift *= 4.0)
    if (factor(shift))
    {
      m_Shift = shift;
      ok = true;
    }
  if (!ok)
  {
    m_Jacobi = true;
    for (int i = 0; i < n; ++i)
      m_InvDiag[i] = (m_Diag[i] > 0.0 && std::isfinite(m_Diag[i])) ? 1.0 / m_Diag[i] : 1.0;
    m_L.clear();
    return;
  }

  // Rows of L for the forward solve.
  m_RowStart.assign(static_cast<std::size_t>(n) + 1, 0);
  for (int r : m_Row)
    ++m_RowStart[r + 1];
  for (int i = 0; i < n; ++i)
    m_RowStart[i + 1] += m_RowStart[i];
  m_Column.resize(m_Row.size());
  m_LRow.resize(m_Row.size());
  std::vector<int> fill(m_RowStart.begin(), m_RowStart.end() - 1);
  for (int j = 0; j < n; ++j) // columns ascending: every row's columns come out ascending
    for (int t = m_ColStart[j]; t < m_ColStart[j + 1]; ++t)
    {
      const int pos = fill[m_Row[t]]++;
      m_Column[pos] = j;
      m_LRow[pos] = m_L[t] * m_InvDiag[m_Row[t]];
    }
  // The solves divide by the diagonal up front: row entries are scaled by their row's inverse
  // diagonal, column entries by their column's.
  for (int j = 0; j < n; ++j)
    for (int t = m_ColStart[j]; t < m_ColStart[j + 1]; ++t)
      m_L[t] *= m_InvDiag[j];
}

bool ICPreconditioner_double::factor(double shift)
{
  const int n = m_N;
  std::copy(m_A.begin(), m_A.end(), m_L.begin());
  std::vector<double>& d = m_Pivot;
  d.assign(m_Diag.begin(), m_Diag.end());
  for (double& v : d)
    v *= 1.0 + shift;

  for (int j = 0; j < n; ++j)
  {
    // A pivot that is not clearly positive makes the factor useless (or NaN).
    if (!(d[j] > 1e-14 * std::fabs(m_Diag[j])) || !(d[j] > 0.0) || !std::isfinite(d[j]))
      return false;
    const double ljj = std::sqrt(d[j]);
    const double inv = 1.0 / ljj;
    m_InvDiag[j] = inv;
    const int begin = m_ColStart[j], end = m_ColStart[j + 1];
    for (int t = begin; t < end; ++t)
      m_L[t] *= inv;
    // Update the trailing entries (i, k), j < k <= i, that column j reaches.
    for (int t1 = begin; t1 < end; ++t1)
    {
      const double lij = m_L[t1];
      d[m_Row[t1]] -= lij * lij;
    }
    // Entry (i, k), k < i, lives in column k. Column j's rows and column k's rows both ascend, so
    // one merged walk finds every (i, k) of column j in column k; entries outside the pattern are
    // dropped.
    for (int t2 = begin; t2 < end; ++t2)
    {
      const double lkj = m_L[t2];
      const int k = m_Row[t2];
      int s = m_ColStart[k];
      const int sEnd = m_ColStart[k + 1];
      for (int t1 = t2 + 1; t1 < end && s < sEnd; ++t1)
      {
        const int i = m_Row[t1];
        while (s < sEnd && m_Row[s] < i)
          ++s;
        if (s < sEnd && m_Row[s] == i)
          m_L[s] -= m_L[t1] * lkj;
      }
    }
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
  const double* inv = m_InvDiag.data();
  if (m_Jacobi)
  {
    for (int i = 0; i < n; ++i)
      pz[i] = pr[i] * inv[i];
    return;
  }
  // Forward: L y = r, by rows: y_i = r_i / L_ii - Σ (L_ik / L_ii) y_k.
  // Both sweeps subtract the product of the most recently computed unknown last (columns ascending
  // here, rows descending below), so that the next unknown waits for one product only.
  const int* rs = m_RowStart.data();
  const int* ci = m_Column.data();
  const double* lr = m_LRow.data();
  for (int i = 0; i < n; ++i)
  {
    double s = pr[i] * inv[i];
    for (int k = rs[i]; k < rs[i + 1]; ++k)
      s -= lr[k] * pz[ci[k]];
    pz[i] = s;
  }
  // Backward: Lᵀ z = y, by the columns of L: z_j = y_j / L_jj - Σ (L_ij / L_jj) z_i.
  const int* cs = m_ColStart.data();
  const int* ri = m_Row.data();
  const double* lc = m_L.data();
  for (int j = n - 1; j >= 0; --j)
  {
    double s = pz[j] * inv[j];
    for (int t = cs[j + 1] - 1; t >= cs[j]; --t)
      s -= lc[t] * pz[ri[t]];
    pz[j] = s;
  }
}
