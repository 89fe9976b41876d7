// The simplified description-length cost of a shape model and its gradients.

#include "CorvandExpectError.h"
#include "CorvandModelFixtures.h"
#include "itkMultiThreaderBase.h"

#include "vnl/algo/vnl_symmetric_eigensystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

using corvand::CalculatorType;
using corvand::CostFunctionType;
using corvandtest::ExpectError;
using MatrixType = vnl_matrix<double>;
using MatrixListType = std::vector<MatrixType>;

// The eigenvalues of D^T D / (n - 1), largest first, from a symmetric eigen-decomposition.
std::vector<double>
EigenValuesOf(const MatrixType & D)
{
  // Columns are shapes and rows are point coordinates, so this product is only n by n. Its nonzero
  // eigenvalues are those of the much larger D D^T / (n - 1).
  const MatrixType C = D.transpose() * D / static_cast<double>(D.columns() - 1);
  const vnl_symmetric_eigensystem<double> eigen(C);
  std::vector<double> values;
  // vnl returns eigenvalues in increasing order, so the loop walks backwards. Testing k before the
  // decrement lets an unsigned counter stop after index 0.
  for (unsigned int k = C.rows(); k-- > 0;)
    values.push_back(eigen.get_eigenvalue(k));
  return values;
}

// The description length of the first n - 1 eigenvalues.
double
DescriptionLength(const std::vector<double> & lambda, double cut)
{
  double cost = 0.0;
  // The last eigenvalue is left out because a model of n shapes has n - 1 modes. Writing k + 1 <
  // size instead of k < size - 1 keeps an empty list from wrapping around. With lambda = {4, 1, 0}
  // and cut 2 the sum is (1 + ln 2) + 0.5, about 2.19.
  for (std::size_t k = 0; k + 1 < lambda.size(); ++k)
    cost += lambda[k] >= cut ? 1.0 + std::log(lambda[k] / cut) : lambda[k] / cut;
  return cost;
}

// Keeps a cost function together with the calculator whose model it measures. The cost is created
// by its member initializer, before the constructor body hands it to the calculator, and the model
// is initialized before a test reads its matrices.
struct Model
{
  CostFunctionType::Pointer cost = CostFunctionType::New();
  CalculatorType::Pointer   calculator;

  explicit Model(const corvandtest::ShapeSet & set)
  {
    calculator = corvandtest::MakeCalculator(set, cost);
    calculator->InitializeModel();
  }
};

TEST(SimplifiedMDLCost, IsTheDescriptionLengthOfTheModelsEigenvalues)
{
  // Two shapes leave a single mode, so largest and smallest below are the same eigenvalue; five
  // shapes give four modes.
  for (const unsigned int n : { 2u, 5u })
  {
    Model model(corvandtest::Ellipsoids(n, 2, 1, 0.25));
    const MatrixType & D = model.calculator->GetModelMatrix();
    // Three coordinates for each of 42 surface points: 126 rows.
    ASSERT_EQ(D.rows(), 3u * 42u);
    ASSERT_EQ(D.columns(), n);
    const std::vector<double> lambda = EigenValuesOf(D);
    for (unsigned int k = 0; k + 1 < n; ++k)
      EXPECT_NEAR(model.calculator->GetEigenValue(k), lambda[k], 1e-10 * lambda[0]) << "n " << n << " mode " << k;

    // Cuts below every eigenvalue, above every one, between them and at one of them exactly
    // (where both branches of the cost meet).
    const double largest = lambda[0];
    const double smallest = lambda[n - 2];
    // At an eigenvalue both branches give 1, so it does not matter if rounding puts the two
    // computations on different sides of the cut.
    for (const double cut : { 0.1 * smallest, 10.0 * largest, std::sqrt(largest * smallest),
                              model.calculator->GetEigenValue(n - 2) })
    {
      model.cost->SetVarianceCut(cut);
      EXPECT_NEAR(model.cost->GetValue(), DescriptionLength(lambda, cut), 1e-9 * (n - 1)) << "n " << n << " cut " << cut;
    }
    // With the cut at the largest eigenvalue that mode costs exactly 1, which is the whole cost
    // for two shapes.
    model.cost->SetVarianceCut(model.calculator->GetEigenValue(0));
    EXPECT_NEAR(model.cost->GetValue(), n == 2 ? 1.0 : DescriptionLength(lambda, lambda[0]), 1e-12);
  }

  // The cut can be read and set before the cost has a model.
  auto cost = CostFunctionType::New();
  EXPECT_EQ(cost->GetVarianceCut(), 1.0);
  cost->SetVarianceCutForModelRadius(1.0);
  EXPECT_DOUBLE_EQ(cost->GetVarianceCut(), 0.09);
}

// E_k[i][j] is the derivative of lambda_k along probe column j of shape i, and the prepared cost
// derivative that of the cost, both times sqrt(n - 1).
TEST(SimplifiedMDLCost, GradientsMatchFiniteDifferences)
{
  constexpr unsigned int n = 5;
  Model model(corvandtest::Ellipsoids(n, 2, 1, 0.25));
  const MatrixType & D = model.calculator->GetModelMatrix();
  // A cut between the eigenvalues: both branches of the cost count.
  model.cost->SetVarianceCut(std::sqrt(model.calculator->GetEigenValue(0) * model.calculator->GetEigenValue(n - 2)));
  std::mt19937 random(3);
  // Probes are scaled to the largest entry of D, so that epsilon below is a step relative to the
  // size of the data.
  std::normal_distribution<double> normal(0.0, D.absolute_value_max());
  // One matrix per shape, with the rows of D. Four columns are two parameters with a positive and
  // a negative probe each.
  MatrixListType probes(n, MatrixType(D.rows(), 4));
  for (MatrixType & G : probes)
    for (double & value : G)
      value = normal(random);
  model.cost->PrepareGradients(probes);
  std::vector<MatrixType> E;
  for (unsigned int k = 0; k + 1 < n; ++k)
    E.push_back(model.cost->GetEigenValueGradients(k, probes));

  const double epsilon = 1e-5;
  // Both sides of the difference use this same cut, so the cost changes through the eigenvalues
  // alone.
  const double cut = model.cost->GetVarianceCut();
  for (const unsigned int i : { 0u, 2u, 4u })
    for (unsigned int j = 0; j < 4; ++j)
    {
      // The steps go into copies: D refers to the calculator's own matrix, which the prepared
      // gradients belong to.
      MatrixType plus = D;
      MatrixType minus = D;
      for (unsigned int r = 0; r < D.rows(); ++r)
      {
        plus[r][i] += epsilon * probes[i][r][j];
        minus[r][i] -= epsilon * probes[i][r][j];
      }
      const std::vector<double> up = EigenValuesOf(plus);
      const std::vector<double> down = EigenValuesOf(minus);
      for (unsigned int k = 0; k + 1 < n; ++k)
      {
        // Central difference, whose error shrinks with epsilon squared. The factor sqrt(n - 1),
        // here 2, matches the scaling of the computed gradients.
        const double derivative = (up[k] - down[k]) / (2.0 * epsilon) * std::sqrt(n - 1.0);
        EXPECT_NEAR(E[k][i][j], derivative, 1e-6 * std::abs(derivative) + 1e-12)
          << "shape " << i << " probe " << j << " mode " << k;
      }
      const double derivative =
        (DescriptionLength(up, cut) - DescriptionLength(down, cut)) / (2.0 * epsilon) * std::sqrt(n - 1.0);
      // (Looser: an eigenvalue near the cut meets the kink of the cost's derivative.)
      EXPECT_NEAR(model.cost->GetCostDerivative(i, j), derivative, 1e-4 * std::abs(derivative) + 1e-9)
        << "shape " << i << " probe " << j;
    }
}

// A probe along the first mode's direction u_0 changes only lambda_0; its sign decides which
// probe direction lowers the cost.
TEST(SimplifiedMDLCost, GradientTakesTheProbeDirectionThatLowersTheCost)
{
  constexpr unsigned int n = 4;
  Model model(corvandtest::Ellipsoids(n, 2, 1, 0.25));
  const MatrixType & U = model.calculator->GetSVDMatrixU();
  const MatrixType & V = model.calculator->GetSVDMatrixV();
  const double sigma = model.calculator->GetSingularValue(0);
  const double lambda = model.calculator->GetEigenValue(0);
  // Half of lambda_0 puts the first mode on the logarithmic branch, where the cost changes by d
  // lambda / lambda. That is why the slope below divides by lambda.
  model.cost->SetVarianceCut(0.5 * lambda);
  const unsigned int shape = 1;
  const double v = V[shape][0];
  // The slope is proportional to v. Near zero its sign would be unreliable and the tolerances,
  // which scale with it, would vanish.
  ASSERT_GT(std::abs(v), 0.1);
  // The derivative of the cost along +u_0 in shape 1's column.
  const double slope = 2.0 * sigma * v / lambda;

  struct Case
  {
    double      positive; // multiple of u_0 in the positive probe's column
    double      negative; // and in the negative probe's
    double      expected; // the gradient, in units of |slope|
    const char * what;
  };
  // s * u_0 raises the cost and -s * u_0 lowers it. If slope is -2, s is -1, so a positive probe
  // of -s = +1 lowers the cost and the expected gradient is +2; the same gain from the negative
  // probe alone gives -2.
  const double s = slope > 0 ? 1.0 : -1.0;
  const Case cases[] = {
    { -s, -s, 1.0, "both directions lower the cost: the positive one wins" },
    { -s, s, 1.0, "only the positive direction lowers the cost" },
    { s, -s, -1.0, "only the negative direction lowers the cost" },
    { s, s, 0.0, "neither direction lowers the cost" },
    { 0.0, 0.0, 0.0, "the probes change nothing" },
  };
  for (const Case & c : cases)
  {
    MatrixListType probes(n, MatrixType(U.rows(), 4, 0.0));
    for (unsigned int r = 0; r < U.rows(); ++r)
    {
      // Parameter j has its positive probe in column 2j and its negative one in column 2j + 1.
      // Column 2 stays zero.
      probes[shape][r][0] = c.positive * U[r][0];
      probes[shape][r][1] = c.negative * U[r][0];
      probes[shape][r][3] = -s * U[r][0]; // parameter 1: only its negative probe lowers the cost
    }
    model.cost->PrepareGradients(probes);
    EXPECT_NEAR(model.cost->GetGradient(shape, 0), c.expected * std::abs(slope), 1e-9 * std::abs(slope)) << c.what;
    const auto vector = model.cost->GetGradientVector(shape, 0);
    EXPECT_EQ(vector[0], model.cost->GetGradient(shape, 0)) << c.what;
    EXPECT_NEAR(vector[1], -std::abs(slope), 1e-9 * std::abs(slope)) << c.what;
    // Four columns hold parameters 0 and 1, so the third component has no probes and must be zero.
    EXPECT_EQ(vector[2], 0.0) << c.what;
    // The other shapes have zero probes and must not pick up shape 1's gradient.
    EXPECT_EQ(model.cost->GetGradient(0, 0), 0.0) << c.what;
  }
}

TEST(SimplifiedMDLCost, GradientsAreTheSameForEveryNumberOfThreads)
{
  constexpr unsigned int n = 6;
  // The thread default is global to the process, so it is put back after the loop for the tests
  // that follow.
  const unsigned int saved = itk::MultiThreaderBase::GetGlobalDefaultNumberOfThreads();
  std::vector<std::vector<double>> derivatives;
  // 16 is more threads than there are shapes.
  for (const unsigned int threads : { 1u, 3u, 16u })
  {
    itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(threads);
    Model model(corvandtest::Ellipsoids(n, 2, 1, 0.25));
    // Seeding inside the loop gives each thread count identical probes.
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    MatrixListType probes(n, MatrixType(model.calculator->GetModelMatrix().rows(), 40));
    for (MatrixType & G : probes)
      for (double & value : G)
        value = uniform(random);
    model.cost->PrepareGradients(probes);
    derivatives.emplace_back();
    for (unsigned int i = 0; i < n; ++i)
      for (unsigned int j = 0; j < 40; ++j)
        derivatives.back().push_back(model.cost->GetCostDerivative(i, j));
  }
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(saved);
  // Exact equality, not a tolerance: the way work is divided must not change even the rounding.
  EXPECT_TRUE(derivatives[1] == derivatives[0]);
  EXPECT_TRUE(derivatives[2] == derivatives[0]);
}

TEST(SimplifiedMDLCost, RefusesWhatItCannotCompute)
{
  const char * name = "SimplifiedMDLCostFunction";
  auto lonely = CostFunctionType::New();
  ExpectError([&] { lonely->GetValue(); }, name, "Model not set!");

  Model single(corvandtest::Ellipsoids(2));
  // The count is lowered after the model was built, so the cost has to check it when asked for a
  // value.
  single.calculator->SetNumberOfInputs(1);
  ExpectError([&] { single.cost->GetValue(); }, name, "The model has 1 shapes; at least two are needed!");

  Model model(corvandtest::Ellipsoids(3));
  const unsigned int rows = model.calculator->GetModelMatrix().rows();
  // This must come before the successful PrepareGradients below, as it expects that nothing is
  // prepared yet.
  ExpectError([&] { model.cost->GetGradient(0, 0); }, name, "Gradients not prepared!");
  ExpectError([&] { model.cost->PrepareGradients(MatrixListType(2, MatrixType(rows, 4))); }, name,
              "PrepareGradients: 2 probe matrices for 3 shapes!");
  ExpectError([&] { model.cost->PrepareGradients(MatrixListType(3, MatrixType(rows - 1, 4))); }, name,
              "PrepareGradients: the probe matrix of shape 0 is 125 by 4; 126 rows and 4 columns (an even number) are "
              "needed!");
  // Zero probes are enough here, since the checks that follow concern index ranges and not values.
  model.cost->PrepareGradients(MatrixListType(3, MatrixType(rows, 4, 0.0)));
  // Parameter 2 would start at column 2 * 2 = 4, one past the last of the four columns.
  ExpectError([&] { model.cost->GetGradient(0, 2); }, name, "No gradient of shape 0 from probe column 4 prepared!");
  ExpectError([&] { model.cost->GetGradient(3, 0); }, name, "No gradient of shape 3 from probe column 0 prepared!");
  // Three shapes have modes 0 and 1.
  ExpectError([&] { model.cost->GetEigenValueGradients(2, MatrixListType(3, MatrixType(rows, 4, 0.0))); }, name,
              "A model of 3 shapes has no mode 2!");
}

// The steps the gradients choose lower the cost: a warp step for every control point of every
// shape, then a rotation step for every shape.
TEST(SimplifiedMDLCost, StepsAlongTheGradientsLowerTheCost)
{
  auto cost = CostFunctionType::New();
  cost->SetVarianceCutForModelRadius(1.0);
  auto calculator = corvandtest::MakeCalculator(corvandtest::Ellipsoids(4, 2, 1, 0.2), cost);
  calculator->InitializeModel();
  const double before = cost->GetValue();
  calculator->OptimizeParameterizations();
  // The model is rebuilt after the parameterizations move, so that the next value describes the
  // moved shapes.
  calculator->BuildModel();
  const double warped = cost->GetValue();
  EXPECT_LT(warped, before);
  calculator->OptimizeParameterizationStarts();
  calculator->BuildModel();
  // Compared with the warped value rather than the first one, so the rotation step has to bring a
  // gain of its own.
  EXPECT_LT(cost->GetValue(), warped);
}

} // namespace
