/*
 * Holds a coefficient list and sums its real spherical-harmonic expansion at a point on the
 * sphere. Evaluate checks its inputs, fills a table of scaled Legendre values and the cosines and
 * sines of m phi, then adds up the terms degree by degree. SetCoefs and SetDegree may come in
 * either order, but both go before Evaluate, as the degree starts at 0. Evaluate is const yet
 * writes mutable buffers, so concurrent callers need an object each.
 */
#ifndef TARNWICK_SPHERICALHARMONICPOLYNOMIAL_HXX
#define TARNWICK_SPHERICALHARMONICPOLYNOMIAL_HXX

#include "SphericalHarmonicPolynomial.h"

namespace tarnwick
{

// Both checks come before the assignment, so a refused list leaves the earlier one in place.
template <unsigned int TDimension>
void
SphericalHarmonicPolynomial<TDimension>::SetCoefs(const CoefListType& coeflist)
{
  if (coeflist.empty())
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "The input coefficient list is empty!");
  }
  if (CoefType::PointDimension != TDimension)
  {
    throw SphericalHarmonicPolynomialException(
      __FILE__, __LINE__, "The dimension of the input coefficient list does not match the specified dimension!");
  }
  m_Coefs = coeflist;
}

template <unsigned int TDimension>
void
SphericalHarmonicPolynomial<TDimension>::Evaluate(unsigned int fromL, unsigned int toL, double phi, double theta,
                                                   double* out) const
{
  if (m_Coefs.empty())
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "Coefficients must be specified.");
  }
  if (toL < fromL)
  {
    throw SphericalHarmonicPolynomialException(
      __FILE__, __LINE__, "The starting degree should be smaller or equal to the ending degree.");
  }
  if (m_Degree < toL)
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__,
                                               "The evalueated degree mustn't exceed the size of the coefficients.");
  }
  // Degrees 0 to toL take (toL+1)^2 terms, so toL = 2 needs 9 entries; further entries are not
  // read.
  if (m_Coefs.size() < static_cast<size_t>(toL + 1) * (toL + 1))
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "Coefficients size mismatch.");
  }

  const size_t tableSize = static_cast<size_t>(toL + 1) * (toL + 2) / 2;
  // An entry's place l(l+1)/2 + m does not depend on the top degree, so a table built for a higher
  // toL also serves a lower one.
  if (m_Norm.size() < tableSize)
  {
    SphericalHarmonicNormalizationTable(toL, m_Norm);
  }
  m_Values.resize(tableSize);
  const double x = std::cos(theta);
  const double s = std::sqrt((1.0 - x) * (1.0 + x));
  SphericalHarmonicScaledLegendre(toL, x, s, m_Norm, m_Values.data());
  const std::vector<double>& values = m_Values;

  m_Cos.resize(toL + 1);
  m_Sin.resize(toL + 1);
  std::vector<double>& cosm = m_Cos;
  std::vector<double>& sinm = m_Sin;
  for (unsigned int m = 0; m <= toL; ++m)
  {
    cosm[m] = std::cos(m * phi);
    sinm[m] = std::sin(m * phi);
  }

  double sum[3] = { 0.0, 0.0, 0.0 };
  for (unsigned int l = fromL; l <= toL; ++l)
  {
    // For l = 2 the table row starts at 3 and base is 4: order 0 reads coefficient 4, m = 1 reads
    // 5 and 6, m = 2 reads 7 and 8.
    const double* v = &values[l * (l + 1) / 2];
    const unsigned int base = l * l;
    for (unsigned int c = 0; c < 3; ++c)
    {
      sum[c] += m_Coefs[base][c] * v[0];
    }
    for (unsigned int m = 1; m <= l; ++m)
    {
      const CoefType& cc = m_Coefs[base + 2 * m - 1];
      const CoefType& sc = m_Coefs[base + 2 * m];
      for (unsigned int c = 0; c < 3; ++c)
      {
        sum[c] += (cc[c] * cosm[m] + sc[c] * sinm[m]) * v[m];
      }
    }
  }
  for (unsigned int c = 0; c < TDimension && c < 3; ++c)
  {
    out[c] = sum[c];
  }
}

template <unsigned int TDimension>
double
SphericalHarmonicPolynomial<TDimension>::plgndr_row(int l, int m, double x)
{
  if (m < 0 || m > l || std::fabs(x) > 1.0)
  {
    std::cout << "Bad arguments in routine PLGNDR" << std::endl;
    std::exit(1);
  }
  double pmm = 1.0;
  if (m > 0)
  {
    const double s = std::sqrt((1.0 - x) * (1.0 + x));
    for (int i = 1; i <= m; ++i)
    {
      // The product becomes P(m,m); for m = 2 the factors -s and -3s give 3s^2.
      pmm *= -(2 * i - 1) * s;
    }
  }
  if (l == m)
  {
    return pmm;
  }
  double pmmp1 = x * (2 * m + 1) * pmm;
  if (l == m + 1)
  {
    return pmmp1;
  }
  double pll = 0.0;
  for (int ll = m + 2; ll <= l; ++ll)
  {
    // Recurrence upward in degree at fixed m, from the two degrees below; l = 2, m = 0 gives (3x*x
    // - 1)/2.
    pll = (x * (2 * ll - 1) * pmmp1 - (ll + m - 1) * pmm) / (ll - m);
    pmm = pmmp1;
    pmmp1 = pll;
  }
  return pll;
}

template <unsigned int TDimension>
double
SphericalHarmonicPolynomial<TDimension>::fac_quot(int a, int b)
{
  double result = 1.0;
  for (int i = b + 1; i <= a; ++i)
  {
    result *= i;
  }
  return result;
}

} // namespace tarnwick

#endif
