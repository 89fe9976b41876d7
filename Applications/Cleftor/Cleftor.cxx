// Cleftor: turns a raw label image into one clean object (filled, optionally resampled, closed,
// largest component, smoothed, strictly 6-connected) and writes it compressed.

#include "CleftorChain.h"
#include "CleftorCommandLine.h"

int main(int argc, char** argv)
{
  const char** args = const_cast<const char**>(argv);
  CleftorSettings settings;
  int exitStatus = 0;
  if (!ParseCleftorCommandLine(argc, args, settings, exitStatus))
    return exitStatus;
  return RunCleftor(settings);
}
