// What the optimiser stands on: its singular value decomposition and the writer of its result
// meshes.

#include "CorvandFixtures.h"
#include "CorvandResultMesh.h"
#include "CorvandThinSVD.h"
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "vnl/algo/vnl_svd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using corvand::IndexedMeshType;

// The decomposition reproduces the matrix with orthonormal singular vectors and the singular
// values of the library's direct decomposition: for a tall matrix, one of lower rank (equal
// columns) and a wide one.
TEST(ThinSingularValueDecomposition, AgreesWithTheDirectDecomposition)
{
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  struct Case
  {
    unsigned int rows, columns;
    bool         repeatedColumns;
  };
  for (const Case c : { Case{ 300, 8, false }, Case{ 120, 6, true }, Case{ 3, 5, false } })
  {
    vnl_matrix<double> A(c.rows, c.columns);
    for (unsigned int r = 0; r < c.rows; ++r)
      for (unsigned int k = 0; k < c.columns; ++k)
        A[r][k] = c.repeatedColumns && k % 2 == 1 ? A[r][k - 1] : normal(random);
    vnl_matrix<double> U, V;
    vnl_vector<double> W;
    ASSERT_TRUE(corvand::ThinSingularValueDecomposition(A, U, W, V, 3));
    // The same numbers without threads.
    vnl_matrix<double> serialU, serialV;
    vnl_vector<double> serialW;
    ASSERT_TRUE(corvand::ThinSingularValueDecomposition(A, serialU, serialW, serialV));
    EXPECT_TRUE(U == serialU && W == serialW && V == serialV) << c.rows << "x" << c.columns;
    ASSERT_EQ(U.rows(), c.rows);
    ASSERT_EQ(U.columns(), c.columns);
    ASSERT_EQ(W.size(), c.columns);
    ASSERT_EQ(V.rows(), c.columns);
    vnl_svd<double> direct(A, 0.0);
    const double scale = direct.W(0);
    for (unsigned int k = 0; k < c.columns; ++k)
    {
      EXPECT_NEAR(W[k], direct.W(k), 1e-12 * scale) << c.rows << "x" << c.columns << " value " << k;
      if (k > 0)
      {
        EXPECT_LE(W[k], W[k - 1]);
      }
    }
    vnl_matrix<double> WV = V.transpose();
    for (unsigned int k = 0; k < c.columns; ++k)
      WV.scale_row(k, W[k]);
    EXPECT_LT((U * WV - A).absolute_value_max(), 1e-12 * scale) << c.rows << "x" << c.columns;
    const unsigned int rank = std::min(c.rows, c.columns);
    const vnl_matrix<double> UtU = U.extract(c.rows, rank).transpose() * U.extract(c.rows, rank);
    vnl_matrix<double> identity(rank, rank);
    identity.set_identity();
    EXPECT_LT((UtU - identity).absolute_value_max(), 1e-12) << c.rows << "x" << c.columns;
    identity.set_size(c.columns, c.columns);
    identity.set_identity();
    EXPECT_LT((V.transpose() * V - identity).absolute_value_max(), 1e-12) << c.rows << "x" << c.columns;
  }
}

// A result mesh: 42 points of an icosphere, with or without two feature values per point.
IndexedMeshType::Pointer
ResultMesh(bool features)
{
  auto mesh = corvandtest::MakeIndexedMesh(corvandtest::Ellipsoid(1, 2.0, 1.0, 0.5));
  if (features)
  {
    auto data = IndexedMeshType::PointDataContainer::New();
    for (unsigned int i = 0; i < mesh->GetNumberOfPoints(); ++i)
    {
      corvand::PixelType value;
      value[0] = 0.1 * i;
      value[1] = -1.0 / (i + 1.0);
      data->InsertElement(i, value);
    }
    mesh->SetPointData(data);
  }
  return mesh;
}

// Hidden temporary files left in a folder.
int
TemporaryFiles(const std::string & folder)
{
  int count = 0;
  for (const auto & entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().rfind(".~", 0) == 0;
  return count;
}

TEST(ResultMeshWriter, WritesOneMeshObjectWithItsPointsTrianglesAndFeatures)
{
  EXPECT_EQ(corvand::ResultFileName(7), "result007.meta");
  EXPECT_EQ(corvand::ResultFileName(1234), "result1234.meta");
  const std::string folder = shapetest::ScratchDir("results");
  corvand::ResultMeshWriter writer;

  // Without features: a mesh every Meta mesh reader opens, points with six significant digits.
  const auto plain = ResultMesh(false);
  std::string error;
  ASSERT_TRUE(writer.Write(plain, folder + "/result000.meta", error)) << error;
  const std::string text = shapetest::ReadFile(folder + "/result000.meta");
  EXPECT_EQ(text.rfind("ObjectType = Mesh\n", 0), 0u);
  const auto read = shape::ReadMetaMesh<shape::DoubleMeshType>(folder + "/result000.meta");
  ASSERT_EQ(read->GetNumberOfPoints(), 42u);
  ASSERT_EQ(read->GetNumberOfCells(), 80u);
  for (unsigned int i = 0; i < 42; ++i)
    for (unsigned int d = 0; d < 3; ++d)
      EXPECT_NEAR(read->GetPoint(i)[d], plain->GetPoint(static_cast<corvand::IndexType>(i))[d], 1e-5);
  auto cell = read->GetCells()->Begin();
  auto expected = plain->GetCells()->Begin();
  for (; cell != read->GetCells()->End(); ++cell, ++expected)
    EXPECT_TRUE(std::equal(cell.Value()->PointIdsBegin(), cell.Value()->PointIdsEnd(),
                           expected.Value()->PointIdsBegin()));

  // With features: per point its identifier and the two values, in binary, after the text.
  const auto withFeatures = ResultMesh(true);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(writer.Write(withFeatures, folder + "/result001.meta", error)) << error;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  const std::string binary = shapetest::ReadFile(folder + "/result001.meta");
  EXPECT_NE(binary.find("\nNPoints = 42\n"), std::string::npos);
  EXPECT_NE(binary.find("\nNPointData = 42\n"), std::string::npos);
  const std::size_t data = binary.find("\nPointData = \n") + 14;
  ASSERT_EQ(binary.size(), data + 42 * 20 + 1);
  for (unsigned int i = 0; i < 42; ++i)
  {
    std::int32_t id;
    double values[2];
    std::memcpy(&id, binary.data() + data + 20 * i, 4);
    std::memcpy(values, binary.data() + data + 20 * i + 4, 16);
    EXPECT_EQ(id, static_cast<std::int32_t>(i));
    EXPECT_EQ(values[0], 0.1 * i);
    EXPECT_EQ(values[1], -1.0 / (i + 1.0));
  }
  EXPECT_EQ(TemporaryFiles(folder), 0);
}

// A file that cannot be written completely (here: the file size limit, cutting the file early or
// by its last byte only) is reported, nothing is left behind and an older file of the name stays
// as it was; so does a folder that is missing.
TEST(ResultMeshWriter, ReportsAFileItCouldNotWrite)
{
  const std::string folder = shapetest::ScratchDir("limit");
  for (const bool features : { false, true })
  {
    const std::string target = folder + "/result000.meta";
    corvand::ResultMeshWriter whole;
    std::string error;
    ASSERT_TRUE(whole.Write(ResultMesh(features), target, error)) << error;
    const long size = static_cast<long>(std::filesystem::file_size(target));
    for (const long bytes : { 1000L, size - 1 })
    {
      shapetest::WriteFile(target, "older result\n");
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0)
      {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{ static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes) };
        setrlimit(RLIMIT_FSIZE, &limit);
        corvand::ResultMeshWriter writer;
        std::string problem;
        const bool written = writer.Write(ResultMesh(features), target, problem);
        _exit(!written && problem.rfind("the written file is incomplete", 0) == 0 ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0) << (features ? "with" : "without") << " features, limit " << bytes;
      EXPECT_EQ(shapetest::ReadFile(target), "older result\n");
      EXPECT_EQ(TemporaryFiles(folder), 0);
    }
  }
  corvand::ResultMeshWriter writer;
  std::string error;
  EXPECT_FALSE(writer.Write(ResultMesh(false), folder + "/missing/result000.meta", error));
  EXPECT_FALSE(error.empty());
}

} // namespace
