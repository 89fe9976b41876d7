#ifndef SPARSEKIT_SPARSECG_H
#define SPARSEKIT_SPARSECG_H

// Preconditioned conjugate gradients for a symmetric positive definite matrix.
//
//   int CG(A, x, b, M, maxIterations, tolerance)
//
// x holds the start vector on entry and the solution on return. On return maxIterations holds the
// iterations done and tolerance the relative residual |r|/|b| reached (|b| = 0 counts as 1; the
// residual is the one carried by the iteration). The result is 0 when the residual fell to the
// tolerance, 1 when the iteration limit was reached first, and 2 when the iteration broke down
// (p·Ap <= 0 or r·z <= 0: the matrix or the preconditioner is not positive definite); x then holds
// the last finite iterate.
//
// Matrix needs mult(x, y) (y = A x); Preconditioner needs solve(r, z) (z = M⁻¹ r).

#include "SparseVector.h"

#include <cmath>

template <class Matrix, class Preconditioner>
int CG(const Matrix& A, MV_Vector_double& x, const MV_Vector_double& b, const Preconditioner& M,
       int& maxIterations, double& tolerance)
{
  const int n = b.size();
  if (x.size() != n)
    x.resize(n);
  double normb = norm(b);
  if (normb == 0.0)
    normb = 1.0;

  MV_Vector_double r(n), z(n), p(n), q(n);
  A.mult(x, q);
  for (int i = 0; i < n; ++i)
    r[i] = b[i] - q[i];
  double resid = norm(r) / normb;
  if (resid <= tolerance)
  {
    tolerance = resid;
    maxIterations = 0;
    return 0;
  }

  double* px = x.data();
  double* pr = r.data();
  double* pz = z.data();
  double* pp = p.data();
  double* pq = q.data();
  double rho1 = 0.0;
  for (int it = 1; it <= maxIterations; ++it)
  {
    M.solve(r, z);
    const double rho = dot(r, z);
    if (!(rho > 0.0) || !std::isfinite(rho))
    {
      tolerance = resid;
      maxIterations = it;
      return 2;
    }
    if (it == 1)
      for (int i = 0; i < n; ++i)
        pp[i] = pz[i];
    else
    {
      const double beta = rho / rho1;
      for (int i = 0; i < n; ++i)
        pp[i] = pz[i] + beta * pp[i];
    }
    A.mult(p, q);
    const double pAp = dot(p, q);
    if (!(pAp > 0.0) || !std::isfinite(pAp))
    {
      tolerance = resid;
      maxIterations = it;
      return 2;
    }
    const double alpha = rho / pAp;
    // Update x and r and take |r| in the same pass (the sum grouped as norm() groups it).
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 3 < n; i += 4)
    {
      px[i] += alpha * pp[i];
      px[i + 1] += alpha * pp[i + 1];
      px[i + 2] += alpha * pp[i + 2];
      px[i + 3] += alpha * pp[i + 3];
      const double r0 = pr[i] - alpha * pq[i];
      const double r1 = pr[i + 1] - alpha * pq[i + 1];
      const double r2 = pr[i + 2] - alpha * pq[i + 2];
      const double r3 = pr[i + 3] - alpha * pq[i + 3];
      pr[i] = r0;
      pr[i + 1] = r1;
      pr[i + 2] = r2;
      pr[i + 3] = r3;
      s0 += r0 * r0;
      s1 += r1 * r1;
      s2 += r2 * r2;
      s3 += r3 * r3;
    }
    for (; i < n; ++i)
    {
      px[i] += alpha * pp[i];
      pr[i] -= alpha * pq[i];
      s0 += pr[i] * pr[i];
    }
    resid = std::sqrt((s0 + s1) + (s2 + s3)) / normb;
    if (resid <= tolerance)
    {
      tolerance = resid;
      maxIterations = it;
      return 0;
    }
    rho1 = rho;
  }
  tolerance = resid;
  return 1;
}

#endif
