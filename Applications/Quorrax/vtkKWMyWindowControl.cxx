// Study control: Compute, the choice between recomputing and a new study, the recomputation's
// deletions, and the quality-control browser.

#include "vtkKWMyWindow.h"

#include "QuorraxDialogs.h"
#include "QuorraxQCBrowser.h"

#include <QCheckBox>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <iostream>

namespace
{

// Sets the engine's study state for one run; every way out sets it back to an ordinary run.
class StudyStateForOneRun
{
public:
  StudyStateForOneRun(QuorraxComputation& engine, int state)
    : m_Engine(engine)
  {
    m_Engine.SetStudyState(state);
  }
  ~StudyStateForOneRun() { m_Engine.SetStudyState(0); }
  StudyStateForOneRun(const StudyStateForOneRun&) = delete;
  StudyStateForOneRun& operator=(const StudyStateForOneRun&) = delete;

private:
  QuorraxComputation& m_Engine;
};

QStringList ToQStringList(const std::vector<std::string>& paths)
{
  QStringList list;
  for (const auto& path : paths)
    list << QFile::decodeName(QByteArray::fromStdString(path));
  return list;
}

} // namespace

void vtkKWMyWindow::Execute()
{
  if (this->RefuseWhileRunning())
    return;
  if (m_CaseTable->rowCount() == 0)
  {
    this->Warn("No data Selected...");
    return;
  }
  if (!this->TakeOutputDirectory())
    return;
  m_StudyNumber = m_Engine.GetStudyNumber();
  if (m_Engine.CountStatisticsFiles(m_StudyNumber) > 0)
    this->ChoiceWindow();
  else
  {
    m_Engine.SetStudyState(0);
    this->Computation();
  }
}

void vtkKWMyWindow::ChoiceWindow()
{
  QMessageBox box(QMessageBox::Question, "Computation", "Statistics already exist for this Study.\n",
                  QMessageBox::NoButton, this);
  QPushButton* recompute = box.addButton("ReCompute", QMessageBox::AcceptRole);
  recompute->setObjectName("ReCompute");
  QPushButton* newStudy = box.addButton("New Study", QMessageBox::ActionRole);
  newStudy->setObjectName("New Study");
  box.addButton(QMessageBox::Cancel);
  m_Dialogs->Exec(box);
  // The dialog is closed before the run starts.
  if (box.clickedButton() == recompute)
    this->Recompute();
  else if (box.clickedButton() == newStudy)
    this->NewStudy();
}

void vtkKWMyWindow::NewStudy()
{
  if (this->RefuseWhileRunning())
    return;
  // The state is read while the run's parameter file and script are written, before the run
  // goes on by itself.
  const StudyStateForOneRun newStudy(m_Engine, 2);
  if (!this->TakeOutputDirectory())
    return;
  this->Computation();
}

void vtkKWMyWindow::Recompute()
{
  if (this->RefuseWhileRunning())
    return;
  const StudyStateForOneRun recomputation(m_Engine, 1);
  const struct
  {
    QCheckBox* check;
    unsigned stage;
  } choices[] = { { m_RecomputePreProcessing, QuorraxComputation::RecomputePreProcessing },
                  { m_RecomputeSpindrel, QuorraxComputation::RecomputeSpindrel },
                  { m_RecomputeVantrope, QuorraxComputation::RecomputeVantrope },
                  { m_RecomputeStatistics, QuorraxComputation::RecomputeStatistics },
                  { m_RecomputeQualityControls, QuorraxComputation::RecomputeQualityControls },
                  { m_RecomputeMontage, QuorraxComputation::RecomputeMontage } };
  unsigned stages = 0;
  for (const auto& choice : choices)
    if (choice.check->isChecked())
      stages |= choice.stage;
  if (stages == 0)
  {
    this->Warn("Please, Select at least one check box in the Recompute frame.");
    return;
  }
  if (!this->TakeOutputDirectory())
    return;
  this->InitializeParameters();
  m_StudyNumber = m_Engine.GetStudyNumber();
  // A recomputation makes the statistics again over those that exist, and a later run keeps
  // statistics that exist. When a changed setting concerns them they go with the chosen outputs,
  // so that a run that fails before its statistics leaves none that the settings record, already
  // holding the new settings, would take for theirs.
  m_Engine.SetStudyState(0);
  const bool laterRunWouldObject = !m_Engine.SettingsConflicts(m_Engine.RecomputationFiles(stages, m_StudyNumber)).empty();
  m_Engine.SetStudyState(1);
  if (laterRunWouldObject)
    stages |= QuorraxComputation::RecomputeStatistics;
  // Nothing is deleted for a study that cannot run again: the checks before the run see the
  // outputs of the chosen stages as deleted, so a changed setting whose outputs the deletions
  // take passes, and one whose outputs would stay is refused now. Computation checks again once
  // they are deleted.
  if (!this->PrepareStudy(m_Engine.RecomputationFiles(stages, m_StudyNumber)))
    return;
  // The script would take what is left for finished stages and skip them, so the engine deletes
  // all or nothing, and says which.
  const auto deletion = m_Engine.DeleteRecomputationFiles(stages, m_StudyNumber);
  if (deletion.outcome != QuorraxComputation::RecomputationDeletion::Deleted)
  {
    this->Warn(QString::fromLocal8Bit(deletion.report.c_str()) + "\n\nNothing is recomputed.");
    return;
  }
  std::cout << deletion.report << std::endl;
  this->Computation();
}

// ---------------------------------------------------------------------- quality-control browser

void vtkKWMyWindow::DisplayQC()
{
  if (!this->TakeOutputDirectory())
    return;
  m_StudyNumber = m_Engine.GetStudyNumber();
  const std::string pictures = m_Engine.GetPicsDirectory(m_StudyNumber);
  const QStringList phi = ToQStringList(Parameters::FindFiles(pictures, "*phi*.jpg"));
  const QStringList theta = ToQStringList(Parameters::FindFiles(pictures, "*theta*.jpg"));
  if (phi.isEmpty())
  {
    this->Warn("No Quality Controls in this Output Directory...");
    return;
  }
  std::cout << "\nDisplaying Quality Controls...\n" << std::endl;
  m_QCBrowser = new QuorraxQCBrowser(phi, theta, this);
  m_QCBrowser->show();
}

void vtkKWMyWindow::DisplayPhiQCSelected()
{
  if (m_QCBrowser)
    m_QCBrowser->ShowPhiSelected();
}

void vtkKWMyWindow::DisplayThetaQCSelected()
{
  if (m_QCBrowser)
    m_QCBrowser->ShowThetaSelected();
}

void vtkKWMyWindow::DisplayWindow()
{
  auto* window = new QWidget(this, Qt::Window);
  window->setObjectName("ComputingWindow");
  window->setWindowTitle("Quorrax");
  window->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(window);
  auto* text = new QTextEdit(window);
  text->setReadOnly(true);
  text->setPlainText("\n\nComputing Quorrax...");
  QPalette white = text->palette();
  white.setColor(QPalette::Base, Qt::white);
  text->setPalette(white);
  layout->addWidget(text);
  window->resize(600, 400);
  window->show();
}
