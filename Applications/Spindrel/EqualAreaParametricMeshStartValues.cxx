// Start values of the equal-area optimiser: latitude and longitude from two discrete Laplace
// problems on the net's face-neighbour graph, with vertex 0 as north pole and vertex V-1 as south
// pole.

#include "EqualAreaParametricMeshNewtonIterator.h"

#include "SparseKit.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace
{

// Solves m·x = b by preconditioned conjugate gradients, starting from x as it is.
void SolveLaplace(const CompRows& m, MV_Vector_double& x, const MV_Vector_double& b)
{
  const CompRow_Mat_double matrix(m.n, m.n, static_cast<int>(m.value.size()), m.value.data(), m.rowStart.data(),
                                  m.column.data(), 0);
  const ICPreconditioner_double preconditioner(matrix);
  // Both numbers go into CG as limits, 5000 steps and a residual tolerance of 1e-14. CG takes them
  // by reference and writes back what it reached, so the line printed below shows the steps
  // actually done.
  int iterations = 5000;
  double tolerance = 1e-14;
  const int flag = CG(matrix, x, b, preconditioner, iterations, tolerance);
  std::printf("flag = %d iterations performed: %d\n", flag, iterations);
}

} // namespace

// Builds the graph Laplacian of the vertices between the poles: vertex i becomes row i-1. The
// diagonal counts all face neighbours (even slots of neighb), poles included, but a pole gets no
// column because its latitude is known and belongs on the right side. A vertex with count 8 next
// to one pole gives the row 4, -1, -1, -1.
void EqualAreaParametricMeshNewtonIterator::generate_matrix(const IteratorSurfaceNet& net, CompRows& m)
{
  const int V = net.nverts;
  const int south = V - 1;
  m.n = V - 2;
  m.rowStart.assign(1, 0);
  m.column.clear();
  m.value.clear();
  for (int i = 1; i <= V - 2; ++i)
  {
    const IteratorSurfaceVertex& v = net.vertices[i];
    m.column.push_back(i - 1);
    m.value.push_back(v.count / 2);
    for (int s = 0; s < v.count; s += 2)
    {
      const int nb = v.neighb[s];
      if (nb == 0 || nb == south)
        continue;
      m.column.push_back(nb - 1);
      m.value.push_back(-1.0);
    }
    m.rowStart.push_back(static_cast<int>(m.column.size()));
  }
}

// Moves the fixed pole latitudes to the right side. The north pole has latitude 0 and adds
// nothing; the south pole adds pi to the row of each of its face neighbours.
void EqualAreaParametricMeshNewtonIterator::set_lati_rhs(const IteratorSurfaceNet& net, double* b)
{
  const int V = net.nverts;
  for (int i = 0; i < V - 2; ++i)
    b[i] = 0.0;
  const IteratorSurfaceVertex& south = net.vertices[V - 1];
  for (int s = 0; s < south.count; s += 2)
  {
    const int nb = south.neighb[s];
    if (nb > 0 && nb < V - 1)
      b[nb - 1] += M_PI;
  }
}

// Turns the latitude matrix into the longitude matrix in place. A pole has no longitude, so its
// link leaves the diagonal: 4, -1, -1, -1 becomes 3, -1, -1, -1. Such rows sum to 0, which leaves
// longitude free up to a constant until one diagonal entry is raised.
void EqualAreaParametricMeshNewtonIterator::modify_matrix(const IteratorSurfaceNet& net, CompRows& m)
{
  const int V = net.nverts;
  for (int pole : { 0, V - 1 })
  {
    const IteratorSurfaceVertex& v = net.vertices[pole];
    for (int s = 0; s < v.count; s += 2)
    {
      const int nb = v.neighb[s];
      if (nb > 0 && nb < V - 1)
        m.value[m.rowStart[nb - 1]] -= 1.0; // the diagonal is the first entry of its row
    }
  }
  m.value[0] += 2.0; // ties the longitude of vertex 1
}

// Walks a date line from the north pole through vertex 1 to the south pole, going to the highest
// neighbour each time, and puts the 2·pi jump across it on the right side. Vertex 1 must be a face
// neighbour of vertex 0, or the slot search throws.
void EqualAreaParametricMeshNewtonIterator::set_longi_rhs(const IteratorSurfaceNet& net, const double* lat, double* b)
{
  const int V = net.nverts;
  const int south = V - 1;
  for (int i = 0; i < V - 2; ++i)
    b[i] = 0.0;
  auto latitude = [&](int v) { return v == 0 ? 0.0 : (v == south ? M_PI : lat[v - 1]); };

  int d = 1;
  int p = 0;
  double m = 0.0;
  int steps = 0;
  while (d != south)
  {
    if (++steps > V)
      throw std::runtime_error("start values: the date line does not reach the south pole");
    const IteratorSurfaceVertex& vd = net.vertices[d];
    int q = -1;
    int qSlot = -1;
    int pSlot = -1;
    for (int s = 0; s < vd.count; s += 2)
    {
      const int nb = vd.neighb[s];
      if (nb == p)
        pSlot = s;
      const double l = latitude(nb);
      // m keeps its value between steps, so after the first one the next vertex must lie strictly
      // above the current one.
      if (l > m)
      {
        m = l;
        q = nb;
        qSlot = s;
      }
    }
    if (q < 0)
      throw std::runtime_error("start values: no neighbour of vertex " + std::to_string(d) +
                               " lies above it in latitude; the date line cannot be walked");
    if (pSlot < 0)
      throw std::runtime_error("start values: vertex " + std::to_string(p) + " is not a face neighbour of vertex " +
                               std::to_string(d));
    // The slots passed between p and q are the neighbours on one side of the line. Their rows gain
    // 2·pi and the row of d loses as much, once per crossed link.
    for (int s = cycle2(pSlot, vd.count); s != qSlot; s = cycle2(s, vd.count))
    {
      const int nb = vd.neighb[s];
      if (nb > 0 && nb < south)
        b[nb - 1] += 2.0 * M_PI;
      b[d - 1] -= 2.0 * M_PI;
    }
    p = d;
    d = q;
  }
}

void EqualAreaParametricMeshNewtonIterator::start_values(const IteratorSurfaceNet& net, double* x)
{
  const int V = net.nverts;
  if (V < 3 || static_cast<int>(net.vertices.size()) < V)
    throw std::runtime_error("start values: the net needs at least three vertices");
  const int n = V - 2;

  CompRows m;
  generate_matrix(net, m);
  MV_Vector_double b(n, 0.0), solution(n, 0.0);
  set_lati_rhs(net, b.data());
  SolveLaplace(m, solution, b);
  // The latitudes must be copied out here, as the second solve writes the longitudes into the same
  // vector.
  std::vector<double> lat(solution.data(), solution.data() + n);

  modify_matrix(net, m);
  set_longi_rhs(net, lat.data(), b.data());
  SolveLaplace(m, solution, b); // starts from the latitudes still in the vector

  for (int i = 0; i < V; ++i)
  {
    if (i == 0 || i == V - 1)
    {
      x[3 * i] = 0.0;
      x[3 * i + 1] = 0.0;
      x[3 * i + 2] = i == 0 ? 1.0 : -1.0;
      continue;
    }
    // Latitude runs from 0 at the north pole to pi at the south pole, so z is its cosine: pi/2
    // lies on the equator with z = 0.
    const double theta = lat[i - 1];
    const double phi = solution(i - 1);
    x[3 * i] = std::sin(theta) * std::cos(phi);
    x[3 * i + 1] = std::sin(theta) * std::sin(phi);
    x[3 * i + 2] = std::cos(theta);
  }
}
