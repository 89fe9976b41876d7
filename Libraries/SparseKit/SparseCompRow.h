#ifndef SPARSEKIT_SPARSECOMPROW_H
#define SPARSEKIT_SPARSECOMPROW_H

// Compressed-row sparse matrix of doubles. Rows are stored one after the other; within a row the
// columns may come in any order (callers put the diagonal first). Symmetric matrices are stored in
// full, both triangles.

#include "SparseVector.h"

#include <vector>

class CompRow_Mat_double
{
public:
  // Copies the arrays of a compressed-row matrix: values[nnz], rowStarts[rows+1] and
  // columns[nnz], with indices counted from base (0 or 1). Throws std::invalid_argument when the
  // arrays are inconsistent (row starts not ascending, a column outside the matrix).
  CompRow_Mat_double(int rows, int columns, int nnz, const double* values, const int* rowStarts,
                     const int* columnIndices, int base = 0);

  int dim(int d) const { return d == 0 ? m_Rows : m_Columns; }
  int NumNonzeros() const { return static_cast<int>(m_Values.size()); }

  // Row starts (rows+1 entries), column index and value of every entry, counted from 0.
  int row_ptr(int i) const { return m_RowStart[static_cast<std::size_t>(i)]; }
  int col_ind(int k) const { return m_Column[static_cast<std::size_t>(k)]; }
  double val(int k) const { return m_Values[static_cast<std::size_t>(k)]; }
  double& val(int k) { return m_Values[static_cast<std::size_t>(k)]; }

  const int* row_ptr_data() const { return m_RowStart.data(); }
  const int* col_ind_data() const { return m_Column.data(); }
  const double* val_data() const { return m_Values.data(); }

  // Element (i, j); 0 when not stored (sums duplicates).
  double operator()(int i, int j) const;

  // y = A x (y is resized to the row count).
  void mult(const MV_Vector_double& x, MV_Vector_double& y) const;
  // y = A^T x (y is resized to the column count).
  void trans_mult(const MV_Vector_double& x, MV_Vector_double& y) const;

  MV_Vector_double operator*(const MV_Vector_double& x) const
  {
    MV_Vector_double y;
    mult(x, y);
    return y;
  }

private:
  int m_Rows = 0;
  int m_Columns = 0;
  std::vector<double> m_Values;
  std::vector<int> m_RowStart;
  std::vector<int> m_Column;
};

#endif
