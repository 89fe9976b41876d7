// Pellion: prints the counts of a VTK poly data file, or smooths or decimates it, and writes the
// result as legacy VTK poly data.

#include "LegacyPolyDataCheck.h"
#include "argio.h"

#include "vtkCellArray.h"
#include "vtkCellArrayIterator.h"
#include "vtkPolyData.h"
#include "vtkPolyDataReader.h"
#include "vtkQuadricDecimation.h"
#include "vtkSmartPointer.h"
#include "vtkSmoothPolyDataFilter.h"

#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

int usage(const char* program)
{
  std::cout << "Usage:" << std::endl
            << program << " inputmesh/inputarray OutputFileName [options]" << std::endl
            << "      -info                     Mesh information " << std::endl
            << "      -smooth            \t\tMesh relaxation" << std::endl
            << "      -decimation <double>\t\tMesh simplification with reduction factor" << std::endl;
  return 0;
}

// The quadric decimation takes triangles only: for any other cell VTK's filter logs an error and
// hands back an empty mesh. Empty when the mesh holds triangles alone, else the first other cell.
std::string NonTriangleProblem(vtkPolyData* mesh)
{
  const std::string prefix = "the decimation takes triangles only, but ";
  const std::pair<vtkIdType, const char*> others[] = {{mesh->GetNumberOfVerts(), "vertex cells"},
                                                      {mesh->GetNumberOfLines(), "line cells"},
                                                      {mesh->GetNumberOfStrips(), "triangle strips"}};
  for (const auto& [count, kind] : others)
    if (count > 0)
      return prefix + "the mesh holds " + kind + " (" + std::to_string(count) + ")";
  vtkIdType number = 0;
  auto it = vtk::TakeSmartPointer(mesh->GetPolys()->NewIterator());
  for (it->GoToFirstCell(); !it->IsDoneWithTraversal(); it->GoToNextCell(), ++number)
  {
    vtkIdType size;
    const vtkIdType* ids;
    it->GetCurrentCell(size, ids);
    if (size != 3)
      return prefix + "polygon " + std::to_string(number) + " has " + std::to_string(size) + " points";
  }
  return "";
}

} // namespace

int main(int argc, const char* argv[])
{
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage(argv[0]);
  const std::string input = argv[1];
  const std::string output = argv[2];

  // The operation words are looked for after the two file names only, so that a file named
  // "smooth_cube.vtk" or "decimation_in.vtk" switches nothing on.
  std::vector<const char*> options{argv[0]};
  options.insert(options.end(), argv + 3, argv + argc);
  options.push_back(nullptr);

  // VTK's reader trusts the file's counts; check them first, then what it read.
  std::string problem = shape::LegacyPolyDataProblem(input);
  auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
  vtkSmartPointer<vtkPolyData> mesh;
  if (problem.empty())
  {
    reader->SetFileName(input.c_str());
    reader->Update();
    mesh = reader->GetOutput();
    problem = reader->GetErrorCode() != 0 ? "cannot be read" : shape::PolyDataProblem(mesh);
  }
  // One operation, the first of these that is asked for.
  const bool info = ipExistsArgument(options.data(), "info");
  const bool smooth = !info && ipExistsArgument(options.data(), "smooth");
  const bool decimate = !info && !smooth && ipExistsArgument(options.data(), "decimation");
  if (problem.empty() && decimate)
    problem = NonTriangleProblem(mesh);
  if (!problem.empty())
  {
    std::cerr << "Error: \"" << input << "\": " << problem << "; nothing written." << std::endl;
    return 1;
  }

  if (info)
  {
    std::cout << "Number of Points: " << mesh->GetNumberOfPoints() << std::endl;
    std::cout << "Number of Faces: " << mesh->GetNumberOfCells() << std::endl;
  }
  else if (smooth)
  {
    auto smoother = vtkSmartPointer<vtkSmoothPolyDataFilter>::New();
    smoother->SetInputData(mesh);
    smoother->SetRelaxationFactor(0.1);
    smoother->SetConvergence(0.1);
    smoother->SetNumberOfIterations(200);
    smoother->BoundarySmoothingOn();
    smoother->Update();
    mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(smoother->GetOutput());
  }
  else if (decimate)
  {
    auto decimation = vtkSmartPointer<vtkQuadricDecimation>::New();
    decimation->SetInputData(mesh);
    decimation->SetTargetReduction(ipGetDoubleArgument(options.data(), "decimation", 0.5));
    decimation->Update();
    mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(decimation->GetOutput());
  }
  if (mesh->GetNumberOfPoints() == 0)
  {
    std::cerr << "Error: the result holds no points; nothing written." << std::endl;
    return 1;
  }

  if (!shape::WriteLegacyPolyData(mesh, output))
  {
    std::cerr << "Error: cannot write \"" << output << "\"." << std::endl;
    return 1;
  }
  std::cout << "Output File: " << output << std::endl;
  return 0;
}
