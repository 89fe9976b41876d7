// Spindrel: label image -> surface mesh and equal-area parametrisation mesh (b_surf.meta and
// b_para.meta).

#include "itkBinaryMask3DEqualAreaParametricMeshSource.h"

#include "LabelImageInput.h"
#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "OptionDescription.h"
#include "argio.h"

#include "itkImage.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace
{

using ImageType = shape::LabelImageType;
using MeshType = shape::FloatMeshType;
using SourceType = itk::BinaryMask3DEqualAreaParametricMeshSource<ImageType>;

void PrintUsage()
{
  std::cout << "Spindrel $Revision: 1.10 $" << std::endl
            << " computes spherical parametrization" << std::endl
            << std::endl
            << "infile               input dataset" << std::endl
            << "-outbase <basefile>  base filename for output" << std::endl
            << "-iter <number>       number of iterations (default 500)" << std::endl
            << "-label <number>      label id in input image (default 1)" << std::endl
            << "-initPara meshfile   initialization of Parametrization, file has to be a mesh of same triangle "
               "topology as the one extracted from the image"
            << std::endl
            << "-v                   verbose mode " << std::endl
            << "-vxml       Display an XML description on the standart output" << std::endl
            << std::endl
            << std::endl;
}

void PrintOptionDescription()
{
  shape::PrintOptionDescription(
    std::cout, {
                 {"filename", "", "input dataset", true, {{"filename", "string", true}}},
                 {"outbase", "outbase", "base filename for output", true, {{"outbaseName", "string", false}}},
                 {"Iter", "iter", "number of iterations (default 500)", false, {{"iterValue", "int", false}}},
                 {"Label", "label", "First extract this label before processing", false, {{"labelValue", "int", false}}},
               });
}

// Copies a C string into a std::string and frees the original, so it must be given memory from
// malloc that nobody else releases. Null becomes an empty string.
std::string TakeString(char* s)
{
  std::string r = s ? s : "";
  std::free(s);
  return r;
}

} // namespace

int main(int argc, const char** argv)
{
  // The argument count is tested first, so argv[1] exists from here on. Asking for help counts as
  // success.
  if (argc < 2 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
  {
    PrintUsage();
    return 0;
  }
  // Handled before argv[1] is taken as a file name, so -vxml works as the sole argument.
  if (ipExistsArgument(argv, "-vxml"))
  {
    PrintOptionDescription();
    return 0;
  }

  const std::string inputFile = argv[1];
  const bool verbose = ipExistsArgument(argv, "-v") != 0;
  char* defaultBase = ipGetBaseName(inputFile.c_str());
  // The base name of the input serves as the default when -outbase is absent. TakeString frees the
  // returned string and the next line frees defaultBase, so the two must be separate allocations.
  const std::string outbase = TakeString(ipGetStringArgument(argv, "-outbase", defaultBase));
  std::free(defaultBase);
  const std::string initPara = TakeString(ipGetStringArgument(argv, "-initPara", nullptr));
  const int label = ipGetIntArgument(argv, "-label", 1);
  const int iterations = ipGetIntArgument(argv, "-iter", 500);
  // Must come before the conversion to unsigned int further down, where -1 would turn into
  // 4294967295 iterations.
  if (iterations < 0)
  {
    std::cerr << "Error: the number of iterations must not be negative (-iter " << iterations << ")" << std::endl;
    return -1;
  }

  if (verbose)
    std::cout << "Reading Image: " << std::endl;
  ImageType::Pointer image;
  try
  {
    image = shape::ReadLabelImage(inputFile);
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e << std::endl;
    return 1;
  }

  // Stays null without -initPara, and the source is then given no initial mesh. A file that cannot
  // be read ends the program here, before the costly computation, with code 1 as for the image;
  // failures in computing or writing give -1.
  MeshType::Pointer initMesh;
  if (!initPara.empty())
  {
    try
    {
      initMesh = shape::ReadMetaMesh<MeshType>(initPara);
    }
    catch (const itk::ExceptionObject& e)
    {
      std::cout << e.GetDescription() << std::endl;
      return 1;
    }
  }

  const std::string surfFile = outbase + "_surf.meta";
  const std::string paraFile = outbase + "_para.meta";
  bool surfWritten = false;
  try
  {
    if (verbose)
      std::cout << "Creating Para Surface Mesh: " << std::endl;
    auto source = SourceType::New();
    source->SetInput(image);
    source->SetNumberOfIterations(static_cast<unsigned int>(iterations));
    // For example, -label 65537 selects label 1.
    source->SetObjectValue(static_cast<unsigned short>(label)); // label modulo 65536
    if (initMesh)
      source->SetInitParametricMesh(initMesh);
    // Runs the extraction and the optimisation. Both meshes are fetched after it, so a failure in
    // computing them leaves no output file from this run.
    source->Update();

    shape::WriteMetaMesh<MeshType>(source->GetSurfaceMesh(), surfFile);
    // Set once the surface file is complete, so the handler below deletes that file just when a
    // later step, the writing of the parametrisation, has failed.
    surfWritten = true;
    shape::WriteMetaMesh<MeshType>(source->GetParametrizationMesh(), paraFile);
  }
  catch (const itk::ExceptionObject& e)
  {
    // The two files are one result: never leave a surface mesh without its parametrisation.
    if (surfWritten)
      std::remove(surfFile.c_str());
    std::cout << e << std::endl;
    return -1;
  }
  return 0;
}
