#ifndef SHAPE_PIPELINE_QUORRAXCOMPUTATION_H
#define SHAPE_PIPELINE_QUORRAXCOMPUTATION_H

// The pipeline engine: a parameter set that writes the pipeline script "Quorrax.bms" for a whole
// study and has BatchMake run it.

#include "Parameters.h"

#include <string>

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
  // case, every path is acceptable (CheckPaths) and no two cases share a base name. Each problem
  // is reported on the standard error. 0 when the study may run, 1 otherwise.
  int CheckStudy() const;

  // Writes the pipeline script to the script path (set from the output directory first when it is
  // still empty). Refuses, with a message and without writing anything, a study that CheckStudy
  // refuses. Sets the study number and the mean pass flag. 0 on success, non-zero otherwise.
  virtual int WriteBMSQuorraxFile();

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

protected:
  std::string m_BMSQuorraxFile;
  int m_StudyNumber = 0;
  int m_MeanPassFlag = 0;
};

#endif
