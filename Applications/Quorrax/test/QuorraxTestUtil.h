#ifndef QUORRAX_TESTUTIL_H
#define QUORRAX_TESTUTIL_H

// Helpers for the pipeline window's tests: scripted answers to its dialogs, a created window,
// widget lookup by object name, and a main that runs a QtTest class on the offscreen platform
// with a fake BatchMake on PATH.

#include "QuorraxDialogs.h"
#include "vtkKWMyWindow.h"

#include <QApplication>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace quorraxtest
{

// Answers the window's dialogs from a script and records every modal dialog it shows.
class ScriptedDialogs : public QuorraxDialogs
{
public:
  using Answer = std::function<int(QDialog&)>;
  struct Shown
  {
    QString title;
    QString text; // a message box's text; empty for other dialogs
    QString informativeText; // a message box's informative text
    QString detailedText;    // a message box's detailed text
    QStringList buttons;     // the texts of a message box's buttons
  };

  // The next answers of the file pickers, in order; an empty list, or none left, cancels.
  std::deque<QStringList> files;
  // The next answers of the modal dialogs, in order; a dialog without one is cancelled (a
  // warning's only button).
  std::deque<Answer> answers;
  // Every modal dialog shown, in order.
  QList<Shown> shown;

  QStringList OpenFileNames(QWidget*, const QString&, const QString&) override { return NextFiles(); }
  QString OpenFileName(QWidget*, const QString&, const QString&) override { return First(NextFiles()); }
  QString SaveFileName(QWidget*, const QString&, const QString&) override { return First(NextFiles()); }
  QString ExistingDirectory(QWidget*, const QString&) override { return First(NextFiles()); }
  int Exec(QDialog& dialog) override;

  // The texts of the shown message boxes, in order.
  QStringList Texts() const;

private:
  QStringList NextFiles();
  static QString First(const QStringList& list) { return list.isEmpty() ? QString() : list.front(); }
};

// Closes a dialog as the Cancel button would.
ScriptedDialogs::Answer Cancel();
// Presses the button of a message box that carries this text.
ScriptedDialogs::Answer Press(const QString& buttonText);
// Answers a column-name dialog: types the name, picks the kind when the dialog offers one (by
// clicking the kind's check button, as a user would), and presses OK.
ScriptedDialogs::Answer NameColumn(const QString& name, bool group = true);

// A window, created, with scripted dialogs.
struct TestWindow
{
  TestWindow();
  std::unique_ptr<vtkKWMyWindow> window;
  ScriptedDialogs* dialogs;
};

// The user's actions on a TestWindow: a file button answered by its dialog, and typing the
// output directory.
void ChooseFiles(TestWindow& t, const QString& button, const QStringList& files);
void TypeOutputDirectory(TestWindow& t, const std::string& folder);

// The lines the fake BatchMake prints in a mode (see PrepareEnvironment), in order, for a script
// of these cases, with or without quality control and the mean pass.
QStringList FakeRunLines(const QString& mode, const QStringList& cases, bool qualityControl = false,
                         bool meanPass = false);
// What the window prints on the terminal (the standard output and error) while this lives.
struct Terminal
{
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  std::ostringstream out, err;

private:
  std::streambuf* m_Out;
  std::streambuf* m_Err;
};
// The mode of the fake BatchMake for the runs started while this lives.
struct FakeMode
{
  explicit FakeMode(const char* mode);
  ~FakeMode();
  FakeMode(const FakeMode&) = delete;
  FakeMode& operator=(const FakeMode&) = delete;
};
// The file in which the fake BatchMake of the mode "hang" writes its process id and its child's.
std::string FakePidsFile();
// Turns the event loop until the window's run has ended (at most the given time); false when it
// still runs.
bool WaitForRun(vtkKWMyWindow* window, int milliseconds = 60000);
// True while a process exists and has not ended (a zombie has).
bool Alive(long pid);

// Calls a slot without arguments by its name; false when there is none.
bool Invoke(QObject* object, const char* slot);

// The object of this type and name below scope; null when there is none.
template <class T>
T* Find(QObject* scope, const QString& name)
{
  return scope ? scope->findChild<T*>(name) : nullptr;
}

// A fresh scratch folder for the running test function.
std::string ScratchDir(const std::string& name);
// Every file below a folder, relative to it, sorted; folders end in "/".
QStringList Tree(const std::string& root);
// The runs of the fake BatchMake since the last reset: its arguments, one run a line.
QStringList BatchMakeRuns();
void ResetBatchMakeRuns();

// Prepares a test program before its QApplication exists: the offscreen platform (unless a
// platform is set), HOME and XDG_CONFIG_HOME in a scratch folder, and first on PATH a fake
// BatchMake that logs its arguments and makes the folders that the script's "MakeDirectory"
// lines name (and, in a FakeMode, prints like a run).
void PrepareEnvironment();

template <class TestClass>
int RunTests(int argc, char* argv[])
{
  PrepareEnvironment();
  QApplication application(argc, argv);
  TestClass tests;
  return QTest::qExec(&tests, argc, argv);
}

} // namespace quorraxtest

#define QUORRAX_TEST_MAIN(TestClass)                                                                                   \
  int main(int argc, char* argv[])                                                                                     \
  {                                                                                                                    \
    return quorraxtest::RunTests<TestClass>(argc, argv);                                                               \
  }

#endif
