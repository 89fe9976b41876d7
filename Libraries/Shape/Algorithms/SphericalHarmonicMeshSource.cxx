/*
 * Turns a list of spherical-harmonic coefficients into a triangle mesh by evaluating the series at
 * the vertices of a subdivided icosahedron. Setters store values and mark the filter modified;
 * whether the settings fit together is checked when the pipeline runs. A run builds the sphere
 * vertices and triangle indices, turns each vertex into an angle pair, evaluates the series into a
 * buffer, and only then fills the output mesh and its sphere twin. SetCoefs and SetDegree both
 * overwrite the end degree, so a narrower SetToL has to follow them. The interpolation helpers at
 * the end are static and use no filter state.
 */
#include "SphericalHarmonicMeshSource.h"

#include "SphericalHarmonicPolynomial.h"

#include "itkTriangleCell.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tarnwick
{

namespace
{
// A_ squared plus B_ squared is 1, so the corners below already lie on the unit sphere and are
// stored later without normalisation.
constexpr double A_ = 0.5257311121191336;
constexpr double B_ = 0.8506508083520399;
} // namespace

// The rows are addressed by index from edge and triang, so a change of order here must be carried
// into both tables.
const double vert[12][3] = {
  { -A_, 0, B_ }, { A_, 0, B_ },  { -A_, 0, -B_ }, { A_, 0, -B_ }, { 0, B_, A_ },   { 0, B_, -A_ },
  { 0, -B_, A_ }, { 0, -B_, -A_ }, { B_, A_, 0 },  { -B_, A_, 0 }, { B_, -A_, 0 }, { -B_, -A_, 0 },
};

// Row order and the direction of each pair fix the numbering of the edge points: swapping the two
// ends of an edge reverses its points, and meshes built before and after would no longer
// correspond vertex by vertex.
const int edge[30][2] = {
  { 0, 1 },  { 0, 4 },  { 0, 6 },  { 0, 9 },  { 0, 11 }, { 1, 4 },  { 1, 6 },  { 1, 8 },  { 1, 10 }, { 2, 3 },
  { 2, 5 },  { 2, 7 },  { 2, 9 },  { 2, 11 }, { 3, 5 },  { 3, 7 },  { 3, 8 },  { 3, 10 }, { 4, 5 },  { 4, 8 },
  { 4, 9 },  { 5, 8 },  { 5, 9 },  { 6, 7 },  { 6, 10 }, { 6, 11 }, { 7, 10 }, { 7, 11 }, { 8, 10 }, { 9, 11 },
};

const int triang[20][3] = {
  { 0, 4, 1 },  { 0, 9, 4 },  { 9, 5, 4 },  { 4, 5, 8 },  { 4, 8, 1 },  { 8, 10, 1 }, { 8, 3, 10 },
  { 5, 3, 8 },  { 5, 2, 3 },  { 2, 7, 3 },  { 7, 10, 3 }, { 7, 6, 10 }, { 7, 11, 6 }, { 11, 0, 6 },
  { 0, 1, 6 },  { 6, 1, 10 }, { 9, 0, 11 }, { 9, 11, 2 }, { 9, 2, 5 },  { 7, 2, 11 },
};

namespace
{
// Projects a point onto the unit sphere and appends it. The point must not be the origin, which
// holds for the callers here because they interpolate within an edge or face of the icosahedron.
void
PushUnit(std::vector<double>& out, double x, double y, double z)
{
  const double len = std::sqrt(x * x + y * y + z * z);
  out.push_back(x / len);
  out.push_back(y / len);
  out.push_back(z / len);
}
} // namespace

void
SphericalHarmonicMeshSource::BuildIcosahedronSubdivision(unsigned int level, std::vector<double>& vertices,
                                                         std::vector<unsigned int>& triangles)
{
  // Refused before the caller's vectors are cleared, and before n is used as a divisor.
  if (level == 0)
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "Subdivision level must be greater than zero.");
  }
  const unsigned int n = level;
  // 12 corners, 30(n-1) edge points and 20(n-1)(n-2)/2 face points add up to 10n^2+2. For n = 3
  // that is 12 + 60 + 20 = 92. The widening cast comes first so that the product is computed in
  // size_t.
  const size_t numVertices = 10 * static_cast<size_t>(n) * n + 2;
  vertices.clear();
  vertices.reserve(3 * numVertices);

  // 1. The corners.
  for (int k = 0; k < 12; ++k)
  {
    vertices.push_back(vert[k][0]);
    vertices.push_back(vert[k][1]);
    vertices.push_back(vert[k][2]);
  }
  // 2. The inner points of every edge.
  for (int e = 0; e < 30; ++e)
  {
    const double* a = vert[edge[e][0]];
    const double* b = vert[edge[e][1]];
    const double step[3] = { (b[0] - a[0]) / n, (b[1] - a[1]) / n, (b[2] - a[2]) / n };
    // k = 0 and k = n are left out because they are the corners stored in step 1; storing them
    // again would break the vertex count.
    for (unsigned int k = 1; k < n; ++k)
    {
      PushUnit(vertices, a[0] + k * step[0], a[1] + k * step[1], a[2] + k * step[2]);
    }
  }
  // 3. The inner points of every face.
  if (n > 2)
  {
    for (int f = 0; f < 20; ++f)
    {
      const double* a = vert[triang[f][0]];
      const double* b = vert[triang[f][1]];
      const double* c = vert[triang[f][2]];
      const double d1[3] = { (b[0] - a[0]) / n, (b[1] - a[1]) / n, (b[2] - a[2]) / n };
      const double d2[3] = { (c[0] - b[0]) / n, (c[1] - b[1]) / n, (c[2] - b[2]) / n };
      // Point (r, l) lies r steps along A to B and then l steps parallel to B to C. l = 0, l = r
      // and r = n are the three sides, already stored as edge points, so only the interior is
      // visited; for n = 3 that is the single point (2, 1).
      for (unsigned int r = 2; r < n; ++r)
      {
        for (unsigned int l = 1; l < r; ++l)
        {
          PushUnit(vertices, a[0] + r * d1[0] + l * d2[0], a[1] + r * d1[1] + l * d2[1],
                   a[2] + r * d1[2] + l * d2[2]);
        }
      }
    }
  }

  // The triangles' corners, as points; each is then matched to the lowest-index vertex whose
  // coordinates all differ from it by less than 1e-5.
  triangles.clear();
  // The table is copied as it stands, so each triangle starts at A. The general path below would
  // list the same triangle as C, A, B: the same winding with another first corner.
  if (n == 1)
  {
    for (int f = 0; f < 20; ++f)
    {
      for (int k = 0; k < 3; ++k)
      {
        triangles.push_back(static_cast<unsigned int>(triang[f][k]));
      }
    }
    return;
  }
  const size_t numSlots = 60 * static_cast<size_t>(n) * n;
  std::vector<double> corners;
  corners.reserve(3 * numSlots);
  for (int f = 0; f < 20; ++f)
  {
    const double* a = vert[triang[f][0]];
    const double* b = vert[triang[f][1]];
    const double* c = vert[triang[f][2]];
    const double d1[3] = { (b[0] - a[0]) / n, (b[1] - a[1]) / n, (b[2] - a[2]) / n };
    const double d2[3] = { (c[0] - b[0]) / n, (c[1] - b[1]) / n, (c[2] - b[2]) / n };
    // Uses the same (r, l) scheme as the face points, but sides and corners are included. A point
    // on a shared side is computed again from each face, possibly from the other end, so it can
    // differ from the stored vertex by rounding and is matched with a tolerance.
    auto p = [&](unsigned int r, unsigned int l) {
      PushUnit(corners, a[0] + r * d1[0] + l * d2[0], a[1] + r * d1[1] + l * d2[1], a[2] + r * d1[2] + l * d2[2]);
    };
    for (unsigned int r = 1; r <= n; ++r)
    {
      for (unsigned int l = 1; l <= r; ++l)
      {
        p(r, l);
        p(r - 1, l - 1);
        p(r, l - 1);
        // Row r holds r triangles of the first kind and r - 1 of this inverted kind, 2r - 1 in
        // all, which sums to n^2 per face. Both kinds are wound the same way.
        if (l < r)
        {
          p(r, l);
          p(r - 1, l);
          p(r - 1, l - 1);
        }
      }
    }
  }

  // Vertices sorted by x; a corner's candidates are the vertices in the x-slab around it.
  const double tol = 0.00001;
  // Sorting indices instead of the vertices keeps the fixed vertex order intact, while the binary
  // search on x saves comparing every corner with every vertex.
  std::vector<unsigned int> order(numVertices);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](unsigned int i, unsigned int j) { return vertices[3 * i] < vertices[3 * j]; });
  std::vector<double> sortedX(numVertices);
  for (size_t i = 0; i < numVertices; ++i)
  {
    sortedX[i] = vertices[3 * order[i]];
  }

  triangles.resize(numSlots);
  for (size_t s = 0; s < numSlots; ++s)
  {
    const double* q = &corners[3 * s];
    auto it = std::lower_bound(sortedX.begin(), sortedX.end(), q[0] - tol);
    // numVertices is one past the last valid index and stands for no match. Candidates arrive in x
    // order, not index order, so k < best is what selects the lowest index.
    unsigned int best = static_cast<unsigned int>(numVertices);
    for (size_t i = static_cast<size_t>(it - sortedX.begin()); i < numVertices && sortedX[i] <= q[0] + tol; ++i)
    {
      const unsigned int k = order[i];
      const double* v = &vertices[3 * k];
      if (k < best && std::fabs(v[0] - q[0]) < tol && std::fabs(v[1] - q[1]) < tol && std::fabs(v[2] - q[2]) < tol)
      {
        best = k;
      }
    }
    if (best == numVertices)
    {
      throw SphericalHarmonicPolynomialException(
        __FILE__, __LINE__,
        "Internal error: a triangle corner of the subdivided icosahedron matches no vertex (slot " +
          std::to_string(s) + ")");
    }
    triangles[s] = best;
  }
}

SphericalHarmonicMeshSource::SphericalHarmonicMeshSource() = default;

void
SphericalHarmonicMeshSource::SetLevel(unsigned int level)
{
  // Modified() is called only on a real change, so setting the same level again does not cause a
  // new run. Level 0 is accepted here and refused by CheckSettings.
  if (m_Level != level)
  {
    m_Level = level;
    this->Modified();
  }
}

void
SphericalHarmonicMeshSource::SetFromL(unsigned int fromL)
{
  if (m_FromL != fromL)
  {
    m_FromL = fromL;
    this->Modified();
  }
}

void
SphericalHarmonicMeshSource::SetToL(unsigned int toL)
{
  if (m_ToL != toL)
  {
    m_ToL = toL;
    this->Modified();
  }
}

namespace
{
unsigned int
DegreeOfSize(size_t n)
{
  // floor(sqrt(n)) - 1, computed exactly; an empty list gives 0 here (callers check emptiness).
  size_t r = static_cast<size_t>(std::sqrt(static_cast<double>(n)));
  while (r * r > n)
    --r;
  while ((r + 1) * (r + 1) <= n)
    ++r;
  return r == 0 ? 0u : static_cast<unsigned int>(r - 1);
}
} // namespace

void
SphericalHarmonicMeshSource::SetCoefs(const CoefListType& coeflist)
{
  m_Coefs = coeflist;
  m_Degree = DegreeOfSize(m_Coefs.size());
  // Any earlier SetToL is lost here, while m_FromL is kept; a start degree above the new end
  // degree is reported by CheckSettings.
  m_ToL = m_Degree;
  this->Modified();
}

void
SphericalHarmonicMeshSource::SetDegree(unsigned int degree)
{
  if (m_Coefs.empty() || degree > DegreeOfSize(m_Coefs.size()))
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__,
                                               "The maximum degree of the coefficient exceeds the size of coefficient list.");
  }
  m_Degree = degree;
  m_ToL = degree;
  this->Modified();
}

void
SphericalHarmonicMeshSource::CheckSettings() const
{
  if (m_Coefs.empty())
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "Coefficients mustn't be empty.");
  }
  // Together with the next check this enforces m_FromL <= m_ToL <= m_Degree. That m_Degree fits
  // the list is already ensured by SetCoefs and SetDegree.
  if (m_ToL < m_FromL)
  {
    throw SphericalHarmonicPolynomialException(
      __FILE__, __LINE__, "The starting degree should be smaller or equal to the ending degree.");
  }
  if (m_Degree < m_ToL)
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__,
                                               "The evalueated degree mustn't exceed the size of the coefficients.");
  }
  if (m_Level == 0)
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, "Subdivision level must be greater than zero.");
  }
}

void
SphericalHarmonicMeshSource::GenerateOutputInformation()
{
  this->CheckSettings();
}

void
SphericalHarmonicMeshSource::GenerateData()
{
  this->CheckSettings();

  std::vector<double> vertices;
  std::vector<unsigned int> triangles;
  BuildIcosahedronSubdivision(m_Level, vertices, triangles);
  const size_t numVertices = vertices.size() / 3;

  std::vector<double> angles(2 * numVertices);
  for (size_t k = 0; k < numVertices; ++k)
  {
    const double x = vertices[3 * k], y = vertices[3 * k + 1], z = vertices[3 * k + 2];
    // phi falls in [0, 2 pi] and theta in [0, pi], with theta growing with z. At a pole the
    // division gives an infinity, which atan maps to plus or minus pi/2: at level 2 the midpoint
    // of the first edge is (0, 0, 1) and gets theta = pi.
    angles[2 * k] = std::atan2(y, x) + M_PI;
    angles[2 * k + 1] = std::atan(z / std::sqrt(x * x + y * y)) + M_PI / 2;
  }

  // Evaluate everything before any output is touched.
  std::vector<double> values(3 * numVertices);
  try
  {
    SphericalHarmonicPolynomial<3> poly;
    poly.SetCoefs(m_Coefs);
    poly.SetDegree(m_Degree);
    for (size_t k = 0; k < numVertices; ++k)
    {
      poly.Evaluate(m_FromL, m_ToL, angles[2 * k], angles[2 * k + 1], &values[3 * k]);
    }
  }
  catch (const SphericalHarmonicPolynomialException& e)
  {
    throw SphericalHarmonicPolynomialException(__FILE__, __LINE__, e.GetDescription());
  }

  MeshType* output = this->GetOutput();
  MeshPointer para = MeshType::New();
  MeshType::PointsContainer::Pointer outPoints = MeshType::PointsContainer::New();
  MeshType::PointsContainer::Pointer paraPoints = MeshType::PointsContainer::New();
  outPoints->Reserve(numVertices);
  paraPoints->Reserve(numVertices);
  for (size_t k = 0; k < numVertices; ++k)
  {
    PointType p, q;
    for (int c = 0; c < 3; ++c)
    {
      p[c] = values[3 * k + c];
      q[c] = vertices[3 * k + c];
    }
    outPoints->SetElement(k, p);
    paraPoints->SetElement(k, q);
  }

  // Clears the points and cells of the previous run; everything that could refuse the settings or
  // the coefficients has been done by now.
  output->Initialize();
  output->SetPoints(outPoints);
  para->SetPoints(paraPoints);
  // Tells each mesh to delete its cells one by one, which must match the separate new for every
  // cell below.
  output->SetCellsAllocationMethod(itk::MeshEnums::MeshClassCellsAllocationMethod::CellsAllocatedDynamicallyCellByCell);
  para->SetCellsAllocationMethod(itk::MeshEnums::MeshClassCellsAllocationMethod::CellsAllocatedDynamicallyCellByCell);
  using CellAutoPointer = MeshType::CellType::CellAutoPointer;
  using TriangleType = itk::TriangleCell<MeshType::CellType>;
  const size_t numTriangles = triangles.size() / 3;
  for (size_t t = 0; t < numTriangles; ++t)
  {
    const MeshType::PointIdentifier ids[3] = { triangles[3 * t], triangles[3 * t + 1], triangles[3 * t + 2] };
    CellAutoPointer c1, c2;
    // Each mesh owns and deletes its own cells, so every triangle is allocated twice, once per
    // mesh, with the same point indices.
    c1.TakeOwnership(new TriangleType);
    c1->SetPointIds(ids);
    output->SetCell(t, c1);
    c2.TakeOwnership(new TriangleType);
    c2->SetPointIds(ids);
    para->SetCell(t, c2);
  }
  // The sphere mesh is not a pipeline output, so it is replaced by hand, as the last step together
  // with the angles. Each run creates a new mesh rather than changing the one handed out before.
  m_ParaMesh = para;
  m_Angles.swap(angles);
}

void
SphericalHarmonicMeshSource::interpol_2d(double fu, double fv, const double* p00, const double* p10,
                                         const double* p01, const double* p11, double* out)
{
  for (int c = 0; c < 3; ++c)
  {
    out[c] = p00[c] + (p10[c] - p00[c]) * fu + (p01[c] - p00[c]) * fv + fu * fv * (p00[c] + p11[c] - p10[c] - p01[c]);
  }
}

int
SphericalHarmonicMeshSource::mod(int a, int b)
{
  // The remainder takes the sign of a, so mod(-1, 8) first gives -1 and then 7. b must not be
  // zero.
  int r = a % b;
  if (r < 0)
  {
    r += (b < 0 ? -b : b);
  }
  return r;
}

void
SphericalHarmonicMeshSource::interpol_vert(int nPhi, int nTheta, const double* grid, int count,
                                           const double* angles, double* out)
{
  auto at = [&](int i, int j) { return grid + 3 * (static_cast<size_t>(j) * nPhi + i); };
  for (int k = 0; k < count; ++k)
  {
    const double phi = angles[2 * k];
    const double theta = angles[2 * k + 1];
    // The small offset keeps phi = 2 pi just below nPhi, so it falls in the last column, whose
    // right-hand neighbour wraps to column 0 through mod.
    const double u = (phi - 0.00001) * nPhi / (2 * M_PI);
    // Rows sit at the middle of their theta band: with nTheta = 4, theta = 3 pi/8 gives v = 1,
    // exactly row 1.
    const double v = nTheta * theta / M_PI - 0.5;
    const int u0 = static_cast<int>(u);
    const int v0 = static_cast<int>(v);
    const double fu = u - u0;
    const double fv = v - v0;
    int rows[2] = { v0, v0 + 1 };
    int shift[2] = { 0, 0 };
    for (int r = 0; r < 2; ++r)
    {
      if (rows[r] < 0)
      {
        rows[r] = 0;
        shift[r] = nTheta;
      }
      else if (rows[r] >= nTheta)
      {
        // Past the last row the sample continues over the pole on the opposite side. With nPhi =
        // 8, nTheta = 4 and theta = pi, v is 3.5 and row 4 becomes row 3 shifted by 4 columns.
        // That shift is half a turn when nPhi is 2 * nTheta.
        rows[r] = nTheta - 1;
        shift[r] = nTheta;
      }
    }
    const double* p00 = at(mod(u0 + shift[0], nPhi), rows[0]);
    const double* p10 = at(mod(u0 + 1 + shift[0], nPhi), rows[0]);
    const double* p01 = at(mod(u0 + shift[1], nPhi), rows[1]);
    const double* p11 = at(mod(u0 + 1 + shift[1], nPhi), rows[1]);
    interpol_2d(fu, fv, p00, p10, p01, p11, out + 3 * k);
  }
}

void
SphericalHarmonicMeshSource::PrintSelf(std::ostream& os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "Level: " << m_Level << std::endl;
  os << indent << "Degree: " << m_Degree << std::endl;
  os << indent << "FromL: " << m_FromL << std::endl;
  os << indent << "ToL: " << m_ToL << std::endl;
  os << indent << "Number of coefficients: " << m_Coefs.size() << std::endl;
}

} // namespace tarnwick
