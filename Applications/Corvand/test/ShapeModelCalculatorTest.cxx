// The statistical shape model calculator: the model it builds and its optimisation loop.

#include "CorvandExpectError.h"
#include "CorvandModelFixtures.h"
#include "itkMultiThreaderBase.h"
#include "itkRemeshParameterizedMeshFilter.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using corvand::CalculatorType;
using corvand::CostFunctionType;
using corvand::FeatureCalculatorType;
using corvand::IndexedMeshType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using shapetest::Lines;
using corvandtest::ShapeSet;
using RemeshType = itk::RemeshParameterizedMeshFilter<SphericalMeshType, IndexedMeshType, IndexedMeshType>;

// Gives shape i the same two feature values, (i + 1, -2 (i + 1)), at every point.
void
GiveConstantFeatures(ShapeSet & set)
{
  for (unsigned int i = 0; i < set.shapes.size(); ++i)
  {
    auto data = IndexedMeshType::PointDataContainer::New();
    for (unsigned int p = 0; p < set.shapes[i]->GetNumberOfPoints(); ++p)
    {
      corvand::PixelType value;
      value[0] = i + 1.0;
      value[1] = -2.0 * (i + 1.0);
      data->InsertElement(p, value);
    }
    set.shapes[i]->SetPointData(data);
  }
}

// Column i of the model matrix is shape i sampled at the landmarks, aligned, divided by its size
// in the tangent space of the mean (when automatic alignment is on) and less the mean.
TEST(ShapeModelCalculator, ModelColumnsAreTheAlignedSamplesLessTheMean)
{
  for (const bool automatic : { true, false })
  {
    const ShapeSet set = corvandtest::Ellipsoids(3, 2, 1, 0.3);
    auto cost = CostFunctionType::New();
    auto calculator = corvandtest::MakeCalculator(set, cost);
    calculator->SetUseAutomaticAlignment(automatic);
    calculator->InitializeModel();
    const auto & D = calculator->GetModelMatrix();
    ASSERT_EQ(D.rows(), 3u * 42u);
    ASSERT_EQ(D.columns(), 3u);
    auto * procrustes = calculator->GetProcrustesFilter();
    const IndexedMeshType * mean = procrustes->GetMean();
    for (unsigned int i = 0; i < 3; ++i)
    {
      const IndexedMeshType * aligned = procrustes->GetOutput(i);
      const double scale = automatic ? 1.0 / calculator->GetTangentSize(i) : 1.0;
      for (unsigned int k = 0; k < 42; ++k)
        for (unsigned int d = 0; d < 3; ++d)
          ASSERT_NEAR(D[3 * k + d][i],
                      scale * aligned->GetPoints()->ElementAt(k)[d] - mean->GetPoints()->ElementAt(k)[d], 1e-14)
            << (automatic ? "automatic" : "translation only") << " shape " << i << " landmark " << k;
      // Without automatic alignment the shapes are only moved (and brought to the mean's scale).
      const auto & matrix = procrustes->GetTransform(i)->GetMatrix();
      if (!automatic)
      {
        for (unsigned int r = 0; r < 3; ++r)
          for (unsigned int c = 0; c < 3; ++c)
            EXPECT_EQ(matrix[r][c], r == c ? matrix[0][0] : 0.0) << "shape " << i;
      }
    }
  }
}

// The feature model: rows 2k and 2k + 1 hold the two features at landmark k less their means over
// every shape and landmark. Constant features are interpolated exactly.
TEST(ShapeModelCalculator, FeatureModelColumnsAreTheFeaturesLessTheirMeans)
{
  ShapeSet set = corvandtest::Ellipsoids(4, 2, 1, 0.3);
  GiveConstantFeatures(set);
  auto cost = CostFunctionType::New();
  auto calculator = corvandtest::MakeCalculator<FeatureCalculatorType>(set, cost);
  calculator->InitializeModel();
  const auto & D = calculator->GetModelMatrix();
  ASSERT_EQ(D.rows(), 2u * 42u);
  ASSERT_EQ(D.columns(), 4u);
  EXPECT_DOUBLE_EQ(calculator->GetFeatureMeans()[0], 2.5);
  EXPECT_DOUBLE_EQ(calculator->GetFeatureMeans()[1], -5.0);
  for (unsigned int i = 0; i < 4; ++i)
    for (unsigned int k = 0; k < 42; ++k)
    {
      ASSERT_DOUBLE_EQ(D[2 * k][i], i + 1.0 - 2.5) << i << " " << k;
      ASSERT_DOUBLE_EQ(D[2 * k + 1][i], -2.0 * (i + 1.0) + 5.0) << i << " " << k;
    }
  // The resampled shapes carry the features.
  const auto * data = static_cast<const IndexedMeshType *>(calculator->GetOutputMesh(3))->GetPointData();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(data->Size(), 42u);
  EXPECT_DOUBLE_EQ(data->ElementAt(17)[1], -8.0);
}

// Resampling only: every output mesh is its shape sampled at the landmarks, with the landmark
// mesh's triangles; nothing is printed and no random number is drawn.
TEST(ShapeModelCalculator, SupersampleOnlyResamplesTheShapes)
{
  const ShapeSet set = corvandtest::Ellipsoids(3, 2, 1, 0.3);
  auto cost = CostFunctionType::New();
  auto calculator = corvandtest::MakeCalculator(set, cost);
  calculator->SetSupersampleOnly();
  std::srand(0);
  const int first = std::rand();
  std::srand(0);
  testing::internal::CaptureStdout();
  calculator->Update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::rand(), first);

  for (unsigned int i = 0; i < 3; ++i)
  {
    auto remesh = RemeshType::New();
    remesh->SetInput(set.shapes[i]);
    remesh->SetLandmarks(set.landmarks);
    remesh->Update();
    const IndexedMeshType * output = calculator->GetOutputMesh(i);
    ASSERT_EQ(output->GetNumberOfPoints(), 42u);
    EXPECT_EQ(output->GetCells(), set.landmarks->GetCells());
    for (unsigned int k = 0; k < 42; ++k)
      EXPECT_EQ(output->GetPoints()->ElementAt(k), remesh->GetOutput()->GetPoints()->ElementAt(k)) << i << " " << k;
  }
}

TEST(ShapeModelCalculator, ConstructionRestartsTheRandomSequence)
{
  std::srand(0);
  const int first = std::rand();
  std::srand(12);
  std::rand();
  auto calculator = CalculatorType::New();
  EXPECT_EQ(std::rand(), first);
}

TEST(ShapeModelCalculator, RefusesAnIncompleteConfiguration)
{
  const char * name = "StatisticalShapeModel3DCalculator";
  const ShapeSet set = corvandtest::Ellipsoids(2);
  auto cost = CostFunctionType::New();

  auto noCost = corvandtest::MakeCalculator(set, nullptr);
  ExpectError([&] { noCost->Update(); }, name, "Cost Function not set!");

  auto single = CalculatorType::New();
  single->SetCostFunction(cost);
  single->SetNumberOfInputs(1);
  single->SetLandmarks(set.landmarks);
  single->SetInput(0, set.shapes[0]);
  ExpectError([&] { single->Update(); }, name, "A model needs at least two shapes!");
  ExpectError([&] { single->SetInput(1, set.shapes[1]); }, name, "Shape 1 asked for; the calculator has 1 inputs!");

  auto missing = CalculatorType::New();
  missing->SetCostFunction(cost);
  missing->SetNumberOfInputs(2);
  missing->SetInput(0, set.shapes[0]);
  ExpectError([&] { missing->Update(); }, name, "Input 1 not set!");
  missing->SetInput(1, set.shapes[1]);
  ExpectError([&] { missing->Update(); }, name, "Landmarks not set!");
}

// The two phases of the optimisation and the levels of detail, on shapes that already correspond
// (the cost stays 0, up to rounding): the orientation phase ends at its first test, at iteration 10, and raises
// the reference cost by Convergence + 1, so the main phase's first test at iteration 50 only
// continues; every later test switches to the next level, and the test at level 3 ends the run.
// Without the orientation phase the first test already switches.
TEST(ShapeModelCalculator, OptimisationPhasesAndLevelsOfDetail)
{
  struct Case
  {
    bool        orientation;
    std::string switches; // the iterations after which the level rises
    unsigned int end;
  };
  for (const Case & c : { Case{ true, "100 150 200", 250 }, Case{ false, "50 100 150", 200 } })
  {
    ShapeSet set = corvandtest::Ellipsoids(1, 1, 1, 0.0);
    set.shapes.push_back(set.shapes[0]);
    set.shapes.push_back(set.shapes[0]);
    auto cost = CostFunctionType::New();
    auto calculator = corvandtest::MakeCalculator(set, cost);
    calculator->SetOptimizeParameterizationStart(c.orientation);
    testing::internal::CaptureStdout();
    calculator->Update();
    const std::vector<std::string> lines = Lines(testing::internal::GetCapturedStdout());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front().rfind("Initial costs = ", 0), 0u) << lines.front();
    std::string switches;
    bool orientationPhase = false;
    std::string previous;
    for (const std::string & line : lines)
    {
      if (line.rfind("Switching to level of detail ", 0) == 0)
        switches += (switches.empty() ? "" : " ") + previous.substr(10, previous.find(':') - 10);
      orientationPhase = orientationPhase || line == "Optimizing initial orientation.";
      if (line == "Finished optimizing orientation.")
      {
        EXPECT_EQ(previous.rfind("Iteration 10: costs = ", 0), 0u) << previous;
      }
      if (!line.empty())
        previous = line;
    }
    EXPECT_EQ(orientationPhase, c.orientation);
    EXPECT_EQ(switches, c.switches);
    EXPECT_EQ(calculator->GetIteration(), c.end);
    EXPECT_EQ(calculator->GetLevelOfDetail(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "Finished optimization at iteration " + std::to_string(c.end));
    ASSERT_EQ(lines.back().rfind("Final costs = ", 0), 0u) << lines.back();
    EXPECT_LT(std::stod(lines.back().substr(14)), 1e-20);
  }
}

// Iterations give the same parameterisations and landmarks, bit for bit, on any number of threads.
TEST(ShapeModelCalculator, IterationsAreTheSameOnEveryNumberOfThreads)
{
  const unsigned int saved = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  std::vector<std::vector<SphericalMeshType::SphericalMapType>> maps;
  std::vector<std::string> printed;
  for (const unsigned int threads : { 1u, 4u })
  {
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    auto cost = CostFunctionType::New();
    auto calculator = corvandtest::MakeCalculator(corvandtest::Ellipsoids(5, 2, 1, 0.2), cost);
    calculator->InitializeModel();
    testing::internal::CaptureStdout();
    for (unsigned int level = 0; level < 4; ++level)
    {
      calculator->SetLevelOfDetail(level);
      calculator->IterateMainPhase();
      std::cout << cost->GetValue() << std::endl;
    }
    printed.push_back(testing::internal::GetCapturedStdout());
    maps.emplace_back();
    for (unsigned int i = 0; i < 5; ++i)
      maps.back().push_back(calculator->GetOutputParameterization(i)->GetSphericalMap());
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved);
  EXPECT_EQ(printed[0], printed[1]);
  for (unsigned int i = 0; i < 5; ++i)
    EXPECT_TRUE(maps[0][i] == maps[1][i]) << "shape " << i;
}

// An error inside a shape's thread ends the run on the calling thread, after the notices of every
// shape, in shape order.
TEST(ShapeModelCalculator, AnErrorInAThreadReachesTheCaller)
{
  ShapeSet set = corvandtest::Ellipsoids(3, 2, 1, 0.2);
  // Shape 1's map covers only the upper hemisphere.
  for (auto & p : set.shapes[1]->GetSphericalMap())
    p[2] = std::abs(p[2]);
  const unsigned int saved = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(3);
  auto cost = CostFunctionType::New();
  auto calculator = corvandtest::MakeCalculator(set, cost);
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved);
  testing::internal::CaptureStdout();
  try
  {
    calculator->Update();
    ADD_FAILURE() << "no error";
  }
  catch (const itk::ExceptionObject & e)
  {
    const std::string description = e.GetDescription();
    EXPECT_NE(description.find("lies in no face of the spherical map! (shape 1)"), std::string::npos) << description;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Increasing threshold to: 1\nIncreasing threshold to: 2\nIncreasing threshold to: 4\n"
            "Increasing threshold to: 8\n");
}

// A cost that cannot prepare the shapes it is told to fail.
class FailingCost : public CostFunctionType
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(FailingCost);
  using Self = FailingCost;
  using Pointer = itk::SmartPointer<Self>;
  itkNewMacro(Self);

  std::vector<unsigned int> failing;

  void
  PrepareShapeGradients(unsigned int shape, const MatrixType & probeMatrix) override
  {
    for (const unsigned int i : failing)
      if (i == shape)
        throw itk::ExceptionObject(__FILE__, __LINE__, "cannot prepare", ITK_LOCATION);
    CostFunctionType::PrepareShapeGradients(shape, probeMatrix);
  }

protected:
  FailingCost() = default;
  ~FailingCost() override = default;
};

// A shape's steps run on whichever thread ends its probes last; when several shapes fail, the
// error of the first of them reaches the caller on any number of threads (the probes of six
// shapes are split among work items on 16 threads, not on one).
TEST(ShapeModelCalculator, AFailedStepNamesTheFirstShapeThatFailedOnAnyNumberOfThreads)
{
  const unsigned int saved = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  for (const unsigned int threads : { 1u, 16u })
  {
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    auto cost = FailingCost::New();
    auto calculator = corvandtest::MakeCalculator(corvandtest::Ellipsoids(6, 2, 1, 0.2), cost.GetPointer());
    calculator->InitializeModel();
    cost->failing = { 4, 1, 5 };
    for (unsigned int round = 0; round < 3; ++round)
    {
      try
      {
        calculator->OptimizeParameterizations();
        ADD_FAILURE() << threads << " threads: no error";
      }
      catch (const itk::ExceptionObject & e)
      {
        EXPECT_EQ(std::string(e.GetDescription()), "cannot prepare (shape 1)") << threads << " threads";
      }
    }
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved);
}

} // namespace
