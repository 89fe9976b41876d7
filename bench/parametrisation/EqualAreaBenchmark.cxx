// Times the equal-area Newton iteration on the object of a label image.
//
//   EqualAreaBenchmark image [iterations=500] [label=1]
//
// Extracts the surface net of the voxels equal to label, computes the start map and iterates as
// the parametric mesh source does (until the error measure falls to 1e-8 or the iteration count is
// reached). The optimiser's progress lines are discarded; one line of figures goes to standard
// output: vertices, quads, seconds for the start map, iterations, seconds per iteration, the
// projected seconds for 500 iterations, the seconds of the whole run, mean iterations per solve
// (1: the solves are direct), the final error measure, the worst relative quad-area deviation
// from 4π/F (start and end), the smallest corner determinant relative to 4π/F, the folded corners
// left (the parametric mesh source refuses such a map), the inequalities activated as folds, the
// final difference step of the Jacobian and the area sum minus 4π. With EQUALAREA_BENCH_PROGRESS=1 in the
// environment the progress lines are kept (to compare the output of two builds).

#include "EqualAreaMapQuality.h"
#include "EqualAreaParametricMeshNewtonIterator.h"
#include "SurfaceNet.h"

#include "itkImage.h"
#include "itkImageFileReader.h"
#include "itkImageRegionConstIterator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{


// Sends standard output to /dev/null while alive.
class QuietStdout
{
public:
  QuietStdout()
  {
    std::fflush(stdout);
    m_Saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
    {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStdout()
  {
    std::fflush(stdout);
    if (m_Saved >= 0)
    {
      dup2(m_Saved, 1);
      close(m_Saved);
    }
  }

private:
  int m_Saved = -1;
};

} // namespace

int main(int argc, char** argv)
{
  if (argc < 2)
  {
    std::cerr << "usage: EqualAreaBenchmark image [iterations=500] [label=1]\n";
    return 2;
  }
  const int iterations = argc > 2 ? std::atoi(argv[2]) : 500;
  const int label = argc > 3 ? std::atoi(argv[3]) : 1;

  using ImageType = itk::Image<unsigned short, 3>;
  ImageType::Pointer image;
  try
  {
    auto reader = itk::ImageFileReader<ImageType>::New();
    reader->SetFileName(argv[1]);
    reader->Update();
    image = reader->GetOutput();
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cerr << "cannot read " << argv[1] << ": " << e.GetDescription() << "\n";
    return 1;
  }
  const auto size = image->GetLargestPossibleRegion().GetSize();
  TVoxelVolume volume(static_cast<int>(size[0]), static_cast<int>(size[1]), static_cast<int>(size[2]));
  unsigned char* voxel = volume.GetData();
  for (itk::ImageRegionConstIterator<ImageType> it(image, image->GetLargestPossibleRegion()); !it.IsAtEnd(); ++it)
    *voxel++ = it.Get() == label ? 255 : 0;

  const IteratorSurfaceNet net = MakeIteratorSurfaceNet(volume);
  if (net.nverts - net.nfaces != 2)
  {
    std::cerr << "the object is not one closed surface of sphere topology (V - F = " << net.nverts - net.nfaces << ")\n";
    return 1;
  }

  EqualAreaParametricMeshParameter parameters;
  std::vector<double> start(3 * static_cast<std::size_t>(net.nverts)), x(start.size());
  double startSeconds = 0.0, iterateSeconds = 0.0, measure = 1e6;
  int done = 0;
  long solves = 0, cgIterations = 0;
  int foldActivations = 0;
  double differenceStep = parameters.jacobianStep;
  {
    // EQUALAREA_BENCH_PROGRESS=1 keeps the optimiser's progress lines (to compare runs).
    const char* progress = std::getenv("EQUALAREA_BENCH_PROGRESS");
    std::unique_ptr<QuietStdout> quiet;
    if (!progress || std::string(progress) != "1")
      quiet.reset(new QuietStdout);
    const auto t0 = std::chrono::steady_clock::now();
    EqualAreaParametricMeshNewtonIterator optimiser(net, parameters);
    const auto t1 = std::chrono::steady_clock::now();
    optimiser.get_solution(start.data());
    while (done < iterations && measure > 1e-8)
    {
      ++done;
      measure = optimiser.iterate();
    }
    const auto t2 = std::chrono::steady_clock::now();
    optimiser.get_solution(x.data());
    startSeconds = std::chrono::duration<double>(t1 - t0).count();
    iterateSeconds = std::chrono::duration<double>(t2 - t1).count();
    solves = optimiser.solveCount();
    cgIterations = optimiser.solveIterationTotal();
    foldActivations = optimiser.foldActivations();
    differenceStep = optimiser.parameters().jacobianStep;
  }
  const AreaStats before = Areas(net, start);
  const AreaStats after = Areas(net, x);
  const int folds = EqualAreaParametricMeshNewtonIterator::count_folds(net, x.data());
  const double perIteration = done > 0 ? iterateSeconds / done : 0.0;
  std::printf("V %6d  F %6d  start %.3f s  iterations %4d  %.4f s/iteration  (500: %6.1f s)  total %6.1f s  it/solve %4.1f  "
              "error %.2e  worst area deviation %.2e (start %.2e)  min det %.2e of 4pi/F  folds %d  activated %d  "
              "step %.0e  area sum - 4pi %.1e\n",
              net.nverts, net.nfaces, startSeconds, done, perIteration, 500 * perIteration, startSeconds + iterateSeconds,
              solves > 0 ? static_cast<double>(cgIterations) / solves : 0.0, measure, after.worstRelative, before.worstRelative,
              after.smallestDeterminant / (4 * M_PI / net.nfaces), folds, foldActivations, differenceStep,
              after.sum - 4 * M_PI);
  return 0;
}
