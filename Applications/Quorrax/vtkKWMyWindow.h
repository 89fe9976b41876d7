#ifndef QUORRAX_VTKKWMYWINDOW_H
#define QUORRAX_VTKKWMYWINDOW_H

// The pipeline window: a case table of input label images with their group flags and scale
// factors, the output directory, and every setting of the pipeline stages on three notebook pages,
// with the buttons that add and remove cases and columns, load and save studies, browse the
// quality-control montages and start the computation through the pipeline engine.
//
// Every callback is a public slot, so it can be called by name (QMetaObject::invokeMethod).
// The sources: vtkKWMyWindow.cxx (layout and enabling rules), vtkKWMyWindowCaseTable.cxx (the
// case table and its columns), vtkKWMyWindowStudy.cxx (widgets to settings and back, study
// files, one computation), vtkKWMyWindowRun.cxx (the running BatchMake: its output, the gauge,
// the end state, stopping it) and vtkKWMyWindowControl.cxx (Compute, recomputation, new study
// and the quality-control browser).
//
// A computation does not block the window: BatchMake runs as a child process while the event
// loop goes on; the controls that would change the study are disabled until it ends.

#include "QuorraxComputation.h"
#include "QuorraxQCBrowser.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QAbstractSpinBox;
class QButtonGroup;
class QCheckBox;
class QDialog;
class QDoubleSpinBox;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QTableWidgetItem;
class QuorraxDialogs;
class QuorraxFileButton;

class vtkKWMyWindow : public QMainWindow
{
  Q_OBJECT
public:
  explicit vtkKWMyWindow(QWidget* parent = nullptr);
  ~vtkKWMyWindow() override;

  // Builds the layout, once; a second call reports "class already created" and changes nothing.
  void CreateWidget();

  // Replaces the dialogs that every modal question goes through (the desktop's at first).
  void SetDialogs(std::unique_ptr<QuorraxDialogs> dialogs);

  // Reads the settings (window geometry, the folder of the last file dialog, the initial output
  // directory) and writes them back when the window closes. Without this call the window reads
  // and writes no settings.
  void RestoreSettings();

  QuorraxComputation& GetEngine() { return m_Engine; }
  // The study number counted by the last Execute, Recompute or DisplayQC.
  int GetStudyNumber() const { return m_StudyNumber; }
  // Columns of the case table (4 fixed ones and those added).
  int GetNumberOfColumns() const { return m_NumberOfColumns; }
  // The newest quality-control browser, or null.
  QuorraxQCBrowser* GetQCBrowser() const { return m_QCBrowser; }
  // True while a computation's BatchMake runs.
  bool IsRunning() const { return m_Run != nullptr; }

  // The text form of the cell command: nobody calls it and it changes nothing.
  void UnCheck(int row, int column, unsigned char* value);

signals:
  // A computation's BatchMake has ended: ok when it ended normally with status 0; false when it
  // failed, could not start or was stopped.
  void RunFinished(bool ok);

public slots:
  // Every line the running BatchMake prints (standard output and error, in the order they come)
  // passes here: it goes to the log pane and to the engine's run monitor, whose count of the
  // stages done moves the gauge.
  void OnRunOutputLine(const QString& line);
  // The one place where the gauge shows a run's progress: done of total stages. It shows 100 %
  // only once the run has ended well.
  void ShowRunProgress(int done, int total);

  // Compute: a computation, or the choice between recomputing and a new study when the study
  // has statistics already.
  void Execute();
  // The output directory button: the entry and the engine take the chosen directory.
  void SetEntryValue();
  // Names the parameter file of the run from the study count and the study state.
  void SetParamFile();
  // A cell of the case table changed: keeps the two group flags of the row opposite.
  void UnCheck(int row, int column, int value);
  // One pipeline run from the widgets: settings, the engine's checks, parameter file, script and
  // settings record, then BatchMake started without waiting for it (the run ends in EndRun).
  void Computation();
  void CloseWindow();
  void LoadParameterFile();
  void SaveParameterFile();
  void AddData();
  void RemoveData();
  void ClearData();
  void SetTemplateEnabled(int state);
  void SetScaleEnabled(int state);
  void SetVarEnabled(int state);
  void DisplayQC();
  void DisplayWindow();
  void ChoiceWindow();
  void Recompute();
  void NewStudy();
  void DisplayPhiQCSelected();
  void DisplayThetaQCSelected();
  void AddColumn();
  void RemoveColumn();
  void AddCol();
  void RemoveCol();
  void UnSelectcb_Group(int state);
  void UnSelectcb_Continuous(int state);
  // Widgets to the engine's settings.
  void InitializeParameters();
  // The engine's settings to the widgets.
  void SetParameters();

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  QWidget* CreateSelectDataPage();
  QWidget* CreateRunPage();
  QWidget* CreateMainParametersPage();
  QWidget* CreateAdvancedParametersPage();
  QWidget* CreateRightColumn();

  // Paths between the widgets (text) and the engine (the file system's bytes).
  static std::string LocalPath(const QString& path);
  static QString DisplayPath(const std::string& path);
  // Why the engine refuses a path, as a sentence naming it by what; empty when it accepts it.
  static QString PathProblem(const QString& what, const QString& path);
  // The engine's problems as sentences, one a line.
  static QString ProblemText(const std::vector<std::string>& problems);
  // A warning ("Warning Message!", an OK button only) over the window.
  void Warn(const QString& text);
  // Takes the output directory from the entry into the engine; warns and gives false when it is
  // empty, holds a refused character or is not an existing folder.
  bool TakeOutputDirectory();
  // Widgets to settings, then the engine's checks before a run (the outputs in goingAway count
  // as deleted); shows every problem in one warning and gives false when the study cannot run.
  bool PrepareStudy(const std::vector<std::string>& goingAway = {});
  // Widgets to the settings of an engine (InitializeParameters fills the window's own).
  void WidgetsToSettings(QuorraxComputation& e) const;
  // The cases of a study read from a file that the case table cannot hold (a scale factor out of
  // its range, a base name of two cases), each named with the line of the file that holds it.
  QStringList CaseTableProblems(const QuorraxComputation& loaded, const QString& file) const;
  // The Recompute check buttons and the stages they choose, in the window's order.
  std::vector<std::pair<QCheckBox*, unsigned>> RecomputeChecks() const;
  // The stages (QuorraxComputation::RecomputeStage flags) whose check buttons are checked.
  unsigned CheckedRecomputeStages() const;
  // The stages a recomputation of the study counted last deletes: the checked ones, and the
  // statistics when a changed setting concerns them. Takes the settings from the widgets first.
  unsigned RecomputationStages(unsigned checked);
  // What each choice of ChoiceWindow does: what ReCompute deletes (stage by stage, counted by the
  // engine's recomputation) and makes again, what New Study makes, and that Cancel does nothing.
  // details gets every file that ReCompute deletes, one a line (empty when none).
  QString ChoiceText(unsigned checked, unsigned stages, QString& details);
  // True (after a warning) while a run goes on: nothing may change the study or start another.
  bool RefuseWhileRunning();

  // The run: starts the engine's BatchMake child (program, arguments, environment) in a process
  // group of its own, watched by a new run monitor of the engine; reads its output line by line
  // into OnRunOutputLine, and ends in EndRun: the child exited (with exitValue), or did not
  // (could not start, killed; reason says why).
  void StartRun(const QuorraxComputation::ChildCommand& child);
  void ReadRunOutput();
  void EndRun(bool exitedNormally, int exitValue, const QString& reason);
  // Stops the run's process group: SIGTERM, a grace period, then SIGKILL for what is left.
  void StopRun();
  // Asks whether a running computation may be stopped; on yes stops it. False when it goes on.
  // When the run ends while the question is open, the question turns into whether to close the
  // window ("Close" or "Keep Open"), with how the run ended.
  bool ConfirmStopRun();
  void SetStudyControlsEnabled(bool enabled);

  // Case table.
  void AppendCase(const QString& path, double scale, int groupA, int groupB);
  void SetGroupCell(int row, int column, int value);
  int GetGroupCell(int row, int column) const;
  QTableWidgetItem* NewScaleItem(double scale) const;
  void StyleScaleItem(QTableWidgetItem* item) const;
  int CharacterWidth(int characters) const;

  // The dialog of "Add Column" (with the two kinds) or of "Remove Column" (without).
  std::unique_ptr<QDialog> NewColumnNameDialog(bool withKinds);

  // A spin box takes a value; when it had to change it (range, steps) the change is noted.
  void SetSpinValue(QSpinBox* box, double value, QStringList& changed);
  void SetSpinValue(QDoubleSpinBox* box, double value, QStringList& changed);

  QuorraxComputation m_Engine;
  std::unique_ptr<QuorraxDialogs> m_Dialogs;
  bool m_Created = false;
  bool m_UseSettings = false;
  int m_NumberOfColumns = 4;
  int m_StudyNumber = 0;
  bool m_ScaleEditable = false;

  // The run.
  QProcess* m_Run = nullptr;
  QByteArray m_RunPending;  // output after the last line end
  int m_RunLogLines = 0;    // lines in the log pane
  QuorraxRunMonitor m_RunMonitor;
  bool m_RunStopped = false;
  // The open question of ConfirmStopRun and its two buttons, or null.
  QPointer<QMessageBox> m_StopQuestion;
  QPushButton* m_StopQuestionStop = nullptr;
  QPushButton* m_StopQuestionKeep = nullptr;
  // What a run disables.
  QList<QWidget*> m_StudyControls;

  // Left side.
  QTabWidget* m_Notebook = nullptr;
  QProgressBar* m_ProgressGauge = nullptr;
  QPlainTextEdit* m_RunState = nullptr;
  QPlainTextEdit* m_RunLog = nullptr;
  // Right-hand column.
  QuorraxFileButton* m_AddDataButton = nullptr;
  QuorraxFileButton* m_LoadStudyButton = nullptr;
  QuorraxFileButton* m_SaveStudyButton = nullptr;
  QCheckBox* m_CondorCheck = nullptr;
  QCheckBox* m_QualityControlsCheck = nullptr;
  // Page "SelectData".
  QuorraxFileButton* m_OutputDirectoryButton = nullptr;
  QLineEdit* m_OutputDirectoryEntry = nullptr;
  QTableWidget* m_CaseTable = nullptr;
  // Page "Main Parameters".
  QDoubleSpinBox* m_SpacingX = nullptr;
  QDoubleSpinBox* m_SpacingY = nullptr;
  QDoubleSpinBox* m_SpacingZ = nullptr;
  QCheckBox* m_LabelNumberCheck = nullptr;
  QSpinBox* m_LabelValue = nullptr;
  QSpinBox* m_Iterations = nullptr;
  QSpinBox* m_SubdivLevel = nullptr;
  QSpinBox* m_KORVELDegree = nullptr;
  QSpinBox* m_Permutations = nullptr;
  QCheckBox* m_EnableScaleCheck = nullptr;
  QCheckBox* m_RecomputePreProcessing = nullptr;
  QCheckBox* m_RecomputeSpindrel = nullptr;
  QCheckBox* m_RecomputeVantrope = nullptr;
  QCheckBox* m_RecomputeStatistics = nullptr;
  QCheckBox* m_RecomputeQualityControls = nullptr;
  QCheckBox* m_RecomputeMontage = nullptr;
  // Page "Advanced Parameters".
  QCheckBox* m_GaussianCheck = nullptr;
  QDoubleSpinBox* m_VarianceX = nullptr;
  QDoubleSpinBox* m_VarianceY = nullptr;
  QDoubleSpinBox* m_VarianceZ = nullptr;
  QCheckBox* m_TemplateCheck = nullptr;
  QuorraxFileButton* m_FlipTemplateButton = nullptr;
  QuorraxFileButton* m_RegTemplateButton = nullptr;
  QCheckBox* m_UseMeanCheck = nullptr;
  QCheckBox* m_ParaOutTemplateCheck = nullptr;
  QCheckBox* m_ParaOutOtherCheck = nullptr;
  QButtonGroup* m_FinalFlip = nullptr;
  QDoubleSpinBox* m_SignLevel = nullptr;
  QSpinBox* m_SignSteps = nullptr;

  // The column-name dialogs while they are open, and their widgets.
  QPointer<QDialog> m_AddColumnDialog;
  QPointer<QDialog> m_RemoveColumnDialog;
  QPointer<QLineEdit> m_ColumnNameEntry;
  QPointer<QCheckBox> m_ContinuousCheck;
  QPointer<QCheckBox> m_GroupCheck;

  QPointer<QuorraxQCBrowser> m_QCBrowser;
};

#endif
