#ifndef SHAPE_OUTPUTFILE_H
#define SHAPE_OUTPUTFILE_H

// Outputs are written under a temporary name beside the target and moved into place when
// complete, so a failed or interrupted write never leaves a file that looks finished.

#include <string>

namespace shape
{

// "<dir>/.~<pid>-<n>-<name>" for "<dir>/<name>": in the target's folder (the final rename stays
// within one file system), hidden, ending like the target (writers that choose their format by the
// extension keep working), and not beginning with the target's name, so the pipeline's probes for
// finished stages and its study count never take it for an output.
std::string TemporaryPathFor(const std::string& target);

// Moves the complete temporary file onto the target; when that fails the temporary file is
// removed. True on success.
bool CommitTemporaryFile(const std::string& temporary, const std::string& target);

// Writes the text to the target through a temporary file. True on success; on failure nothing
// is left behind and an existing target is unchanged.
bool WriteTextFile(const std::string& target, const std::string& text);

} // namespace shape

#endif
