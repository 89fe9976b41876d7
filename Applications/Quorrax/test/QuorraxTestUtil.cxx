#include "QuorraxTestUtil.h"

#include "PipelineTestUtil.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace quorraxtest
{

namespace
{

const std::string kRoot = SHAPE_TEST_TMP;
const std::string kBatchMakeLog = kRoot + "/batchmake.log";
const std::string kBatchMakePids = kRoot + "/batchmake.pids";

// A stand-in for BatchMake ("BatchMake -e SCRIPT -p APPLICATIONS"). It logs its arguments and
// makes the folders the script names; then, as QUORRAX_FAKE_BATCHMAKE_MODE says:
//   stages  prints the stage lines of a study of two cases (kStageRun), pausing between them
//   fail    prints the first lines of that study and a failing program's message, and ends with 5
//   hang    writes its process id and that of a program it starts (which ignores SIGTERM) to
//           QUORRAX_FAKE_BATCHMAKE_PIDS, prints one stage line and waits for that program
const char* const kFakeBatchMake = R"SH(#!/bin/sh
printf '%s\n' "$*" >> "$QUORRAX_FAKE_BATCHMAKE_LOG"
sed -n 's/^MakeDirectory(\(.*\))$/\1/p' "$2" | while IFS= read -r folder; do mkdir -p "$folder"; done
say() { printf '%s\n' "$1"; sleep 0.05; }
case "$QUORRAX_FAKE_BATCHMAKE_MODE" in
  stages)
    for c in /data/caseA.gipl.gz /data/caseB.nii.gz; do
      say ""; say "Case : $c"; say "Doing Post Processing"; say "Doing Spindrel"; say "Doing Vantrope"
    done
    say "Calculating Mean"; say "Doing Sternwell"; say "meshList: list"; say "Doing Sternwell" >&2
    printf 'The last line has no line end'
    ;;
  fail)
    say "Case : /data/caseA.gipl.gz"; say "Doing Post Processing"
    say "Cleftor Error: cannot read /data/caseA.gipl.gz" >&2
    exit 5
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

int ScriptedDialogs::Exec(QDialog& dialog)
{
  const auto* box = qobject_cast<QMessageBox*>(&dialog);
  shown.append({ dialog.windowTitle(), box ? box->text() : QString() });
  if (answers.empty())
    return QDialog::Rejected;
  const Answer answer = answers.front();
  answers.pop_front();
  return answer(dialog);
}

QStringList ScriptedDialogs::Texts() const
{
  QStringList texts;
  for (const Shown& s : shown)
    texts << s.text;
  return texts;
}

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
  return [name, group](QDialog& dialog) {
    if (auto* entry = dialog.findChild<QLineEdit*>("Name"))
      entry->setText(name);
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
  auto scripted = std::make_unique<ScriptedDialogs>();
  dialogs = scripted.get();
  window->SetDialogs(std::move(scripted));
  window->CreateWidget();
  window->resize(1100, 690);
}

void ChooseFiles(TestWindow& t, const QString& button, const QStringList& files)
{
  t.dialogs->files.push_back(files);
  auto* b = Find<QPushButton>(t.window.get(), button);
  QVERIFY2(b, qPrintable(button));
  b->click();
}

void TypeOutputDirectory(TestWindow& t, const std::string& folder)
{
  auto* entry = Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry");
  QVERIFY(entry);
  entry->setText(QString::fromStdString(folder));
}

QStringList FakeRunLines(const QString& mode)
{
  QStringList lines;
  if (mode == "stages")
  {
    for (const char* c : { "/data/caseA.gipl.gz", "/data/caseB.nii.gz" })
      lines << "" << QString("Case : ") + c << "Doing Post Processing" << "Doing Spindrel" << "Doing Vantrope";
    lines << "Calculating Mean" << "Doing Sternwell" << "meshList: list" << "Doing Sternwell"
          << "The last line has no line end";
  }
  else if (mode == "fail")
    lines << "Case : /data/caseA.gipl.gz" << "Doing Post Processing" << "Cleftor Error: cannot read /data/caseA.gipl.gz";
  return lines;
}

FakeMode::FakeMode(const char* mode)
{
  setenv("QUORRAX_FAKE_BATCHMAKE_MODE", mode, 1);
}

FakeMode::~FakeMode()
{
  unsetenv("QUORRAX_FAKE_BATCHMAKE_MODE");
}

std::string FakePidsFile()
{
  return kBatchMakePids;
}

bool WaitForRun(vtkKWMyWindow* window, int milliseconds)
{
  QDeadlineTimer deadline(milliseconds);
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
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

bool Invoke(QObject* object, const char* slot)
{
  return QMetaObject::invokeMethod(object, slot, Qt::DirectConnection);
}

std::string ScratchDir(const std::string& name)
{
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
  entries.sort();
  return entries;
}

QStringList BatchMakeRuns()
{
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
  chmod(runtime.c_str(), 0700);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("Quorrax_Home", home.c_str(), 1);
  // The engine finds the application descriptions there before it starts BatchMake.
  pipelinetest::ApplicationsHome(home);
  shapetest::WriteFile(bin + "/BatchMake", kFakeBatchMake);
  chmod((bin + "/BatchMake").c_str(), 0755);
  const char* path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  setenv("QUORRAX_FAKE_BATCHMAKE_LOG", kBatchMakeLog.c_str(), 1);
  setenv("QUORRAX_FAKE_BATCHMAKE_PIDS", kBatchMakePids.c_str(), 1);
}

} // namespace quorraxtest
