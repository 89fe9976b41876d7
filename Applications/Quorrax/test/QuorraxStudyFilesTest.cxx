// The pipeline window's study files: every widget into the parameter file and back, loading
// into a filled table, refused loads and saves, and the output directory's checks.

#include "PipelineTestUtil.h"
#include "QuorraxTestUtil.h"
#include "QuorraxWidgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>

#include <filesystem>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
using namespace quorraxtest;

namespace
{

// In the tests here column 0 is the path, 1 the scale factor, 2 group A and 3 group B. Rows count
// from 0, so row 1 is the one the window's messages call case 2.
QTableWidget* Table(TestWindow& t)
{
  return Find<QTableWidget>(t.window.get(), "CaseTable");
}

// Gives the parent for a narrower search, so that a label is looked up on one page instead of in
// the whole window.
QWidget* Page(TestWindow& t, const char* name)
{
  return Find<QWidget>(t.window.get(), name);
}

// The parameter file of the study that FillEveryWidget sets up.
std::string ExpectedStudyFile(const std::string& out)
{
  // This text mirrors the steps of FillEveryWidget, so the two have to change together. A few
  // values come from the window's initial state instead of a step there: sy stays 0.5, the first
  // case keeps the scale 1, and paraOut2 is 1 although only "paraOut (template)" is clicked.
  return "# Quorrax Parameter File\n\n"
         "OutputDirectory: " + out + "\n"
         "Number of Data: 3\n\n"
         "Data: /data/g1/caseA.gipl.gz\nGroupA: 1\nGroupB: 0\nScale: 1\n\n"
         "Data: /data/g2/caseB.nii\nGroupA: 0\nGroupB: 1\nScale: 1.25\n\n"
         "Data: /data/caseC.mha\nGroupA: 1\nGroupB: 0\nScale: 0.8\n\n"
         "Condor: 1\n\n"
         "# Main Parameters\n\n"
         "# Cleftor\n# Enforced spacing: \nsx: 0.25\nsy: 0.5\nsz: 1\nLabel State: 1\nLabel Value: 3\n\n"
         "# Spindrel\nNumber of iterations: 500\n\n"
         "# Vantrope\nSubdivLevel value: 12\nKORVEL Degree value: 8\n\n"
         "# Sternwell\nNumber of permutations: 1000\nScale Enabling: 1\nGenerate QC: 1\n\n"
         "# Advanced Parameters\n\n"
         "# Cleftor\nGaussian filtering: 1\nVariancebox_x: 1.5\nVariancebox_y: 2\nVariancebox_z: 2.5\n\n"
         "# Spindrel\n\n"
         "# Vantrope\n# Template: \nTemplate State: 1\nTemplateM State: 0\n"
         "flipTemplate: /data/tmpl/flip.coef\nregTemplate: /data/tmpl/reg.meta\n"
         "paraOut1: 1\nparaOut2: 1\n"
         "# Final Flip: \nNone: 0\nX: 0\nY: 0\nZ: 0\nXY: 0\nYZ: 1\nXZ: 0\nXYZ: 0\n\n"
         "# Sternwell\nsignLevel: 0.05\nsignSteps: 100\n";
}

// Sets every widget away from its initial value, as a user would.
void FillEveryWidget(TestWindow& t, const std::string& out)
{
  TypeOutputDirectory(t, out);
  ChooseFiles(t, "Add Data", { "/data/g1/caseA.gipl.gz", "/data/g2/caseB.nii", "/data/caseC.mha" });
  QTableWidget* table = Table(t);
  // Only the group A box is cleared, yet the file is expected to hold GroupA: 0 and GroupB: 1 for
  // caseB: leaving one group puts the case into the other.
  table->item(1, 2)->setCheckState(Qt::Unchecked); // group B
  Find<QCheckBox>(t.window.get(), "Enable Scale (Editing+Analysis)")->click();
  table->item(1, 1)->setData(Qt::EditRole, 1.25);
  table->item(2, 1)->setData(Qt::EditRole, 0.8);

  QWidget* main = Page(t, "Main Parameters");
  Find<QDoubleSpinBox>(main, "sx:")->setValue(0.25);
  Find<QDoubleSpinBox>(main, "sz:")->setValue(1);
  Find<QCheckBox>(main, "Label Number")->click();
  Find<QSpinBox>(main, "Value:")->setValue(3);
  Find<QSpinBox>(main, "Number of iterations:")->setValue(500);
  Find<QSpinBox>(main, "SubdivLevel value:")->setValue(12);
  Find<QSpinBox>(main, "KORVEL Degree value:")->setValue(8);
  Find<QSpinBox>(main, "Number of permutations:")->setValue(1000);
  QWidget* right = Find<QWidget>(t.window.get(), "RightColumn");
  Find<QCheckBox>(right, "Quality Controls")->click();
  Find<QCheckBox>(right, "Condor")->click();

  QWidget* advanced = Page(t, "Advanced Parameters");
  Find<QCheckBox>(advanced, "Gaussian filtering")->click();
  Find<QDoubleSpinBox>(advanced, "Variance of Gauss filter (x):")->setValue(1.5);
  Find<QDoubleSpinBox>(advanced, "Variance of Gauss filter (y):")->setValue(2);
  Find<QDoubleSpinBox>(advanced, "Variance of Gauss filter (z):")->setValue(2.5);
  // Qt ignores click() on a disabled button, so the template is switched on before the two file
  // buttons are pressed. An ignored click would also leave its file list in the queue for the next
  // file dialog to take.
  Find<QCheckBox>(advanced, "Template")->click();
  ChooseFiles(t, "flipTemplate (coef file):", { "/data/tmpl/flip.coef" });
  ChooseFiles(t, "regTemplate (mesh file):", { "/data/tmpl/reg.meta" });
  // A click toggles. This box starts ticked, so the click clears it and the file says TemplateM
  // State: 0, while "Template" starts cleared and ends as Template State: 1.
  Find<QCheckBox>(advanced, "Use Mean as the template")->click();
  Find<QCheckBox>(advanced, "paraOut (template)")->click();
  // Radio buttons exclude each other: this one turns YZ to 1 and leaves the other seven flip keys
  // at 0.
  Find<QRadioButton>(advanced, "flip along axes of y & z")->click();
  Find<QDoubleSpinBox>(advanced, "signLevel: ")->setValue(0.05);
  Find<QSpinBox>(advanced, "signSteps:")->setValue(100);
}

// Runs fn with the standard output captured.
template <class Fn>
std::string StandardOutput(Fn fn)
{
  // Only text written through std::cout of this process is caught; printf and child processes
  // bypass the swapped buffer. The old buffer has to be back before out is destroyed, or std::cout
  // would keep pointing at a dead one.
  std::ostringstream out;
  std::streambuf* old = std::cout.rdbuf(out.rdbuf());
  fn();
  std::cout.rdbuf(old);
  return out.str();
}

} // namespace

// Qt Test runs each private slot as one test, in the order of declaration. The tests do not depend
// on each other, since each makes its own windows and its own scratch folder. Because the class is
// declared in a .cxx file, its moc output has to be included at the end of that file.
class QuorraxStudyFilesTest : public QObject
{
  Q_OBJECT
private slots:
  void saveWritesEveryWidgetAndLoadShowsItAgain();
  void loadReplacesTheRowsAndTellsWhatItChanged();
  void refusedLoadsChangeNothing();
  void keysTheFileLacksKeepTheWindowsValues();
  void failedSavesAreReported();
  void outputDirectoryIsChecked();
};

// A round trip in four steps: widgets to file, file to the widgets of a second window, that window
// to a second file, and finally the file through the engine alone. Comparing whole files also
// covers the widgets that are not looked at one by one.
void QuorraxStudyFilesTest::saveWritesEveryWidgetAndLoadShowsItAgain()
{
  const std::string dir = ScratchDir("study");
  const std::string out = dir + "/out";
  fs::create_directories(out);
  TestWindow t;
  FillEveryWidget(t, out);

  // "study1" and "study1.txt" both write study1.txt.
  const std::string output = StandardOutput([&] { ChooseFiles(t, "Save Study", { QString::fromStdString(dir + "/study1") }); });
  // One click must announce one save, so the count is compared with 1 instead of just looking for
  // the text.
  QCOMPARE(QString::fromStdString(output).count("Save Parameter File\n"), 1);
  QCOMPARE(QString::fromStdString(shapetest::ReadFile(dir + "/study1.txt")), QString::fromStdString(ExpectedStudyFile(out)));
  // The first result is removed so that the second save has to create the file itself; a leftover
  // would hide a save that wrote nothing or chose another name.
  fs::remove(dir + "/study1.txt");
  ChooseFiles(t, "Save Study", { QString::fromStdString(dir + "/study1.txt") });
  // The whole folder is listed, so a stray "study1" without its ending, a "study1.txt.txt" or a
  // temporary file would fail here.
  QCOMPARE(Tree(dir), (QStringList{ "out/", "study1.txt" }));
  // The template buttons take on the name of the chosen file, as "flip.coef" below shows; the
  // study buttons have to keep their label.
  QCOMPARE(Find<QPushButton>(t.window.get(), "Save Study")->text(), QString("Save Study"));
  QCOMPARE(t.dialogs->shown.size(), 0);

  // A fresh window shows the study again, and saves it byte for byte.
  TestWindow fresh;
  ChooseFiles(fresh, "Load Study", { QString::fromStdString(dir + "/study1.txt") });
  QCOMPARE(fresh.dialogs->shown.size(), 0);
  QCOMPARE(Find<QPushButton>(fresh.window.get(), "Load Study")->text(), QString("Load Study"));
  QCOMPARE(Find<QLineEdit>(fresh.window.get(), "OutputDirectoryEntry")->text(), QString::fromStdString(out));
  QTableWidget* table = Table(fresh);
  QCOMPARE(table->rowCount(), 3);
  QCOMPARE(table->item(1, 0)->text(), QString("/data/g2/caseB.nii"));
  QCOMPARE(table->item(1, 1)->text(), QString("1.25"));
  QCOMPARE(table->item(1, 2)->checkState(), Qt::Unchecked);
  QCOMPARE(table->item(1, 3)->checkState(), Qt::Checked);
  // The file carries Scale Enabling: 1, so loading has to unlock the scale cells as well as fill
  // them.
  QVERIFY(table->item(1, 1)->flags() & Qt::ItemIsEditable);
  QWidget* advanced = Page(fresh, "Advanced Parameters");
  for (const char* check : { "Template", "Gaussian filtering", "paraOut (other cases)" })
    QVERIFY2(Find<QCheckBox>(advanced, check)->isChecked(), check);
  QVERIFY(Find<QCheckBox>(Page(fresh, "Main Parameters"), "Label Number")->isChecked());
  QVERIFY(Find<QSpinBox>(Page(fresh, "Main Parameters"), "Value:")->isEnabled());
  auto* flip = Find<QuorraxFileButton>(advanced, "flipTemplate (coef file):");
  // The button keeps the full path for the file but shows only the last part, so the two are
  // compared separately.
  QCOMPARE(flip->GetFileName(), QString("/data/tmpl/flip.coef"));
  QCOMPARE(flip->text(), QString("flip.coef"));
  QVERIFY(flip->isEnabled());
  QCOMPARE(Find<QuorraxFileButton>(advanced, "regTemplate (mesh file):")->GetFileName(), QString("/data/tmpl/reg.meta"));
  ChooseFiles(fresh, "Save Study", { QString::fromStdString(dir + "/again.txt") });
  QCOMPARE(shapetest::ReadFile(dir + "/again.txt"), shapetest::ReadFile(dir + "/study1.txt"));

  // The file is the engine's: the engine reads it and writes the same bytes.
  QuorraxComputation engine;
  // Both engine calls return 0 on success.
  QCOMPARE(engine.ReadFile((dir + "/study1.txt").c_str()), 0);
  QCOMPARE(engine.WriteFile((dir + "/engine.txt").c_str()), 0);
  QCOMPARE(shapetest::ReadFile(dir + "/engine.txt"), shapetest::ReadFile(dir + "/study1.txt"));
}

// Loading replaces the table instead of adding to it, and values that the widgets cannot show are
// adapted and reported, not refused.
void QuorraxStudyFilesTest::loadReplacesTheRowsAndTellsWhatItChanged()
{
  // Two cases, 1000000 permutations, significance steps of 0.01 and flip lines that all carry 0.
  const std::string dir = ScratchDir("load");
  QuorraxComputation engine;
  pipelinetest::FillStudy(engine, dir);
  QCOMPARE(engine.WriteFile((dir + "/two.txt").c_str()), 0);

  TestWindow t;
  // Five rows against the two of the file: the load has to overwrite some rows and drop the rest.
  // Rows that were merely appended would give 7.
  ChooseFiles(t, "Add Data", { "/x/1.nii", "/x/2.nii", "/x/3.nii", "/x/4.nii", "/x/5.nii" });
  ChooseFiles(t, "Load Study", { QString::fromStdString(dir + "/two.txt") });
  QTableWidget* table = Table(t);
  QCOMPARE(table->rowCount(), 2);
  QCOMPARE(table->item(0, 0)->text(), QString("/data/c/caseA.gipl.gz"));
  QCOMPARE(table->item(1, 0)->text(), QString("/data/c/caseB.nii"));

  // No answer is queued, so the dialog returns Rejected, and the study is loaded all the same: the
  // message informs and does not ask.
  QCOMPARE(t.dialogs->shown.size(), 1);
  const QString text = t.dialogs->shown[0].text;
  // 1e+06 is the file's 1000000 in the stream's short form. The window shows 100000 in its place,
  // and the fraction 0.01 becomes 1 in the whole-number box for signSteps.
  QVERIFY2(text.contains("Number of permutations: 1e+06 is shown as 100000\n"), qPrintable(text));
  QVERIFY2(text.contains("signSteps: 0.01 is shown as 1\n"), qPrintable(text));
  // Exactly two lines, so a third setting that had been altered, or reported without need, would
  // fail the test.
  QCOMPARE(text.count(" is shown as "), 2);
  // Flip lines that all carry 0 change nothing: the window's "no flip" stays, and is saved.
  for (const QRadioButton* flip : Find<QWidget>(t.window.get(), "Final Flip")->findChildren<QRadioButton*>())
    QVERIFY2(flip->isChecked() == (flip->objectName() == "no flip"), qPrintable(flip->objectName()));
  ChooseFiles(t, "Save Study", { QString::fromStdString(dir + "/saved.txt") });
  QuorraxComputation saved;
  QCOMPARE(saved.ReadFile((dir + "/saved.txt").c_str()), 0);
  // The file that was read had 0 here; the 1 comes from the window's own "no flip" button.
  QCOMPARE(saved.GetFinalFlipN(), 1);
  // The flags are 0 or 1, so a sum of 0 means that each of the three is 0.
  QCOMPARE(saved.GetFinalFlipX() + saved.GetFinalFlipYZ() + saved.GetFinalFlipXYZ(), 0);
  // What the window showed is what gets saved: the original 1000000 is gone after this load and
  // save.
  QCOMPARE(saved.GetNumberOfPermutations(), 100000.0);
}

// Each file differs from a good one in one place, apart from the one that does not exist. A load
// that stopped halfway would leave a mix of the old and the new study, so the table, the output
// directory and a setting are all compared after the refusal.
void QuorraxStudyFilesTest::refusedLoadsChangeNothing()
{
  const std::string dir = ScratchDir("refused");
  QuorraxComputation engine;
  pipelinetest::FillStudy(engine, dir);
  QCOMPARE(engine.WriteFile((dir + "/good.txt").c_str()), 0);
  const std::string good = shapetest::ReadFile(dir + "/good.txt");
  // Changes the first occurrence in a copy of the good text. When the searched text is not there,
  // find gives npos and replace throws std::out_of_range, so a changed file format ends the test
  // instead of quietly testing an unaltered file.
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  shapetest::WriteFile(dir + "/blank.txt", replaced("/data/c/caseB.nii", "/data/my c/caseB.nii"));
  // Three cases are announced but only two follow, so the reader cannot find the third.
  shapetest::WriteFile(dir + "/short.txt", replaced("Number of Data: 2", "Number of Data: 3"));
  shapetest::WriteFile(dir + "/template.txt",
                       replaced("Template State: 0\nTemplateM State: 0\n",
                                "Template State: 1\nTemplateM State: 0\nflipTemplate: /t/f;rm.coef\nregTemplate: /t/r.meta\n"));
  // Values the case table cannot hold (case 2's lines are 11 to 14); the reader refuses the group
  // flags itself.
  shapetest::WriteFile(dir + "/scale.txt", replaced("Scale: 1.25", "Scale: -2"));
  shapetest::WriteFile(dir + "/flags.txt", replaced("GroupA: 0\nGroupB: 1", "GroupA: 5\nGroupB: 7"));
  // Each flag is valid by itself; it is the pair that is refused, so the message names both lines.
  shapetest::WriteFile(dir + "/both.txt", replaced("GroupA: 0\nGroupB: 1", "GroupA: 1\nGroupB: 1"));
  // The base name ends at the first dot and leaves out the folder: /data/c/caseA.gipl.gz and
  // /data/d/caseA.nii both give caseA.
  shapetest::WriteFile(dir + "/names.txt", replaced("/data/c/caseB.nii", "/data/d/caseA.nii"));
  // A whole-number setting that is not whole: refused by the reader QuorraxCLP uses.
  shapetest::WriteFile(dir + "/fraction.txt", replaced("KORVEL Degree value: 12", "KORVEL Degree value: 4.5"));

  // The warning is a part of the message, matched with contains, so the text around it may change
  // freely.
  const struct
  {
    std::string file;
    QString warning;
  } loads[] = {
    { dir + "/missing.txt", "could not be read" },
    { dir + "/short.txt", "could not be read" },
    { dir + "/blank.txt", "The path of case 2 \"/data/my c/caseB.nii\" holds a blank" },
    { dir + "/template.txt", "The flip template \"/t/f;rm.coef\" holds \";\"" },
    { dir + "/scale.txt", "Line 14 (\"Scale: -2\"): the scale factor of case 2 must lie between 0 and 1e+06." },
    { dir + "/flags.txt", "is malformed (line 12): the value \"5\" of \"GroupA\" is not 0 or 1" },
    { dir + "/both.txt", "is malformed (lines 12 and 13): case 2 \"/data/c/caseB.nii\" is in both groups" },
    { dir + "/fraction.txt", "is malformed (line 33): the value \"4.5\" of \"KORVEL Degree value\" is not a whole number" },
    { dir + "/names.txt", "Line 6 (\"Data: /data/c/caseA.gipl.gz\") and line 11 (\"Data: /data/d/caseA.nii\"): cases 1 "
                          "and 2 have the same base name \"caseA\"" },
  };
  for (const auto& load : loads)
  {
    // A new window for each file, so that neither the dialogs nor the values of one refusal reach
    // the next.
    TestWindow t;
    TypeOutputDirectory(t, "/mine");
    ChooseFiles(t, "Add Data", { "/x/mine.nii" });
    ChooseFiles(t, "Load Study", { QString::fromStdString(load.file) });
    QCOMPARE(t.dialogs->shown.size(), 1);
    QVERIFY2(t.dialogs->shown[0].text.contains(load.warning), qPrintable(t.dialogs->shown[0].text));
    QCOMPARE(Table(t)->rowCount(), 1);
    QCOMPARE(Table(t)->item(0, 0)->text(), QString("/x/mine.nii"));
    QCOMPARE(Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry")->text(), QString("/mine"));
    // 20000 is the window's initial value. Had the file been loaded, the box would show 100000, as
    // in the test of the replaced rows.
    QCOMPARE(Find<QSpinBox>(t.window.get(), "Number of permutations:")->value(), 20000);
  }

  // A cancelled dialog loads nothing.
  TestWindow t;
  // An empty list stands for a file dialog that was cancelled. It is reported on the standard
  // output only, without a message box.
  const std::string output = StandardOutput([&] { ChooseFiles(t, "Load Study", {}); });
  QCOMPARE(QString::fromStdString(output), QString("No file selected\n"));
  QCOMPARE(t.dialogs->shown.size(), 0);
}

// A key that is not in the file is no error and does not reset its widget. The test mixes values
// set beforehand with untouched initial ones, and both kinds have to survive the load.
void QuorraxStudyFilesTest::keysTheFileLacksKeepTheWindowsValues()
{
  // A study file without the spacing, permutation, significance, variance, "Use Mean" and final
  // flip keys.
  const std::string dir = ScratchDir("partial");
  QuorraxComputation engine;
  pipelinetest::FillStudy(engine, dir);
  QCOMPARE(engine.WriteFile((dir + "/full.txt").c_str()), 0);
  std::string partial;
  for (const std::string& line : shapetest::Lines(shapetest::ReadFile(dir + "/full.txt")))
  {
    bool lacking = false;
    // The keys are compared with the start of the line only. "X: " therefore drops neither "sx:
    // 0.5" nor "XY: 0", and each flip key needs its own entry, while the open "Variancebox_"
    // covers x, y and z at once.
    for (const char* key : { "sx: ", "sy: ", "sz: ", "Number of permutations: ", "signLevel: ", "signSteps: ",
                             "Variancebox_", "TemplateM State: ", "None: ", "X: ", "Y: ", "Z: ", "XY: ", "YZ: ",
                             "XZ: ", "XYZ: " })
      lacking = lacking || line.rfind(key, 0) == 0;
    if (!lacking)
      partial += line + "\n";
  }
  shapetest::WriteFile(dir + "/partial.txt", partial);

  TestWindow t;
  QWidget* main = Page(t, "Main Parameters");
  QWidget* advanced = Page(t, "Advanced Parameters");
  Find<QDoubleSpinBox>(main, "sx:")->setValue(0.25);
  Find<QSpinBox>(main, "Number of permutations:")->setValue(1000);
  Find<QDoubleSpinBox>(advanced, "signLevel: ")->setValue(0.01);
  Find<QDoubleSpinBox>(advanced, "Variance of Gauss filter (y):")->setValue(3);
  Find<QRadioButton>(advanced, "flip along axis of y")->click();
  ChooseFiles(t, "Load Study", { QString::fromStdString(dir + "/partial.txt") });
  // The full file would bring up a message about its permutations and signSteps; without those
  // keys there is nothing to adapt and nothing to tell.
  QCOMPARE(t.dialogs->shown.size(), 0);

  // What the file holds is loaded; what it lacks is what the window showed.
  QCOMPARE(Table(t)->rowCount(), 2);
  QCOMPARE(Find<QSpinBox>(main, "Number of iterations:")->value(), 500);
  QVERIFY(Find<QCheckBox>(advanced, "paraOut (other cases)")->isChecked());
  QCOMPARE(Find<QDoubleSpinBox>(main, "sx:")->value(), 0.25);
  QCOMPARE(Find<QDoubleSpinBox>(main, "sy:")->value(), 0.5);
  QCOMPARE(Find<QSpinBox>(main, "Number of permutations:")->value(), 1000);
  QCOMPARE(Find<QDoubleSpinBox>(advanced, "signLevel: ")->value(), 0.01);
  // Not set above: 1000 is the initial value, just as 0.5 is for sy and ticked is for "Use Mean as
  // the template".
  QCOMPARE(Find<QSpinBox>(advanced, "signSteps:")->value(), 1000);
  QCOMPARE(Find<QDoubleSpinBox>(advanced, "Variance of Gauss filter (y):")->value(), 3.0);
  QVERIFY(Find<QCheckBox>(advanced, "Use Mean as the template")->isChecked());
  QVERIFY(Find<QRadioButton>(advanced, "flip along axis of y")->isChecked());

  // Saving writes them.
  ChooseFiles(t, "Save Study", { QString::fromStdString(dir + "/saved.txt") });
  const QString saved = QString::fromStdString(shapetest::ReadFile(dir + "/saved.txt"));
  // The leading line break ties each text to the start of a line; without it "Y: 1" would also be
  // found inside "XY: 1".
  for (const char* line : { "\nsx: 0.25\nsy: 0.5\nsz: 0.5\n", "\nNumber of permutations: 1000\n", "\nsignLevel: 0.01\n",
                            "\nsignSteps: 1000\n", "\nVariancebox_y: 3\n", "\nTemplateM State: 1\n", "\nY: 1\n",
                            "\nNumber of iterations: 500\n" })
    QVERIFY2(saved.contains(line), line);
}

// One save fails on the study itself and one on the target path. Each has to give exactly one
// message and leave nothing on the disk.
void QuorraxStudyFilesTest::failedSavesAreReported()
{
  const std::string dir = ScratchDir("save");
  // In the first case the path is writable and only the output directory is at fault; in the
  // second the directory exists but the folder of the file does not, and saving must not create
  // it.
  const struct
  {
    std::string outputDirectory;
    std::string file;
    QString warning;
  } saves[] = {
    { "", dir + "/a.txt", "The output directory is empty." },
    { dir, dir + "/missing/a.txt", "could not be written to" },
  };
  for (const auto& save : saves)
  {
    TestWindow t;
    TypeOutputDirectory(t, save.outputDirectory);
    ChooseFiles(t, "Add Data", { "/x/a.nii" });
    ChooseFiles(t, "Save Study", { QString::fromStdString(save.file) });
    QCOMPARE(t.dialogs->shown.size(), 1);
    QVERIFY2(t.dialogs->shown[0].text.contains(save.warning), qPrintable(t.dialogs->shown[0].text));
    QVERIFY(!fs::exists(save.file));
  }
  // Stricter than the check of the file itself: no folder "missing" and no temporary file may
  // remain either.
  QCOMPARE(Tree(dir), QStringList());
}

void QuorraxStudyFilesTest::outputDirectoryIsChecked()
{
  const std::string dir = ScratchDir("directory");
  fs::create_directories(dir + "/a b");
  fs::create_directories(dir + "/out");
  TestWindow t;
  ChooseFiles(t, "OutputDirectoryButton", { QString::fromStdString(dir + "/a b") });
  // value(0) gives an empty record when no dialog was shown, so the check fails instead of reading
  // past the end of the list.
  QVERIFY(t.dialogs->shown.value(0).text.contains("The output directory \"" + QString::fromStdString(dir) +
                                                  "/a b\" holds a blank"));
  auto* entry = Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry");
  // The refused folder must not reach the entry, which stays empty as in a new window.
  QCOMPARE(entry->text(), QString());
  ChooseFiles(t, "OutputDirectoryButton", { QString::fromStdString(dir + "/out") });
  QCOMPARE(entry->text(), QString::fromStdString(dir + "/out"));
  // The choice reaches the engine at once, without a save or a run.
  QCOMPARE(std::string(t.window->GetEngine().GetOutputDirectory()), dir + "/out");
  QCOMPARE(Find<QPushButton>(t.window.get(), "OutputDirectoryButton")->text(), QString());
  // Still the one message from the folder with a blank; the accepted folder added none.
  QCOMPARE(t.dialogs->shown.size(), 1);
}

QUORRAX_TEST_MAIN(QuorraxStudyFilesTest)
#include "QuorraxStudyFilesTest.moc"
