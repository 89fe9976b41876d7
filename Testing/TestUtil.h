#ifndef SHAPE_TESTUTIL_H
#define SHAPE_TESTUTIL_H

// Helpers for the toolbox's tests: scratch folders, running programs and reading files.

#include <string>
#include <vector>

namespace shapetest
{

struct RunResult
{
  int exitCode = -1;     // the child's exit status (0-255), or 128+signal when it was killed
  std::string out;       // everything the child wrote on standard output
  std::string err;       // everything the child wrote on standard error
};

// Runs a program (looked up on PATH unless it holds a "/") with the given arguments, without a
// shell, optionally in another working directory; waits at most timeoutSeconds, then kills it
// (exit code 128+9).
RunResult Run(const std::vector<std::string>& argv, const std::string& workDir = "",
              double timeoutSeconds = 300.0);

// Path of a program built by this project.
std::string Program(const std::string& name);

// A fresh, empty scratch folder: <build>/Testing/tmp/<binary>/<suite>.<test>/<name>.
std::string ScratchDir(const std::string& name);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// The text of a Meta mesh file of one mesh object whose point and cell lists are binary, as other
// programs write them: points (x, y, z triples) with identifiers 0..n-1 and triangles. The header's
// NPoints is the point count unless nPoints gives another text for it.
std::string BinaryMetaMesh(const std::vector<float>& xyz, const std::vector<int>& triangles,
                           const std::string& nPoints = "");

// Writes a label image with the test data generator; args are its options (see MakeLabelImage).
void MakeLabelImage(const std::string& path, const std::vector<std::string>& args);

} // namespace shapetest

#endif
