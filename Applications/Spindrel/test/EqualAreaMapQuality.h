#ifndef EQUALAREAMAPQUALITY_H
#define EQUALAREAMAPQUALITY_H

// How equal-area and fold-free a sphere map of a surface net is (shared by the tests and the
// benchmark).

#include "EqualAreaParametricMeshNewtonIterator.h"
#include "SurfaceNet.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct AreaStats
{
  double sum = 0.0;                   // spherical areas of all quads (4π for a map that covers once)
  double worstRelative = 0.0;         // largest |area - 4π/F| / (4π/F)
  double smallestDeterminant = 1e300; // smallest corner determinant (positive: no fold)
};

inline AreaStats Areas(const IteratorSurfaceNet& net, const std::vector<double>& x)
{
  AreaStats s;
  const double target = 4.0 * M_PI / net.nfaces;
  for (int q = 0; q < net.nfaces; ++q)
  {
    double d[4];
    const double a = EqualAreaParametricMeshNewtonIterator::spher_area4(x.data(), net.face(q), d);
    s.sum += a;
    s.worstRelative = std::max(s.worstRelative, std::fabs(a - target) / target);
    for (double v : d)
      s.smallestDeterminant = std::min(s.smallestDeterminant, v);
  }
  return s;
}

#endif
