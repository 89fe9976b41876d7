#ifndef TARNWICK_SPHERICALHARMONICPOLYNOMIAL_H
#define TARNWICK_SPHERICALHARMONICPOLYNOMIAL_H

// Real spherical-harmonic basis of the shape library and evaluation of an expansion.
//
// For degree l and order 0 <= m <= l:
//   N(l,m) = sqrt( (2l+1)/(4 pi) / ((l+m)!/(l-m)!) )
//   P(l,m)  associated Legendre function with the Condon-Shortley sign
//   order-0 term  N(l,0) P(l,0)(cos theta)
//   cosine term   N(l,m) P(l,m)(cos theta) cos(m phi)   (index l^2 + 2m - 1)
//   sine term     N(l,m) P(l,m)(cos theta) sin(m phi)   (index l^2 + 2m)
// The order-0 term of degree l has index l^2. There is no factor sqrt(2) on the m >= 1 terms.

#include "SphericalHarmonicCoefficientList.h"
#include "SphericalHarmonicPolynomialException.h"

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace tarnwick
{

// N(l,m) for 0 <= m <= l.
double SphericalHarmonicNormalization(unsigned int l, unsigned int m);

// Fills values[m] = N(l,m) P(l,m)(x) for m = 0..l, for every l = 0..L, stored at l(l+1)/2 + m,
// given x = cos(theta) and s = sin(theta) >= 0. norm must hold the table of N(l,m) in the same
// layout (see SphericalHarmonicNormalizationTable). values needs (L+1)(L+2)/2 entries.
void SphericalHarmonicNormalizationTable(unsigned int L, std::vector<double>& norm);
void SphericalHarmonicScaledLegendre(unsigned int L, double x, double s, const std::vector<double>& norm,
                                     double* values);

template <unsigned int TDimension = 3>
class SphericalHarmonicPolynomial
{
public:
  using CoefListType = tarnwick::CoefListType;

  SphericalHarmonicPolynomial() = default;

  // Stores a copy; throws for an empty list or points of another dimension than TDimension.
  void SetCoefs(const CoefListType& coeflist);
  // Highest degree that Evaluate may sum; not checked here.
  void SetDegree(unsigned int degree) { m_Degree = degree; }
  unsigned int GetDegree() const { return m_Degree; }

  // Sums degrees fromL..toL at the sphere point (phi, theta); out receives x, y, z.
  void Evaluate(unsigned int fromL, unsigned int toL, double phi, double theta, double* out) const;

  // P(l,m)(x); prints "Bad arguments in routine PLGNDR" and ends the process with status 1 for
  // m < 0, m > l or |x| > 1.
  static double plgndr_row(int l, int m, double x);
  // Product of the integers b+1 .. a, 1 when b >= a.
  static double fac_quot(int a, int b);

private:
  CoefListType m_Coefs;
  unsigned int m_Degree = 0;
  // Normalisation table (see SphericalHarmonicNormalizationTable), grown on demand.
  mutable std::vector<double> m_Norm;
  mutable std::vector<double> m_Values;
  mutable std::vector<double> m_Cos;
  mutable std::vector<double> m_Sin;
};

} // namespace tarnwick

#include "SphericalHarmonicPolynomial.hxx"

#endif
