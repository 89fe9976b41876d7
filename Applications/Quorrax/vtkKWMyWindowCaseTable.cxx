// The case table: one row per input label image with its scale factor and group flags, and the
// characteristic columns the user adds for reference.

#include "vtkKWMyWindow.h"

#include "CaseBaseName.h"
#include "QuorraxDialogs.h"
#include "QuorraxWidgets.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace
{

// Keeps the study's cases in a table widget whose columns 0 to 3 are fixed and whose columns from
// index 4 on come from the user. Rows enter through AddData, which checks a whole selection before
// AppendCase writes any of it, and leave through RemoveData and ClearData; all three refuse while
// a computation runs. Cell writes block the table's signals, so listeners do not see them as
// edits. Columns are added and removed by name through a dialog whose widgets the window's members
// point to while it is open.
enum Column
{
  FileNameColumn = 0,
  ScaleColumn = 1,
  GroupAColumn = 2,
  GroupBColumn = 3,
  FirstAddedColumn = 4
};

QTableWidgetItem* NewAddedColumnItem()
{
  auto* item = new QTableWidgetItem;
  item->setTextAlignment(Qt::AlignCenter);
  return item;
}

} // namespace

// Converts a character count to pixels with the window's average character width plus 8 pixels of
// margin: 13 characters at an average of 7 pixels give 13 * 7 + 8 = 99.
int vtkKWMyWindow::CharacterWidth(int characters) const
{
  return characters * this->fontMetrics().averageCharWidth() + 8;
}

// ------------------------------------------------------------------------------------ rows

QTableWidgetItem* vtkKWMyWindow::NewScaleItem(double scale) const
{
  auto* item = new QTableWidgetItem;
  // Stored as a double, not as text, so Qt's default delegate edits it as a number.
  item->setData(Qt::EditRole, scale);
  item->setTextAlignment(Qt::AlignCenter);
  this->StyleScaleItem(item);
  return item;
}

// Sets flags and colour together from m_ScaleEditable, for new cells and, through SetScaleEnabled,
// for existing ones. A locked cell stays selectable and turns grey.
void vtkKWMyWindow::StyleScaleItem(QTableWidgetItem* item) const
{
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (m_ScaleEditable)
    flags |= Qt::ItemIsEditable;
  item->setFlags(flags);
  item->setForeground(m_ScaleEditable ? QColor(Qt::black) : QColor::fromRgbF(0.643137255, 0.631372549, 0.643137255));
}

void vtkKWMyWindow::AppendCase(const QString& path, double scale, int groupA, int groupB)
{
  // SetGroupCell blocks the same table again further down; a blocker restores the state it found,
  // so the signals stay blocked until this function returns.
  const QSignalBlocker programEdit(m_CaseTable);
  const int row = m_CaseTable->rowCount();
  m_CaseTable->insertRow(row);
  auto* file = new QTableWidgetItem(path);
  file->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  file->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  m_CaseTable->setItem(row, FileNameColumn, file);
  m_CaseTable->setItem(row, ScaleColumn, this->NewScaleItem(scale));
  for (int column : { GroupAColumn, GroupBColumn })
  {
    auto* group = new QTableWidgetItem;
    group->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    group->setTextAlignment(Qt::AlignCenter);
    m_CaseTable->setItem(row, column, group);
  }
  // Must follow the loop above, because SetGroupCell ignores a cell without an item. Setting a
  // check state is also what makes Qt draw the check box.
  this->SetGroupCell(row, GroupAColumn, groupA);
  this->SetGroupCell(row, GroupBColumn, groupB);
  // Columns the user added earlier need an item in the new row too.
  for (int column = FirstAddedColumn; column < m_CaseTable->columnCount(); ++column)
    m_CaseTable->setItem(row, column, NewAddedColumnItem());
}

void vtkKWMyWindow::SetGroupCell(int row, int column, int value)
{
  if (QTableWidgetItem* item = m_CaseTable->item(row, column))
  {
    const QSignalBlocker programEdit(m_CaseTable);
    item->setCheckState(value != 0 ? Qt::Checked : Qt::Unchecked);
  }
}

// A cell without an item reads as 0, the same as an unchecked one.
int vtkKWMyWindow::GetGroupCell(int row, int column) const
{
  const QTableWidgetItem* item = m_CaseTable->item(row, column);
  return item && item->checkState() == Qt::Checked ? 1 : 0;
}

void vtkKWMyWindow::AddData()
{
  const QStringList files = m_AddDataButton->GetFileNames();
  // Runs before the early return, so the label is reset even when nothing was chosen or the
  // selection is refused.
  m_AddDataButton->setText("Add Data");
  if (files.isEmpty() || this->RefuseWhileRunning())
    return;

  // Every path must pass the engine's check, and every case needs a base name of its own: the
  // pipeline finds a case's outputs by it. One refused file refuses the whole selection.
  QStringList refusedPaths;
  QStringList sharedNames;
  // Starts with the cases already in the table and grows with each accepted file, so a clash is
  // found against old rows as well as between two files of the same selection.
  QMap<QString, QString> baseNames; // base name -> path
  for (int row = 0; row < m_CaseTable->rowCount(); ++row)
  {
    const QString path = m_CaseTable->item(row, FileNameColumn)->text();
    baseNames.insert(DisplayPath(shape::CaseBaseName(LocalPath(path))), path);
  }
  for (const QString& path : files)
  {
    const QString problem = PathProblem("path", path);
    if (!problem.isEmpty())
    {
      refusedPaths << problem;
      // A path with a problem does not claim its base name, so it cannot cause a clash message for
      // a later file.
      continue;
    }
    const QString base = DisplayPath(shape::CaseBaseName(LocalPath(path)));
    if (baseNames.contains(base))
      sharedNames << QString("The case \"%1\" has the base name \"%2\" of the case \"%3\"; their outputs would collide.")
                       .arg(path, base, baseNames.value(base));
    else
      baseNames.insert(base, path);
  }
  if (!refusedPaths.isEmpty() || !sharedNames.isEmpty())
  {
    QString text;
    if (!refusedPaths.isEmpty())
    {
      text = "The following special characters are not allowed :\n\n\t";
      // A blank would be invisible in the list, so it is spelled out.
      for (char c : Parameters::RefusedCharacters())
        text += c == ' ' ? QString(" blank") : QString(" ") + QChar(c);
      text += " and control characters\n\n" + refusedPaths.join("\n") + "\n";
    }
    if (!sharedNames.isEmpty())
      text += (text.isEmpty() ? QString() : QString("\n")) + sharedNames.join("\n") + "\n";
    text += "\nNo file of this selection is added.";
    this->Warn(text);
    return;
  }

  // The selection is not empty here, so the division is defined. It is an integer division: 3
  // files give steps of 33 and the gauge reaches 99, which is why it is set to 100 after the loop.
  const int step = 100 / files.size();
  double progress = 0;
  for (const QString& path : files)
  {
    progress += step;
    m_ProgressGauge->setValue(static_cast<int>(progress));
    // A new case starts in group A only, which fits the either-or rule that UnCheck keeps.
    this->AppendCase(path, 1.0, 1, 0);
  }
  m_ProgressGauge->setValue(100);
  m_ProgressGauge->setValue(0);
}

// Removes one row per call, the topmost of those selected across all columns. The selection model
// promises no order, so the smallest index is searched for: rows 5, 2 and 7 lose row 2.
void vtkKWMyWindow::RemoveData()
{
  if (this->RefuseWhileRunning())
    return;
  const QModelIndexList selected = m_CaseTable->selectionModel()->selectedRows();
  if (selected.isEmpty())
    return;
  int first = selected.front().row();
  for (const QModelIndex& index : selected)
    first = std::min(first, index.row());
  m_CaseTable->removeRow(first);
}

void vtkKWMyWindow::ClearData()
{
  if (this->RefuseWhileRunning())
    return;
  const int rows = m_CaseTable->rowCount();
  if (rows == 0)
    return;
  const int step = 100 / rows;
  double progress = 0;
  // Goes from the last row up, so a removal never shifts the rows still to be removed. Added
  // columns stay.
  for (int row = rows - 1; row >= 0; --row)
  {
    progress += step;
    m_ProgressGauge->setValue(static_cast<int>(progress));
    m_CaseTable->removeRow(row);
  }
  m_ProgressGauge->setValue(100);
  m_ProgressGauge->setValue(0);
}

// Keeps a case in exactly one group by giving the other group cell the opposite value: 0 in group
// A checks group B, and 1 clears it. Other values, other columns and rows out of range change
// nothing.
void vtkKWMyWindow::UnCheck(int row, int column, int value)
{
  if (row < 0 || row >= m_CaseTable->rowCount() || (column != GroupAColumn && column != GroupBColumn))
    return;
  const int other = column == GroupAColumn ? GroupBColumn : GroupAColumn;
  if (value == 0)
    this->SetGroupCell(row, other, 1);
  else if (value == 1)
    this->SetGroupCell(row, other, 0);
}

void vtkKWMyWindow::UnCheck(int, int, unsigned char*)
{
}

void vtkKWMyWindow::SetScaleEnabled(int state)
{
  // Set before the loop because StyleScaleItem reads it; rows appended later follow it too.
  m_ScaleEditable = state != 0;
  // Changing an item's flags or colour makes the table report a changed item, just as an edit
  // does.
  const QSignalBlocker programEdit(m_CaseTable);
  for (int row = 0; row < m_CaseTable->rowCount(); ++row)
    if (QTableWidgetItem* item = m_CaseTable->item(row, ScaleColumn))
      this->StyleScaleItem(item);
}

// --------------------------------------------------------------------------------- columns

std::unique_ptr<QDialog> vtkKWMyWindow::NewColumnNameDialog(bool withKinds)
{
  // The caller owns the dialog, and the entry and check boxes are destroyed with it. The members
  // set below are therefore usable only while the caller holds the returned pointer.
  auto dialog = std::make_unique<QDialog>(this);
  dialog->setObjectName("Select a Name :");
  dialog->setWindowTitle("Select a Name :");
  auto* layout = new QVBoxLayout(dialog.get());
  m_ColumnNameEntry = NewQuorraxEntry("Name", 30, dialog.get());
  layout->addWidget(m_ColumnNameEntry);
  if (withKinds)
  {
    auto* kinds = new QFrame(dialog.get());
    auto* kindsLayout = new QVBoxLayout(kinds);
    m_GroupCheck = new QCheckBox("group characteristic", kinds);
    m_GroupCheck->setObjectName("group characteristic");
    m_GroupCheck->setChecked(true);
    m_ContinuousCheck = new QCheckBox("continous characteristic", kinds);
    m_ContinuousCheck->setObjectName("continous characteristic");
    kindsLayout->addWidget(m_GroupCheck);
    kindsLayout->addWidget(m_ContinuousCheck);
    layout->addWidget(kinds);
    // Exactly one kind is checked.
    connect(m_ContinuousCheck, &QCheckBox::toggled, this, [this](bool on) { this->UnSelectcb_Group(on ? 1 : 0); });
    // The two connections call each other but settle: checking one box unchecks the other, whose
    // signal then asks for a state the first already has, and Qt emits no toggled signal for that.
    // Unchecking a box checks the other one in the same way.
    connect(m_GroupCheck, &QCheckBox::toggled, this, [this](bool on) { this->UnSelectcb_Continuous(on ? 1 : 0); });
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
  // OK does not close the dialog by itself; AddCol and RemoveCol accept it.
  connect(buttons, &QDialogButtonBox::accepted, this, withKinds ? &vtkKWMyWindow::AddCol : &vtkKWMyWindow::RemoveCol);
  connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

void vtkKWMyWindow::AddColumn()
{
  const auto dialog = this->NewColumnNameDialog(true);
  m_AddColumnDialog = dialog.get();
  m_Dialogs->Exec(*dialog);
}

void vtkKWMyWindow::UnSelectcb_Group(int state)
{
  if (m_GroupCheck)
    m_GroupCheck->setChecked(state == 0);
}

void vtkKWMyWindow::UnSelectcb_Continuous(int state)
{
  if (m_ContinuousCheck)
    m_ContinuousCheck->setChecked(state == 0);
}

void vtkKWMyWindow::AddCol()
{
  if (!m_AddColumnDialog)
    return;
  // Accepting ends the dialog but does not destroy it, since AddColumn still holds it, so the
  // entry and check boxes can be read below.
  m_AddColumnDialog->accept();
  const QString name = m_ColumnNameEntry->text();
  if (name.isEmpty())
    return;
  // The suffix becomes part of the title: "Age" as a continuous characteristic is headed "Age
  // (C)", and RemoveCol needs that full text.
  const QString title = name + (m_GroupCheck->isChecked() ? " (G)" : " (C)");
  const QSignalBlocker programEdit(m_CaseTable);
  const int column = m_CaseTable->columnCount();
  m_CaseTable->insertColumn(column);
  m_CaseTable->setHorizontalHeaderItem(column, new QTableWidgetItem(title));
  for (int row = 0; row < m_CaseTable->rowCount(); ++row)
    m_CaseTable->setItem(row, column, NewAddedColumnItem());
  // Kept in step with the table by hand; RemoveCol counts down once for each column it removes.
  ++m_NumberOfColumns;
  m_CaseTable->setColumnWidth(column, this->CharacterWidth(13));
}

void vtkKWMyWindow::RemoveColumn()
{
  const auto dialog = this->NewColumnNameDialog(false);
  m_RemoveColumnDialog = dialog.get();
  m_Dialogs->Exec(*dialog);
}

void vtkKWMyWindow::RemoveCol()
{
  if (!m_RemoveColumnDialog)
    return;
  m_RemoveColumnDialog->accept();
  const QString title = m_ColumnNameEntry->text();
  // Only added columns, and only by their whole title (with " (G)" or " (C)"). Every column of
  // that title goes.
  for (int column = FirstAddedColumn; column < m_CaseTable->columnCount();)
  {
    const QTableWidgetItem* header = m_CaseTable->horizontalHeaderItem(column);
    if (header && header->text() == title)
    {
      m_CaseTable->removeColumn(column);
      --m_NumberOfColumns;
    }
    else
      ++column;
  }
  // "File Name" takes back the width (the header does not refit a stretched column by itself).
  m_CaseTable->horizontalHeader()->setSectionResizeMode(FileNameColumn, QHeaderView::Stretch);
}
