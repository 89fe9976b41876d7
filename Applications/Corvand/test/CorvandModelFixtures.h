#ifndef corvandtest_CorvandModelFixtures_h
#define corvandtest_CorvandModelFixtures_h

// Shape sets for the model and cost tests: ellipsoids on the icosphere's triangles whose semi-axes
// differ from shape to shape (so that every mode of the model has its own variance), each with the
// icosphere's directions as its spherical map, turned about a fixed axis by its own angle; the
// landmarks are a coarser icosphere, turned slightly off the shapes' vertex directions.

#include "CorvandFixtures.h"
#include "CorvandModelTypes.h"

#include <vector>

namespace corvandtest
{

struct ShapeSet
{
  std::vector<corvand::SphericalMeshType::Pointer> shapes;
  corvand::IndexedMeshType::Pointer                landmarks;
};

// n shapes at icosphere level `level`, landmarks at `landmarkLevel`; shape i's map is turned by
// i times `turn` radians.
inline ShapeSet
Ellipsoids(unsigned int n, unsigned int level = 2, unsigned int landmarkLevel = 1, double turn = 0.0)
{
  ShapeSet set;
  const Surface sphere = Icosphere(level);
  for (unsigned int i = 0; i < n; ++i)
  {
    const double a = 1.5 + 0.31 * i;
    const double b = 1.0 - 0.07 * i * i / n;
    const double c = 0.5 + 0.13 * ((3 * i) % n) / n;
    const auto map = Rotated(sphere.points, Rotation({ 1, -1, 2 }, turn * i));
    set.shapes.push_back(MakeSphericalMesh(Ellipsoid(level, a, b, c), map));
  }
  const Surface landmarks = Icosphere(landmarkLevel);
  set.landmarks = MakeIndexedMesh({ Rotated(landmarks.points, Rotation({ 1, 2, 3 }, 0.05)), landmarks.faces });
  return set;
}

// A calculator of the given kind with the cost and the shapes and landmarks of the set.
template <typename TCalculator = corvand::CalculatorType>
typename TCalculator::Pointer
MakeCalculator(const ShapeSet & set, corvand::CostFunctionType * cost)
{
  auto calculator = TCalculator::New();
  calculator->SetCostFunction(cost);
  calculator->SetNumberOfInputs(static_cast<unsigned int>(set.shapes.size()));
  calculator->SetLandmarks(set.landmarks);
  for (unsigned int i = 0; i < set.shapes.size(); ++i)
    calculator->SetInput(i, set.shapes[i]);
  return calculator;
}

} // namespace corvandtest

#endif
