// What a recomputation deletes: the outputs of the chosen stages, so that the script's skip
// probes find them missing and the next run makes them again.

#include "QuorraxComputation.h"

#include "CaseBaseName.h"
#include "QuorraxCaseOutputs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

std::string QuorraxFileOperations::MakeFolder(const std::string& path)
{
  return mkdir(path.c_str(), 0777) == 0 ? std::string() : std::strerror(errno);
}

std::string QuorraxFileOperations::Rename(const std::string& from, const std::string& to)
{
  return rename(from.c_str(), to.c_str()) == 0 ? std::string() : std::strerror(errno);
}

std::string QuorraxFileOperations::Remove(const std::string& path)
{
  return remove(path.c_str()) == 0 ? std::string() : std::strerror(errno);
}

std::string QuorraxComputation::RecomputationHoldingFolder() const
{
  return m_OutputDirectory + "/.quorrax-recomputation";
}

std::string QuorraxComputation::RecomputationLeftoverProblem() const
{
  const std::string holding = this->RecomputationHoldingFolder();
  struct stat info;
  if (m_OutputDirectory.empty() || lstat(holding.c_str(), &info) != 0)
    return std::string();
  return "the folder \"" + PrintablePath(holding) +
         "\" is left from a recomputation that did not end: it holds outputs that were set aside to be deleted, "
         "under their paths in the output folder. Delete it to finish that recomputation, or move its files back to "
         "their places to undo it.";
}

namespace
{

std::string Count(std::size_t n, const char* one, const char* many)
{
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

QuorraxComputation::RecomputationDeletion QuorraxComputation::DeleteRecomputationFiles(
  unsigned stages, int n, QuorraxFileOperations* operations) const
{
  QuorraxFileOperations fileSystem;
  QuorraxFileOperations& ops = operations ? *operations : fileSystem;
  RecomputationDeletion result;
  const std::vector<std::string> files = this->RecomputationFiles(stages, n);
  if (files.empty())
  {
    result.outcome = RecomputationDeletion::Deleted;
    result.report = "No output of the chosen stages exists; nothing was deleted.";
    return result;
  }

  // All or nothing: a stage that keeps one of its outputs is skipped by the next run, so the
  // outputs the user chose must all go, or none (the study stays as it was).
  std::string cannot;
  for (const auto& path : files)
  {
    const std::string problem = DeleteProblem(path);
    if (!problem.empty())
      cannot += "\n" + PrintablePath(path) + ": " + problem;
  }
  if (!cannot.empty())
  {
    result.report = "These outputs cannot be deleted, so their stages would not be made again; nothing is deleted:" +
                    cannot;
    return result;
  }
  if (std::string leftover = this->RecomputationLeftoverProblem(); !leftover.empty())
  {
    leftover[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(leftover[0])));
    result.report = leftover + " Nothing is deleted.";
    return result;
  }

  // Every output is first moved aside into the holding folder, under its path below the output
  // directory (the template made from a case and the case's expansion share a name). A move is a
  // rename in the same file system, so it fails (an immutable file, a read-only or busy mount)
  // before anything is lost.
  const std::string holding = this->RecomputationHoldingFolder();
  if (const std::string why = ops.MakeFolder(holding); !why.empty())
  {
    result.report = "The folder \"" + PrintablePath(holding) + "\" to set the outputs aside in cannot be made (" + why +
                    "); nothing is deleted.";
    return result;
  }
  std::vector<std::string> folders;  // made inside the holding folder, parents first
  std::vector<std::pair<std::string, std::string>> moved;  // from, to
  std::string failure;
  const std::string prefix = m_OutputDirectory + "/";
  for (const auto& path : files)
  {
    const std::string relative = path.substr(prefix.size());
    std::string folder = holding;
    for (const auto& part : fs::path(relative).parent_path())
    {
      folder += "/" + part.string();
      if (std::find(folders.begin(), folders.end(), folder) != folders.end())
        continue;
      if (const std::string why = ops.MakeFolder(folder); !why.empty())
      {
        failure = "the folder " + PrintablePath(folder) + " cannot be made: " + why;
        break;
      }
      folders.push_back(folder);
    }
    if (!failure.empty())
      break;
    const std::string target = holding + "/" + relative;
    if (const std::string why = ops.Rename(path, target); !why.empty())
    {
      failure = "move " + std::to_string(moved.size() + 1) + " of " + std::to_string(files.size()) + ", " +
                PrintablePath(path) + ": " + why;
      break;
    }
    moved.emplace_back(path, target);
  }

  // Removes what the holding folder holds, deepest first: the folders made, then itself. The
  // paths that could not be removed, with why.
  auto removeFolders = [&]() {
    std::string stuck;
    for (auto f = folders.rbegin(); f != folders.rend(); ++f)
      if (const std::string why = ops.Remove(*f); !why.empty())
        stuck += "\n" + PrintablePath(*f) + ": " + why;
    if (const std::string why = ops.Remove(holding); !why.empty())
      stuck += "\n" + PrintablePath(holding) + ": " + why;
    return stuck;
  };

  if (!failure.empty())
  {
    // Back to where they were, and nothing is deleted.
    std::string notBack;
    for (auto m = moved.rbegin(); m != moved.rend(); ++m)
      if (const std::string why = ops.Rename(m->second, m->first); !why.empty())
        notBack += "\n" + PrintablePath(m->first) + " is in \"" + PrintablePath(m->second) + "\" (" + why + ")";
    result.report = "Moving the outputs aside before deleting them failed (" + failure + "). ";
    if (notBack.empty())
    {
      result.report += moved.empty() ? std::string("No output had been moved")
                                     : "The " + Count(moved.size(), "output", "outputs") + " moved before it " +
                                         (moved.size() == 1 ? "was" : "were") + " put back";
      result.report += "; nothing is deleted.";
      // The holding folder is empty again; one that stays is named by the next run's checks.
      if (const std::string stuck = removeFolders(); !stuck.empty())
        result.report += " The empty folder set up for them could not be removed:" + stuck;
    }
    else
      result.report += "Nothing is deleted, but these outputs could not be put back; move them back to their "
                       "places before the next run:" + notBack;
    return result;
  }

  // Every output has left its place: now the holding folder goes.
  std::string stuck;
  for (const auto& m : moved)
    if (const std::string why = ops.Remove(m.second); !why.empty())
      stuck += "\n" + PrintablePath(m.second) + ": " + why;
  if (stuck.empty())
    stuck = removeFolders();
  if (!stuck.empty())
  {
    result.outcome = RecomputationDeletion::LeftAside;
    result.report = "The " + Count(files.size(), "output", "outputs") + " of the chosen stages left their places, but "
                    "the folder \"" + PrintablePath(holding) + "\" they were moved into could not be deleted whole; "
                    "delete it before the next run (which refuses to start while it is there):" + stuck;
    return result;
  }
  result.outcome = RecomputationDeletion::Deleted;
  result.report = "The " + Count(files.size(), "output", "outputs") + " of the chosen stages were deleted.";
  return result;
}
