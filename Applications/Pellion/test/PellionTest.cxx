#include "TestUtil.h"

#include "vtkPolyData.h"
#include "vtkPolyDataReader.h"
#include "vtkPolyDataWriter.h"
#include "vtkSmartPointer.h"
#include "vtkSphereSource.h"

#include <gtest/gtest.h>

namespace
{

using shapetest::Program;

std::string writeSphere(const std::string& dir)
{
  auto sphere = vtkSmartPointer<vtkSphereSource>::New();
  sphere->SetThetaResolution(16);
  sphere->SetPhiResolution(16);
  auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
  writer->SetInputConnection(sphere->GetOutputPort());
  writer->SetFileName((dir + "/sphere.vtk").c_str());
  writer->Write();
  return dir + "/sphere.vtk";
}

vtkSmartPointer<vtkPolyData> readPolyData(const std::string& file)
{
  auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
  reader->SetFileName(file.c_str());
  reader->Update();
  return reader->GetOutput();
}

TEST(Pellion, InfoSmoothAndDecimation)
{
  const std::string dir = shapetest::ScratchDir("ops");
  const std::string sphere = writeSphere(dir);
  const auto input = readPolyData(sphere);

  auto info = shapetest::Run({Program("Pellion"), sphere, dir + "/info.vtk", "-info", "-smooth"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(info.out, "Number of Points: " + std::to_string(input->GetNumberOfPoints()) + "\nNumber of Faces: " +
                        std::to_string(input->GetNumberOfCells()) + "\nOutput File: " + dir + "/info.vtk\n");
  // The written file is the legacy layout older readers take.
  EXPECT_EQ(shapetest::ReadFile(dir + "/info.vtk").rfind("# vtk DataFile Version 4.2\n", 0), 0u);

  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/smooth.vtk", "-smooth"}).exitCode, 0);
  EXPECT_EQ(readPolyData(dir + "/smooth.vtk")->GetNumberOfPoints(), input->GetNumberOfPoints());

  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/half.vtk", "-decimation", "0.5"}).exitCode, 0);
  EXPECT_LT(readPolyData(dir + "/half.vtk")->GetNumberOfCells(), input->GetNumberOfCells() * 3 / 4);
}

// A full disk (here a file-size limit) that cuts the output: the run fails and leaves nothing.
TEST(Pellion, OutputCutShortFailsAndLeavesNothing)
{
  const std::string dir = shapetest::ScratchDir("cut");
  const std::string sphere = writeSphere(dir);
  ASSERT_EQ(shapetest::Run({Program("Pellion"), sphere, dir + "/whole.vtk", "-smooth"}).exitCode, 0);
  const long long size = static_cast<long long>(shapetest::ReadFile(dir + "/whole.vtk").size());
  shapetest::ExpectCutWritesFail({Program("Pellion"), sphere, dir + "/out.vtk", "-smooth"}, {dir + "/out.vtk"},
                                 {0, size / 2, size - 1});
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
}

TEST(Pellion, FailuresWriteNothing)
{
  const std::string dir = shapetest::ScratchDir("fail");
  shapetest::WriteFile(dir + "/garbage.vtk", "not a poly data file\n");
  for (const std::string& input : {dir + "/missing.vtk", dir + "/garbage.vtk"})
  {
    auto r = shapetest::Run({Program("Pellion"), input, dir + "/out.vtk", "-smooth"});
    EXPECT_NE(r.exitCode, 0) << input;
    EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk")) << input;
  }
  auto usage = shapetest::Run({Program("Pellion"), "-help"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_EQ(usage.out, "Usage:\n" + Program("Pellion") +
                         " inputmesh/inputarray OutputFileName [options]\n"
                         "      -info                     Mesh information \n"
                         "      -smooth            \t\tMesh relaxation\n"
                         "      -decimation <double>\t\tMesh simplification with reduction factor\n");
  auto missingValue = shapetest::Run({Program("Pellion"), writeSphere(dir), dir + "/out.vtk", "-decimation"});
  EXPECT_EQ(missingValue.exitCode, 255);
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.vtk"));
}

} // namespace
