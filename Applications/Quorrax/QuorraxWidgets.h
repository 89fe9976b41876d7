#ifndef QUORRAX_WIDGETS_H
#define QUORRAX_WIDGETS_H

// Small widgets of the pipeline window: a button that chooses files and keeps and shows its
// choice, a real-valued spin box that shows its value as the parameter file writes it, and the
// spin-box editor of the case table's scale factors.

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>

class QuorraxDialogs;

// A push button whose click opens a file dialog (through the window's dialogs) and then emits
// FileChosen, whether the user chose or cancelled.
class QuorraxFileButton : public QPushButton
{
  Q_OBJECT
public:
  enum Mode
  {
    OpenFiles, // several existing files
    OpenFile,  // one existing file
    SaveFile,  // one file to write
    Directory  // one existing folder
  };

  QuorraxFileButton(const QString& text, Mode mode, std::function<QuorraxDialogs&()> dialogs, QWidget* parent = nullptr);

  void SetCaption(const QString& caption) { m_Caption = caption; }
  void SetFilter(const QString& filter) { m_Filter = filter; }
  // With true a cancelled dialog keeps the earlier choice (a setting, such as a template file);
  // otherwise it clears it (an action, such as loading a study).
  void SetKeepOnCancel(bool keep) { m_KeepOnCancel = keep; }

  // Decides on a choice before the button takes it: false refuses it, and the button then keeps
  // or clears its earlier choice as it would on a cancel.
  void SetAcceptor(std::function<bool(const QStringList& files)> acceptor) { m_Acceptor = std::move(acceptor); }

  // The chosen files (several only in OpenFiles mode); empty when none is chosen.
  const QStringList& GetFileNames() const { return m_FileNames; }
  QString GetFileName() const { return m_FileNames.isEmpty() ? QString() : m_FileNames.front(); }
  // Makes a file the button's choice and shows its name, as if the user had chosen it; an empty
  // text clears the choice.
  void SetFileName(const QString& file);

signals:
  void FileChosen();

private slots:
  void Choose();

private:
  void ShowChoice();

  Mode m_Mode;
  std::function<QuorraxDialogs&()> m_Dialogs;
  QString m_Caption;
  QString m_Filter;
  bool m_KeepOnCancel = false;
  std::function<bool(const QStringList&)> m_Acceptor;
  QStringList m_FileNames;
};

// A real-valued spin box that shows its value in the general notation with six significant
// digits (0.5, 0.05, 1e-05), as the parameter file holds it, and keeps that many digits.
class QuorraxRealSpinBox : public QDoubleSpinBox
{
  Q_OBJECT
public:
  explicit QuorraxRealSpinBox(QWidget* parent = nullptr);
  QString textFromValue(double value) const override;
  double valueFromText(const QString& text) const override;
  QValidator::State validate(QString& text, int& pos) const override;
};

// The scale factors the case table holds.
constexpr double kQuorraxScaleMinimum = 0;
constexpr double kQuorraxScaleMaximum = 1e6;

// Edits a scale factor with a QuorraxRealSpinBox.
class QuorraxScaleDelegate : public QStyledItemDelegate
{
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QString displayText(const QVariant& value, const QLocale& locale) const override;
};

// An entry of the pipeline window: white, in the window's font, about the given number of characters
// wide.
QLineEdit* NewQuorraxEntry(const QString& objectName, int characters, QWidget* parent);

// A real in the notation of the pipeline's text files: general, six significant digits.
QString QuorraxRealText(double value);

#endif
