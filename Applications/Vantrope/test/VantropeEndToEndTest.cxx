// End to end: a generated ellipsoid label image through Spindrel (surface and sphere map) and then
// Vantrope (expansion and correspondence meshes).

#include "MetaMeshIO.h"
#include "TestUtil.h"
#include "itkMeshTovtkPolyData.h"

#include <gtest/gtest.h>

#include "vtkCellLocator.h"
#include "vtkPolyData.h"
#include "vtkSmartPointer.h"

#include <cmath>
#include <regex>

using shapetest::RunResult;
using MeshType = shape::FloatMeshType;

TEST(VantropeEndToEnd, CorrespondenceMeshesLieOnTheSpindrelSurface)
{
  const std::string dir = shapetest::ScratchDir("endtoend");
  const std::string image = dir + "/ell.mha";
  shapetest::MakeLabelImage(image, {"--size", "40,34,28", "--ellipsoid", "20,17,14,13,9,6,1"});

  RunResult r = shapetest::Run({shapetest::Program("Spindrel"), image, "-outbase", dir + "/ell"}, "", 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string surf = dir + "/ell_surf.meta";
  const std::string para = dir + "/ell_para.meta";

  r = shapetest::Run({shapetest::Program("Vantrope"), surf, para, "-korvelDegree", "12", "-subdivLevel", "10", "-paraOut"}, "", 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The default output base is the surface file cut at its first ".".
  const std::string base = dir + "/ell_surf";

  auto surface = shape::ReadMetaMesh<MeshType>(surf);
  itkMeshTovtkPolyData converter;
  converter.SetInput(surface);
  vtkSmartPointer<vtkPolyData> surfaceData;
  surfaceData.TakeReference(converter.GetOutput());
  auto locator = vtkSmartPointer<vtkCellLocator>::New();
  // The locator measures to the nearest place on a triangle, not to the nearest vertex, so the
  // coarseness of the surface mesh doesn't add to the distance. The data set must be set before
  // the search structure is built.
  locator->SetDataSet(surfaceData);
  locator->BuildLocator();

  auto reconstruction = shape::ReadMetaMesh<MeshType>(base + "KORVEL.meta");
  // Subdivision level 10 gives 10 x 10^2 + 2 = 1002 points and 20 x 10^2 = 2000 triangles.
  EXPECT_EQ(reconstruction->GetNumberOfPoints(), 1002u);
  EXPECT_EQ(reconstruction->GetNumberOfCells(), 2000u);
  // The reconstruction has its own sampling and shares no vertex numbers with the surface, so it
  // is judged by distance alone.
  double worst = 0;
  for (auto it = reconstruction->GetPoints()->Begin(); it != reconstruction->GetPoints()->End(); ++it)
  {
    double x[3] = {it.Value()[0], it.Value()[1], it.Value()[2]};
    double closest[3], dist2;
    vtkIdType cell;
    int sub;
    // The result is a squared distance, hence the root before it is compared with a bound in
    // voxels.
    locator->FindClosestPoint(x, closest, cell, sub, dist2);
    worst = std::max(worst, std::sqrt(dist2));
  }
  EXPECT_LE(worst, 1.0) << "largest distance from the Spindrel surface, in voxels";

  // Both meshes are sampled at the same subdivision level as the reconstruction, so they have the
  // same number of points; the sphere mesh is there because of -paraOut.
  for (const char* suffix : {"KORVEL_ellalign.meta", "_para.meta"})
    EXPECT_EQ(shape::ReadMetaMesh<MeshType>(base + suffix)->GetNumberOfPoints(), 1002u) << suffix;
}

// A small object (7 voxels across, under 200 surface points) cannot carry the default degree 12:
// the fit is refused with the largest degree its surface supports, instead of a reconstruction
// hundreds of times the object's size; at that degree the reconstruction stays on the object.
TEST(VantropeEndToEnd, SmallObjectAtTooHighADegreeIsRefused)
{
  const std::string dir = shapetest::ScratchDir("small");
  const std::string image = dir + "/small.mha";
  shapetest::MakeLabelImage(image, {"--size", "16,16,16", "--ellipsoid", "7.5,7.5,7.5,3.5,3.5,3.5,1"});
  RunResult r = shapetest::Run({shapetest::Program("Spindrel"), image, "-outbase", dir + "/small", "-iter", "300"}, "", 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string surf = dir + "/small_surf.meta", para = dir + "/small_para.meta";

  r = shapetest::Run({shapetest::Program("Vantrope"), surf, para, "-outbase", dir + "/d12", "-subdivLevel", "10"}, "", 300);
  EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
  // The degree to use in the second run is taken from the program's own message, so the test
  // doesn't depend on how many surface points Spindrel produces. The match refers to characters
  // inside r.out, which must stay unchanged for as long as it is used.
  const std::smatch degree = [&] {
    std::smatch m;
    std::regex_search(r.out, m, std::regex("the fit of degree 12 is ill-posed: .* support degree ([0-9]+) at most"));
    return m;
  }();
  ASSERT_FALSE(degree.empty()) << r.out;
  // The refusal has to come before any output, so neither the mesh nor the coefficient file may
  // exist.
  EXPECT_FALSE(shapetest::FileExists(dir + "/d12KORVEL.meta"));
  EXPECT_FALSE(shapetest::FileExists(dir + "/d12KORVEL.coef"));

  // Copied into a string of its own before r is assigned again, because the next run replaces the
  // text the match points into.
  const std::string supported = degree[1];
  r = shapetest::Run({shapetest::Program("Vantrope"), surf, para, "-outbase", dir + "/ok", "-subdivLevel", "10",
                      "-korvelDegree", supported},
                     "", 300);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  auto reconstruction = shape::ReadMetaMesh<MeshType>(dir + "/okKORVEL.meta");
  // The object reaches from about 4 to 11 on each axis (7.5 plus and minus 3.5). The bounds 2 and
  // 14 leave the fit a few voxels of room and still catch a reconstruction that runs away.
  for (auto it = reconstruction->GetPoints()->Begin(); it != reconstruction->GetPoints()->End(); ++it)
    for (int c = 0; c < 3; ++c)
      ASSERT_TRUE(it.Value()[c] > 2.0 && it.Value()[c] < 14.0) << "point " << it.Index() << ": " << it.Value();
}
