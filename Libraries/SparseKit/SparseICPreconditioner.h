#ifndef SPARSEKIT_SPARSEICPRECONDITIONER_H
#define SPARSEKIT_SPARSEICPRECONDITIONER_H

// Incomplete Cholesky preconditioner with zero fill: L Lᵀ ≈ A where L has the pattern of A's lower
// triangle (A symmetric, stored in full). solve(r) gives z = (L Lᵀ)⁻¹ r.
// The factorisation runs by columns (right-looking): column j of L scales column j of A's lower
// triangle, and its products update the later columns only where A has an entry (fill dropped).
//
// Matrices that are not M-matrices (such as a product B·Bᵀ) can meet a zero or negative pivot.
// The factorisation is then repeated on A + α·diag(A) with a growing shift α; when no shift up to the last one succeeds, the preconditioner falls back
// to the diagonal (Jacobi). Whatever the matrix, solve() never produces NaN from a finite
// right-hand side.

#include "SparseCompRow.h"
#include "SparseVector.h"

#include <utility>
#include <vector>

class ICPreconditioner_double
{
public:
  explicit ICPreconditioner_double(const CompRow_Mat_double& A);

  // z = (L Lᵀ)⁻¹ r.
  MV_Vector_double solve(const MV_Vector_double& r) const
  {
    MV_Vector_double z;
    solve(r, z);
    return z;
  }
  // The same into an existing vector (resized when needed); r and z may not be the same object.
  void solve(const MV_Vector_double& r, MV_Vector_double& z) const;

  // The diagonal shift α of the factorisation that succeeded (0 when an unshifted one did).
  double shift() const { return m_Shift; }
  // True when every factorisation broke down and the diagonal is used instead.
  bool isJacobi() const { return m_Jacobi; }

private:
  void factorize(const CompRow_Mat_double& A);
  bool factor(double shift);

  int m_N = 0;
  double m_Shift = 0.0;
  bool m_Jacobi = false;

  // Strictly lower triangle of A by columns (column j: rows > j, ascending) and A's diagonal.
  std::vector<int> m_ColStart;
  std::vector<int> m_Row;
  std::vector<double> m_A;
  std::vector<double> m_Diag;
  // Factor: the same entries of L by columns, each divided by its column's diagonal L(j, j) once
  // the factorisation is done, and 1 / L(j, j).
  std::vector<double> m_L;
  std::vector<double> m_InvDiag;
  // The entries of L by rows (row i: columns < i), divided by L(i, i), for the forward solve.
  std::vector<int> m_RowStart;
  std::vector<int> m_Column;
  std::vector<double> m_LRow;
  // Work list of factorize: one row's entries right of the diagonal.
  std::vector<std::pair<int, double>> m_Entries;
  // Work copy of the diagonal for factor().
  std::vector<double> m_Pivot;
};

#endif
