// The parametric mesh source filter in process: outputs, spacing, start map, failures.

#include "itkBinaryMask3DEqualAreaParametricMeshSource.h"

#include "itkImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using ImageType = itk::Image<unsigned short, 3>;
using SourceType = itk::BinaryMask3DEqualAreaParametricMeshSource<ImageType>;
using MeshType = shape::FloatMeshType;

ImageType::Pointer MakeImage(int nx, int ny, int nz, double sx = 1, double sy = 1, double sz = 1)
{
  auto image = ImageType::New();
  ImageType::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(nx), static_cast<itk::SizeValueType>(ny), static_cast<itk::SizeValueType>(nz)}});
  image->SetRegions(region);
  const double spacing[3] = {sx, sy, sz};
  image->SetSpacing(spacing);
  const double origin[3] = {100, 200, 300}; // never added to the surface points
  image->SetOrigin(origin);
  image->Allocate(true);
  return image;
}

void Set(ImageType* image, int x, int y, int z, unsigned short v) { image->SetPixel({{x, y, z}}, v); }

// Runs the filter with standard output captured.
std::string RunQuietly(SourceType* source)
{
  std::ostringstream captured;
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  try
  {
    source->Update();
  }
  catch (...)
  {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return captured.str();
}

std::string FailureOf(SourceType* source)
{
  try
  {
    RunQuietly(source);
  }
  catch (const itk::BinaryMask3DEqualAreaParametricMeshSourceException& e)
  {
    EXPECT_STREQ(e.GetNameOfClass(), "BinaryMask3DEqualAreaParametricMeshSourceException");
    EXPECT_STREQ(e.GetLocation(), "Unknown");
    return e.GetDescription();
  }
  catch (const std::exception& e)
  {
    return std::string("wrong exception: ") + e.what();
  }
  return "no failure";
}

TEST(ParametricMeshSource, SingleVoxelWithSpacingGivesTwoDistinctMeshesOfTheSameCube)
{
  auto image = MakeImage(8, 8, 8, 2, 1, 1);
  Set(image, 3, 4, 5, 1);
  auto source = SourceType::New();
  EXPECT_STREQ(source->GetNameOfClass(), "BinaryMask3DEqualAreaParametricMeshSource");
  EXPECT_EQ(source->GetObjectValue(), 1);
  EXPECT_EQ(source->GetNumberOfIterations(), 500u);
  source->SetInput(image);
  source->SetNumberOfIterations(0);
  const std::string out = RunQuietly(source);
  EXPECT_NE(out.find("Euler Number ok = 2\n"), std::string::npos);
  EXPECT_NE(out.find("Computing done\n"), std::string::npos);
  EXPECT_EQ(source->GetEulerNum(), 2);

  MeshType* surf = source->GetSurfaceMesh();
  MeshType* para = source->GetParametrizationMesh();
  ASSERT_NE(surf, nullptr);
  ASSERT_NE(para, nullptr);
  EXPECT_NE(surf, para);
  ASSERT_EQ(surf->GetNumberOfPoints(), 8u);
  ASSERT_EQ(para->GetNumberOfPoints(), 8u);
  EXPECT_EQ(surf->GetNumberOfCells(), 12u);
  EXPECT_EQ(para->GetNumberOfCells(), 12u);
  std::set<float> xs, ys, zs;
  for (auto it = surf->GetPoints()->Begin(); it != surf->GetPoints()->End(); ++it)
  {
    xs.insert(it->Value()[0]);
    ys.insert(it->Value()[1]);
    zs.insert(it->Value()[2]);
  }
  EXPECT_EQ(xs, (std::set<float>{6, 8}));
  EXPECT_EQ(ys, (std::set<float>{4, 5}));
  EXPECT_EQ(zs, (std::set<float>{5, 6}));
  // triangles: quad i gives (v0 v1 v2) as cell 2i and (v2 v3 v0) as cell 2i+1
  for (unsigned q = 0; q < 6; ++q)
  {
    MeshType::CellAutoPointer a, b;
    ASSERT_TRUE(surf->GetCell(2 * q, a));
    ASSERT_TRUE(surf->GetCell(2 * q + 1, b));
    const auto* pa = a->PointIdsBegin();
    const auto* pb = b->PointIdsBegin();
    EXPECT_EQ(pa[2], pb[0]);
    EXPECT_EQ(pa[0], pb[2]);
  }
  // with no iterations the parametrisation is the start map, also kept as the initial mesh
  MeshType::PointType north, south;
  para->GetPoint(0, &north);
  para->GetPoint(7, &south);
  EXPECT_NEAR(north[2], 1.0, 1e-6);
  EXPECT_NEAR(south[2], -1.0, 1e-6);
  ASSERT_NE(source->GetInitParametricMesh(), nullptr);
  EXPECT_EQ(source->GetInitParametricMesh()->GetNumberOfPoints(), 8u);

  std::ostringstream printed;
  source->Print(printed);
  EXPECT_NE(printed.str().find("ObjectValue: 1\n"), std::string::npos);
  EXPECT_NE(printed.str().find("NumberOfInterations: 0\n"), std::string::npos);
}

TEST(ParametricMeshSource, FailuresThrowItsExceptionAndKeepThePreviousOutputs)
{
  auto source = SourceType::New();
  EXPECT_EQ(FailureOf(source), "BinaryMask3DEqualAreaParametricMeshSource : Binary image mask not set");

  auto constant = MakeImage(6, 6, 6);
  constant->FillBuffer(1);
  source->SetInput(constant);
  EXPECT_EQ(FailureOf(source), "BinaryMask3DEqualAreaParametricMeshSource : Image empty");

  auto image = MakeImage(10, 6, 6);
  Set(image, 2, 2, 2, 1);
  source->SetInput(image);
  source->SetNumberOfIterations(0);
  RunQuietly(source);
  const auto pointsBefore = source->GetSurfaceMesh()->GetNumberOfPoints();
  ASSERT_EQ(pointsBefore, 8u);

  Set(image, 6, 2, 2, 1);
  image->Modified();
  EXPECT_EQ(FailureOf(source), "Warning: Euler equation not satisfied. Euler Number : 16 - 12 = 4");
  EXPECT_EQ(source->GetEulerNum(), 4);
  EXPECT_EQ(source->GetSurfaceMesh()->GetNumberOfPoints(), pointsBefore);

  source->SetObjectValue(9);
  EXPECT_EQ(FailureOf(source), "Warning: Euler equation not satisfied. Euler Number : 0 - 0 = 0");

  // a start map of another net size
  source->SetObjectValue(1);
  Set(image, 6, 2, 2, 0);
  image->Modified();
  auto wrong = MeshType::New();
  for (unsigned i = 0; i < 5; ++i)
  {
    MeshType::PointType p;
    p[0] = 0;
    p[1] = 0;
    p[2] = 1;
    wrong->SetPoint(i, p);
  }
  source->SetInitParametricMesh(wrong);
  EXPECT_EQ(FailureOf(source), "BinaryMask3DEqualAreaParametricMeshSource : initial parametrisation has 5 points, the surface net 8");
  source->ClearInitParametricMesh();
  EXPECT_EQ(source->GetInitParametricMesh(), nullptr);
  EXPECT_EQ(FailureOf(source), "no failure");
}

TEST(ParametricMeshSource, StartMapOfOneRunRestartsTheNext)
{
  auto image = MakeImage(8, 8, 8);
  for (int z = 2; z <= 4; ++z)
    for (int y = 2; y <= 3; ++y)
      for (int x = 2; x <= 5; ++x)
        Set(image, x, y, z, 3);
  auto source = SourceType::New();
  source->SetInput(image);
  source->SetObjectValue(3);
  source->SetNumberOfIterations(5);
  RunQuietly(source);
  MeshType::Pointer start = source->GetInitParametricMesh();
  MeshType::Pointer result = MeshType::New();
  result->Graft(source->GetParametrizationMesh());

  // restarting from the final map with no iterations returns it unchanged
  auto again = SourceType::New();
  again->SetInput(image);
  again->SetObjectValue(3);
  again->SetNumberOfIterations(0);
  again->SetInitParametricMesh(result);
  const std::string out = RunQuietly(again);
  EXPECT_EQ(out.find("flag = "), std::string::npos);
  for (unsigned i = 0; i < result->GetNumberOfPoints(); ++i)
  {
    MeshType::PointType a, b;
    result->GetPoint(i, &a);
    again->GetParametrizationMesh()->GetPoint(i, &b);
    EXPECT_EQ(a, b);
  }
  EXPECT_NE(start.GetPointer(), nullptr);
}

// An optimiser that reports the given error measures, one per step (the last one repeated), and
// delivers the given positions.
struct ScriptedOptimiser
{
  std::vector<double> positions;
  std::vector<double> measures;
  unsigned int steps = 0;
  double iterate() { return measures[std::min<std::size_t>(steps++, measures.size() - 1)]; }
  void get_solution(double* x) const { std::copy(positions.begin(), positions.end(), x); }
};

TEST(ParametricMeshSource, AFoldedMapIsRefusedHoweverTheIterationEnded)
{
  TVoxelVolume volume(3, 3, 3);
  volume(1, 1, 1) = 255;
  const IteratorSurfaceNet net = MakeIteratorSurfaceNet(volume);
  std::vector<double> open(3 * static_cast<std::size_t>(net.nverts));
  testing::internal::CaptureStdout(); // the start values print their solver lines
  EqualAreaParametricMeshNewtonIterator::start_values(net, open.data());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(EqualAreaParametricMeshNewtonIterator::count_folds(net, open.data()), 0);
  std::vector<double> mirrored(open), broken(open);
  for (std::size_t i = 2; i < mirrored.size(); i += 3)
    mirrored[i] = -mirrored[i]; // every quad turned over: all 24 corners folded
  broken[4] = std::nan("");
  const double nan = std::nan("");

  struct Case
  {
    const char* name;
    const std::vector<double>& positions;
    std::vector<double> measures;
    unsigned int iterations;
    unsigned int steps;  // steps the loop makes
    const char* refusal; // start of the message, or nullptr: accepted
  } cases[] = {
    {"tolerance met on a folded map", mirrored, {1e-9}, 500, 1, "no fold-free sphere map within 1 iterations: 24 quad corners folded"},
    {"tolerance met after a few steps", mirrored, {1.0, 1e-3, 5e-9}, 500, 3, "no fold-free sphere map within 3 iterations: 24 quad"},
    {"a measure that is not a number", broken, {nan}, 500, 1, "no fold-free sphere map within 1 iterations: "},
    {"iterations run out", mirrored, {1.0}, 4, 4, "no fold-free sphere map within 4 iterations: 24 quad corners folded"},
    {"no iterations", mirrored, {1.0}, 0, 0, "no fold-free sphere map within 0 iterations: 24 quad corners folded"},
    {"tolerance met on a fold-free map", open, {1e-9}, 500, 1, nullptr},
    // The loop goes on past 5e-7 and stops at the first measure of 1e-8 or less.
    {"stops at a measure of exactly 1e-8", open, {1.0, 5e-7, 2e-8, 1e-8, 1e-9}, 500, 4, nullptr},
    {"iterations run out on a fold-free map", open, {1.0}, 4, 4, nullptr},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ScriptedOptimiser optimiser{c.positions, c.measures};
    std::vector<double> result;
    std::string failure;
    unsigned int steps = 0;
    try
    {
      steps = itk::EqualAreaParametricMeshSourceDetail::IterateToFoldFreeMap(optimiser, net, c.iterations, result);
    }
    catch (const itk::BinaryMask3DEqualAreaParametricMeshSourceException& e)
    {
      failure = e.GetDescription();
    }
    EXPECT_EQ(optimiser.steps, c.steps);
    if (c.refusal)
    {
      EXPECT_EQ(failure.rfind(std::string("BinaryMask3DEqualAreaParametricMeshSource : ") + c.refusal, 0), 0u) << failure;
    }
    else
    {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(steps, c.steps);
      EXPECT_EQ(result, c.positions);
    }
  }
}

// The filter's own stopping rule, read from its progress lines (each step that gets as far as
// the line search ends its line with the step length, the error measure and the tolerance ε).
// On this small ellipsoid the measure creeps from 1e-6 to 1e-8 over several steps, so a looser
// limit would end the run steps earlier, on a map that is less equal-area.
TEST(ParametricMeshSource, IteratesUntilTheErrorMeasureIsAtMost1e8)
{
  auto image = MakeImage(12, 12, 12);
  for (int z = 0; z < 12; ++z)
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x)
      {
        const double dx = (x - 6) / 3.0, dy = (y - 6) / 3.0, dz = (z - 6) / 2.0;
        if (dx * dx + dy * dy + dz * dz <= 1.0)
          Set(image, x, y, z, 1);
      }
  auto source = SourceType::New();
  source->SetInput(image);
  testing::internal::CaptureStdout(); // the optimiser prints with printf
  try
  {
    source->Update();
  }
  catch (...)
  {
    testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string number = "(-?[0-9]\\.[0-9]{3}e[-+][0-9]{2})";
  const std::regex ending(number + " +" + number + " +" + number + "$");
  std::vector<double> measures;
  std::istringstream lines(out);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_search(line, m, ending))
      measures.push_back(std::stod(m[2]));
  ASSERT_GE(measures.size(), 3u) << out;
  EXPECT_LE(measures.back(), 1e-8);
  for (std::size_t i = 0; i + 1 < measures.size(); ++i)
    EXPECT_GT(measures[i], 1e-8) << "step " << i << " of " << measures.size();
  // The fixture: the two steps before the last already lie at or below 1e-6.
  EXPECT_LE(measures[measures.size() - 3], 1e-6);
  EXPECT_LE(measures[measures.size() - 2], 1e-6);
}

TEST(ParametricMeshSource, RefusesANetWhoseEdgesLieInMoreThanTwoQuads)
{
  // One object of 89 voxels with edge-only contacts: its net is one piece with V - F = 2, but
  // some vertex pairs are joined by the edges of four quads, so it is no closed surface.
  const int voxels[] = {
    2, 1, 1, 3, 1, 1, 4, 1, 1, 2, 2, 1, 3, 2, 1, 4, 2, 1, 5, 2, 1, 3, 3, 1, 4, 3, 1, 5, 3, 1, 1, 4, 1, 2, 4, 1,
    4, 4, 1, 5, 4, 1, 1, 5, 1, 4, 5, 1, 2, 1, 2, 4, 1, 2, 2, 2, 2, 3, 2, 2, 2, 3, 2, 3, 3, 2, 4, 3, 2, 1, 4, 2,
    4, 4, 2, 3, 5, 2, 5, 5, 2, 1, 1, 3, 3, 1, 3, 1, 2, 3, 2, 2, 3, 3, 2, 3, 4, 2, 3, 5, 2, 3, 1, 3, 3, 3, 3, 3,
    4, 3, 3, 5, 3, 3, 1, 4, 3, 2, 4, 3, 3, 4, 3, 4, 4, 3, 5, 4, 3, 1, 5, 3, 2, 5, 3, 3, 5, 3, 4, 5, 3, 5, 5, 3,
    1, 1, 4, 2, 1, 4, 3, 1, 4, 4, 1, 4, 5, 1, 4, 2, 2, 4, 3, 2, 4, 4, 2, 4, 5, 2, 4, 1, 3, 4, 2, 3, 4, 3, 3, 4,
    4, 3, 4, 5, 3, 4, 1, 4, 4, 2, 4, 4, 3, 4, 4, 5, 4, 4, 1, 5, 4, 2, 5, 4, 3, 5, 4, 4, 5, 4, 2, 1, 5, 4, 1, 5,
    5, 1, 5, 2, 2, 5, 4, 2, 5, 5, 2, 5, 2, 3, 5, 4, 3, 5, 5, 3, 5, 1, 4, 5, 2, 4, 5, 3, 4, 5, 4, 4, 5, 5, 4, 5,
    1, 5, 5, 2, 5, 5, 3, 5, 5, 4, 5, 5, 5, 5, 5,
  };
  auto image = MakeImage(7, 7, 7);
  for (size_t i = 0; i + 2 < sizeof(voxels) / sizeof(voxels[0]); i += 3)
    Set(image, voxels[i], voxels[i + 1], voxels[i + 2], 1);
  auto source = SourceType::New();
  source->SetInput(image);
  source->SetNumberOfIterations(0);
  EXPECT_EQ(FailureOf(source), "Warning: surface net is not one closed surface (voxels touching along an edge only). "
                               "Euler Number : 212 - 210 = 2");
}

} // namespace
