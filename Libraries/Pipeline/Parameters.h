#ifndef SHAPE_PIPELINE_PARAMETERS_H
#define SHAPE_PIPELINE_PARAMETERS_H

// Every setting of one pipeline study: the output directory, the cases with their group flags and
// scale factors, and the options of each program the pipeline script runs. Reads and writes the
// pipeline parameter file and counts the studies and mean templates of an output directory.

#include <string>
#include <utility>
#include <vector>

class Parameters
{
public:
  // Largest "Number of Data:" the reader accepts; anything above is refused as malformed.
  static constexpr int MaxDataNumber = 100000;

  Parameters() = default;
  virtual ~Parameters() = default;
  Parameters(const Parameters&) = default;
  Parameters& operator=(const Parameters&) = default;

  // --- setters (texts may be null: they count as empty) ---
  virtual void SetData(const char* source, std::string& destination);
  virtual void SetDataList(const char* path, int index);
  virtual void SetGroupAList(int value, int index);
  virtual void SetGroupBList(int value, int index);
  virtual void SetScaleList(float value, int index);
  virtual void SetOutputDirectory(const char* directory);
  virtual void SetDataNumber(int number);
  virtual void SetParameterFile(const char* path);
  // Stores each component that is 0 or more; a negative component leaves that one unchanged.
  virtual void SetEnforcedSpace(float x, float y, float z);
  virtual void SetLabel(double label);
  virtual void SetLabelState(int state);
  virtual void SetNumberOfIterations(double value);
  virtual void SetSubdivLevel(double value);
  virtual void SetKORVELDegree(double value);
  virtual void SetNumberOfPermutations(double value);
  virtual void SetScaleEnablingState(int state);
  virtual void SetGenerateQCState(int state);
  virtual void SetGaussianFilteringState(int state);
  // Same rule as SetEnforcedSpace.
  virtual void SetVarianceBox(double x, double y, double z);
  virtual void SetTemplateState(int state);
  virtual void SetTemplateMState(int state);
  virtual void SetFlipTemplate(const char* path);
  virtual void SetRegTemplate(const char* path);
  virtual void SetParaOut1State(int state);
  virtual void SetParaOut2State(int state);
  virtual void SetFinalFlip(int none, int x, int y, int z, int xy, int yz, int xz, int xyz);
  virtual void SetSignLevel(double value);
  virtual void SetSignSteps(double value);
  virtual void SetStudyState(int state);
  virtual void SetCondorState(int state);

  // --- getters ---
  virtual const char* GetParameterFile() const;
  // Number of files named "Quorrax_Param*" in the output directory and below it. An empty or
  // missing output directory is refused with a message and gives -1.
  virtual int GetStudyNumber() const;
  // Number of files named "*meanAll.meta" in "Template" of the output directory and below it;
  // 0 when there is none (or no such folder).
  virtual int MeanTemplateExist() const;
  virtual const char* GetOutputDirectory() const;
  virtual int GetDataNumber() const;
  virtual float GetEnforcedSpaceX() const;
  virtual float GetEnforcedSpaceY() const;
  virtual float GetEnforcedSpaceZ() const;
  virtual double GetLabel() const;
  virtual int GetLabelState() const;
  virtual double GetNumberOfIterations() const;
  virtual double GetSubdivLevel() const;
  virtual double GetKORVELDegree() const;
  virtual double GetNumberOfPermutations() const;
  virtual int GetScaleEnablingState() const;
  virtual int GetGenerateQCState() const;
  virtual int GetGaussianFilteringState() const;
  virtual double GetVarianceBoxX() const;
  virtual double GetVarianceBoxY() const;
  virtual double GetVarianceBoxZ() const;
  virtual int GetTemplateState() const;
  virtual int GetTemplateMState() const;
  virtual const char* GetFlipTemplate() const;
  virtual const char* GetRegTemplate() const;
  virtual int GetParaOut1State() const;
  virtual int GetParaOut2State() const;
  virtual int GetFinalFlipN() const;
  virtual int GetFinalFlipX() const;
  virtual int GetFinalFlipY() const;
  virtual int GetFinalFlipZ() const;
  virtual int GetFinalFlipXY() const;
  virtual int GetFinalFlipYZ() const;
  virtual int GetFinalFlipXZ() const;
  virtual int GetFinalFlipXYZ() const;
  virtual double GetSignLevel() const;
  virtual double GetSignSteps() const;
  virtual int GetStudyState() const;
  virtual int GetCondorState() const;

  // --- per-case lists ---
  // Each allocation makes one entry per case (the current number of cases); callers release first.
  virtual void AllocateDataList();
  virtual void DesallocateDataList();
  virtual void AllocateGroupAList();
  virtual void DesallocateGroupAList();
  virtual void AllocateGroupBList();
  virtual void DesallocateGroupBList();
  virtual void AllocateScaleList();
  virtual void DesallocateScaleList();
  // An index outside the allocated list gives "" or 0; setters ignore it.
  virtual const char* GetNthDataListValue(int index) const;
  virtual int GetNthGroupAListValue(int index) const;
  virtual int GetNthGroupBListValue(int index) const;
  virtual float GetNthScaleListValue(int index) const;

  // --- checks shared by the file writers ---
  // Position of the first character that a path written into the parameter file or the pipeline
  // script must not hold (control characters, blank, " ; : ? % & * $ ! [ ] { } | ` ~ ' \ ( ) #),
  // or std::string::npos when there is none.
  static std::string::size_type RefusedCharacter(const std::string& path);
  // The printable characters that RefusedCharacter refuses (control characters are refused too).
  static const std::string& RefusedCharacters();
  // A path as messages show it: control characters appear as "<code>", so a message stays on one
  // line.
  static std::string PrintablePath(const std::string& path);
  // Why a path may not enter a study, naming it by what ("the output directory is empty.", which
  // character at which position), or "" when it may.
  static std::string PathProblem(const std::string& what, const std::string& path);
  // The problems (PathProblem) of every path that the parameter file and the script hold: the
  // output directory, every case path and, with template state 1, the two template paths.
  std::vector<std::string> PathProblems() const;
  // The cases that the statistics could not count once each: a case in both groups, a group flag
  // other than 0 or 1, or (when any case has a group) a case in neither group. Each problem with
  // the index of its case, from 0.
  std::vector<std::pair<int, std::string>> GroupProblems() const;
  // Reports every PathProblems entry on the standard error. 0 when all paths are acceptable, 1
  // otherwise.
  int CheckPaths() const;

  // --- files of an output directory ---
  // Paths of the files below the folder dir (recursively) whose own name matches the shell
  // pattern namePattern ("*", "?", "[...]"; a leading "." is matched only by a "."), sorted.
  // The folder's name is never read as a pattern, folders themselves are never listed, hidden
  // folders are not entered, and a missing folder lists nothing.
  static std::vector<std::string> FindFiles(const std::string& dir, const std::string& namePattern);

  // --- the parameter file ---
  // Writes the parameter file (replacing any file of that name; written to a temporary name in
  // the same folder and renamed). Refuses unacceptable paths (CheckPaths). 0 on success, non-zero
  // when nothing was written.
  int WriteFile(const char* path) const;
  // Reads a parameter file into the object. Every number is read whole (blanks around it
  // allowed): "nan", "inf", "1,2", "5e" or a word is refused with its line, and so is a value
  // beyond the range of its setting. The label value, the iterations, the subdivision level, the
  // degree and the permutations must be whole numbers (the last four at least 1). A file that
  // cannot be opened, or is malformed (such a number, a case line before "Number of Data:", a
  // count that is not a whole number from 0 to MaxDataNumber, a count that differs from the
  // number of case blocks, a group flag other than 0 or 1, a case that GroupProblems refuses,
  // named by its group lines), is reported and leaves every setting unchanged. A key the file
  // lacks keeps the object's value; with everySetting, a file that lacks a setting a run uses
  // (every key the writer writes but "Condor:" and "Scale Enabling:", those of the label value,
  // the variances and the templates only when their state is 1, "TemplateM State:" and
  // "paraOut2:" only with template state 0, at least one final-flip line, and the four lines of
  // every case) is refused, naming every one it lacks. Lines may end in CR LF, and the last line
  // may lack its line end. 0 on success, non-zero otherwise.
  int ReadFile(const char* path, bool everySetting = false);

protected:
  // Lists of the cases (empty until allocated).
  std::vector<std::string> m_DataList;
  std::vector<int> m_GroupAList;
  std::vector<int> m_GroupBList;
  std::vector<float> m_ScaleList;
  bool m_DataListAllocated = false;
  bool m_GroupAListAllocated = false;
  bool m_GroupBListAllocated = false;
  bool m_ScaleListAllocated = false;

  std::string m_ParameterFile;
  std::string m_OutputDirectory;
  int m_DataNumber = 0;
  float m_EnforcedSpaceX = 0, m_EnforcedSpaceY = 0, m_EnforcedSpaceZ = 0;
  double m_Label = 0;
  int m_LabelState = 0;
  double m_NumberOfIterations = 0;
  double m_SubdivLevel = 0;
  double m_KORVELDegree = 0;
  double m_NumberOfPermutations = 0;
  int m_ScaleEnablingState = 0;
  int m_GenerateQCState = 0;
  int m_GaussianFilteringState = 0;
  double m_VarianceBoxX = 0, m_VarianceBoxY = 0, m_VarianceBoxZ = 0;
  int m_TemplateState = 0;
  int m_TemplateMState = 0;
  std::string m_FlipTemplate;
  std::string m_RegTemplate;
  int m_ParaOut1State = 0;
  int m_ParaOut2State = 0;
  int m_FinalFlipN = 0, m_FinalFlipX = 0, m_FinalFlipY = 0, m_FinalFlipZ = 0;
  int m_FinalFlipXY = 0, m_FinalFlipYZ = 0, m_FinalFlipXZ = 0, m_FinalFlipXYZ = 0;
  double m_SignLevel = 0;
  double m_SignSteps = 0;
  int m_StudyState = 0;
  int m_CondorState = 0;

  // Number of files, below the folder dir (recursively), whose own name satisfies match.
  // Folders themselves are never counted. A missing folder counts 0. As in a shell, hidden names
  // (beginning with ".": a writer's temporary file or folder) are neither counted nor entered.
  static int CountFiles(const std::string& dir, bool (*match)(const std::string& name));
  // A mean mesh of the statistics program: a name that ends in "meanAll.meta".
  static bool IsMeanMeshName(const std::string& name);
};

#endif
