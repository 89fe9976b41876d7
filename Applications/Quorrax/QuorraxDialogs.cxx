/*
 * Runs the dialogs on Qt's own file pickers and keeps one folder, m_LastFolder, that the pickers
 * share: each starts in it and hands its answer to Remember. An empty answer, which means a
 * cancel, goes back to the caller and leaves the folder as it was.
 */
#include "QuorraxDialogs.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>

QStringList QuorraxQtDialogs::OpenFileNames(QWidget* parent, const QString& caption, const QString& filter)
{
  const QStringList files = QFileDialog::getOpenFileNames(parent, caption, m_LastFolder, filter);
  if (!files.isEmpty())
    this->Remember(files.front(), false);
  return files;
}

QString QuorraxQtDialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& filter)
{
  const QString file = QFileDialog::getOpenFileName(parent, caption, m_LastFolder, filter);
  this->Remember(file, false);
  return file;
}

QString QuorraxQtDialogs::SaveFileName(QWidget* parent, const QString& caption, const QString& filter)
{
  const QString file = QFileDialog::getSaveFileName(parent, caption, m_LastFolder, filter);
  this->Remember(file, false);
  return file;
}

QString QuorraxQtDialogs::ExistingDirectory(QWidget* parent, const QString& caption)
{
  const QString folder = QFileDialog::getExistingDirectory(parent, caption, m_LastFolder);
  this->Remember(folder, true);
  return folder;
}

int QuorraxQtDialogs::Exec(QDialog& dialog)
{
  return dialog.exec();
}

void QuorraxQtDialogs::Remember(const QString& path, bool isFolder)
{
  // A picked folder is kept itself, a file gives its folder: "/data/a/x.txt" leaves "/data/a".
  if (!path.isEmpty())
    m_LastFolder = isFolder ? path : QFileInfo(path).absolutePath();
}
