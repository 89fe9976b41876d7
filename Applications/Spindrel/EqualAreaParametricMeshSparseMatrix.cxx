/*
 * Stores a sparse matrix by compressed rows and uses it for the constraint Jacobian A and for the
 * product A·Aᵀ, with which it solves linear systems directly. For A, from_net lays out the
 * pattern, the values are then filled in that order, and invTables adds the view by columns that
 * set_aTa reads. A second matrix takes the product through set_aTa, and its solve factors it in
 * the order given by set_order or in one computed from the pattern. Version numbers link the
 * stages: while A's pattern stays the same, set_aTa renews only values, and solve repeats only the
 * numeric factorisation.
 */
#include "EqualAreaParametricMeshSparseMatrix.h"

#include "EqualAreaParametricMeshThreads.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{

// Pattern version numbers unique over all matrices: a product never mistakes another matrix's
// pattern for the one it was built from, and a factorisation never takes a new pattern for the
// one it analysed.
long NextPatternVersion()
{
  // Atomic, so matrices used on different threads still draw distinct numbers. The first number is
  // 1, and set_order draws from the same counter.
  static std::atomic<long> counter{ 0 };
  return ++counter;
}

// Cost of one row of A·Aᵀ's values in nanoseconds on one core, measured on a 4,650-vertex mesh
// (see EqualAreaParametricMeshThreads.h).
const double RowProductCost = 340;

} // namespace

// What a matrix keeps between solves, so that the reordering and the symbolic factorisation are
// paid for once per pattern and order.
struct EqualAreaParametricMeshSparseMatrix::SolverState
{
  using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
  // The matrix with rows and columns in elimination order, upper triangle by columns (rows
  // ascending: the factorisation takes it as it is, without a copy); source[k] is the position of
  // entry k in the compressed rows, position[r] the place of row r in the elimination order.
  Matrix upper;
  std::vector<int> source;
  std::vector<int> position;
  // NaturalOrdering, because the permutation is already applied when upper is built; another
  // ordering here would permute a second time.
  Eigen::SimplicialLDLT<Matrix, Eigen::Upper, Eigen::NaturalOrdering<int>> factor;
  // Versions for which upper, source, position and the symbolic factorisation were made. Issued
  // numbers are positive, so -1 matches none of them and forces the first analysis.
  long analysedPattern = -1;
  long analysedOrder = -1;
  Eigen::VectorXd rhs;
  Eigen::VectorXd solution;
};

EqualAreaParametricMeshSparseMatrix::SolverHandle::SolverHandle()
  : state(new SolverState)
{}

// A copy gets an empty state of its own: two handles holding one pointer would delete it twice.
// The copied matrix therefore analyses its pattern again at its first solve.
EqualAreaParametricMeshSparseMatrix::SolverHandle::SolverHandle(const SolverHandle&)
  : state(new SolverState)
{}

EqualAreaParametricMeshSparseMatrix::SolverHandle::~SolverHandle()
{
  delete state;
}

EqualAreaParametricMeshSparseMatrix::EqualAreaParametricMeshSparseMatrix(int maxRows, int maxColumns, int maxEntries)
{
  // Even without rows the row starts hold their leading 0, since row r spans m_RowStart[r] to
  // m_RowStart[r + 1].
  m_RowStart.assign(1, 0);
  reserve(maxRows, maxColumns, maxEntries);
}

// Raises capacities only; sizes and contents stay, and a smaller request changes nothing. An
// argument of 0 leaves that limit as it is.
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

// Lays out one row per quad except the last, then one per active inequality in list order, with
// all values zero, and returns the number of entries. Vertex v owns columns 3v to 3v+2, so vertex
// 7 gives 21, 22 and 23. Whoever fills the values must follow this corner order, which need not be
// ascending in the columns.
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
    // A corner determinant involves the corner and its two neighbours, so the opposite vertex gets
    // no entries. For p = 23 the quad is 5, the corner 3 and the opposite corner (3 + 2) % 4 = 1,
    // leaving corners 0, 2 and 3.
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
  m_PatternVersion = NextPatternVersion();
  // The matrix no longer holds a product, so a later set_aTa into it must build in full.
  m_ProductOf = nullptr;
}

// Builds the view by columns and must run after the pattern is set and before set_aTa reads this
// matrix. It stores positions in m_Value, not values, so refilled values need no new call. A call
// counts as a new pattern and makes the next product a full build.
void EqualAreaParametricMeshSparseMatrix::invTables()
{
  newPattern();
  const int nnz = entries();
  m_ColStart.assign(static_cast<std::size_t>(m_Columns) + 1, 0);
  m_TransPos.resize(static_cast<std::size_t>(nnz));
  m_TransRow.resize(static_cast<std::size_t>(nnz));
  for (int k = 0; k < nnz; ++k)
    ++m_ColStart[m_Column[k] + 1];
  // Counts become starts: columns with 2, 0 and 3 entries give 0, 2, 2, 5.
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

// y = A·x. The arrays must not overlap, because y is written while later rows still read x.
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

// y = Aᵀ·x, scattered row by row, so it works without invTables. y is cleared first and must not
// overlap x.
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

// Entry (j, l) is the sum over columns c of A(j, c)·A(l, c): for an entry of row j in column c,
// the column view lists the rows l that meet it there. A 2 in row j and a 3 in row l of the same
// column add 6 to (j, l).
void EqualAreaParametricMeshSparseMatrix::set_aTa(const EqualAreaParametricMeshSparseMatrix& A)
{
  const int n = A.m_Rows;
  if (&A == m_ProductOf && A.m_PatternVersion == m_ProductOfVersion && n == m_Rows)
  {
    // Same pattern of A as last time: only the values change, row by row on the optimiser's
    // threads (each with a marker of its own). The products are added in the order of the full
    // build below.
    double* value = m_Value.data();
    // Row j writes only the values between its own row starts, so chunks on different threads
    // never touch the same entry.
    equalarea::ForChunks(n, 256, RowProductCost, [&](int, int begin, int end) {
      thread_local std::vector<int> marker;
      if (static_cast<int>(marker.size()) < n)
        marker.resize(static_cast<std::size_t>(n), -1);
      for (int j = begin; j < end; ++j)
      {
        const int rowBegin = m_RowStart[j], rowEnd = m_RowStart[j + 1];
        for (int k = rowBegin; k < rowEnd; ++k)
        {
          // The marker maps a column of the product to its place in row j. The unchanged pattern
          // guarantees a place for each row reached below.
          marker[m_Column[k]] = k;
          value[k] = 0.0;
        }
        for (int k = A.m_RowStart[j]; k < A.m_RowStart[j + 1]; ++k)
        {
          const int c = A.m_Column[k];
          const double ajc = A.m_Value[k];
          for (int t = A.m_ColStart[c]; t < A.m_ColStart[c + 1]; ++t)
            value[marker[A.m_TransRow[t]]] += ajc * A.m_Value[A.m_TransPos[t]];
        }
        // Back to -1 before the next row; entries added when the marker grows start at -1 too.
        for (int k = rowBegin; k < rowEnd; ++k)
          marker[m_Column[k]] = -1;
      }
    });
    return;
  }
  // The product's own new version makes the next solve repeat its analysis.
  m_PatternVersion = NextPatternVersion();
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
        // A row l met for the first time opens a new entry, later meetings add to it. Columns thus
        // come out in order of first meeting, not sorted, and an entry stays in the pattern even
        // if its sum is zero.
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
    // Clears only the places this row used, which keeps the cost proportional to the row's length
    // instead of n.
    for (std::size_t k = rowBegin; k < m_Column.size(); ++k)
      m_Marker[m_Column[k]] = -1;
    m_RowStart[j + 1] = static_cast<int>(m_Column.size());
  }
  if (static_cast<int>(m_Column.size()) > m_MaxEntries)
    m_MaxEntries = static_cast<int>(m_Column.size());
}

// Solves for x by a sparse LDLᵀ factorisation; the matrix must be symmetric, as only one triangle
// is read. Returns 0 on success, or 2 with x set to zero when the factorisation fails or the
// result is not finite. b is copied before x is written, so both may be the same array. Although
// const, it changes the cached solver state, so one matrix cannot serve two solves at once.
int EqualAreaParametricMeshSparseMatrix::solve(int /*flag*/, const double* b, double* x) const
{
  const int n = m_Rows;
  SolverState& st = *m_Solver;
  if (std::all_of(b, b + n, [](double v) { return v == 0.0; }))
  {
    // Nothing to solve: x = 0.
    std::fill(x, x + n, 0.0);
    m_LastIterations = 0;
    std::printf("0 i0");
    return 0;
  }

  if (st.analysedPattern != m_PatternVersion || st.analysedOrder != m_OrderVersion)
  {
    // A new pattern or order: the place of every row in the order, the structure of the
    // reordered upper triangle with the map from its entries to the rows, and the symbolic
    // factorisation.
    std::vector<int>& position = st.position;
    position.assign(static_cast<std::size_t>(n), -1);
    // The order counts only if it is a permutation of the n rows: a wrong length, a row out of
    // range or a repeated row rejects it. The fallback then overwrites all places already entered.
    bool given = static_cast<int>(m_Order.size()) == n;
    for (int k = 0; given && k < n; ++k)
    {
      const int r = m_Order[static_cast<std::size_t>(k)];
      if (r < 0 || r >= n || position[r] >= 0)
        given = false;
      else
        position[r] = k;
    }
    if (!given)
    {
      // No usable order: approximate minimum degree on the pattern.
      SolverState::Matrix pattern(n, n);
      std::vector<Eigen::Triplet<double>> entries;
      entries.reserve(static_cast<std::size_t>(this->entries()));
      for (int i = 0; i < n; ++i)
        for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
          entries.emplace_back(m_Column[k], i, 1.0);
      pattern.setFromTriplets(entries.begin(), entries.end());
      Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> permutation;
      Eigen::AMDOrdering<int>()(pattern, permutation); // indices()[k]: the row eliminated k-th
      for (int k = 0; k < n; ++k)
        position[permutation.indices()[k]] = k;
    }

    struct Entry
    {
      int column, row, source;
    };
    std::vector<Entry> upperEntries;
    upperEntries.reserve(static_cast<std::size_t>(entries() / 2 + n));
    for (int i = 0; i < n; ++i)
      for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
      {
        // Both are places in the elimination order, and b hides the right-hand side here. An
        // off-diagonal pair is stored twice in the rows, and a <= b keeps one of the two. With
        // order {2, 0, 1}, rows 2 and 0 have places 0 and 1, so entry (2, 0) is kept at row 0,
        // column 1, and entry (0, 2) is dropped.
        const int a = position[i], b = position[m_Column[k]];
        if (a <= b)
          upperEntries.push_back({ b, a, k });
      }
    std::sort(upperEntries.begin(), upperEntries.end(), [](const Entry& x, const Entry& y) {
      return x.column < y.column || (x.column == y.column && x.row < y.row);
    });
    const std::size_t nnz = upperEntries.size();
    st.upper.resize(n, n);
    st.upper.resizeNonZeros(static_cast<Eigen::Index>(nnz));
    int* outer = st.upper.outerIndexPtr();
    int* inner = st.upper.innerIndexPtr();
    st.source.resize(nnz);
    std::fill(outer, outer + n + 1, 0);
    for (std::size_t k = 0; k < nnz; ++k)
    {
      ++outer[upperEntries[k].column + 1];
      inner[k] = upperEntries[k].row;
      st.source[k] = upperEntries[k].source;
    }
    for (int j = 0; j < n; ++j)
      outer[j + 1] += outer[j];
    // The symbolic analysis needs only the structure; the real values are copied in below.
    std::fill(st.upper.valuePtr(), st.upper.valuePtr() + nnz, 0.0);
    st.factor.analyzePattern(st.upper);
    st.analysedPattern = m_PatternVersion;
    st.analysedOrder = m_OrderVersion;
    ++m_Analyses;
  }

  double* value = st.upper.valuePtr();
  // Runs at each nonzero solve, since the values may have changed under the same pattern.
  for (std::size_t k = 0; k < st.source.size(); ++k)
    value[k] = m_Value[static_cast<std::size_t>(st.source[k])];
  st.factor.factorize(st.upper);
  int result = 2;
  if (st.factor.info() == Eigen::Success)
  {
    st.rhs.resize(n);
    for (int i = 0; i < n; ++i)
      st.rhs[st.position[i]] = b[i];
    st.solution = st.factor.solve(st.rhs);
    // A NaN or an overflow can pass through the factorisation without an error status, so the
    // result is checked as well.
    if (st.solution.allFinite())
      result = 0;
  }
  if (result == 0)
    for (int i = 0; i < n; ++i)
      x[i] = st.solution[st.position[i]];
  else
    std::fill(x, x + n, 0.0);
  m_LastIterations = 1;
  std::printf("%d i1", result);
  return result;
}

// Entry k of the order is the row eliminated k-th. Nothing is checked here, solve does that; even
// an identical order causes a new analysis.
void EqualAreaParametricMeshSparseMatrix::set_order(std::vector<int> order)
{
  m_Order = std::move(order);
  m_OrderVersion = NextPatternVersion();
}

// Number of stored entries of the factor L, a measure of fill. It is 0 until a solve has analysed
// a pattern, and after a pattern change it describes the old one until the next nonzero solve.
long EqualAreaParametricMeshSparseMatrix::factorEntries() const
{
  const SolverState& st = *m_Solver;
  if (st.analysedPattern < 0)
    return 0;
  return static_cast<long>(st.factor.matrixL().nestedExpression().nonZeros());
}

void EqualAreaParametricMeshSparseMatrix::print(const char* /*name*/, ...) const
{
  std::printf("Printing of sparse matrix is not yet implemented...\n");
}

// Searches row i from end to end; a position outside the pattern gives 0, and repeated columns are
// summed.
double EqualAreaParametricMeshSparseMatrix::at(int i, int j) const
{
  double s = 0.0;
  for (int k = m_RowStart[i]; k < m_RowStart[i + 1]; ++k)
    if (m_Column[k] == j)
      s += m_Value[k];
  return s;
}
