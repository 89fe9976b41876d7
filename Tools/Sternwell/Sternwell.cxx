// Sternwell: the statistics step of the pipeline.
//
//   Sternwell LIST [-surfList] [-numPerms N] [-out BASE] [-signLevel A] [-signSteps S]
//
// Reads a mesh list (group, scale factor, mesh path per line) and writes
//   BASE_meanAll.meta       the vertex-wise mean of all meshes (the first mesh's triangles), a
//                           scene whose first object is the mesh, usable as a registration template;
// and, when the list holds two groups,
//   BASE_meanA.meta, BASE_meanB.meta   the group means,
//   BASE_meanDistance.txt   per-vertex distance between the group means (attribute file),
//   BASE_pValues.txt        per-vertex permutation p-values of the group difference (attribute file):
//                           (permuted labellings at least as extreme + 1) / (permutations + 1),
//   BASE_summary.txt        group sizes, permutations, significance level, the vertices at or
//                           below it and the smallest p-value beside the smallest attainable one.
// Every output is written under a temporary name and renamed when complete. Exit 0 on success,
// 1 with a message otherwise.

#include "MetaMeshIO.h"
#include "OutputFile.h"
#include "TollivarCore.h"

#include <itkMacro.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using MeshType = tollivar::MeshType;

void Usage(std::ostream& out)
{
  out << "Usage: Sternwell LIST [-surfList] [-numPerms N] [-out BASE] [-signLevel A] [-signSteps S]\n"
         "  LIST          mesh list: group (0 or 1), scale factor and mesh path per line\n"
         "  -surfList     the list names surface meshes (the only kind read)\n"
         "  -numPerms N   permutations of the group test (default 10000)\n"
         "  -out BASE     base name of the outputs (default: LIST without its extension)\n"
         "  -signLevel A  significance level (default 0.05)\n"
         "  -signSteps S  significance steps, recorded in the summary (default 1)\n";
}

bool ParseUnsigned(const std::string& s, unsigned& value)
{
  if (s.empty() || s[0] == '-' || s[0] == '+')
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(s.c_str(), &end, 10);
  if (errno || *end || v == 0 || v > 100000000ul)
    return false;
  value = static_cast<unsigned>(v);
  return true;
}

bool ParseReal(const std::string& s, double& value)
{
  if (s.empty())
    return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  return !errno && !*end && std::isfinite(value);
}

// The vertex-wise mean of every listed mesh.
MeshType::PointsContainer::Pointer MeanOfAll(const tollivar::MeshList& list, const tollivar::MeshData& meshes)
{
  auto mean = MeshType::PointsContainer::New();
  mean->Reserve(meshes.numPoints);
  for (unsigned j = 0; j < meshes.numPoints; ++j)
  {
    MeshType::PointType p;
    for (unsigned c = 0; c < 3; ++c)
    {
      double sum = 0;
      for (unsigned i = 0; i < list.numSubjects; ++i)
        sum += meshes.data(i, 3 * j + c);
      p[c] = sum / list.numSubjects;
    }
    mean->SetElement(j, p);
  }
  return mean;
}

std::string FileNamePart(const std::string& path)
{
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char* argv[])
{
  std::string listFile, base;
  unsigned numPerms = 10000;
  double signLevel = 0.05, signSteps = 1;
  bool haveList = false;
  for (int i = 1; i < argc; ++i)
  {
    const std::string a = argv[i];
    auto value = [&](const char* option) -> std::string {
      if (i + 1 >= argc)
      {
        std::cerr << "Sternwell: " << option << " needs a value" << std::endl;
        std::exit(1);
      }
      return argv[++i];
    };
    if (a == "-help" || a == "--help" || a == "-h")
    {
      Usage(std::cout);
      return 0;
    }
    else if (a == "-surfList")
      continue;
    else if (a == "-numPerms")
    {
      const std::string v = value("-numPerms");
      if (!ParseUnsigned(v, numPerms))
      {
        std::cerr << "Sternwell: -numPerms needs a whole number from 1 to 100000000, not \"" << v << "\"" << std::endl;
        return 1;
      }
    }
    else if (a == "-out")
      base = value("-out");
    else if (a == "-signLevel")
    {
      const std::string v = value("-signLevel");
      if (!ParseReal(v, signLevel) || signLevel <= 0 || signLevel > 1)
      {
        std::cerr << "Sternwell: -signLevel needs a number above 0 and at most 1, not \"" << v << "\"" << std::endl;
        return 1;
      }
    }
    else if (a == "-signSteps")
    {
      const std::string v = value("-signSteps");
      if (!ParseReal(v, signSteps) || signSteps < 0)
      {
        std::cerr << "Sternwell: -signSteps needs a number of 0 or more, not \"" << v << "\"" << std::endl;
        return 1;
      }
    }
    else if (!a.empty() && a[0] == '-')
    {
      std::cerr << "Sternwell: unknown option " << a << std::endl;
      Usage(std::cerr);
      return 1;
    }
    else if (!haveList)
    {
      listFile = a;
      haveList = true;
    }
    else
    {
      std::cerr << "Sternwell: more than one mesh list given (" << listFile << ", " << a << ")" << std::endl;
      return 1;
    }
  }
  if (!haveList)
  {
    Usage(std::cerr);
    return 1;
  }
  if (base.empty())
  {
    base = listFile;
    const auto dot = base.find_last_of('.');
    const auto slash = base.find_last_of('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
      base.erase(dot);
  }
  // The pipeline script finds study files and reconstructions by these words in file names.
  const std::string baseName = FileNamePart(base);
  if (baseName.find("KORVEL") != std::string::npos || baseName.find("Quorrax_Param") != std::string::npos)
  {
    std::cerr << "Sternwell: the output name \"" << baseName
              << "\" must not contain \"KORVEL\" or \"Quorrax_Param\"" << std::endl;
    return 1;
  }

  try
  {
    tollivar::MeshList list;
    tollivar::load_MeshList_file(listFile, 0, 1, list, false);
    tollivar::MeshData meshes;
    tollivar::load_Meshes(false, list, 0, meshes);
    const unsigned P = meshes.numPoints;
    // Every output mesh carries the first listed mesh's triangles.
    const MeshType::Pointer firstMesh = shape::ReadMetaMesh<MeshType>(list.meshPaths.at(0));
    if (firstMesh->GetNumberOfPoints() != P)
      throw std::runtime_error("the first mesh changed while it was read: " + list.meshPaths[0]);
    tollivar::ResultWriter writer(base);

    const bool twoGroups = list.numA > 0 && list.numB > 0;
    if (twoGroups)
    {
      tollivar::SurfaceProperties surface;
      tollivar::compute_SurfaceProperties(list, meshes, surface);
      vnl_vector<double> distance(P);
      for (unsigned j = 0; j < P; ++j)
        distance[j] = surface.difference.get_row(j).two_norm();

      tollivar::MancovaOptions options;
      options.numPerms = numPerms;
      tollivar::PermutationSource source; // fixed seed: runs repeat
      tollivar::MancovaResult result;
      tollivar::doMANCOVATesting(options, list, meshes, source, result);

      unsigned significant = 0;
      double smallest = 1;
      for (const double p : result.rawP)
      {
        significant += p <= signLevel;
        smallest = std::min(smallest, p);
      }
      std::ostringstream summary;
      summary << "Mesh list: " << listFile << "\n"
              << "Subjects: " << list.numSubjects << "\n"
              << "Group A (the first row's label): " << list.numA << "\n"
              << "Group B (the other label): " << list.numB << "\n"
              << "Points: " << P << "\n"
              << "Permutations: " << numPerms << "\n"
              << "Significance level: " << signLevel << "\n"
              << "Significance steps: " << signSteps << "\n"
              << "Points at or below the significance level: " << significant << "\n"
              << "Smallest p-value: " << smallest << " (the smallest attainable with " << numPerms
              << " permutations is 1/" << numPerms + 1ull << " = " << 1.0 / (numPerms + 1.0) << ")\n"
              << "Largest distance between the group means: " << (P ? distance.max_value() : 0.0) << "\n";

      writer.write_Mesh(firstMesh, surface.meanA, "_meanA.meta");
      writer.write_Mesh(firstMesh, surface.meanB, "_meanB.meta");
      writer.output_vector(distance, "_meanDistance.txt");
      writer.output_vector(vnl_vector<double>(result.rawP.data(), static_cast<unsigned>(result.rawP.size())),
                           "_pValues.txt", 1.0);
      std::cout << summary.str();
      if (!shape::WriteTextFile(base + "_summary.txt", summary.str()))
      {
        std::cerr << "Sternwell: cannot write " << base << "_summary.txt" << std::endl;
        return 1;
      }
    }
    // The mean of all comes last: the pipeline takes its presence as the sign of a finished run.
    if (writer.Failures() == 0)
      writer.write_Mesh(firstMesh, MeanOfAll(list, meshes), "_meanAll.meta");
    if (writer.Failures() != 0)
    {
      std::cerr << "Sternwell: " << writer.Failures() << " result file(s) could not be written." << std::endl;
      return 1;
    }
    std::cout << "Wrote " << base << "_meanAll.meta" << std::endl;
    return 0;
  }
  catch (const tollivar::Abort&)
  {
    std::cerr << "Sternwell: the mesh list " << listFile << " cannot be used; nothing was written." << std::endl;
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cerr << "Sternwell: " << e.GetDescription() << std::endl;
  }
  catch (const std::exception& e)
  {
    std::cerr << "Sternwell: " << e.what() << std::endl;
  }
  return 1;
}
