// Gauldry: prints the enclosed volume or the surface area of the mesh in a Meta mesh file.

#include "itkMeshToVTKPolyDataFilter.h"
#include "MetaMeshIO.h"

#include "vtkMassProperties.h"
#include "vtkPolyData.h"
#include "vtkSmartPointer.h"

#include <iostream>
#include <string>
#include <strings.h>

namespace
{

int usage(const char* program)
{
  std::cout << "Usage: " << program << " option metaFile.meta" << std::endl
            << std::endl
            << "Currently supported options:" << std::endl
            << std::endl
            << "volume        Computes the volume of a meta mesh." << std::endl
            << "surfaceArea   Computes the surface area of a meta mesh." << std::endl
            << std::endl;
  return -1;
}

} // namespace

int main(int argc, char* argv[])
{
  if (argc != 3)
    return usage(argv[0]);
  const bool volume = strcasecmp(argv[1], "volume") == 0;
  const bool area = strcasecmp(argv[1], "surfaceArea") == 0;
  if (!volume && !area)
  {
    std::cerr << "Unknown option \"" << argv[1] << "\"." << std::endl;
    return usage(argv[0]);
  }
  try
  {
    // Only triangles enclose the volume and make the area: a mesh with other cells is refused,
    // not measured without them.
    auto mesh = shape::ReadMetaMesh<shape::FloatMeshType>(argv[2]);
    auto filter = itk::MeshToVTKPolyDataFilter::New();
    filter->SetInput(mesh);
    filter->Update();
    auto properties = vtkSmartPointer<vtkMassProperties>::New();
    properties->SetInputData(filter->GetOutput());
    properties->Update();
    std::cout << (volume ? properties->GetVolume() : properties->GetSurfaceArea()) << std::endl;
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cerr << e.GetDescription() << std::endl;
    return 1;
  }
  return 0;
}
