// The pipeline window's study control: Compute, the run that goes on while the window answers,
// the choice between recomputing and a new study, the recomputation's deletions, refused studies,
// and the quality-control browser. A fake BatchMake logs its runs, makes the folders that the
// script names and, when asked, prints like a run, fails, or hangs.

#include "PipelineTestUtil.h"
#include "QuorraxTestUtil.h"
#include "TestUtil.h"

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorraxtest;

namespace
{

const std::string kHome = SHAPE_TEST_TMP "/home";

QString Text(const std::string& path)
{
  return QString::fromStdString(shapetest::ReadFile(path));
}

void Touch(const std::string& path)
{
  fs::create_directories(fs::path(path).parent_path());
  shapetest::WriteFile(path, "");
}

// The label images of the two cases: the engine reads their headers before a run.
QStringList CaseImages()
{
  const std::string data = SHAPE_TEST_TMP "/data";
  pipelinetest::WriteCaseImage(data + "/caseA.mha");
  pipelinetest::WriteCaseImage(data + "/caseB.mha");
  return { QString::fromStdString(data + "/caseA.mha"), QString::fromStdString(data + "/caseB.mha") };
}

// A window with two cases and the output directory out.
void SetUpStudy(TestWindow& t, const std::string& out)
{
  ChooseFiles(t, "Add Data", CaseImages());
  TypeOutputDirectory(t, out);
}

void CheckRecompute(TestWindow& t, const char* stage)
{
  Find<QCheckBox>(Find<QWidget>(t.window.get(), "Recompute: "), stage)->setChecked(true);
}

// The outputs of a finished first study of caseA and caseB.
void MakeFinishedStudy(const std::string& out)
{
  Touch(out + "/Quorrax_Param.txt");
  for (const std::string base : { "caseA", "caseB" })
  {
    Touch(out + "/Mesh/PostProcess/" + base + "_pp.gipl.gz");
    Touch(out + "/Mesh/KORVEL/" + base + "_pp_surf.meta");
    Touch(out + "/Mesh/KORVEL/" + base + "_pp_surfKORVEL_procalign.meta");
  }
  Touch(out + "/Stats/meshList.txt");
  Touch(out + "/Stats/meshList_pValues.txt");
  Touch(out + "/Stats/notes.txt");
  Touch(out + "/Pics/QC_phi.1.jpg");
}

QStringList LogLines(TestWindow& t)
{
  return Find<QPlainTextEdit>(t.window.get(), "RunLog")->toPlainText().split('\n');
}

QString RunState(TestWindow& t)
{
  return Find<QPlainTextEdit>(t.window.get(), "RunState")->toPlainText();
}

} // namespace

class QuorraxComputeTest : public QObject
{
  Q_OBJECT
private slots:
  void init() { ResetBatchMakeRuns(); }
  void computeThenChooseANewStudy();
  void aRunLeavesTheWindowAnswering();
  void failedRunsSayWhy();
  void closingDuringARunAsksAndStopsIt();
  void theStopQuestionFollowsTheEndOfTheRun();
  void aFailedRunKeepsTheWindowSize();
  void anOrdinaryRunOfStudyTwoRewritesItsOwnFile();
  void recomputeDeletesWhatIsChosen();
  void recomputeWithAnOutputThatCannotMoveDeletesNothing();
  void theRecomputeQuestionSaysWhatEachChoiceDoes();
  void aChangedSettingRunsOnlyWithItsRecomputation();
  void refusedStudiesWriteNothing();
  void qualityControlBrowser();
};

void QuorraxComputeTest::computeThenChooseANewStudy()
{
  const std::string out = ScratchDir("out");
  TestWindow t;
  TypeOutputDirectory(t, out);
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QCOMPARE(t.dialogs->Texts(), QStringList{ "No data Selected..." });
  QCOMPARE(Tree(out), QStringList());

  // A first Compute in an empty folder runs study 1 at once.
  ChooseFiles(t, "Add Data", CaseImages());
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QCOMPARE(t.dialogs->shown.size(), 1);
  QCOMPARE(BatchMakeRuns(), QStringList{ QString::fromStdString("-e " + out + "/Quorrax.bms -p " + kHome +
                                                                 "/BatchMake_Applications") });
  QVERIFY(Text(out + "/Quorrax_Param.txt").contains("Number of Data: 2\n\nData: " + CaseImages()[0] + "\n"));
  QVERIFY(fs::is_directory(out + "/Stats") && fs::is_directory(out + "/Pics"));
  QCOMPARE(t.window->GetEngine().GetStudyState(), 0);

  // With statistics in the study, Compute asks; Cancel does nothing.
  Touch(out + "/Stats/meshList.txt");
  t.dialogs->answers = { Press("Cancel") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QCOMPARE(t.dialogs->shown.size(), 2);
  QCOMPARE(t.dialogs->shown[1].title, QString("Computation"));
  QCOMPARE(t.dialogs->shown[1].text, QString("Statistics already exist for this Study.\n"));
  QCOMPARE(t.dialogs->shown[1].buttons.size(), 3);
  for (const char* button : { "ReCompute", "New Study", "Cancel" })
    QVERIFY2(t.dialogs->shown[1].buttons.contains(button), button);
  QCOMPARE(BatchMakeRuns().size(), 1);

  // "New Study" runs study 2: its parameter file, its folders, its statistics.
  t.dialogs->answers = { Press("New Study") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QCOMPARE(BatchMakeRuns().size(), 2);
  QVERIFY(Text(out + "/Quorrax_Param_2.txt").contains("Number of Data: 2\n"));
  QVERIFY(fs::is_directory(out + "/Stats_2") && fs::is_directory(out + "/Pics_2"));
  const QString script = Text(out + "/Quorrax.bms");
  QVERIFY(script.contains(QString::fromStdString("set(statdir '" + out + "/Stats_2/')\n")));
  QVERIFY(script.contains("set( listfile ${statdir}meshList.txt )\n"));
  QCOMPARE(t.window->GetEngine().GetStudyState(), 0);
}

void QuorraxComputeTest::aRunLeavesTheWindowAnswering()
{
  // The gauge counts the stages of the script the run was given: three a case, two for the
  // quality control, one and one a case for the mean pass, one for the statistics.
  const struct
  {
    const char* what;
    bool qualityControl;
    bool useMean;
    int stages;
  } runs[] = {
    { "the mean pass", false, true, 10 },
    { "quality control", true, false, 9 },
  };
  for (const auto& run : runs)
  {
    if (run.qualityControl && !std::getenv("DISPLAY"))
    {
      qWarning("%s: not run, quality control needs an X display (DISPLAY is not set; scripts/test starts one)", run.what);
      continue;
    }
    const std::string out = ScratchDir("out");
    ResetBatchMakeRuns();
    const FakeMode mode("stages");
    TestWindow t;
    SetUpStudy(t, out);
    Find<QCheckBox>(Find<QWidget>(t.window.get(), "RunOptions"), "Quality Controls")->setChecked(run.qualityControl);
    Find<QCheckBox>(t.window.get(), "Use Mean as the template")->setChecked(run.useMean);
    t.window->show();
    auto* compute = Find<QPushButton>(t.window.get(), "Compute");
    auto* load = Find<QPushButton>(t.window.get(), "Load Study");
    auto* table = Find<QTableWidget>(t.window.get(), "CaseTable");

    // A timer that fires while the run goes on, and sees the study's controls disabled.
    int ticksDuringRun = 0;
    bool studyLockedDuringRun = true;
    QTimer timer;
    connect(&timer, &QTimer::timeout, [&] {
      if (!t.window->IsRunning())
        return;
      ++ticksDuringRun;
      studyLockedDuringRun = studyLockedDuringRun && !compute->isEnabled() && !load->isEnabled() && !table->isEnabled();
    });
    timer.start(10);
    QSignalSpy gauge(Find<QProgressBar>(t.window.get(), "ProgressGauge"), &QProgressBar::valueChanged);
    QSignalSpy finished(t.window.get(), &vtkKWMyWindow::RunFinished);

    Terminal terminal;
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QVERIFY(t.window->IsRunning());
    QCOMPARE(RunState(t), QString("Computing..."));
    // Nothing may change the study or start another run meanwhile.
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QCOMPARE(t.dialogs->Texts(), QStringList{ "A computation is running; wait until it ends." });
    QVERIFY(finished.wait(60000));
    timer.stop();

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QVERIFY(ticksDuringRun > 0);
    QVERIFY(studyLockedDuringRun);
    QVERIFY(compute->isEnabled() && load->isEnabled() && table->isEnabled());
    QCOMPARE(BatchMakeRuns().size(), 1);

    // The log holds every line the child printed, in order, whichever stream it used.
    const QStringList printed = FakeRunLines("stages", CaseImages(), run.qualityControl, run.useMean);
    QCOMPARE(LogLines(t).mid(0, printed.size()), printed);
    QCOMPARE(RunState(t), QString("The computation finished."));

    // The gauge rose stage by stage, never back, and reached 100 only at the end.
    QList<int> values, expected;
    for (const auto& arguments : gauge)
      values << arguments.at(0).toInt();
    for (int done = 1; done < run.stages; ++done)
      expected << 100 * done / run.stages;
    expected << 100;
    QCOMPARE(values, expected);

    // The terminal's last line, as the command-line front end prints it.
    QVERIFY2(QString::fromStdString(terminal.out.str()).endsWith("Computing Quorrax: Done!\n"),
             terminal.out.str().c_str());
    QVERIFY2(terminal.err.str().find("Error:") == std::string::npos, terminal.err.str().c_str());
  }
}

void QuorraxComputeTest::failedRunsSayWhy()
{
  const QString caseA = CaseImages()[0];
  const struct
  {
    const char* mode;
    bool withoutBatchMake;
    QString failure;  // the start of what failed
  } runs[] = {
    // The failing program, its case and its own last message, not the script's summary.
    { "fail", false, "Cleftor failed for the case " + caseA + ": Error: cannot read the image " + caseA },
    { "", true, "BatchMake failed: could not be started: " },
  };
  for (const auto& run : runs)
  {
    const std::string out = ScratchDir("out");
    const FakeMode mode(run.mode);
    TestWindow t;
    SetUpStudy(t, out);
    const std::string path = std::getenv("PATH");
    if (run.withoutBatchMake)
      setenv("PATH", "/nonexistent", 1);
    QSignalSpy finished(t.window.get(), &vtkKWMyWindow::RunFinished);
    Terminal terminal;
    QVERIFY(Invoke(t.window.get(), "Execute"));
    setenv("PATH", path.c_str(), 1);
    QVERIFY(finished.size() == 1 || finished.wait(60000));
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY2(RunState(t).startsWith("The computation failed: " + run.failure), qPrintable(RunState(t)));
    QVERIFY(Find<QProgressBar>(t.window.get(), "ProgressGauge")->value() < 100);
    const QStringList printed = FakeRunLines(run.mode, CaseImages());
    QCOMPARE(LogLines(t).mid(0, printed.size()), printed);
    QVERIFY(Find<QPushButton>(t.window.get(), "Compute")->isEnabled());
    // No "Done!" after a failure: what stopped the study, as the command-line front end says it.
    QVERIFY2(terminal.out.str().find("Computing Quorrax: Done!") == std::string::npos, terminal.out.str().c_str());
    const QString err = QString::fromStdString(terminal.err.str());
    QVERIFY2(err.contains("Error: the study stopped: " + run.failure), qPrintable(err));
  }
}

void QuorraxComputeTest::closingDuringARunAsksAndStopsIt()
{
  const std::string out = ScratchDir("out");
  fs::remove(FakePidsFile());
  const FakeMode mode("hang");
  TestWindow t;
  SetUpStudy(t, out);
  t.window->show();
  QVERIFY(Invoke(t.window.get(), "Execute"));
  // Ready once the child has printed its stage line (it wrote its process ids before).
  QTRY_VERIFY_WITH_TIMEOUT(LogLines(t).contains("Doing Post Processing"), 30000);
  long batchMake = 0;
  long program = 0;
  std::ifstream(FakePidsFile()) >> batchMake >> program;
  QVERIFY(Alive(batchMake) && Alive(program));

  // Kept running, from the Close button and from the window's own close.
  t.dialogs->answers = { Press("Keep Running"), Press("Keep Running") };
  QVERIFY(Invoke(t.window.get(), "CloseWindow"));
  QVERIFY(!t.window->close());
  QCOMPARE(t.dialogs->shown.size(), 2);
  QCOMPARE(t.dialogs->shown[0].title, QString("Computation"));
  QVERIFY(t.window->isVisible() && t.window->IsRunning());

  // Stopped: BatchMake and the program it started (which ignores SIGTERM) are gone.
  t.dialogs->answers = { Press("Stop and Close") };
  {
    Terminal terminal;
    QVERIFY(Invoke(t.window.get(), "CloseWindow"));
    QVERIFY2(terminal.out.str().find("Computing Quorrax: Done!") == std::string::npos, terminal.out.str().c_str());
    QVERIFY2(terminal.err.str().find("Error: the study stopped: the run was stopped from the window") != std::string::npos,
             terminal.err.str().c_str());
  }
  QVERIFY(!t.window->isVisible());
  QVERIFY(!t.window->IsRunning());
  QCOMPARE(RunState(t), QString("The computation was stopped."));
  QTRY_VERIFY_WITH_TIMEOUT(!Alive(batchMake) && !Alive(program), 10000);
}

void QuorraxComputeTest::theStopQuestionFollowsTheEndOfTheRun()
{
  // The run ends by itself while the question whether to stop it is open: the question then asks
  // only whether to close, says how the run ended, and either answer holds.
  for (const QString answer : { "Keep Open", "Close" })
  {
    const std::string out = ScratchDir("out");
    const FakeMode mode("stages");
    TestWindow t;
    SetUpStudy(t, out);
    t.window->show();
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QVERIFY(t.window->IsRunning());
    QString asked, askedAfter;
    QStringList buttons, buttonsAfter;
    t.dialogs->answers = { [&](QDialog& dialog) {
      auto& box = static_cast<QMessageBox&>(dialog);
      asked = box.text();
      for (const QAbstractButton* button : box.buttons())
        buttons << button->text();
      WaitForRun(t.window.get());
      askedAfter = box.text();
      for (const QAbstractButton* button : box.buttons())
        buttonsAfter << button->text();
      // As the user sees it.
      box.show();
      const std::string folder = SHAPE_SCREENSHOT_DIR;
      fs::create_directories(folder);
      box.grab().save(QString::fromStdString(folder + "/Quorrax_StopQuestionAfterTheRun.png"));
      return Press(answer)(dialog);
    } };
    Terminal terminal;
    QVERIFY(Invoke(t.window.get(), "CloseWindow"));
    QCOMPARE(t.dialogs->shown.size(), 1);
    QCOMPARE(asked, QString("A computation is running.\nStop it (and the programs it runs) and close the window?"));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{ "Keep Running", "Stop and Close" }));
    QCOMPARE(askedAfter, QString("The computation finished.\n\nClose the window?"));
    buttonsAfter.sort();
    QCOMPARE(buttonsAfter, (QStringList{ "Close", "Keep Open" }));
    QVERIFY(!t.window->IsRunning());
    QCOMPARE(t.window->isVisible(), answer == "Keep Open");
    // The run finished; it was not stopped.
    QCOMPARE(RunState(t), QString("The computation finished."));
    const QString ending =
      QString("Computing Quorrax: Done!\n") + (answer == "Close" ? "Window closing...\n" : "");
    QVERIFY2(QString::fromStdString(terminal.out.str()).endsWith(ending), terminal.out.str().c_str());
  }
}

void QuorraxComputeTest::aFailedRunKeepsTheWindowSize()
{
  // A case deep in folders: the failure names it twice, many lines long at the window's width.
  std::string data = ScratchDir("data");
  for (int i = 0; i < 8; ++i)
    data += "/a-folder-with-a-long-name-for-the-cases-of-a-study-" + std::to_string(i);
  const QString caseA = QString::fromStdString(data + "/caseA.mha");
  pipelinetest::WriteCaseImage(data + "/caseA.mha");
  const std::string out = ScratchDir("out");
  QSettings().clear();
  QSize size;
  {
    const FakeMode mode("fail");
    TestWindow t;
    t.window->RestoreSettings();
    t.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));
    size = t.window->size();
    const QSize minimum = t.window->minimumSizeHint();
    ChooseFiles(t, "Add Data", { caseA });
    TypeOutputDirectory(t, out);
    Terminal terminal;
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QVERIFY(WaitForRun(t.window.get()));
    QApplication::processEvents();
    // The whole message is there; the window kept its size and asks for no more (a window
    // manager would enlarge it to its minimum), its notebook keeps its height; a screenshot.
    const QString failure = "The computation failed: Cleftor failed for the case " + caseA +
                            ": Error: cannot read the image " + caseA;
    QVERIFY2(RunState(t).startsWith(failure), qPrintable(RunState(t)));
    QCOMPARE(t.window->size(), size);
    QCOMPARE(t.window->minimumSizeHint(), minimum);
    QVERIFY(Find<QWidget>(t.window.get(), "Notebook")->height() >= 550);
    auto* state = Find<QPlainTextEdit>(t.window.get(), "RunState");
    QVERIFY(state->verticalScrollBar()->maximum() > 0); // more lines than it shows: they scroll
    const std::string folder = SHAPE_SCREENSHOT_DIR;
    fs::create_directories(folder);
    QVERIFY(t.window->grab().toImage().save(QString::fromStdString(folder + "/Quorrax_FailedRun.png")));
    QVERIFY(Invoke(t.window.get(), "CloseWindow"));
  }
  // The size the next window starts with is the one the user had.
  TestWindow t;
  t.window->resize(700, 500);
  t.window->RestoreSettings();
  t.window->show();
  QVERIFY(QTest::qWaitForWindowExposed(t.window.get()));
  QCOMPARE(t.window->size(), size);
  QSettings().clear();
}

void QuorraxComputeTest::anOrdinaryRunOfStudyTwoRewritesItsOwnFile()
{
  // Two studies; the second has no statistics yet.
  const std::string out = ScratchDir("out");
  shapetest::WriteFile(out + "/Quorrax_Param.txt", "# study 1\n");
  shapetest::WriteFile(out + "/Quorrax_Param_2.txt", "# study 2\n");
  Touch(out + "/Stats/meshList.txt");
  TestWindow t;
  SetUpStudy(t, out);
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QCOMPARE(t.dialogs->shown.size(), 0);
  QCOMPARE(t.window->GetStudyNumber(), 2);
  QCOMPARE(Text(out + "/Quorrax_Param.txt"), QString("# study 1\n"));
  QVERIFY(Text(out + "/Quorrax_Param_2.txt").startsWith("# Quorrax Parameter File\n"));
  QVERIFY(!fs::exists(out + "/Quorrax_Param_3.txt"));
  QCOMPARE(BatchMakeRuns().size(), 1);
}

void QuorraxComputeTest::recomputeDeletesWhatIsChosen()
{
  const std::string out = ScratchDir("out");
  MakeFinishedStudy(out);
  const QStringList finished = Tree(out);

  // Without a chosen stage: a warning; nothing deleted, nothing run.
  {
    TestWindow t;
    SetUpStudy(t, out);
    t.dialogs->answers = { Press("ReCompute") };
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QCOMPARE(t.dialogs->Texts().last(), QString("Please, Select at least one check box in the Recompute frame."));
    QCOMPARE(Tree(out), finished);
    QCOMPARE(BatchMakeRuns(), QStringList());
    QCOMPARE(t.window->GetEngine().GetStudyState(), 0);
  }

  // "Statistics": the mesh lists and the statistics made from them go; the run writes the
  // statistics block again although the folder still holds a file.
  {
    TestWindow t;
    SetUpStudy(t, out);
    CheckRecompute(t, "Statistics");
    t.dialogs->answers = { Press("ReCompute") };
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QVERIFY(WaitForRun(t.window.get()));
    QCOMPARE(t.dialogs->shown.size(), 1);
    const QStringList now = Tree(out);
    for (const QString& entry : finished)
      QVERIFY2(now.contains(entry) == !entry.startsWith("Stats/meshList"), qPrintable(entry));
    QCOMPARE(BatchMakeRuns().size(), 1);
    QVERIFY(Text(out + "/Quorrax.bms").contains("set( listfile ${statdir}meshList.txt )\n"));
    QCOMPARE(t.window->GetEngine().GetStudyState(), 0);
  }

  // An output that cannot be deleted stops the recomputation before anything is deleted: the
  // other case's output stays, and nothing runs.
  {
    fs::remove(out + "/Mesh/PostProcess/caseA_pp.gipl.gz");
    Touch(out + "/Mesh/PostProcess/caseA_pp.gipl.gz/inside");
    const QStringList before = Tree(out);
    TestWindow t;
    SetUpStudy(t, out);
    CheckRecompute(t, "Pre-Processing");
    CheckRecompute(t, "Statistics");
    t.dialogs->answers = { Press("ReCompute") };
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QVERIFY(!t.window->IsRunning());
    const QString warning = t.dialogs->Texts().last();
    QVERIFY2(warning.contains(QString::fromStdString(out + "/Mesh/PostProcess/caseA_pp.gipl.gz: ")), qPrintable(warning));
    QVERIFY2(warning.contains("nothing is deleted:") && warning.endsWith("\n\nNothing is recomputed."), qPrintable(warning));
    QCOMPARE(Tree(out), before);
    QCOMPARE(BatchMakeRuns().size(), 1);
  }
}

namespace
{

// Makes a file immutable (no rename, no removal, even by its owner) for as long as it lives, where
// the file system and the user's rights allow it.
class ImmutableFile
{
public:
  explicit ImmutableFile(const std::string& path)
    : m_Path(path)
  {
    m_Set = Flag(true);
  }
  ~ImmutableFile()
  {
    if (m_Set)
      Flag(false);
  }
  bool IsSet() const { return m_Set; }

private:
  bool Flag(bool on)
  {
    const int fd = open(m_Path.c_str(), O_RDONLY);
    if (fd < 0)
      return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
  }
  std::string m_Path;
  bool m_Set = false;
};

} // namespace

void QuorraxComputeTest::recomputeWithAnOutputThatCannotMoveDeletesNothing()
{
  // An output that passes every check but cannot be removed (here an immutable file; a busy or
  // read-only mount does the same): the outputs moved aside before it come back, nothing is
  // deleted, nothing runs, and the window says so.
  const std::string out = ScratchDir("out");
  MakeFinishedStudy(out);
  const ImmutableFile immutable(out + "/Mesh/PostProcess/caseB_pp.gipl.gz");
  if (!immutable.IsSet())
    QSKIP("this file system or user cannot make a file immutable");
  const QStringList before = Tree(out);
  TestWindow t;
  SetUpStudy(t, out);
  CheckRecompute(t, "Pre-Processing");
  CheckRecompute(t, "Statistics");
  t.dialogs->answers = { Press("ReCompute") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(!t.window->IsRunning());
  const QString warning = t.dialogs->Texts().last();
  QCOMPARE(warning, QString::fromStdString("Moving the outputs aside before deleting them failed (move 2 of 4, " + out +
                                           "/Mesh/PostProcess/caseB_pp.gipl.gz: Operation not permitted). The 1 output "
                                           "moved before it was put back; nothing is deleted.\n\nNothing is recomputed."));
  QCOMPARE(Tree(out), before);
  QVERIFY(!fs::exists(out + "/.quorrax-recomputation"));
  QCOMPARE(BatchMakeRuns(), QStringList());
  QCOMPARE(t.window->GetEngine().GetStudyState(), 0);
}

void QuorraxComputeTest::theRecomputeQuestionSaysWhatEachChoiceDoes()
{
  const std::string out = ScratchDir("out");
  MakeFinishedStudy(out);
  Touch(out + "/Mesh/KORVEL/caseA_pp_surfKORVEL_procalign_phi.bmp");
  const QString cancel = "Cancel deletes nothing and computes nothing.";
  const QString newStudy = "New Study keeps study 1 as it is and computes study 2 (\"Quorrax_Param_2.txt\", "
                           "\"Stats_2\" and \"Pics_2\"): the outputs that exist are used as they are, and study 2 "
                           "gets statistics (and, with quality control, pages) of its own.";
  const QString recompute = "ReCompute deletes the outputs of the stages checked under \"Recompute: \" on the page "
                            "\"Main Parameters\", then computes study 1 again.\n";
  const QString always = " (ReCompute always makes the statistics again).\n";
  const struct
  {
    QStringList checked;
    bool qualityControl;
    QString says;      // what the question says of ReCompute
    QStringList goes;  // what it lists, and what ReCompute then deletes
  } cases[] = {
    { {}, false,
      "ReCompute: no stage is checked under \"Recompute: \" on the page \"Main Parameters\". Check the stages to make "
      "again first; without one, nothing is deleted or computed.\n",
      {} },
    { { "Pre-Processing", "Spindrel", "Statistics" }, false,
      recompute + "It deletes 6 files (listed in the details): Pre-Processing 2, Spindrel 2, Statistics 2.\n"
                  "It makes again: Pre-Processing, Spindrel, Statistics" + always,
      { "Mesh/KORVEL/caseA_pp_surf.meta", "Mesh/KORVEL/caseB_pp_surf.meta", "Mesh/PostProcess/caseA_pp.gipl.gz",
        "Mesh/PostProcess/caseB_pp.gipl.gz", "Stats/meshList.txt", "Stats/meshList_pValues.txt" } },
    // Without quality control the snapshots and pages go, but are not made again.
    { { "Vantrope", "Quality Controls", "Montage" }, false,
      recompute + "It deletes 4 files (listed in the details): Vantrope 2, Quality Controls 1, Montage 1.\n"
                  "It makes again: Vantrope, Statistics" + always +
        "The quality-control snapshots and pages are deleted but not made again while the \"Quality Controls\" check "
        "beside \"Compute\" is off.\n",
      { "Mesh/KORVEL/caseA_pp_surfKORVEL_procalign.meta", "Mesh/KORVEL/caseA_pp_surfKORVEL_procalign_phi.bmp",
        "Mesh/KORVEL/caseB_pp_surfKORVEL_procalign.meta", "Pics/QC_phi.1.jpg" } },
    { { "Quality Controls", "Montage", "Spindrel" }, true,
      recompute + "It deletes 4 files (listed in the details): Spindrel 2, Quality Controls 1, Montage 1.\n"
                  "It makes again: Spindrel, Statistics, Quality Controls, Montage" + always,
      { "Mesh/KORVEL/caseA_pp_surf.meta", "Mesh/KORVEL/caseA_pp_surfKORVEL_procalign_phi.bmp",
        "Mesh/KORVEL/caseB_pp_surf.meta", "Pics/QC_phi.1.jpg" } },
  };
  for (const auto& c : cases)
  {
    TestWindow t;
    SetUpStudy(t, out);
    for (const QString& stage : c.checked)
      CheckRecompute(t, qPrintable(stage));
    Find<QCheckBox>(Find<QWidget>(t.window.get(), "RunOptions"), "Quality Controls")->setChecked(c.qualityControl);
    t.dialogs->answers = { Press("Cancel") };
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QCOMPARE(t.dialogs->shown.size(), 1);
    const auto& question = t.dialogs->shown[0];
    QCOMPARE(question.text, QString("Statistics already exist for this Study.\n"));
    QCOMPARE(question.informativeText, c.says + "\n" + newStudy + "\n\n" + cancel);
    QStringList listed = question.detailedText.split('\n');
    if (c.goes.isEmpty())
      QCOMPARE(question.detailedText, QString());
    else
    {
      const QString heading = "ReCompute deletes these files of \"" + QString::fromStdString(out) + "/\":";
      QCOMPARE(listed.mid(0, 2), (QStringList{ heading, "" }));
      QCOMPARE(listed.mid(2), c.goes);
    }
  }
  {
    // Stages without outputs yet.
    const std::string early = ScratchDir("early");
    Touch(early + "/Quorrax_Param.txt");
    Touch(early + "/Stats/notes.txt");
    TestWindow t;
    SetUpStudy(t, early);
    CheckRecompute(t, "Spindrel");
    QVERIFY(Invoke(t.window.get(), "Execute"));
    QCOMPARE(t.dialogs->shown.value(0).informativeText,
             recompute + "It deletes no file: the checked stages have no outputs yet.\nIt makes again: Spindrel, "
                         "Statistics" + always + "\n" + newStudy + "\n\n" + cancel);
    QCOMPARE(t.dialogs->shown.value(0).detailedText, QString());
  }

  // What the question lists is what ReCompute deletes.
  const QStringList before = Tree(out);
  TestWindow t;
  SetUpStudy(t, out);
  for (const char* stage : { "Pre-Processing", "Spindrel", "Statistics" })
    CheckRecompute(t, stage);
  QString listed;
  t.dialogs->answers = { [&listed](QDialog& dialog) {
    listed = static_cast<QMessageBox&>(dialog).detailedText();
    // As the user sees it.
    dialog.show();
    const std::string folder = SHAPE_SCREENSHOT_DIR;
    fs::create_directories(folder);
    dialog.grab().save(QString::fromStdString(folder + "/Quorrax_RecomputeQuestion.png"));
    return Press("ReCompute")(dialog);
  } };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  const QStringList after = Tree(out);
  QStringList gone;
  for (const QString& entry : before)
    if (!after.contains(entry))
      gone << entry;
  QCOMPARE(listed.split('\n').mid(2), gone);
}

void QuorraxComputeTest::aChangedSettingRunsOnlyWithItsRecomputation()
{
  // A first run starts the settings record; then the outputs it would have made, against the
  // first case's template and against the mean.
  const std::string out = ScratchDir("out");
  TestWindow t;
  SetUpStudy(t, out);
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QVERIFY(Text(out + "/Quorrax_Settings.txt").contains("\ndegree: 15\n"));
  for (const std::string base : { "caseA", "caseB" })
    for (const std::string& output : { "Mesh/PostProcess/" + base + "_pp.gipl.gz", "Mesh/KORVEL/" + base + "_pp_surf.meta",
                                      "Mesh/KORVEL/" + base + "_pp_para.meta", "Mesh/KORVEL/" + base + "_pp_surfKORVEL.coef",
                                      "Mesh/KORVEL/" + base + "_pp_surfKORVEL_procalign.meta",
                                      "Mesh/KORVEL/" + base + "_pp_surf_tMeanKORVEL_procalign.meta" })
      Touch(out + "/" + output);
  for (const char* output : { "Template/caseA_pp_surfKORVEL.coef", "Template/meshList.txt", "Template/meshList_meanAll.meta",
                              "Stats/meshList.txt", "Stats/meshList_meanAll.meta" })
    Touch(out + "/" + output);
  const QStringList made = Tree(out);
  Find<QSpinBox>(t.window.get(), "KORVEL Degree value:")->setValue(6);

  // Refused, with the engine's message, and nothing written or deleted: a new study (which would
  // take the expansions as they are), and a recomputation that leaves the expansions.
  const QString conflict = "Degree: 15 → 6; outputs made with 15: Vantrope (";
  t.dialogs->answers = { Press("New Study") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  CheckRecompute(t, "Spindrel");
  t.dialogs->answers = { Press("ReCompute") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QCOMPARE(t.dialogs->shown.size(), 4);
  for (const int refusal : { 1, 3 })
  {
    const QString text = t.dialogs->shown[refusal].text;
    QVERIFY2(text.startsWith("The study cannot be computed:\n\n" + conflict), qPrintable(text));
    QVERIFY2(text.contains("Recompute"), qPrintable(text));
  }
  QCOMPARE(Tree(out), made);
  QCOMPARE(BatchMakeRuns().size(), 1);

  // Recomputing the expansion resolves it: its outputs go (with the templates made from the
  // data), and so do the statistics, which the degree concerns too and which a recomputation
  // makes again (were the run to fail before them, none would be left looking new); the others
  // stay, the run starts and the record takes the new degree.
  Find<QCheckBox>(Find<QWidget>(t.window.get(), "Recompute: "), "Spindrel")->setChecked(false);
  CheckRecompute(t, "Vantrope");
  t.dialogs->answers = { Press("ReCompute") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QCOMPARE(t.dialogs->shown.size(), 5);
  // The question said so.
  const QString said = t.dialogs->shown[4].informativeText;
  QVERIFY2(said.contains("It deletes 11 files (listed in the details): Vantrope 9, Statistics 2 (a changed setting "
                         "concerns them).\n"),
           qPrintable(said));
  QCOMPARE(BatchMakeRuns().size(), 2);
  QCOMPARE(RunState(t), QString("The computation finished."));
  const QStringList now = Tree(out);
  for (const QString& output : made)
  {
    const bool gone = output.contains("KORVEL.coef") || output.contains("_procalign") ||
                      output.startsWith("Template/meshList") || output.startsWith("Stats/meshList");
    QVERIFY2(now.contains(output) == !gone, qPrintable(output));
  }
  QVERIFY(Text(out + "/Quorrax_Settings.txt").contains("\ndegree: 6\n"));

  // With the record brought up to date (and the statistics a real run makes), a new study runs.
  for (const char* output : { "Stats/meshList.txt", "Stats/meshList_meanAll.meta" })
    Touch(out + "/" + output);
  t.dialogs->answers = { Press("New Study") };
  QVERIFY(Invoke(t.window.get(), "Execute"));
  QVERIFY(WaitForRun(t.window.get()));
  QCOMPARE(t.dialogs->shown.size(), 6);
  QCOMPARE(BatchMakeRuns().size(), 3);
}

void QuorraxComputeTest::refusedStudiesWriteNothing()
{
  const std::string root = ScratchDir("refused");
  fs::create_directories(root + "/out");
  fs::create_directories(root + "/other");
  Touch(root + "/other/Quorrax_Param.txt");
  Touch(root + "/other/Stats/meshList.txt");
  const struct
  {
    std::string outputDirectory;
    bool userTemplate;
    QString warning;
  } studies[] = {
    // A folder typed with a pattern character reaches no folder, nor the ones it would match.
    { root + "/o*", false, "holds \"*\"" },
    { root + "/missing", false, "does not exist" },
    { "", false, "The output directory is empty." },
    { root + "/out", true, "The study cannot be computed:\n\nThe flip template is empty.\nThe registration template is empty." },
  };
  for (const auto& study : studies)
  {
    TestWindow t;
    SetUpStudy(t, study.outputDirectory);
    if (study.userTemplate)
      Find<QCheckBox>(t.window.get(), "Template")->click();
    CheckRecompute(t, "Statistics");
    for (const char* action : { "Execute", "Recompute", "NewStudy" })
      QVERIFY(Invoke(t.window.get(), action));
    QCOMPARE(t.dialogs->shown.size(), 3);
    for (const auto& shown : t.dialogs->shown)
      QVERIFY2(shown.text.contains(study.warning), qPrintable(shown.text));
  }
  QCOMPARE(Tree(root), (QStringList{ "other/", "other/Quorrax_Param.txt", "other/Stats/", "other/Stats/meshList.txt", "out/" }));
  QCOMPARE(BatchMakeRuns(), QStringList());
}

void QuorraxComputeTest::qualityControlBrowser()
{
  const std::string out = ScratchDir("out");
  Touch(out + "/Quorrax_Param.txt");
  TestWindow t;
  TypeOutputDirectory(t, out);
  QVERIFY(Invoke(t.window.get(), "DisplayQC"));
  QCOMPARE(t.dialogs->Texts(), QStringList{ "No Quality Controls in this Output Directory..." });
  QVERIFY(!t.window->GetQCBrowser());

  // Two small pages of study 1, and a page of another study that is not listed.
  fs::create_directories(out + "/Pics");
  QImage phi(40, 20, QImage::Format_RGB32);
  phi.fill(Qt::red);
  QVERIFY(phi.save(QString::fromStdString(out + "/Pics/QC_phi.1.jpg")));
  QImage theta(30, 10, QImage::Format_RGB32);
  theta.fill(Qt::blue);
  QVERIFY(theta.save(QString::fromStdString(out + "/Pics/QC_theta.1.jpg")));
  fs::create_directories(out + "/Pics_2");
  QVERIFY(phi.save(QString::fromStdString(out + "/Pics_2/QC_phi.1.jpg")));

  t.window->show();
  QVERIFY(Invoke(t.window.get(), "DisplayQC"));
  QuorraxQCBrowser* browser = t.window->GetQCBrowser();
  QVERIFY(browser && browser->isVisible());
  QTableWidget* phiList = browser->GetPhiList();
  QTableWidget* thetaList = browser->GetThetaList();
  QCOMPARE(phiList->rowCount(), 1);
  QCOMPARE(phiList->item(0, 0)->text(), QString::fromStdString(out + "/Pics/QC_phi.1.jpg"));
  QCOMPARE(thetaList->rowCount(), 1);
  QCOMPARE(thetaList->item(0, 0)->text(), QString::fromStdString(out + "/Pics/QC_theta.1.jpg"));
  // The first phi page is shown at once, scaled to its panel with its proportions.
  QCOMPARE(browser->GetImage()->GetPage().size(), QSize(40, 20));
  QVERIFY(QTest::qWaitForWindowExposed(browser));
  const QSize shown = browser->GetImage()->pixmap(Qt::ReturnByValue).size();
  const QSize panel = browser->GetImage()->contentsRect().size();
  QVERIFY2(shown.width() <= panel.width() && shown.height() <= panel.height(), qPrintable(QString("%1x%2").arg(shown.width()).arg(shown.height())));
  QVERIFY(shown.width() == panel.width() || shown.height() == panel.height());
  QVERIFY(std::abs(shown.width() - 2 * shown.height()) <= 2);

  // Nothing selected: nothing changes.
  QVERIFY(Invoke(t.window.get(), "DisplayThetaQCSelected"));
  QCOMPARE(browser->GetShownFile(), phiList->item(0, 0)->text());

  // A double click on the theta page shows it.
  const QPoint cell = thetaList->visualItemRect(thetaList->item(0, 0)).center();
  QTest::mouseClick(thetaList->viewport(), Qt::LeftButton, {}, cell);
  QTest::mouseDClick(thetaList->viewport(), Qt::LeftButton, {}, cell);
  QCOMPARE(browser->GetShownFile(), thetaList->item(0, 0)->text());
  QCOMPARE(browser->GetImage()->GetPage().size(), QSize(30, 10));

  // By name, the selected phi page; a page that cannot be read says so in its place.
  phiList->setCurrentCell(0, 0);
  QVERIFY(Invoke(t.window.get(), "DisplayPhiQCSelected"));
  QCOMPARE(browser->GetShownFile(), phiList->item(0, 0)->text());
  shapetest::WriteFile(out + "/Pics/QC_phi.1.jpg", "not a picture");
  QVERIFY(Invoke(t.window.get(), "DisplayPhiQCSelected"));
  QVERIFY(browser->GetImage()->text().startsWith("Cannot read "));

  // Each opening makes a new browser.
  QVERIFY(Invoke(t.window.get(), "DisplayQC"));
  QVERIFY(t.window->GetQCBrowser() != browser);
}

QUORRAX_TEST_MAIN(QuorraxComputeTest)
#include "QuorraxComputeTest.moc"
