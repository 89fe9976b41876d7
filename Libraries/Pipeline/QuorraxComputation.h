#ifndef SHAPE_PIPELINE_QUORRAXCOMPUTATION_H
#define SHAPE_PIPELINE_QUORRAXCOMPUTATION_H

// The pipeline engine: a parameter set that writes the pipeline script "Quorrax.bms" for a whole
// study and has BatchMake run it.

#include "Parameters.h"

#include <string>
#include <vector>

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
  // case, every path is acceptable (PathProblems) and no two cases share a base name. One message
  // per problem; empty when the study may run.
  std::vector<std::string> StudyProblems() const;
  // Reports every StudyProblems entry on the standard error. 0 when the study may run, 1 otherwise.
  int CheckStudy() const;

  // Writes the pipeline script to the script path (set from the output directory first when it is
  // still empty). Refuses, with a message and without writing anything, a study that CheckStudy
  // refuses. Sets the study number and the mean pass flag. 0 on success, non-zero otherwise.
  virtual int WriteBMSQuorraxFile();

  // The command line that runs BatchMake on a script: "BatchMake", "-e", the script, "-p" and the
  // applications folder ("BatchMake_Applications" in Quorrax_Home, or in the installation when it
  // is not set). Defined in QuorraxComputationRun.cxx.
  std::vector<std::string> BatchMakeCommand(const std::string& script) const;
  // Runs BatchMake on the script and relays its output. 0 when BatchMake ran and ended normally,
  // non-zero otherwise. Defined in QuorraxComputationRun.cxx.
  virtual int ExecuteBatchMake(const char* script);
  // One pipeline run: checks the study, makes sure the output directory holds a study, writes the
  // script and runs BatchMake on it. 0 on success, non-zero on failure. Defined in
  // QuorraxComputationRun.cxx.
  virtual int Computation();

  // The study number counted when the script was last written (0 before).
  int GetCurrentStudyNumber() const { return m_StudyNumber; }
  // 1 when the script last written holds the mean pass.
  int GetMeanPassFlag() const { return m_MeanPassFlag; }

  // Folders of the study numbered n: "<output>/Stats/" for n of 1 or less, else
  // "<output>/Stats_<n>/"; the same for "Pics".
  std::string GetStatsDirectory(int n) const;
  std::string GetPicsDirectory(int n) const;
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
  // outputs (those against the mean template when any exist), the snapshots of both templates.
  // For the study: "meshList*" in its statistics folder and "QC_*.jpg" in its picture folder, and
  // below them. File names are matched in the literal folders: the folder names are never read
  // as patterns.
  std::vector<std::string> RecomputationFiles(unsigned stages, int n) const;
  // Deletes RecomputationFiles(stages, n), all or none: every file is first checked to be
  // deletable (a file, not a folder, in a folder that lets this user remove it), and when one is
  // not, nothing is deleted. One message (path and reason) for each file that cannot be or could
  // not be deleted; empty when everything went.
  std::vector<std::string> DeleteRecomputationFiles(unsigned stages, int n) const;

protected:
  std::string m_BMSQuorraxFile;
  int m_StudyNumber = 0;
  int m_MeanPassFlag = 0;
};

#endif
