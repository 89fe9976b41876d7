#ifndef TARNWICK_SPHERICALHARMONICMESHSOURCE_H
#define TARNWICK_SPHERICALHARMONICMESHSOURCE_H

// Samples a spherical-harmonic expansion at the vertices of a linearly subdivided icosahedron.
//
// At level n the mesh has 10n^2+2 vertices and 20n^2 triangles in one fixed order: the 12
// icosahedron corners, then the inner points of every edge (edge table order), then the inner
// points of every face (face table order). Every reconstruction at one level therefore has the
// same vertices in the same order, so vertex i of one subject corresponds to vertex i of every
// other subject. The output is the reconstructed surface; GetOutputParaMesh() gives the unit-sphere
// mesh of the same run (same triangles). Vertex k is sampled at the antipode of its sphere
// position: phi = atan2(y,x) + pi, theta = atan(z / sqrt(x^2+y^2)) + pi/2.

#include "MeshTypes.h"
#include "SphericalHarmonicCoefficientList.h"
#include "SphericalHarmonicPolynomialException.h"

#include "itkMeshSource.h"

#include <vector>

namespace tarnwick
{

// The icosahedron: 12 vertices, 30 edges (first, second vertex), 20 faces (A, B, C) running
// clockwise seen from outside the sphere.
extern const double vert[12][3];
extern const int edge[30][2];
extern const int triang[20][3];

class SphericalHarmonicMeshSource : public itk::MeshSource<shape::FloatMeshType>
{
public:
  using Self = SphericalHarmonicMeshSource;
  using Superclass = itk::MeshSource<shape::FloatMeshType>;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;

  using MeshType = shape::FloatMeshType;
  using MeshPointer = MeshType::Pointer;
  using PointType = MeshType::PointType;
  using CoefListType = tarnwick::CoefListType;

  itkNewMacro(Self);
  itkTypeMacro(SphericalHarmonicMeshSource, itk::MeshSource);

  virtual unsigned int GetLevel() const { return m_Level; }
  virtual void SetLevel(unsigned int level);
  virtual unsigned int GetDegree() const { return m_Degree; }
  virtual unsigned int GetFromL() const { return m_FromL; }
  virtual void SetFromL(unsigned int fromL);
  virtual unsigned int GetToL() const { return m_ToL; }
  virtual void SetToL(unsigned int toL);
  virtual unsigned int GetDimension() const { return m_Dimension; }

  // Stores a copy of the list and sets the degree and toL to floor(sqrt(n)) - 1.
  void SetCoefs(const CoefListType& coeflist);
  // Throws when the list is empty or the degree exceeds floor(sqrt(n)) - 1; sets degree and toL.
  void SetDegree(unsigned int degree);

  // The unit-sphere mesh of the last run (null before the first run).
  MeshType* GetOutputParaMesh() { return m_ParaMesh.GetPointer(); }

  // The sphere angles (phi, theta) of every vertex of the last run.
  const std::vector<double>& GetSphereAngles() const { return m_Angles; }

  // Bilinear interpolation on a grid of nPhi x nTheta 3-D points (row j of the grid is theta-row j,
  // point (i, j) at grid[3*(j*nPhi + i)]) for count (phi, theta) pairs; out receives count points.
  static void interpol_vert(int nPhi, int nTheta, const double* grid, int count, const double* angles,
                            double* out);
  // P00 + (P10 - P00) fu + (P01 - P00) fv + fu fv (P00 + P11 - P10 - P01), per coordinate.
  static void interpol_2d(double fu, double fv, const double* p00, const double* p10, const double* p01,
                          const double* p11, double* out);
  // Remainder of a by b, made non-negative.
  static int mod(int a, int b);

  // The vertices (unit sphere, 3 doubles each) and triangles (3 indices each) of a level, in the
  // fixed order above. Throws for level 0.
  static void BuildIcosahedronSubdivision(unsigned int level, std::vector<double>& vertices,
                                          std::vector<unsigned int>& triangles);

protected:
  SphericalHarmonicMeshSource();
  ~SphericalHarmonicMeshSource() override = default;
  void PrintSelf(std::ostream& os, itk::Indent indent) const override;
  void GenerateData() override;
  // Checks the settings before the pipeline empties the outputs, so that a refused run leaves the
  // previous outputs in place.
  void GenerateOutputInformation() override;
  void CheckSettings() const;

private:
  MeshPointer m_ParaMesh;
  unsigned int m_Dimension = 3;
  unsigned int m_Level = 20;
  unsigned int m_Degree = 0;
  CoefListType m_Coefs;
  unsigned int m_FromL = 0;
  unsigned int m_ToL = 0;
  std::vector<double> m_Angles;
};

} // namespace tarnwick

#endif
