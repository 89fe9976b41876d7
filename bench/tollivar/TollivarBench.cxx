// Times the permutation MANCOVA (group test, Roy) and the permutation correlation test on a
// generated study: N subjects on an icosphere of V points, with 1 thread and with all threads.
// Also checks that both thread counts give identical p-values and times the matrix-route
// evaluation for comparison.

#include "TollivarCore.h"
#include "TollivarTestData.h"

#include "MetaMeshIO.h"

#include <chrono>
#include <fstream>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

using namespace tollivar;

namespace
{

double seconds(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[])
{
  // The arguments are subjects, icosphere level, permutations and an optional output folder; they
  // are positional, so the folder needs the three before it.
  const unsigned N = argc > 1 ? std::atoi(argv[1]) : 40;
  const unsigned level = argc > 2 ? std::atoi(argv[2]) : 4;
  const unsigned perms = argc > 3 ? std::atoi(argv[3]) : 10000;
  const unsigned allThreads = DefaultThreadCount();

  const auto sphere = tollivartest::makeIcosphere(level, 10.0);
  const unsigned P = sphere.points.size();
  MeshList list;
  list.numSubjects = N;
  list.groupLabels.set_size(N, 1);
  list.independent.set_size(N, 1);
  list.scaleFactors.set_size(N, 1);
  list.scaleFactors.fill(1);
  MeshData meshes;
  meshes.numPoints = P;
  // One row per subject: x, y, z of each point in turn, then the age in the last column. With P =
  // 2562 that makes 7687 columns, the age at index 7686.
  meshes.data.set_size(N, 3 * P + 1);
  std::mt19937 gen(1);
  std::normal_distribution<double> noise(0, 0.02);
  for (unsigned i = 0; i < N; ++i)
  {
    // The first N / 2 subjects form group -1, the rest group 1; an odd N puts the extra subject in
    // the second group, so 5 splits into 2 and 3.
    list.groupLabels(i, 0) = i < N / 2 ? -1 : 1;
    (i < N / 2 ? list.numA : list.numB)++;
    // Spreads ages over 20 to 69 without random numbers: 20, 57, 44 and so on. As 37 and 50 share
    // no factor, they repeat only after 50 subjects.
    const double age = 20 + (i * 37) % 50;
    list.independent(i, 0) = age;
    list.meshPaths.push_back("case" + std::to_string(i) + ".meta");
    for (unsigned p = 0; p < P; ++p)
    {
      // Scales the point about the origin: noise, 2% more at the first 20 points for the second
      // group, and an age effect at points 1, 51, 101 and so on. Age 69 adds 0.012 there and age
      // 20 takes off 0.0125. Point 1 carries both effects.
      double f = 1 + noise(gen) + (p < 20 && i >= N / 2 ? 0.02 : 0.0) + (p % 50 == 1 ? (age - 45) / 2000 : 0.0);
      for (unsigned k = 0; k < 3; ++k)
        meshes.data(i, 3 * p + k) = sphere.points[p][k] * f + noise(gen);
    }
    meshes.data(i, 3 * P) = age;
  }
  meshes.referenceMesh = tollivartest::makeMesh(sphere.points, sphere.triangles);

  // With a folder given, the program writes the study and ends without timing anything.
  if (argc > 4)
  {
    // Write the study (meshes and a list with one independent variable) for a program run.
    const std::string dir = argv[4];
    std::ostringstream listText;
    listText << "#groupID scalingFactor meshfile age\n";
    for (unsigned i = 0; i < N; ++i)
    {
      auto points = MeshType::PointsContainer::New();
      for (unsigned p = 0; p < P; ++p)
      {
        MeshType::PointType q;
        for (int k = 0; k < 3; ++k)
          q[k] = meshes.data(i, 3 * p + k);
        points->InsertElement(p, q);
      }
      const std::string path = dir + "/" + list.meshPaths[i];
      shape::WriteMetaMesh<MeshType>(MeshWithPoints(meshes.referenceMesh, points), path);
      // Group labels -1 and 1 become 0 and 1 in the list, and the path includes the folder as it
      // was given.
      listText << (list.groupLabels(i, 0) == -1 ? 0 : 1) << " 1.0 " << path << " " << list.independent(i, 0) << "\n";
    }
    std::ofstream(dir + "/list.txt") << listText.str();
    return 0;
  }

  std::ostringstream sink;
  SurfaceProperties surface;
  // Computed once ahead of the timed loop, so its cost is in neither test's figure.
  compute_SurfaceProperties(list, meshes, surface, sink);

  std::cout << "Tollivar benchmark: N = " << N << " subjects, V = " << P << " points, " << perms
            << " permutations; all threads = " << allThreads << std::endl;
  std::cout << std::fixed << std::setprecision(2);

  std::vector<double> mancovaP[2], corrP[2];
  const unsigned threadCounts[2] = {1, allThreads};
  for (int t = 0; t < 2; ++t)
  {
    MancovaOptions o;
    o.numIndependent = 1;
    o.numPerms = perms;
    o.statisticType = Roy;
    o.numThreads = threadCounts[t];
    // A new source for each thread count, used by both tests in the same order, so that the two
    // passes start alike and their p-values can be compared.
    PermutationSource source;
    MancovaResult result;
    auto start = std::chrono::steady_clock::now();
    doMANCOVATesting(o, list, meshes, source, result, sink, sink);
    const double mancova = seconds(start);
    mancovaP[t] = result.rawP;

    CorrelationOptions co;
    co.numPerms = perms;
    co.numThreads = threadCounts[t];
    CorrelationResults cr;
    start = std::chrono::steady_clock::now();
    do_ScalarInteractionTest(co, list, meshes, surface, source, cr, sink, sink);
    const double correlation = seconds(start);
    // Joins the Pearson and Spearman p-values into one vector, so a single comparison covers both.
    corrP[t].assign(cr.pearsonProjP.begin(), cr.pearsonProjP.end());
    corrP[t].insert(corrP[t].end(), cr.spearmanDistP.begin(), cr.spearmanDistP.end());

    std::cout << "threads " << std::setw(2) << threadCounts[t] << ": MANCOVA (group test, Roy) " << std::setw(7)
              << mancova << " s wall; correlation test (permutations) " << std::setw(7) << correlation << " s wall"
              << std::endl;
  }
  // Compares exactly, without a tolerance: one differing bit pattern of a p-value, or a NaN, gives
  // NO.
  std::cout << "identical p-values with 1 and " << allThreads
            << " threads: " << ((mancovaP[0] == mancovaP[1] && corrP[0] == corrP[1]) ? "yes" : "NO") << std::endl;

  // The matrix route for the same work, estimated from a sample of permutations.
  {
    MancovaOptions o;
    o.numIndependent = 1;
    std::ostringstream err;
    const MancovaDesign d = BuildMancovaDesign(o, list, err);
    vnl_matrix<double> M, Pi, Y(N, 3), Theta(1, 3, 0.0);
    // Takes only C and X, which stay the same for every point, so it runs once and outside the
    // timed loop.
    precomputeStatisticQuantities(d.C, d.X, M, Pi);
    StatisticWork work;
    // At most 2562 points and 20 rounds, or 51240 evaluations. The rounds reuse the data
    // unpermuted, since only the cost of an evaluation is wanted.
    const unsigned samplePoints = std::min(P, 2562u), samplePerms = 20;
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (unsigned m = 0; m < samplePerms; ++m)
      for (unsigned p = 0; p < samplePoints; ++p)
      {
        for (unsigned i = 0; i < N; ++i)
          for (unsigned k = 0; k < 3; ++k)
            Y(i, k) = meshes.data(i, 3 * p + k);
        // The sum is used in the output below, so the compiler cannot drop the evaluations as
        // unused.
        sum += computeStatisticValue(d.C, Theta, d.X, Y, M, Pi, work, Roy);
      }
    // Includes filling Y. The estimate multiplies this by perms and P: 5 us with 10000
    // permutations and 2562 points would give about 128 s.
    const double perEvaluation = seconds(start) / (samplePerms * samplePoints);
    std::cout << "matrix route (reference), 1 thread: " << std::setprecision(1) << perEvaluation * 1e6
              << " us per statistic, about " << std::setprecision(0) << perEvaluation * perms * P
              << " s for the MANCOVA above" << (sum < 0 ? " " : "") << std::endl;
  }
  return 0;
}
