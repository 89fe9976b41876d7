// The window and the pipeline engine: widgets to settings and back, study files, the output
// directory, and one computation.

#include "vtkKWMyWindow.h"

#include "QuorraxWidgets.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

// A value a box can hold: within its range (a value that is not a number takes the minimum).
double Clamp(double value, double minimum, double maximum)
{
  return std::isnan(value) ? minimum : std::clamp(value, minimum, maximum);
}

} // namespace

QString vtkKWMyWindow::ProblemText(const std::vector<std::string>& problems)
{
  QStringList sentences;
  for (const auto& problem : problems)
  {
    QString sentence = QString::fromStdString(problem);
    if (!sentence.isEmpty())
      sentence[0] = sentence[0].toUpper();
    sentences << sentence;
  }
  return sentences.join("\n");
}

// ---------------------------------------------------------------------- widgets and settings

void vtkKWMyWindow::InitializeParameters()
{
  QuorraxComputation& e = m_Engine;
  e.SetOutputDirectory(LocalPath(m_OutputDirectoryEntry->text()).c_str());

  const int cases = m_CaseTable->rowCount();
  e.DesallocateDataList();
  e.DesallocateGroupAList();
  e.DesallocateGroupBList();
  e.DesallocateScaleList();
  e.SetDataNumber(cases);
  e.AllocateDataList();
  e.AllocateGroupAList();
  e.AllocateGroupBList();
  e.AllocateScaleList();
  for (int row = 0; row < cases; ++row)
  {
    e.SetDataList(LocalPath(m_CaseTable->item(row, 0)->text()).c_str(), row);
    e.SetGroupAList(this->GetGroupCell(row, 2), row);
    e.SetGroupBList(this->GetGroupCell(row, 3), row);
    e.SetScaleList(m_CaseTable->item(row, 1)->data(Qt::EditRole).toFloat(), row);
  }

  e.SetCondorState(m_CondorCheck->isChecked());
  e.SetEnforcedSpace(static_cast<float>(m_SpacingX->value()), static_cast<float>(m_SpacingY->value()),
                     static_cast<float>(m_SpacingZ->value()));
  e.SetLabelState(m_LabelNumberCheck->isChecked());
  e.SetLabel(m_LabelValue->value());
  e.SetNumberOfIterations(m_Iterations->value());
  e.SetSubdivLevel(m_SubdivLevel->value());
  e.SetKORVELDegree(m_KORVELDegree->value());
  e.SetNumberOfPermutations(m_Permutations->value());
  e.SetScaleEnablingState(m_EnableScaleCheck->isChecked());
  e.SetGenerateQCState(m_QualityControlsCheck->isChecked());
  e.SetGaussianFilteringState(m_GaussianCheck->isChecked());
  e.SetVarianceBox(m_VarianceX->value(), m_VarianceY->value(), m_VarianceZ->value());
  e.SetTemplateState(m_TemplateCheck->isChecked());
  e.SetTemplateMState(m_UseMeanCheck->isChecked());
  if (m_TemplateCheck->isChecked())
  {
    e.SetFlipTemplate(LocalPath(m_FlipTemplateButton->GetFileName()).c_str());
    e.SetRegTemplate(LocalPath(m_RegTemplateButton->GetFileName()).c_str());
  }
  e.SetParaOut1State(m_ParaOutOtherCheck->isChecked());
  e.SetParaOut2State(m_ParaOutTemplateCheck->isChecked());
  int flip[8];
  for (int i = 0; i < 8; ++i)
    flip[i] = m_FinalFlip->button(i)->isChecked();
  e.SetFinalFlip(flip[0], flip[1], flip[2], flip[3], flip[4], flip[5], flip[6], flip[7]);
  e.SetSignLevel(m_SignLevel->value());
  e.SetSignSteps(m_SignSteps->value());
}

void vtkKWMyWindow::SetSpinValue(QSpinBox* box, double value, QStringList& changed)
{
  box->setValue(static_cast<int>(std::lround(Clamp(value, box->minimum(), box->maximum()))));
  if (box->value() != value)
    changed << QString("%1 %2 is shown as %3").arg(box->objectName(), QuorraxRealText(value), box->text());
}

void vtkKWMyWindow::SetSpinValue(QDoubleSpinBox* box, double value, QStringList& changed)
{
  box->setValue(Clamp(value, box->minimum(), box->maximum()));
  if (box->value() != value)
    changed << QString("%1 %2 is shown as %3").arg(box->objectName(), QuorraxRealText(value), box->text());
}

void vtkKWMyWindow::SetParameters()
{
  const QuorraxComputation& e = m_Engine;
  m_OutputDirectoryEntry->setText(DisplayPath(e.GetOutputDirectory()));

  // The study's cases replace the rows of the table.
  {
    const QSignalBlocker programEdit(m_CaseTable);
    m_CaseTable->setRowCount(0);
  }
  for (int i = 0; i < e.GetDataNumber(); ++i)
    this->AppendCase(DisplayPath(e.GetNthDataListValue(i)), e.GetNthScaleListValue(i), e.GetNthGroupAListValue(i),
                     e.GetNthGroupBListValue(i));

  // A Qt spin box holds only values of its range and steps; what had to change is told.
  QStringList changed;
  m_CondorCheck->setChecked(e.GetCondorState() != 0);
  this->SetSpinValue(m_SpacingX, e.GetEnforcedSpaceX(), changed);
  this->SetSpinValue(m_SpacingY, e.GetEnforcedSpaceY(), changed);
  this->SetSpinValue(m_SpacingZ, e.GetEnforcedSpaceZ(), changed);
  m_LabelNumberCheck->setChecked(e.GetLabelState() != 0);
  this->SetSpinValue(m_LabelValue, e.GetLabel(), changed);
  this->SetSpinValue(m_Iterations, e.GetNumberOfIterations(), changed);
  this->SetSpinValue(m_SubdivLevel, e.GetSubdivLevel(), changed);
  this->SetSpinValue(m_KORVELDegree, e.GetKORVELDegree(), changed);
  this->SetSpinValue(m_Permutations, e.GetNumberOfPermutations(), changed);
  m_EnableScaleCheck->setChecked(e.GetScaleEnablingState() != 0);
  // Before "paraOut (other cases)", which follows it.
  m_QualityControlsCheck->setChecked(e.GetGenerateQCState() != 0);
  m_GaussianCheck->setChecked(e.GetGaussianFilteringState() != 0);
  this->SetSpinValue(m_VarianceX, e.GetVarianceBoxX(), changed);
  this->SetSpinValue(m_VarianceY, e.GetVarianceBoxY(), changed);
  this->SetSpinValue(m_VarianceZ, e.GetVarianceBoxZ(), changed);
  m_TemplateCheck->setChecked(e.GetTemplateState() != 0);
  m_UseMeanCheck->setChecked(e.GetTemplateMState() != 0);
  if (e.GetTemplateState() == 1)
  {
    m_FlipTemplateButton->SetFileName(DisplayPath(e.GetFlipTemplate()));
    m_RegTemplateButton->SetFileName(DisplayPath(e.GetRegTemplate()));
  }
  m_ParaOutOtherCheck->setChecked(e.GetParaOut1State() != 0);
  m_ParaOutTemplateCheck->setChecked(e.GetParaOut2State() != 0);
  // A study may have no final flip at all: then no button is selected.
  const int flip[8] = { e.GetFinalFlipN(),  e.GetFinalFlipX(),  e.GetFinalFlipY(),  e.GetFinalFlipZ(),
                        e.GetFinalFlipXY(), e.GetFinalFlipYZ(), e.GetFinalFlipXZ(), e.GetFinalFlipXYZ() };
  m_FinalFlip->setExclusive(false);
  for (int i = 0; i < 8; ++i)
    m_FinalFlip->button(i)->setChecked(flip[i] != 0);
  m_FinalFlip->setExclusive(true);
  this->SetSpinValue(m_SignLevel, e.GetSignLevel(), changed);
  this->SetSpinValue(m_SignSteps, e.GetSignSteps(), changed);

  if (!changed.isEmpty())
    this->Warn("Some settings of the study lie outside what their fields hold and are shown changed:\n\n" +
               changed.join("\n") + "\n\nSaving or computing the study takes the values shown.");
}

// ------------------------------------------------------------------------------ study files

void vtkKWMyWindow::SaveParameterFile()
{
  const QString name = m_SaveStudyButton->GetFileName();
  if (!name.isEmpty())
  {
    std::cout << "Save Parameter File" << std::endl;
    const QString file = name.endsWith(".txt") ? name : name + ".txt";
    this->InitializeParameters();
    const auto problems = m_Engine.PathProblems();
    if (!problems.empty())
      this->Warn(QString("The study is not saved to \"%1\":\n\n").arg(file) + ProblemText(problems));
    else if (m_Engine.WriteFile(LocalPath(file).c_str()) != 0)
      this->Warn(QString("The study could not be written to \"%1\".").arg(file));
  }
  m_SaveStudyButton->setText("Save Study");
}

void vtkKWMyWindow::LoadParameterFile()
{
  const QString name = m_LoadStudyButton->GetFileName();
  if (!name.isEmpty())
  {
    std::cout << "Calling LoadParamFile: " << LocalPath(name) << std::endl;
    // Read into a copy, so that a file the engine refuses changes neither the engine nor the
    // widgets.
    QuorraxComputation loaded(m_Engine);
    if (loaded.ReadFile(LocalPath(name).c_str()) != 0)
      this->Warn(QString("The study \"%1\" could not be read (the terminal tells why); nothing is changed.").arg(name));
    else if (const auto problems = loaded.PathProblems(); !problems.empty())
      this->Warn(QString("The study \"%1\" is not loaded:\n\n").arg(name) + ProblemText(problems));
    else
    {
      m_Engine = loaded;
      this->SetParameters();
    }
  }
  else
    std::cout << "No file selected" << std::endl;
  m_LoadStudyButton->setText("Load Study");
}

void vtkKWMyWindow::SetEntryValue()
{
  const QString folder = m_OutputDirectoryButton->GetFileName();
  m_OutputDirectoryButton->setText(QString());
  if (folder.isEmpty())
    return;
  const QString problem = PathProblem("output directory", folder);
  if (!problem.isEmpty())
  {
    this->Warn(problem);
    return;
  }
  m_OutputDirectoryEntry->setText(folder);
  m_Engine.SetOutputDirectory(LocalPath(folder).c_str());
}

bool vtkKWMyWindow::TakeOutputDirectory()
{
  const QString folder = m_OutputDirectoryEntry->text();
  QString problem = PathProblem("output directory", folder);
  if (problem.isEmpty() && !QFileInfo(folder).isDir())
    problem = QString("The output directory \"%1\" does not exist or is not a directory.").arg(folder);
  if (!problem.isEmpty())
  {
    this->Warn(problem);
    return false;
  }
  m_Engine.SetOutputDirectory(LocalPath(folder).c_str());
  return true;
}

// ---------------------------------------------------------------------------- a computation

void vtkKWMyWindow::SetParamFile()
{
  const int n = std::max(0, m_Engine.GetStudyNumber());
  const std::string folder = std::string(m_Engine.GetOutputDirectory()) + "/";
  std::string file;
  if (m_Engine.GetStudyState() == 2 && n >= 1)
    file = folder + "Quorrax_Param_" + std::to_string(n + 1) + ".txt";
  else if (n >= 2)
    file = folder + "Quorrax_Param_" + std::to_string(n) + ".txt";
  else
    file = folder + "Quorrax_Param.txt";
  m_Engine.SetParameterFile(file.c_str());
}

bool vtkKWMyWindow::PrepareStudy()
{
  this->InitializeParameters();
  const auto problems = m_Engine.StudyProblems();
  if (problems.empty())
    return true;
  this->Warn("The study cannot be computed:\n\n" + ProblemText(problems));
  return false;
}

void vtkKWMyWindow::Computation()
{
  // Nothing is written, not even the parameter file (which would count as a study), for a study
  // the engine refuses.
  if (!this->PrepareStudy())
    return;
  this->SetParamFile();
  if (m_Engine.WriteFile(m_Engine.GetParameterFile()) != 0)
  {
    this->Warn(QString("The parameter file \"%1\" could not be written; nothing is computed.")
                 .arg(DisplayPath(m_Engine.GetParameterFile())));
    return;
  }
  // The window waits for the pipeline to end.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const int status = m_Engine.Computation();
  QApplication::restoreOverrideCursor();
  if (status != 0)
    this->Warn("The computation failed; the terminal shows what went wrong.");
}
