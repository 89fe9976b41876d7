/*
 * Computes point-by-point surface statistics for two groups of subjects and writes them as text
 * and mesh files. compute_SurfaceProperties fills a SurfaceProperties in steps that build on each
 * other: group means, normals of the overall mean, signed differences, then z-scores per subject.
 * write_SurfaceProperties afterwards sends these through a ResultWriter, which puts a common base
 * in front of each file name. The computation expects loaded meshes and a list whose first group
 * column holds -1 for group A. Failed writes are reported and counted rather than thrown, so the
 * remaining files are still attempted.
 */
#include "TollivarSurface.h"

#include "TollivarMancova.h"

#include "MetaMeshIO.h"
#include "OutputFile.h"
#include "itkMeshTovtkPolyData.h"
#include "itkTriangleCell.h"
#include "vtkDataArray.h"
#include "vtkPointData.h"
#include "vtkPolyData.h"
#include "vtkPolyDataNormals.h"


#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>

namespace tollivar
{

// Adds up v * v^T / e over the largest eigenvalues, at most maxRank of them. S and the result are
// row-major, and column k of V belongs to e[k]. For diag(4, 1, 0) with maxRank 2 the result is
// diag(0.25, 1, 0). Directions left out contribute nothing, and a maxRank of 0 gives the zero
// matrix.
void SymmetricPseudoInverse3(const double S[9], int maxRank, double inverse[9])
{
  double e[3], V[9];
  SymmetricEigen3(S, e, V);
  int order[3] = {0, 1, 2};
  // Largest first, so the maxRank cut keeps the strongest directions. Equal eigenvalues are
  // ordered by index to keep the result repeatable.
  std::sort(order, order + 3, [&](int a, int b) { return e[a] > e[b] || (e[a] == e[b] && a < b); });
  const double emax = std::max(0.0, e[order[0]]);
  // Relative to the largest eigenvalue: for 4 it is about 2.7e-15. Smaller values are rounding
  // noise whose reciprocal would swamp the sum. For a zero matrix the tolerance is 0, and the
  // strict comparison below still skips each direction.
  const double tolerance = 3 * std::numeric_limits<double>::epsilon() * emax;
  for (int i = 0; i < 9; ++i)
    inverse[i] = 0;
  for (int o = 0; o < 3 && o < maxRank; ++o)
  {
    const int k = order[o];
    if (!(e[k] > tolerance))
      continue;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        inverse[3 * a + b] += V[3 * a + k] * V[3 * b + k] / e[k];
  }
}

// Combines the given points with the cells of the reference. The points are copied, so the new
// mesh does not share the caller's container, and the reference's own coordinates are not used.
// Cells come out as triangles made from their first three point ids; further ids are dropped.
MeshType::Pointer MeshWithPoints(const MeshType* reference, const MeshType::PointsContainer* points)
{
  auto mesh = MeshType::New();
  auto copy = MeshType::PointsContainer::New();
  copy->Reserve(points->Size());
  for (auto it = points->Begin(); it != points->End(); ++it)
    copy->SetElement(it->Index(), it->Value());
  mesh->SetPoints(copy);
  using TriangleType = itk::TriangleCell<MeshType::CellType>;
  if (reference->GetCells() != nullptr)
    for (auto it = reference->GetCells()->Begin(); it != reference->GetCells()->End(); ++it)
    {
      // A new holder and a new cell for each round, because SetCell hands ownership of the cell to
      // the mesh.
      MeshType::CellAutoPointer cell;
      cell.TakeOwnership(new TriangleType);
      unsigned k = 0;
      for (auto p = it->Value()->PointIdsBegin(); p != it->Value()->PointIdsEnd() && k < 3; ++p, ++k)
        cell->SetPointId(k, *p);
      mesh->SetCell(it->Index(), cell);
    }
  return mesh;
}

// Needs numA and numB to agree with the labels in column 0, since the sums are split by label but
// divided by these counts. Throws Abort if the normals cannot be matched to the points.
void compute_SurfaceProperties(const MeshList& list, const MeshData& meshes, SurfaceProperties& s, std::ostream& err)
{
  const unsigned N = list.numSubjects;
  const unsigned P = meshes.numPoints;
  const unsigned nA = list.numA, nB = list.numB;
  const vnl_matrix<double>& data = meshes.data;
  std::vector<char> inA(N);
  // Everything other than -1 counts as group B.
  for (unsigned i = 0; i < N; ++i)
    inA[i] = list.groupLabels(i, 0) == -1;

  s.meanAll = MeshType::PointsContainer::New();
  s.meanA = MeshType::PointsContainer::New();
  s.meanB = MeshType::PointsContainer::New();
  s.meanAll->Reserve(P);
  s.meanA->Reserve(P);
  s.meanB->Reserve(P);
  s.difference.set_size(P, 3);
  s.projections.set_size(P);
  s.signedDistances.set_size(P);
  s.mahalanobisZ.set_size(P, N);
  s.projectedZ.set_size(P, N);

  // 1. Group means.
  for (unsigned p = 0; p < P; ++p)
  {
    double sA[3] = {0, 0, 0}, sB[3] = {0, 0, 0};
    for (unsigned i = 0; i < N; ++i)
      for (unsigned c = 0; c < 3; ++c)
        (inA[i] ? sA : sB)[c] += data(i, 3 * p + c);
    MeshType::PointType a, b, all;
    for (unsigned c = 0; c < 3; ++c)
    {
      // An empty group keeps its zero sum as mean, which avoids 0 / 0.
      a[c] = nA > 0 ? sA[c] / nA : sA[c];
      b[c] = nB > 0 ? sB[c] / nB : sB[c];
      // The overall mean is the midpoint of the two group means and not weighted by size. With
      // three subjects at 1 and one at 5 it is 3, where pooling would give 2. If one group is
      // empty, the other group's mean is used.
      if (nA > 0 && nB > 0)
        all[c] = (a[c] + b[c]) / 2;
      else if (nA > 0)
        all[c] = a[c];
      else if (nB > 0)
        all[c] = b[c];
      else
        all[c] = 0;
      // The sign convention is A minus B; with an empty group there is nothing to compare and the
      // difference is 0.
      s.difference(p, c) = (nA > 0 && nB > 0) ? a[c] - b[c] : 0.0;
    }
    s.meanA->SetElement(p, a);
    s.meanB->SetElement(p, b);
    s.meanAll->SetElement(p, all);
  }

  // 2. Point normals of the uncorrected mean, oriented outwards; one normal per point.
  {
    auto mesh = MeshWithPoints(meshes.referenceMesh, s.meanAll);
    itkDoubleMeshTovtkPolyData converter;
    converter.SetInput(mesh);
    vtkSmartPointer<vtkPolyData> poly;
    poly.TakeReference(converter.GetOutput());
    auto normals = vtkSmartPointer<vtkPolyDataNormals>::New();
    normals->ComputePointNormalsOn();
    normals->ComputeCellNormalsOff();
    // Splitting would duplicate points along sharp edges, and index p would then no longer address
    // the same point in the normals and in the data.
    normals->SplittingOff();
    // Outward orientation is well defined for a closed surface only. The signs of the projections
    // and signed distances depend on it.
    normals->AutoOrientNormalsOn();
    normals->ConsistencyOn();
    normals->FlipNormalsOff();
    normals->SetInputData(poly);
    normals->Update();
    s.meanPolyData = normals->GetOutput();
    vtkDataArray* n = s.meanPolyData->GetPointData()->GetNormals();
    if (n == nullptr || n->GetNumberOfTuples() != static_cast<vtkIdType>(P))
    {
      err << "ERROR: The normals of the mean surface could not be computed." << std::endl;
      throw Abort(-1);
    }
    s.normals.resize(P);
    for (unsigned p = 0; p < P; ++p)
    {
      double v[3];
      n->GetTuple(p, v);
      s.normals[p] = {v[0], v[1], v[2]};
    }
  }

  // 3. Projections and signed distances.
  for (unsigned p = 0; p < P; ++p)
  {
    const auto& n = s.normals[p];
    // The component of A minus B along the normal. For the difference (0, 3, 4) and the normal (0,
    // 0, -1) it is -4, the length is 5 and the signed distance -5. A positive value means that the
    // mean of A lies further along the normal.
    const double proj = s.difference(p, 0) * n[0] + s.difference(p, 1) * n[1] + s.difference(p, 2) * n[2];
    const double length = std::sqrt(s.difference(p, 0) * s.difference(p, 0) + s.difference(p, 1) * s.difference(p, 1) +
                                    s.difference(p, 2) * s.difference(p, 2));
    s.projections[p] = proj;
    // The size is the full distance between the means and only the sign comes from the normal. A
    // projection of exactly 0 counts as positive.
    s.signedDistances[p] = proj < 0 ? -length : length;
  }

  // 4. and 5. z-scores, each subject against the other group.
  unsigned undefinedProjected = 0;
  // Scratch space, overwritten for each point.
  std::vector<double> proj(N);
  for (unsigned p = 0; p < P; ++p)
  {
    const auto& n = s.normals[p];
    const auto& c = s.meanAll->ElementAt(p);
    double sumA = 0, sumB = 0;
    for (unsigned i = 0; i < N; ++i)
    {
      // Measured from the overall mean. The choice of centre cancels in the z-score, because the
      // value and the group mean shift by the same amount.
      proj[i] = (data(i, 3 * p) - c[0]) * n[0] + (data(i, 3 * p + 1) - c[1]) * n[1] + (data(i, 3 * p + 2) - c[2]) * n[2];
      (inA[i] ? sumA : sumB) += proj[i];
    }
    const double mA = nA > 0 ? sumA / nA : sumA;
    const double mB = nB > 0 ? sumB / nB : sumB;
    double ssA = 0, ssB = 0;
    for (unsigned i = 0; i < N; ++i)
    {
      const double d = proj[i] - (inA[i] ? mA : mB);
      (inA[i] ? ssA : ssB) += d * d;
    }
    // Divides by n and not n - 1. A group with a single subject therefore has a deviation of 0,
    // not an undefined one.
    const double sdA = std::sqrt(nA > 0 ? ssA / nA : ssA);
    const double sdB = std::sqrt(nB > 0 ? ssB / nB : ssB);
    for (unsigned i = 0; i < N; ++i)
    {
      // The reference is the opposite group. If its projections are 1 and 3, its mean is 2 and its
      // deviation 1, so a subject at 5 gets z = 3.
      const double sd = inA[i] ? sdB : sdA;
      const double m = inA[i] ? mB : mA;
      const unsigned otherCount = inA[i] ? nB : nA;
      double z = 0;
      if (sd > 0 && otherCount > 0)
        z = (proj[i] - m) / sd;
      // Repeats the test above so that skipped values are counted as well as non-finite quotients;
      // the count feeds the warning at the end.
      if (!(sd > 0 && otherCount > 0) || !std::isfinite(z))
      {
        z = 0;
        ++undefinedProjected;
      }
      s.projectedZ(p, i) = z;
    }

    // Mahalanobis distances.
    double mu[2][3] = {{0, 0, 0}, {0, 0, 0}};
    // Index 0 is group A and index 1 is group B, here and in cov and inv.
    for (unsigned i = 0; i < N; ++i)
      for (unsigned k = 0; k < 3; ++k)
        mu[inA[i] ? 0 : 1][k] += data(i, 3 * p + k);
    for (unsigned k = 0; k < 3; ++k)
    {
      if (nA > 0)
        mu[0][k] /= nA;
      if (nB > 0)
        mu[1][k] /= nB;
    }
    double cov[2][9] = {{0}, {0}};
    for (unsigned i = 0; i < N; ++i)
    {
      const int g = inA[i] ? 0 : 1;
      double d[3];
      for (unsigned k = 0; k < 3; ++k)
        d[k] = data(i, 3 * p + k) - mu[g][k];
      for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b)
          cov[g][3 * a + b] += d[a] * d[b];
    }
    double inv[2][9];
    for (int g = 0; g < 2; ++g)
    {
      // The test for 0 comes before count - 1, which would wrap around for an unsigned 0. With one
      // subject the rank is 0, the inverse is zero and distances to that group become 0.
      const unsigned count = g == 0 ? nA : nB;
      if (count > 0)
        for (double& v : cov[g])
          v /= count;
      // A group of n subjects spans at most n - 1 directions.
      SymmetricPseudoInverse3(cov[g], count > 0 ? static_cast<int>(std::min(3u, count - 1)) : 0, inv[g]);
    }
    for (unsigned i = 0; i < N; ++i)
    {
      const int other = inA[i] ? 1 : 0;
      double d[3];
      for (unsigned k = 0; k < 3; ++k)
        d[k] = data(i, 3 * p + k) - mu[other][k];
      // Squared distance d^T * inv * d. With inv = diag(0.25, 1, 0) and d = (2, 1, 7) it is 1 + 1
      // + 0 = 2, giving 1.414; the 7 lies in a direction without an inverse and adds nothing.
      // Rounding can push q slightly below 0, hence the clamp before the root.
      double q = 0;
      for (unsigned a = 0; a < 3; ++a)
        for (unsigned b = 0; b < 3; ++b)
          q += d[a] * inv[other][3 * a + b] * d[b];
      s.mahalanobisZ(p, i) = std::sqrt(std::max(0.0, q));
    }
  }
  if (undefinedProjected > 0)
    err << "WARNING: " << undefinedProjected
        << " projected z-score(s) are undefined (the other group is empty or its projections do not vary); "
           "they are written as 0."
        << std::endl;
}

// ---------------------------------------------------------------------------------------------
// Writers

ResultWriter::ResultWriter(std::string outputBase, std::ostream& err)
  : m_Base(std::move(outputBase))
  , m_Err(err)
{
}

// Returns false after counting the failure, which lets callers hold back warnings about the
// content of a file that was not written.
bool ResultWriter::writeText(const std::string& path, const std::string& text)
{
  if (!shape::WriteTextFile(path, text))
  {
    m_Err << "ERROR: Could not write the result file " << path << std::endl;
    ++m_Failures;
    return false;
  }
  return true;
}

// Builds the whole text in memory before writing it. Values that are not finite become the
// replacement, so readers of the file meet plain numbers. The stream keeps its default of six
// significant digits.
void ResultWriter::output_vector(const vnl_vector<double>& values, const std::string& suffix, double replacement)
{
  const std::string path = m_Base + suffix;
  unsigned replaced = 0;
  std::ostringstream file;
  file << "NUMBER_OF_POINTS = " << values.size() << "\n";
  file << "DIMENSION = 1\n";
  file << "TYPE = Scalar\n";
  for (unsigned i = 0; i < values.size(); ++i)
  {
    double v = values[i];
    if (!std::isfinite(v))
    {
      v = replacement;
      ++replaced;
    }
    file << v << "\n";
  }
  if (writeText(path, file.str()) && replaced > 0)
    m_Err << "WARNING: " << replaced << " value(s) of " << path << " were not finite numbers and are written as "
          << replacement << "." << std::endl;
}

// One line per point, with a space after each value including the last. Values that are not finite
// become 0 and are counted one by one, not per row.
void ResultWriter::output_matrix(const vnl_matrix<double>& values, const std::string& suffix)
{
  const std::string path = m_Base + suffix;
  unsigned replaced = 0;
  std::ostringstream file;
  file << "NUMBER_OF_POINTS = " << values.rows() << "\n";
  file << "DIMENSION = " << values.cols() << "\n";
  file << "TYPE = Vector\n";
  for (unsigned i = 0; i < values.rows(); ++i)
  {
    for (unsigned j = 0; j < values.cols(); ++j)
    {
      double v = values(i, j);
      if (!std::isfinite(v))
      {
        v = 0;
        ++replaced;
      }
      file << v << " ";
    }
    file << "\n";
  }
  if (writeText(path, file.str()) && replaced > 0)
    m_Err << "WARNING: " << replaced << " value(s) of " << path << " were not finite numbers and are written as 0."
          << std::endl;
}

// Takes the first object and ignores others in the file. The explicit throw is needed because
// front() on an empty list is undefined.
MeshObjectType::Pointer ReadMeshObject(const std::string& path)
{
  const auto objects = shape::ReadAllMetaMeshObjects<MeshType>(path);
  if (objects.empty())
    throw itk::ExceptionObject(__FILE__, __LINE__, "Meta mesh file \"" + path + "\" holds no mesh", "ReadMeshObject");
  return objects.front();
}

// Only ITK exceptions are turned into a counted failure; others pass through to the caller.
void ResultWriter::write_Mesh(const MeshType* reference, const MeshType::PointsContainer* points,
                              const std::string& suffix)
{
  const std::string path = m_Base + suffix;
  try
  {
    // The mesh writer writes through a temporary file of its own.
    const MeshType::Pointer mesh = MeshWithPoints(reference, points);
    if (m_MeshProperties.IsNull())
      shape::WriteMetaMesh<MeshType>(mesh, path);
    else
    {
      // The points and cells come from the mesh just built, while property, transform and id are
      // carried over from m_MeshProperties.
      auto object = MeshObjectType::New();
      object->SetMesh(mesh);
      object->SetProperty(m_MeshProperties->GetProperty());
      object->SetObjectToParentTransform(m_MeshProperties->GetObjectToParentTransform());
      object->Update();
      shape::WriteMetaMeshObjects<MeshType>({object.GetPointer()}, {m_MeshProperties->GetId()}, path);
    }
  }
  catch (const itk::ExceptionObject& e)
  {
    m_Err << "ERROR: Could not write the mesh file " << path << ": " << e.GetDescription() << std::endl;
    ++m_Failures;
  }
}

// The directory is removed first, so a dot in a folder name does not count: "v1.2/mesh" gives
// "mesh". Only the last extension goes: "a.b.meta" gives "a.b".
std::string MeshStem(const std::string& path)
{
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Result k belongs to path k. Repeated stems get a number, tried upwards from 2 until the name is
// free: the stems a, a-2, a become a, a-2, a-3. Without this, subjects with equal file names in
// different folders would overwrite each other's z-score files.
std::vector<std::string> DistinctStems(const std::vector<std::string>& meshPaths)
{
  std::vector<std::string> stems;
  std::set<std::string> taken;
  for (const auto& path : meshPaths)
  {
    const std::string stem = MeshStem(path);
    std::string name = stem;
    for (unsigned k = 2; taken.count(name) != 0; ++k)
      name = stem + "-" + std::to_string(k);
    taken.insert(name);
    stems.push_back(name);
  }
  return stems;
}

void write_SurfaceProperties(ResultWriter& writer, const SurfaceProperties& s, bool zScores, const MeshData& meshes,
                             const MeshList& list)
{
  writer.write_Mesh(meshes.referenceMesh, s.meanAll, "_meanAll_uncorrected.meta");
  writer.write_Mesh(meshes.referenceMesh, s.meanA, "_meanA.meta");
  writer.write_Mesh(meshes.referenceMesh, s.meanB, "_meanB.meta");
  writer.output_matrix(s.difference, "_diffMesh.txt");
  writer.output_vector(s.projections, "_normProjections.txt");
  writer.output_vector(s.signedDistances, "_normDistProjections.txt");
  if (!zScores)
    return;
  const std::vector<std::string> stems = DistinctStems(list.meshPaths);
  // Column j of both z matrices is subject j. With base "out" and stem "a", the first file is
  // "out-a-zScore-projected.txt".
  for (unsigned j = 0; j < list.numSubjects; ++j)
  {
    writer.output_vector(s.projectedZ.get_column(j), "-" + stems[j] + "-zScore-projected" + ".txt");
    writer.output_vector(s.mahalanobisZ.get_column(j), "-" + stems[j] + "-zScore-mahalanobis" + ".txt");
  }
}

// Rebuilds the points from row i of the data matrix, so they include the scaling if load_Meshes
// applied it. i must be a valid row.
bool write_SubjectPoints(const std::string& fileName, unsigned i, const MeshData& meshes, std::ostream& err)
{
  auto points = MeshType::PointsContainer::New();
  points->Reserve(meshes.numPoints);
  for (unsigned p = 0; p < meshes.numPoints; ++p)
  {
    MeshType::PointType q;
    for (unsigned c = 0; c < 3; ++c)
      q[c] = meshes.data(i, 3 * p + c);
    points->SetElement(p, q);
  }
  // The full file name acts as the base and the suffix is empty. A writer of its own means that
  // its failure count concerns this one file.
  ResultWriter writer(fileName, err);
  writer.write_Mesh(meshes.referenceMesh, points, "");
  return writer.Failures() == 0;
}

} // namespace tollivar
