// Writes the benchmark's input: a correspondence mesh of 10,242 vertices (icosahedron level 32)
// shaped like an anatomical structure (long, bent, with a waist) as OUT/mesh.meta and, in VTK's
// XML form (appended, base64, zlib: the writer's default), as OUT/mesh.vtp, and its longitude per
// vertex as the scalar attribute file OUT/phi.txt.

#include "MetaMeshIO.h"
#include "SphericalHarmonicMeshSource.h"
#include "VellumorAttributeIO.h"
#include "itkMeshTovtkPolyData.h"

#include "itkTriangleCell.h"

#include <vtkPolyData.h>
#include <vtkSmartPointer.h>
#include <vtkXMLPolyDataWriter.h>

#include <cmath>
#include <iostream>

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::cerr << "Usage: VellumorBenchData OUTPUT_FOLDER" << std::endl;
    return 1;
  }
  const std::string out = argv[1];
  std::vector<double> vertices;
  std::vector<unsigned int> triangles;
  tarnwick::SphericalHarmonicMeshSource::BuildIcosahedronSubdivision(32, vertices, triangles);

  using Mesh = shape::DoubleMeshType;
  auto mesh = Mesh::New();
  vtkNew<vtkFloatArray> phi;
  const size_t n = vertices.size() / 3;
  for (size_t i = 0; i < n; ++i)
  {
    const double x = vertices[3 * i], y = vertices[3 * i + 1], z = vertices[3 * i + 2];
    const double waist = 1.0 - 0.35 * std::exp(-16.0 * x * x);
    Mesh::PointType p;
    p[0] = 30.0 * x;
    p[1] = 8.0 * y * waist + 12.0 * x * x;
    p[2] = 6.0 * z * waist;
    mesh->SetPoint(i, p);
    phi->InsertNextValue(static_cast<float>(std::atan2(y, x) + M_PI));
  }
  for (size_t t = 0; t < triangles.size() / 3; ++t)
  {
    Mesh::CellAutoPointer cell;
    cell.TakeOwnership(new itk::TriangleCell<Mesh::CellType>);
    for (unsigned k = 0; k < 3; ++k)
      cell->SetPointId(k, triangles[3 * t + k]);
    mesh->SetCell(t, cell);
  }
  shape::WriteMetaMesh<Mesh>(mesh, out + "/mesh.meta");
  itkDoubleMeshTovtkPolyData converter;
  converter.SetInput(mesh);
  vtkSmartPointer<vtkPolyData> polyData;
  polyData.TakeReference(converter.GetOutput());
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName((out + "/mesh.vtp").c_str());
  if (writer->Write() != 1)
  {
    std::cerr << "cannot write " << out << "/mesh.vtp" << std::endl;
    return 1;
  }
  VellumorAttributeIO io;
  io.SetFileName(out + "/phi.txt");
  io.SetAttributes(phi);
  if (!io.WriteAttributes())
  {
    std::cerr << "cannot write " << out << "/phi.txt" << std::endl;
    return 1;
  }
  std::cout << n << " vertices, " << triangles.size() / 3 << " triangles" << std::endl;
  return 0;
}
