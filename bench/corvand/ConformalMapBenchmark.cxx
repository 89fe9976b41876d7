// Times the conformal sphere map of a generated shape.
//
//   ConformalMapBenchmark [level=5] [shape=ellipsoid|peanut] [runs=1]
//
// level is the subdivision of the icosahedron (5: 10,242 points); the ellipsoid has semi-axes
// 2, 1 and 0.5, the peanut is the long, bent, waisted test shape. Prints one line: points, faces,
// seconds per run, and the iteration counts of the Tutte and the harmonic stage.

#include "CorvandFixtures.h"
#include "itkConformalSphericalParameterizationFilter.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

int
main(int argc, char ** argv)
{
  const unsigned int level = argc > 1 ? static_cast<unsigned int>(std::atoi(argv[1])) : 5;
  const bool peanut = argc > 2 && std::strcmp(argv[2], "peanut") == 0;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 1;
  // Meshes with obtuse angles report every negative cotangent weight; the figures need none of it.
  itk::Object::GlobalWarningDisplayOff();

  const corvandtest::Surface surface =
    peanut ? corvandtest::BentPeanut(level) : corvandtest::Ellipsoid(level, 2.0, 1.0, 0.5);
  auto mesh = corvandtest::MakeIndexedMesh(surface);
  using FilterType = itk::ConformalSphericalParameterizationFilter<corvand::IndexedMeshType, corvand::SphericalMeshType>;

  double seconds = 0.0;
  unsigned int tutte = 0;
  unsigned int harmonic = 0;
  try
  {
    for (int run = 0; run < runs; ++run)
    {
      auto filter = FilterType::New();
      filter->SetInput(mesh);
      const auto start = std::chrono::steady_clock::now();
      filter->Update();
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      tutte = filter->GetNumberOfTutteIterations();
      harmonic = filter->GetNumberOfHarmonicIterations();
    }
  }
  catch (const itk::ExceptionObject & e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
  std::cout << surface.points.size() << " points, " << surface.faces.size() << " faces: " << seconds / runs
            << " s per map; Tutte stage " << tutte << " iterations, harmonic stage " << harmonic << " iterations"
            << std::endl;
  return 0;
}
