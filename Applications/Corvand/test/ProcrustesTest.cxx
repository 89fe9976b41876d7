// Procrustes alignment of a shape set, and the point transform it applies.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandTypes.h"
#include "itkProcrustesAlign3DMeshFilter.h"
#include "itkTransformMeshFilter.h"
#include "itkTransformMeshPointsFilter.h"

#include "vnl/algo/vnl_determinant.h"
#include "vnl/algo/vnl_symmetric_eigensystem.h"
#include "vnl/vnl_matrix_fixed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{

using corvand::IndexedMeshType;
using corvandtest::ExpectError;
using corvandtest::Matrix3;
using corvandtest::Surface;
using corvandtest::Vec3;
using ProcrustesType = itk::ProcrustesAlign3DMeshFilter<IndexedMeshType, IndexedMeshType>;
using Points = std::vector<Vec3>;

// The triangles are those of the 42-point icosphere, so the list needs 42 points. Shapes built
// here differ in positions only and correspond point by point through their index.
IndexedMeshType::Pointer
MeshOf(const Points & points)
{
  return corvandtest::MakeIndexedMesh(Surface{ points, corvandtest::Icosphere(1).faces });
}

// s R x + t
Points
Similar(const Points & points, double s, const Matrix3 & r, const Vec3 & t)
{
  // Rotation comes first, then scale and shift, so t is not scaled: a rotated coordinate of 1 with
  // s = 2 and t = 3 becomes 5.
  Points result = corvandtest::Rotated(points, r);
  for (Vec3 & p : result)
    for (unsigned int k = 0; k < 3; ++k)
      p[k] = s * p[k] + t[k];
  return result;
}

// Runs the filter once over the shapes, in their order as inputs. The options are applied before
// Update, so they govern that run. An exception from Update passes through to the caller, which
// the tests of refused input depend on.
ProcrustesType::Pointer
Align(const std::vector<Points> & shapes, const std::function<void(ProcrustesType *)> & options = {})
{
  auto filter = ProcrustesType::New();
  filter->SetNumberOfInputs(static_cast<unsigned int>(shapes.size()));
  for (unsigned int i = 0; i < shapes.size(); ++i)
    filter->SetInput(i, MeshOf(shapes[i]));
  if (options)
    options(filter);
  filter->Update();
  return filter;
}

// The root of the summed squared distances of the points from the origin. No centroid is
// subtracted, so this measures the size of a shape only when the mesh is already centred.
double
FrobeniusNorm(const IndexedMeshType * mesh)
{
  double sum = 0.0;
  for (std::size_t k = 0; k < mesh->GetNumberOfPoints(); ++k)
    sum += mesh->GetPoints()->ElementAt(k).GetVectorFromOrigin().GetSquaredNorm();
  return std::sqrt(sum);
}

// Output 0 is the reference for the others, so two later outputs may differ from each other by up
// to twice the tolerance. The point count also comes from output 0, and the outputs must match it.
void
ExpectOutputsCoincide(ProcrustesType * filter, unsigned int n, double tolerance)
{
  for (unsigned int i = 1; i < n; ++i)
    for (std::size_t k = 0; k < filter->GetOutput(0)->GetNumberOfPoints(); ++k)
      for (unsigned int d = 0; d < 3; ++d)
        EXPECT_NEAR(filter->GetOutput(i)->GetPoints()->ElementAt(k)[d],
                    filter->GetOutput(0)->GetPoints()->ElementAt(k)[d], tolerance)
          << "input " << i << " point " << k;
}

// The rotation that best maps the centred points a onto the points b, in closed form: the
// eigenvector of the largest eigenvalue of the symmetric 4 x 4 matrix of Horn's quaternion method.
vnl_matrix_fixed<double, 3, 3>
HornRotation(const Points & a, const Points & b)
{
  // Sums of products of coordinate r of a with coordinate c of b. Because a is centred, a constant
  // shift of b adds nothing to these sums, so b need not be centred. Both lists must have the same
  // length and order.
  double S[3][3] = {};
  for (std::size_t k = 0; k < a.size(); ++k)
    for (unsigned int r = 0; r < 3; ++r)
      for (unsigned int c = 0; c < 3; ++c)
        S[r][c] += a[k][r] * b[k][c];
  vnl_matrix<double> N(4, 4);
  const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
               zy = S[2][1], zz = S[2][2];
  // For example, if S is diagonal with 3, 2, 1, this matrix is diagonal with 6, 0, -2, -4. The
  // largest value belongs to (1, 0, 0, 0), which is the identity rotation.
  const double rows[4][4] = { { xx + yy + zz, yz - zy, zx - xz, xy - yx },
                              { yz - zy, xx - yy - zz, xy + yx, zx + xz },
                              { zx - xz, xy + yx, -xx + yy - zz, yz + zy },
                              { xy - yx, zx + xz, yz + zy, -xx - yy + zz } };
  for (unsigned int r = 0; r < 4; ++r)
    for (unsigned int c = 0; c < 4; ++c)
      N(r, c) = rows[r][c];
  vnl_symmetric_eigensystem<double> eigen(N);
  // The eigenvector has unit length, which the formulas below need to give a rotation. Its sign is
  // arbitrary but harmless: every entry of R is a sum of products of two components, so q and -q
  // give the same R.
  const vnl_vector<double> q = eigen.get_eigenvector(3); // eigenvalues ascend
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  vnl_matrix_fixed<double, 3, 3> R;
  // A unit q gives a determinant of +1, so this fit cannot return a reflection. With w = z =
  // sqrt(0.5) and x = y = 0, the upper left block becomes 0, -1, 1, 0, a quarter turn about the z
  // axis.
  R(0, 0) = w * w + x * x - y * y - z * z;
  R(0, 1) = 2 * (x * y - w * z);
  R(0, 2) = 2 * (x * z + w * y);
  R(1, 0) = 2 * (x * y + w * z);
  R(1, 1) = w * w - x * x + y * y - z * z;
  R(1, 2) = 2 * (y * z - w * x);
  R(2, 0) = 2 * (x * z - w * y);
  R(2, 1) = 2 * (y * z + w * x);
  R(2, 2) = w * w - x * x - y * y + z * z;
  return R;
}

Points
Centred(const Points & points)
{
  // The centroid is accumulated in full before any point is moved. An empty list skips both loops
  // and comes back empty.
  Vec3 c{ 0, 0, 0 };
  for (const Vec3 & p : points)
    for (unsigned int k = 0; k < 3; ++k)
      c[k] += p[k] / static_cast<double>(points.size());
  Points result = points;
  for (Vec3 & p : result)
    for (unsigned int k = 0; k < 3; ++k)
      p[k] -= c[k];
  return result;
}

// Two noisy shapes: at convergence each transform is the closed-form similarity fit of its input
// onto the mean, and the two rotations differ by the closed-form fit of one input onto the other.
TEST(ProcrustesAlign3DMesh, TwoShapesAgreeWithTheClosedForm)
{
  const Points a = corvandtest::BentPeanut(1).points;
  Points b = Similar(a, 0.7, corvandtest::Rotation({ 1, -2, 0.5 }, 2.2), { 3, -1, 4 });
  // The noise rules out an exact fit, so the test compares true least-squares solutions instead of
  // just recovering the known similarity. The fixed seed repeats the same shape on each run.
  std::mt19937 random(3);
  std::normal_distribution<double> noise(0.0, 0.05);
  for (Vec3 & p : b)
    for (double & c : p)
      c += noise(random);
  // The closed form below is fitted to the returned mean, and the transforms agree with it only
  // once the iteration has settled. The threshold therefore lies far below the 1e-10 and 1e-9
  // tolerances used later.
  auto filter = Align({ a, b }, [](ProcrustesType * f) { f->SetConvergence(1e-13); });
  EXPECT_NEAR(FrobeniusNorm(filter->GetMean()), 1.0, 1e-12);

  Points mean;
  for (const auto & p : filter->GetMean()->GetPoints()->CastToSTLContainer())
    mean.push_back({ p[0], p[1], p[2] });
  vnl_matrix_fixed<double, 3, 3> rotation[2];
  for (unsigned int i = 0; i < 2; ++i)
  {
    const Points input = i == 0 ? a : b;
    const Points centred = Centred(input);
    const auto R = HornRotation(centred, mean);
    // The scale minimising the summed squares of s R x - m is the sum of (R x) . m divided by the
    // sum of x . x. If every m were 0.5 R x and the squares summed to 4, along would be 2 and s
    // would be 0.5.
    double along = 0.0, size = 0.0;
    for (std::size_t k = 0; k < centred.size(); ++k)
    {
      const vnl_vector_fixed<double, 3> x(centred[k][0], centred[k][1], centred[k][2]);
      const vnl_vector_fixed<double, 3> rx = R * x;
      along += rx[0] * mean[k][0] + rx[1] * mean[k][1] + rx[2] * mean[k][2];
      size += x.squared_magnitude();
    }
    const double s = along / size;
    const auto * transform = filter->GetTransform(i);
    for (std::size_t k = 0; k < input.size(); ++k)
    {
      ProcrustesType::TransformType::InputPointType x;
      for (unsigned int d = 0; d < 3; ++d)
        x[d] = input[k][d];
      // The transform receives the original point while the expected value uses the centred one,
      // so this also checks that the translation carries the centroid of the input to the origin.
      const auto y = transform->TransformPoint(x);
      const vnl_vector_fixed<double, 3> expected =
        s * (R * vnl_vector_fixed<double, 3>(centred[k][0], centred[k][1], centred[k][2]));
      for (unsigned int d = 0; d < 3; ++d)
        EXPECT_NEAR(y[d], expected[d], 1e-10) << "input " << i << " point " << k;
    }
    // The matrix is scale times rotation, so dividing by s leaves the rotation alone for the
    // comparison after the loop.
    rotation[i] = transform->GetMatrix().GetVnlMatrix() / s;
  }
  // Rotation 1 takes b to the mean and the transpose of rotation 0 takes the mean back to a. The
  // product thus maps b onto a, which fixes the argument order in the next line.
  const auto relative = rotation[0].transpose() * rotation[1];
  const auto closedForm = HornRotation(Centred(b), Centred(a));
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int c = 0; c < 3; ++c)
      EXPECT_NEAR(relative(r, c), closedForm(r, c), 1e-9);
}

// Similar copies (rotated, scaled, moved; one mirrored) coincide point by point after alignment.
TEST(ProcrustesAlign3DMesh, SimilarCopiesCoincide)
{
  const Points a = corvandtest::BentPeanut(1).points;
  Points mirrored = a;
  // Negating a single coordinate reverses handedness, so no rotation can bring this copy back onto
  // a.
  for (Vec3 & p : mirrored)
    p[1] = -p[1];
  const std::vector<Points> shapes = { a, Similar(a, 2.5, corvandtest::Rotation({ 0, 1, 1 }, 1.0), { 5, 6, 7 }),
                                       Similar(a, 0.01, corvandtest::Rotation({ -3, 1, 0 }, -2.9), { 0, 0, -100 }),
                                       Similar(mirrored, 1.5, corvandtest::Rotation({ 1, 1, 1 }, 0.5), { 1, 0, 0 }) };
  auto filter = Align(shapes);
  ExpectOutputsCoincide(filter, 4, 1e-9);
  EXPECT_NEAR(FrobeniusNorm(filter->GetMean()), 1.0, 1e-12);
  // The determinant is the cube of the scale times that of the rotation or reflection, so with a
  // positive scale its sign tells the two apart.
  for (unsigned int i = 0; i < 3; ++i)
    EXPECT_GT(vnl_determinant(filter->GetTransform(i)->GetMatrix().GetVnlMatrix()), 0.0) << i;
  // The mirrored copy is aligned by a reflection.
  EXPECT_LT(vnl_determinant(filter->GetTransform(3)->GetMatrix().GetVnlMatrix()), 0.0);

  // Without scale alignment every transform is a rotation scaled by the reciprocal size of the
  // last unnormalised mean.
  auto unscaled = Align(shapes, [](ProcrustesType * f) { f->AlignScaleOff(); });
  for (unsigned int i = 0; i < 4; ++i)
  {
    const auto M = unscaled->GetTransform(i)->GetMatrix().GetVnlMatrix();
    // A scale of 0.5 gives a determinant of 0.125 in size, whose cube root is 0.5 again. The
    // absolute value is needed for the mirrored input, whose determinant is negative.
    EXPECT_NEAR(std::cbrt(std::fabs(vnl_determinant(M))), unscaled->GetMeanScale(), 1e-12) << i;
  }
}

TEST(ProcrustesAlign3DMesh, Options)
{
  const Points a = corvandtest::BentPeanut(1).points;
  const Points b = Similar(a, 2.0, corvandtest::Rotation({ 1, 0, 0 }, 0.8), { 1, 2, 3 });
  const Points centredA = Centred(a);

  // One pass fits every input onto input 0 as it stands: input 0 is only centred.
  auto single = Align({ a, b }, [](ProcrustesType * f) { f->UseSingleIterationOn(); });
  for (std::size_t k = 0; k < a.size(); ++k)
    for (unsigned int d = 0; d < 3; ++d)
    {
      // Input 0 only has its centroid subtracted, so it is held to rounding error. Input 1 passes
      // through a fitted rotation and scale that must undo the factor 2 and the turn, and gets a
      // wider tolerance.
      EXPECT_NEAR(single->GetOutput(0)->GetPoints()->ElementAt(k)[d], centredA[k][d], 1e-12);
      EXPECT_NEAR(single->GetOutput(1)->GetPoints()->ElementAt(k)[d], centredA[k][d], 1e-9);
    }

  // Without rotation alignment the matrices are scaled identities.
  auto unrotated = Align({ a, b }, [](ProcrustesType * f) { f->AlignRotationOff(); });
  for (unsigned int i = 0; i < 2; ++i)
  {
    const auto M = unrotated->GetTransform(i)->GetMatrix();
    EXPECT_GT(M(0, 0), 0.0);
    // A factor of exactly 1 would mean that scaling had been left out along with the rotation.
    EXPECT_NE(M(0, 0), 1.0);
    for (unsigned int r = 0; r < 3; ++r)
      for (unsigned int c = 0; c < 3; ++c)
        EXPECT_EQ(M(r, c), r == c ? M(0, 0) : 0.0);
  }

  // Without translation alignment every input's centroid moves by minus the mean of the centroids.
  auto untranslated = Align({ a, b }, [](ProcrustesType * f) { f->AlignTranslationOff(); });
  ProcrustesType::TransformType::InputPointType centre[2];
  for (unsigned int i = 0; i < 2; ++i)
    for (unsigned int d = 0; d < 3; ++d)
    {
      centre[i][d] = 0.0;
      // Dividing by the size of a serves both shapes, since b is a transformed copy with the same
      // number of points.
      for (const Vec3 & p : i == 0 ? a : b)
        centre[i][d] += p[d] / static_cast<double>(a.size());
    }
  for (unsigned int i = 0; i < 2; ++i)
  {
    // Both centroids shift by the same vector, so their distance is kept: centroids at 0 and 2
    // would end at -1 and 1. Scale and rotation are still active here and must leave each centroid
    // where this shift puts it.
    const auto moved = untranslated->GetTransform(i)->TransformPoint(centre[i]);
    for (unsigned int d = 0; d < 3; ++d)
      EXPECT_NEAR(moved[d], centre[i][d] - 0.5 * (centre[0][d] + centre[1][d]), 1e-12) << i;
  }
}

TEST(ProcrustesAlign3DMesh, DegenerateSetsAreRefused)
{
  const char * const name = "ProcrustesAlign3DMeshFilter";
  const Points a = corvandtest::Icosphere(1).points;
  // The 42 equal points match the count of input 0, so it is the missing extent that is refused.
  // Once centred, they would all lie at the origin.
  ExpectError([&] { Align({ a, Points(42, Vec3{ 1, 2, 3 }) }); }, name, "Input 1 has no extent: all its points coincide!");
  ExpectError([&] { ProcrustesType::New()->Update(); }, name, "No inputs to align!");

  // Built by hand because Align gives every shape the triangles of the 42-point icosphere, while
  // the 12-point one needs its own.
  auto different = ProcrustesType::New();
  different->SetNumberOfInputs(2);
  different->SetInput(0, MeshOf(a));
  different->SetInput(1, corvandtest::MakeIndexedMesh(corvandtest::Icosphere(0)));
  ExpectError([&] { different->Update(); }, name, "Input 1 has 12 points, input 0 has 42!");

  // The average of a shape and its point mirror (both centred at 0) has no size.
  Points mirror = a;
  // Points are averaged by index, so p and -p cancel to the origin at every index, although each
  // shape has a proper size by itself.
  for (Vec3 & p : mirror)
    p = { -p[0], -p[1], -p[2] };
  ExpectError([&] { Align({ a, mirror }, [](ProcrustesType * f) { f->UseInitialAverageOn(); }); }, name,
              "Mean shape has zero size!");
}

// The point transform gives the library filter's numbers and shares the rest of the mesh.
TEST(TransformMeshPoints, SameNumbersAsTheLibraryFilterWithoutCopies)
{
  using TransformType = itk::ScalableAffineTransform<double, 3>;
  auto mesh = corvandtest::MakeIndexedMesh(corvandtest::BentPeanut(2));
  // The mesh gets a point data container so that the pointer comparison below concerns a real
  // object. Without one, two null pointers would compare equal and show nothing.
  auto data = IndexedMeshType::PointDataContainer::New();
  data->Reserve(mesh->GetNumberOfPoints());
  mesh->SetPointData(data);
  auto transform = TransformType::New();
  TransformType::ParametersType parameters(12);
  std::mt19937 random(1);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  for (unsigned int k = 0; k < 12; ++k)
    parameters[k] = value(random);
  transform->SetParameters(parameters);
  // Scaling has to follow SetParameters, which replaces the matrix and translation and would
  // discard an earlier scale.
  transform->Scale(1.7, true);

  auto library = itk::TransformMeshFilter<IndexedMeshType, IndexedMeshType, TransformType>::New();
  library->SetInput(mesh);
  library->SetTransform(transform);
  library->Update();
  auto ours = itk::TransformMeshPointsFilter<IndexedMeshType, IndexedMeshType, TransformType>::New();
  ours->SetInput(mesh);
  ours->SetTransform(transform);
  ours->Update();
  // Coordinates are compared exactly, so both filters must agree to the last bit.
  EXPECT_EQ(ours->GetOutput()->GetPoints()->CastToSTLContainer(), library->GetOutput()->GetPoints()->CastToSTLContainer());
  // Cells and point data are compared as pointers: equal contents in a separate copy would fail.
  EXPECT_EQ(ours->GetOutput()->GetCells(), mesh->GetCells());
  EXPECT_EQ(ours->GetOutput()->GetPointData(), mesh->GetPointData());
  // The allocation method tells a mesh how its cells are to be released, so it has to accompany
  // the shared cells.
  EXPECT_EQ(ours->GetOutput()->GetCellsAllocationMethod(), mesh->GetCellsAllocationMethod());

  auto missing = itk::TransformMeshPointsFilter<IndexedMeshType, IndexedMeshType, TransformType>::New();
  missing->SetInput(mesh);
  ExpectError([&] { missing->Update(); }, "TransformMeshPointsFilter", "Transform not set!");
}

} // namespace
