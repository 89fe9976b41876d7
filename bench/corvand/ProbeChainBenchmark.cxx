// Times the optimiser's probe chain: Gaussian warp of a shape's sphere map, resampling at the
// landmarks from the shape's face cache, and the transform of the resampled points.
//
//   ProbeChainBenchmark [seconds per level=1]
//
// The shape is the long, bent, waisted test shape on 2,562 points with its conformal map; the
// landmarks are the 642 points of a subdivided icosahedron. At each level of detail the chain runs
// for every control point (after taking over the shape's cache, as the optimiser does) with the
// four probe directions, (+-0.005, 0) and (0, +-0.005), for about the given time. Prints per level
// the microseconds per chain and its parts (warp, resampling, transform), the same with the
// library's TransformMeshFilter in place of ours, and the microseconds per cache take-over.

#include "CorvandFixtures.h"
#include "itkConformalSphericalParameterizationFilter.h"
#include "itkGaussianWarpSphericalParameterizationFilter.h"
#include "itkRemeshParameterizedMeshFilter.h"
#include "itkScalableAffineTransform.h"
#include "itkTransformMeshFilter.h"
#include "itkTransformMeshPointsFilter.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace
{

using Clock = std::chrono::steady_clock;
using IndexedMeshType = corvand::IndexedMeshType;
using SphericalMeshType = corvand::SphericalMeshType;
using WarpType = itk::GaussianWarpSphericalParameterizationFilter<SphericalMeshType>;
using RemeshType = itk::RemeshParameterizedMeshFilter<SphericalMeshType, IndexedMeshType, IndexedMeshType>;
using TransformType = itk::ScalableAffineTransform<double, 3>;

double
Seconds(Clock::time_point from, Clock::time_point to)
{
  return std::chrono::duration<double>(to - from).count();
}

struct Timing
{
  double      chain = 0.0;     // warp + resampling + transform
  double      warp = 0.0;      // of which the warp
  double      transform = 0.0; // and the transform
  double      clone = 0.0;
  std::size_t probes = 0;
  std::size_t clones = 0;
};

// Runs the chain at the warp's level for about the given time, with the transform filter given.
template <typename TTransformFilter>
Timing
Run(WarpType * warp, RemeshType * model, RemeshType * probe, TTransformFilter * transform, double seconds)
{
  Timing timing;
  while (timing.chain + timing.clone < seconds)
  {
    for (int c = 0; c < warp->GetNumberOfControlPoints(); ++c)
    {
      warp->SetActiveControlPoint(static_cast<unsigned int>(c));
      const auto cloneStart = Clock::now();
      probe->CloneCache(model);
      timing.clone += Seconds(cloneStart, Clock::now());
      ++timing.clones;
      for (int j = 0; j < 4; ++j)
      {
        WarpType::DirectionType direction;
        direction.Fill(0.0);
        direction[j / 2] = j % 2 ? -0.005 : 0.005;
        warp->SetDirection(direction);
        const auto start = Clock::now();
        warp->Update();
        const auto warped = Clock::now();
        probe->Update();
        const auto resampled = Clock::now();
        transform->Update();
        const auto end = Clock::now();
        timing.chain += Seconds(start, end);
        timing.warp += Seconds(start, warped);
        timing.transform += Seconds(resampled, end);
        ++timing.probes;
      }
    }
  }
  return timing;
}

} // namespace

int
main(int argc, char ** argv)
{
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  itk::Object::GlobalWarningDisplayOff();

  const corvandtest::Surface surface = corvandtest::BentPeanut(4);
  auto conformal = itk::ConformalSphericalParameterizationFilter<IndexedMeshType, SphericalMeshType>::New();
  conformal->SetInput(corvandtest::MakeIndexedMesh(surface));
  conformal->Update();
  SphericalMeshType::Pointer shape = conformal->GetOutput();
  shape->DisconnectPipeline();
  const corvandtest::Surface sphere = corvandtest::Icosphere(3);
  auto landmarks = corvandtest::MakeIndexedMesh(
    { corvandtest::Rotated(sphere.points, corvandtest::Rotation({ 1, 2, 3 }, 0.5)), sphere.faces });

  auto model = RemeshType::New();
  model->SetInput(shape);
  model->SetLandmarks(landmarks);
  model->Update();
  shape->SetParameterizationModified(false);

  auto warp = WarpType::New();
  warp->SetInput(shape);
  auto probe = RemeshType::New();
  probe->SetInput(warp->GetOutput());
  probe->SetLandmarks(landmarks);
  auto transform = TransformType::New();
  transform->SetCenter(TransformType::InputPointType(0.5));
  transform->Rotate3D(TransformType::OutputVectorType(1.0), 0.3);
  transform->Scale(0.8, true);
  auto ours = itk::TransformMeshPointsFilter<IndexedMeshType, IndexedMeshType, TransformType>::New();
  ours->SetInput(probe->GetOutput());
  ours->SetTransform(transform);
  auto library = itk::TransformMeshFilter<IndexedMeshType, IndexedMeshType, TransformType>::New();
  library->SetInput(probe->GetOutput());
  library->SetTransform(transform);

  std::printf("%zu points, %zu landmarks\n", surface.points.size(), sphere.points.size());
  for (unsigned int level = 0; level <= WarpType::GetMaximumLevelOfDetail(); ++level)
  {
    warp->SetLevelOfDetail(level);
    const Timing a = Run(warp.GetPointer(), model.GetPointer(), probe.GetPointer(), ours.GetPointer(), seconds);
    const Timing b = Run(warp.GetPointer(), model.GetPointer(), probe.GetPointer(), library.GetPointer(), seconds);
    std::printf("level %u (%2d control points, sigma %.1f): %6.1f us per chain (warp %5.1f, resampling %5.1f, "
                "transform %4.1f = %4.1f%%); with TransformMeshFilter %6.1f us (transform %5.1f = %4.1f%%); "
                "cache take-over %4.1f us\n",
                level, warp->GetNumberOfControlPoints(), warp->GetSigma(), 1e6 * a.chain / a.probes,
                1e6 * a.warp / a.probes, 1e6 * (a.chain - a.warp - a.transform) / a.probes,
                1e6 * a.transform / a.probes, 100.0 * a.transform / a.chain, 1e6 * b.chain / b.probes,
                1e6 * b.transform / b.probes, 100.0 * b.transform / b.chain, 1e6 * a.clone / a.clones);
  }
  return 0;
}
