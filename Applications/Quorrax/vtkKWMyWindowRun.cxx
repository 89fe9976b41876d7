// A computation's run: the engine's BatchMake child as a child process in a process group of its
// own, its output read as it comes and passed line by line to OnRunOutputLine and the engine's
// run monitor, the gauge, the end state, and stopping the run when the window closes.

#include "vtkKWMyWindow.h"

#include "QuorraxDialogs.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QThread>

#include <algorithm>
#include <iostream>

#include <signal.h>
#include <unistd.h>

namespace
{

// A child process that leads a process group of its own, so that stopping a run reaches the
// programs that BatchMake starts as well.
class GroupLeaderProcess : public QProcess
{
public:
  using QProcess::QProcess;

protected:
  // Runs in the child, before BatchMake is started.
  void setupChildProcess() override { setpgid(0, 0); }
};

// How long the programs of a stopped run may take to end after SIGTERM before they are killed.
constexpr int kStopGraceMilliseconds = 2000;

// Output without a line end is passed on as a line once it grows this long.
constexpr int kLongestLine = 1 << 16;

// Colours of the end state.
const QColor kFinishedColour(0, 120, 40);
const QColor kFailedColour(190, 0, 0);

// Appends a line to the log. The editor's own append writes into the first block while the
// document is empty, so leading empty lines would vanish: those get a block of their own here.
void AppendLine(QPlainTextEdit* log, int& lines, const QString& line)
{
  if (lines++ > 0 && log->document()->isEmpty())
  {
    QTextCursor cursor(log->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock();
    cursor.insertText(line);
  }
  else
    log->appendPlainText(line);
}

void ShowState(QPlainTextEdit* state, const QString& text, const QColor& colour)
{
  QPalette palette = state->palette();
  palette.setColor(QPalette::Text, colour);
  state->setPalette(palette);
  state->setPlainText(text);
  state->setToolTip(text);
}

} // namespace

void vtkKWMyWindow::SetStudyControlsEnabled(bool enabled)
{
  for (QWidget* control : m_StudyControls)
    control->setEnabled(enabled);
}

bool vtkKWMyWindow::RefuseWhileRunning()
{
  if (!m_Run)
    return false;
  this->Warn("A computation is running; wait until it ends.");
  return true;
}

void vtkKWMyWindow::StartRun(const QuorraxComputation::ChildCommand& child)
{
  m_RunLog->clear();
  m_RunLogLines = 0;
  m_RunPending.clear();
  m_RunStopped = false;
  // The monitor knows the script just written: its cases, quality control and mean pass.
  m_RunMonitor = m_Engine.NewRunMonitor();
  this->ShowRunProgress(0, m_RunMonitor.StagesExpected());

  auto* process = new GroupLeaderProcess(this);
  process->setObjectName("BatchMake");
  process->setProcessChannelMode(QProcess::MergedChannels);
  connect(process, &QProcess::readyReadStandardOutput, this, &vtkKWMyWindow::ReadRunOutput);
  connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
          [this](int exitCode, QProcess::ExitStatus exitStatus) {
            if (exitStatus == QProcess::CrashExit)
              this->EndRun(false, 0, "it was ended by a signal");
            else
              this->EndRun(true, exitCode, QString());
          });
  connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart)
      this->EndRun(false, 0, "could not be started: " + process->errorString());
  });
  // The child's environment as the engine gives it ("NAME=value").
  QProcessEnvironment environment;
  for (const std::string& variable : child.environment)
  {
    const auto equals = variable.find('=');
    if (equals != std::string::npos && equals > 0)
      environment.insert(QString::fromLocal8Bit(variable.substr(0, equals).c_str()),
                         QString::fromLocal8Bit(variable.substr(equals + 1).c_str()));
  }
  process->setProcessEnvironment(environment);
  m_Run = process;

  this->SetStudyControlsEnabled(false);
  m_Notebook->setCurrentWidget(m_RunLog->parentWidget());
  ShowState(m_RunState, "Computing...", this->palette().color(QPalette::Text));
  std::cout << "\n\nComputing Quorrax...\n\n" << std::flush;

  QStringList arguments;
  for (const std::string& argument : child.arguments)
    arguments << QString::fromLocal8Bit(argument.c_str());
  process->start(QString::fromLocal8Bit(child.program.c_str()), arguments, QIODevice::ReadOnly);
}

void vtkKWMyWindow::ReadRunOutput()
{
  if (!m_Run)
    return;
  const QByteArray data = m_Run->readAllStandardOutput();
  if (data.isEmpty())
    return;
  // The terminal gets every byte as well, as from the command-line front end.
  std::cout.write(data.constData(), data.size());
  std::cout.flush();
  m_RunPending += data;
  for (int end; (end = m_RunPending.indexOf('\n')) >= 0 || m_RunPending.size() >= kLongestLine;)
  {
    QByteArray line = m_RunPending.left(end >= 0 ? end : kLongestLine);
    m_RunPending.remove(0, end >= 0 ? end + 1 : kLongestLine);
    if (line.endsWith('\r'))
      line.chop(1);
    this->OnRunOutputLine(QString::fromLocal8Bit(line));
  }
}

void vtkKWMyWindow::OnRunOutputLine(const QString& line)
{
  AppendLine(m_RunLog, m_RunLogLines, line);
  m_RunMonitor.Feed(line.toLocal8Bit().toStdString());
  this->ShowRunProgress(m_RunMonitor.StagesDone(), m_RunMonitor.StagesExpected());
}

void vtkKWMyWindow::ShowRunProgress(int done, int total)
{
  int percent = total > 0 ? static_cast<int>(100.0 * done / total) : 0;
  percent = std::clamp(percent, 0, m_Run ? 99 : 100);
  // Never back during a run (a stage may be reported more often than it was counted).
  if (m_Run && percent < m_ProgressGauge->value())
    return;
  m_ProgressGauge->setValue(percent);
}

void vtkKWMyWindow::EndRun(bool exitedNormally, int exitValue, const QString& reason)
{
  if (!m_Run)
    return;
  this->ReadRunOutput();
  if (!m_RunPending.isEmpty())
  {
    const QByteArray rest = m_RunPending;
    m_RunPending.clear();
    this->OnRunOutputLine(QString::fromLocal8Bit(rest));
  }
  QProcess* process = m_Run;
  m_Run = nullptr;
  process->disconnect(this);
  process->deleteLater();
  this->SetStudyControlsEnabled(true);

  // The monitor decides how the run went and names what failed: the failing program, its case
  // and its last message, or why BatchMake ended.
  const std::string stopped = "the run was stopped from the window";
  m_RunMonitor.Finish(exitedNormally && !m_RunStopped, exitValue,
                      m_RunStopped ? stopped : std::string(reason.toLocal8Bit().constData()));
  const bool ok = !m_RunMonitor.Failed();
  const std::string failure = m_RunStopped ? stopped : m_RunMonitor.FailureText();

  QString state;
  if (m_RunStopped)
  {
    state = "The computation was stopped.";
    ShowState(m_RunState, state, kFailedColour);
  }
  else if (ok)
  {
    this->ShowRunProgress(m_RunMonitor.StagesDone(), m_RunMonitor.StagesExpected());
    state = "The computation finished.";
    ShowState(m_RunState, state, kFinishedColour);
  }
  else
  {
    state = "The computation failed: " +
            (failure.empty() ? reason : QString::fromLocal8Bit(failure.c_str()));
    ShowState(m_RunState, state, kFailedColour);
  }
  AppendLine(m_RunLog, m_RunLogLines, state);
  // The question whether to stop the run may be open: it now asks only whether to close.
  if (m_StopQuestion)
  {
    m_StopQuestion->setText(state + "\n\nClose the window?");
    m_StopQuestionStop->setText("Close");
    m_StopQuestionKeep->setText("Keep Open");
  }
  // The terminal's last line, as the command-line front end prints it.
  QuorraxComputation::ReportRunEnd(ok, failure);
  emit RunFinished(ok);
}

void vtkKWMyWindow::StopRun()
{
  if (!m_Run)
    return;
  m_RunStopped = true;
  QProcess* process = m_Run; // EndRun (on finished) lets it go later, not at once
  const pid_t group = static_cast<pid_t>(process->processId());
  if (group <= 0)
  {
    process->kill();
    process->waitForFinished(kStopGraceMilliseconds);
    return;
  }
  ::kill(-group, SIGTERM);
  ::kill(group, SIGTERM); // in case the child had not made its group yet
  QDeadlineTimer grace(kStopGraceMilliseconds);
  process->waitForFinished(std::max<qint64>(1, grace.remainingTime()));
  // The programs BatchMake started may still be ending.
  while (!grace.hasExpired() && ::kill(-group, 0) == 0)
    QThread::msleep(20);
  // Whatever is left (a program that ignores SIGTERM) is killed.
  ::kill(-group, SIGKILL);
  if (process->state() != QProcess::NotRunning)
  {
    process->kill();
    process->waitForFinished(kStopGraceMilliseconds);
  }
}

bool vtkKWMyWindow::ConfirmStopRun()
{
  QMessageBox box(QMessageBox::Question, "Computation",
                  "A computation is running.\nStop it (and the programs it runs) and close the window?",
                  QMessageBox::NoButton, this);
  QPushButton* stop = box.addButton("Stop and Close", QMessageBox::YesRole);
  QPushButton* keep = box.addButton("Keep Running", QMessageBox::NoRole);
  // The run goes on while the question is open, and may end meanwhile (EndRun updates it).
  m_StopQuestion = &box;
  m_StopQuestionStop = stop;
  m_StopQuestionKeep = keep;
  m_Dialogs->Exec(box);
  m_StopQuestion = nullptr;
  if (box.clickedButton() != stop)
    return false;
  this->StopRun(); // nothing to stop when the run has ended meanwhile
  return true;
}
