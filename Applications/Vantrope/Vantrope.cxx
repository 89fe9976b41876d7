// Vantrope: expands a surface mesh and its sphere parametrisation in spherical harmonics and writes
// the coefficients and their reconstructions on the subdivided icosahedron (correspondence meshes),
// ellipse-aligned and, against a template, Procrustes-aligned.

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "OutputFile.h"
#include "OptionDescription.h"
#include "TemplatePointParaAlignment.h"
#include "TransformFile.h"
#include "argio.h"
#include "itkMesh3DProcrustesAlignFilter.h"

#include "ParametricMeshToKORVELSpatialObjectFilter.h"
#include "SphericalHarmonicCoefficientFileReader.h"
#include "SphericalHarmonicCoefficientFileWriter.h"
#include "SphericalHarmonicMeshSource.h"
#include "SphericalHarmonicSpatialObject.h"


#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{

using MeshType = shape::FloatMeshType;
using CoefListType = tarnwick::CoefListType;

// Highest degree whose normalisation (a quotient of factorials up to (2L)!) stays finite.
constexpr int kMaxDegree = 85;
// Largest distance of a parametrisation point from the unit sphere that is still accepted.
constexpr double kSphereTolerance = 1e-3;

// The largest degree whose (L+1)^2 coefficients a surface of this many points determines (and at
// most kMaxDegree), as text: "D at most", or "none" below the 4 points of degree 1. The fit may
// still find the points too unevenly spread for that degree; it then names the degree they support.
std::string SupportedDegreeText(unsigned long long points)
{
  int supported = 0;
  while (supported < kMaxDegree &&
         static_cast<unsigned long long>(supported + 2) * static_cast<unsigned long long>(supported + 2) <= points)
    ++supported;
  return supported >= 1 ? std::to_string(supported) + " at most" : "none (degree 1 needs 4 points)";
}

// clang-format off
const char* const kUsageLines[] = {
    "Vantrope $Revision: 1.25 $",
    " compute KORVEL coefs and associated Mesh",
    "usage:  <surfaceMesh> <paraMesh> [options]",
    "",
    "surfaceMesh          input surface mesh dataset",
    "paraMesh             input para mesh dataset",
    "-flipTemplate <coeffile>  set a fliptemplate for normalization of axis-flips",
    "-outbase <basefile>  base filename for output",
    "-subdivLevel <int>   subdivision level for linear ikosahedron subdivision [20]",
    "-korvelDegree <int>  degree of spherical harmonic expansion",
    "-regTemplate <meshfile>   set a registration template",
    "-flipRegTemplate <meshfile>   set a template for parameter normalization and registration",
    "-flipRegPoints <points.samp> sample points on flipRegTemplate for parameter alignment ",
    "-paraOut             write sphere parametrization and coloring to file",
    "-NoParaAlign         do not do any aligment/correspondence of the parametrization using the first order ellipsoid",
    "-FinalFlip <int>     allows an optional additional flipping of the parametrization.",
    "      This is rarely necessary,only in case the general first order ellipsoid heuristic fails...",
    "      Flipping of the parametrization ALONG a given axis will lead to a flip of the coordinates ALONG the same axis in the ellipse aligned mesh",
    "      There are 7 possibilties (1..7, 0 = no flip) of parametrization flipping Along an axis",
    "      1 = flip along axes of x & y, 2 = flip along y & z, 3 = flip along x & z",
    "      4 = flip along x, 5 = flip along y,  6 = flip along x & y & z, 7 = flip along z",
    "      where y is the smallest, x is the second smallest and z is the long axis of the ellipsoid",
    "-procTransform <procFile>  sets a filename for the output of the Procrustes alignment matrix",
    "-procRotationOff           disables the rotation alignment for Procrustes alignment",
    "-v                   verbose mode ",
    "-vxml                Display an XML description on the standart output",
    "",
    "",
};
// clang-format on

void printUsage()
{
  for (const char* line : kUsageLines)
    std::cout << line << "\n";
  std::cout.flush();
}

// The option blocks; the batch scripts set Vantrope's options through these names.
void printOptionDescription()
{
  using shape::OptionBlock;
  using shape::OptionField;
  const std::vector<OptionBlock> blocks = {
      {"surfaceMesh", "", "input surface mesh dataset", true, {OptionField{"surfaceMesh", "string", true}}},
      {"paraMesh", "", "input para mesh dataset", true, {OptionField{"paraMesh", "string", true}}},
      {"outbase", "outbase", "base filename for output", false, {OptionField{"outbaseName", "string", false}}},
      {"subdivLevel", "subdivLevel", "subdivision level for linear ikosahedron subdivision [20]", false,
       {OptionField{"subdivLevelValue", "int", false}}},
      {"korvelDegree", "korvelDegree", "degree of spherical harmonic expansion", false,
       {OptionField{"korvelDegreeValue", "int", false}}},
      {"flipTemplate", "flipTemplate", "set a fliptemplate for normalization of axis-flips", false,
       {OptionField{"flipTemplateName", "string", false}}},
      {"regTemplate", "regTemplate", "set a registration template", false,
       {OptionField{"regTemplateName", "string", false}}},
      {"FinalFlip", "FinalFlip", "allows an optional additional flipping of the parametrization.", false,
       {OptionField{"FinalFlipValue", "int", false}}},
      {"paraOut", "paraOut", "write sphere parametrization and coloring to file", false,
       {OptionField{"paraOut", "flag", false}}},
  };
  shape::PrintOptionDescription(std::cout, blocks);
  std::cout.flush();
}

// A string option's value, or "" when the option is absent.
std::string stringOption(const char** argv, const char* option)
{
  char* value = ipGetStringArgument(argv, option, nullptr);
  std::string text = value != nullptr ? value : "";
  std::free(value);
  return text;
}

// The mesh writer itself writes through a temporary file.
void writeMesh(const MeshType* mesh, const std::string& path)
{
  shape::WriteMetaMesh<MeshType>(mesh, path);
}

void writeCoefficients(const CoefListType& coefs, const std::string& path)
{
  // The coefficient writer itself writes under a temporary name and renames.
  auto writer = tarnwick::SphericalHarmonicCoefficientFileWriter::New();
  writer->SetFileName(path);
  writer->SetInput(coefs);
  try
  {
    writer->Update();
  }
  catch (const itk::ExceptionObject& e)
  {
    // The writer's own report does not name the file.
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               "cannot write coefficient file \"" + path + "\": " + e.GetDescription(),
                               "writeCoefficients");
  }
}

MeshType::Pointer reconstruct(const CoefListType& coefs, unsigned int level,
                              tarnwick::SphericalHarmonicMeshSource::Pointer* sourceOut = nullptr)
{
  auto source = tarnwick::SphericalHarmonicMeshSource::New();
  source->SetCoefs(coefs);
  source->SetLevel(level);
  source->Update();
  MeshType::Pointer mesh = source->GetOutput();
  if (sourceOut != nullptr)
    *sourceOut = source;
  return mesh;
}

// Writes the transform; a failure is reported, nothing is left under the file's name and the run
// goes on. False after a failure.
bool writeTransform(const itk::TransformBase* transform, const std::string& path)
{
  try
  {
    vantrope::WriteTransformFile(transform, path);
    return true;
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cerr << "Non-fatal exception while trying to write the Procrustes affine transform" << std::endl;
    std::cerr << e << std::endl;
    return false;
  }
}

// One attribute file of per-vertex scalars. Returns false after reporting when it cannot be written.
bool writeAttributeFile(const std::string& path, const std::vector<double>& values)
{
  const std::string temporary = shape::TemporaryPathFor(path);
  std::ofstream out(temporary);
  if (!out)
  {
    std::cerr << "Error: open of file \"" << path << "\" failed." << std::endl;
    return false;
  }
  out << "NUMBER_OF_POINTS = " << values.size() << "\n";
  out << "DIMENSION = 1\n";
  out << "TYPE = Scalar\n";
  out << std::setprecision(10);
  for (size_t k = 0; k < values.size(); ++k)
  {
    if (k > 0)
      out << ' ';
    out << values[k];
  }
  out.close();
  if (!out)
    std::remove(temporary.c_str());
  if (!out || !shape::CommitTemporaryFile(temporary, path))
  {
    std::cerr << "Error: write of file \"" << path << "\" failed." << std::endl;
    return false;
  }
  return true;
}

// The sphere angles at which the mesh source sampled each vertex, as four colourings.
bool writeAttributeFiles(const MeshType* sphere, const std::string& base)
{
  std::vector<double> phi, phiHalf, theta, mix;
  for (auto it = sphere->GetPoints()->Begin(); it != sphere->GetPoints()->End(); ++it)
  {
    const double x = it.Value()[0], y = it.Value()[1], z = it.Value()[2];
    const double p = std::atan2(y, x) + M_PI;
    const double ph = p <= M_PI ? p : 2.0 * M_PI - p;
    const double t = std::atan(z / std::sqrt(x * x + y * y)) + M_PI / 2.0;
    phi.push_back(p);
    phiHalf.push_back(ph);
    theta.push_back(t);
    mix.push_back((t / M_PI) * (ph / M_PI + 1.0));
  }
  return writeAttributeFile(base + "_paraPhi.txt", phi) && writeAttributeFile(base + "_paraPhiHalf.txt", phiHalf) &&
         writeAttributeFile(base + "_paraTheta.txt", theta) && writeAttributeFile(base + "_paraMix.txt", mix);
}

// Input checks that need more than the mesh reader's own: finite coordinates everywhere, and for
// a parametrisation every point on the unit sphere.
bool checkPoints(const MeshType* mesh, const std::string& file, bool onUnitSphere)
{
  MeshType::PointIdentifier id = 0;
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it, ++id)
  {
    const auto& p = it.Value();
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      std::cout << "Meta mesh file \"" << file << "\": point " << id << " has a coordinate that is not a number"
                << std::endl;
      return false;
    }
    if (onUnitSphere && std::abs(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - 1.0) > kSphereTolerance)
    {
      std::cout << "Meta mesh file \"" << file << "\": point " << id
                << " is not on the unit sphere; a parametrisation mesh is needed" << std::endl;
      return false;
    }
  }
  return true;
}

bool readMesh(const std::string& file, MeshType::Pointer& mesh, const char* suffix = "")
{
  try
  {
    mesh = shape::ReadMetaMesh<MeshType>(file);
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e.GetDescription() << suffix << std::endl;
    return false;
  }
  return true;
}

// A template for the Procrustes alignment must have the reconstruction's point count.
bool checkTemplateSize(const MeshType* mesh, const std::string& file, unsigned long long expected, int level)
{
  if (mesh->GetNumberOfPoints() != expected)
  {
    std::cout << "Registration template \"" << file << "\" has " << mesh->GetNumberOfPoints()
              << " points; a reconstruction at subdivision level " << level << " has " << expected << std::endl;
    return false;
  }
  return checkPoints(mesh, file, false);
}

int run(int argc, const char** argv)
{
  if (ipExistsArgument(argv, "-vxml"))
  {
    printOptionDescription();
    return 0;
  }
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
  {
    printUsage();
    return 0;
  }

  const std::string surfaceFile = argv[1];
  const std::string paraFile = argv[2];
  std::string base = stringOption(argv, "-outbase");
  if (base.empty())
  {
    char* cut = ipGetBaseName(argv[1]);
    base = cut != nullptr ? cut : "";
    std::free(cut);
  }
  const int level = ipGetIntArgument(argv, "-subdivLevel", 20);
  const int degree = ipGetIntArgument(argv, "-korvelDegree", 12);
  const std::string flipTemplateFile = stringOption(argv, "-flipTemplate");
  const std::string regTemplateFile = stringOption(argv, "-regTemplate");
  const std::string flipRegTemplateFile = stringOption(argv, "-flipRegTemplate");
  const std::string flipRegPointsFile = stringOption(argv, "-flipRegPoints");
  const bool paraOut = ipExistsArgument(argv, "-paraOut");
  const bool noParaAlign = ipExistsArgument(argv, "-NoParaAlign");
  const int finalFlip = ipGetIntArgument(argv, "-FinalFlip", 0);
  const bool procRotationOff = ipExistsArgument(argv, "-procRotationOff");
  const std::string procTransformFile = stringOption(argv, "-procTransform");
  const bool verbose = ipExistsArgument(argv, "-v");

  // Every problem of the options is told, together with those of the inputs. A refused degree
  // comes with the largest degree the surface supports, so the surface is read first.
  const bool levelValid = level >= 1;
  if (!levelValid)
    std::cerr << "Error: the subdivision level (-subdivLevel) must be at least 1, not " << level << std::endl;
  const bool degreeInRange = degree >= 1 && degree <= kMaxDegree;
  auto refuseDegreeRange = [&](const std::string& surfaceSupports) {
    std::cerr << "Error: the degree of the expansion (-korvelDegree) must be between 1 and " << kMaxDegree
              << ", not " << degree << surfaceSupports << std::endl;
  };

  // Read and check every input before any work.
  MeshType::Pointer surface, para;
  if (!readMesh(surfaceFile, surface) || !readMesh(paraFile, para))
  {
    if (!degreeInRange)
      refuseDegreeRange("");
    return 1;
  }
  const unsigned long long surfacePoints = surface->GetNumberOfPoints();
  const std::string surfaceSupports = "; surface mesh \"" + surfaceFile + "\" of " + std::to_string(surfacePoints) +
                                      " points supports degree " + SupportedDegreeText(surfacePoints);
  if (!degreeInRange)
  {
    refuseDegreeRange(surfaceSupports);
    return 1;
  }
  const unsigned long long coefficientCount = static_cast<unsigned long long>(degree + 1) * (degree + 1);
  if (surfacePoints < coefficientCount)
  {
    std::cout << "Surface mesh \"" << surfaceFile << "\" has " << surfacePoints << " points, fewer than the "
              << coefficientCount << " coefficients of degree " << degree << "; it supports degree "
              << SupportedDegreeText(surfacePoints) << std::endl;
    return 1;
  }
  if (!levelValid)
    return 1;
  const unsigned long long reconstructionPoints = 10ULL * level * level + 2ULL;
  if (surfacePoints != para->GetNumberOfPoints())
  {
    std::cout << "Surface mesh \"" << surfaceFile << "\" has " << surfacePoints << " points, parametrisation mesh \""
              << paraFile << "\" has " << para->GetNumberOfPoints()
              << ": they must hold the same points in the same order" << std::endl;
    return 1;
  }
  if (!checkPoints(surface, surfaceFile, false) || !checkPoints(para, paraFile, true))
    return 1;

  tarnwick::SphericalHarmonicSpatialObject::Pointer flipTemplate;
  if (!flipTemplateFile.empty())
  {
    try
    {
      auto reader = tarnwick::SphericalHarmonicCoefficientFileReader::New();
      reader->SetFileName(flipTemplateFile);
      reader->Update();
      CoefListType coefs;
      reader->GetOutput(coefs);
      if (coefs.size() < 4)
      {
        std::cout << "Flip template \"" << flipTemplateFile << "\" holds " << coefs.size()
                  << " coefficients; at least 4 (degree 1) are needed" << std::endl;
        return 1;
      }
      for (const auto& c : coefs)
        if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
        {
          std::cout << "Flip template \"" << flipTemplateFile << "\" holds a coefficient that is not a number"
                    << std::endl;
          return 1;
        }
      flipTemplate = tarnwick::SphericalHarmonicSpatialObject::New();
      flipTemplate->SetCoefs(coefs);
    }
    catch (const itk::ExceptionObject& e)
    {
      std::cout << e.GetDescription() << std::endl;
      return 1;
    }
  }

  MeshType::Pointer regTemplate;
  if (!regTemplateFile.empty())
  {
    if (!readMesh(regTemplateFile, regTemplate) ||
        !checkTemplateSize(regTemplate, regTemplateFile, reconstructionPoints, level))
      return 1;
  }
  // The template is registered onto the surface's triangles.
  if (!flipRegTemplateFile.empty() && surface->GetNumberOfCells() == 0)
  {
    std::cout << "Surface mesh \"" << surfaceFile
              << "\" has no triangles; the registration to a flipRegTemplate needs them" << std::endl;
    return 1;
  }

  if (verbose)
    std::cout << "Preprocessing done" << std::endl;

  // The template-point alignment begins by reading its template; it is checked before any work.
  MeshType::Pointer flipRegTemplate;
  if (!flipRegTemplateFile.empty())
  {
    if (verbose)
      std::cout << "Reading in flipRegTemplateMesh" << std::endl;
    if (!readMesh(flipRegTemplateFile, flipRegTemplate, "while doing flipRegTemplateFile") ||
        !checkTemplateSize(flipRegTemplate, flipRegTemplateFile, reconstructionPoints, level))
      return 1;
  }

  if (flipRegTemplate.IsNotNull() &&
      !vantrope::AlignParametrizationToTemplatePoints(surface, para, flipRegTemplate, flipRegPointsFile, verbose,
                                                      std::cout))
    return 1;

  // A transform file that cannot be written does not stop the run, but the run has then failed.
  bool transformWritten = true;
  try
  {
    if (verbose)
      std::cout << "computing par aligned data" << std::endl;
    auto fit = tarnwick::ParametricMeshToKORVELSpatialObjectFilter::New();
    fit->SetInputSurfaceMesh(surface);
    fit->SetInputParametrizationMesh(para);
    fit->SetDegree(static_cast<unsigned int>(degree));
    fit->SetParaEllipseAlignment(!noParaAlign && flipRegTemplate.IsNull());
    if (flipTemplate.IsNotNull() && flipRegTemplate.IsNull())
      fit->SetFlipTemplate(flipTemplate);
    if (finalFlip >= 1 && finalFlip <= 7)
      fit->SetParametrizationFlipIndex(finalFlip);
    fit->GenerateData();

    if (verbose)
      std::cout << "saving par aligned data" << std::endl;
    const CoefListType coefs = fit->GetCoefs();
    tarnwick::SphericalHarmonicMeshSource::Pointer source;
    MeshType::Pointer reconstruction = reconstruct(coefs, static_cast<unsigned int>(level), &source);
    writeMesh(reconstruction, base + "KORVEL.meta");
    if (verbose)
      std::cout << "saving par aligned coefs" << std::endl;
    writeCoefficients(coefs, base + "KORVEL.coef");

    if (!noParaAlign)
    {
      if (verbose)
        std::cout << "generating ellipse aligned data" << std::endl;
      const CoefListType ellipseAligned = fit->GetEllipseAlignCoef();
      if (verbose)
        std::cout << "writing ellipse aligned data" << std::endl;
      MeshType::Pointer aligned = reconstruct(ellipseAligned, static_cast<unsigned int>(level));
      writeMesh(aligned, base + "KORVEL_ellalign.meta");
      writeCoefficients(ellipseAligned, base + "KORVEL_ellalign.coef");
    }

    MeshType::Pointer procrustesTemplate = flipRegTemplate.IsNotNull() ? flipRegTemplate : regTemplate;
    if (procrustesTemplate.IsNotNull())
    {
      if (verbose)
        std::cout << "writing proc aligned data" << std::endl;
      using ProcrustesType = itk::Mesh3DProcrustesAlignFilter<MeshType, MeshType>;
      auto procrustes = ProcrustesType::New();
      procrustes->SetNumberOfInputs(2);
      procrustes->SetInput(0, procrustesTemplate);
      procrustes->SetInput(1, reconstruction);
      procrustes->SetUseInitialAverageOff();
      procrustes->SetUseNormalizationOff();
      procrustes->SetUseScalingOff();
      if (procRotationOff)
      {
        procrustes->SetAlignRotationOff();
        if (verbose)
          std::cout << "Turned Procrustes rotation alignment off" << std::endl;
      }
      procrustes->SetUseSingleIterationOn();
      procrustes->Update();
      if (!procTransformFile.empty())
        transformWritten = writeTransform(procrustes->GetTransform(1), procTransformFile);
      writeMesh(procrustes->GetOutput(1), base + "KORVEL_procalign.meta");
    }

    if (paraOut)
    {
      if (verbose)
        std::cout << "writing para mesh data" << std::endl;
      const MeshType* sphere = source->GetOutputParaMesh();
      writeMesh(sphere, base + "_para.meta");
      if (!writeAttributeFiles(sphere, base))
        return -1;
    }
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e << std::endl;
    return 1;
  }
  catch (const std::exception& e)
  {
    std::cout << "Error: " << e.what() << std::endl;
    return 1;
  }
  return transformWritten ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
  return run(argc, const_cast<const char**>(argv));
}
