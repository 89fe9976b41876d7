#ifndef TARNWICK_SPHERICALHARMONICCOEFFICIENTLIST_H
#define TARNWICK_SPHERICALHARMONICCOEFFICIENTLIST_H

// The coefficient list of a spherical-harmonic expansion: entry j holds the coefficients of basis
// function j for the x, y and z coordinates. A list of degree L has (L+1)^2 entries, ordered by
// degree and, within a degree, the order-0 term, then the cosine and sine terms of order 1, 2, ...
// Lists are always passed and returned by copy.

#include "itkPoint.h"

#include <vector>

namespace tarnwick
{

using ScalarType = double;
using CoefType = itk::Point<ScalarType, 3>;
using CoefListType = std::vector<CoefType>;

} // namespace tarnwick

#endif
