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
  locator->SetDataSet(surfaceData);
  locator->BuildLocator();

  auto reconstruction = shape::ReadMetaMesh<MeshType>(base + "KORVEL.meta");
  EXPECT_EQ(reconstruction->GetNumberOfPoints(), 1002u);
  EXPECT_EQ(reconstruction->GetNumberOfCells(), 2000u);
  double worst = 0;
  for (auto it = reconstruction->GetPoints()->Begin(); it != reconstruction->GetPoints()->End(); ++it)
  {
    double x[3] = {it.Value()[0], it.Value()[1], it.Value()[2]};
    double closest[3], dist2;
    vtkIdType cell;
    int sub;
    locator->FindClosestPoint(x, closest, cell, sub, dist2);
    worst = std::max(worst, std::sqrt(dist2));
  }
  EXPECT_LE(worst, 1.0) << "largest distance from the Spindrel surface, in voxels";

  for (const char* suffix : {"KORVEL_ellalign.meta", "_para.meta"})
    EXPECT_EQ(shape::ReadMetaMesh<MeshType>(base + suffix)->GetNumberOfPoints(), 1002u) << suffix;
}
