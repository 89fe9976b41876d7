/*
 * Builds temporary names beside a target, renames finished files onto it and removes those that
 * are not committed. TemporaryOutput ties these steps to an object's lifetime, and WriteTextFile
 * uses it so that each early failure ends in the destructor's clean-up.
 */
#include "OutputFile.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace shape
{

namespace
{

// "<dir>/.~<pid>-<n>" beside the target, n counting the names this process has handed out.
std::string hiddenStem(const std::string& target, std::string* name = nullptr)
{
  // Shared by file and folder names; atomic, so threads asking at once get different numbers,
  // while the process id separates running programs.
  static std::atomic<unsigned> counter{0};
  const auto slash = target.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  if (name != nullptr)
    *name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + ".~" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(counter++);
}

// The last extension of a file name, or its last two when the last one only says how the file is
// compressed. A dot in the first position never starts an extension.
std::string formatEnding(const std::string& name)
{
  auto extensionAt = [&name](std::string::size_type end) {
    // Without this, end - 1 would wrap around and search the whole name.
    if (end == 0)
      return std::string::npos;
    const auto dot = name.find_last_of('.', end - 1);
    return dot == std::string::npos || dot == 0 ? std::string::npos : dot;
  };
  const auto last = extensionAt(name.size());
  if (last == std::string::npos)
    return std::string();
  static const char* const compression[] = {".gz", ".bz2", ".xz", ".zst", ".z", ".Z"};
  // "scan.nii.gz" has its last dot at 8 and the one before at 4, giving ".nii.gz"; "scan.gz" has
  // no earlier one and gives ".gz".
  for (const char* suffix : compression)
    if (name.compare(last, std::string::npos, suffix) == 0)
    {
      const auto before = extensionAt(last);
      return name.substr(before == std::string::npos ? last : before);
    }
  return name.substr(last);
}

} // namespace

std::string TemporaryPathFor(const std::string& target)
{
  std::string name;
  const std::string stem = hiddenStem(target, &name);
  return stem + formatEnding(name);
}

std::string TemporaryFolderFor(const std::string& target)
{
  return hiddenStem(target);
}

bool CommitTemporaryFile(const std::string& temporary, const std::string& target)
{
  if (std::rename(temporary.c_str(), target.c_str()) == 0)
    return true;
  std::remove(temporary.c_str());
  return false;
}

bool WriteTextFile(const std::string& target, const std::string& text)
{
  TemporaryOutput output(target);
  std::ofstream out(output.Path(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffered text, so a late write error shows in the stream before the commit
  // is decided.
  out.close();
  return out && output.Commit();
}

bool EndsWithLineEnd(const std::string& path)
{
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  char last = 0;
  // The size test keeps an empty file from being seeked to before its start; it counts as having
  // no line end.
  return in && in.tellg() > 0 && in.seekg(-1, std::ios::end) && in.get(last) && last == '\n';
}

// The path is made from m_Target, since the parameter has been moved from; this relies on m_Target
// being declared before m_Path.
TemporaryOutput::TemporaryOutput(std::string target)
  : m_Target(std::move(target))
  , m_Path(TemporaryPathFor(m_Target))
{
}

TemporaryOutput::~TemporaryOutput()
{
  if (!m_Committed)
    std::remove(m_Path.c_str());
}

bool TemporaryOutput::Commit()
{
  m_Committed = CommitTemporaryFile(m_Path, m_Target);
  return m_Committed;
}

} // namespace shape
