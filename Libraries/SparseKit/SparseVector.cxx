/*
 * Fills vectors and computes inner products and Euclidean norms; the norm is the root of a
 * vector's dot product with itself.
 */
#include "SparseVector.h"

#include <cmath>

MV_Vector_double& MV_Vector_double::operator=(double value)
{
  for (double& v : m_Data)
    v = value;
  return *this;
}

double dot(const MV_Vector_double& a, const MV_Vector_double& b)
{
  // With unequal lengths only the common leading elements count; an empty vector gives 0.
  const int n = a.size() < b.size() ? a.size() : b.size();
  const double* pa = a.data();
  const double* pb = b.data();
  // Four partial sums: the additions need not wait for one another.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int i = 0;
  for (; i + 3 < n; i += 4)
  {
    s0 += pa[i] * pb[i];
    s1 += pa[i + 1] * pb[i + 1];
    s2 += pa[i + 2] * pb[i + 2];
    s3 += pa[i + 3] * pb[i + 3];
  }
  // Adds the up to three leftover elements: for n = 7, indices 4 to 6.
  for (; i < n; ++i)
    s0 += pa[i] * pb[i];
  return (s0 + s1) + (s2 + s3);
}

double norm(const MV_Vector_double& a)
{
  return std::sqrt(dot(a, a));
}
