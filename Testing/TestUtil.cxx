/*
 * Runs programs and functions under test in forked children and turns the way they ended into one
 * integer, beside helpers for scratch files, test data and environment variables. Run is the
 * centre: it collects both output streams through pipes, keeps a deadline and kills the child's
 * process group, and ExpectCutWritesFail and MakeLabelImage build on it. Run and
 * InChildWithFileSizeLimit share limitFileSize and exitCodeOf, so a death by signal reads as 128
 * plus the signal number, the form IsCrash tests. A failed fork or pipe throws, while a timeout is
 * recorded as a failure of the running test.
 */
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shapetest
{

namespace
{

// In a child process: files may grow to at most `bytes`; a write past that fails with EFBIG.
void limitFileSize(long long bytes)
{
  // The default action of SIGXFSZ would kill the process at the first write past the limit. An
  // ignored signal stays ignored across execvp, so this also holds for the program Run starts.
  signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Exit status 3 gives 3 and a death by SIGKILL (9) gives 137. A program that itself exits with 137
// looks the same here.
int exitCodeOf(int status)
{
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return -1;
}

} // namespace

// fn works on the child's copy of memory: changes it makes to captured variables are lost, and
// only its int comes back. There is no time limit, so fn must end by itself.
int InChildWithFileSizeLimit(long long bytes, const std::function<int()>& fn)
{
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0)
  {
    limitFileSize(bytes);
    // Stays 255 when fn throws. The exception is swallowed because it would otherwise unwind into
    // the child's copy of the test runner.
    int result = 255;
    try
    {
      result = fn();
    }
    catch (...)
    {
    }
    // _exit does not flush stdio buffers, so they are written first. It is used because exit would
    // run the handlers and static destructors inherited from the parent. Only the low 8 bits of
    // the result survive: 256 reads as 0.
    std::fflush(nullptr);
    _exit(result);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return exitCodeOf(status);
}

// SIGSEGV (11) gives 139, which counts. SIGKILL is left out, so a timeout's 137 is no crash and
// callers must look at timedOut.
bool IsCrash(int exitCode)
{
  return exitCode == 128 + SIGABRT || exitCode == 128 + SIGFPE || exitCode == 128 + SIGSEGV ||
         exitCode == 128 + SIGBUS || exitCode == 128 + SIGILL;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& workDir, double timeoutSeconds,
              long long fileSizeLimit)
{
  RunResult result;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
    throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork failed");
  if (pid == 0)
  {
    // Makes the child leader of a new group whose number is its own pid, the number that
    // kill(-pid) addresses below.
    setpgid(0, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    // A program that reads standard input sees its end at once instead of waiting for a terminal.
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0)
      dup2(devNull, 0);
    // Because the folder changes before execvp, a relative program path holding a "/" is resolved
    // from workDir. Status 126 means the folder could not be entered, 127 that the program could
    // not be started.
    if (!workDir.empty() && chdir(workDir.c_str()) != 0)
      _exit(126);
    if (fileSizeLimit >= 0)
      limitFileSize(fileSizeLimit);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The group is set on both sides, so that it exists whichever runs first.
  setpgid(pid, pid);
  // While the parent held its own copies of the write ends, the reads below would never see the
  // end of the data.
  close(outPipe[1]);
  close(errPipe[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  bool ended = false, killed = false;
  char buffer[65536];
  // True once the program has ended; it stays unreaped (holding its group's number) until the end.
  auto hasEnded = [pid]() {
    // With WNOHANG, waitid also returns 0 when the child is still running; the zeroed si_pid then
    // tells the two cases apart. WNOWAIT leaves the status for the waitpid at the end.
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  // Reads both pipes until they close: when the program and everything it started have ended, or
  // have been killed. Processes it left behind in its group would hold the pipes open.
  while (open > 0)
  {
    // Killing what is left of the group closes its copies of the pipes. Data already written stays
    // readable, so the loop goes on until both pipes end.
    if (!ended && hasEnded())
    {
      ended = true;
      kill(-pid, SIGKILL);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0 && !killed)
    {
      kill(-pid, SIGKILL);
      killed = true;
      result.timedOut = true;
    }
    // Something outside the group (a process that made a session of its own) may hold the pipes
    // past the time: stop reading then.
    if (killed && left < -5000)
      break;
    // The short 100 ms wait is there because poll does not report the program's end while a
    // leftover process holds the pipes. With 40 ms left it waits 40. After the kill, left may be
    // negative, which poll would take as no limit, hence the fixed 1000.
    const int wait = killed ? 1000 : static_cast<int>(std::min<long long>(left, ended ? 1000 : 100));
    if (poll(fds, 2, wait) < 0 && errno != EINTR)
      break;
    for (int k = 0; k < 2; ++k)
    {
      // poll skips negative descriptors, so a closed pipe is marked with -1. A hang-up is read
      // too, since data may still be waiting before the end.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n <= 0)
      {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
      else
        (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
    }
  }
  // Closes what a break out of the loop left open.
  for (const auto& fd : fds)
    if (fd.fd >= 0)
      close(fd.fd);
  // The pipes may close while the program still runs (it closed them itself): wait for it, up to
  // the time left.
  while (!ended && !hasEnded())
  {
    if (!killed && std::chrono::steady_clock::now() >= deadline)
    {
      kill(-pid, SIGKILL);
      killed = true;
      result.timedOut = true;
    }
    usleep(10000);
  }
  // Must come before waitpid: until the child is reaped its number cannot be reused, so this
  // reaches no other group. It catches leftovers when the loop above stopped before seeing the
  // program's end.
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = exitCodeOf(status);
  if (result.timedOut)
  {
    // Joined with blanks and without quoting, for reading only. ADD_FAILURE does not stop the
    // test, so the result is still returned.
    std::string command;
    for (const auto& a : argv)
      command += (command.empty() ? "" : " ") + a;
    ADD_FAILURE() << "timed out after " << timeoutSeconds << " s and killed: " << command;
  }
  return result;
}

void ExpectCutWritesFail(const std::vector<std::string>& argv, const std::vector<std::string>& outputs,
                         const std::vector<long long>& limits, const std::string& workDir, double timeoutSeconds)
{
  namespace fs = std::filesystem;
  // Outputs are not removed between the limits, so a file that was there before a run is judged as
  // that run's.
  for (const long long limit : limits)
  {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    const RunResult r = Run(argv, workDir, timeoutSeconds, limit);
    // A kill by the timeout is a hang, not a refusal (Run reports it as a failure too).
    EXPECT_FALSE(r.timedOut) << "the program ran past " << timeoutSeconds << " s";
    EXPECT_NE(r.exitCode, 0) << r.out << r.err;
    EXPECT_FALSE(IsCrash(r.exitCode)) << r.exitCode << r.out << r.err;
    for (const auto& output : outputs)
    {
      // The program ran in workDir, so a relative output is looked up there: "out.txt" with
      // "/tmp/a" becomes "/tmp/a/out.txt".
      const fs::path path = workDir.empty() || fs::path(output).is_absolute() ? fs::path(output) : fs::path(workDir) / output;
      std::error_code ec;
      if (fs::exists(path, ec))
      {
        // With a limit of 100, a file of 99 bytes passes and one of 100 fails. With 0, even an
        // empty file fails.
        EXPECT_LT(static_cast<long long>(fs::file_size(path, ec)), limit) << "cut short: " << path;
      }
      // A bare file name has no parent path, so "." is searched. rfind with position 0 matches
      // only at the start, which makes it a prefix test.
      for (const auto& entry : fs::directory_iterator(path.parent_path().empty() ? "." : path.parent_path(), ec))
        EXPECT_NE(entry.path().filename().string().rfind(".~", 0), 0u) << "temporary file left: " << entry.path();
    }
  }
}

std::string Program(const std::string& name)
{
  return std::string(SHAPE_BIN_DIR) + "/" + name;
}

std::string ScratchDir(const std::string& name)
{
  // CTest runs the tests of one binary in parallel processes: every test gets its own folder.
  std::filesystem::path dir = std::filesystem::path(SHAPE_TEST_TMP);
  // Outside a running test there is no test info, and the folder then lies directly under the
  // root, told apart by name alone.
  if (const auto* test = testing::UnitTest::GetInstance()->current_test_info())
    dir /= std::string(test->test_suite_name()) + "." + test->name();
  dir /= name;
  // Asking twice for the same name within a test empties the first folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
  // "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines. A carriage return stays in its
  // line.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

void WriteFile(const std::string& path, const std::string& text)
{
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path)
{
  return std::filesystem::exists(path);
}

void MakeLabelImage(const std::string& path, const std::vector<std::string>& args)
{
  std::vector<std::string> argv{Program("MakeLabelImage"), path};
  argv.insert(argv.end(), args.begin(), args.end());
  const RunResult r = Run(argv);
  // Throwing stops the test here, before it can go on without its image.
  if (r.exitCode != 0)
    throw std::runtime_error("MakeLabelImage failed: " + r.err);
}

std::string BinaryMetaMesh(const std::vector<float>& xyz, const std::vector<int>& triangles, const std::string& nPoints)
{
  // Copies a value's bytes as they lie in memory, so the numbers take the byte order of the
  // machine.
  auto bytesOf = [](const auto& value) { return std::string(reinterpret_cast<const char*>(&value), sizeof value); };
  std::string text = "ObjectType = Mesh\nNDims = 3\nBinaryData = True\nPointType = MET_FLOAT\nPointDataType = MET_FLOAT\n"
                     "CellDataType = MET_FLOAT\nNCellTypes = 1\nPointDim = ID x y ...\nNPoints = " +
                     (nPoints.empty() ? std::to_string(xyz.size() / 3) : nPoints) + "\nPoints = \n";
  // Each record is the identifier followed by three floats. An incomplete triple at the end is
  // dropped: 7 floats give 2 points. nPoints alters only the header, so it can be made to disagree
  // with the data.
  for (std::size_t i = 0; i < xyz.size() / 3; ++i)
  {
    text += bytesOf(static_cast<int>(i));
    for (int k = 0; k < 3; ++k)
      text += bytesOf(xyz[3 * i + k]);
  }
  text += "\nCellType = TRI\nNCells = " + std::to_string(triangles.size() / 3) + "\nCells = \n";
  for (std::size_t j = 0; j < triangles.size() / 3; ++j)
  {
    text += bytesOf(static_cast<int>(j));
    for (int k = 0; k < 3; ++k)
      text += bytesOf(triangles[3 * j + k]);
  }
  return text;
}

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values)
{
  for (const auto& [name, value] : values)
  {
    // The old value is copied into a string before setenv, which may invalidate the pointer from
    // getenv. nullopt records a variable that was not set, as distinct from one set to an empty
    // text.
    const char* old = std::getenv(name);
    m_Saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv()
{
  // Goes backwards so that a name listed twice ends with its original value: its second entry
  // saved what the first had set.
  for (auto it = m_Saved.rbegin(); it != m_Saved.rend(); ++it)
  {
    if (it->second)
      setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
}

} // namespace shapetest
