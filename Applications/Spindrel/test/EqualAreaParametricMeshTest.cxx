// Equal-area optimiser: sparse constraint matrices, start values, spherical quad areas, the
// numerical Jacobian, the active-set hysteresis and the Newton iteration on a voxel ellipsoid.

#include "EqualAreaMapQuality.h"
#include "EqualAreaParametricMeshNewtonIterator.h"
#include "EqualAreaParametricMeshSparseMatrix.h"
#include "SurfaceNet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{

using Iterator = EqualAreaParametricMeshNewtonIterator;

IteratorSurfaceNet SingleVoxelNet()
{
  TVoxelVolume volume(3, 3, 3);
  volume(1, 1, 1) = 255;
  return MakeIteratorSurfaceNet(volume);
}

// Voxel ellipsoid in an n³ volume, centred, with the given semi-axes.
IteratorSurfaceNet EllipsoidNet(int n, double ax, double ay, double az)
{
  TVoxelVolume volume(n, n, n);
  const double c = (n - 1) / 2.0;
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
      {
        const double dx = (x - c) / ax, dy = (y - c) / ay, dz = (z - c) / az;
        if (dx * dx + dy * dy + dz * dz <= 1.0)
          volume(x, y, z) = 255;
      }
  return MakeIteratorSurfaceNet(volume);
}

// The net of the 24³ ellipsoid with semi-axes 8, 6, 5, built once.
const IteratorSurfaceNet& Ellipsoid()
{
  static const IteratorSurfaceNet net = EllipsoidNet(24, 8, 6, 5);
  return net;
}

// A synthetic octahedron: poles 0 and 5, the equator 1..4 adjacent to both poles. Only the even
// (face) slots matter to the start-value matrices; odd slots repeat the next face neighbour.
IteratorSurfaceNet OctahedronNet()
{
  IteratorSurfaceNet net;
  net.nverts = 6;
  auto vertex = [](std::vector<int> faceNeighbours) {
    IteratorSurfaceVertex v{};
    v.count = 2 * static_cast<int>(faceNeighbours.size());
    for (std::size_t k = 0; k < faceNeighbours.size(); ++k)
    {
      v.neighb[2 * k] = faceNeighbours[k];
      v.neighb[2 * k + 1] = faceNeighbours[(k + 1) % faceNeighbours.size()];
    }
    return v;
  };
  net.vertices = { vertex({ 1, 2, 3, 4 }), vertex({ 0, 4, 5, 2 }), vertex({ 0, 1, 5, 3 }),
                   vertex({ 0, 2, 5, 4 }), vertex({ 0, 3, 5, 1 }), vertex({ 1, 4, 3, 2 }) };
  return net;
}

// Runs f with standard output captured; returns what it printed.
template <class F>
std::string Captured(F&& f)
{
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  f();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::vector<double> StartPositions(const IteratorSurfaceNet& net)
{
  std::vector<double> x(3 * static_cast<std::size_t>(net.nverts));
  Captured([&] { Iterator::start_values(net, x.data()); });
  return x;
}

// Dense copy of a sparse matrix.
std::vector<std::vector<double>> Dense(const EqualAreaParametricMeshSparseMatrix& m)
{
  std::vector<std::vector<double>> d(m.rows(), std::vector<double>(m.columns(), 0.0));
  for (int r = 0; r < m.rows(); ++r)
    for (int k = m.m_RowStart[r]; k < m.m_RowStart[r + 1]; ++k)
      d[r][m.m_Column[k]] += m.m_Value[k];
  return d;
}

} // namespace

namespace
{

struct IterationResult
{
  std::vector<double> x;
  std::string output;
  int steps = 0;
  double measure = 1e6;
};

IterationResult Iterate(const IteratorSurfaceNet& net, int maxSteps, const double* start = nullptr)
{
  IterationResult r;
  r.output = Captured([&] {
    EqualAreaParametricMeshParameter par;
    std::unique_ptr<Iterator> it(start ? new Iterator(net, par, start) : new Iterator(net, par));
    while (r.steps < maxSteps && r.measure > 1e-8)
    {
      ++r.steps;
      r.measure = it->iterate();
    }
    r.x.resize(3 * static_cast<std::size_t>(net.nverts));
    it->get_solution(r.x.data());
  });
  return r;
}

// The ellipsoid iterated to convergence, computed once per test process.
const IterationResult& ConvergedEllipsoid()
{
  static const IterationResult r = Iterate(Ellipsoid(), 300);
  return r;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Sparse constraint matrix
// ---------------------------------------------------------------------------------------------

TEST(EqualAreaSparseMatrix, PatternColumnIndexAndProductsAgainstDense)
{
  const IteratorSurfaceNet net = SingleVoxelNet();
  ASSERT_EQ(net.nverts, 8);
  ASSERT_EQ(net.nfaces, 6);
  // Capacities far too small on purpose: the storage must grow.
  EqualAreaParametricMeshSparseMatrix A(1, 1, 1);
  const int active[] = { 2, 13, 23 }; // corners 2, 1, 3 of quads 0, 3, 5 (quad 5 has no equality)
  EXPECT_EQ(A.from_net(net, 3, active), 12 * 5 + 9 * 3);
  EXPECT_EQ(A.rows(), 8);
  EXPECT_EQ(A.columns(), 24);
  EXPECT_GE(A.maxRows(), 8);
  EXPECT_GE(A.maxEntries(), 87);

  // Row q: the quad's vertices in quad order; an inequality row leaves out the opposite corner.
  for (int q = 0; q < 5; ++q)
    for (int k = 0; k < 12; ++k)
      EXPECT_EQ(A.m_Column[12 * q + k], 3 * net.face(q)[k / 3] + k % 3);
  for (int j = 0; j < 3; ++j)
  {
    const int* quad = net.face(active[j] / 4);
    const int opposite = quad[(active[j] % 4 + 2) % 4];
    std::vector<int> expected;
    for (int k = 0; k < 4; ++k)
      if (quad[k] != opposite)
        for (int c = 0; c < 3; ++c)
          expected.push_back(3 * quad[k] + c);
    const std::vector<int> got(A.m_Column.begin() + A.m_RowStart[5 + j], A.m_Column.begin() + A.m_RowStart[6 + j]);
    EXPECT_EQ(got, expected) << "inequality row " << j;
  }

  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : A.m_Value)
    v = u(rng);
  A.invTables();
  // Column index: every entry once, rows ascending within each column.
  for (int c = 0; c < A.columns(); ++c)
    for (int t = A.m_ColStart[c]; t < A.m_ColStart[c + 1]; ++t)
    {
      EXPECT_EQ(A.m_Column[A.m_TransPos[t]], c);
      EXPECT_GE(A.m_TransPos[t], A.m_RowStart[A.m_TransRow[t]]);
      EXPECT_LT(A.m_TransPos[t], A.m_RowStart[A.m_TransRow[t] + 1]);
      if (t > A.m_ColStart[c])
      {
        EXPECT_LT(A.m_TransRow[t - 1], A.m_TransRow[t]);
      }
    }
  EXPECT_EQ(A.m_ColStart[A.columns()], A.entries());

  const auto dense = Dense(A);
  std::vector<double> x(24), y(8), ax(8), aty(24);
  for (double& v : x) v = u(rng);
  for (double& v : y) v = u(rng);
  A.mult(x.data(), ax.data());
  A.multT(y.data(), aty.data());
  for (int r = 0; r < 8; ++r)
  {
    double s = 0.0;
    for (int c = 0; c < 24; ++c)
      s += dense[r][c] * x[c];
    EXPECT_NEAR(ax[r], s, 1e-13);
  }
  for (int c = 0; c < 24; ++c)
  {
    double s = 0.0;
    for (int r = 0; r < 8; ++r)
      s += dense[r][c] * y[r];
    EXPECT_NEAR(aty[c], s, 1e-13);
  }

  // A·Aᵀ against the dense product, then a solve with it.
  EqualAreaParametricMeshSparseMatrix aat(1, 1, 1);
  aat.set_aTa(A);
  ASSERT_EQ(aat.rows(), 8);
  const auto product = Dense(aat);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j)
    {
      double s = 0.0;
      for (int c = 0; c < 24; ++c)
        s += dense[i][c] * dense[j][c];
      EXPECT_NEAR(product[i][j], s, 1e-13) << i << "," << j;
    }
  std::vector<double> b(8), sol(8, 0.0), check(8);
  for (double& v : b) v = u(rng);
  std::string printed = Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), sol.data()), 0); });
  EXPECT_TRUE(std::regex_match(printed, std::regex("0 i[0-9]+"))) << printed;
  aat.mult(sol.data(), check.data());
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(check[i], b[i], 1e-10);

  // A zero right-hand side needs no iteration.
  std::fill(b.begin(), b.end(), 0.0);
  printed = Captured([&] { aat.solve(0, b.data(), sol.data()); });
  EXPECT_EQ(printed, "0 i0");
  for (double v : sol)
    EXPECT_EQ(v, 0.0);

  printed = Captured([&] { A.print("A"); });
  EXPECT_EQ(printed, "Printing of sparse matrix is not yet implemented...\n");
}

// A·Aᵀ computed again must follow A: new values on the same pattern (the kept product pattern),
// then a new pattern with another active set.
TEST(EqualAreaSparseMatrix, ProductFollowsNewValuesAndNewPattern)
{
  const IteratorSurfaceNet net = SingleVoxelNet();
  EqualAreaParametricMeshSparseMatrix A(1, 1, 1), aat(1, 1, 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  auto expectProduct = [&](const char* what) {
    const auto dense = Dense(A);
    const auto product = Dense(aat);
    ASSERT_EQ(aat.rows(), A.rows()) << what;
    for (int i = 0; i < A.rows(); ++i)
      for (int j = 0; j < A.rows(); ++j)
      {
        double s = 0.0;
        for (int c = 0; c < A.columns(); ++c)
          s += dense[i][c] * dense[j][c];
        EXPECT_NEAR(product[i][j], s, 1e-13) << what << " " << i << "," << j;
      }
  };
  const int active1[] = { 2, 13 };
  A.from_net(net, 2, active1);
  A.invTables();
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  expectProduct("first");
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  expectProduct("new values");
  const int active2[] = { 0, 7, 17, 23 };
  A.from_net(net, 4, active2);
  A.invTables();
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  expectProduct("new pattern");
  // A copy of A has a pattern of its own: the product is rebuilt, with the same result.
  EqualAreaParametricMeshSparseMatrix copy(A);
  aat.set_aTa(copy);
  expectProduct("copy");
}

// The direct solve in every order: the optimiser's (inequality rows before their quad's row), a
// reversed one, its own minimum degree (no order, or one that is no permutation). The solution
// is the same to rounding; the symbolic analysis is redone only for a new pattern or order.
TEST(EqualAreaSparseMatrix, DirectSolveInAnyOrderAndAnalysisKeptWhileThePatternHolds)
{
  const IteratorSurfaceNet& net = Ellipsoid();
  const std::vector<double> x = StartPositions(net);
  const int active[] = { 5, 6, 40, 4 * (net.nfaces - 1) + 2 }; // two in quad 1, one in quad 10, one in the last
  EqualAreaParametricMeshSparseMatrix A(1, 1, 1), aat(1, 1, 1);
  A.from_net(net, 4, active);
  A.invTables();
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  const int n = aat.rows();
  ASSERT_EQ(n, net.nfaces - 1 + 4);
  std::vector<double> b(n), reference(n), solution(n), check(n);
  for (double& v : b)
    v = u(rng);

  const std::vector<int> quads = Iterator::quad_order(net);
  ASSERT_EQ(static_cast<int>(quads.size()), net.nfaces - 1);
  std::vector<int> sorted(quads), all(quads.size());
  std::sort(sorted.begin(), sorted.end());
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);
  const std::vector<int> optimiser = Iterator::row_order(quads, net.nfaces, std::vector<int>(active, active + 4));
  ASSERT_EQ(static_cast<int>(optimiser.size()), n);
  // Inequality rows of quads 1 and 10 just before their quad's row, the last quad's at the end.
  const int nEq = net.nfaces - 1;
  const auto at = [&](int row) { return std::find(optimiser.begin(), optimiser.end(), row) - optimiser.begin(); };
  EXPECT_EQ(at(nEq), at(1) - 2);
  EXPECT_EQ(at(nEq + 1), at(1) - 1);
  EXPECT_EQ(at(nEq + 2), at(10) - 1);
  EXPECT_EQ(optimiser.back(), nEq + 3);
  std::vector<int> reversed(optimiser.rbegin(), optimiser.rend());
  std::vector<int> repeated(optimiser);
  repeated[0] = repeated[1];

  Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), reference.data()), 0); });
  aat.mult(reference.data(), check.data());
  for (int i = 0; i < n; ++i)
    ASSERT_NEAR(check[i], b[i], 1e-9);
  EXPECT_EQ(aat.analyses(), 1);

  struct Case
  {
    const char* name;
    std::vector<int> order;
    long analyses; // after the two solves of the case
  } cases[] = {
    { "the optimiser's order", optimiser, 2 },
    { "reversed", reversed, 3 },
    { "not a permutation: minimum degree", repeated, 4 },
    { "none: minimum degree", {}, 5 },
  };
  for (const Case& k : cases)
  {
    SCOPED_TRACE(k.name);
    aat.set_order(k.order);
    for (int repeat = 0; repeat < 2; ++repeat)
    {
      std::fill(solution.begin(), solution.end(), 0.0);
      const std::string printed = Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), solution.data()), 0); });
      EXPECT_EQ(printed, "0 i1");
      for (int i = 0; i < n; ++i)
        EXPECT_NEAR(solution[i], reference[i], 1e-9 * (1.0 + std::fabs(reference[i])));
    }
    EXPECT_EQ(aat.analyses(), k.analyses);
  }
  // Nested dissection leaves less fill than minimum degree on this net.
  aat.set_order(optimiser);
  Captured([&] { aat.solve(0, b.data(), solution.data()); });
  const long nested = aat.factorEntries();
  aat.clear_order();
  Captured([&] { aat.solve(0, b.data(), solution.data()); });
  EXPECT_LE(nested, aat.factorEntries());

  // New values on the kept pattern need no new analysis; a new pattern does.
  const long before = aat.analyses();
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), solution.data()), 0); });
  EXPECT_EQ(aat.analyses(), before);
  aat.mult(solution.data(), check.data());
  for (int i = 0; i < n; ++i)
    EXPECT_NEAR(check[i], b[i], 1e-9);
  A.from_net(net, 3, active);
  A.invTables();
  for (double& v : A.m_Value)
    v = u(rng);
  aat.set_aTa(A);
  b.resize(aat.rows());
  check.resize(aat.rows());
  solution.resize(aat.rows());
  Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), solution.data()), 0); });
  EXPECT_EQ(aat.analyses(), before + 1);
  aat.mult(solution.data(), check.data());
  for (int i = 0; i < aat.rows(); ++i)
    EXPECT_NEAR(check[i], b[i], 1e-9);
}

// A singular A·Aᵀ (all of A zero) cannot be factorised: result code 2 and x = 0, never NaN.
TEST(EqualAreaSparseMatrix, SingularSystemGivesResult2AndZero)
{
  const IteratorSurfaceNet net = SingleVoxelNet();
  EqualAreaParametricMeshSparseMatrix A(1, 1, 1), aat(1, 1, 1);
  A.from_net(net, 0, nullptr);
  A.invTables();
  aat.set_aTa(A);
  std::vector<double> b(aat.rows(), 1.0), x(aat.rows(), 7.0);
  const std::string printed = Captured([&] { EXPECT_EQ(aat.solve(0, b.data(), x.data()), 2); });
  EXPECT_EQ(printed, "2 i1");
  for (double v : x)
    EXPECT_EQ(v, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Start values
// ---------------------------------------------------------------------------------------------

TEST(EqualAreaStartValues, SingleVoxelLatitudes)
{
  const IteratorSurfaceNet net = SingleVoxelNet();
  std::vector<double> x(24);
  const std::string printed = Captured([&] { Iterator::start_values(net, x.data()); });
  EXPECT_TRUE(std::regex_match(printed, std::regex("flag = 0 iterations performed: [0-9]+\n"
                                                   "flag = 0 iterations performed: [0-9]+\n")))
    << printed;
  EXPECT_EQ(x[0], 0.0);
  EXPECT_EQ(x[1], 0.0);
  EXPECT_EQ(x[2], 1.0);
  EXPECT_EQ(x[21], 0.0);
  EXPECT_EQ(x[22], 0.0);
  EXPECT_EQ(x[23], -1.0);
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(std::sqrt(x[3 * i] * x[3 * i] + x[3 * i + 1] * x[3 * i + 1] + x[3 * i + 2] * x[3 * i + 2]), 1.0, 1e-14);
  auto isFaceNeighbour = [&](int v, int of) {
    for (int s = 0; s < net.vertices[of].count; s += 2)
      if (net.vertices[of].neighb[s] == v)
        return true;
    return false;
  };
  int north = 0, south = 0;
  for (int i = 1; i < 7; ++i)
  {
    const double theta = std::acos(x[3 * i + 2]);
    if (isFaceNeighbour(i, 0))
    {
      EXPECT_NEAR(theta, 2 * M_PI / 5, 1e-12) << "vertex " << i;
      ++north;
    }
    else
    {
      EXPECT_TRUE(isFaceNeighbour(i, 7));
      EXPECT_NEAR(theta, 3 * M_PI / 5, 1e-12) << "vertex " << i;
      ++south;
    }
  }
  EXPECT_EQ(north, 3);
  EXPECT_EQ(south, 3);
}

TEST(EqualAreaStartValues, EllipsoidLatitudesAreHarmonicAndPositionsOnTheSphere)
{
  const IteratorSurfaceNet& net = Ellipsoid();
  const std::vector<double> x = StartPositions(net);
  const int V = net.nverts;
  EXPECT_EQ(x[2], 1.0);
  EXPECT_EQ(x[3 * (V - 1) + 2], -1.0);
  std::vector<double> theta(V);
  for (int i = 0; i < V; ++i)
  {
    EXPECT_NEAR(x[3 * i] * x[3 * i] + x[3 * i + 1] * x[3 * i + 1] + x[3 * i + 2] * x[3 * i + 2], 1.0, 1e-13);
    theta[i] = std::atan2(std::hypot(x[3 * i], x[3 * i + 1]), x[3 * i + 2]);
  }
  double worst = 0.0;
  for (int i = 1; i < V - 1; ++i)
  {
    const IteratorSurfaceVertex& v = net.vertices[i];
    double mean = 0.0;
    for (int s = 0; s < v.count; s += 2)
      mean += theta[v.neighb[s]];
    mean /= v.count / 2;
    worst = std::max(worst, std::fabs(theta[i] - mean));
  }
  EXPECT_LT(worst, 1e-9);
  // The start map is one-to-one in the mean but far from equal-area.
  const AreaStats s = Areas(net, x);
  EXPECT_NEAR(s.sum, 4 * M_PI, 1e-9);
  EXPECT_GT(s.worstRelative, 0.5);
}

TEST(EqualAreaStartValues, LongitudeMatrixAndDateLineGuards)
{
  // Every equator vertex of the octahedron neighbours both poles: its longitude diagonal loses 2.
  const IteratorSurfaceNet net = OctahedronNet();
  CompRows m;
  Iterator::generate_matrix(net, m);
  ASSERT_EQ(m.n, 4);
  for (int i = 0; i < 4; ++i)
  {
    EXPECT_EQ(m.column[m.rowStart[i]], i); // diagonal first
    EXPECT_EQ(m.value[m.rowStart[i]], 4.0);
    EXPECT_EQ(m.rowStart[i + 1] - m.rowStart[i], 3); // two non-pole neighbours
  }
  std::vector<double> b(4);
  Iterator::set_lati_rhs(net, b.data());
  EXPECT_EQ(b, std::vector<double>(4, M_PI));
  Iterator::modify_matrix(net, m);
  const double expectedDiagonal[] = { 4.0, 2.0, 2.0, 2.0 }; // vertex 1 is tied with +2
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(m.value[m.rowStart[i]], expectedDiagonal[i]) << "unknown " << i;

  // Latitudes with no way up from vertex 1: the walk stops with an error instead of looping.
  const IteratorSurfaceNet& ellipsoid = Ellipsoid();
  std::vector<double> flat(ellipsoid.nverts - 2, 0.0), rhs(ellipsoid.nverts - 2);
  EXPECT_THROW(Iterator::set_longi_rhs(ellipsoid, flat.data(), rhs.data()), std::runtime_error);

  // Harmonic latitudes give a date line whose jumps cancel: the right-hand side sums to 0.
  std::vector<double> x = StartPositions(ellipsoid);
  std::vector<double> lat(ellipsoid.nverts - 2);
  for (int i = 1; i < ellipsoid.nverts - 1; ++i)
    lat[i - 1] = std::acos(x[3 * i + 2]);
  Iterator::set_longi_rhs(ellipsoid, lat.data(), rhs.data());
  double sum = 0.0, magnitude = 0.0;
  for (double v : rhs)
  {
    sum += v;
    magnitude += std::fabs(v);
  }
  EXPECT_NEAR(sum, 0.0, 1e-9);
  EXPECT_GT(magnitude, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Spherical quad area and constraints
// ---------------------------------------------------------------------------------------------

TEST(EqualAreaQuadArea, SquaresCubeFacesAndOrientation)
{
  // A small spherical square around (0, 0, 1) with sides of about d radians.
  for (double d : { 1e-3, 1e-2, 0.05 })
  {
    SCOPED_TRACE(d);
    const double h = std::tan(d / 2);
    std::vector<double> x = { -h, -h, 1, h, -h, 1, h, h, 1, -h, h, 1 };
    Iterator::normalize(4, 3, x.data());
    const int quad[] = { 0, 1, 2, 3 };
    double det[4];
    const double area = Iterator::spher_area4(x.data(), quad, det);
    EXPECT_NEAR(area, d * d, 0.01 * d * d);
    for (double v : det)
      EXPECT_GT(v, 0.0);
    const int reversed[] = { 3, 2, 1, 0 };
    const double back = Iterator::spher_area4(x.data(), reversed, det);
    EXPECT_NEAR(back, -area, 1e-15);
    for (double v : det)
      EXPECT_LT(v, 0.0);
  }

  // The 8-vertex net on the cube's corners: each face has the excess 4π/6, returned as -π/3.
  const IteratorSurfaceNet net = SingleVoxelNet();
  std::vector<double> x(24);
  for (int i = 0; i < 8; ++i)
  {
    x[3 * i] = net.vertices[i].x - 1.5;
    x[3 * i + 1] = net.vertices[i].y - 1.5;
    x[3 * i + 2] = net.vertices[i].z - 1.5;
  }
  Iterator::normalize(8, 3, x.data());
  std::vector<double> c(6), d(24);
  EXPECT_EQ(Iterator::constraints(net, x.data(), c.data(), d.data()), 6);
  for (int q = 0; q < 6; ++q)
  {
    EXPECT_NEAR(c[q] + 4 * M_PI / 6, -M_PI / 3, 1e-13) << "quad " << q;
    for (int k = 0; k < 4; ++k)
    {
      EXPECT_GT(d[4 * q + k], 0.0);
      EXPECT_EQ(d[4 * q + k], Iterator::one_inequality(net, x.data(), 4 * q + k));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Jacobian and active set
// ---------------------------------------------------------------------------------------------

TEST(EqualAreaJacobian, ForwardDifferencesMatchCentralDifferences)
{
  // On the converged map (quads of even size; on the start map the quads at the poles are so small
  // that any forward difference is far from the derivative).
  const IteratorSurfaceNet& net = Ellipsoid();
  ASSERT_LE(ConvergedEllipsoid().measure, 1e-8);
  const std::vector<double> x0 = ConvergedEllipsoid().x;
  EqualAreaParametricMeshParameter par;
  std::unique_ptr<Iterator> owner;
  // Three requests activate an inequality that was never active: a few corners of quads at both
  // ends of the quad list, the last quad (no equality row) among them.
  const int F = net.nfaces;
  const std::vector<int> chosen = { 1, 6, 4 * (F / 2) + 3, 4 * (F - 1), 4 * (F - 1) + 2 };
  Captured([&] {
    owner.reset(new Iterator(net, par, x0.data()));
    for (int p : chosen)
      for (int k = 0; k < 3; ++k)
        owner->activate(p, "test");
  });
  Iterator& it = *owner;
  ASSERT_EQ(it.activeList(), chosen);
  {
    EqualAreaParametricMeshSparseMatrix A(1, 1, 1);
    A.from_net(net, static_cast<int>(it.activeList().size()), it.activeList().data());
    A.invTables();
    it.jacobian(A);

    const int F1 = F - 1;
    const double h = 1e-6;
    std::vector<double> xp(x0), xm(x0);
    std::vector<double> cp(F), cm(F), dp(4 * F), dm(4 * F);
    int checkedEquality = 0, checkedInequality = 0;
    double worst = 0.0;
    for (int col = 0; col < A.columns(); col += 7) // a spread of columns keeps the test quick
    {
      const int v = col / 3;
      std::copy(x0.begin() + 3 * v, x0.begin() + 3 * v + 3, xp.begin() + 3 * v);
      std::copy(x0.begin() + 3 * v, x0.begin() + 3 * v + 3, xm.begin() + 3 * v);
      xp[col] += h;
      xm[col] -= h;
      Iterator::normalize(1, 3, &xp[3 * v]);
      Iterator::normalize(1, 3, &xm[3 * v]);
      Iterator::constraints(net, xp.data(), cp.data(), dp.data());
      Iterator::constraints(net, xm.data(), cm.data(), dm.data());
      for (int t = A.m_ColStart[col]; t < A.m_ColStart[col + 1]; ++t)
      {
        const int r = A.m_TransRow[t];
        double central;
        if (r < F1)
        {
          central = (cp[r] - cm[r]) / (2 * h);
          ++checkedEquality;
        }
        else
        {
          const int p = it.activeList()[r - F1];
          central = (dp[p] - dm[p]) / (2 * h);
          ++checkedInequality;
        }
        const double forward = A.m_Value[A.m_TransPos[t]];
        // Relative to the row's largest derivative: entries near 0 carry the same absolute error.
        double rowMax = 0.0;
        for (int k = A.m_RowStart[r]; k < A.m_RowStart[r + 1]; ++k)
          rowMax = std::max(rowMax, std::fabs(A.m_Value[k]));
        const double scale = std::max(std::fabs(central), rowMax);
        worst = std::max(worst, std::fabs(forward - central) / scale);
      }
      std::copy(x0.begin() + 3 * v, x0.begin() + 3 * v + 3, xp.begin() + 3 * v);
      std::copy(x0.begin() + 3 * v, x0.begin() + 3 * v + 3, xm.begin() + 3 * v);
    }
    EXPECT_GT(checkedEquality, 100);
    EXPECT_GT(checkedInequality, 0);
    EXPECT_LT(worst, 1e-5);

    // Every column touched by an active inequality row is checked, not only the spread.
    for (int j = 0; j < static_cast<int>(chosen.size()); ++j)
    {
      const int r = F1 + j;
      const int p = chosen[j];
      for (int k = A.m_RowStart[r]; k < A.m_RowStart[r + 1]; ++k)
      {
        const int col = A.m_Column[k];
        const int v = col / 3;
        xp = x0;
        xm = x0;
        xp[col] += h;
        xm[col] -= h;
        Iterator::normalize(1, 3, &xp[3 * v]);
        Iterator::normalize(1, 3, &xm[3 * v]);
        const double central =
          (Iterator::one_inequality(net, xp.data(), p) - Iterator::one_inequality(net, xm.data(), p)) / (2 * h);
        double rowMax = 0.0;
        for (int e = A.m_RowStart[r]; e < A.m_RowStart[r + 1]; ++e)
          rowMax = std::max(rowMax, std::fabs(A.m_Value[e]));
        EXPECT_NEAR(A.m_Value[k], central, 1e-5 * std::max(std::fabs(central), rowMax)) << "inequality " << p;
      }
    }
  }
}

TEST(EqualAreaActiveSet, HysteresisOfLevels)
{
  const IteratorSurfaceNet& net = Ellipsoid();
  const std::vector<double> x0 = StartPositions(net);
  EqualAreaParametricMeshParameter par;
  // Each case: a sequence of requests ('a' activation, 'i' inactivation) on one inequality that
  // starts inactive, with the level and membership after each request.
  struct Step
  {
    char request;
    int level;
    bool active;
    bool changed;
  };
  struct Case
  {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
    { "third request activates", { { 'a', 1, false, false }, { 'a', 2, false, false }, { 'a', 5, true, true } } },
    { "fresh one leaves at second inactivation",
      { { 'a', 1, false, false }, { 'a', 2, false, false }, { 'a', 5, true, true }, { 'i', 4, true, false },
        { 'i', 2, false, true } } },
    { "one that left comes back at the next request",
      { { 'a', 1, false, false }, { 'a', 2, false, false }, { 'a', 5, true, true }, { 'i', 4, true, false },
        { 'i', 2, false, true }, { 'a', 5, true, true } } },
    { "request while active changes nothing",
      { { 'a', 1, false, false }, { 'a', 2, false, false }, { 'a', 5, true, true }, { 'a', 5, true, false } } },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Iterator> it;
    Captured([&] { it.reset(new Iterator(net, par, x0.data())); });
    const int p = 4 * 17 + 2;
    Captured([&] { it->activate(-1, "none"); }); // does nothing
    EXPECT_TRUE(it->activeList().empty());
    for (std::size_t k = 0; k < c.steps.size(); ++k)
    {
      const Step& s = c.steps[k];
      bool changed = false;
      Captured([&] { changed = s.request == 'a' ? it->activate(p, "left") : it->inactivate(p); });
      EXPECT_EQ(changed, s.changed) << "step " << k;
      EXPECT_EQ(it->level(p), s.level) << "step " << k;
      const bool isActive = std::find(it->activeList().begin(), it->activeList().end(), p) != it->activeList().end();
      EXPECT_EQ(isActive, s.active) << "step " << k;
      if (isActive)
      {
        EXPECT_EQ(it->constraintValues()[net.nfaces - 1], it->inequalityValues()[p]);
      }
    }
  }

  // An initially active inequality (level 6) leaves at its third inactivation request; the
  // printed lines follow the system's format.
  std::vector<double> mirrored(x0);
  for (std::size_t i = 2; i < mirrored.size(); i += 3)
    mirrored[i] = -mirrored[i]; // reverses every quad: all 4F inequalities start active
  EqualAreaParametricMeshParameter tight;
  tight.epsilonStart = 1e-12; // every reversed corner counts as violated
  std::unique_ptr<Iterator> it;
  std::string printed = Captured([&] { it.reset(new Iterator(net, tight, mirrored.data())); });
  EXPECT_EQ(static_cast<int>(it->activeList().size()), 4 * net.nfaces); // beyond the 1000 of the record
  EXPECT_EQ(it->level(5), 6);
  bool left[3];
  printed += Captured([&] {
    for (bool& l : left)
      l = it->inactivate(5);
  });
  EXPECT_FALSE(left[0]);
  EXPECT_FALSE(left[1]);
  EXPECT_TRUE(left[2]);
  EXPECT_EQ(it->level(5), 2);
  EXPECT_EQ(static_cast<int>(it->activeList().size()), 4 * net.nfaces - 1);
  // The rows after the removed one moved up.
  EXPECT_EQ(it->constraintValues()[net.nfaces - 1 + 5], it->inequalityValues()[6]);
  bool back = false;
  printed += Captured([&] { back = it->activate(5, "right"); });
  EXPECT_TRUE(back);
  EXPECT_EQ(it->constraintValues()[net.nfaces - 1 + 5], it->inequalityValues()[5]);
  EXPECT_EQ(printed.rfind("initially active: {0, 1, 2, 3, 4, 5, ", 0), 0u) << printed.substr(0, 80);
  EXPECT_NE(printed.find("\n[[[ constraint      5 -> level 5;          "), std::string::npos);
  EXPECT_NE(printed.find("<<< inactivate constraint 5 at postition 5; now active: " + std::to_string(4 * net.nfaces - 1) + "\n"),
            std::string::npos);
  EXPECT_NE(printed.find("\n]]] right : constraint 5 -> level 3" + std::string(28, ' ') +
                         ">>> right activates constraint 5 (pos 5); now active: " + std::to_string(4 * net.nfaces) + "\n" +
                         std::string(67, ' ')),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Newton iteration
// ---------------------------------------------------------------------------------------------

TEST(EqualAreaNewton, EllipsoidBecomesEqualAreaAndFoldFree)
{
  const IteratorSurfaceNet& net = Ellipsoid();
  const AreaStats start = Areas(net, StartPositions(net));
  const IterationResult& r = ConvergedEllipsoid();
  EXPECT_LE(r.measure, 1e-8) << "after " << r.steps << " steps";

  for (int i = 0; i < net.nverts; ++i)
    EXPECT_NEAR(std::hypot(r.x[3 * i], r.x[3 * i + 1], r.x[3 * i + 2]), 1.0, 1e-12) << "vertex " << i;
  const AreaStats s = Areas(net, r.x);
  EXPECT_GT(s.smallestDeterminant, 0.0);
  EXPECT_NEAR(s.sum, 4 * M_PI, 1e-9);
  // Every quad within 1e-6 of 4π/F (relative; a working build reaches about 5e-9); the start map
  // is far outside that band.
  EXPECT_LT(s.worstRelative, 1e-6);
  EXPECT_GT(start.worstRelative, 1.0);

  // The printed lines: header, then one progress line per step in the system's format.
  EXPECT_EQ(r.output.find("flag = 0 iterations performed: "), 0u);
  EXPECT_NE(r.output.find("initially active: {}.\n"
                          "fromC[expr_] := expr /. (mant_Real)*e + (expon_Integer) :> mant*10^expon;\n"),
            std::string::npos);
  // A whole step line: counter, restoration solve, accepted t and rejected inequality, projection
  // solve, β and |p|, line-search fields, then √S, the error measure and ε.
  const std::string e1 = "-?[0-9]\\.[0-9]e[-+][0-9]{2}";
  const std::regex stepLine(" *[0-9]+ [0-2] i[0-9]+ +-?[0-9]e[-+][0-9]{2} +-?[0-9]+[0-2] i[0-9]+ +-?[0-9]+\\.[0-9]{3} +" +
                            e1 + " +[0-9]e[-+][0-9]{2} +-?[0-9]+\\.[0-9]{6} +" + e1 + " +" + e1 +
                            "( +[0-9]\\.[0-9]{3}e[-+][0-9]{2}){3}");
  const std::size_t lastLine = r.output.rfind('\n', r.output.size() - 2);
  const std::string last = r.output.substr(lastLine + 1, r.output.size() - lastLine - 2);
  EXPECT_TRUE(std::regex_match(last, stepLine)) << last;
  EXPECT_TRUE(std::regex_search(last, std::regex(" -1e\\+00     -1[0-2] i"))) << last;
  EXPECT_TRUE(std::regex_search(last, std::regex("  1\\.000e-06$"))) << last;
  // A run that never keeps a fold, and converges, steps as the iteration always did.
  EXPECT_EQ(r.output.find("]]] fold"), std::string::npos);
  EXPECT_EQ(r.output.find("~~~ stalled"), std::string::npos);
  int stepLines = 0;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_match(line, stepLine))
      ++stepLines;
  EXPECT_GE(stepLines, r.steps / 2);
}

TEST(EqualAreaNewton, ConvergedStartPassesRestorationAtOnce)
{
  // Start positions that satisfy every equality and violate no inequality: no initially active
  // inequality, t = -1 accepted with no rejected inequality, ε at its floor after one step.
  const IteratorSurfaceNet& net = Ellipsoid();
  const IterationResult& converged = ConvergedEllipsoid();
  ASSERT_LE(converged.measure, 1e-8);
  std::string out;
  double measure = 0.0, epsilon = 0.0;
  std::vector<double> x(converged.x.size());
  out = Captured([&] {
    EqualAreaParametricMeshParameter par;
    Iterator it(net, par, converged.x.data());
    measure = it.iterate();
    epsilon = it.epsilon();
    it.get_solution(x.data());
  });
  EXPECT_EQ(out.find("initially active: {}.\n"), 0u);
  EXPECT_TRUE(std::regex_search(out, std::regex("\n  0 0 i[0-9]+ -1e\\+00     -10 i[0-9]+ "))) << out;
  EXPECT_EQ(epsilon, 1e-6);
  EXPECT_LT(measure, 1e-6);
  EXPECT_LT(Areas(net, x).worstRelative, 1e-4);
}

TEST(EqualAreaNewton, DegenerateStartNeverProducesNaN)
{
  // Every vertex at the north pole: the Jacobian is zero, A·Aᵀ singular. The step must keep the
  // positions finite instead of spreading NaN.
  const IteratorSurfaceNet net = SingleVoxelNet();
  std::vector<double> start(24, 0.0);
  for (int i = 0; i < 8; ++i)
    start[3 * i + 2] = 1.0;
  const IterationResult r = Iterate(net, 3, start.data());
  for (double v : r.x)
    EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(std::isfinite(r.measure));
}

TEST(EqualAreaNewton, RestorationThatNeverPassesKeepsThePositions)
{
  // The cube net mirrored: every corner reversed and active. With inequality 0 pushed out of the
  // active set while still violated, no trial along the Newton direction is valid, however short:
  // the restoration gives up after its bounded halvings, keeps x and goes on.
  const IteratorSurfaceNet net = SingleVoxelNet();
  std::vector<double> x(24);
  for (int i = 0; i < 8; ++i)
  {
    x[3 * i] = net.vertices[i].x - 1.5;
    x[3 * i + 1] = net.vertices[i].y - 1.5;
    x[3 * i + 2] = -(net.vertices[i].z - 1.5);
  }
  Iterator::normalize(8, 3, x.data());
  EqualAreaParametricMeshParameter par;
  std::unique_ptr<Iterator> it;
  Captured([&] { it.reset(new Iterator(net, par, x.data())); });
  ASSERT_EQ(it->activeList().size(), 24u);
  Captured([&] {
    for (int k = 0; k < 3; ++k)
      it->inactivate(0);
  });
  ASSERT_EQ(it->level(0), 2);
  double measure = 0.0;
  const std::string out = Captured([&] { measure = it->iterate(); });
  EXPECT_TRUE(std::regex_search(out, std::regex("^  0 [0-2] i[0-9]+  0e\\+00      0"))) << out;
  EXPECT_TRUE(std::isfinite(measure));
  std::vector<double> after(24);
  it->get_solution(after.data());
  for (double v : after)
    EXPECT_TRUE(std::isfinite(v));
}

TEST(EqualAreaNewton, StepWithAnInactivationReturns1000AndPrintsNoLineSearchFields)
{
  // The ellipsoid from its start map: some early steps release inequalities they activated.
  const IteratorSurfaceNet& net = Ellipsoid();
  EqualAreaParametricMeshParameter par;
  std::unique_ptr<Iterator> it;
  Captured([&] { it.reset(new Iterator(net, par)); });
  const std::regex solvesOnly(" *[0-9]+ [0-2] i[0-9]+ +-?[0-9]e[-+][0-9]{2} +-?[0-9]+ ?[0-2] i[0-9]+");
  const std::regex measureFields("( +[0-9]\\.[0-9]{3}e[-+][0-9]{2}){3}\n");
  int withInactivation = 0;
  double measure = 1e6;
  for (int step = 0; step < 100 && measure > 1e-8; ++step)
  {
    const std::string out = Captured([&] { measure = it->iterate(); });
    if (out.find("<<< inactivate constraint") == std::string::npos)
    {
      EXPECT_TRUE(std::regex_search(out, measureFields)) << out;
      continue;
    }
    ++withInactivation;
    SCOPED_TRACE(out);
    EXPECT_EQ(measure, 1000.0);
    // The counter, the restoration and the projection, then only active-set messages (the
    // restoration's rejected inequality may ask to become active): no β, |p|, line-search or
    // error-measure fields.
    EXPECT_TRUE(std::regex_match(out.substr(0, out.find('\n')), solvesOnly));
    EXPECT_FALSE(std::regex_search(out, measureFields));
    std::istringstream lines(out.substr(out.find('\n') + 1));
    for (std::string line; std::getline(lines, line);)
      EXPECT_TRUE(line.find_first_not_of(' ') == std::string::npos || line.rfind("[[[ constraint ", 0) == 0 ||
                  line.rfind("]]] newton : constraint ", 0) == 0)
        << line;
  }
  EXPECT_GT(withInactivation, 0);
  EXPECT_LE(measure, 1e-8);
}

TEST(EqualAreaFolds, CornersBelowTheToleranceCountAsFolded)
{
  const IteratorSurfaceNet& net = Ellipsoid();
  const double tolerance = Iterator::fold_tolerance(net.nfaces);
  EXPECT_DOUBLE_EQ(tolerance, 1e-4 * 4 * M_PI / net.nfaces);
  const std::vector<double>& converged = ConvergedEllipsoid().x;

  std::vector<double> mirrored(converged);
  for (std::size_t i = 2; i < mirrored.size(); i += 3)
    mirrored[i] = -mirrored[i]; // every quad reversed
  std::vector<double> broken(converged);
  broken[3 * 17 + 1] = std::nan("");
  // Vertex 0 pushed past its first face neighbour: the quads around it fold.
  std::vector<double> pushed(converged);
  const int n = net.vertices[0].neighb[0];
  for (int c = 0; c < 3; ++c)
    pushed[c] = converged[3 * n + c] + 0.5 * (converged[3 * n + c] - converged[c]);
  Iterator::normalize(1, 3, pushed.data());

  struct Case
  {
    const char* name;
    const std::vector<double>& x;
    int folds; // -1: some
  } cases[] = {
    {"converged", converged, 0},
    {"mirrored", mirrored, 4 * net.nfaces},
    {"one vertex pushed over its neighbour", pushed, -1},
    {"a NaN coordinate", broken, -1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    double deepest = 0.0;
    const int folds = Iterator::count_folds(net, c.x.data(), &deepest);
    if (c.folds >= 0)
    {
      EXPECT_EQ(folds, c.folds);
    }
    else
    {
      EXPECT_GT(folds, 0);
      EXPECT_LT(folds, 4 * net.nfaces);
    }
    if (c.folds == 0)
    {
      EXPECT_GT(deepest, tolerance);
    }
    else if (c.folds > 0)
    {
      EXPECT_LT(deepest, -tolerance);
    }
  }
}

TEST(EqualAreaNewton, StalledIterationEnlargesTheDifferenceStep)
{
  // A difference step of 3e-9 multiplies the rounding noise of the Jacobian a hundredfold: the
  // error measure settles below 1e-6 but stalls above 1e-8. The iterator then enlarges the step
  // tenfold, once, and converges.
  const IteratorSurfaceNet& net = Ellipsoid();
  EqualAreaParametricMeshParameter par;
  par.jacobianStep = 3e-9;
  std::unique_ptr<Iterator> it;
  Captured([&] { it.reset(new Iterator(net, par)); });
  double measure = 1e6;
  int steps = 0;
  const std::string out = Captured([&] {
    while (steps < 300 && measure > 1e-8)
    {
      ++steps;
      measure = it->iterate();
    }
  });
  EXPECT_LE(measure, 1e-8) << "after " << steps << " steps";
  EXPECT_GE(it->settledAt(), 1);
  EXPECT_GE(steps, it->settledAt() + 40);
  EXPECT_DOUBLE_EQ(it->parameters().jacobianStep, 3e-8);
  const std::size_t notice = out.find("\n~~~ stalled : difference step 3e-09 -> 3e-08\n" + std::string(67, ' ') + " ");
  EXPECT_NE(notice, std::string::npos);
  EXPECT_EQ(out.find("~~~", notice + 4), std::string::npos) << "one remedy only";
  EXPECT_EQ(it->foldActivations(), 0);
}
