/*
 * Carries the source file, line and message of a failed evaluation as an ITK exception, so a
 * handler for itk::ExceptionObject catches it as well.
 */
#ifndef TARNWICK_SPHERICALHARMONICPOLYNOMIALEXCEPTION_H
#define TARNWICK_SPHERICALHARMONICPOLYNOMIALEXCEPTION_H

#include "itkMacro.h"

#include <string>

namespace tarnwick
{

// Errors of the spherical-harmonic evaluation and of the mesh source built on it.
class SphericalHarmonicPolynomialException : public itk::ExceptionObject
{
public:
  // Two string literals select this overload; the message can be left out only here, not in the
  // std::string form.
  SphericalHarmonicPolynomialException(const char* file, unsigned int line,
                                       const char* message = "Error in evaluating spherical harmonic polynomials");
  SphericalHarmonicPolynomialException(const std::string& file, unsigned int line,
                                       const std::string& message);
  ~SphericalHarmonicPolynomialException() noexcept override = default;
  const char* GetNameOfClass() const override { return "SphericalHarmonicPolynomialException"; }
};

} // namespace tarnwick

#endif
