#ifndef SHAPE_TESTUTIL_H
#define SHAPE_TESTUTIL_H

// Helpers for the toolbox's tests: scratch folders, running programs and reading files.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shapetest
{

struct RunResult
{
  int exitCode = -1;     // the child's exit status (0-255), or 128+signal when it was killed
  std::string out;       // everything the child wrote on standard output
  std::string err;       // everything the child wrote on standard error
  bool timedOut = false; // killed because it ran past its time
};

// Runs a program (looked up on PATH unless it holds a "/") with the given arguments, without a
// shell, optionally in another working directory, in a process group of its own. The run ends when
// the program ends: whatever it left running in its group is killed then. After timeoutSeconds the
// whole group is killed (exit code 128+9, timedOut set) and the running test fails: a program that
// hangs is a fault, never a refusal. With a fileSizeLimit of 0 or more, files the program writes
// may grow to at most that many bytes (see InChildWithFileSizeLimit).
RunResult Run(const std::vector<std::string>& argv, const std::string& workDir = "",
              double timeoutSeconds = 300.0, long long fileSizeLimit = -1);

// Runs fn in a child process in which no file may grow beyond `bytes` (RLIMIT_FSIZE, with SIGXFSZ
// ignored, so a write past the limit fails with EFBIG the way it fails on a full disk). Returns
// fn's result (0-255), or 128+signal when the child was killed.
int InChildWithFileSizeLimit(long long bytes, const std::function<int()>& fn);

// Runs a program once for each file-size limit: every run must end in time with a non-zero status
// that is not a crash, and leave no output cut short under its name (an output that is there must
// be smaller than the limit, so written whole; with a limit of 0 none may be there) and no hidden
// temporary file in the outputs' folders.
void ExpectCutWritesFail(const std::vector<std::string>& argv, const std::vector<std::string>& outputs,
                         const std::vector<long long>& limits, const std::string& workDir = "",
                         double timeoutSeconds = 300.0);

// True for the exit codes of a crash: 128 + SIGABRT, SIGFPE, SIGSEGV (or SIGBUS, SIGILL).
bool IsCrash(int exitCode);

// Path of a program built by this project.
std::string Program(const std::string& name);

// A fresh, empty scratch folder: <build>/Testing/tmp/<binary>/<suite>.<test>/<name>.
std::string ScratchDir(const std::string& name);

std::string ReadFile(const std::string& path);
// The lines of a text, without their line ends (a last line without one counts).
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// The text of a Meta mesh file of one mesh object whose point and cell lists are binary, as other
// programs write them: points (x, y, z triples) with identifiers 0..n-1 and triangles. The header's
// NPoints is the point count unless nPoints gives another text for it.
std::string BinaryMetaMesh(const std::vector<float>& xyz, const std::vector<int>& triangles,
                           const std::string& nPoints = "");

// Writes a label image with the test data generator; args are its options (see MakeLabelImage).
void MakeLabelImage(const std::string& path, const std::vector<std::string>& args);

// Sets (or with nullptr clears) environment variables for the length of a scope; the earlier
// values come back at its end.
class ScopedEnv
{
public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_Saved;
};

} // namespace shapetest

#endif
