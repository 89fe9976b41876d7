/*
 * Tests the spatial object on spheres, whose coefficients and surface are known in closed form.
 * SphereList writes the few coefficients that make a sphere, SetCoefs turns them into the hidden
 * mesh, and the tests query counts, bounds and inside answers from the object. Further cases cover
 * a translated object, a refused singular transform and an empty list, checking what state
 * survives each failure.
 */
#include "SphericalHarmonicSpatialObject.h"
#include "SphericalHarmonicPolynomialException.h"

#include "itkAffineTransform.h"

#include <gtest/gtest.h>

#include <sstream>

using tarnwick::CoefListType;
using Object = tarnwick::SphericalHarmonicSpatialObject;
using PointType = Object::PointType;

namespace
{
const double N10 = 0.4886025119029199;
const double N11 = 0.3454941494713355;

// The sphere of radius r about c, as a list of n entries (the higher terms zero).
CoefListType
SphereList(size_t n, double r, const double c[3])
{
  // Needs n >= 4. Entry 0 is constant over the sphere and gives the centre. Entry 1 gives z = r
  // cos(theta); entries 2 and 3 give x and y, with a minus sign that cancels the Condon-Shortley
  // sign of P(1,1) = -sin(theta).
  CoefListType list(n);
  for (auto& e : list)
    e.Fill(0.0);
  for (int k = 0; k < 3; ++k)
    list[0][k] = c[k] / 0.28209479177387814;
  list[1][2] = r / N10;
  list[2][0] = -r / N11;
  list[3][1] = -r / N11;
  return list;
}

PointType
P(double x, double y, double z)
{
  PointType p;
  p[0] = x;
  p[1] = y;
  p[2] = z;
  return p;
}
} // namespace

TEST(SphericalHarmonicSpatialObject, CoefficientsCountsAndHiddenMesh)
{
  const double c[3] = { 10, 20, 30 };
  // 169 is 13^2, which gives Harmonic 13 - 1 = 12; the extra entry in 170 completes no further
  // degree, so the result stays 12.
  for (size_t n : { 169u, 170u })
  {
    Object::Pointer obj = Object::New();
    EXPECT_EQ(obj->GetSubdiv(), 20);
    EXPECT_EQ(obj->GetTypeName(), "SphericalHarmonicSpatialObject");
    const CoefListType list = SphereList(n, 2.0, c);
    obj->SetCoefs(list);
    EXPECT_EQ(obj->GetCount(), static_cast<int>(n));
    EXPECT_EQ(obj->GetHarmonic(), 12);
    CoefListType back;
    obj->GetCoefs(back);
    EXPECT_EQ(back, list);
    ASSERT_NE(obj->GetMesh(), nullptr);
    // Subdividing each icosahedron edge into 20 gives 10*20^2 + 2 = 4002 points and 20*20^2 = 8000
    // triangles.
    EXPECT_EQ(obj->GetMesh()->GetNumberOfPoints(), 4002u);
    EXPECT_EQ(obj->GetMesh()->GetNumberOfCells(), 8000u);
    const auto* box = obj->GetMyBoundingBoxInWorldSpace();
    for (int k = 0; k < 3; ++k)
    {
      // The box is taken from the mesh, so this tolerance also requires vertices practically on
      // the coordinate axes.
      EXPECT_NEAR(box->GetMinimum()[k], c[k] - 2.0, 1e-9);
      EXPECT_NEAR(box->GetMaximum()[k], c[k] + 2.0, 1e-9);
    }
  }
  // Count and Harmonic setters touch neither the list nor the mesh.
  Object::Pointer obj = Object::New();
  obj->SetCoefs(SphereList(4, 1.0, c));
  obj->SetHarmonic(5);
  obj->SetCount(99);
  CoefListType back;
  obj->GetCoefs(back);
  EXPECT_EQ(back.size(), 4u);
  EXPECT_EQ(obj->GetHarmonic(), 5);
  std::ostringstream printed;
  obj->Print(printed);
  EXPECT_NE(printed.str().find("Count: 99"), std::string::npos);
  EXPECT_NE(printed.str().find("Coefficient List: "), std::string::npos);
}

TEST(SphericalHarmonicSpatialObject, InsideMeansOnTheReconstructedSurface)
{
  const double c[3] = { 0, 0, 0 };
  Object::Pointer obj = Object::New();
  obj->SetCoefs(SphereList(4, 3.0, c));
  double value = 42.0;
  const auto* mesh = obj->GetMesh();
  const PointType vertex = mesh->GetPoint(17);
  PointType centre;  // centre of a triangle of the reconstruction
  centre.Fill(0.0);
  Object::MeshType::CellAutoPointer cell;
  ASSERT_TRUE(mesh->GetCell(50, cell));
  // The mean of the three corners lies in the flat triangle, slightly below the true sphere, yet
  // at distance zero from the mesh.
  for (auto id = cell->PointIdsBegin(); id != cell->PointIdsEnd(); ++id)
    for (int d = 0; d < 3; ++d)
      centre[d] += mesh->GetPoint(*id)[d] / 3.0;
  // The sphere has radius 3: (-2.5, 0, 0) is about 0.5 from the surface, while (1, 1, 0.5) has
  // length 1.5 and is about 1.5 away.
  struct Case
  {
    PointType p;
    bool inside;
  } cases[] = {
    { vertex, true },
    { centre, true },
    { P(-2.5, 0.0, 0.0), true }, // within the precision (1) of the surface
    { P(1.0, 1.0, 0.5), false }, // inside the volume, not on the surface
    { P(0, 0, 0), false },     // the centre is not on the surface
    { P(10, 0, 0), false },    // outside the bounding box
  };
  for (const Case& k : cases)
  {
    EXPECT_EQ(obj->IsInside(k.p), k.inside) << k.p;
    EXPECT_EQ(obj->IsInsideInWorldSpace(k.p), k.inside) << k.p;
    // The name is matched as a part of the type name, so "SphericalHarmonic" selects the object
    // and "Ellipse" does not. A depth of 5 changes nothing because the object has no children.
    EXPECT_EQ(obj->IsInsideInWorldSpace(k.p, 0, "SphericalHarmonic"), k.inside) << k.p;
    EXPECT_FALSE(obj->IsInsideInWorldSpace(k.p, 0, "Ellipse")) << k.p;
    EXPECT_FALSE(obj->IsInsideInWorldSpace(k.p, 5, "Ellipse")) << k.p;
    EXPECT_FALSE(obj->ValueAtInWorldSpace(k.p, value));
    EXPECT_FALSE(obj->IsEvaluableAtInWorldSpace(k.p));
  }
  // The failed value queries must leave the caller's variable untouched.
  EXPECT_EQ(value, 42.0);

  // A translated object answers in world space.
  auto shift = Object::TransformType::New();
  Object::TransformType::OutputVectorType offset;
  offset.Fill(0.0);
  offset[0] = 100.0;
  shift->Translate(offset);
  obj->SetObjectToWorldTransform(shift);
  obj->Update();
  EXPECT_TRUE(obj->IsInside(P(100 + vertex[0], vertex[1], vertex[2])));
  // The shifted sphere spans about 97 to 103 in x, so the old vertex position is far outside.
  EXPECT_FALSE(obj->IsInside(vertex));
}

TEST(SphericalHarmonicSpatialObject, SingularTransformIsRefusedAndObjectStaysUsable)
{
  const double c[3] = { 0, 0, 0 };
  Object::Pointer obj = Object::New();
  obj->SetCoefs(SphereList(4, 3.0, c));
  auto flat = Object::TransformType::New();
  Object::TransformType::MatrixType m;
  m.SetIdentity();
  // A zero on the diagonal makes the determinant 0, so there is no inverse to map world points
  // back into object space.
  m(2, 2) = 0.0;
  flat->SetMatrix(m);
  EXPECT_ANY_THROW(obj->SetObjectToWorldTransform(flat));
  obj->Update();
  // The earlier transform must still be in force: an unmoved mesh point is found on the surface.
  EXPECT_TRUE(obj->IsInside(obj->GetMesh()->GetPoint(3)));
  EXPECT_FALSE(obj->IsInside(P(0, 0, 0)));
}

TEST(SphericalHarmonicSpatialObject, EmptyListIsStoredButTheMeshIsKept)
{
  const double c[3] = { 0, 0, 0 };
  Object::Pointer obj = Object::New();
  obj->SetCoefs(SphereList(4, 3.0, c));
  const auto* mesh = obj->GetMesh();
  try
  {
    // SetCoefs stores the list and both counts before the reconstruction throws, but replaces the
    // mesh only after it succeeds. Hence Count 0 and Harmonic 0 - 1 = -1 beside the old mesh.
    obj->SetCoefs(CoefListType());
    FAIL();
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    EXPECT_STREQ(e.GetDescription(), "Coefficients mustn't be empty.");
  }
  EXPECT_EQ(obj->GetCount(), 0);
  EXPECT_EQ(obj->GetHarmonic(), -1);
  EXPECT_EQ(obj->GetMesh(), mesh);
  EXPECT_EQ(obj->GetMesh()->GetNumberOfPoints(), 4002u);
}
