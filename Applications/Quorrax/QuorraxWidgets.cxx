/*
 * Holds the entry fields, file button and number editors, which share one number format through
 * QuorraxRealText. A click on the button runs Choose: it asks the dialogs, lets the acceptor judge
 * the answer, stores it and emits FileChosen. The spin box overrides text, parsing and validation
 * together, so that what it writes, exponents included, it can also read back.
 */
#include "QuorraxWidgets.h"

#include "QuorraxDialogs.h"

#include <QFileInfo>

#include <cmath>

QString QuorraxRealText(double value)
{
  // QString::number ignores the locale, so the decimal sign is a point: 0.1234567 gives "0.123457"
  // and 1000000 gives "1e+06".
  return QString::number(value, 'g', 6);
}

QLineEdit* NewQuorraxEntry(const QString& objectName, int characters, QWidget* parent)
{
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(objectName);
  QPalette white = entry->palette();
  white.setColor(QPalette::Base, Qt::white);
  entry->setPalette(white);
  entry->setMinimumWidth(QFontMetrics(entry->font()).averageCharWidth() * characters);
  return entry;
}

// ------------------------------------------------------------------------------- file button

QuorraxFileButton::QuorraxFileButton(const QString& text, Mode mode, std::function<QuorraxDialogs&()> dialogs,
                                     QWidget* parent)
  : QPushButton(text, parent)
  , m_Mode(mode)
  , m_Dialogs(std::move(dialogs))
  , m_Caption(text)
{
  connect(this, &QPushButton::clicked, this, &QuorraxFileButton::Choose);
}

void QuorraxFileButton::SetFileName(const QString& file)
{
  // Skips the acceptor and emits no FileChosen; only Choose does both.
  m_FileNames = file.isEmpty() ? QStringList() : QStringList{ file };
  this->ShowChoice();
}

void QuorraxFileButton::Choose()
{
  // Fetched at each click, so the button uses whichever dialogs the function returns at that
  // moment.
  QuorraxDialogs& dialogs = m_Dialogs();
  QWidget* parent = this->window();
  QStringList chosen;
  switch (m_Mode)
  {
    case OpenFiles:
      chosen = dialogs.OpenFileNames(parent, m_Caption, m_Filter);
      break;
    case OpenFile:
      chosen << dialogs.OpenFileName(parent, m_Caption, m_Filter);
      break;
    case SaveFile:
      chosen << dialogs.SaveFileName(parent, m_Caption, m_Filter);
      break;
    case Directory:
      chosen << dialogs.ExistingDirectory(parent, m_Caption);
      break;
  }
  // A cancelled single-file dialog has added an empty string; without it a cancel is an empty list
  // in each mode, and the acceptor never sees one.
  chosen.removeAll(QString());
  if (!chosen.isEmpty() && m_Acceptor && !m_Acceptor(chosen))
    chosen.clear();
  if (!chosen.isEmpty() || !m_KeepOnCancel)
  {
    m_FileNames = chosen;
    this->ShowChoice();
  }
  // Comes after the choice is stored, and after a cancel too, so receivers must check
  // GetFileNames; with m_KeepOnCancel it may still hold the earlier choice.
  emit FileChosen();
}

void QuorraxFileButton::ShowChoice()
{
  const QString file = this->GetFileName();
  this->setToolTip(file);
  // A path ending in a slash has no file name and is shown whole.
  if (!file.isEmpty())
    this->setText(QFileInfo(file).fileName().isEmpty() ? file : QFileInfo(file).fileName());
}

// ----------------------------------------------------------------------------- real spin box

QuorraxRealSpinBox::QuorraxRealSpinBox(QWidget* parent)
  : QDoubleSpinBox(parent)
{
  // The box rounds its value to this many decimals: enough to keep what a parameter file holds.
  // The text shows only the digits that count.
  this->setDecimals(20);
  // Room for six significant digits, whatever the range.
  this->setMinimumWidth(this->fontMetrics().horizontalAdvance("0.1234567") + 30);
}

QString QuorraxRealSpinBox::textFromValue(double value) const
{
  return QuorraxRealText(value);
}

double QuorraxRealSpinBox::valueFromText(const QString& text) const
{
  return text.trimmed().toDouble();
}

QValidator::State QuorraxRealSpinBox::validate(QString& text, int&) const
{
  const QString t = text.trimmed();
  if (t.isEmpty() || t == "-" || t == "+" || t == "." || t.endsWith('e', Qt::CaseInsensitive) ||
      t.endsWith("e-", Qt::CaseInsensitive) || t.endsWith("e+", Qt::CaseInsensitive))
    return QValidator::Intermediate;
  bool ok = false;
  const double value = t.toDouble(&ok);
  if (!ok || !std::isfinite(value))
    return QValidator::Invalid;
  // Out of range is only Intermediate: with a minimum of 10, "5" may still become "50".
  return value >= this->minimum() && value <= this->maximum() ? QValidator::Acceptable : QValidator::Intermediate;
}

// ------------------------------------------------------------------------------ scale delegate

QWidget* QuorraxScaleDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const
{
  auto* editor = new QuorraxRealSpinBox(parent);
  editor->setRange(kQuorraxScaleMinimum, kQuorraxScaleMaximum);
  editor->setSingleStep(0.1);
  editor->setFrame(false);
  return editor;
}

QString QuorraxScaleDelegate::displayText(const QVariant& value, const QLocale&) const
{
  bool ok = false;
  const double number = value.toDouble(&ok);
  // Text that is not a number is shown unchanged.
  return ok ? QuorraxRealText(number) : value.toString();
}
