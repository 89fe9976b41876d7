#ifndef QUORRAX_DIALOGS_H
#define QUORRAX_DIALOGS_H

// Every modal dialog of the pipeline window goes through this interface: the file pickers, and
// the dialogs the window builds itself (warnings, the recomputation choice, the column-name
// dialogs). Tests replace it with scripted answers.

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

class QuorraxDialogs
{
public:
  virtual ~QuorraxDialogs() = default;

  // File pickers. An empty answer means the user cancelled.
  virtual QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& filter) = 0;
  virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter) = 0;
  virtual QString ExistingDirectory(QWidget* parent, const QString& caption) = 0;

  // Shows a dialog the window built, modally, until the user closes it; the dialog's result
  // (QDialog::exec()). A message box tells which button closed it (QMessageBox::clickedButton).
  virtual int Exec(QDialog& dialog) = 0;
};

// The dialogs of the desktop: Qt's file dialogs, starting in the folder of the last choice.
class QuorraxQtDialogs : public QuorraxDialogs
{
public:
  QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& filter) override;
  QString OpenFileName(QWidget* parent, const QString& caption, const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& caption, const QString& filter) override;
  QString ExistingDirectory(QWidget* parent, const QString& caption) override;
  int Exec(QDialog& dialog) override;

  // The folder the next file dialog starts in.
  const QString& GetLastFolder() const { return m_LastFolder; }
  void SetLastFolder(const QString& folder) { m_LastFolder = folder; }

private:
  void Remember(const QString& path, bool isFolder);

  QString m_LastFolder;
};

#endif
