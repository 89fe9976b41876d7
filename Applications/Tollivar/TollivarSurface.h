#ifndef TOLLIVAR_SURFACE_H
#define TOLLIVAR_SURFACE_H

// Group means, normals, projections and z-scores of the correspondence meshes, and the writers of
// every result file (Meta meshes and attribute files).

#include "TollivarMeshList.h"

#include "itkMeshSpatialObject.h"
#include "vnl/vnl_matrix.h"
#include "vnl/vnl_vector.h"
#include "vtkSmartPointer.h"

#include <array>
#include <string>
#include <vector>

class vtkPolyData;

namespace tollivar
{

// Geometry of the two groups of group column 0 (group A: label -1, group B: every other subject).
struct SurfaceProperties
{
  MeshType::PointsContainer::Pointer meanAll; // mean of the two group means ("uncorrected mean")
  MeshType::PointsContainer::Pointer meanA;
  MeshType::PointsContainer::Pointer meanB;
  vnl_matrix<double> difference;              // P x 3: mean A - mean B
  vnl_vector<double> projections;             // difference . normal of the uncorrected mean
  vnl_vector<double> signedDistances;         // |difference|, negative where the projection is
  vnl_matrix<double> mahalanobisZ;            // P x N: distance to the other group's distribution
  vnl_matrix<double> projectedZ;              // P x N: projection z-score against the other group
  std::vector<std::array<double, 3>> normals; // P outward point normals of the uncorrected mean
  vtkSmartPointer<vtkPolyData> meanPolyData;  // the uncorrected mean with its normals
};

// Computes every property. Points where a z-score is undefined (the other group's spread is zero
// or the group is empty) get 0, with one warning on err.
void compute_SurfaceProperties(const MeshList& list, const MeshData& meshes, SurfaceProperties& properties,
                               std::ostream& err = std::cerr);

// Pseudo-inverse of a symmetric positive semi-definite 3 x 3 matrix (row-major) keeping at most
// maxRank directions whose eigenvalue is above 3 * eps * (largest).
void SymmetricPseudoInverse3(const double S[9], int maxRank, double inverse[9]);

// A new mesh with the reference mesh's triangles and the given points.
MeshType::Pointer MeshWithPoints(const MeshType* reference, const MeshType::PointsContainer* points);

using MeshObjectType = itk::MeshSpatialObject<MeshType>;

// The first mesh object of a Meta mesh file as read: its mesh with its placement, identifier, name
// and colour. Throws itk::ExceptionObject when the file cannot be read or holds no mesh.
MeshObjectType::Pointer ReadMeshObject(const std::string& path);

// Writes result files under one output base. A file is written under a temporary name in its
// folder and renamed when complete. A file that cannot be written is reported on err and counted;
// the caller ends the run non-zero when Failures() is not 0. Non-finite values are never written:
// they are replaced (see output_vector) and a warning names the file.
class ResultWriter
{
public:
  explicit ResultWriter(std::string outputBase, std::ostream& err = std::cerr);

  // Every mesh written from now on takes the placement, identifier, name and colour of this
  // object (Tollivar's: the last listed mesh file's); without one, the mesh writer's defaults.
  void SetMeshProperties(const MeshObjectType* object) { m_MeshProperties = object; }

  // Scalar attribute file: NUMBER_OF_POINTS, DIMENSION = 1, TYPE = Scalar, one value a line.
  // Non-finite values are written as replacement.
  void output_vector(const vnl_vector<double>& values, const std::string& suffix, double replacement = 0.0);
  // Vector attribute file: TYPE = Vector, one row a line, every value followed by a blank.
  void output_matrix(const vnl_matrix<double>& values, const std::string& suffix);
  // Meta mesh of the reference mesh's triangles with the given points.
  void write_Mesh(const MeshType* reference, const MeshType::PointsContainer* points, const std::string& suffix);

  unsigned Failures() const { return m_Failures; }
  const std::string& OutputBase() const { return m_Base; }

private:
  // Writes a complete result file through a temporary file; reports and counts a failure.
  bool writeText(const std::string& path, const std::string& text);
  std::string m_Base;
  std::ostream& m_Err;
  unsigned m_Failures = 0;
  MeshObjectType::ConstPointer m_MeshProperties;
};

// The stem of a mesh path: its file name (after the last "/") up to the last ".", or the whole
// file name when it has none.
std::string MeshStem(const std::string& path);

// Stems of all subjects, made distinct: a stem already taken gets "-2", "-3", ... appended.
std::vector<std::string> DistinctStems(const std::vector<std::string>& meshPaths);

// Writes the three mean meshes, the difference, projections and signed distances, and with
// zScores the two z-score files of every subject (base + "-" + stem + "-zScore-projected.txt" and
// "-zScore-mahalanobis.txt").
void write_SurfaceProperties(ResultWriter& writer, const SurfaceProperties& properties, bool zScores,
                             const MeshData& meshes, const MeshList& list);

// Writes subject i's points with the reference mesh's triangles as a Meta mesh file; false (and a
// message on err) when the file cannot be written.
bool write_SubjectPoints(const std::string& fileName, unsigned i, const MeshData& meshes, std::ostream& err = std::cerr);

} // namespace tollivar

#endif
