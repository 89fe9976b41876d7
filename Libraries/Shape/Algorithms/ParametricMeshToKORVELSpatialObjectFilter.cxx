/*
 * Fits spherical harmonics to a surface whose points are paired by index with points on a sphere,
 * then brings the resulting coefficient list into a comparable orientation. GenerateData drives
 * the run: a first fit supplies the first-order terms that determine the turn of the
 * parametrisation, a second fit uses the turned points, and sign flips follow. The member list
 * m_Coefs carries the result from step to step, so the fit must come before the turn, and the
 * flips after the last fit. The list operations rely on the column order set up by the basis
 * matrix: entry 0 is the centre, and entries 1 to 3 are the first-order triples.
 */
#include "ParametricMeshToKORVELSpatialObjectFilter.h"

#include "SphericalHarmonicPolynomial.h"

#include "vnl/algo/vnl_symmetric_eigensystem.h"
#include "vnl/vnl_matrix_fixed.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <sstream>

// Single-precision linear least squares of the reference LAPACK (Fortran calling convention, with
// the hidden length of the character argument).
extern "C" void sgels_(const char* trans, const int* m, const int* n, const int* nrhs, float* a, const int* lda,
                       float* b, const int* ldb, float* work, const int* lwork, int* info, size_t trans_len);
// Estimate of the reciprocal condition number of a triangular matrix.
extern "C" void strcon_(const char* norm, const char* uplo, const char* diag, const int* n, const float* a,
                        const int* lda, float* rcond, float* work, int* iwork, int* info, size_t norm_len,
                        size_t uplo_len, size_t diag_len);

namespace tarnwick
{

namespace
{

// A fit is refused when its basis matrix at the parametrisation's points is worse conditioned
// than this: the coefficients would then be rounding noise of the single-precision solve (its
// unit roundoff is 6e-8; a condition number of at most 1e5 keeps their relative error near 1e-2
// at worst). Fits of well-spread points have a reciprocal condition near 0.7; ill-posed ones
// (points on one circle, a small object at a high degree) fall to 1e-6 and below.
constexpr float kMinReciprocalCondition = 1e-5f;

// Reciprocal condition (1-norm estimate) of the leading n x n block of the upper triangular factor
// that sgels leaves in a (leading dimension lda).
float LeadingBlockReciprocalCondition(const std::vector<float>& a, int lda, int n)
{
  float rcond = 0.0f;
  std::vector<float> work(3 * static_cast<size_t>(n));
  std::vector<int> iwork(static_cast<size_t>(n));
  int info = 0;
  // Only the upper triangle is read, so the reflector data that sgels keeps below the diagonal
  // does no harm. Passing lda with a smaller n selects the leading block without copying it.
  strcon_("1", "U", "N", &n, a.data(), &lda, &rcond, work.data(), iwork.data(), &info, 1, 1, 1);
  // A refused call counts as a reciprocal condition of 0, which every caller treats as ill-posed,
  // so a failure here can't let a fit through.
  return info == 0 ? rcond : 0.0f;
}

} // namespace

// A macro rather than a function, so that file and line are those of the throwing statement. A
// literal message selects the const char* constructor, a built std::string the other one.
#define KORVEL_THROW(msg) throw ParametricMeshToKORVELSpatialObjectFilterException(__FILE__, __LINE__, (msg))

ParametricMeshToKORVELSpatialObjectFilterException::ParametricMeshToKORVELSpatialObjectFilterException(
  const char* file, unsigned int line, const char* message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

ParametricMeshToKORVELSpatialObjectFilterException::ParametricMeshToKORVELSpatialObjectFilterException(
  const std::string& file, unsigned int line, const std::string& message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

ParametricMeshToKORVELSpatialObjectFilterLegendre::ParametricMeshToKORVELSpatialObjectFilterLegendre(unsigned int L)
  : TwoPi(2.0 * M_PI)
  , Sqrt2(std::sqrt(2.0))
  , m_L(L)
{
  SphericalHarmonicNormalizationTable(L, m_Norm);
}

// Computes one order m for all degrees at once, by recurrence upwards in degree. The start value
// P(m,m) carries the alternating sign (-1)^m. With m = 0, L = 2 and x = 0.5 the row is 1, 0.5,
// then (0.5*3*0.5 - 1*1)/2 = -0.125. The caller must supply room for L-m+1 values and m must not
// exceed L.
void
plgndr_row(int L, int m, double x, double s, double* out)
{
  double pmm = 1.0;
  for (int i = 1; i <= m; ++i)
  {
    // Each factor brings one power of s, so for m > 0 the whole row is zero at the poles, where s
    // = 0.
    pmm *= -s * (2 * i - 1);
  }
  out[0] = pmm;
  // With m = L the row has a single entry, and writing out[1] would run past what the caller may
  // have reserved.
  if (m < L)
  {
    out[1] = x * (2 * m + 1) * out[0];
    for (int l = m + 2; l <= L; ++l)
    {
      // Needs the two preceding degrees, which is why the first two entries are set before the
      // loop.
      out[l - m] = (x * (2 * l - 1) * out[l - m - 1] - (l + m - 1) * out[l - m - 2]) / (l - m);
    }
  }
}

ParametricMeshToKORVELSpatialObjectFilter::ParametricMeshToKORVELSpatialObjectFilter()
{
  // Only input 0 is declared as required to the pipeline. That the parametrisation is present too
  // is checked at the start of GenerateData.
  this->SetNumberOfRequiredInputs(1);
  this->SetNumberOfIndexedOutputs(1);
  this->SetNthOutput(0, this->MakeOutput(0));
}

itk::ProcessObject::DataObjectPointer
ParametricMeshToKORVELSpatialObjectFilter::MakeOutput(DataObjectPointerArraySizeType)
{
  return SpatialObjectType::New().GetPointer();
}

const ParametricMeshToKORVELSpatialObjectFilter::MeshType*
ParametricMeshToKORVELSpatialObjectFilter::GetInputSurfaceMesh() const
{
  // Gives null both for an unset input and for one of another type; callers test for null and need
  // no separate type check.
  return dynamic_cast<const MeshType*>(this->GetInput(0));
}

void
ParametricMeshToKORVELSpatialObjectFilter::SetInputSurfaceMesh(const MeshType* mesh)
{
  // The pipeline stores its inputs as non-const objects, hence the cast; this filter reads them
  // back through const pointers only.
  this->SetNthInput(0, const_cast<MeshType*>(mesh));
}

const ParametricMeshToKORVELSpatialObjectFilter::MeshType*
ParametricMeshToKORVELSpatialObjectFilter::GetInputParametrizationMesh() const
{
  return dynamic_cast<const MeshType*>(this->GetInput(1));
}

void
ParametricMeshToKORVELSpatialObjectFilter::SetInputParametrizationMesh(const MeshType* mesh)
{
  this->SetNthInput(1, const_cast<MeshType*>(mesh));
}

ParametricMeshToKORVELSpatialObjectFilter::SpatialObjectType*
ParametricMeshToKORVELSpatialObjectFilter::GetOutput()
{
  return this->GetOutput(0);
}

ParametricMeshToKORVELSpatialObjectFilter::SpatialObjectType*
ParametricMeshToKORVELSpatialObjectFilter::GetOutput(unsigned int idx)
{
  // An index past the last output gives null instead of reaching into the base class.
  if (idx >= this->GetNumberOfIndexedOutputs())
  {
    return nullptr;
  }
  return dynamic_cast<SpatialObjectType*>(this->ProcessObject::GetOutput(idx));
}

void
ParametricMeshToKORVELSpatialObjectFilter::GraftOutput(SpatialObjectType* output)
{
  SpatialObjectType* current = this->GetOutput(0);
  if (current && output)
  {
    current->CopyInformation(output);
  }
}

void
ParametricMeshToKORVELSpatialObjectFilter::SetOutput(SpatialObjectType* output)
{
  itkWarningMacro(<< "SetOutput(): This method is slated to be removed from ITK.  Please use GraftOutput() in "
                     "possible combination with DisconnectPipeline() instead.");
  this->SetNthOutput(0, output);
}

// ---------------------------------------------------------------------------------------------
// The fit

void
ParametricMeshToKORVELSpatialObjectFilter::Get_BaseVal(const MeshType::PointsContainer* points,
                                                       std::vector<float>& matrix, unsigned int& rows,
                                                       unsigned int& columns) const
{
  // Row k belongs to point k, and ComputeCoeffs fills its right-hand sides with the same k, so
  // surface and parametrisation are matched purely by point number. The columns are sorted by
  // degree, which the condition check in ComputeCoeffs depends on: the first (l+1)^2 columns are
  // exactly the basis of degree l.
  const unsigned int L = m_Degree;
  const unsigned int V = static_cast<unsigned int>(points->Size());
  const unsigned int N = (L + 1) * (L + 1);
  ParametricMeshToKORVELSpatialObjectFilterLegendre legendre(L);
  matrix.assign(static_cast<size_t>(V) * N, 0.0f);
  std::vector<double> plm(L + 1);
  for (unsigned int k = 0; k < V; ++k)
  {
    // The container's size alone doesn't show that the numbers run without gaps: points 0, 1 and 3
    // also have size 3. A gap would leave a row without its point.
    if (!points->IndexExists(k))
    {
      KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the parametrization points are not numbered 0 to " +
                   std::to_string(V - 1));
    }
    const MeshType::PointType& p = points->ElementAt(k);
    // The point is taken to lie on the unit sphere and is not normalised here; z serves directly
    // as cos theta.
    const double z = p[2];
    // A point a rounding error off the sphere must not make the sine undefined.
    const double s = std::sqrt(std::max(0.0, (1.0 - z) * (1.0 + z)));
    // At a pole x and y are both zero and the angle has no meaning, but the terms with m > 0
    // vanish there, so its value doesn't matter.
    const double phi = std::atan2(p[1], p[0]);
    for (unsigned int m = 0; m <= L; ++m)
    {
      // The order is the outer loop because one call delivers all degrees l = m..L of that order,
      // and the cosine and sine of m*phi are then shared by them.
      plgndr_row(static_cast<int>(L), static_cast<int>(m), z, s, plm.data());
      const double cm = std::cos(m * phi);
      const double sm = std::sin(m * phi);
      for (unsigned int l = m; l <= L; ++l)
      {
        const double v = legendre.Normalization(l, m) * plm[l - m];
        if (m == 0)
        {
          matrix[static_cast<size_t>(l * l) * V + k] = static_cast<float>(v);
        }
        else
        {
          // Within degree l the order is m = 0, then cosine and sine of m = 1, of m = 2 and so on.
          // For l = 2, m = 1 the columns are 4+2-1 = 5 and 6; with V = 100 points they start at
          // offsets 500 and 600. The flip_ functions invert this numbering, so the two must change
          // together.
          matrix[static_cast<size_t>(l * l + 2 * m - 1) * V + k] = static_cast<float>(v * cm);
          matrix[static_cast<size_t>(l * l + 2 * m) * V + k] = static_cast<float>(v * sm);
        }
      }
    }
  }
  rows = V;
  columns = N;
}

// Builds the basis matrix, solves for x, y and z in one call, and checks the conditioning on the
// factor left behind. m_Coefs is assigned only at the very end, so a fit that throws leaves the
// list as it was on entry.
void
ParametricMeshToKORVELSpatialObjectFilter::ComputeCoeffs()
{
  const MeshType* surface = this->GetInputSurfaceMesh();
  const MeshType* para = this->GetInputParametrizationMesh();
  if (!surface || !para || !surface->GetPoints() || !para->GetPoints())
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: 2 surfaces are needed, a surface and a parameterization mesh");
  }
  const MeshType::PointsContainer* surfPoints = surface->GetPoints();
  const MeshType::PointsContainer* paraPoints = para->GetPoints();
  if (surfPoints->Size() != paraPoints->Size())
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: surface and para do not have same number of points");
  }
  if (m_Degree < 1)
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the degree must be at least 1");
  }
  const size_t needed = static_cast<size_t>(m_Degree + 1) * (m_Degree + 1);
  // Besides making the system determined, this keeps rows >= columns. Only then does sgels use a
  // QR factorisation and leave the upper triangular factor that the condition estimate reads; with
  // fewer rows it would leave a lower triangular one. Degree 12 needs 13*13 = 169 points.
  if (surfPoints->Size() < needed)
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: degree " + std::to_string(m_Degree) + " needs at least " +
                 std::to_string(needed) + " points, the surface has " + std::to_string(surfPoints->Size()));
  }

  std::vector<float> a;
  unsigned int V = 0, N = 0;
  this->Get_BaseVal(paraPoints, a, V, N);

  // The three coordinates are solved together: one factorisation, three right-hand sides.
  std::vector<float> b(static_cast<size_t>(V) * 3);
  for (unsigned int k = 0; k < V; ++k)
  {
    if (!surfPoints->IndexExists(k))
    {
      KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the surface points are not numbered 0 to " +
                   std::to_string(V - 1));
    }
    const MeshType::PointType& p = surfPoints->ElementAt(k);
    for (unsigned int c = 0; c < 3; ++c)
    {
      b[static_cast<size_t>(c) * V + k] = static_cast<float>(p[c]);
    }
  }

  // LAPACK takes its arguments by address, so they need to be named variables. Both arrays are
  // packed column after column without padding, so both leading dimensions equal the number of
  // points.
  const int m = static_cast<int>(V), n = static_cast<int>(N), nrhs = 3, lda = m, ldb = m;
  int info = 0;
  // A work size of -1 makes the first call a pure query: it returns the best size in the first
  // work element and leaves the matrix and right-hand sides untouched for the real call.
  int lwork = -1;
  float query = 0.0f;
  sgels_("N", &m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, &query, &lwork, &info, 1);
  if (info != 0)
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the least-squares solver refused its arguments (INFO " +
                 std::to_string(info) + ")");
  }
  lwork = std::max(1, static_cast<int>(query));
  std::vector<float> work(static_cast<size_t>(lwork));
  // Overwrites both arrays: a then holds the factorisation, and the first N entries of each column
  // of b hold the solution. The basis matrix itself is gone after this.
  sgels_("N", &m, &n, &nrhs, a.data(), &lda, b.data(), &ldb, work.data(), &lwork, &info, 1);
  // A positive value means a diagonal element of the triangular factor is exactly zero.
  // Near-singular cases pass this test and are caught by the condition estimate below.
  if (info > 0)
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the parametrization does not determine the "
                 "coefficients (the basis matrix is rank deficient)");
  }
  if (info < 0)
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the least-squares solver refused its arguments (INFO " +
                 std::to_string(info) + ")");
  }

  // The solve does not see an ill-posed fit: single precision rounds a singular basis to a regular
  // one. The triangular factor the solver left in `a` does: its leading (l+1)^2 columns are the
  // factor of the degree-l basis, so the same factorisation also tells the largest degree these
  // points determine. A well-posed fit is left exactly as the solver gave it.
  const float rcond = LeadingBlockReciprocalCondition(a, lda, n);
  // Written as a negated >= so that a NaN estimate is refused as well; a plain < would let it
  // pass.
  if (!(rcond >= kMinReciprocalCondition))
  {
    unsigned int supported = 0;
    // Searches downwards, so the first degree that passes is the largest. From degree 3 it tests
    // blocks of 9 and then 4 columns. The counter is unsigned: degree 1 starts it at 0 and the
    // loop is skipped, and the earlier check for a degree of at least 1 keeps the subtraction from
    // wrapping.
    for (unsigned int l = m_Degree - 1; l >= 1 && supported == 0; --l)
      if (LeadingBlockReciprocalCondition(a, lda, static_cast<int>((l + 1) * (l + 1))) >= kMinReciprocalCondition)
        supported = l;
    std::ostringstream text;
    text << "ParametricMeshToKORVELSpatialObjectFilter: the fit of degree " << m_Degree
         << " is ill-posed: the basis at the " << V << " parametrization points is ill-conditioned (reciprocal condition "
         << rcond << "); ";
    if (supported > 0)
      text << "this surface and its parametrization support degree " << supported << " at most";
    else
      text << "this parametrization does not determine even a fit of degree 1";
    KORVEL_THROW(text.str());
  }

  CoefListType coefs(N);
  for (unsigned int j = 0; j < N; ++j)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      // Each column of b is V long but only its first N entries are coefficients; the rest belongs
      // to the residual. The stride is therefore V, not N.
      const double v = b[static_cast<size_t>(c) * V + j];
      if (!std::isfinite(v))
      {
        KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the fit gave a coefficient that is not finite");
      }
      coefs[j][c] = v;
    }
  }
  m_Coefs = coefs;
}

namespace
{
// Guards the operations that index entries 1 to 3. The non-zero test is requested by the callers
// that divide by the lengths of these triples; those that only compare or multiply them ask for
// the size check alone.
void
CheckFirstOrder(const CoefListType* list, const char* what, bool needNonZero)
{
  if (!list || list->size() < 4)
  {
    throw ParametricMeshToKORVELSpatialObjectFilterException(
      __FILE__, __LINE__,
      std::string(what) + ": a coefficient list of at least 4 entries (degree 1) is needed, got " +
        std::to_string(list ? list->size() : 0));
  }
  if (needNonZero)
  {
    for (int j = 1; j <= 3; ++j)
    {
      const CoefType& c = (*list)[j];
      // The negated comparison also refuses a triple containing NaN, for which > 0 is false.
      if (!(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] > 0.0))
      {
        throw ParametricMeshToKORVELSpatialObjectFilterException(
          __FILE__, __LINE__, std::string(what) + ": the first-order coefficient " + std::to_string(j) +
                                " is zero, the first-order ellipsoid is degenerate");
      }
    }
  }
}

double
Norm(const CoefType& c)
{
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

double
Dot(const CoefType& a, const CoefType& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
} // namespace

// Finds the axes in parameter space along which the first-order ellipsoid is longest, middle and
// shortest. The eigenvectors come from the products of the first-order triples with each other, so
// turning the surface in space does not change them.
vnl_matrix_fixed<double, 3, 3>
ParametricMeshToKORVELSpatialObjectFilter::ComputeEllipsoidRotation(const CoefListType* coeflist)
{
  CheckFirstOrder(coeflist, "RotateParametricMesh", false);
  vnl_matrix_fixed<double, 3, 3> M(0.0), C;
  // Each row of M has one non-zero entry, so the product only scales and reorders: the rows of P
  // come from entries 2, 3 and 1, which belong to the x, y and z terms of the basis.
  M(0, 1) = -0.345494;
  M(1, 2) = -0.345494;
  M(2, 0) = 0.488603;
  for (unsigned int i = 0; i < 3; ++i)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      C(i, c) = (*coeflist)[i + 1][c];
    }
  }
  const vnl_matrix_fixed<double, 3, 3> P = M * C;
  const vnl_matrix<double> D = (P * P.transpose()).as_matrix();
  vnl_symmetric_eigensystem<double> eig(D);

  // Axes by decreasing eigenvalue. The solver returns the eigenvalues in increasing order, so the
  // sort starts from the reversed order; equal eigenvalues keep it (largest index first).
  std::array<unsigned int, 3> order = { 2, 1, 0 };
  std::stable_sort(order.begin(), order.end(),
                   [&](unsigned int i, unsigned int j) { return eig.get_eigenvalue(i) > eig.get_eigenvalue(j); });
  vnl_matrix_fixed<double, 3, 3> R;
  for (unsigned int r = 0; r < 3; ++r)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      // The solver stores eigenvectors as columns; they become rows here so that R times a point
      // gives its coordinates along the axes. With eigenvalues 1, 4, 9 the order is 2, 1, 0, and
      // the axis of 9 becomes the new x. The sign of an eigenvector is arbitrary, so R may contain
      // a mirroring; GenerateData enforces the handedness after the second fit.
      R(r, c) = eig.V(c, order[r]);
    }
  }

  return R;
}

// Works on a new mesh holding points only and makes it input 1, so the mesh object the caller
// passed in keeps its points. The filter itself goes on with the turned one, and m_Coefs still
// describes the old parametrisation until the next fit.
void
ParametricMeshToKORVELSpatialObjectFilter::RotateParametricMesh()
{
  CheckFirstOrder(&m_Coefs, "RotateParametricMesh", false);
  const MeshType* para = this->GetInputParametrizationMesh();
  if (!para || !para->GetPoints())
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: 2 surfaces are needed, a surface and a parameterization mesh");
  }

  const vnl_matrix_fixed<double, 3, 3> R = ComputeEllipsoidRotation(&m_Coefs);

  const MeshType::PointsContainer* points = para->GetPoints();
  MeshType::Pointer rotated = MeshType::New();
  MeshType::PointsContainer::Pointer newPoints = MeshType::PointsContainer::New();
  const unsigned int V = static_cast<unsigned int>(points->Size());
  newPoints->Reserve(V);
  for (unsigned int k = 0; k < V; ++k)
  {
    if (!points->IndexExists(k))
    {
      KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: the parametrization points are not numbered 0 to " +
                   std::to_string(V - 1));
    }
    const MeshType::PointType& p = points->ElementAt(k);
    MeshType::PointType q;
    for (unsigned int r = 0; r < 3; ++r)
    {
      q[r] = R(r, 0) * p[0] + R(r, 1) * p[1] + R(r, 2) * p[2];
    }
    // The point keeps its number, so the pairing with the surface points survives the turn.
    newPoints->SetElement(k, q);
  }
  rotated->SetPoints(newPoints);
  this->SetInputParametrizationMesh(rotated);
}

void
ParametricMeshToKORVELSpatialObjectFilter::GenerateData()
{
  if (this->GetNumberOfIndexedInputs() < 2 || !this->GetInputSurfaceMesh() || !this->GetInputParametrizationMesh())
  {
    KORVEL_THROW("ParametricMeshToKORVELSpatialObjectFilter: 2 surfaces are needed, a surface and a parameterization mesh");
  }
  // This fit is needed even when alignment follows, since the turn is computed from its
  // first-order terms.
  this->ComputeCoeffs();
  if (m_ParaEllipseAlignment)
  {
    this->RotateParametricMesh();
    // The old coefficients belong to the unturned points. After clearing, a second fit that throws
    // leaves an empty list, not one that no longer matches input 1.
    m_Coefs.clear();
    this->ComputeCoeffs();
    MakeEllipsoidAxisRightHand(&m_Coefs);
  }
  // Runs after the right-hand rule and may choose a mirroring flip (4 to 7), so with a template
  // the final handedness follows the template search.
  if (m_FlipTemplate)
  {
    CoefListType templateCoefs;
    m_FlipTemplate->GetCoefs(templateCoefs);
    BestFlip(&m_Coefs, &templateCoefs);
  }
  // The explicit flip comes last and acts on top of whatever the earlier steps chose.
  if (m_ParametrizationFlipIndex >= 1 && m_ParametrizationFlipIndex <= 7)
  {
    std::cout << "final flip " << m_ParametrizationFlipIndex << std::endl;
    FlipAlign(&m_Coefs, m_ParametrizationFlipIndex);
  }
  // The intermediate lists are never visible outside the filter, so the result object (which
  // reconstructs its hidden mesh on every store) is filled once, with the final list. The output
  // object is filled in place: the pipeline may be running a method of it while this runs.
  SpatialObjectType* result = this->GetOutput(0);
  if (!result)
  {
    SpatialObjectPointer created = SpatialObjectType::New();
    this->SetNthOutput(0, created);
    result = created;
  }
  result->SetCoefs(m_Coefs);
}

// ---------------------------------------------------------------------------------------------
// Operations on coefficient lists

ParametricMeshToKORVELSpatialObjectFilter::CoefListType
ParametricMeshToKORVELSpatialObjectFilter::GetEllipseAlignCoef() const
{
  CoefListType out;
  EllipseAlign(&m_Coefs, &out);
  return out;
}

ParametricMeshToKORVELSpatialObjectFilter::CoefListType
ParametricMeshToKORVELSpatialObjectFilter::GetEllipseScaleAlignCoef() const
{
  CoefListType out;
  EllipseScaleAlign(&m_Coefs, &out);
  return out;
}

// The result is built in a local copy and assigned at the end, so in and out may be the same list.
// The scale must not be zero. The new coordinates are dot products with the three unit axes; this
// is a pure rotation or mirroring only when the axes are perpendicular to each other.
void
ParametricMeshToKORVELSpatialObjectFilter::EllipseAlign(const CoefListType* in, CoefListType* out, double scale)
{
  CheckFirstOrder(in, "EllipseAlign", true);
  CoefListType result(*in);
  for (CoefType& t : result)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      t[c] /= scale;
    }
  }
  result[0].Fill(0.0);
  // Copies, not references: the projection loop overwrites entries 1 to 3 themselves, and later
  // entries must still be projected on the original axes.
  CoefType e1 = result[2], e2 = result[3], e3 = result[1];
  const double n1 = Norm(e1), n2 = Norm(e2), n3 = Norm(e3);
  for (unsigned int c = 0; c < 3; ++c)
  {
    e1[c] /= n1;
    e2[c] /= n2;
    e3[c] /= n3;
  }
  for (CoefType& t : result)
  {
    const CoefType old = t;
    t[0] = Dot(old, e1);
    t[1] = Dot(old, e2);
    t[2] = Dot(old, e3);
  }
  *out = result;
}

void
ParametricMeshToKORVELSpatialObjectFilter::EllipseScaleAlign(const CoefListType* in, CoefListType* out)
{
  CheckFirstOrder(in, "EllipseScaleAlign", true);
  // The scale is the cube root of the volume of an ellipsoid with the three lengths as semi-axes,
  // which removes size from the comparison. Lengths 1, 2 and 4 give 8*4/3*pi = 33.51 and a scale
  // of about 3.224.
  const double product = Norm((*in)[1]) * Norm((*in)[2]) * Norm((*in)[3]);
  const double scale = std::pow(product * 4.0 / 3.0 * M_PI, 0.3333333333333333);
  EllipseAlign(in, out, scale);
}

// Positions are 1-based, one more than the list index, and must be at least 1. Position 7 gives
// floor(sqrt(6)) = 2, and flip_mm and flip_m2 then give 7-4-1 = 2 and floor(3/2) = 1: the sine
// term of degree 2, order 1.
double
ParametricMeshToKORVELSpatialObjectFilter::flip_ll(double j)
{
  return std::floor(std::sqrt(j - 1.0));
}

double
ParametricMeshToKORVELSpatialObjectFilter::flip_mm(double j)
{
  const double l = flip_ll(j);
  return j - l * l - 1.0;
}

double
ParametricMeshToKORVELSpatialObjectFilter::flip_m2(double j)
{
  const double l = flip_ll(j);
  return std::floor((j - l * l) / 2.0);
}

namespace
{
// The exponents passed in are whole numbers held as doubles, so the cast loses nothing.
double
MinusOnePow(double e)
{
  return (static_cast<long long>(e) % 2 == 0) ? 1.0 : -1.0;
}
} // namespace

double
ParametricMeshToKORVELSpatialObjectFilter::flip_reflect(double j)
{
  const double q = flip_mm(j);
  if (q == 0.0)
  {
    return 1.0;
  }
  // Odd positions within a degree are cosine terms and stay; even ones above zero are sine terms
  // and change sign when phi becomes -phi.
  return (static_cast<long long>(q) % 2 == 1) ? 1.0 : -1.0;
}

// Turning about x sends z to -z and phi to -phi. The first gives (-1)^(l+m), the second one more
// sign change for sine terms. At position 7 (l = 2, m = 1, sine) this is (-1)^4 = 1, as expected
// of a term proportional to y*z.
double
ParametricMeshToKORVELSpatialObjectFilter::flip_fu0(double j)
{
  const double l = flip_ll(j), q = flip_mm(j), m = flip_m2(j);
  if (q == 0.0)
  {
    return MinusOnePow(l);
  }
  return (static_cast<long long>(q) % 2 == 1) ? MinusOnePow(l + m) : MinusOnePow(l + m + 1);
}

// Turning about y sends z to -z and phi to pi - phi. The factors (-1)^m of both cancel, leaving
// only the degree and the extra sign of the sine terms.
double
ParametricMeshToKORVELSpatialObjectFilter::flip_fu1(double j)
{
  const double l = flip_ll(j), q = flip_mm(j);
  if (q == 0.0)
  {
    return MinusOnePow(l);
  }
  return (static_cast<long long>(q) % 2 == 1) ? MinusOnePow(l) : MinusOnePow(l + 1);
}

double
ParametricMeshToKORVELSpatialObjectFilter::flip_fu2(double j)
{
  // Turning about z adds pi to phi, which multiplies the cosine and sine of m*phi alike by (-1)^m.
  return MinusOnePow(flip_m2(j));
}

namespace
{
template <class TSign>
void
ApplySigns(const CoefListType* in, CoefListType* out, TSign sign)
{
  // Working on a copy allows in and out to be the same list, as FlipAlign calls it.
  CoefListType result(*in);
  for (size_t i = 0; i < result.size(); ++i)
  {
    const double s = sign(static_cast<double>(i + 1));
    for (unsigned int c = 0; c < 3; ++c)
    {
      result[i][c] *= s;
    }
  }
  *out = result;
}
} // namespace

void
ParametricMeshToKORVELSpatialObjectFilter::flipu0(const CoefListType* in, CoefListType* out)
{
  ApplySigns(in, out, &flip_fu0);
}

void
ParametricMeshToKORVELSpatialObjectFilter::flipu1(const CoefListType* in, CoefListType* out)
{
  ApplySigns(in, out, &flip_fu1);
}

void
ParametricMeshToKORVELSpatialObjectFilter::flipu2(const CoefListType* in, CoefListType* out)
{
  ApplySigns(in, out, &flip_fu2);
}

void
ParametricMeshToKORVELSpatialObjectFilter::reflect(const CoefListType* in, CoefListType* out)
{
  ApplySigns(in, out, &flip_reflect);
}

// The flips change signs per entry and treat the three coordinates alike, so they re-parametrise
// the sphere without moving the surface. On entries 1, 2, 3 the numbers 0 to 7 give the signs +++,
// -+-, --+, +--, ++-, -++, ---, +-+: each of the eight combinations once.
void
ParametricMeshToKORVELSpatialObjectFilter::FlipAlign(CoefListType* coeflist, int flip)
{
  switch (flip)
  {
    case 1:
      flipu0(coeflist, coeflist);
      break;
    case 2:
      flipu1(coeflist, coeflist);
      break;
    case 3:
      flipu2(coeflist, coeflist);
      break;
    case 4:
      reflect(coeflist, coeflist);
      break;
    case 5:
      reflect(coeflist, coeflist);
      flipu0(coeflist, coeflist);
      break;
    case 6:
      reflect(coeflist, coeflist);
      flipu1(coeflist, coeflist);
      break;
    case 7:
      reflect(coeflist, coeflist);
      flipu2(coeflist, coeflist);
      break;
    default:
      break;
  }
}

double
ParametricMeshToKORVELSpatialObjectFilter::FlipAxesDistance(const CoefListType* a, const CoefListType* b)
{
  CheckFirstOrder(a, "FlipAxesDistance", false);
  CheckFirstOrder(b, "FlipAxesDistance", false);
  double d = 0.0;
  for (int j = 1; j <= 3; ++j)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      const double diff = (*a)[j][c] - (*b)[j][c];
      d += diff * diff;
    }
  }
  return d;
}

double
ParametricMeshToKORVELSpatialObjectFilter::CoefDistance(const CoefListType* a, const CoefListType* b)
{
  // Lists of different degree are compared over their common part: 25 and 169 entries compare
  // entries 1 to 24. Entry 0 is left out, so position has no influence. If either list has fewer
  // than two entries, the distance is 0.
  const size_t n = std::min(a->size(), b->size());
  double d = 0.0;
  for (size_t j = 1; j < n; ++j)
  {
    for (unsigned int c = 0; c < 3; ++c)
    {
      const double diff = (*a)[j][c] - (*b)[j][c];
      d += diff * diff;
    }
  }
  return d;
}

int
ParametricMeshToKORVELSpatialObjectFilter::BestFlipAlign(CoefListType* coeflist, const CoefListType* templateList)
{
  double best = FlipAxesDistance(coeflist, templateList);
  int chosen = 0;
  CoefListType kept = *coeflist;
  for (int flip = 1; flip <= 7; ++flip)
  {
    CoefListType flipped = *coeflist;
    FlipAlign(&flipped, flip);
    const double d = FlipAxesDistance(&flipped, templateList);
    // The strict comparison keeps the lowest flip number on a tie, so no flip is made unless one
    // is really closer.
    if (best > d)
    {
      best = d;
      kept = flipped;
      chosen = flip;
    }
  }
  *coeflist = kept;
  return chosen;
}

void
ParametricMeshToKORVELSpatialObjectFilter::BestFlip(CoefListType* coeflist, const CoefListType* templateList)
{
  // Sign patterns for the template's entries 1 to 3. Each one steers BestFlipAlign, which sees
  // only the first-order terms, towards a candidate flip; the candidates are then judged on all
  // shared entries.
  static const int patterns[8][3] = { { 1, 1, 1 },   { -1, 1, 1 },  { 1, -1, 1 },  { 1, 1, -1 },
                                      { -1, -1, 1 }, { -1, 1, -1 }, { 1, -1, -1 }, { -1, -1, -1 } };
  CoefListType T, A;
  EllipseScaleAlign(templateList, &T);
  EllipseScaleAlign(coeflist, &A);
  double best = 100000;
  int pattern = -1;
  int flip = -1;
  for (int i = 0; i < 8; ++i)
  {
    CoefListType S = T;
    for (int j = 0; j < 3; ++j)
    {
      for (unsigned int c = 0; c < 3; ++c)
      {
        S[j + 1][c] *= patterns[i][j];
      }
    }
    CoefListType B = A;
    const int f = BestFlipAlign(&B, &S);
    CoefListType aligned;
    // A flip can reverse the first-order axes, and with them the frame, so the candidate must be
    // aligned again before it is compared. The comparison uses the unmodified template T, not the
    // sign-changed S.
    EllipseScaleAlign(&B, &aligned);
    const double d = CoefDistance(&aligned, &T);
    if (best > d)
    {
      best = d;
      pattern = i;
      flip = f;
    }
  }
  std::cout << "BestFlip: " << flip << "," << pattern << std::endl;
  // The flip found on the aligned copy is applied to the caller's unaligned list, which works
  // because the signs don't depend on the coordinate frame. If no distance was below the starting
  // bound, flip is still -1 and FlipAlign leaves the list alone.
  FlipAlign(coeflist, flip);
}

void
ParametricMeshToKORVELSpatialObjectFilter::MakeEllipsoidAxisRightHand(CoefListType* coeflist)
{
  CheckFirstOrder(coeflist, "MakeEllipsoidAxisRightHand", true);
  const CoefType& c1 = (*coeflist)[1];
  const CoefType& c2 = (*coeflist)[2];
  const CoefType& c3 = (*coeflist)[3];
  const double n1 = Norm(c1), n2 = Norm(c2), n3 = Norm(c3);
  const double a[3] = { c2[0] / n2, c2[1] / n2, c2[2] / n2 };
  const double b[3] = { c3[0] / n3, c3[1] / n3, c3[2] / n3 };
  const double e[3] = { c1[0] / n1, c1[1] / n1, c1[2] / n1 };
  const double cross[3] = { a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0] };
  // The triple product is negative for a left-handed frame. With c2 = (1,0,0), c3 = (0,1,0) and c1
  // = (0,0,-1) it is -1; flip 7 negates only c2 among the three, which makes it +1. A product of
  // exactly 0, from axes in one plane, changes nothing.
  if (e[0] * cross[0] + e[1] * cross[1] + e[2] * cross[2] < 0)
  {
    FlipAlign(coeflist, 7);
    std::cout << "right handed first order ellipsoid axes enforced" << std::endl;
  }
}

void
ParametricMeshToKORVELSpatialObjectFilter::PrintSelf(std::ostream& os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
}

} // namespace tarnwick
