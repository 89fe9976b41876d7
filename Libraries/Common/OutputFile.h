#ifndef SHAPE_OUTPUTFILE_H
#define SHAPE_OUTPUTFILE_H

// Outputs are written under a temporary name beside the target and moved into place only once
// they are known to be complete, so a failed or interrupted write (a full disk, a file-size
// limit, a killed program) never leaves a file that looks finished.
//
// Temporary names are hidden (they begin with ".~") and hold no part of the target's name but its
// format ending: the pipeline's probes for finished stages ("*KORVEL.coef", "*meanAll.meta", ...)
// and its study count never take a leftover for an output, and writers that choose their format
// by the file name's extension keep working.

#include <string>

namespace shape
{

// "<dir>/.~<pid>-<n><ending>" for "<dir>/<name>", where the ending is the name's last extension,
// or its last two when the last is a compression suffix (".gipl.gz", ".nii.gz"); a name without
// one (a leading dot does not count) gives no ending. In the target's folder, so the final rename
// stays within one file system. Every call gives a new name.
std::string TemporaryPathFor(const std::string& target);

// "<dir>/.~<pid>-<n>" for "<dir>/<name>": a name for a temporary folder beside the target, for
// writers that write a group of files (a header and its data file). The folder is not created.
std::string TemporaryFolderFor(const std::string& target);

// Moves the complete temporary file onto the target; when that fails the temporary file is
// removed. True on success.
bool CommitTemporaryFile(const std::string& temporary, const std::string& target);

// Writes the text to the target through a temporary file; the stream's state after it is closed
// decides. True on success; on failure nothing is left behind and an existing target is
// unchanged.
bool WriteTextFile(const std::string& target, const std::string& text);

// True when the file ends with a line end: a text file whose writer does not report a write cut
// short (a full disk, a file-size limit) is checked this way, besides reading it back, since a cut
// that takes only the last line end leaves a file that reads back whole.
bool EndsWithLineEnd(const std::string& path);

// A temporary file for one target: write to Path(), check what was written, then Commit(). A file
// that is never committed is removed when the object goes away.
class TemporaryOutput
{
public:
  explicit TemporaryOutput(std::string target);
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  const std::string& Path() const { return m_Path; }
  const std::string& Target() const { return m_Target; }

  // Moves the file onto the target. False when that fails (the temporary file is then removed).
  bool Commit();

private:
  std::string m_Target;
  std::string m_Path;
  bool m_Committed = false;
};

} // namespace shape

#endif
