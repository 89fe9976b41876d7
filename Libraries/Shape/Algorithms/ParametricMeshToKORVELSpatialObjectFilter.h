#ifndef TARNWICK_PARAMETRICMESHTOKORVELSPATIALOBJECTFILTER_H
#define TARNWICK_PARAMETRICMESHTOKORVELSPATIALOBJECTFILTER_H

// Fits a spherical-harmonic expansion to a closed surface mesh and its parametrisation.
//
// Input 0 is the surface mesh, input 1 the parametrisation mesh (the same points in the same order,
// mapped onto the unit sphere). Each coordinate of the surface is fitted by linear least squares
// over the basis of SphericalHarmonicPolynomial (in the fit's convention: cos theta = z,
// phi = atan2(y, x)), solved in single precision by LAPACK. Optionally the parametrisation is first
// turned so that the sphere's axes follow the principal axes of the first-order ellipsoid; the
// result is then normalised by the flips below. Output 0 is a SphericalHarmonicSpatialObject.
//
// The coefficient-list operations (ellipse alignment, flips, best flip, right-hand rule) act on
// lists only. Flip numbers: 0 none, 1 flipu0, 2 flipu1, 3 flipu2, 4 reflect, 5 reflect then flipu0,
// 6 reflect then flipu1, 7 reflect then flipu2; any other number is none.

#include "MeshTypes.h"
#include "SphericalHarmonicCoefficientList.h"
#include "SphericalHarmonicSpatialObject.h"

#include "itkMacro.h"
#include "itkProcessObject.h"
#include "vnl/vnl_matrix_fixed.h"

#include <string>
#include <vector>

namespace tarnwick
{

class ParametricMeshToKORVELSpatialObjectFilterException : public itk::ExceptionObject
{
public:
  ParametricMeshToKORVELSpatialObjectFilterException(const char* file, unsigned int line,
                                                     const char* message = "Error in generating KORVEL coefficients");
  ParametricMeshToKORVELSpatialObjectFilterException(const std::string& file, unsigned int line,
                                                     const std::string& message);
  ~ParametricMeshToKORVELSpatialObjectFilterException() noexcept override = default;
  const char* GetNameOfClass() const override { return "ParametricMeshToKORVELSpatialObjectFilterException"; }
};

// Normalisation table N(l,m) for l = 0..L, m = 0..l, stored at l(l+1)/2 + m.
class ParametricMeshToKORVELSpatialObjectFilterLegendre
{
public:
  explicit ParametricMeshToKORVELSpatialObjectFilterLegendre(unsigned int L);
  unsigned int GetDegree() const { return m_L; }
  double Normalization(unsigned int l, unsigned int m) const { return m_Norm[l * (l + 1) / 2 + m]; }
  const std::vector<double>& GetNormalizationTable() const { return m_Norm; }

  const double TwoPi;
  const double Sqrt2;

private:
  unsigned int m_L;
  std::vector<double> m_Norm;
};

// Writes P(l,m)(x) for l = m..L into out[0..L-m], given s = sqrt(1 - x^2).
void plgndr_row(int L, int m, double x, double s, double* out);

class ParametricMeshToKORVELSpatialObjectFilter : public itk::ProcessObject
{
public:
  using Self = ParametricMeshToKORVELSpatialObjectFilter;
  using Superclass = itk::ProcessObject;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  using MeshType = shape::FloatMeshType;
  using MeshPointer = MeshType::Pointer;
  using SpatialObjectType = SphericalHarmonicSpatialObject;
  using SpatialObjectPointer = SpatialObjectType::Pointer;
  using CoefListType = tarnwick::CoefListType;
  using DataObjectPointerArraySizeType = itk::ProcessObject::DataObjectPointerArraySizeType;

  itkNewMacro(Self);
  itkTypeMacro(ParametricMeshToKORVELSpatialObjectFilter, itk::ProcessObject);

  virtual const MeshType* GetInputSurfaceMesh() const;
  virtual void SetInputSurfaceMesh(const MeshType* mesh);
  virtual const MeshType* GetInputParametrizationMesh() const;
  virtual void SetInputParametrizationMesh(const MeshType* mesh);

  itkGetConstMacro(Degree, unsigned int);
  itkSetMacro(Degree, unsigned int);
  itkGetConstMacro(ParaEllipseAlignment, bool);
  itkSetMacro(ParaEllipseAlignment, bool);
  itkBooleanMacro(ParaEllipseAlignment);

  // Template of the flip search (its coefficient list is used); null for none.
  void SetFlipTemplate(SpatialObjectType* flipTemplate) { m_FlipTemplate = flipTemplate; }
  // Final flip 1..7; other values apply none.
  void SetParametrizationFlipIndex(int index) { m_ParametrizationFlipIndex = index; }
  int GetParametrizationFlipIndex() const { return m_ParametrizationFlipIndex; }

  SpatialObjectType* GetOutput();
  SpatialObjectType* GetOutput(unsigned int idx);
  virtual void GraftOutput(SpatialObjectType* output);
  void SetOutput(SpatialObjectType* output);

  // The current coefficient list (the result of the last fit, after its flips).
  CoefListType GetCoefs() const { return m_Coefs; }

  // EllipseAlign / EllipseScaleAlign of the current coefficient list.
  CoefListType GetEllipseAlignCoef() const;
  CoefListType GetEllipseScaleAlignCoef() const;

  // The fit. Throws ParametricMeshToKORVELSpatialObjectFilterException for missing inputs, point
  // count mismatch, a degree below 1, fewer points than (degree+1)^2, a failed solve and an
  // ill-posed fit (a basis too badly conditioned at the parametrisation's points; the message
  // names the largest degree they support).
  void GenerateData() override;

  // Turns input 1 by the principal axes of the first-order ellipsoid of the current coefficients.
  void RotateParametricMesh();

  // --- operations on coefficient lists (no state of the filter). Every operation that reads
  // the first-order terms (entries 1-3) throws for a list of fewer than 4 entries or a zero
  // first-order triple.

  // out = in / scale, centred (degree-0 term zero) and expressed in the frame of its first-order
  // axes e1 = c2/|c2|, e2 = c3/|c3|, e3 = c1/|c1|.
  static void EllipseAlign(const CoefListType* in, CoefListType* out, double scale = 1.0);
  // EllipseAlign with scale = (|c1| |c2| |c3| 4/3 pi)^(1/3).
  static void EllipseScaleAlign(const CoefListType* in, CoefListType* out);

  // Degree l, position within the degree q and order m of a 1-based position j.
  static double flip_ll(double j);
  static double flip_mm(double j);
  static double flip_m2(double j);
  // Signs of the flips at a 1-based position j.
  static double flip_reflect(double j);
  static double flip_fu0(double j);
  static double flip_fu1(double j);
  static double flip_fu2(double j);

  // Half turns of the sphere about its x, y and z axes, and the mirror phi -> -phi.
  static void flipu0(const CoefListType* in, CoefListType* out);
  static void flipu1(const CoefListType* in, CoefListType* out);
  static void flipu2(const CoefListType* in, CoefListType* out);
  static void reflect(const CoefListType* in, CoefListType* out);

  // Replaces the list by its copy flipped by the given flip number.
  static void FlipAlign(CoefListType* coeflist, int flip);

  // Sum of squared differences of the first-order terms (entries 1-3).
  static double FlipAxesDistance(const CoefListType* a, const CoefListType* b);
  // Sum of squared differences of entries 1 .. min(|a|, |b|) - 1.
  static double CoefDistance(const CoefListType* a, const CoefListType* b);

  // Applies the best of flips 0..7 against the template (first-order distance) and returns it.
  static int BestFlipAlign(CoefListType* coeflist, const CoefListType* templateList);
  // Chooses a flip by the sign-pattern search against the template, prints
  // "BestFlip: <flip>,<pattern>" and applies it.
  static void BestFlip(CoefListType* coeflist, const CoefListType* templateList);
  // Applies flip 7 when the first-order axes c2, c3, c1 form a left-handed frame, printing
  // "right handed first order ellipsoid axes enforced".
  static void MakeEllipsoidAxisRightHand(CoefListType* coeflist);

protected:
  ParametricMeshToKORVELSpatialObjectFilter();
  ~ParametricMeshToKORVELSpatialObjectFilter() override = default;
  void PrintSelf(std::ostream& os, itk::Indent indent) const override;

  using Superclass::MakeOutput;
  DataObjectPointer MakeOutput(DataObjectPointerArraySizeType idx) override;
  void GenerateOutputInformation() override {}

  // Least squares of the surface over the basis at the parametrisation points; replaces the
  // coefficient list.
  void ComputeCoeffs();

  // The turn of the parametrisation: rows are the eigenvectors of the first-order ellipsoid's
  // matrix, ordered by decreasing eigenvalue (equal eigenvalues keep the solver's order).
  static vnl_matrix_fixed<double, 3, 3> ComputeEllipsoidRotation(const CoefListType* coeflist);

  // Basis matrix of V sphere points: V rows, (L+1)^2 columns, column-major, single precision.
  void Get_BaseVal(const MeshType::PointsContainer* points, std::vector<float>& matrix, unsigned int& rows,
                   unsigned int& columns) const;

private:
  unsigned int m_Degree = 12;
  CoefListType m_Coefs;
  bool m_ParaEllipseAlignment = true;
  SpatialObjectPointer m_FlipTemplate;
  int m_ParametrizationFlipIndex = 0;
};

} // namespace tarnwick

#endif
