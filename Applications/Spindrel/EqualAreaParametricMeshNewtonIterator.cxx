#include "EqualAreaParametricMeshNewtonIterator.h"

#include "EqualAreaParametricMeshThreads.h"

#include <metis.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace
{

// Returned by step_and_check for a trial with a non-finite position or constraint value: invalid,
// but without an inequality to blame.
const int NonFiniteTrial = -2;

// Folds and stalls (see the header): the error measure below which the iteration counts as
// settled, and below which a fold that still holds ε above its floor is activated; the steps
// after settling (or after the last remedy) that make a stall; the factor by which a stall
// enlarges the difference step of the Jacobian, and how often it may do so.
const double SettledMeasure = 1e-6;
const double HeldMeasure = 1e-4;
const int StallIterations = 40;
const double JacobianStepFactor = 10.0;
const int MaxStepEnlargements = 2;
// A corner folds when its determinant is below this share of a quad's target area 4π/F; a corner
// activated as a fold is held open by this share (its row is the determinant minus the margin).
const double FoldTolerance = 1e-4;
const double FoldMargin = 0.1;

// Items per chunk of the loops that run on several threads (fixed: the chunks, and so the
// order of every sum, are the same for every thread count).
const int QuadChunk = 512;
const int VertexChunk = 512;
// Cost of one item of each such loop in nanoseconds on one core, measured on a 4,650-vertex mesh
// (see EqualAreaParametricMeshThreads.h): a quad's area and corners, a vertex's part of the goal
// and of its gradient, a vertex's three columns of the Jacobian, a vertex's step, and a quad's
// area, corners and smallest inequality in the check of a trial.
const double QuadAreaCost = 120;
const double GoalCost = 27;
const double GradientCost = 35;
const double JacobianCost = 1900;
const double StepCost = 13;
const double CheckCost = 110;

// Levels of the active-set hysteresis: 0..2 inactive, 4..6 active.
bool IsActiveLevel(int level)
{
  return level >= 3;
}

bool AllFinite(const double* v, int n)
{
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i]))
      return false;
  return true;
}

// atan(u). Quad areas are small, so u mostly is too: there a short odd series is exact to the last
// bit (the first term left out, u^15/15, is below 2e-18 of u for |u| < 1/16) and much cheaper
// than the library's function.
inline double ArcTangent(double u)
{
  if (std::fabs(u) < 0.0625)
  {
    const double u2 = u * u;
    double s = 1.0 / 13.0;
    s = s * u2 - 1.0 / 11.0;
    s = s * u2 + 1.0 / 9.0;
    s = s * u2 - 1.0 / 7.0;
    s = s * u2 + 1.0 / 5.0;
    s = s * u2 - 1.0 / 3.0;
    return u + u * (u2 * s);
  }
  return std::atan(u);
}

int ActiveCapacity(const EqualAreaParametricMeshParameter& p)
{
  return p.maxActive > 0 ? p.maxActive : 0;
}

} // namespace

EqualAreaParametricMeshNewtonIterator::EqualAreaParametricMeshNewtonIterator(const IteratorSurfaceNet& net,
                                                                             const EqualAreaParametricMeshParameter& parameters)
  : EqualAreaParametricMeshNewtonIterator(net, parameters, nullptr)
{
}

EqualAreaParametricMeshNewtonIterator::EqualAreaParametricMeshNewtonIterator(const IteratorSurfaceNet& net,
                                                                             const EqualAreaParametricMeshParameter& parameters,
                                                                             const double* startPositions)
  : m_Net(net)
  , m_Par(parameters)
  , m_A(std::max(net.nfaces - 1, 0) + ActiveCapacity(parameters), 3 * net.nverts,
        std::max(12 * net.nfaces + 9 * ActiveCapacity(parameters) - 12, 0))
  , m_AAT(std::max(net.nfaces - 1, 0) + ActiveCapacity(parameters), std::max(net.nfaces - 1, 0) + ActiveCapacity(parameters),
          std::max(18 * net.nverts + 29 * ActiveCapacity(parameters) - 72, 0))
{
  init(startPositions);
}

void EqualAreaParametricMeshNewtonIterator::init(const double* startPositions)
{
  m_V = m_Net.nverts;
  m_F = m_Net.nfaces;
  m_NEq = m_F > 0 ? m_F - 1 : 0;
  m_QuadOrder = quad_order(m_Net);
  m_Iteration = 0;
  m_ValidPattern = -1;
  m_W = m_Par.penaltyStart;
  m_StepLength = 1.0;

  const std::size_t n3 = 3 * static_cast<std::size_t>(m_V);
  m_X.assign(n3, 0.0);
  if (startPositions)
    copy_vector(m_X.data(), startPositions, static_cast<int>(n3));
  else
    start_values(m_Net, m_X.data());
  m_Trial = m_X;
  m_PrevProj = m_X;
  m_NewtonDir.assign(n3, 0.0);
  m_G.assign(n3, 0.0);
  m_ATLambda.assign(n3, 0.0);
  m_SearchDir.assign(n3, 0.0);
  m_StepDir = m_SearchDir.data();

  m_Ineq.assign(4 * static_cast<std::size_t>(m_F), 0.0);
  m_Level.assign(4 * static_cast<std::size_t>(m_F), 0);
  m_Margin.assign(4 * static_cast<std::size_t>(m_F), 0.0);
  m_Active.clear();
  m_Active.reserve(static_cast<std::size_t>(ActiveCapacity(m_Par)));
  ensureRowStorage();

  constraints(m_Net, m_X.data(), m_C.data(), m_Ineq.data());
  m_Epsilon = m_Par.epsilonStart;

  std::printf("initially active: {");
  for (int p = 0; p < 4 * m_F; ++p)
  {
    if (m_Ineq[p] < -m_Epsilon)
    {
      std::printf(m_Active.empty() ? "%d" : ", %d", p);
      m_Active.push_back(p);
      m_Level[p] = 6;
    }
  }
  std::printf("}.\n");
  ensureRowStorage();
  for (std::size_t j = 0; j < m_Active.size(); ++j)
    m_C[m_NEq + j] = activeValue(m_Active[j]);

  std::printf("fromC[expr_] := expr /. (mant_Real)*e + (expon_Integer) :> mant*10^expon;\n");
  std::fflush(stdout);
}

void EqualAreaParametricMeshNewtonIterator::ensureRowStorage()
{
  const std::size_t need = static_cast<std::size_t>(std::max(m_F, rowCount()) + 1);
  if (m_C.size() >= need)
    return;
  const std::size_t size = std::max(need, static_cast<std::size_t>(m_NEq + ActiveCapacity(m_Par)));
  m_C.resize(size, 0.0);
  m_CTrial.resize(size, 0.0);
  m_Y.resize(size, 0.0);
  m_Lambda.resize(size, 0.0);
  m_AG.resize(size, 0.0);
}

void EqualAreaParametricMeshNewtonIterator::get_solution(double* x) const
{
  copy_vector(x, m_X.data(), 3 * m_V);
}

void EqualAreaParametricMeshNewtonIterator::set_parameters(const EqualAreaParametricMeshParameter& parameters)
{
  m_Par = parameters;
}

// ---------------------------------------------------------------------------------------------
// Constraints
// ---------------------------------------------------------------------------------------------

double EqualAreaParametricMeshNewtonIterator::spher_area4(const double* x, const int* quad, double* d)
{
  // Corner k contributes a_k = atan2(c_k, D_k), the complement of its spherical angle, with
  // D_k = det3(v[k-1], v[k], v[k+1]) and c_k = v[k-1]·v[k+1] - (v[k]·v[k-1])(v[k]·v[k+1]). The
  // area is the spherical excess Σ angles - 2π = -Σ a_k, brought into [-π/2, π/2) modulo π. Only
  // Σ a_k modulo π matters, so the four angles are added as the argument of the product of the
  // complex numbers D_k + i·c_k: one arc tangent per quad instead of four.
  const double* a = x + 3 * quad[0];
  const double* b = x + 3 * quad[1];
  const double* c = x + 3 * quad[2];
  const double* e = x + 3 * quad[3];
  const double ab = dotproduct3(a, b), bc = dotproduct3(b, c), ce = dotproduct3(c, e), ea = dotproduct3(e, a);
  const double ac = dotproduct3(a, c), be = dotproduct3(b, e);
  const double D0 = det3(e, a, b), D1 = det3(a, b, c), D2 = det3(b, c, e), D3 = det3(c, e, a);
  d[0] = D0;
  d[1] = D1;
  d[2] = D2;
  d[3] = D3;
  double re = 1.0, im = 0.0;
  auto corner = [&re, &im](double D, double cosine) {
    if (D == 0.0 && cosine == 0.0)
      return; // atan2(0, 0) = 0: a degenerate corner adds nothing
    const double r = re * D - im * cosine;
    im = re * cosine + im * D;
    re = r;
  };
  corner(D0, be - ea * ab);
  corner(D1, ac - ab * bc);
  corner(D2, be - bc * ce);
  corner(D3, ac - ce * ea);
  // -atan2(im, re) and -atan(im / re) differ by a multiple of π, and the latter already lies in
  // (-π/2, π/2): no wrapping needed.
  if (re != 0.0)
    return -ArcTangent(im / re);
  return im == 0.0 ? 0.0 : -0.5 * M_PI;
}

int EqualAreaParametricMeshNewtonIterator::constraints(const IteratorSurfaceNet& net, const double* x, double* c, double* d)
{
  const int F = net.nfaces;
  const double target = 4.0 * M_PI / F;
  equalarea::ForChunks(F, QuadChunk, QuadAreaCost, [&](int, int begin, int end) {
    for (int q = begin; q < end; ++q)
      c[q] = spher_area4(x, net.face(q), d + 4 * q) - target;
  });
  return F;
}

double EqualAreaParametricMeshNewtonIterator::one_inequality(const IteratorSurfaceNet& net, const double* x, int p)
{
  const int* quad = net.face(p / 4);
  const int k = p % 4;
  return det3(x + 3 * quad[(k + 3) % 4], x + 3 * quad[k], x + 3 * quad[(k + 1) % 4]);
}

// ---------------------------------------------------------------------------------------------
// Goal and gradient
// ---------------------------------------------------------------------------------------------

double EqualAreaParametricMeshNewtonIterator::goal(const IteratorSurfaceNet& net, const double* z)
{
  // A sum per chunk of vertices, then the chunks' sums in order.
  std::vector<double> partial(static_cast<std::size_t>(equalarea::ChunkCount(net.nverts, VertexChunk)), 0.0);
  equalarea::ForChunks(net.nverts, VertexChunk, GoalCost, [&](int chunk, int begin, int end) {
    double sum = 0.0;
    for (int i = begin; i < end; ++i)
    {
      const IteratorSurfaceVertex& v = net.vertices[i];
      const double* zi = z + 3 * i;
      for (int s = 0; s < v.count; s += 2)
        sum += 1.0 - dotproduct3(zi, z + 3 * v.neighb[s]);
    }
    partial[static_cast<std::size_t>(chunk)] = sum;
  });
  double sum = 0.0;
  for (double s : partial)
    sum += s;
  return 0.5 * sum;
}

double EqualAreaParametricMeshNewtonIterator::goal_func() const
{
  return goal(m_Net, m_Trial.data());
}

void EqualAreaParametricMeshNewtonIterator::gradient(const IteratorSurfaceNet& net, const double* x, double* g)
{
  equalarea::ForChunks(net.nverts, VertexChunk, GradientCost, [&](int, int begin, int end) {
    for (int i = begin; i < end; ++i)
    {
      const IteratorSurfaceVertex& v = net.vertices[i];
      double s[3] = { 0.0, 0.0, 0.0 };
      for (int k = 0; k < v.count; k += 2)
      {
        const double* xn = x + 3 * v.neighb[k];
        s[0] += xn[0];
        s[1] += xn[1];
        s[2] += xn[2];
      }
      const double* xi = x + 3 * i;
      const double xs = dotproduct3(xi, s);
      for (int c = 0; c < 3; ++c)
        g[3 * i + c] = xs * xi[c] - s[c];
    }
  });
}

void EqualAreaParametricMeshNewtonIterator::calc_gradient()
{
  gradient(m_Net, m_X.data(), m_G.data());
}

// ---------------------------------------------------------------------------------------------
// Jacobian
// ---------------------------------------------------------------------------------------------

void EqualAreaParametricMeshNewtonIterator::jacobian(EqualAreaParametricMeshSparseMatrix& A)
{
  const double h = m_Par.jacobianStep;
  const double target = 4.0 * M_PI / m_F;
  const double* x = m_X.data();
  // Vertex by vertex, each column of its three coordinates: the vertex moved by h along the
  // coordinate and normalised again, and the quads of the column's rows evaluated on copies of
  // their four positions (so that threads share x unchanged).
  equalarea::ForChunks(m_V, VertexChunk / 4, JacobianCost, [&](int, int begin, int end) {
    double corners[12], d[4];
    const int local[4] = { 0, 1, 2, 3 };
    for (int v = begin; v < end; ++v)
      for (int k = 3 * v; k < 3 * v + 3; ++k)
      {
        double moved[3] = { x[3 * v], x[3 * v + 1], x[3 * v + 2] };
        moved[k % 3] += h;
        normalize(1, 3, moved);

        int lastQuad = -1;
        double area = 0.0;
        for (int t = A.m_ColStart[k]; t < A.m_ColStart[k + 1]; ++t)
        {
          const int r = A.m_TransRow[t];
          const int p = r < m_NEq ? -1 : m_Active[r - m_NEq];
          const int quad = r < m_NEq ? r : p / 4;
          if (quad != lastQuad)
          {
            const int* f = m_Net.face(quad);
            for (int corner = 0; corner < 4; ++corner)
            {
              const double* position = f[corner] == v ? moved : x + 3 * f[corner];
              std::copy(position, position + 3, corners + 3 * corner);
            }
            area = spher_area4(corners, local, d);
            lastQuad = quad;
          }
          const double value = r < m_NEq ? (area - target) : d[p % 4] - m_Margin[p];
          A.m_Value[A.m_TransPos[t]] = (value - m_C[r]) / h;
        }
      }
  });
}

// ---------------------------------------------------------------------------------------------
// Vector helpers
// ---------------------------------------------------------------------------------------------

void EqualAreaParametricMeshNewtonIterator::normalize(int count, int dim, double* v)
{
  for (int i = 0; i < count; ++i)
  {
    double* p = v + static_cast<std::size_t>(i) * dim;
    double s = 0.0;
    for (int c = 0; c < dim; ++c)
      s += p[c] * p[c];
    if (s > 0.0)
    {
      const double f = 1.0 / std::sqrt(s);
      for (int c = 0; c < dim; ++c)
        p[c] *= f;
    }
  }
}

void EqualAreaParametricMeshNewtonIterator::spher_step(double t, const double* x, const double* dir, int n, double* out)
{
  equalarea::ForChunks(n, VertexChunk, StepCost, [&](int, int begin, int end) {
    for (int i = begin; i < end; ++i)
    {
      const double* xi = x + 3 * i;
      const double* di = dir + 3 * i;
      double* o = out + 3 * i;
      const double p0 = xi[0] + t * di[0], p1 = xi[1] + t * di[1], p2 = xi[2] + t * di[2];
      const double s = p0 * p0 + p1 * p1 + p2 * p2;
      const double f = s > 0.0 ? 1.0 / std::sqrt(s) : 1.0;
      o[0] = p0 * f;
      o[1] = p1 * f;
      o[2] = p2 * f;
    }
  });
}

void EqualAreaParametricMeshNewtonIterator::copy_vector(double* dst, const double* src, int n)
{
  std::copy(src, src + n, dst);
}

// ---------------------------------------------------------------------------------------------
// Elimination order
// ---------------------------------------------------------------------------------------------

std::vector<int> EqualAreaParametricMeshNewtonIterator::quad_order(const IteratorSurfaceNet& net)
{
  const int quads = net.nfaces - 1; // the quads with an equality row
  if (quads < 2)
    return {};
  // The quads at every vertex, then per quad its neighbours: the other quads at its vertices.
  std::vector<std::vector<int>> atVertex(static_cast<std::size_t>(net.nverts));
  for (int q = 0; q < quads; ++q)
    for (int k = 0; k < 4; ++k)
      atVertex[static_cast<std::size_t>(net.face(q)[k])].push_back(q);
  std::vector<idx_t> start(1, 0), adjacent;
  std::vector<int> neighbours;
  for (int q = 0; q < quads; ++q)
  {
    neighbours.clear();
    for (int k = 0; k < 4; ++k)
      for (int o : atVertex[static_cast<std::size_t>(net.face(q)[k])])
        if (o != q)
          neighbours.push_back(o);
    std::sort(neighbours.begin(), neighbours.end());
    neighbours.erase(std::unique(neighbours.begin(), neighbours.end()), neighbours.end());
    adjacent.insert(adjacent.end(), neighbours.begin(), neighbours.end());
    start.push_back(static_cast<idx_t>(adjacent.size()));
  }
  idx_t count = quads;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_NUMBERING] = 0;
  options[METIS_OPTION_SEED] = 1; // the partitioner's random choices repeat from run to run
  std::vector<idx_t> permutation(static_cast<std::size_t>(quads)), inverse(static_cast<std::size_t>(quads));
  if (METIS_NodeND(&count, start.data(), adjacent.data(), nullptr, options, permutation.data(), inverse.data()) != METIS_OK)
    return {};
  return std::vector<int>(permutation.begin(), permutation.end()); // permutation[k]: the quad eliminated k-th
}

std::vector<int> EqualAreaParametricMeshNewtonIterator::row_order(const std::vector<int>& quadOrder, int quads,
                                                                   const std::vector<int>& activeList)
{
  const int nEq = quads - 1;
  if (static_cast<int>(quadOrder.size()) != nEq)
    return {};
  // Active inequality rows by quad (the list is ascending, so a quad's rows come together).
  std::vector<int> first(static_cast<std::size_t>(quads) + 1, 0);
  for (int p : activeList)
    ++first[static_cast<std::size_t>(p / 4) + 1];
  for (int q = 0; q < quads; ++q)
    first[q + 1] += first[q];
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(nEq) + activeList.size());
  for (int q : quadOrder)
  {
    for (int j = first[q]; j < first[q + 1]; ++j)
      order.push_back(nEq + j);
    order.push_back(q);
  }
  for (int j = first[nEq]; j < first[quads]; ++j)
    order.push_back(nEq + j);
  return order;
}

// ---------------------------------------------------------------------------------------------
// Active set
// ---------------------------------------------------------------------------------------------

bool EqualAreaParametricMeshNewtonIterator::activate(int p, const char* name)
{
  if (p < 0 || p >= 4 * m_F)
    return false;
  const int old = m_Level[p];
  std::printf("\n]]] %s : constraint %d -> level %d%28s", name, p, old + 1, "");
  if (IsActiveLevel(old))
    return false; // already active
  if (old < 2)
  {
    m_Level[p] = static_cast<unsigned char>(old + 1);
    return false;
  }
  m_Level[p] = 5;
  const auto it = std::lower_bound(m_Active.begin(), m_Active.end(), p);
  const int pos = static_cast<int>(it - m_Active.begin());
  m_Active.insert(it, p);
  ensureRowStorage();
  const int rows = rowCount();
  for (int r = rows - 1; r > m_NEq + pos; --r)
    m_C[r] = m_C[r - 1];
  m_C[m_NEq + pos] = activeValue(p);
  std::printf(">>> %s activates constraint %d (pos %d); now active: %d\n%67s", name, p, pos,
              static_cast<int>(m_Active.size()), "");
  return true;
}

bool EqualAreaParametricMeshNewtonIterator::inactivate(int p)
{
  if (p < 0 || p >= 4 * m_F)
    return false;
  const int old = m_Level[p];
  std::printf("\n[[[ constraint %6d -> level %d;%10s", p, old - 1, "");
  if (old == 5 || old == 6)
  {
    m_Level[p] = static_cast<unsigned char>(old - 1);
    return false;
  }
  if (old != 4)
    return false; // not active
  m_Level[p] = 2;
  const auto it = std::lower_bound(m_Active.begin(), m_Active.end(), p);
  if (it == m_Active.end() || *it != p)
    return false;
  const int pos = static_cast<int>(it - m_Active.begin());
  const int rows = rowCount();
  for (int r = m_NEq + pos; r < rows - 1; ++r)
    m_C[r] = m_C[r + 1];
  m_Active.erase(it);
  std::printf("<<< inactivate constraint %d at postition %d; now active: %d\n", p, pos,
              static_cast<int>(m_Active.size()));
  return true;
}

double EqualAreaParametricMeshNewtonIterator::fold_tolerance(int quads)
{
  return quads > 0 ? FoldTolerance * 4.0 * M_PI / quads : 0.0;
}

int EqualAreaParametricMeshNewtonIterator::count_folds(const IteratorSurfaceNet& net, const double* x, double* deepest)
{
  const double tolerance = fold_tolerance(net.nfaces);
  int folds = 0;
  double lowest = std::numeric_limits<double>::infinity();
  for (int q = 0; q < net.nfaces; ++q)
  {
    double d[4];
    spher_area4(x, net.face(q), d);
    for (double value : d)
    {
      // A NaN corner counts as folded.
      if (!(value >= -tolerance))
        ++folds;
      if (!(value >= lowest))
        lowest = value;
    }
  }
  if (deepest)
    *deepest = lowest;
  return folds;
}

int EqualAreaParametricMeshNewtonIterator::activate_folds(double below)
{
  // m_Ineq holds the values at the current positions: the last trial evaluated was x itself.
  std::vector<int> folded;
  for (int p = 0; p < 4 * m_F; ++p)
    if (!IsActiveLevel(m_Level[p]) && m_Ineq[p] < below)
      folded.push_back(p);
  if (folded.empty())
    return 0;

  // Deepest first, at most one corner per quad and per vertex: the corners at both ends of an
  // edge, or two corners of one quad, cannot all be opened to a straight angle while the quads
  // keep their areas, and such rows would make A·Aᵀ nearly singular. The others wait for a later
  // step.
  std::sort(folded.begin(), folded.end(), [this](int a, int b) { return m_Ineq[a] < m_Ineq[b] || (m_Ineq[a] == m_Ineq[b] && a < b); });
  std::vector<char> quadTaken(static_cast<std::size_t>(m_F), 0), vertexTaken(static_cast<std::size_t>(m_V), 0);
  std::vector<int> chosen;
  for (int p : folded)
  {
    const int q = p / 4, v = m_Net.face(q)[p % 4];
    if (quadTaken[q] || vertexTaken[v])
      continue;
    quadTaken[q] = vertexTaken[v] = 1;
    chosen.push_back(p);
  }
  std::sort(chosen.begin(), chosen.end());

  const double margin = FoldMargin * 4.0 * M_PI / m_F;
  for (int p : chosen)
  {
    m_Level[p] = 6;
    m_Margin[p] = margin;
    const auto it = std::lower_bound(m_Active.begin(), m_Active.end(), p);
    const int pos = static_cast<int>(it - m_Active.begin());
    m_Active.insert(it, p);
    std::printf("\n]]] fold : constraint %d -> level 6%28s>>> fold activates constraint %d (pos %d); now active: %d\n%67s", p,
                "", p, pos, static_cast<int>(m_Active.size()), "");
  }
  ensureRowStorage();
  for (std::size_t j = 0; j < m_Active.size(); ++j)
    m_C[m_NEq + j] = activeValue(m_Active[j]);
  m_ValidPattern = -1;
  m_FoldActivations += static_cast<int>(chosen.size());
  // New rows, new tangent space: the next search direction starts afresh (β = 0).
  std::fill(m_SearchDir.begin(), m_SearchDir.end(), 0.0);
  std::fill(m_PrevProj.begin(), m_PrevProj.end(), 0.0);
  return static_cast<int>(chosen.size());
}

// ---------------------------------------------------------------------------------------------
// Trials
// ---------------------------------------------------------------------------------------------

int EqualAreaParametricMeshNewtonIterator::step_and_check(double t)
{
  spher_step(t, m_X.data(), m_StepDir, m_V, m_Trial.data());
  return check_constraints();
}

int EqualAreaParametricMeshNewtonIterator::check_constraints()
{
  // Every quad's area and corners at the trial positions and, chunk by chunk, the smallest
  // inactive inequality (the first of equal ones); then the chunks in order.
  struct Smallest
  {
    double value;
    int p;
    bool finite;
  };
  std::vector<Smallest> smallest(static_cast<std::size_t>(equalarea::ChunkCount(m_F, QuadChunk)));
  const double target = 4.0 * M_PI / m_F;
  const double* trial = m_Trial.data();
  equalarea::ForChunks(m_F, QuadChunk, CheckCost, [&](int chunk, int begin, int end) {
    Smallest s{ 1.0, -1, true };
    for (int q = begin; q < end; ++q)
    {
      m_CTrial[q] = spher_area4(trial, m_Net.face(q), &m_Ineq[4 * static_cast<std::size_t>(q)]) - target;
      for (int p = 4 * q; p < 4 * q + 4; ++p)
      {
        const double value = m_Ineq[p];
        if (!std::isfinite(value))
          s.finite = false;
        else if (value < s.value && !IsActiveLevel(m_Level[p]))
        {
          s.value = value;
          s.p = p;
        }
      }
    }
    smallest[static_cast<std::size_t>(chunk)] = s;
  });
  const int nActive = static_cast<int>(m_Active.size());
  for (int j = 0; j < nActive; ++j)
    m_CTrial[m_NEq + j] = activeValue(m_Active[j]);

  double m = 1.0;
  int worst = -1;
  bool finite = true;
  for (const Smallest& s : smallest)
  {
    finite = finite && s.finite;
    if (s.value < m)
    {
      m = s.value;
      worst = s.p;
    }
  }
  m_MinInactive = m;
  if (!finite)
    return NonFiniteTrial;
  if (m < -m_Epsilon)
    return worst;

  const int rows = rowCount();
  double error = 0.0;
  for (int r = 0; r < rows; ++r)
  {
    const double increase = m_CTrial[r] * m_CTrial[r] - m_C[r] * m_C[r];
    if (!std::isfinite(m_CTrial[r]))
      return NonFiniteTrial;
    if (increase > error)
      error = increase;
  }
  m_TrialError = error;
  return -1;
}

bool EqualAreaParametricMeshNewtonIterator::aug_lagrangian(double t, double& value, double& error, int& invalid)
{
  invalid = step_and_check(t);
  // The penalty sum is kept for invalid trials too: the step's error measure reads it.
  const int rows = rowCount();
  double lagrange = 0.0;
  double penalty = 0.0;
  for (int r = 0; r < rows; ++r)
  {
    const double c = m_CTrial[r];
    lagrange += m_Lambda[r] * c;
    if (r < m_NEq || c < 0.0)
      penalty += c * c;
  }
  m_PenaltySum = penalty;
  if (invalid != -1)
  {
    value = std::numeric_limits<double>::infinity();
    error = std::numeric_limits<double>::infinity();
    return false;
  }
  error = m_TrialError;
  value = goal_func() - lagrange + m_W * penalty;
  return true;
}

void EqualAreaParametricMeshNewtonIterator::solveSystem(const double* rhs, double* out)
{
  m_AAT.solve(0, rhs, out);
  m_LastSolveIterations = m_AAT.lastIterations();
  ++m_SolveCount;
  m_SolveIterationTotal += m_LastSolveIterations;
  if (!AllFinite(out, m_AAT.rows()))
    std::fill(out, out + m_AAT.rows(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// One step
// ---------------------------------------------------------------------------------------------

double EqualAreaParametricMeshNewtonIterator::line_search(bool& changed)
{
  const double v = m_Par.lineSearchMaxError;
  double L = m_StepLength;
  double s = 0.0;
  double best, error;
  int invalid;
  aug_lagrangian(0.0, best, error, invalid);

  double acceptedError = 0.0;
  int noteLeft = -1;
  int noteRight = -1;
  for (double h = m_Par.firstFraction; h > m_Par.lineSearchMinFraction; h *= 0.5)
  {
    const double a = h * L;
    double valueLeft, errorLeft, valueRight, errorRight;
    int invalidLeft, invalidRight;
    const bool usableLeft = aug_lagrangian(s - a, valueLeft, errorLeft, invalidLeft) && errorLeft <= v;
    const bool usableRight = aug_lagrangian(s + a, valueRight, errorRight, invalidRight) && errorRight <= v;
    if (usableLeft && valueLeft < best && (!usableRight || valueRight > valueLeft))
    {
      s -= a;
      best = valueLeft;
      acceptedError = errorLeft;
      noteRight = -1;
    }
    else if (usableRight && valueRight < best && (!usableLeft || valueLeft > valueRight))
    {
      s += a;
      best = valueRight;
      acceptedError = errorRight;
      noteLeft = -1;
    }
    else
    {
      noteLeft = invalidLeft >= 0 ? invalidLeft : -1;
      noteRight = invalidRight >= 0 ? invalidRight : -1;
    }
  }

  // The trial at s becomes the current state.
  double value;
  aug_lagrangian(s, value, error, invalid);
  const int rows = rowCount();
  copy_vector(m_C.data(), m_CTrial.data(), rows);
  copy_vector(m_X.data(), m_Trial.data(), 3 * m_V);

  if (s != 0.0)
  {
    double denominator = v * m_Par.penaltyDenominatorFactor - acceptedError;
    const double floor = 1e-3 * std::fabs(v * m_Par.penaltyDenominatorFactor);
    if (!(denominator > floor))
      denominator = floor > 0.0 ? floor : 1e-12;
    m_W = m_W * (v * m_Par.penaltyNumeratorFactor / denominator + m_Par.penaltyAddend1) + m_Par.penaltyAddend2;
  }
  std::printf(" %6.0e %10.6f %8.1e %8.1e", acceptedError, value, m_W, s);

  const bool left = activate(noteLeft, "left");
  const bool right = activate(noteRight, "right");
  changed = left || right;
  if (!changed)
    L = std::max(L * m_Par.stepShrink, std::fabs(s));
  m_StepLength = L;
  return s;
}

double EqualAreaParametricMeshNewtonIterator::iterate()
{
  std::printf("%3d ", m_Iteration);
  ++m_Iteration;
  const int n3 = 3 * m_V;

  // 1. Pattern of A for the current active set.
  if (m_ValidPattern != m_Iteration - 1)
  {
    m_A.from_net(m_Net, static_cast<int>(m_Active.size()), m_Active.data());
    m_A.invTables();
    m_AAT.set_order(row_order(m_QuadOrder, m_F, m_Active));
  }
  ensureRowStorage();

  // 2. Restoration: Newton step towards the constraints, direction Aᵀ(AAᵀ)⁻¹c.
  jacobian(m_A);
  m_AAT.set_aTa(m_A);
  solveSystem(m_C.data(), m_Y.data());
  m_A.multT(m_Y.data(), m_NewtonDir.data());
  if (!AllFinite(m_NewtonDir.data(), n3))
    std::fill(m_NewtonDir.begin(), m_NewtonDir.end(), 0.0);
  m_StepDir = m_NewtonDir.data();

  int lastRejected = -1;
  double t = -1.0;
  bool accepted = false;
  for (int halvings = 0; halvings <= 60; ++halvings, t *= 0.5)
  {
    const int invalid = step_and_check(t);
    if (invalid == -1 && m_TrialError <= m_Par.restorationMaxError)
    {
      accepted = true;
      break;
    }
    lastRejected = invalid >= 0 ? invalid : -1;
  }
  if (!accepted)
  {
    // No step of any length helps: keep x.
    t = 0.0;
    step_and_check(0.0);
  }
  std::printf(" %6.0e %6d", t, lastRejected);
  copy_vector(m_X.data(), m_Trial.data(), n3);
  copy_vector(m_C.data(), m_CTrial.data(), rowCount());

  // 3. Projection of the goal's gradient: λ = (AAᵀ)⁻¹ A g.
  calc_gradient();
  jacobian(m_A);
  m_AAT.set_aTa(m_A);
  m_A.mult(m_G.data(), m_AG.data());
  solveSystem(m_AG.data(), m_Lambda.data());

  // 4. Active inequalities whose multiplier pushes them off their bound may leave.
  struct Examined
  {
    int p;
    double lambda, value;
  };
  std::vector<Examined> examined;
  examined.reserve(m_Active.size());
  for (std::size_t j = 0; j < m_Active.size(); ++j)
    examined.push_back({ m_Active[j], m_Lambda[m_NEq + j], m_C[m_NEq + j] });
  bool left = false;
  for (const Examined& e : examined)
    if (e.lambda < 0.0 && e.value > -m_Par.inactivateBound)
      left = inactivate(e.p) || left;
  if (left)
  {
    activate(lastRejected, "newton");
    if (lastRejected != -1)
      std::printf("\n");
    return 1000.0;
  }

  // 5. Projected gradient and conjugate search direction.
  m_A.multT(m_Lambda.data(), m_ATLambda.data());
  double num = 0.0, den = 0.0, pp = 0.0;
  for (int i = 0; i < n3; ++i)
  {
    const double p = m_ATLambda[i] - m_G[i];
    num += p * (p - m_PrevProj[i]);
    den += m_PrevProj[i] * m_PrevProj[i];
    pp += p * p;
    m_ATLambda[i] = p; // holds the projected gradient from here on
  }
  const double beta = den > 0.0 && std::isfinite(num / den) ? num / den : 0.0;
  for (int i = 0; i < n3; ++i)
  {
    m_SearchDir[i] = m_ATLambda[i] + beta * m_SearchDir[i];
    m_PrevProj[i] = m_ATLambda[i];
  }
  m_StepDir = m_SearchDir.data();
  const double projLength = std::sqrt(pp);
  std::printf(" %6.3f %8.1e", beta, projLength);

  // 6. Line search on the augmented Lagrangian.
  bool changed = false;
  line_search(changed);

  // 7. The inequality that stopped the restoration step asks to become active.
  const bool newton = activate(lastRejected, "newton");
  if (!changed && !newton)
    m_ValidPattern = m_Iteration;

  // 8. Tolerance of the inequalities: falls with the smallest inactive value, never grows.
  m_Epsilon = std::min(m_Epsilon, -m_Par.epsilonFactor * m_MinInactive);
  m_Epsilon = std::max(m_Epsilon, m_Par.epsilonMin);

  const double rootS = std::sqrt(m_PenaltySum);
  double measure = rootS + pp;

  // 9. Folds the tolerance let through, and stalls (see the header).
  if (measure <= SettledMeasure && m_SettledAt < 0)
    m_SettledAt = m_StallClock = m_Iteration;
  const bool stalled = m_SettledAt >= 0 && m_Iteration - m_StallClock >= StallIterations;
  const bool heldByFold = m_Epsilon > m_Par.epsilonMin && measure <= HeldMeasure;
  if ((measure <= SettledMeasure || stalled || heldByFold) && activate_folds(-fold_tolerance(m_F)) > 0)
  {
    m_StallClock = m_Iteration;
    measure = 1000.0; // the active set changed: go on, as after an inactivation
  }
  else if (stalled)
  {
    m_StallClock = m_Iteration;
    if (m_StepEnlargements < MaxStepEnlargements)
    {
      ++m_StepEnlargements;
      const double before = m_Par.jacobianStep;
      m_Par.jacobianStep *= JacobianStepFactor;
      m_StepLength = 1.0;
      std::printf("\n~~~ stalled : difference step %g -> %g\n%67s", before, m_Par.jacobianStep, "");
    }
  }
  std::printf(" %10.3e %10.3e %10.3e\n", rootS, measure, m_Epsilon);
  return measure;
}
