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
  const int n = a.size() < b.size() ? a.size() : b.size();
  const double* pa = a.data();
  const double* pb = b.data();
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += pa[i] * pb[i];
  return s;
}

double norm(const MV_Vector_double& a)
{
  return std::sqrt(dot(a, a));
}
