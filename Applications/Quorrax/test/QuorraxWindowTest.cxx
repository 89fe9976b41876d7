// The pipeline window's layout: enabling rules, the case table and its columns, closing, and a
// screenshot of each page.

#include "QuorraxTestUtil.h"
#include "QuorraxWidgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

using namespace quorraxtest;

namespace
{

// Each call searches the window's children again. The result is null until CreateWidget has built
// the table; a TestWindow comes already created, so callers use the pointer unchecked.
QTableWidget* Table(vtkKWMyWindow* w)
{
  return Find<QTableWidget>(w, "CaseTable");
}

// The values the gauge took while fn ran.
template <class Fn>
QList<int> GaugeValues(vtkKWMyWindow* w, Fn fn)
{
  // The spy has to exist before fn runs, because it records only what is emitted during its own
  // life. valueChanged is emitted for a real change only: setting 0 on a gauge that stands at 0
  // leaves no entry.
  QSignalSpy spy(Find<QProgressBar>(w, "ProgressGauge"), &QProgressBar::valueChanged);
  fn();
  QList<int> values;
  for (const auto& arguments : spy)
    values << arguments.at(0).toInt();
  return values;
}

// Goes through the button's own picker and signal instead of calling the window's slot, so the
// checks between choosing and adding run as they do for a user. An empty list stands for a
// cancelled picker.
void AddData(TestWindow& t, const QStringList& files)
{
  ChooseFiles(t, "Add Data", files);
}

} // namespace

// QtTest runs the private slots as test functions, in the order of their declaration. They build
// their own TestWindow objects, so no widget state passes from one to the next; QSettings is the
// store that outlives a window, which is why the settings test clears it at both ends.
class QuorraxWindowTest : public QObject
{
  Q_OBJECT
private slots:
  void checkButtonsEnableWhatDependsOnThem();
  void qualityControlsCheckDrivesParaOutOneWay();
  void scaleColumnFollowsEnableScale();
  void addDataAppendsRowsWithTheGaugeSequence();
  void addDataRefusesTheWholeSelection();
  void groupCellsStayOpposite();
  void removeAndClearData();
  void addAndRemoveColumns();
  void createWidgetOnceAndCloseWindow();
  void warningsOfferOK();
  void entriesUseTheWindowFont();
  void settingsOnlyWhenRestored();
  void screenshotsOfThePages();
};

void QuorraxWindowTest::checkButtonsEnableWhatDependsOnThem()
{
  TestWindow t;
  // The lookups are scoped to a page because labels double as object names and some of them recur
  // in the window: "Cleftor", for example, names a frame on both parameter pages.
  QWidget* main = Find<QWidget>(t.window.get(), "Main Parameters");
  QWidget* advanced = Find<QWidget>(t.window.get(), "Advanced Parameters");
  const struct
  {
    QWidget* page;
    const char* check;
    QStringList dependents;
  } rules[] = {
    { main, "Label Number", { "Value:" } },
    { advanced, "Gaussian filtering",
      { "Variance of Gauss filter (x):", "Variance of Gauss filter (y):", "Variance of Gauss filter (z):" } },
    { advanced, "Template", { "flipTemplate (coef file):", "regTemplate (mesh file):" } },
  };
  for (const auto& rule : rules)
  {
    auto* check = Find<QCheckBox>(rule.page, rule.check);
    QVERIFY2(check, rule.check);
    QVERIFY(!check->isChecked());
    // The first pass tests the state right after creation, without a click; the second switches on
    // and the third off again, so a rule that works in one direction only is caught.
    for (bool on : { false, true, false })
    {
      // click() flips the box, so it is called only when the state differs from the wanted one. In
      // the first pass nothing is clicked.
      if (check->isChecked() != on)
        check->click();
      for (const QString& name : rule.dependents)
      {
        // The spin boxes and file buttons carry their row's label as object name, while the QLabel
        // that the form makes has none, so the label text finds the field itself.
        auto* dependent = Find<QWidget>(rule.page, name);
        QVERIFY2(dependent, qPrintable(name));
        QVERIFY2(dependent->isEnabled() == on, qPrintable(QString("%1 with %2 %3").arg(name, rule.check).arg(on)));
      }
    }
  }
}

void QuorraxWindowTest::qualityControlsCheckDrivesParaOutOneWay()
{
  TestWindow t;
  // The search starts at the right column because the "Recompute: " group of the main page has a
  // check box of the same name. The column's push button "Quality Controls" does not match either,
  // as Find also asks for the type.
  auto* qc = Find<QCheckBox>(Find<QWidget>(t.window.get(), "RightColumn"), "Quality Controls");
  auto* paraOut = Find<QCheckBox>(t.window.get(), "paraOut (other cases)");
  QVERIFY(qc && paraOut);
  qc->click();
  QVERIFY(paraOut->isChecked());
  qc->click();
  QVERIFY(!paraOut->isChecked());
  // Now the follower is clicked alone. A two-way connection would check "Quality Controls" as
  // well.
  paraOut->click();
  QVERIFY(paraOut->isChecked());
  QVERIFY(!qc->isChecked());
  // Unchecking "Quality Controls" later takes paraOut with it again.
  qc->click();
  // The click before this one turned "Quality Controls" on while paraOut was already on, which
  // changes nothing there; this one turns it off and must take paraOut along, although paraOut was
  // set by hand.
  qc->click();
  QVERIFY(!paraOut->isChecked());
}

void QuorraxWindowTest::scaleColumnFollowsEnableScale()
{
  TestWindow t;
  AddData(t, { "/data/a.nii", "/data/b.nii" });
  auto* enable = Find<QCheckBox>(t.window.get(), "Enable Scale (Editing+Analysis)");
  // In steps of 255 this is 164, 161, 164, the text colour expected of a scale cell that cannot be
  // edited.
  const QColor grey = QColor::fromRgbF(0.643137255, 0.631372549, 0.643137255);
  for (bool on : { false, true, false })
  {
    if (enable->isChecked() != on)
      enable->click();
    for (int row = 0; row < 2; ++row)
    {
      // Column 1 is "Scale". The flag and the colour are checked together, since a cell that looks
      // locked but accepts edits, or the reverse, would mislead the user.
      const QTableWidgetItem* scale = Table(t.window.get())->item(row, 1);
      QCOMPARE(bool(scale->flags() & Qt::ItemIsEditable), on);
      QCOMPARE(scale->foreground().color(), on ? QColor(Qt::black) : grey);
    }
  }
  // Rows added while editing is on are editable at once.
  enable->click();
  // The loop ended with editing off and the click above turned it on, so this row, index 2, is
  // created in the enabled state without a toggle after it.
  AddData(t, { "/data/c.nii" });
  QVERIFY(Table(t.window.get())->item(2, 1)->flags() & Qt::ItemIsEditable);
}

void QuorraxWindowTest::addDataAppendsRowsWithTheGaugeSequence()
{
  TestWindow t;
  // A comma is accepted.
  const QStringList files = { "/data/g1/case1.gipl.gz", "/data/g,2/case2.nii", "/data/case3.mha" };
  // With three files the gauge is expected to rise by 33 for each one, to 33, 66 and 99, then to
  // reach 100 and fall back to 0. The last 0 is recorded because it is a change from 100.
  const QList<int> gauge = GaugeValues(t.window.get(), [&] { AddData(t, files); });
  QCOMPARE(gauge, (QList<int>{ 33, 66, 99, 100, 0 }));
  QTableWidget* table = Table(t.window.get());
  QCOMPARE(table->rowCount(), 3);
  for (int row = 0; row < 3; ++row)
  {
    QCOMPARE(table->item(row, 0)->text(), files[row]);
    // The value is read twice: as a number through EditRole, and as the text shown, which must be
    // "1" and not "1.0" or "1.00".
    QCOMPARE(table->item(row, 1)->data(Qt::EditRole).toDouble(), 1.0);
    QCOMPARE(table->item(row, 1)->text(), QString("1"));
    // A new case starts in "Group A", with "Group B" as the opposite.
    QCOMPARE(table->item(row, 2)->checkState(), Qt::Checked);
    QCOMPARE(table->item(row, 3)->checkState(), Qt::Unchecked);
  }
  QCOMPARE(Find<QPushButton>(t.window.get(), "Add Data")->text(), QString("Add Data"));
  // File pickers do not count here: shown lists the modal dialogs, so 0 means that no warning came
  // up.
  QCOMPARE(t.dialogs->shown.size(), 0);

  // A second selection appends; a cancelled dialog adds nothing.
  AddData(t, { "/data/case4.nii" });
  AddData(t, {});
  QCOMPARE(table->rowCount(), 4);
}

void QuorraxWindowTest::addDataRefusesTheWholeSelection()
{
  // The refused file stands first in some selections and last in others, so a check that stops
  // early, or adds files before it has seen them all, fails. The named text is a part of the
  // warning, not the whole of it.
  const struct
  {
    QStringList files;
    QString named; // what the warning must name
  } selections[] = {
    { { "/data/ok.nii", "/data/my data/case.nii" }, "\"/data/my data/case.nii\" holds a blank" },
    { { "/data/quote\"d.nii", "/data/ok.nii" }, "holds a double quote" },
    { { "/data/ok.nii", "/data/it's.nii" }, "holds an apostrophe" },
    { { "/data/(1)/case.nii" }, "holds \"(\"" },
    { { "/data/tab\tname.nii" }, "holds a control character (code 9)" },
    // Base names: "existing" is in the table already; two of one selection clash too.
    { { "/other/existing.gipl.gz" }, "\"/other/existing.gipl.gz\" has the base name \"existing\" of the case \"/data/existing.nii\"" },
    { { "/a/twin.nii", "/b/twin.mha" }, "has the base name \"twin\"" },
  };
  for (const auto& selection : selections)
  {
    // A new window for each selection keeps the counts simple: one row from the accepted file and
    // one dialog from the refused selection.
    TestWindow t;
    AddData(t, { "/data/existing.nii" });
    AddData(t, selection.files);
    // Only "/data/existing.nii" is left; "/data/ok.nii" must not slip in, although it is valid by
    // itself.
    QCOMPARE(Table(t.window.get())->rowCount(), 1);
    QCOMPARE(t.dialogs->shown.size(), 1);
    QCOMPARE(t.dialogs->shown[0].title, QString("Warning Message!"));
    const QString text = t.dialogs->shown[0].text;
    QVERIFY2(text.contains(selection.named), qPrintable(text));
    QVERIFY2(text.endsWith("No file of this selection is added."), qPrintable(text));
    QCOMPARE(Find<QPushButton>(t.window.get(), "Add Data")->text(), QString("Add Data"));
  }
  // The list of refused characters names the blank and the apostrophe, not the comma.
  TestWindow t;
  AddData(t, { "/x y.nii" });
  // value(0) gives an empty entry when no dialog was shown, so a missing warning fails the
  // comparison below instead of reading past the list's end.
  const QString text = t.dialogs->shown.value(0).text;
  QVERIFY2(text.startsWith("The following special characters are not allowed :\n\n\t \" blank ; : ?"), qPrintable(text));
  QVERIFY(text.contains(" ' ") && !text.contains(","));
}

void QuorraxWindowTest::groupCellsStayOpposite()
{
  TestWindow t;
  AddData(t, { "/d/a.nii", "/d/b.nii" });
  QTableWidget* table = Table(t.window.get());
  int cellChanges = 0;
  // This counter is connected after the window's own handler and sees the same signal. Cells that
  // the handler changes with the table's signals blocked do not reach it.
  connect(table, &QTableWidget::itemChanged, this, [&cellChanges] { ++cellChanges; });

  // The user unchecks "Group A" of row 0 and checks "Group B" of row 1.
  table->item(0, 2)->setCheckState(Qt::Unchecked);
  // Row 1 starts with A checked and B unchecked. Checking B must uncheck A, and unchecking B later
  // must check A again, so a case is in exactly one group after each edit.
  table->item(1, 3)->setCheckState(Qt::Checked);
  QCOMPARE(table->item(0, 3)->checkState(), Qt::Checked);
  QCOMPARE(table->item(1, 2)->checkState(), Qt::Unchecked);
  // Then unchecks "Group B" of row 1 again.
  table->item(1, 3)->setCheckState(Qt::Unchecked);
  QCOMPARE(table->item(1, 2)->checkState(), Qt::Checked);
  // Only the user's three changes arrived: the program's own did not come back as cell changes.
  QCOMPARE(cellChanges, 3);

  // Called by name: the other group flag of the row becomes the opposite value.
  QVERIFY(QMetaObject::invokeMethod(t.window.get(), "UnCheck", Q_ARG(int, 0), Q_ARG(int, 3), Q_ARG(int, 0)));
  QCOMPARE(table->item(0, 2)->checkState(), Qt::Checked);
  // Other columns and rows that do not exist change nothing.
  QVERIFY(QMetaObject::invokeMethod(t.window.get(), "UnCheck", Q_ARG(int, 0), Q_ARG(int, 1), Q_ARG(int, 0)));
  QVERIFY(QMetaObject::invokeMethod(t.window.get(), "UnCheck", Q_ARG(int, 7), Q_ARG(int, 2), Q_ARG(int, 0)));
  QCOMPARE(table->item(0, 2)->checkState(), Qt::Checked);
  // Column 3 keeps its check although the call named it with the value 0: UnCheck writes the other
  // cell, not the one it is told about. Both flags are therefore on here, a state that edits in
  // the table do not produce.
  QCOMPARE(table->item(0, 3)->checkState(), Qt::Checked);
}

void QuorraxWindowTest::removeAndClearData()
{
  TestWindow t;
  AddData(t, { "/d/a.nii", "/d/b.nii", "/d/c.nii" });
  QTableWidget* table = Table(t.window.get());
  // Removal without a selection must leave all three rows alone, so a selection left by adding the
  // data is dropped first.
  table->clearSelection();
  QVERIFY(Invoke(t.window.get(), "RemoveData"));
  QCOMPARE(table->rowCount(), 3);
  // The middle row is taken so that a removal of the first or last row instead would show in the
  // names checked below.
  table->selectRow(1);
  QVERIFY(Invoke(t.window.get(), "RemoveData"));
  QCOMPARE(table->rowCount(), 2);
  QCOMPARE(table->item(0, 0)->text(), QString("/d/a.nii"));
  QCOMPARE(table->item(1, 0)->text(), QString("/d/c.nii"));

  AddData(t, { "/d/e.nii" });
  // With the added row there are three again, so the gauge takes the same values as when adding
  // three files. A QVERIFY that fails inside the lambda leaves only the lambda; the comparisons
  // after it still run.
  const QList<int> gauge = GaugeValues(t.window.get(), [&] { QVERIFY(Invoke(t.window.get(), "ClearData")); });
  QCOMPARE(gauge, (QList<int>{ 33, 66, 99, 100, 0 }));
  QCOMPARE(table->rowCount(), 0);
  // Clearing an empty table must not move the gauge at all.
  QVERIFY(GaugeValues(t.window.get(), [&] { QVERIFY(Invoke(t.window.get(), "ClearData")); }).isEmpty());
}

void QuorraxWindowTest::addAndRemoveColumns()
{
  TestWindow t;
  AddData(t, { "/d/a.nii" });
  t.window->show();
  // The stretched width of "File Name" is known only after the window has been laid out, so the
  // events are processed before the width is measured.
  QApplication::processEvents();
  QTableWidget* table = Table(t.window.get());
  const int fileNameWidth = table->columnWidth(0);
  auto header = [table](int column) { return table->horizontalHeaderItem(column)->text(); };

  // The answers are used up in order, one for each dialog: the first for "Age" as a group column,
  // titled "(G)", the second for "Weight", titled "(C)".
  t.dialogs->answers = { NameColumn("Age", true), NameColumn("Weight", false) };
  QVERIFY(Invoke(t.window.get(), "AddColumn"));
  QVERIFY(Invoke(t.window.get(), "AddColumn"));
  // Four fixed columns and the two added ones make 6; the new ones get the indexes 4 and 5.
  QCOMPARE(t.window->GetNumberOfColumns(), 6);
  QCOMPARE(header(4), QString("Age (G)"));
  QCOMPARE(header(5), QString("Weight (C)"));
  QApplication::processEvents();
  QVERIFY(table->columnWidth(0) < fileNameWidth);
  // Rows that exist get a cell in the new columns, which the user may edit.
  QVERIFY(table->item(0, 5) && (table->item(0, 5)->flags() & Qt::ItemIsEditable));
  QCOMPARE(t.dialogs->shown.value(0).title, QString("Select a Name :"));

  // A cancelled dialog adds nothing; the bare name removes nothing; the whole title removes it.
  t.dialogs->answers = { Cancel(), NameColumn("Age"), NameColumn("Age (G)") };
  QVERIFY(Invoke(t.window.get(), "AddColumn"));
  QCOMPARE(t.window->GetNumberOfColumns(), 6);
  QVERIFY(Invoke(t.window.get(), "RemoveColumn"));
  QCOMPARE(t.window->GetNumberOfColumns(), 6);
  QVERIFY(Invoke(t.window.get(), "RemoveColumn"));
  QCOMPARE(t.window->GetNumberOfColumns(), 5);
  QCOMPARE(table->columnCount(), 5);
  QCOMPARE(header(4), QString("Weight (C)"));

  // The fixed columns are never removed.
  t.dialogs->answers = { NameColumn("Scale"), NameColumn("Weight (C)") };
  QVERIFY(Invoke(t.window.get(), "RemoveColumn"));
  QCOMPARE(table->columnCount(), 5);
  QVERIFY(Invoke(t.window.get(), "RemoveColumn"));
  QCOMPARE(table->columnCount(), 4);
  QApplication::processEvents();
  // With both added columns gone the stretched column must get back exactly the width it had at
  // the start.
  QCOMPARE(table->columnWidth(0), fileNameWidth);

  // The dialog's callbacks do nothing once it is closed.
  QVERIFY(Invoke(t.window.get(), "AddCol"));
  QVERIFY(Invoke(t.window.get(), "RemoveCol"));
  QCOMPARE(table->columnCount(), 4);
}

void QuorraxWindowTest::createWidgetOnceAndCloseWindow()
{
  TestWindow t;
  t.window->show();
  const int children = t.window->findChildren<QObject*>().size();
  std::ostringstream err;
  // The buffer is put back before any check. QVERIFY returns from the function when it fails,
  // which would leave std::cerr writing to a buffer that no longer exists.
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  t.window->CreateWidget();
  std::cerr.rdbuf(oldErr);
  // The message starts with the window's address, which differs from run to run, so only its end
  // is compared.
  QVERIFY2(QString::fromStdString(err.str()).endsWith("): class already created\n"), err.str().c_str());
  // An equal number of child objects shows that the refused second call built nothing.
  QCOMPARE(t.window->findChildren<QObject*>().size(), children);

  std::ostringstream out;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  Find<QPushButton>(t.window.get(), "Close")->click();
  std::cout.rdbuf(oldOut);
  QCOMPARE(QString::fromStdString(out.str()), QString("Window closing...\n"));
  // Closing hides the window; the object stays alive, owned by the TestWindow, so it can still be
  // asked.
  QVERIFY(!t.window->isVisible());
}

void QuorraxWindowTest::warningsOfferOK()
{
  // A warning cancels nothing: its one button is "OK". Warnings of several kinds: a refused
  // action, a refused choice, a missing output.
  TestWindow t;
  // Nothing has been added yet, so Execute is refused. The call and the three steps after it must
  // show one warning each, which gives the 4 counted below.
  QVERIFY(Invoke(t.window.get(), "Execute"));
  AddData(t, { "/data/my data.nii" });
  QVERIFY(Invoke(t.window.get(), "DisplayQC"));
  QVERIFY(Invoke(t.window.get(), "Recompute"));
  QCOMPARE(t.dialogs->shown.size(), 4);
  for (const auto& shown : t.dialogs->shown)
  {
    QCOMPARE(shown.title, QString("Warning Message!"));
    QCOMPARE(shown.buttons, QStringList{ "OK" });
  }
}

void QuorraxWindowTest::entriesUseTheWindowFont()
{
  TestWindow t;
  // The "Compute" button stands for the window's font here.
  const QFont font = Find<QPushButton>(t.window.get(), "Compute")->font();
  QCOMPARE(Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry")->font(), font);
  QCOMPARE(Table(t.window.get())->font(), font);
  // The column-name dialog's entry too.
  QFont entryFont;
  // The font is copied while the dialog still exists. reject() sets the result that a cancelled
  // dialog returns, so no column is added.
  t.dialogs->answers = { [&entryFont](QDialog& dialog) {
    entryFont = dialog.findChild<QLineEdit*>("Name")->font();
    dialog.reject();
    return dialog.result();
  } };
  QVERIFY(Invoke(t.window.get(), "AddColumn"));
  QCOMPARE(entryFont, font);
}

void QuorraxWindowTest::settingsOnlyWhenRestored()
{
  // The store lies in the scratch folder that PrepareEnvironment sets up, so clearing it does not
  // touch the user's own settings.
  QSettings().clear();
  {
    TestWindow t;
    t.window->show();
    QVERIFY(Invoke(t.window.get(), "CloseWindow"));
  }
  // Without RestoreSettings the close event must write nothing, not even the geometry.
  QVERIFY(QSettings().allKeys().isEmpty());
  {
    TestWindow t;
    t.window->RestoreSettings();
    t.window->show();
    QVERIFY(Invoke(t.window.get(), "CloseWindow"));
  }
  QVERIFY(QSettings().contains("Window/Geometry"));
  // The output directory a new window starts with is a setting.
  QSettings().setValue("InitialOutputDirectory", "/studies");
  // The entry of a new window is empty, which is the condition for RestoreSettings to fill it.
  TestWindow t;
  t.window->RestoreSettings();
  QCOMPARE(Find<QLineEdit>(t.window.get(), "OutputDirectoryEntry")->text(), QString("/studies"));
  QSettings().clear();
}

void QuorraxWindowTest::screenshotsOfThePages()
{
  TestWindow t;
  AddData(t, { "/data/case1.gipl.gz", "/data/case2.gipl.gz" });
  t.window->show();
  auto* notebook = Find<QTabWidget>(t.window.get(), "Notebook");
  const std::string folder = SHAPE_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  for (int page = 0; page < notebook->count(); ++page)
  {
    notebook->setCurrentIndex(page);
    QApplication::processEvents();
    const QImage image = t.window->grab().toImage();
    // Blanks are dropped from the tab's text: "Main Parameters" gives
    // "Quorrax_MainParameters.png".
    const QString file = QString::fromStdString(folder) + "/Quorrax_" + notebook->tabText(page).remove(' ') + ".png";
    QVERIFY(image.save(file));
    // grab() delivers device pixels, so the sizes agree only at a device pixel ratio of 1.
    QCOMPARE(image.size(), t.window->size());
    // Not blank: a page with its frames, texts and buttons has many colours.
    std::set<QRgb> colours;
    // Taking every second pixel in both directions reads a quarter of the image, which is enough
    // to count colours.
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2)
        colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() > 20, qPrintable(file));
  }
}

// The class is declared in a source file, so the moc output with its meta-object is included
// below; without it the Q_OBJECT class would not link.
QUORRAX_TEST_MAIN(QuorraxWindowTest)
#include "QuorraxWindowTest.moc"
