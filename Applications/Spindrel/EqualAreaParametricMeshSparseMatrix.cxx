#include "EqualAreaParametricMeshSparseMatrix.h"

#include "SparseKit.h"

#include <atomic>
#include <cstdio>

struct EqualAreaParametricMeshSparseMatrix::SolverState
{
  CompRow_Mat_double matrix;
  ICPreconditioner_double preconditioner;
  MV_Vector_double rhs;
  MV_Vector_double solution;
};

EqualAreaParametricMeshSparseMatrix::SolverHandle::SolverHandle()
  : state(new SolverState)
{}

EqualAreaParametricMeshSparseMatrix::SolverHandle::SolverHandle(const SolverHandle&)
  : state(new SolverState)
{}

EqualAreaParametricMeshSparseMatrix::SolverHandle::~SolverHandle()
{
  delete state;
}

EqualAreaParametricMeshSparseMatrix::EqualAreaParametricMeshSparseMatrix(int maxRows, int maxColumns, int maxEntries)
{
  m_RowStart.assign(1, 0);
  reserve(maxRows, maxColumns, maxEntries);
}

void EqualAreaParametricMeshSparseMatrix::reserve(int rows, int columns, int entries)
{
  if (rows > m_MaxRows)
    m_MaxRows = rows;
  if (columns > m_MaxColumns)
    m_MaxColumns = columns;
  if (entries > m_MaxEntries)
    m_MaxEntries = entries;
  m_RowStart.reserve(static_cast<std::size_t>(m_MaxRows) + 1);
  m_Column.reserve(static_cast<std::size_t>(m_MaxEntries));
  m_Value.reserve(static_cast<std::size_t>(m_MaxEntries));
}

int EqualAreaParametricMeshSparseMatrix::from_net(const IteratorSurfaceNet& net, int activeCount, const int* activeList)
{
  const int F = net.nfaces;
  const int nEq = F > 0 ? F - 1 : 0;
  const int rows = nEq + activeCount;
  reserve(rows, 3 * net.nverts, 12 * nEq + 9 * activeCount);
  newPattern();
  m_Rows = rows;
  m_Columns = 3 * net.nverts;
  m_RowStart.resize(static_cast<std::size_t>(rows) + 1);
  m_Column.resize(static_cast<std::size_t>(12 * nEq + 9 * activeCount));
  m_Value.assign(m_Column.size(), 0.0);

  int e = 0;
  m_RowStart[0] = 0;
  for (int q = 0; q < nEq; ++q)
  {
    const int* quad = net.face(q);
    for (int k = 0; k < 4; ++k)
      for (int c = 0; c < 3; ++c)
        m_Column[e++] = 3 * quad[k] + c;
    m_RowStart[q + 1] = e;
  }
  for (int j = 0; j < activeCount; ++j)
  {
    const int p = activeList[j];
    const int* quad = net.face(p / 4);
    const int opposite = (p % 4 + 2) % 4;
    for (int k = 0; k < 4; ++k)
    {
      if (k == opposite)
        continue;
      for (int c = 0; c < 3; ++c)
        m_Column[e++] = 3 * quad[k] + c;
    }
    m_RowStart[nEq + j + 1] = e;
  }
  return e;
}

void EqualAreaParametricMeshSparseMatrix::newPattern()
{
  // Numbers unique over all matrices: a product never mistakes another matrix's pattern for the
  // one it was built from.
  static std::atomic<long> counter{ 0 };
  m_PatternVersion = ++counter;
  m_ProductOf = nullptr;
}

void EqualAreaParametricMeshSparseMatrix::invTables()
{
  newPattern();
  const int nnz = entries();
  m_ColStart.assign(static_cast<std::size_t>(m_Columns) + 1, 0);
  m_TransPos.resize(static_cast<std::size_t>(nnz));
  m_TransRow.resize(static_cast<std::size_t>(nnz));
  for (int k = 0; k < nnz; ++k)
    ++m_ColStart[m_Column[k] + 1];
  for (int c = 0; c < m_Columns; ++c)
    m_ColStart[c + 1] += m_ColStart[c];
  // Fill every column from its end, walking the rows backwards: rows come out ascending.
  std::vector<int> fill(m_ColStart.begin() + 1, m_ColStart.end());
  for (int r = m_Rows - 1; r >= 0; --r)
    for (int k = m_RowStart[r + 1] - 1; k >= m_RowStart[r]; --k)
    {
      const int pos = --fill[m_Column[k]];
      m_TransPos[pos] = k;
      m_TransRow[pos] = r;
    }
}

void EqualAreaParametricMeshSparseMatrix::mult(const double* x, double* y) const
{
  const int* rs = m_RowStart.data();
  const int* ci = m_Column.data();
  const double* v = m_Value.data();
  for (int r = 0; r < m_Rows; ++r)
  {
    double s = 0.0;
    for (int k = rs[r]; k < rs[r + 1]; ++k)
      s += v[k] * x[ci[k]];
    y[r] = s;
  }
}

void EqualAreaParametricMeshSparseMatrix::multT(const double* x, double* y) const
{
  for (int c = 0; c < m_Columns; ++c)
    y[c] = 0.0;
  for (int r = 0; r < m_Rows; ++r)
  {
    const double xr = x[r];
    for (int k = m_RowStart[r]; k < m_RowStart[r + 1]; ++k)
      y[m_Column[k]] += m_Value[k] * xr;
  }
}

void EqualAreaParametricMeshSparseMatrix::set_aTa(const EqualAreaParametricMeshSparseMatrix& A)
{
  const int n = A.m_Rows;
  if (&A == m_ProductOf && A.m_PatternVersion == m_ProductOfVersion && n == m_Rows &&
      static_cast<int>(m_Marker.size()) >= n)
  {
    // Same pattern of A as last time: only the values change. The products are added in the
    // order of the full build below.
    double* value = m_Value.data();
    for (int j = 0; j < n; ++j)
    {
      const int rowBegin = m_RowStart[j], rowEnd = m_RowStart[j + 1];
      for (int k = rowBegin; k < rowEnd; ++k)
      {
        m_Marker[m_Column[k]] = k;
        value[k] = 0.0;
      }
      for (int k = A.m_RowStart[j]; k < A.m_RowStart[j + 1]; ++k)
      {
        const int c = A.m_Column[k];
        const double ajc = A.m_Value[k];
        for (int t = A.m_ColStart[c]; t < A.m_ColStart[c + 1]; ++t)
          value[m_Marker[A.m_TransRow[t]]] += ajc * A.m_Value[A.m_TransPos[t]];
      }
      for (int k = rowBegin; k < rowEnd; ++k)
        m_Marker[m_Column[k]] = -1;
    }
    return;
  }
  m_ProductOf = &A;
  m_ProductOfVersion = A.m_PatternVersion;
  m_Rows = n;
  m_Columns = n;
  reserve(n, n, 0);
  m_RowStart.resize(static_cast<std::size_t>(n) + 1);
  m_Column.clear();
  m_Value.clear();
  if (static_cast<int>(m_Marker.size()) < n)
    m_Marker.assign(static_cast<std::size_t>(n), -1);

  m_RowStart[0] = 0;
  for (int j = 0; j < n; ++j)
  {
    const int rowBegin = static_cast<int>(m_Column.size());
    for (int k = A.m_RowStart[j]; k < A.m_RowStart[j + 1]; ++k)
    {
      const int c = A.m_Column[k];
      const double ajc = A.m_Value[k];
      for (int t = A.m_ColStart[c]; t < A.m_ColStart[c + 1]; ++t)
      {
        const int l = A.m_TransRow[t];
        const double product = ajc * A.m_Value[A.m_TransPos[t]];
        int& pos = m_Marker[l];
        if (pos < 0)
        {
          pos = static_cast<int>(m_Column.size());
          m_Column.push_back(l);
          m_Value.push_back(product);
        }
        else
          m_Value[pos] += product;
      }
    }
    for (std::size_t k = rowBegin; k < m_Column.size(); ++k)
      m_Marker[m_Column[k]] = -1;
    m_RowStart[j + 1] = static_cast<int>(m_Column.size());
  }
  if (static_cast<int>(m_Column.size()) > m_MaxEntries)
    m_MaxEntries = static_cast<int>(m_Column.size());
}

int EqualAreaParametricMeshSparseMatrix::solve(int /*flag*/, const double* b, double* x) const
{
  const int n = m_Rows;
  // The solver's matrix, preconditioner and vectors live on between solves to keep their storage.
  SolverState& st = *m_Solver;
  st.matrix.assign(n, n, entries(), m_Value.data(), m_RowStart.data(), m_Column.data(), 0);
  st.preconditioner.factorize(st.matrix);
  MV_Vector_double& rhs = st.rhs;
  MV_Vector_double& solution = st.solution;
  if (rhs.size() != n)
    rhs.resize(n);
  solution.resize(n, 0.0);
  for (int i = 0; i < n; ++i)
    rhs(i) = b[i];
  int iterations = 5000;
  double tolerance = 1e-14;
  const int result = CG(st.matrix, solution, rhs, st.preconditioner, iterations, tolerance);
  for (int i = 0; i < n; ++i)
    x[i] = solution(i);
  std::printf("%d i%d", result, iterations);
  m_LastIterations = iterations;
  return result;
}

void EqualAreaParametricMeshSparseMatrix::print(const char* /*name*/, ...) const
{
  std::printf("Printing of sparse matrix is not yet implemented...\n");
}

double EqualAreaParametricMeshSparseMatrix::at(int i, int j) const
{
  double s = 0.0;
  for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
    if (m_Column[k] == j)
      s += m_Value[k];
  return s;
}
