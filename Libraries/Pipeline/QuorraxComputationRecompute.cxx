// What a recomputation deletes: the outputs of the chosen stages, so that the script's skip
// probes find them missing and the next run makes them again.

#include "QuorraxComputation.h"

#include "CaseBaseName.h"
#include "QuorraxCaseOutputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// Why the recomputation cannot delete this output, or "" when it can (or when it is gone). It
// deletes files only: a folder in an output's place is the user's. Removing a name needs write
// and search permission on its folder, and in a sticky folder (as /tmp) the file or the folder
// must belong to the user.
std::string DeleteProblem(const std::string& path)
{
  struct stat file;
  if (lstat(path.c_str(), &file) != 0)
    return errno == ENOENT ? std::string() : std::strerror(errno);
  if (S_ISDIR(file.st_mode))
    return "is a folder, not an output file";
  std::string folder = fs::path(path).parent_path().string();
  if (folder.empty())
    folder = ".";
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return std::string("its folder does not let this user delete files (") + std::strerror(errno) + ")";
  struct stat parent;
  const uid_t user = geteuid();
  if (stat(folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) && user != 0 && file.st_uid != user &&
      parent.st_uid != user)
    return "its folder lets only the owner delete it, and it belongs to another user";
  return std::string();
}

} // namespace

std::vector<std::string> QuorraxComputation::RecomputationFiles(unsigned stages, int n) const
{
  std::vector<std::string> files;
  const std::string korvel = m_OutputDirectory + "/Mesh/KORVEL/";
  const std::string postProcess = m_OutputDirectory + "/Mesh/PostProcess/";

  // Each case's outputs: a folder and the suffix that follows the case's base name.
  std::vector<std::pair<std::string, std::string>> caseOutputs;
  auto perCase = [&caseOutputs](const std::string& folder, std::initializer_list<const char*> suffixes) {
    for (const char* suffix : suffixes)
      caseOutputs.emplace_back(folder, suffix);
  };
  if (stages & RecomputePreProcessing)
    perCase(postProcess, { "_pp.gipl.gz" });
  if (stages & RecomputeSpindrel)
    perCase(korvel, { "_pp_para.meta", "_pp_surf.meta" });
  if (stages & RecomputeVantrope)
  {
    // Every expansion made from the cases goes, so that none is kept from earlier settings: the
    // template made from the data (the first case's expansion in "Template"), each case's
    // expansion against it, the mean template and each case's expansion against the mean. The
    // script makes them again in that order.
    for (const char* suffix : quorraxoutputs::kExpansionSuffixes)
    {
      caseOutputs.emplace_back(m_OutputDirectory + "/Template/", std::string("_pp_surf") + suffix);
      caseOutputs.emplace_back(korvel, std::string("_pp_surf") + suffix);
      caseOutputs.emplace_back(korvel, std::string("_pp_surf_tMean") + suffix);
    }
  }
  // The snapshots of both templates: the script makes those against the mean when they exist.
  if (stages & RecomputeQualityControls)
    for (const char* suffix : quorraxoutputs::kSnapshotSuffixes)
      caseOutputs.emplace_back(korvel, suffix);

  const int cases = std::min<int>(m_DataNumber, static_cast<int>(m_DataList.size()));
  for (int i = 0; i < cases; ++i)
  {
    // The base name holds no "/", so every name stays in its folder.
    const std::string base = shape::CaseBaseName(m_DataList[i]);
    for (const auto& [folder, suffix] : caseOutputs)
    {
      const std::string path = folder + base + suffix;
      std::error_code ec;
      if (fs::exists(fs::symlink_status(path, ec)))
        files.push_back(path);
    }
  }

  auto append = [&files](const std::vector<std::string>& found) { files.insert(files.end(), found.begin(), found.end()); };
  if (stages & RecomputeVantrope)
    append(FindFiles(m_OutputDirectory + "/Template/", "meshList*"));
  if (stages & RecomputeStatistics)
    append(FindFiles(this->GetStatsDirectory(n), "meshList*"));
  if (stages & RecomputeMontage)
    append(FindFiles(this->GetPicsDirectory(n), "QC_*.jpg"));

  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::vector<std::string> QuorraxComputation::DeleteRecomputationFiles(unsigned stages, int n) const
{
  const std::vector<std::string> files = this->RecomputationFiles(stages, n);

  // All or nothing: a stage that keeps one of its outputs is skipped by the next run, so the
  // outputs the user chose must all go, or none (the study stays as it was).
  std::vector<std::string> failures;
  for (const auto& path : files)
  {
    const std::string problem = DeleteProblem(path);
    if (!problem.empty())
      failures.push_back(PrintablePath(path) + ": " + problem);
  }
  if (!failures.empty())
    return failures;

  // What still fails now (the file system changed meanwhile) is reported all the same.
  for (const auto& path : files)
  {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
      failures.push_back(PrintablePath(path) + ": " + ec.message());
  }
  return failures;
}
