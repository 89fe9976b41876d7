#ifndef SPINDREL_EQUALAREAPARAMETRICMESHSPARSEMATRIX_H
#define SPINDREL_EQUALAREAPARAMETRICMESHSPARSEMATRIX_H

// Sparse matrices of the equal-area optimiser.
//
// EqualAreaParametricMeshSparseMatrix holds compressed rows (counted from 0) whose pattern is set
// from the surface net and the active inequalities (from_net), an index of the same entries by
// column (invTables), the products A·x and Aᵀ·x, the product A·Aᵀ (set_aTa) and a symmetric
// positive definite solve by a sparse Cholesky factorisation (L·D·Lᵀ, Eigen) whose ordering and
// symbolic analysis are kept while the pattern holds.
//
// The capacities given at construction are where storage starts; rows, columns and entries grow
// beyond them when a pattern needs more.

#include "SurfaceNet.h"

#include <vector>

// A plain compressed-row record of the Laplace systems: order n, row starts (n + 1), column
// indices and values. In every row the diagonal entry is stored first.
struct CompRows
{
  int n = 0;
  std::vector<int> rowStart;
  std::vector<int> column;
  std::vector<double> value;
};

class EqualAreaParametricMeshSparseMatrix
{
public:
  EqualAreaParametricMeshSparseMatrix(int maxRows, int maxColumns, int maxEntries);
  ~EqualAreaParametricMeshSparseMatrix() = default;
  EqualAreaParametricMeshSparseMatrix(const EqualAreaParametricMeshSparseMatrix&) = default;
  EqualAreaParametricMeshSparseMatrix& operator=(const EqualAreaParametricMeshSparseMatrix&) = default;

  // Pattern of the constraint matrix: row q < F-1 holds the 12 coordinates of quad q's vertices
  // (quad order); row F-1+j holds, for the active inequality activeList[j] = 4·quad + corner, the
  // 9 coordinates of that quad's vertices without the one opposite the corner. Columns = 3·V.
  // Values are set to 0 (the Jacobian fills them). Returns the number of entries.
  int from_net(const IteratorSurfaceNet& net, int activeCount, const int* activeList);

  // Builds the index by column: within each column the rows come in ascending order.
  void invTables();

  // y = A·x over the current rows; y = Aᵀ·x over the current columns.
  void mult(const double* x, double* y) const;
  void multT(const double* x, double* y) const;

  // This matrix becomes A·Aᵀ (order = rows of A); requires A's column index (invTables). When A's
  // pattern is the one of the previous call (no from_net or invTables on A since), the pattern of
  // the product is kept and only its values are computed again.
  void set_aTa(const EqualAreaParametricMeshSparseMatrix& A);

  // Elimination order of the rows for solve(): order[k] is the row eliminated k-th, a permutation
  // of the rows (checked when a solve first uses it). Without one (or after clear_order), solve()
  // finds a fill-reducing order itself (approximate minimum degree). The optimiser gives an order
  // that stays good while its active set changes, so that a new pattern needs no new ordering.
  void set_order(std::vector<int> order);
  void clear_order() { set_order({}); }

  // Solves (this)·x = b for a symmetric positive definite matrix (both triangles stored) by a
  // direct L·D·Lᵀ factorisation. The order and the symbolic analysis are made when the pattern
  // or the order is new (a new product pattern in set_aTa, set_order) and kept while both hold;
  // every call factorises the current values. Prints the result code, " i" and the count of solves done, 1,
  // with no line end (the progress line goes on after it). Returns the result code: 0 solved, 2
  // the factorisation broke down (a pivot of 0: the matrix is singular) or gave a non-finite
  // solution; x is then 0. flag has no effect.
  int solve(int flag, const double* b, double* x) const;

  // Iterations of the last solve (1 for the direct solve).
  int lastIterations() const { return m_LastIterations; }
  // Symbolic analyses made by solve() so far (one per new pattern or order).
  long analyses() const { return m_Analyses; }
  // Entries of the factor L of the last analysis (the fill the order leaves).
  long factorEntries() const;

  // Not implemented: prints a note.
  void print(const char* name, ...) const;

  int rows() const { return m_Rows; }
  int columns() const { return m_Columns; }
  int entries() const { return m_RowStart.empty() ? 0 : m_RowStart[static_cast<std::size_t>(m_Rows)]; }

  // Capacities as they stand (grown when a pattern needed more than the construction gave).
  int maxRows() const { return m_MaxRows; }
  int maxColumns() const { return m_MaxColumns; }
  int maxEntries() const { return m_MaxEntries; }

  // Element (i, j), 0 when not stored; for tests and diagnostics (linear in the row length).
  double at(int i, int j) const;

  // Compressed rows.
  std::vector<int> m_RowStart; // rows + 1
  std::vector<int> m_Column;   // per entry
  std::vector<double> m_Value; // per entry

  // Index by column (built by invTables): per column the start of its run (columns + 1), per run
  // entry the position of the entry in the row arrays and its row.
  std::vector<int> m_ColStart;
  std::vector<int> m_TransPos;
  std::vector<int> m_TransRow;

private:
  void reserve(int rows, int columns, int entries);
  // Gives the pattern a new version number and forgets what this matrix was the product of.
  void newPattern();

  int m_MaxColumns = 0;
  int m_MaxRows = 0;
  int m_MaxEntries = 0;
  int m_Rows = 0;
  int m_Columns = 0;

  mutable int m_LastIterations = 0;
  mutable long m_Analyses = 0;

  // The factorisation of solve(), kept between calls; a copy of the matrix starts afresh.
  struct SolverState;
  struct SolverHandle
  {
    SolverHandle();
    SolverHandle(const SolverHandle&);
    SolverHandle& operator=(const SolverHandle&) { return *this; }
    ~SolverHandle();
    SolverState& operator*() const { return *state; }
    SolverState* state;
  };
  SolverHandle m_Solver;

  // Work array of set_aTa's full build: position of a column in the row being built, or -1 (a
  // build of the values alone has a marker per thread).
  std::vector<int> m_Marker;

  // Elimination order for solve() (empty: minimum degree) and its version number.
  std::vector<int> m_Order;
  long m_OrderVersion = 0;

  // Version of this matrix's pattern, new at every from_net and invTables and at every product
  // built with a new pattern.
  long m_PatternVersion = 0;
  // The matrix and pattern version this one is the product A·Aᵀ of (set_aTa).
  const EqualAreaParametricMeshSparseMatrix* m_ProductOf = nullptr;
  long m_ProductOfVersion = -1;
};

#endif
