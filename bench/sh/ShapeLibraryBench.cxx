// Timings of the spherical-harmonic shape library: the coefficient fit at degree 12 for several
// surface sizes, the icosahedral mesh source at levels 20 and 40, and one whole expansion (fit with
// ellipsoid alignment plus the reconstruction and the ellipse-aligned reconstruction at level 20).

#include "ParametricMeshToKORVELSpatialObjectFilter.h"
#include "SphericalHarmonicMeshSource.h"

#include "itkMultiThreaderBase.h"

#include <chrono>
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <iostream>
#include <random>
#include <sstream>

using Filter = tarnwick::ParametricMeshToKORVELSpatialObjectFilter;
using Source = tarnwick::SphericalHarmonicMeshSource;
using MeshType = Filter::MeshType;

namespace
{
double
Now()
{
  // The epoch of steady_clock is arbitrary, so a single value means nothing; callers only subtract
  // two results. The clock cannot be set back, so a difference is never negative.
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// V points spread evenly over the unit sphere (a Fibonacci spiral), and a bumpy ellipsoid over them.
void
MakeSurface(unsigned int V, MeshType::Pointer& surface, MeshType::Pointer& para)
{
  surface = MeshType::New();
  para = MeshType::New();
  // The golden angle, about 2.4 radians (137.5 degrees), turns each point away from the last so
  // that the points do not line up in meridians.
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (unsigned int k = 0; k < V; ++k)
  {
    // Takes the middle of V slices of equal height, which cut equal areas from the sphere. For V =
    // 2000, z runs from 0.9995 to -0.9995; it never reaches a pole, so r stays above zero.
    const double z = 1.0 - (2.0 * k + 1.0) / V;
    const double r = std::sqrt(1.0 - z * z);
    const double phi = golden * k;
    MeshType::PointType p, s;
    p[0] = r * std::cos(phi);
    p[1] = r * std::sin(phi);
    p[2] = z;
    const double bump = 1.0 + 0.1 * std::sin(3 * p[0]) * std::cos(2 * p[1]) + 0.05 * p[2] * p[2];
    s[0] = 20.0 * p[0] * bump + 5.0;
    s[1] = 12.0 * p[1] * bump - 3.0;
    s[2] = 8.0 * p[2] * bump + 1.0;
    // Both meshes use the same id k: that is what pairs a surface point with its place on the
    // sphere.
    para->SetPoint(k, p);
    surface->SetPoint(k, s);
  }
}

// Returns the coefficients and hands the time back through seconds, which covers GenerateData
// alone and not the setup of the filter.
tarnwick::CoefListType
FitOnce(const MeshType* surface, const MeshType* para, bool align, double& seconds)
{
  Filter::Pointer filter = Filter::New();
  filter->SetInputSurfaceMesh(surface);
  filter->SetInputParametrizationMesh(para);
  filter->SetDegree(12);
  filter->SetParaEllipseAlignment(align);
  // The fit prints its normalisation lines; keep the figures readable.
  std::streambuf* old = std::cout.rdbuf();
  // Lives until the function returns, so std::cout must get its old buffer back before then.
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  const double t0 = Now();
  filter->GenerateData();
  seconds = Now() - t0;
  std::cout.rdbuf(old);
  return filter->GetCoefs();
}

double
Reconstruct(const tarnwick::CoefListType& coefs, unsigned int level)
{
  // Starts before the source is created, so construction and setup count here, unlike in FitOnce.
  const double t0 = Now();
  Source::Pointer source = Source::New();
  source->SetCoefs(coefs);
  source->SetLevel(level);
  source->Update();
  return Now() - t0;
}

// Keeps the smallest of the times that f returns, since other load on the machine can only
// lengthen a run. With repeats below 1 the result is the 1e30 start value.
double
Best(int repeats, const std::function<double()>& f)
{
  double best = 1e30;
  for (int i = 0; i < repeats; ++i)
    best = std::min(best, f());
  return best;
}
} // namespace

int
main()
{
  // Must come before the first filter is created, as ITK threaders take their default count at
  // construction.
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(1);
  std::printf("spherical-harmonic shape library, one thread, best of 3 runs\n");

  for (unsigned int V : { 2000u, 5000u, 20000u })
  {
    MeshType::Pointer surface, para;
    MakeSurface(V, surface, para);
    // Returns the time FitOnce measured, so copying the coefficients out is left out of the
    // figure.
    const double plain = Best(3, [&] {
      double s = 0;
      FitOnce(surface, para, false, s);
      return s;
    });
    const double aligned = Best(3, [&] {
      double s = 0;
      FitOnce(surface, para, true, s);
      return s;
    });
    std::printf("fit degree 12, V = %5u: %7.3f s without alignment, %7.3f s with ellipsoid alignment\n", V, plain,
                aligned);
  }

  MeshType::Pointer surface, para;
  MakeSurface(5000, surface, para);
  double unused = 0;
  // Fitted once, outside the timing, so the loop below measures reconstruction only.
  const tarnwick::CoefListType coefs = FitOnce(surface, para, true, unused);
  for (unsigned int level : { 20u, 40u })
  {
    const double s = Best(3, [&] { return Reconstruct(coefs, level); });
    // The point count comes from the formula for a subdivided icosahedron, not from the mesh:
    // level 20 gives 4002 and level 40 gives 16002.
    std::printf("mesh source degree 12, level %2u (%5u points): %7.3f s\n", level, 10 * level * level + 2, s);
  }

  // Has its own clock around filter setup, fit and both reconstructions, so the times returned by
  // Reconstruct are ignored.
  const double whole = Best(3, [&] {
    const double t0 = Now();
    Filter::Pointer filter = Filter::New();
    filter->SetInputSurfaceMesh(surface);
    filter->SetInputParametrizationMesh(para);
    filter->SetDegree(12);
    std::streambuf* old = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    filter->GenerateData();
    std::cout.rdbuf(old);
    Reconstruct(filter->GetCoefs(), 20);
    Reconstruct(filter->GetEllipseAlignCoef(), 20);
    return Now() - t0;
  });
  std::printf("whole expansion (V = 5000, degree 12, fit with alignment + 2 reconstructions at level 20): %7.3f s "
              "(goal < 1.5 s)\n",
              whole);
  return 0;
}
