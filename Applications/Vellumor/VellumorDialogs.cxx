/*
 * Puts the viewer's questions to the user through Qt's ready-made modal dialogs, converting
 * std::string to QString on the way in and back on the way out. Each call blocks until the user
 * answers, and nothing is kept between calls.
 */
#include "VellumorDialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace vellumor
{

std::string QtDialogs::ChooseFile(QWidget* parent, const vtkVellumor::FileDialog& dialog,
                                  const std::string& startFolder)
{
  QStringList filters;
  // The label "Mesh" with the extension ".vtk" becomes "Mesh (*.vtk)", so the extension has to
  // bring its own dot. Qt expects ";;" between the entries.
  for (const vtkVellumor::FileType& type : dialog.Types)
    filters << QString::fromStdString(type.Label + " (*" + type.Extension + ")");
  const QString title = QString::fromStdString(dialog.Title);
  const QString folder = QString::fromStdString(startFolder);
  const QString filter = filters.join(";;");
  QString path = dialog.Save ? QFileDialog::getSaveFileName(parent, title, folder, filter)
                             : QFileDialog::getOpenFileName(parent, title, folder, filter);
  // The suffix is what follows the last dot: "brain" gains the default extension, while "scan.v2"
  // keeps its name because "v2" counts as one. A cancelled dialog must stay empty, or the caller
  // would take the bare extension for a file.
  if (dialog.Save && !path.isEmpty() && !dialog.DefaultExtension.empty() && QFileInfo(path).suffix().isEmpty())
    path += QString::fromStdString(dialog.DefaultExtension);
  return path.toStdString();
}

bool QtDialogs::AskOkCancel(QWidget* parent, const std::string& title, const std::string& text)
{
  return QMessageBox::information(parent, QString::fromStdString(title), QString::fromStdString(text),
                                  QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtDialogs::Warn(QWidget* parent, const std::string& title, const std::string& text)
{
  QMessageBox::warning(parent, QString::fromStdString(title), QString::fromStdString(text));
}

bool QtDialogs::ChooseColor(QWidget* parent, double rgb[3])
{
  const QColor chosen = QColorDialog::getColor(QColor::fromRgbF(rgb[0], rgb[1], rgb[2]), parent, "Background Color");
  if (!chosen.isValid())
    return false;
  // Written only after the validity check, so cancelling leaves the caller's colour untouched.
  rgb[0] = chosen.redF();
  rgb[1] = chosen.greenF();
  rgb[2] = chosen.blueF();
  return true;
}

} // namespace vellumor
