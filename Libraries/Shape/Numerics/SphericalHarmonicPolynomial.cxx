/*
 * Computes normalisation factors and normalised associated Legendre values for spherical
 * harmonics. The table is filled first and then passed to the Legendre routine; both use one
 * packed triangle, with degree l and order m at l(l+1)/2 + m.
 */
#include "SphericalHarmonicPolynomial.h"

namespace tarnwick
{

SphericalHarmonicPolynomialException::SphericalHarmonicPolynomialException(const char* file, unsigned int line,
                                                                           const char* message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

SphericalHarmonicPolynomialException::SphericalHarmonicPolynomialException(const std::string& file,
                                                                           unsigned int line,
                                                                           const std::string& message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

// Requires m <= l. The loop builds (l+m)! / (l-m)! without full factorials: l = 2, m = 1 gives 2 *
// 3 = 6 and sqrt(5 / (24 pi)), about 0.2575. For m = 0 the product stays 1.
double
SphericalHarmonicNormalization(unsigned int l, unsigned int m)
{
  double value = (2 * l + 1) / 4.0 / M_PI;
  double quot = 1.0;
  for (unsigned int i = l - m + 1; i <= l + m; ++i)
  {
    quot *= i;
  }
  return std::sqrt(value / quot);
}

void
SphericalHarmonicNormalizationTable(unsigned int L, std::vector<double>& norm)
{
  norm.resize((L + 1) * (L + 2) / 2);
  for (unsigned int l = 0; l <= L; ++l)
  {
    for (unsigned int m = 0; m <= l; ++m)
    {
      norm[l * (l + 1) / 2 + m] = SphericalHarmonicNormalization(l, m);
    }
  }
}

// Here s is the sine belonging to the cosine x; norm and values need (L+1)(L+2)/2 entries.
void
SphericalHarmonicScaledLegendre(unsigned int L, double x, double s, const std::vector<double>& norm, double* values)
{
  // Column by column in m: P(m,m), P(m+1,m), then the three-term recurrence in l.
  double pmm = 1.0;
  for (unsigned int m = 0; m <= L; ++m)
  {
    if (m > 0)
    {
      // Alternates the sign with m: P(2,2) = (-s)(-3s) = 3 s^2.
      pmm *= -(2.0 * m - 1.0) * s;
    }
    double p2 = pmm; // P(l-2, m) / P(m, m)
    values[m * (m + 1) / 2 + m] = norm[m * (m + 1) / 2 + m] * pmm;
    // P(L+1, L) would lie beyond the table.
    if (m == L)
    {
      break;
    }
    double p1 = x * (2.0 * m + 1.0) * pmm;
    values[(m + 1) * (m + 2) / 2 + m] = norm[(m + 1) * (m + 2) / 2 + m] * p1;
    for (unsigned int l = m + 2; l <= L; ++l)
    {
      // The recurrence runs on unnormalised values, as the factor changes with l. For l = 2, m = 0
      // it gives (3x * x - 1) / 2.
      const double pl = (x * (2.0 * l - 1.0) * p1 - (l + m - 1.0) * p2) / (l - m);
      values[l * (l + 1) / 2 + m] = norm[l * (l + 1) / 2 + m] * pl;
      p2 = p1;
      p1 = pl;
    }
  }
}

template class SphericalHarmonicPolynomial<3>;

} // namespace tarnwick
