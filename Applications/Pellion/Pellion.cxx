// Pellion: prints the counts of a VTK poly data file, or smooths or decimates it, and writes the
// result as legacy VTK poly data.

#include "OutputFile.h"
#include "argio.h"

#include "vtkPolyData.h"
#include "vtkPolyDataReader.h"
#include "vtkPolyDataWriter.h"
#include "vtkQuadricDecimation.h"
#include "vtkSmartPointer.h"
#include "vtkSmoothPolyDataFilter.h"

#include <cstdio>
#include <iostream>
#include <string>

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

} // namespace

int main(int argc, const char* argv[])
{
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage(argv[0]);
  const std::string input = argv[1];
  const std::string output = argv[2];

  auto reader = vtkSmartPointer<vtkPolyDataReader>::New();
  reader->SetFileName(input.c_str());
  if (!reader->IsFilePolyData())
  {
    std::cerr << "Error: cannot read VTK poly data from \"" << input << "\"." << std::endl;
    return 1;
  }
  reader->Update();
  vtkSmartPointer<vtkPolyData> mesh = reader->GetOutput();
  if (reader->GetErrorCode() != 0 || mesh->GetNumberOfPoints() == 0)
  {
    std::cerr << "Error: \"" << input << "\" holds no points." << std::endl;
    return 1;
  }

  // The operation patterns are looked for without their dash, in any argument.
  if (ipExistsArgument(argv, "info"))
  {
    std::cout << "Number of Points: " << mesh->GetNumberOfPoints() << std::endl;
    std::cout << "Number of Faces: " << mesh->GetNumberOfCells() << std::endl;
  }
  else if (ipExistsArgument(argv, "smooth"))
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
  else if (ipExistsArgument(argv, "decimation"))
  {
    auto decimation = vtkSmartPointer<vtkQuadricDecimation>::New();
    decimation->SetInputData(mesh);
    decimation->SetTargetReduction(ipGetDoubleArgument(argv, "decimation", 0.5));
    decimation->Update();
    mesh = vtkSmartPointer<vtkPolyData>::New();
    mesh->DeepCopy(decimation->GetOutput());
  }
  if (mesh->GetNumberOfPoints() == 0)
  {
    std::cerr << "Error: the result holds no points; nothing written." << std::endl;
    return 1;
  }

  // Written beside the target first, so a failed write leaves no file that looks complete.
  const std::string partial = shape::TemporaryPathFor(output);
  auto writer = vtkSmartPointer<vtkPolyDataWriter>::New();
  writer->SetFileName(partial.c_str());
  writer->SetFileVersion(vtkDataWriter::VTK_LEGACY_READER_VERSION_4_2);
  writer->SetInputData(mesh);
  const bool written = writer->Write() == 1 && writer->GetErrorCode() == 0;
  if (!written)
    std::remove(partial.c_str());
  if (!written || !shape::CommitTemporaryFile(partial, output))
  {
    std::cerr << "Error: cannot write \"" << output << "\"." << std::endl;
    return 1;
  }
  std::cout << "Output File: " << output << std::endl;
  return 0;
}
