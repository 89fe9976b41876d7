#include "TemplatePointParaAlignment.h"

#include "itkMeshTovtkPolyData.h"

#include "vtkIterativeClosestPointTransform.h"
#include "vtkLandmarkTransform.h"
#include "vtkPointLocator.h"
#include "vtkPolyData.h"
#include "vtkSmartPointer.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <vector>

namespace vantrope
{

namespace
{

constexpr double kTwoPi = 2.0 * M_PI;

double clampUnit(double z)
{
  return std::max(-1.0, std::min(1.0, z));
}

// Azimuth atan2(y, x) in [0, 2pi).
double azimuth(double x, double y)
{
  double phi = std::atan2(y, x);
  if (phi < 0.0)
    phi += kTwoPi;
  return phi;
}

// r = B * (A * p): A turns about z by -phi0, B about y by -theta0.
void turn(double phi0, double theta0, const double p[3], double r[3])
{
  const double ca = std::cos(-phi0), sa = std::sin(-phi0);
  const double a[3] = {ca * p[0] - sa * p[1], sa * p[0] + ca * p[1], p[2]};
  const double cb = std::cos(-theta0), sb = std::sin(-theta0);
  r[0] = cb * a[0] + sb * a[2];
  r[1] = a[1];
  r[2] = -sb * a[0] + cb * a[2];
}

vtkPolyData* toPolyData(const shape::FloatMeshType* mesh)
{
  itkMeshTovtkPolyData converter;
  converter.SetInput(const_cast<shape::FloatMeshType*>(mesh));
  return converter.GetOutput();
}

} // namespace

bool ReadSamplePoints(const std::string& fileName, SamplePoints& points, std::string& message)
{
  std::ifstream in(fileName);
  if (!in)
  {
    message = "Error reading flipRegPoints file";
    return false;
  }
  std::string header;
  std::getline(in, header);
  for (int k = 0; k < 3; ++k)
  {
    long number = 0;
    char mark = 0;
    double x = 0, y = 0, z = 0;
    if (!(in >> number >> mark >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
    {
      message = "Not enough points";
      return false;
    }
    points[k] = {x, y, z};
  }
  return true;
}

bool AlignParametrizationToTemplatePoints(const shape::FloatMeshType* surface, shape::FloatMeshType* para,
                                          const shape::FloatMeshType* templateMesh, const std::string& pointsFile,
                                          bool verbose, std::ostream& out)
{
  // Rigid registration of the template onto the case's surface.
  vtkSmartPointer<vtkPolyData> templateData;
  templateData.TakeReference(toPolyData(templateMesh));
  vtkSmartPointer<vtkPolyData> surfaceData;
  surfaceData.TakeReference(toPolyData(surface));

  auto icp = vtkSmartPointer<vtkIterativeClosestPointTransform>::New();
  icp->SetSource(templateData);
  icp->SetTarget(surfaceData);
  icp->GetLandmarkTransform()->SetModeToRigidBody();
  icp->SetMaximumNumberOfIterations(50);
  icp->Modified();
  icp->Update();

  if (pointsFile.empty())
  {
    out << "Need flipRegPoints along with flipRegTemplate" << std::endl;
    return false;
  }
  if (verbose)
    out << "Reading in flipRegPoints" << std::endl;
  SamplePoints templatePoints;
  std::string message;
  if (!ReadSamplePoints(pointsFile, templatePoints, message))
  {
    out << message << std::endl;
    return false;
  }

  if (verbose)
    out << "Calculating parameter rotation" << std::endl;
  auto locator = vtkSmartPointer<vtkPointLocator>::New();
  locator->SetDataSet(surfaceData);
  locator->BuildLocator();

  // Parameters (and vertex ids) of the surface vertices closest to the mapped template points.
  std::vector<shape::FloatMeshType::PointType> p(3);
  vtkIdType chosen[3];
  for (int k = 0; k < 3; ++k)
  {
    double mapped[3];
    icp->TransformPoint(templatePoints[k].data(), mapped);
    chosen[k] = locator->FindClosestPoint(mapped);
    if (chosen[k] < 0 || !para->GetPoint(static_cast<shape::FloatMeshType::PointIdentifier>(chosen[k]), &p[k]))
    {
      out << "Not enough points" << std::endl;
      return false;
    }
  }

  const double theta0 = std::acos(clampUnit(p[0][2]));
  const double phi0 = azimuth(p[0][0], p[0][1]);

  double phiPrime[3] = {0, 0, 0};
  for (int k = 1; k < 3; ++k)
  {
    const double in[3] = {p[k][0], p[k][1], p[k][2]};
    double q[3];
    turn(phi0, theta0, in, q);
    q[2] = clampUnit(q[2]);
    phiPrime[k] = azimuth(q[0], q[1]);
  }
  double d = phiPrime[2] - phiPrime[1];
  if (d < 0.0)
    d += kTwoPi;
  const double half = d > M_PI ? 1.0 : 0.0;

  auto* points = para->GetPoints();
  for (auto it = points->Begin(); it != points->End(); ++it)
  {
    auto& u = it.Value();
    const double in[3] = {u[0], u[1], u[2]};
    double r[3];
    turn(phi0, theta0, in, r);
    r[2] = clampUnit(r[2]);
    const double theta = std::acos(r[2]);
    const double phi = azimuth(r[0], r[1]);
    double phiN = phi - phiPrime[1] + half * M_PI;
    if (phiN < 0.0)
      phiN += kTwoPi;
    if (phiN >= kTwoPi)
      phiN -= kTwoPi;
    u[0] = std::sin(theta) * std::cos(phiN);
    u[1] = std::sin(theta) * std::sin(phiN);
    u[2] = r[2];
  }

  if (verbose)
  {
    out << "Final param.s of template points: " << std::endl;
    for (int k = 0; k < 3; ++k)
    {
      shape::FloatMeshType::PointType v;
      para->GetPoint(static_cast<shape::FloatMeshType::PointIdentifier>(chosen[k]), &v);
      out << "ThetaPhi[" << k << "] = (" << std::acos(clampUnit(v[2])) << "," << azimuth(v[0], v[1]) << "); ";
    }
    out << std::endl;
  }
  return true;
}

} // namespace vantrope
