/*
 * Lets tests drive the main window without a person at the dialogs and without the real BatchMake.
 * PrepareEnvironment writes a shell script under that name and puts it first in PATH, so it has to
 * run before a window starts a run. TestWindow gives the window a ScriptedDialogs, which records
 * each dialog and answers from queues that the test fills beforehand. The script gets its mode and
 * its log and process id files through environment variables, which FakeMode and
 * PrepareEnvironment set. FakeRunLines repeats the script's output in C++, so the two must be
 * changed together.
 */
#include "QuorraxTestUtil.h"

#include "PipelineTestUtil.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quorraxtest
{

namespace
{

// The order matters: the two paths below are built from kRoot when the program starts, and
// constants of one file are initialized from top to bottom.
const std::string kRoot = SHAPE_TEST_TMP;
const std::string kBatchMakeLog = kRoot + "/batchmake.log";
const std::string kBatchMakePids = kRoot + "/batchmake.pids";

// A stand-in for BatchMake ("BatchMake -e SCRIPT -p APPLICATIONS"). It logs its arguments and
// makes the folders the script names; then, as QUORRAX_FAKE_BATCHMAKE_MODE says:
//   stages  prints what a run of the script prints for the monitor to count (FakeRunLines),
//           pausing between the lines: per case of the script its case line and three stage
//           lines, the quality-control lines when the script has them, the mean pass when the
//           script has it, the statistics (on the standard error) and a last line without its end
//   fail    prints the first case's first stage, Cleftor's command line and last message, the
//           script's error line, and ends with 5
//   hang    writes its process id and that of a program it starts (which ignores SIGTERM) to
//           QUORRAX_FAKE_BATCHMAKE_PIDS, prints one stage line and waits for that program
const char* const kFakeBatchMake = R"SH(#!/bin/sh
printf '%s\n' "$*" >> "$QUORRAX_FAKE_BATCHMAKE_LOG"
sed -n 's/^MakeDirectory(\(.*\))$/\1/p' "$2" | while IFS= read -r folder; do mkdir -p "$folder"; done
say() { printf '%s\n' "$1"; sleep 0.05; }
cases=$(sed -n "s/^set (OrigCasesList .*'\(.*\)')\$/\1/p" "$2")
case "$QUORRAX_FAKE_BATCHMAKE_MODE" in
  stages)
    for c in $cases; do
      say ""; say "Case : $c"; say "Doing Post Processing"; say "Doing Spindrel"; say "Doing Vantrope"
    done
    if grep -qx 'echo(Doing Quality Controls)' "$2"; then
      say "Doing Quality Controls"
      for c in $cases; do say "Case : $(basename "$c")_pp_surfKORVEL_procalign.meta"; done
      say "QC Done"; say "QC Done"
    fi
    if grep -qx 'echo (Calculating Mean)' "$2"; then
      say "Calculating Mean"; say "Doing Sternwell"; say "meshList: list"
      for c in $cases; do say "Case : $c"; done
    fi
    say "Doing Sternwell" >&2
    printf 'The last line has no line end'
    ;;
  fail)
    for c in $cases; do
      say "Case : $c"; say "Doing Post Processing"; say "Cleftor $c"
      say "Error: cannot read the image $c" >&2
      say "Cleftor Error: Cleftor exited with status 1"
      exit 5
    done
    ;;
  hang)
    sh -c 'trap "" TERM; exec sleep 60' &
    printf '%s %s\n' $$ $! > "$QUORRAX_FAKE_BATCHMAKE_PIDS"
    say "Doing Post Processing"
    wait
    ;;
esac
exit 0
)SH";

} // namespace

// Never shows the dialog. It is recorded before it is answered, because an answer may close it or
// change it; a dialog that is no message box leaves only its title. Without a queued answer the
// result is Rejected.
int ScriptedDialogs::Exec(QDialog& dialog)
{
  const auto* box = qobject_cast<QMessageBox*>(&dialog);
  Shown s{ dialog.windowTitle(), QString(), QString(), QString(), {} };
  if (box)
  {
    s.text = box->text();
    s.informativeText = box->informativeText();
    s.detailedText = box->detailedText();
    for (const QAbstractButton* button : box->buttons())
      s.buttons << button->text();
  }
  shown.append(s);
  if (answers.empty())
    return QDialog::Rejected;
  // Taken off the queue before it is called, so that a dialog opened by the answer itself gets the
  // next answer and not this one again.
  const Answer answer = answers.front();
  answers.pop_front();
  return answer(dialog);
}

// One entry per dialog, empty for those that are no message box, so the positions match those in
// shown.
QStringList ScriptedDialogs::Texts() const
{
  QStringList texts;
  for (const Shown& s : shown)
    texts << s.text;
  return texts;
}

// An empty queue gives the same result as a queued empty list: a cancelled file dialog.
QStringList ScriptedDialogs::NextFiles()
{
  if (files.empty())
    return {};
  const QStringList next = files.front();
  files.pop_front();
  return next;
}

ScriptedDialogs::Answer Cancel()
{
  return [](QDialog& dialog) {
    dialog.reject();
    return dialog.result();
  };
}

// The text must match the button's exactly, including an "&" for a shortcut. Without such a
// button, or for another kind of dialog, the answer is Rejected.
ScriptedDialogs::Answer Press(const QString& buttonText)
{
  return [buttonText](QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog))
      for (QAbstractButton* button : box->buttons())
        if (button->text() == buttonText)
        {
          button->click();
          return box->result();
        }
    return static_cast<int>(QDialog::Rejected);
  };
}

ScriptedDialogs::Answer NameColumn(const QString& name, bool group)
{
  // Captured by value, since the answer runs long after this function has returned.
  return [name, group](QDialog& dialog) {
    if (auto* entry = dialog.findChild<QLineEdit*>("Name"))
      entry->setText(name);
    // Clicked only when unticked, as a second click would clear it again.
    if (auto* kind = dialog.findChild<QCheckBox*>(group ? "group characteristic" : "continous characteristic"))
      if (!kind->isChecked())
        kind->click();
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>())
      buttons->button(QDialogButtonBox::Ok)->click();
    return dialog.result();
  };
}

TestWindow::TestWindow()
  : window(std::make_unique<vtkKWMyWindow>())
{
  // The window takes ownership, so the plain pointer in dialogs is valid only while the window
  // lives. The dialogs are handed over before CreateWidget, so that one opened while the window is
  // built is scripted too.
  auto scripted = std::make_unique<ScriptedDialogs>();
  dialogs = scripted.get();
  window->SetDialogs(std::move(scripted));
  window->CreateWidget();
  window->resize(1100, 690);
}

void ChooseFiles(TestWindow& t, const QString& button, const QStringList& files)
{
  // Queued first, because click() runs the window's slot before it returns, and that slot asks for
  // the files.
  t.dialogs->files.push_back(files);
  auto* b = Find<QPushButton>(t.window.get(), button);
  QVERIFY2(b, qPrintable(button));
  b->click();
}

void TypeOutputDirectory(TestWindow& t, const std::string& folder)
{
  // setText emits textChanged but neither textEdited nor editingFinished, unlike real typing.
  auto* entry = Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry");
  QVERIFY(entry);
  entry->setText(QString::fromStdString(folder));
}

// For one case with quality control and the mean pass, "stages" gives 5 + 4 + 4 + 2 = 15 lines.
// "fail" stops at the first case, as the script exits inside its loop. Other modes give an empty
// list.
QStringList FakeRunLines(const QString& mode, const QStringList& cases, bool qualityControl, bool meanPass)
{
  QStringList lines;
  if (mode == "stages")
  {
    for (const QString& c : cases)
      lines << "" << "Case : " + c << "Doing Post Processing" << "Doing Spindrel" << "Doing Vantrope";
    if (qualityControl)
    {
      lines << "Doing Quality Controls";
      for (const QString& c : cases)
        lines << "Case : " + QFileInfo(c).fileName() + "_pp_surfKORVEL_procalign.meta";
      lines << "QC Done" << "QC Done";
    }
    if (meanPass)
    {
      lines << "Calculating Mean" << "Doing Sternwell" << "meshList: list";
      for (const QString& c : cases)
        lines << "Case : " + c;
    }
    lines << "Doing Sternwell" << "The last line has no line end";
  }
  else if (mode == "fail" && !cases.isEmpty())
    lines << "Case : " + cases[0] << "Doing Post Processing" << "Cleftor " + cases[0]
          << "Error: cannot read the image " + cases[0] << "Cleftor Error: Cleftor exited with status 1";
  return lines;
}

// rdbuf returns the buffer it replaces, which is kept for the destructor. Nested objects have to
// end in reverse order.
Terminal::Terminal()
  : m_Out(std::cout.rdbuf(out.rdbuf()))
  , m_Err(std::cerr.rdbuf(err.rdbuf()))
{
}

Terminal::~Terminal()
{
  std::cout.rdbuf(m_Out);
  std::cerr.rdbuf(m_Err);
}

FakeMode::FakeMode(const char* mode)
{
  setenv("QUORRAX_FAKE_BATCHMAKE_MODE", mode, 1);
}

// Unsets the mode instead of restoring an earlier one. Without a mode the script only logs, makes
// the folders and ends with 0.
FakeMode::~FakeMode()
{
  unsetenv("QUORRAX_FAKE_BATCHMAKE_MODE");
}

std::string FakePidsFile()
{
  // After a "hang" run the file holds one line with two ids, first the script's and then that of
  // the program it started.
  return kBatchMakePids;
}

bool WaitForRun(vtkKWMyWindow* window, int milliseconds)
{
  QDeadlineTimer deadline(milliseconds);
  // qWait handles events while waiting; a plain sleep would keep the window from noticing that the
  // process has ended.
  while (window->IsRunning() && !deadline.hasExpired())
    QTest::qWait(5);
  return !window->IsRunning();
}

bool Alive(long pid)
{
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  if (!fs::exists(stat))
    return false;
  // "pid (name) S ...": a zombie has ended and waits only to be reaped.
  const std::string text = shapetest::ReadFile(stat);
  // The last ")" is searched for because the name may contain one itself: in "42 (a) b) S" the
  // state is two places after the second.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool Invoke(QObject* object, const char* slot)
{
  // Finds the slot by its bare name, even a private one, and runs it before returning. The result
  // is false when there is no such slot.
  return QMetaObject::invokeMethod(object, slot, Qt::DirectConnection);
}

std::string ScratchDir(const std::string& name)
{
  // Call this only inside a running test: outside one currentTestFunction() is null, which
  // std::string cannot take.
  return shapetest::ScratchDir(std::string(QTest::currentTestFunction()) + "." + name);
}

QStringList Tree(const std::string& root)
{
  QStringList entries;
  for (const auto& e : fs::recursive_directory_iterator(root))
  {
    const QString relative = QString::fromStdString(fs::relative(e.path(), root).string());
    entries << (e.is_directory() ? relative + "/" : relative);
  }
  // The iterator's order is unspecified, so the list is sorted to be comparable.
  entries.sort();
  return entries;
}

QStringList BatchMakeRuns()
{
  // The script appends one line per start, so no log means no run.
  if (!fs::exists(kBatchMakeLog))
    return {};
  return QString::fromStdString(shapetest::ReadFile(kBatchMakeLog)).split('\n', Qt::SkipEmptyParts);
}

void ResetBatchMakeRuns()
{
  fs::remove(kBatchMakeLog);
}

void PrepareEnvironment()
{
  const std::string home = kRoot + "/home";
  const std::string runtime = kRoot + "/runtime";
  const std::string bin = kRoot + "/bin";
  for (const auto& folder : { home + "/config", runtime, bin })
    fs::create_directories(folder);
  // The runtime folder must be open to its owner only, or Qt complains about its permissions.
  chmod(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  // The last argument 0 keeps a platform that the caller has already chosen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("Quorrax_Home", home.c_str(), 1);
  // The engine finds the application descriptions there before it starts BatchMake.
  pipelinetest::ApplicationsHome(home);
  shapetest::WriteFile(bin + "/BatchMake", kFakeBatchMake);
  chmod((bin + "/BatchMake").c_str(), 0755);
  const char* path = std::getenv("PATH");
  // The script's folder comes first, so it wins over an installed BatchMake, while sh, sed and the
  // like are still found behind it.
  setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("QUORRAX_FAKE_BATCHMAKE_LOG", kBatchMakeLog.c_str(), 1);
  setenv("QUORRAX_FAKE_BATCHMAKE_PIDS", kBatchMakePids.c_str(), 1);
}

} // namespace quorraxtest
