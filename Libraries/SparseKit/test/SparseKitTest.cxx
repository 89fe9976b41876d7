// The sparse kit against dense reference computations.

#include "SparseKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{

using Dense = std::vector<std::vector<double>>;

// Compressed rows of a dense matrix; in every row the diagonal (when stored) comes first and the
// other columns in descending order, so that nothing relies on sorted columns.
struct Csr
{
  int rows = 0, cols = 0;
  std::vector<int> start{ 0 };
  std::vector<int> col;
  std::vector<double> val;
  CompRow_Mat_double Matrix(int base = 0) const
  {
    std::vector<int> s(start), c(col);
    for (int& v : s)
      v += base;
    for (int& v : c)
      v += base;
    return CompRow_Mat_double(rows, cols, static_cast<int>(val.size()), val.data(), s.data(), c.data(), base);
  }
};

Csr ToCsr(const Dense& a)
{
  Csr m;
  m.rows = static_cast<int>(a.size());
  m.cols = m.rows ? static_cast<int>(a[0].size()) : 0;
  for (int i = 0; i < m.rows; ++i)
  {
    if (i < m.cols && a[i][i] != 0.0)
    {
      m.col.push_back(i);
      m.val.push_back(a[i][i]);
    }
    for (int j = m.cols - 1; j >= 0; --j)
      if (j != i && a[i][j] != 0.0)
      {
        m.col.push_back(j);
        m.val.push_back(a[i][j]);
      }
    m.start.push_back(static_cast<int>(m.col.size()));
  }
  return m;
}

// Gaussian elimination with partial pivoting.
std::vector<double> DenseSolve(Dense a, std::vector<double> b)
{
  const int n = static_cast<int>(b.size());
  for (int k = 0; k < n; ++k)
  {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k]))
        p = i;
    std::swap(a[k], a[p]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i)
    {
      const double f = a[i][k] / a[k][k];
      for (int j = k; j < n; ++j)
        a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(n);
  for (int i = n - 1; i >= 0; --i)
  {
    double s = b[i];
    for (int j = i + 1; j < n; ++j)
      s -= a[i][j] * x[j];
    x[i] = s / a[i][i];
  }
  return x;
}

// Graph Laplacian of an nx x ny grid plus a positive shift on a few rows: an M-matrix.
Dense GridLaplacian(int nx, int ny)
{
  const int n = nx * ny;
  Dense a(n, std::vector<double>(n, 0.0));
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
    {
      const int i = x + nx * y;
      auto link = [&](int j) {
        a[i][j] -= 1.0;
        a[i][i] += 1.0;
      };
      if (x > 0) link(i - 1);
      if (x < nx - 1) link(i + 1);
      if (y > 0) link(i - nx);
      if (y < ny - 1) link(i + nx);
    }
  a[0][0] += 1.0; // fixes the constant and makes the matrix regular
  a[n - 1][n - 1] += 0.5;
  return a;
}

MV_Vector_double ToVector(const std::vector<double>& v)
{
  MV_Vector_double r(static_cast<int>(v.size()));
  for (int i = 0; i < r.size(); ++i)
    r(i) = v[i];
  return r;
}

} // namespace

TEST(SparseKit, ProductsMatchDenseForUnsortedRowsAndBothBases)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Dense a(5, std::vector<double>(7, 0.0));
  for (auto& row : a)
    for (double& v : row)
      if (u(rng) > 0.2)
        v = u(rng);
  a[3].assign(7, 0.0); // an empty row
  const Csr csr = ToCsr(a);
  std::vector<double> x(7), y(5);
  for (double& v : x) v = u(rng);
  for (double& v : y) v = u(rng);

  for (int base : { 0, 1 })
  {
    SCOPED_TRACE(base);
    const CompRow_Mat_double m = csr.Matrix(base);
    EXPECT_EQ(m.dim(0), 5);
    EXPECT_EQ(m.dim(1), 7);
    EXPECT_EQ(m.NumNonzeros(), static_cast<int>(csr.val.size()));
    const MV_Vector_double ax = m * ToVector(x);
    MV_Vector_double aty;
    m.trans_mult(ToVector(y), aty);
    ASSERT_EQ(ax.size(), 5);
    ASSERT_EQ(aty.size(), 7);
    for (int i = 0; i < 5; ++i)
    {
      double s = 0.0;
      for (int j = 0; j < 7; ++j)
        s += a[i][j] * x[j];
      EXPECT_NEAR(ax(i), s, 1e-14);
    }
    for (int j = 0; j < 7; ++j)
    {
      double s = 0.0;
      for (int i = 0; i < 5; ++i)
        s += a[i][j] * y[i];
      EXPECT_NEAR(aty(j), s, 1e-14);
      for (int i = 0; i < 5; ++i)
        EXPECT_EQ(m(i, j), a[i][j]);
    }
  }
}

TEST(SparseKit, RefusesInconsistentArrays)
{
  const double val[] = { 1.0, 2.0 };
  const int badStart[] = { 0, 2, 1 };
  const int col[] = { 0, 1 };
  EXPECT_THROW(CompRow_Mat_double(2, 2, 2, val, badStart, col, 0), std::invalid_argument);
  const int start[] = { 0, 1, 2 };
  const int badCol[] = { 0, 2 };
  EXPECT_THROW(CompRow_Mat_double(2, 2, 2, val, start, badCol, 0), std::invalid_argument);
}

TEST(SparseKit, ConjugateGradientsWithIncompleteCholeskySolveLaplaceSystem)
{
  const Dense a = GridLaplacian(9, 7);
  const int n = static_cast<int>(a.size());
  std::vector<double> b(n);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : b) v = u(rng);
  const std::vector<double> ref = DenseSolve(a, b);

  const CompRow_Mat_double m = ToCsr(a).Matrix();
  const ICPreconditioner_double ic(m);
  EXPECT_EQ(ic.shift(), 0.0);
  EXPECT_FALSE(ic.isJacobi());

  MV_Vector_double x(n, 0.0);
  int iterations = 5000;
  double tolerance = 1e-14;
  const int result = CG(m, x, ToVector(b), ic, iterations, tolerance);
  EXPECT_EQ(result, 0);
  EXPECT_LE(tolerance, 1e-14);
  EXPECT_GT(iterations, 0);
  EXPECT_LT(iterations, n); // the preconditioner must help, not only exact arithmetic
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(x(i), ref[i], 1e-9 * (1.0 + std::fabs(ref[i])));

  // Starting from the solution needs no iteration; a limit of 2 stops with result 1.
  iterations = 5000;
  tolerance = 1e-10;
  EXPECT_EQ(CG(m, x, ToVector(b), ic, iterations, tolerance), 0);
  EXPECT_EQ(iterations, 0);

  MV_Vector_double x2(n, 0.0);
  iterations = 2;
  tolerance = 1e-14;
  EXPECT_EQ(CG(m, x2, ToVector(b), ic, iterations, tolerance), 1);
  EXPECT_EQ(iterations, 2);
  EXPECT_GT(tolerance, 1e-14);
}

TEST(SparseKit, ZeroRightHandSideNeedsNoIteration)
{
  const Dense a = GridLaplacian(4, 4);
  const int n = static_cast<int>(a.size());
  const CompRow_Mat_double m = ToCsr(a).Matrix();
  const ICPreconditioner_double ic(m);
  MV_Vector_double x(n, 0.0);
  int iterations = 5000;
  double tolerance = 1e-14;
  EXPECT_EQ(CG(m, x, MV_Vector_double(n, 0.0), ic, iterations, tolerance), 0);
  EXPECT_EQ(iterations, 0);
  EXPECT_EQ(tolerance, 0.0);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(x(i), 0.0);
}

TEST(SparseKit, PivotBreakdownIsRecoveredWithoutNaN)
{
  // Symmetric positive definite but not an M-matrix: plain incomplete Cholesky meets a negative
  // pivot on this pattern.
  const Dense kershaw = { { 3, -2, 0, 2 }, { -2, 3, -2, 0 }, { 0, -2, 3, -2 }, { 2, 0, -2, 3 } };
  // A zero row makes every factorisation fail: the diagonal fallback must still give numbers.
  Dense singular = GridLaplacian(3, 3);
  for (auto& row : singular)
    row[4] = 0.0;
  singular[4].assign(9, 0.0);

  struct Case
  {
    const char* name;
    Dense a;
    bool jacobi;
  } cases[] = { { "kershaw", kershaw, false }, { "zero row", singular, true } };

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.a.size());
    const CompRow_Mat_double m = ToCsr(c.a).Matrix();
    const ICPreconditioner_double ic(m);
    EXPECT_EQ(ic.isJacobi(), c.jacobi);
    if (!c.jacobi)
    {
      EXPECT_GT(ic.shift(), 0.0);
    }
    MV_Vector_double r(n, 1.0);
    const MV_Vector_double z = ic.solve(r);
    for (int i = 0; i < n; ++i)
      EXPECT_TRUE(std::isfinite(z(i)));
  }

  // The recovered preconditioner still leads CG to the exact solution.
  const std::vector<double> b = { 1, 2, 3, 4 };
  const std::vector<double> ref = DenseSolve(kershaw, b);
  const CompRow_Mat_double m = ToCsr(kershaw).Matrix();
  const ICPreconditioner_double ic(m);
  MV_Vector_double x(4, 0.0);
  int iterations = 5000;
  double tolerance = 1e-14;
  EXPECT_EQ(CG(m, x, ToVector(b), ic, iterations, tolerance), 0);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(x(i), ref[i], 1e-10);
}

TEST(SparseKit, IndefiniteMatrixStopsSafely)
{
  // p·Ap <= 0 at the first step: the solver stops with result 2 and a finite x.
  const Dense a = { { 1, 0 }, { 0, -1 } };
  const CompRow_Mat_double m = ToCsr(a).Matrix();
  const ICPreconditioner_double ic(m); // falls back to the diagonal
  MV_Vector_double x(2, 0.0);
  int iterations = 5000;
  double tolerance = 1e-14;
  const int result = CG(m, x, ToVector({ 1.0, 1.0 }), ic, iterations, tolerance);
  EXPECT_EQ(result, 2);
  EXPECT_LE(iterations, 2);
  EXPECT_TRUE(std::isfinite(x(0)) && std::isfinite(x(1)));
}
