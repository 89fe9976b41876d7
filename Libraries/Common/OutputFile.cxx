#include "OutputFile.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace shape
{

std::string TemporaryPathFor(const std::string& target)
{
  static std::atomic<unsigned> counter{0};
  const auto slash = target.find_last_of('/');
  const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + ".~" + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(counter++) + "-" + name;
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
  const std::string temporary = TemporaryPathFor(target);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out)
  {
    std::remove(temporary.c_str());
    return false;
  }
  return CommitTemporaryFile(temporary, target);
}

} // namespace shape
