/*
 * Tests the sphere mesh source at two levels: its static helpers are called directly, and whole
 * runs set coefficients, degree range and level before Update. Each run yields a parameter mesh of
 * unit vectors and a surface mesh reconstructed from the coefficients; both share one vertex
 * numbering and one triangle list, so vertex k can be compared across them. Expected values come
 * from closed-form harmonics, from counting rules for a subdivided icosahedron, or from a slow
 * independent construction of the triangles.
 */
#include "SphericalHarmonicMeshSource.h"
#include "SphericalHarmonicPolynomial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using tarnwick::CoefListType;
using Source = tarnwick::SphericalHarmonicMeshSource;
using MeshType = Source::MeshType;

namespace
{
// Normalisation of the degree-0 harmonic, sqrt(1 / (4 pi)).
const double N00 = 0.28209479177387814;
// Normalisation of degree 1, order 0, sqrt(3 / (4 pi)).
const double N10 = 0.4886025119029199;

CoefListType
Zeros(size_t n)
{
  CoefListType list(n);
  for (auto& c : list)
    c.Fill(0.0);
  return list;
}

// Flattens the cells in container order, so triangle t occupies positions 3t to 3t+2. A cell of
// another size is reported but still appended, which shifts the ids after it.
std::vector<unsigned int>
CellIds(const MeshType* mesh)
{
  std::vector<unsigned int> ids;
  for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
  {
    EXPECT_EQ(it.Value()->GetNumberOfPoints(), 3u);
    for (auto p = it.Value()->PointIdsBegin(); p != it.Value()->PointIdsEnd(); ++p)
      ids.push_back(static_cast<unsigned int>(*p));
  }
  return ids;
}

// The corner matching written out naively: every corner against every vertex, lowest index wins.
std::vector<unsigned int>
NaiveTriangles(unsigned int n, const std::vector<double>& v)
{
  std::vector<unsigned int> tri;
  // The vertex array is flat, with x, y and z of each vertex side by side.
  const size_t nv = v.size() / 3;
  for (int f = 0; f < 20; ++f)
  {
    const double* a = tarnwick::vert[tarnwick::triang[f][0]];
    const double* b = tarnwick::vert[tarnwick::triang[f][1]];
    const double* c = tarnwick::vert[tarnwick::triang[f][2]];
    // Finds the vertex r steps from a towards b and then l steps parallel to b-c, after projection
    // onto the unit sphere. With n = 2, (2, 1) is a + (b - a) + (c - b) / 2, the midpoint of b and
    // c. The tolerance absorbs rounding between neighbouring faces that compute the same edge
    // point; a miss gives the largest unsigned value, which cannot equal a real index.
    auto match = [&](unsigned int r, unsigned int l) {
      double q[3];
      double len = 0;
      for (int k = 0; k < 3; ++k)
      {
        q[k] = a[k] + r * ((b[k] - a[k]) / n) + l * ((c[k] - b[k]) / n);
        len += q[k] * q[k];
      }
      for (int k = 0; k < 3; ++k)
        q[k] /= std::sqrt(len);
      for (size_t i = 0; i < nv; ++i)
        if (std::fabs(v[3 * i] - q[0]) < 1e-5 && std::fabs(v[3 * i + 1] - q[1]) < 1e-5 &&
            std::fabs(v[3 * i + 2] - q[2]) < 1e-5)
          return static_cast<unsigned int>(i);
      return static_cast<unsigned int>(-1);
    };
    // Row r holds r triangles from the first list and r - 1 from the second, so a face gives n * n
    // of them: for n = 3, 1 + 3 + 5 = 9.
    for (unsigned int r = 1; r <= n; ++r)
      for (unsigned int l = 1; l <= r; ++l)
      {
        for (unsigned int id : { match(r, l), match(r - 1, l - 1), match(r, l - 1) })
          tri.push_back(id);
        if (l < r)
          for (unsigned int id : { match(r, l), match(r - 1, l), match(r - 1, l - 1) })
            tri.push_back(id);
      }
  }
  return tri;
}
} // namespace

TEST(SphericalHarmonicMeshSource, CountsAndClosedInwardFacingSphere)
{
  // Level 1 has only the 12 corners, level 2 adds edge points, and level 3 is the first with
  // points inside a face.
  for (unsigned int level : { 1u, 2u, 3u, 7u, 20u })
  {
    SCOPED_TRACE(level);
    Source::Pointer source = Source::New();
    CoefListType list = Zeros(1);
    list[0].Fill(1.0);
    source->SetCoefs(list);
    source->SetLevel(level);
    source->Update();
    MeshType* para = source->GetOutputParaMesh();
    MeshType* out = source->GetOutput();
    // With 30 * level^2 edges these counts satisfy V - E + F = 2, as a closed sphere must; level 2
    // gives 42 vertices and 80 triangles.
    const unsigned int nv = 10 * level * level + 2, nt = 20 * level * level;
    ASSERT_EQ(para->GetNumberOfPoints(), nv);
    ASSERT_EQ(out->GetNumberOfPoints(), nv);
    ASSERT_EQ(para->GetNumberOfCells(), nt);
    ASSERT_EQ(out->GetNumberOfCells(), nt);
    const std::vector<unsigned int> ids = CellIds(para);
    EXPECT_EQ(ids, CellIds(out));

    // Unit-length vertices; every directed edge appears exactly once (a closed, consistently
    // oriented surface); every triangle's right-hand normal points to the centre.
    std::set<std::pair<unsigned, unsigned>> directed;
    std::set<unsigned> used;
    for (size_t t = 0; t < ids.size(); t += 3)
    {
      MeshType::PointType p[3];
      for (int k = 0; k < 3; ++k)
      {
        p[k] = para->GetPoint(ids[t + k]);
        used.insert(ids[t + k]);
        // insert reports false when the directed edge is already present, which happens if two
        // neighbours wind in opposite senses.
        EXPECT_TRUE(directed.insert({ ids[t + k], ids[t + (k + 1) % 3] }).second);
      }
      const auto e1 = p[1] - p[0], e2 = p[2] - p[0];
      const auto n = itk::CrossProduct(e1, e2);
      // Dot product of the normal with the sum of the corners, three times the centroid. Only the
      // sign matters: negative means the normal points back to the origin.
      double centre = 0;
      for (int k = 0; k < 3; ++k)
        centre += n[k] * (p[0][k] + p[1][k] + p[2][k]);
      EXPECT_LT(centre, 0.0);
    }
    // An edge without its reverse would belong to one triangle only and leave a hole.
    for (const auto& e : directed)
      EXPECT_TRUE(directed.count({ e.second, e.first }));
    // No vertex may be left outside the triangles.
    EXPECT_EQ(used.size(), nv);
    for (unsigned int k = 0; k < nv; ++k)
    {
      EXPECT_NEAR(para->GetPoint(k).GetVectorFromOrigin().GetNorm(), 1.0, 1e-12);
      // A degree-0 list (c, c, c) reconstructs every vertex at c N(0,0).
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(out->GetPoint(k)[c], N00, 1e-14);
    }
    // Pins the start of the first triangle and, at 57 to 59, the last of the 20. Here the first
    // face starts 0, 4, 1, while the row scheme of NaiveTriangles starts at a face's third corner;
    // the winding is the same but a direct comparison would not hold at this level.
    if (level == 1)
    {
      EXPECT_EQ(ids[0], 0u);
      EXPECT_EQ(ids[1], 4u);
      EXPECT_EQ(ids[2], 1u);
      EXPECT_EQ(ids[57], 7u);
      EXPECT_EQ(ids[59], 11u);
    }
  }
}

TEST(SphericalHarmonicMeshSource, LevelTwoOrder)
{
  std::vector<double> v;
  std::vector<unsigned int> t;
  Source::BuildIcosahedronSubdivision(2, v, t);
  // 12 corners plus one midpoint for each of the 30 edges, which therefore take indices 12 to 41.
  ASSERT_EQ(v.size(), 42u * 3);
  // Expects vertex k to be the projected midpoint of corners a and b. Halving the sum is
  // unnecessary because the division by its length removes the scale.
  auto mid = [&](int a, int b, int k) {
    double m[3], len = 0;
    for (int c = 0; c < 3; ++c)
    {
      m[c] = tarnwick::vert[a][c] + tarnwick::vert[b][c];
      len += m[c] * m[c];
    }
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(v[3 * k + c], m[c] / std::sqrt(len), 1e-12) << k;
  };
  mid(0, 1, 12);
  mid(0, 4, 13);
  mid(1, 4, 17);
  mid(9, 11, 41); // last edge, no face-interior vertices below level 3
  // The four triangles of the first face, with corners 0, 4 and 1 and midpoints 12, 13 and 17. Its
  // top triangle 12, 0, 13 comes first, followed by the second row.
  const unsigned int first[12] = { 12, 0, 13, 17, 13, 4, 17, 12, 13, 1, 12, 17 };
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(t[k], first[k]);
}

TEST(SphericalHarmonicMeshSource, FastCornerMatchingEqualsNaiveMatching)
{
  for (unsigned int level : { 3u, 4u, 9u })
  {
    std::vector<double> v;
    std::vector<unsigned int> t;
    Source::BuildIcosahedronSubdivision(level, v, t);
    // Whole vectors are compared, so triangle order and the starting corner count as well as the
    // shape.
    EXPECT_EQ(t, NaiveTriangles(level, v)) << level;
  }
}

TEST(SphericalHarmonicMeshSource, SamplesAtTheAntipode)
{
  // Entry 1 = (0, 0, 1) reconstructs sphere vertex (x, y, z) as (0, 0, -N(1,0) z).
  Source::Pointer source = Source::New();
  // Four entries make a degree-1 list; entry 1 is its order-0 term.
  CoefListType list = Zeros(4);
  list[1][2] = 1.0;
  source->SetCoefs(list);
  source->SetLevel(3);
  source->Update();
  MeshType* para = source->GetOutputParaMesh();
  MeshType* out = source->GetOutput();
  for (unsigned int k = 0; k < para->GetNumberOfPoints(); ++k)
  {
    EXPECT_NEAR(out->GetPoint(k)[0], 0.0, 1e-14);
    EXPECT_NEAR(out->GetPoint(k)[1], 0.0, 1e-14);
    EXPECT_NEAR(out->GetPoint(k)[2], -N10 * para->GetPoint(k)[2], 1e-12);
  }
  // The angles handed out are those of the antipodal sample.
  const std::vector<double>& angles = source->GetSphereAngles();
  ASSERT_EQ(angles.size(), 2 * para->GetNumberOfPoints());
  for (unsigned int k = 0; k < para->GetNumberOfPoints(); ++k)
  {
    // Angles are stored as (phi, theta) pairs. Comparing their sines and cosines avoids the 2 pi
    // ambiguity of phi and its arbitrary value at the poles.
    const double phi = angles[2 * k], theta = angles[2 * k + 1];
    EXPECT_NEAR(std::sin(theta) * std::cos(phi), -para->GetPoint(k)[0], 1e-12);
    EXPECT_NEAR(std::sin(theta) * std::sin(phi), -para->GetPoint(k)[1], 1e-12);
    EXPECT_NEAR(std::cos(theta), -para->GetPoint(k)[2], 1e-12);
  }
}

TEST(SphericalHarmonicMeshSource, DegreeRangeAndErrors)
{
  Source::Pointer source = Source::New();
  EXPECT_EQ(source->GetLevel(), 20u);
  EXPECT_EQ(source->GetDimension(), 3u);
  // Degree 2 needs 9 entries and degree 3 needs 16, so ten entries give degree 2 and SetDegree(3)
  // is refused.
  CoefListType list = Zeros(10);
  list[0][0] = 1.0;
  list[4][0] = 1.0; // degree 2, order 0
  source->SetCoefs(list);
  EXPECT_EQ(source->GetDegree(), 2u);
  EXPECT_EQ(source->GetToL(), 2u);
  EXPECT_THROW(source->SetDegree(3), tarnwick::SphericalHarmonicPolynomialException);
  source->SetLevel(2);
  source->Update();
  MeshType::Pointer firstOut = source->GetOutput();
  MeshType::Pointer firstPara = source->GetOutputParaMesh();
  const MeshType::PointType before = firstOut->GetPoint(5);

  // Only degree 2 summed.
  source->SetFromL(2);
  source->Update();
  // The level has not changed, so vertex 5 of the earlier parameter mesh still has the right
  // position.
  const double z = firstPara->GetPoint(5)[2]; // P(2,0) is even: the antipode gives the same value
  // The factor is N(2,0) / 2, since P(2,0) = (3 z^2 - 1) / 2.
  EXPECT_NEAR(source->GetOutput()->GetPoint(5)[0], 0.31539156525252005 * (3 * z * z - 1), 1e-12);

  struct Case
  {
    unsigned int fromL, toL, level;
    const char* error;
  } cases[] = {
    { 2, 1, 2, "The starting degree should be smaller or equal to the ending degree." },
    { 0, 2, 0, "Subdivision level must be greater than zero." },
  };
  const MeshType::PointType current = source->GetOutput()->GetPoint(5);
  // The setters accept each bad combination; the error appears only in Update. The second case has
  // a valid degree range, so the level alone causes its failure.
  for (const Case& c : cases)
  {
    source->SetFromL(c.fromL);
    source->SetToL(c.toL);
    source->SetLevel(c.level);
    try
    {
      source->Update();
      FAIL() << c.error;
    }
    catch (const tarnwick::SphericalHarmonicPolynomialException& e)
    {
      EXPECT_STREQ(e.GetDescription(), c.error);
    }
    // The outputs of a failed run are not replaced.
    EXPECT_EQ(source->GetOutput()->GetNumberOfPoints(), 42u);
    EXPECT_EQ(source->GetOutput()->GetPoint(5), current);
    EXPECT_EQ(source->GetOutputParaMesh()->GetNumberOfPoints(), 42u);
  }
  source->SetFromL(0);
  // Degree 3 would need 16 coefficients where the list has ten; this too is refused only in
  // Update.
  source->SetToL(3);
  source->SetLevel(2);
  try
  {
    source->Update();
    FAIL();
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    EXPECT_STREQ(e.GetDescription(), "The evalueated degree mustn't exceed the size of the coefficients.");
  }
  Source::Pointer empty = Source::New();
  try
  {
    empty->Update();
    FAIL();
  }
  catch (const tarnwick::SphericalHarmonicPolynomialException& e)
  {
    EXPECT_STREQ(e.GetDescription(), "Coefficients mustn't be empty.");
  }
  // Even degree 0 needs one coefficient.
  EXPECT_THROW(empty->SetDegree(0), tarnwick::SphericalHarmonicPolynomialException);
  (void)before;
}

TEST(SphericalHarmonicMeshSource, GridInterpolation)
{
  // The C++ % operator gives -1 for -1 % 5; a column index needs the non-negative remainder 4.
  EXPECT_EQ(Source::mod(-1, 5), 4);
  EXPECT_EQ(Source::mod(7, 5), 2);
  EXPECT_EQ(Source::mod(-10, 5), 0);
  // A grid whose points hold (column, row, 0): bilinear in the interior, columns wrap around.
  const int nPhi = 8, nTheta = 4;
  std::vector<double> grid(3 * nPhi * nTheta);
  for (int j = 0; j < nTheta; ++j)
    for (int i = 0; i < nPhi; ++i)
    {
      grid[3 * (j * nPhi + i)] = i;
      grid[3 * (j * nPhi + i) + 1] = j;
      grid[3 * (j * nPhi + i) + 2] = i * j;
    }
  const double u = 2.25, v = 1.5;
  // Rows lie at half steps, so v = 1.5 is theta = 2 pi / 4. Columns carry an offset of 0.00001
  // radians; leaving it out would move the result by about 1.3e-5 columns, far beyond the
  // tolerance.
  const double angles[2] = { u * 2 * M_PI / nPhi + 0.00001, (v + 0.5) * M_PI / nTheta };
  double out[3];
  Source::interpol_vert(nPhi, nTheta, grid.data(), 1, angles, out);
  EXPECT_NEAR(out[0], 2.25, 1e-9);
  EXPECT_NEAR(out[1], 1.5, 1e-9);
  EXPECT_NEAR(out[2], 2.25 * 1.5, 1e-9);
  const double wrap[2] = { 7.5 * 2 * M_PI / nPhi + 0.00001, (1 + 0.5) * M_PI / nTheta };
  Source::interpol_vert(nPhi, nTheta, grid.data(), 1, wrap, out);
  // Halfway between the stored values 7 and 0 is 3.5, not 7.5.
  EXPECT_NEAR(out[0], 7 + 0.5 * (0 - 7), 1e-9); // between column 7 and column 0
}
