// What can be known before a run starts: the case images, the application descriptions, and the
// list of every problem at once.

#include "QuorraxComputation.h"

#include "LabelImageInput.h"
#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "SphericalHarmonicCoefficientFileReader.h"

#include "itkImageFileReader.h"
#include "itkImageIOFactory.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

// The folder that holds "BatchMake_Applications" when Quorrax_Home is not set: the installation
// prefix, given by the build.
#ifndef QUORRAX_DEFAULT_HOME
#define QUORRAX_DEFAULT_HOME "/usr/local"
#endif

namespace
{

// Why the file at path cannot be read as an input, or "" when it can: it exists, is a regular
// file and opens for reading.
std::string InputFileProblem(const std::string& path)
{
  struct stat info;
  if (stat(path.c_str(), &info) != 0)
    return errno == ENOENT ? "does not exist" : std::string("cannot be reached: ") + std::strerror(errno);
  if (!S_ISREG(info.st_mode))
    return "is not a regular file";
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return std::string("cannot be opened for reading: ") + std::strerror(errno);
  close(fd);
  return std::string();
}

// Why the label image at path cannot be a case of the study, or "" when it can. Reads the header
// only.
std::string CaseImageProblem(const std::string& path)
{
  if (std::string problem = InputFileProblem(path); !problem.empty())
    return problem;
  const std::string problem = shape::LabelImageFileProblem(path);
  if (!problem.empty())
    return "is refused as a label image: " + problem;
  itk::ImageIOBase::Pointer io = itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (!io)
    return "is not in an image format that can be read";
  io->SetFileName(path);
  try
  {
    io->ReadImageInformation();
  }
  catch (const itk::ExceptionObject& e)
  {
    return std::string("has a header that cannot be read: ") + e.GetDescription();
  }
  catch (const std::exception& e)
  {
    return std::string("has a header that cannot be read: ") + e.what();
  }
  const unsigned dimensions = io->GetNumberOfDimensions();
  unsigned extent = dimensions;  // dimensions up to the last one of more than one voxel
  while (extent > 3 && io->GetDimensions(extent - 1) <= 1)
    --extent;
  if (dimensions < 3 || extent > 3)
    return "is a " + std::to_string(dimensions) + "-D image, not a 3-D one";
  return std::string();
}

// Why the flip template at path cannot be one, or "" when it can: Vantrope reads it as a
// coefficient file and needs the four coefficients of degree 1 at least, all finite.
std::string FlipTemplateProblem(const std::string& path)
{
  if (std::string problem = InputFileProblem(path); !problem.empty())
    return problem;
  tarnwick::CoefListType coefficients;
  try
  {
    auto reader = tarnwick::SphericalHarmonicCoefficientFileReader::New();
    reader->SetFileName(path);
    reader->Update();
    reader->GetOutput(coefficients);
  }
  catch (const itk::ExceptionObject& e)
  {
    return std::string("is not a coefficient file that can be read: ") + e.GetDescription();
  }
  if (coefficients.size() < 4)
    return "holds " + std::to_string(coefficients.size()) + " coefficients; at least 4 (degree 1) are needed";
  for (const auto& c : coefficients)
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2]))
      return "holds a coefficient that is not a number";
  return std::string();
}

// Why the registration template at path cannot be one, or "" when it can: Vantrope reads it as a
// Meta mesh and aligns each reconstruction to it point by point, so it has the points of a
// reconstruction at the subdivision level (10 level² + 2).
std::string RegistrationTemplateProblem(const std::string& path, double level)
{
  if (std::string problem = InputFileProblem(path); !problem.empty())
    return problem;
  shape::DoubleMeshType::Pointer mesh;
  try
  {
    mesh = shape::ReadMetaMesh<shape::DoubleMeshType>(path);
  }
  catch (const itk::ExceptionObject& e)
  {
    return std::string("is not a mesh that can be read: ") + e.GetDescription();
  }
  if (level >= 1 && level == std::floor(level) && level <= 1e6)  // else StudyProblems names the level
  {
    const unsigned long long points = 10ULL * static_cast<unsigned long long>(level) * static_cast<unsigned long long>(level) + 2;
    if (mesh->GetNumberOfPoints() != points)
      return "has " + std::to_string(mesh->GetNumberOfPoints()) + " points; a reconstruction at subdivision level " +
             std::to_string(static_cast<long long>(level)) + " has " + std::to_string(points);
  }
  return std::string();
}

} // namespace

std::vector<std::string> QuorraxComputation::TemplateProblems() const
{
  std::vector<std::string> problems;
  if (m_TemplateState != 1)
    return problems;
  // An empty path, or one with a refused character, is PathProblems' to name.
  auto acceptable = [](const std::string& path) { return !path.empty() && RefusedCharacter(path) == std::string::npos; };
  auto add = [&problems](const char* what, const std::string& path, const std::string& problem) {
    if (!problem.empty())
      problems.push_back("the " + std::string(what) + " \"" + PrintablePath(path) + "\" " + problem + ".");
  };
  if (acceptable(m_FlipTemplate))
    add("flip template", m_FlipTemplate, FlipTemplateProblem(m_FlipTemplate));
  if (acceptable(m_RegTemplate))
    add("registration template", m_RegTemplate, RegistrationTemplateProblem(m_RegTemplate, m_SubdivLevel));
  return problems;
}

std::vector<std::string> QuorraxComputation::CaseImageProblems() const
{
  std::vector<std::string> problems;
  const int cases = std::min<int>(m_DataNumber, static_cast<int>(m_DataList.size()));
  for (int i = 0; i < cases; ++i)
  {
    if (m_DataList[i].empty())
      continue;  // PathProblems names it
    const std::string why = CaseImageProblem(m_DataList[i]);
    if (!why.empty())
      problems.push_back("the image of case " + std::to_string(i + 1) + " \"" + PrintablePath(m_DataList[i]) + "\" " +
                         why + ".");
  }
  return problems;
}

std::string QuorraxComputation::ApplicationsDirectory()
{
  const char* home = std::getenv("Quorrax_Home");
  return std::string(home && *home ? home : QUORRAX_DEFAULT_HOME) + "/BatchMake_Applications";
}

std::string QuorraxComputation::ApplicationProblem() const
{
  std::vector<std::string> names = { "Cleftor", "Spindrel", "Vantrope", "Sternwell" };
  if (m_GenerateQCState == 1)
  {
    names.push_back("Vellumor");
    names.push_back("montage");
  }
  const std::string folder = ApplicationsDirectory();
  std::string missing;
  for (const auto& name : names)
  {
    const std::string path = folder + "/" + name + ".bmm";
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0)
      continue;
    missing += (missing.empty() ? "" : ", ") + name + ".bmm";
  }
  if (missing.empty())
    return std::string();
  const char* home = std::getenv("Quorrax_Home");
  const std::string homeText = home && *home ? "Quorrax_Home is \"" + PrintablePath(home) + "\""
                                             : std::string("Quorrax_Home is not set, so the installed folder is used");
  return "the application descriptions of the pipeline (" + missing + ") are not in the folder \"" +
         PrintablePath(folder) + "\" (" + homeText +
         "); set Quorrax_Home to the folder that holds BatchMake_Applications: the build folder, or the "
         "installation prefix.";
}

std::vector<std::string> QuorraxComputation::ProblemsBeforeRun(const std::vector<std::string>& goingAway) const
{
  std::vector<std::string> problems = this->StudyProblems();
  auto append = [&problems](std::vector<std::string> more) {
    problems.insert(problems.end(), more.begin(), more.end());
  };
  const bool listsComplete = this->CaseListsComplete();
  if (listsComplete)
    append(this->CaseImageProblems());
  append(this->TemplateProblems());
  if (std::string problem = this->ApplicationProblem(); !problem.empty())
    problems.push_back(std::move(problem));
  if (std::string problem = this->DisplayProblem(); !problem.empty())
    problems.push_back(std::move(problem));
  if (!m_OutputDirectory.empty() && RefusedCharacter(m_OutputDirectory) == std::string::npos)
  {
    if (std::string problem = this->RecomputationLeftoverProblem(); !problem.empty())
      problems.push_back(std::move(problem));
    if (listsComplete)
      append(this->SettingsConflicts(goingAway));
  }
  return problems;
}

int QuorraxComputation::CheckBeforeRun() const
{
  return ReportRefusal(this->ProblemsBeforeRun());
}
