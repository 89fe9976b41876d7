#ifndef SHAPE_PIPELINE_QUORRAXCOMPUTATION_H
#define SHAPE_PIPELINE_QUORRAXCOMPUTATION_H

// The pipeline engine: a parameter set that writes the pipeline script "Quorrax.bms" for a whole
// study and has BatchMake run it.
//
// A run in four pieces, which QuorraxCLP's blocking Computation puts together and which a window
// can use one by one without blocking:
//   1. ProblemsBeforeRun: everything that can be known before anything is written (the study
//      itself, the case images and the user's templates, the application descriptions, a display
//      for the snapshots, a recomputation left unfinished, the settings of outputs made earlier). Nothing may run while it lists a problem; show them all.
//   2. PrepareRun: the study marker, the script "Quorrax.bms" and the settings record
//      "Quorrax_Settings.txt" in the output directory.
//   3. BatchMakeCommand: the child to start (program, arguments, environment), to start it with
//      any process class.
//   4. NewRunMonitor: feed it every line the child prints (both streams) and tell it how the
//      child ended; it counts the stages done out of those expected and names what failed.

#include "Parameters.h"
#include "QuorraxRunMonitor.h"

#include <string>
#include <vector>

// The file operations of a recomputation's deletions, through which a test can make one fail.
// Each returns "" on success, else why it failed.
class QuorraxFileOperations
{
public:
  virtual ~QuorraxFileOperations() = default;
  // Makes one folder (its parent exists).
  virtual std::string MakeFolder(const std::string& path);
  // Renames a file within one file system; the target does not exist.
  virtual std::string Rename(const std::string& from, const std::string& to);
  // Removes a file, or an empty folder.
  virtual std::string Remove(const std::string& path);
};

class QuorraxComputation : public Parameters
{
public:
  QuorraxComputation() = default;
  ~QuorraxComputation() override = default;

  // Sets the script path to the output directory, "/" and "Quorrax.bms".
  virtual void SetBMSQuorraxFile();
  virtual const char* GetBMSQuorraxFile() const;

  // Everything that must hold before a run touches the output directory: the output directory is
  // given and is an existing folder, the study has at least one case and its lists hold every
  // case, every path is acceptable (PathProblems), no two cases share a base name, the iterations,
  // the subdivision level, the degree and the permutations are whole numbers of at least 1, and
  // the label value (with label state 1) is a whole number. One message per problem; empty when
  // the study may run.
  std::vector<std::string> StudyProblems() const;
  // Reports every StudyProblems entry on the standard error. 0 when the study may run, 1 otherwise.
  int CheckStudy() const;
  // Reports problems as CheckStudy and CheckBeforeRun do: each on the standard error, then that the
  // study is refused. 0 when there are none, 1 otherwise.
  static int ReportRefusal(const std::vector<std::string>& problems);

  // Writes the pipeline script to the script path (set from the output directory first when it is
  // still empty). Refuses, with a message and without writing anything, a study that CheckStudy
  // refuses. Sets the study number and the mean pass flag. 0 on success, non-zero otherwise.
  virtual int WriteBMSQuorraxFile();

  // Runs BatchMake on the script and relays its output byte for byte; a run monitor watches it
  // (Computation reports what failed from it). 0 when BatchMake ran and ended with status 0, non-zero otherwise (then
  // "\tExecuting BatchMake: Done!" is not printed). Defined in QuorraxComputationRun.cxx.
  virtual int ExecuteBatchMake(const char* script);
  // One pipeline run, blocking: ProblemsBeforeRun (every problem on the standard error, nothing
  // written), PrepareRun, ExecuteBatchMake, ReportRunEnd. 0 on success, non-zero on failure.
  // Defined in QuorraxComputationRun.cxx.
  virtual int Computation();
  // The last line of a run on the terminal: "Computing Quorrax: Done!" on the standard output
  // after a success; after a failure, "Error: the study stopped: " and what failed (a monitor's
  // FailureText; "the pipeline failed" when empty) on the standard error.
  static void ReportRunEnd(bool succeeded, const std::string& failure);

  // --- checks before a run (QuorraxComputationChecks.cxx) ---
  // Each case image exists, is a regular file that can be opened for reading, passes the shared
  // label-image header check, and its header reads as a 3-D image (only the header is read). One
  // message per case that fails.
  std::vector<std::string> CaseImageProblems() const;
  // The folder of the application descriptions: $Quorrax_Home/BatchMake_Applications, or the
  // installed one when Quorrax_Home is not set.
  static std::string ApplicationsDirectory();
  // The descriptions the script names (Cleftor, Spindrel, Vantrope, Sternwell; Vellumor and
  // montage with quality control) are readable files in ApplicationsDirectory; else one message
  // naming the folder and Quorrax_Home. Empty when they are.
  std::string ApplicationProblem() const;
  // With quality control on: an X display can be opened for the snapshots; else one message that
  // names xvfb-run -a. Empty when it can, or when quality control is off.
  std::string DisplayProblem() const;
  // The settings record of the output directory: "Quorrax_Settings.txt" (a name that no probe of
  // the script, no study count and no recomputation pattern matches).
  std::string SettingsRecordPath() const;
  // The settings that differ from those recorded for outputs that exist and that the run would
  // keep: one entry per changed setting ("degree: 12 → 6; ..." with the outputs concerned), then
  // one saying how to go on. Empty when nothing conflicts, when the folder has no record yet, or
  // for changes that concern only outputs not made yet. The record is read strictly: every line
  // "key: value" with a key of the record's format and a value of its setting's form, every study
  // setting exactly once, a case's group and scale together and with its input (CR LF line ends
  // and "#" comments allowed). A record that is not whole, or cannot be read, vouches for nothing:
  // it is one problem (naming the record, what is wrong with it and the outputs the run would
  // keep, and how to go on) unless the run would keep no output. The outputs named in goingAway
  // count as gone: a recomputation checks before it deletes anything whether its deletions
  // resolve every conflict.
  std::vector<std::string> SettingsConflicts(const std::vector<std::string>& goingAway = {}) const;
  // With template state 1, the user's templates as the case images are checked: each exists, is
  // a regular file that can be opened for reading, and is of its kind: the flip template a
  // coefficient file of at least degree 1 with finite coefficients, the registration template a
  // Meta mesh with the points of a reconstruction at the study's subdivision level. One message
  // per template that fails (paths that PathProblems refuses are left to it).
  std::vector<std::string> TemplateProblems() const;
  // The holding folder of a recomputation left in the output directory (the program stopped
  // before the recomputation ended): one message naming it and what to do; empty when there is
  // none.
  std::string RecomputationLeftoverProblem() const;
  // Every problem before a run, all at once: StudyProblems (with GroupProblems), then
  // CaseImageProblems, TemplateProblems, ApplicationProblem, DisplayProblem,
  // RecomputationLeftoverProblem and SettingsConflicts (with goingAway). Empty when the study may
  // run.
  std::vector<std::string> ProblemsBeforeRun(const std::vector<std::string>& goingAway = {}) const;
  // Reports every ProblemsBeforeRun entry on the standard error (then "the study is refused;
  // nothing is written."). 0 when the study may run, 1 otherwise.
  int CheckBeforeRun() const;
  // Writes the settings record for this run: the settings that feed outputs, and the inputs of
  // cases recorded earlier that are no longer in the study (their outputs stay). 0 on success.
  int WriteSettingsRecord() const;

  // --- the pieces of a run (QuorraxComputationRun.cxx) ---
  // After the checks passed: the study marker "Quorrax_Param.txt" when the folder holds no study
  // yet, the script (SetBMSQuorraxFile, WriteBMSQuorraxFile) and the settings record. Refuses a
  // study that CheckStudy refuses. 0 on success; a message on the standard error otherwise.
  int PrepareRun();
  // The BatchMake child of a run: "BatchMake" (looked up on the search path), the arguments "-e",
  // the script path, "-p" and ApplicationsDirectory(), and the environment to run it with
  // ("NAME=value" entries: this process's own environment).
  struct ChildCommand
  {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
  };
  ChildCommand BatchMakeCommand() const;
  // A monitor for the script last written: its number of cases, quality control and mean pass.
  QuorraxRunMonitor NewRunMonitor() const;

  // The study number counted when the script was last written (0 before).
  int GetCurrentStudyNumber() const { return m_StudyNumber; }
  // 1 when the script last written holds the mean pass.
  int GetMeanPassFlag() const { return m_MeanPassFlag; }

  // Folders of the study numbered n: "<output>/Stats/" for n of 1 or less, else
  // "<output>/Stats_<n>/"; the same for "Pics".
  std::string GetStatsDirectory(int n) const;
  std::string GetPicsDirectory(int n) const;
  // The statistics and picture folders that the script of this run uses (as WriteBMSQuorraxFile
  // chooses them from the study number and the study state).
  std::string RunStatsDirectory() const;
  std::string RunPicsDirectory() const;
  // Number of files in the statistics folder of study n and below it.
  int CountStatisticsFiles(int n) const;
  // True when a reconstruction against the mean template (a name holding "tMeanKORVEL") lies in
  // "Mesh/KORVEL" of the output directory or below it.
  bool MeanReconstructionsExist() const;

  // --- recomputation: the outputs a stage must lose so that the next run makes them again ---
  enum RecomputeStage : unsigned
  {
    RecomputePreProcessing = 1u << 0,
    RecomputeSpindrel = 1u << 1,
    RecomputeVantrope = 1u << 2,
    RecomputeStatistics = 1u << 3,
    RecomputeQualityControls = 1u << 4,
    RecomputeMontage = 1u << 5
  };
  // The existing outputs of the chosen stages (RecomputeStage flags) of study n, sorted, each
  // once. Per case, by exact name in its folder of the output directory (the case's base name and
  // a fixed suffix): the post-processed image, the surface and sphere map, the ten expansion
  // outputs against each template (and the template made from the case in "Template"), the
  // snapshots of both templates. For the study: the mean template ("meshList*" in "Template")
  // with the expansion, "meshList*" in its statistics folder and "QC_*.jpg" in its picture
  // folder, and below them. File names are matched in the literal folders: the folder names are never read
  // as patterns.
  std::vector<std::string> RecomputationFiles(unsigned stages, int n) const;
  // The hidden folder inside the output directory where a recomputation sets its deletions aside:
  // ".quorrax-recomputation" (hidden: no probe of the script, no study count and no pattern of a
  // recomputation looks into it).
  std::string RecomputationHoldingFolder() const;
  // What became of a recomputation's deletions.
  struct RecomputationDeletion
  {
    enum Outcome
    {
      Deleted,         // every output of the chosen stages is gone (or none existed)
      NothingDeleted,  // every output is where it was (or, if one could not be put back, in the
                       // holding folder, which the report names)
      LeftAside        // every output left its place, but the holding folder is not deleted whole
    };
    Outcome outcome = NothingDeleted;
    std::string report;  // what happened, in sentences, every file concerned named
  };
  // Deletes RecomputationFiles(stages, n), all or none: every file is first checked to be
  // deletable (a file, not a folder, in a folder that lets this user remove it); then each is
  // moved into the holding folder (a rename on the same file system, keeping its path below the
  // output directory); when one move fails, those already moved are moved back and nothing is
  // deleted; only when every move succeeded is the holding folder deleted. Refuses to start while
  // a holding folder is there. operations does the renames and removals (null: the file system's
  // own).
  RecomputationDeletion DeleteRecomputationFiles(unsigned stages, int n,
                                                 QuorraxFileOperations* operations = nullptr) const;

protected:
  std::string m_BMSQuorraxFile;
  int m_StudyNumber = 0;
  int m_MeanPassFlag = 0;
  QuorraxRunMonitor m_RunMonitor; // of the last ExecuteBatchMake

private:
  // The study number the script of this run gets (the marker counts when there is none yet).
  int RunStudyNumber() const;
  // The study has cases, and every case list holds all of them.
  bool CaseListsComplete() const;
  // The folder "Stats" or "Pics" of the output directory that the script of study n uses.
  std::string RunFolder(const char* name, int n) const;
};

#endif
