#ifndef VELLUMOR_COLORMAPS_H
#define VELLUMOR_COLORMAPS_H

// The viewer's four colour maps, all in HSV colour space. A point is (x: h, s, v); hue 0 is red,
// 0.27 yellow-green, 0.3 green, 0.6 blue; saturation 0 with value 1 is white. Each builder clears
// the map and adds its points.

class vtkColorTransferFunction;

namespace vellumor
{

// P value map: (0: 0, 1, 1); (p: 0.27, 0.6, 0.97) with mid-point 0 and sharpness 1; (1: 0.6, 1, 1).
// Values from 0 to p run from red to yellow-green, values above p jump straight to blue.
void BuildPValueMap(vtkColorTransferFunction* map, double threshold);

// Distance map: (lo: 0.3, 1, 1) green to (hi: 0, 1, 1) red.
void BuildDistanceMap(vtkColorTransferFunction* map, double lo, double hi);

// Signed distance map: (lo: 0, 1, 1) red; white from whiteLo to whiteHi; (hi: 0.6, 1, 1) blue.
// From an attribute range the white band is [0, 0.0001]; the command line gives [-alpha, alpha].
void BuildSignedDistanceMap(vtkColorTransferFunction* map, double lo, double whiteLo, double whiteHi, double hi);

// Region-of-interest map over a scalar range [a, b], d = b - a: (a - d: 0, 1, 1);
// (a - 0.00001: 0, 1, 0.5); (a: 0.6, 1, 1); (a + d: 0.6, 1, 0.5). Marked vertices fall into the
// red half, the others into the blue half.
void BuildROIMap(vtkColorTransferFunction* map, double a, double b);

} // namespace vellumor

#endif
