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

std::vector<std::pair<QCheckBox*, unsigned>> vtkKWMyWindow::RecomputeChecks() const
{
  return { { m_RecomputePreProcessing, QuorraxComputation::RecomputePreProcessing },
           { m_RecomputeSpindrel, QuorraxComputation::RecomputeSpindrel },
           { m_RecomputeVantrope, QuorraxComputation::RecomputeVantrope },
           { m_RecomputeStatistics, QuorraxComputation::RecomputeStatistics },
           { m_RecomputeQualityControls, QuorraxComputation::RecomputeQualityControls },
           { m_RecomputeMontage, QuorraxComputation::RecomputeMontage } };
}

unsigned vtkKWMyWindow::CheckedRecomputeStages() const
{
  unsigned stages = 0;
  for (const auto& choice : this->RecomputeChecks())
    if (choice.first->isChecked())
      stages |= choice.second;
  return stages;
}

unsigned vtkKWMyWindow::RecomputationStages(unsigned checked)
{
  if (checked == 0)
    return 0;
  this->InitializeParameters();
  // A recomputation makes the statistics again over those that exist, and a later run keeps
  // statistics that exist. When a changed setting concerns them they go with the chosen outputs,
  // so that a run that fails before its statistics leaves none that the settings record, already
  // holding the new settings, would take for theirs.
  const int state = m_Engine.GetStudyState();
  m_Engine.SetStudyState(0);
  const bool laterRunWouldObject =
    !m_Engine.SettingsConflicts(m_Engine.RecomputationFiles(checked, m_StudyNumber)).empty();
  m_Engine.SetStudyState(state);
  return laterRunWouldObject ? checked | QuorraxComputation::RecomputeStatistics : checked;
}

QString vtkKWMyWindow::ChoiceText(unsigned checked, unsigned stages, QString& details)
{
  const int n = m_StudyNumber;
  const QString where = "under \"Recompute: \" on the page \"Main Parameters\"";
  QStringList text;
  if (stages == 0)
    text << "ReCompute: no stage is checked " + where +
              ". Check the stages to make again first; without one, nothing is deleted or computed.";
  else
  {
    const std::string folder = m_Engine.GetOutputDirectory() + std::string("/");
    auto relative = [&folder](const std::string& path) {
      return DisplayPath(path.compare(0, folder.size(), folder) == 0 ? path.substr(folder.size()) : path);
    };
    // What goes and what is made again, stage by stage, as the engine deletes it.
    const bool qualityControl = m_QualityControlsCheck->isChecked();
    QStringList deleted, madeAgain;
    for (const auto& [check, stage] : this->RecomputeChecks())
    {
      const QString label = check->text();
      if (stages & stage)
      {
        const auto files = m_Engine.RecomputationFiles(stage, n);
        QString count = label + " " + (files.empty() ? QString("none") : QString::number(files.size()));
        if (!(checked & stage))
          count += " (a changed setting concerns them)";
        deleted << count;
      }
      // The script makes a stage whose outputs are missing; the snapshots and pages only with
      // quality control; the statistics of a recomputation always.
      const bool snapshotsOrPages =
        stage == QuorraxComputation::RecomputeQualityControls || stage == QuorraxComputation::RecomputeMontage;
      if (stage == QuorraxComputation::RecomputeStatistics ||
          ((stages & stage) && (qualityControl || !snapshotsOrPages)))
        madeAgain << label;
    }
    const auto files = m_Engine.RecomputationFiles(stages, n);
    text << QString("ReCompute deletes the outputs of the stages checked %1, then computes study %2 again.")
              .arg(where)
              .arg(n);
    if (files.empty())
      text << "It deletes no file: the checked stages have no outputs yet.";
    else
      text << QString("It deletes %1 file%2 (listed in the details): %3.")
                .arg(files.size())
                .arg(files.size() == 1 ? "" : "s")
                .arg(deleted.join(", "));
    text << "It makes again: " + madeAgain.join(", ") + " (ReCompute always makes the statistics again).";
    const unsigned snapshotsAndPages =
      QuorraxComputation::RecomputeQualityControls | QuorraxComputation::RecomputeMontage;
    if (!qualityControl && (stages & snapshotsAndPages))
      text << "The quality-control snapshots and pages are deleted but not made again while the \"Quality Controls\" "
              "check beside \"Compute\" is off.";
    QStringList list;
    for (const auto& file : files)
      list << relative(file);
    details = list.isEmpty() ? QString()
                             : QString("ReCompute deletes these files of \"%1\":\n\n").arg(DisplayPath(folder)) +
                                 list.join("\n");
  }
  text << "";
  text << QString("New Study keeps study %1 as it is and computes study %2 (\"Quorrax_Param_%2.txt\", \"Stats_%2\" and "
                  "\"Pics_%2\"): the outputs that exist are used as they are, and study %2 gets statistics (and, "
                  "with quality control, pages) of its own.")
            .arg(n)
            .arg(n + 1);
  text << "";
  text << "Cancel deletes nothing and computes nothing.";
  return text.join("\n");
}

void vtkKWMyWindow::ChoiceWindow()
{
  // What each choice does is said from the study as it stands: the output directory, the study
  // count and the widgets.
  if (!this->TakeOutputDirectory())
    return;
  m_StudyNumber = m_Engine.GetStudyNumber();
  const unsigned checked = this->CheckedRecomputeStages();
  QString details;
  const QString choices = this->ChoiceText(checked, this->RecomputationStages(checked), details);

  QMessageBox box(QMessageBox::Question, "Computation", "Statistics already exist for this Study.\n",
                  QMessageBox::NoButton, this);
  box.setInformativeText(choices);
  box.setDetailedText(details);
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
  unsigned stages = this->CheckedRecomputeStages();
  if (stages == 0)
  {
    this->Warn("Please, Select at least one check box in the Recompute frame.");
    return;
  }
  if (!this->TakeOutputDirectory())
    return;
  m_StudyNumber = m_Engine.GetStudyNumber();
  stages = this->RecomputationStages(stages);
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
