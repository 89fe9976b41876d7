/*
 * Fills colour transfer functions supplied by the caller, each builder starting from a cleared map
 * so that it can be called again with new limits.
 */
#include "VellumorColorMaps.h"

#include <vtkColorTransferFunction.h>

namespace vellumor
{

namespace
{

void Clear(vtkColorTransferFunction* map)
{
  // Points left from an earlier build would still bend the colours: after thresholds 0.1 and then
  // 0.05, the one at 0.1 would remain.
  map->RemoveAllPoints();
  map->SetColorSpaceToHSV();
}

} // namespace

void BuildPValueMap(vtkColorTransferFunction* map, double threshold)
{
  Clear(map);
  map->AddHSVPoint(0.0, 0.0, 1.0, 1.0);
  // The last two arguments shape the interval up to the next point: with threshold 0.05, 0.06 is
  // already blue.
  map->AddHSVPoint(threshold, 0.27, 0.6, 0.97, 0.0, 1.0);
  map->AddHSVPoint(1.0, 0.6, 1.0, 1.0);
}

void BuildDistanceMap(vtkColorTransferFunction* map, double lo, double hi)
{
  Clear(map);
  map->AddHSVPoint(lo, 0.3, 1.0, 1.0);
  map->AddHSVPoint(hi, 0.0, 1.0, 1.0);
}

void BuildSignedDistanceMap(vtkColorTransferFunction* map, double lo, double whiteLo, double whiteHi, double hi)
{
  Clear(map);
  map->AddHSVPoint(lo, 0.0, 1.0, 1.0);
  map->AddHSVPoint(whiteLo, 0.27, 0.0, 1.0);
  map->AddHSVPoint(whiteHi, 0.27, 0.0, 1.0);
  map->AddHSVPoint(hi, 0.6, 1.0, 1.0);
}

void BuildROIMap(vtkColorTransferFunction* map, double a, double b)
{
  const double d = b - a;
  Clear(map);
  map->AddHSVPoint(a - d, 0.0, 1.0, 1.0);
  map->AddHSVPoint(a - 0.00001, 0.0, 1.0, 0.5);
  map->AddHSVPoint(a, 0.6, 1.0, 1.0);
  map->AddHSVPoint(a + d, 0.6, 1.0, 0.5);
}

} // namespace vellumor
