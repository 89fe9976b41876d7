/*
 * Wraps a std::vector of doubles behind int sizes and indices, so copying a vector copies its
 * elements. The free functions dot and norm read it through data().
 */
#ifndef SPARSEKIT_SPARSEVECTOR_H
#define SPARSEKIT_SPARSEVECTOR_H

// A dense vector of doubles with what the conjugate-gradient solver needs.

#include <cstddef>
#include <vector>

class MV_Vector_double
{
public:
  MV_Vector_double() = default;
  explicit MV_Vector_double(int n, double value = 0.0)
    : m_Data(n > 0 ? static_cast<std::size_t>(n) : 0u, value)
  {}

  int size() const { return static_cast<int>(m_Data.size()); }
  int dim() const { return size(); }

  // Indices run from 0 to size() - 1 and are not checked.
  double& operator()(int i) { return m_Data[static_cast<std::size_t>(i)]; }
  double operator()(int i) const { return m_Data[static_cast<std::size_t>(i)]; }
  double& operator[](int i) { return m_Data[static_cast<std::size_t>(i)]; }
  double operator[](int i) const { return m_Data[static_cast<std::size_t>(i)]; }

  double* data() { return m_Data.data(); }
  const double* data() const { return m_Data.data(); }

  // Sets every element to value.
  MV_Vector_double& operator=(double value);
  // Unlike std::vector::resize, this keeps no old elements: all become value, even when n is
  // unchanged. Zero or negative n empties the vector.
  void resize(int n, double value = 0.0) { m_Data.assign(n > 0 ? static_cast<std::size_t>(n) : 0u, value); }

private:
  std::vector<double> m_Data;
};

double dot(const MV_Vector_double& a, const MV_Vector_double& b);
double norm(const MV_Vector_double& a);

#endif
