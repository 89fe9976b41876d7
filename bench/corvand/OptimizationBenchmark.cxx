// Times Corvand's optimisation on 20 ellipsoids of 2,562 points (semi-axes drawn from fixed ranges)
// whose sphere maps are turned by random rotations, with the 642 points of a subdivided
// icosahedron as landmarks. The thread count is the library's global default
// (ITK_GLOBAL_DEFAULT_NUMBER_OF_THREADS).
//
//   OptimizationBenchmark iteration [iterations=9]   main-phase iterations at level of detail 3:
//                                                     milliseconds per iteration and its parts
//   OptimizationBenchmark run                         the whole optimisation, to convergence

#include "CorvandFixtures.h"
#include "CorvandModelTypes.h"
#include "itkMultiThreaderBase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using corvand::CalculatorType;
using corvand::CostFunctionType;

double
Seconds(Clock::time_point from)
{
  return std::chrono::duration<double>(Clock::now() - from).count();
}

struct Problem
{
  CostFunctionType::Pointer cost = CostFunctionType::New();
  CalculatorType::Pointer   calculator = CalculatorType::New();
};

Problem
MakeProblem()
{
  constexpr unsigned int shapes = 20;
  std::mt19937 random(7);
  const corvandtest::Surface landmarks = corvandtest::Icosphere(3);

  Problem problem;
  problem.cost->SetVarianceCutForModelRadius(1.0);
  problem.calculator->SetCostFunction(problem.cost);
  problem.calculator->SetNumberOfInputs(shapes);
  problem.calculator->SetLandmarks(corvandtest::MakeIndexedMesh(
    { corvandtest::Rotated(landmarks.points, corvandtest::Rotation({ 1, 2, 3 }, 0.05)), landmarks.faces }));
  for (unsigned int i = 0; i < shapes; ++i)
  {
    const corvandtest::MappedSurface mapped = corvandtest::RandomMappedEllipsoid(4, random);
    auto shape = corvandtest::MakeSphericalMesh(mapped.surface, mapped.map);
    problem.calculator->SetInput(i, shape);
  }
  return problem;
}

// The median of the values.
double
Median(std::vector<double> values)
{
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void
TimeIterations(unsigned int iterations)
{
  Problem problem = MakeProblem();
  CalculatorType * calculator = problem.calculator;
  calculator->InitializeModel();
  calculator->SetLevelOfDetail(3);
  // The first iteration at a new level finds the output of every warp afresh: not counted.
  calculator->IterateMainPhase();

  // Per iteration: the whole and its parts (the machine is shared: the medians are reported).
  std::vector<double> total, warp, start, build, rotate;
  for (unsigned int k = 0; k < iterations; ++k)
  {
    const auto begin = Clock::now();
    auto t = begin;
    calculator->OptimizeParameterizations();
    warp.push_back(Seconds(t));
    t = Clock::now();
    calculator->BuildModel();
    double builds = Seconds(t);
    t = Clock::now();
    calculator->OptimizeParameterizationStarts();
    start.push_back(Seconds(t));
    t = Clock::now();
    calculator->BuildModel();
    builds += Seconds(t);
    build.push_back(builds);
    t = Clock::now();
    calculator->RotateParameterizationsAndLandmarks();
    rotate.push_back(Seconds(t));
    total.push_back(Seconds(begin));
  }
  std::printf("%2u threads: %7.1f ms per level-3 iteration (median of %u; fastest %.1f): warp probes and steps %.1f, "
              "rotation probes and steps %.1f, model builds %.1f, random rotation %.1f; cost %.6g\n",
              itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads(), 1e3 * Median(total), iterations,
              1e3 * *std::min_element(total.begin(), total.end()), 1e3 * Median(warp), 1e3 * Median(start),
              1e3 * Median(build), 1e3 * Median(rotate), problem.cost->GetValue());
}

void
TimeRun()
{
  Problem problem = MakeProblem();
  std::ostringstream log;
  std::streambuf * saved = std::cout.rdbuf(log.rdbuf());
  const auto begin = Clock::now();
  problem.calculator->Update();
  const double seconds = Seconds(begin);
  std::cout.rdbuf(saved);
  std::string initial, final;
  std::istringstream lines(log.str());
  for (std::string line; std::getline(lines, line);)
  {
    if (line.rfind("Initial costs = ", 0) == 0)
      initial = line.substr(16);
    if (line.rfind("Final costs = ", 0) == 0)
      final = line.substr(14);
  }
  std::printf("%2u threads: whole run %.1f s, %u iterations (%.1f ms each), cost %s -> %s\n",
              itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads(), seconds, problem.calculator->GetIteration(),
              1e3 * seconds / problem.calculator->GetIteration(), initial.c_str(), final.c_str());
}

} // namespace

int
main(int argc, char ** argv)
{
  itk::Object::GlobalWarningDisplayOff();
  const std::string what = argc > 1 ? argv[1] : "iteration";
  if (what == "iteration")
    TimeIterations(argc > 2 ? static_cast<unsigned int>(std::max(1, std::atoi(argv[2]))) : 9u);
  else if (what == "run")
    TimeRun();
  else
  {
    std::fprintf(stderr, "usage: %s iteration [iterations] | run\n", argv[0]);
    return 1;
  }
  return 0;
}
