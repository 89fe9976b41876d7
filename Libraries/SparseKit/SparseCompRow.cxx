/*
 * Stores a sparse matrix row by row and multiplies it, or its transpose, by a vector. The
 * constructor checks the caller's arrays and shifts them to zero-based indices; the other methods
 * rely on that and do no range checks of their own. Entries within a row may be unsorted or
 * repeated, and repeats add up.
 */
#include "SparseCompRow.h"

#include <stdexcept>
#include <string>

CompRow_Mat_double::CompRow_Mat_double(int rows, int columns, int nnz, const double* values,
                                       const int* rowStarts, const int* columnIndices, int base)
{
  if (rows < 0 || columns < 0 || nnz < 0)
    throw std::invalid_argument("CompRow_Mat_double: negative size");
  // rowStarts needs rows + 1 entries. With base 1, the starts 1, 3, 4 describe two rows and nnz =
  // 3, and are stored as 0, 2, 3.
  if (rowStarts[0] - base != 0 || rowStarts[rows] - base != nnz)
    throw std::invalid_argument("CompRow_Mat_double: row starts do not span the entries");
  // Equal neighbours are allowed and mean an empty row.
  for (int i = 1; i <= rows; ++i)
    if (rowStarts[i] < rowStarts[i - 1])
      throw std::invalid_argument("CompRow_Mat_double: row starts not ascending at row " +
                                  std::to_string(i));
  for (int k = 0; k < nnz; ++k)
  {
    const int c = columnIndices[k] - base;
    if (c < 0 || c >= columns)
      throw std::invalid_argument("CompRow_Mat_double: column index out of range");
  }
  m_Rows = rows;
  m_Columns = columns;
  m_RowStart.resize(static_cast<std::size_t>(rows) + 1);
  for (int i = 0; i <= rows; ++i)
    m_RowStart[i] = rowStarts[i] - base;
  m_Values.assign(values, values + nnz);
  m_Column.resize(static_cast<std::size_t>(nnz));
  for (int k = 0; k < nnz; ++k)
    m_Column[k] = columnIndices[k] - base;
}

// Scans the whole row and sums every match, so repeated entries count as they do in mult; a
// position with no entry gives 0.
double CompRow_Mat_double::operator()(int i, int j) const
{
  double s = 0.0;
  for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
    if (m_Column[k] == j)
      s += m_Values[k];
  return s;
}

// x must hold m_Columns values and be a different vector from y, since y is written while x is
// still being read.
void CompRow_Mat_double::mult(const MV_Vector_double& x, MV_Vector_double& y) const
{
  if (y.size() != m_Rows)
    y.resize(m_Rows);
  const int* rs = m_RowStart.data();
  const int* ci = m_Column.data();
  const double* v = m_Values.data();
  const double* px = x.data();
  double* py = y.data();
  for (int i = 0; i < m_Rows; ++i)
  {
    // Two partial sums halve the chain of dependent additions along a row.
    double s0 = 0.0, s1 = 0.0;
    int k = rs[i];
    const int end = rs[i + 1];
    for (; k + 1 < end; k += 2)
    {
      s0 += v[k] * px[ci[k]];
      s1 += v[k + 1] * px[ci[k + 1]];
    }
    // A row with an odd number of entries has one left over after the pairs.
    if (k < end)
      s0 += v[k] * px[ci[k]];
    py[i] = s0 + s1;
  }
}

void CompRow_Mat_double::trans_mult(const MV_Vector_double& x, MV_Vector_double& y) const
{
  y.resize(m_Columns, 0.0);
  double* py = y.data();
  for (int i = 0; i < m_Rows; ++i)
  {
    const double xi = x(i);
    // Spreads row i, scaled by x(i), over the result, because row storage offers no direct walk
    // down a column.
    for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
      py[m_Column[k]] += m_Values[k] * xi;
  }
}
