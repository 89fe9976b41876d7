// The window and the pipeline engine: widgets to settings and back, study files, the output
// directory, and one computation.

#include "vtkKWMyWindow.h"

#include "CaseBaseName.h"
#include "QuorraxWidgets.h"
#include "TextLine.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QSpinBox>
#include <QTableWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

namespace
{

// A value a box can hold: within its range (a value that is not a number takes the minimum).
double Clamp(double value, double minimum, double maximum)
{
  return std::isnan(value) ? minimum : std::clamp(value, minimum, maximum);
}

// Runs one of the engine's steps with what it prints caught, so that the window can show it; the
// terminal gets it all the same afterwards (on the standard error when the step failed). The
// step's status, and its words in said.
int Caught(const std::function<int()>& step, std::string& said)
{
  std::ostringstream words;
  int status = 0;
  {
    std::streambuf* out = std::cout.rdbuf(words.rdbuf());
    std::streambuf* err = std::cerr.rdbuf(words.rdbuf());
    status = step();
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
  said = words.str();
  (status != 0 ? std::cerr : std::cout) << said << std::flush;
  return status;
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
  this->WidgetsToSettings(m_Engine);
}

void vtkKWMyWindow::WidgetsToSettings(QuorraxComputation& e) const
{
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

  // The study's cases replace the rows of the table, unless the rows hold them already (a study
  // file without cases keeps the table, and the notes in its added columns).
  bool sameCases = m_CaseTable->rowCount() == e.GetDataNumber();
  for (int i = 0; sameCases && i < e.GetDataNumber(); ++i)
    sameCases = LocalPath(m_CaseTable->item(i, 0)->text()) == e.GetNthDataListValue(i) &&
                m_CaseTable->item(i, 1)->data(Qt::EditRole).toFloat() == e.GetNthScaleListValue(i) &&
                this->GetGroupCell(i, 2) == e.GetNthGroupAListValue(i) &&
                this->GetGroupCell(i, 3) == e.GetNthGroupBListValue(i);
  if (!sameCases)
  {
    {
      const QSignalBlocker programEdit(m_CaseTable);
      m_CaseTable->setRowCount(0);
    }
    for (int i = 0; i < e.GetDataNumber(); ++i)
      this->AppendCase(DisplayPath(e.GetNthDataListValue(i)), e.GetNthScaleListValue(i), e.GetNthGroupAListValue(i),
                       e.GetNthGroupBListValue(i));
  }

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
  m_LoadStudyButton->setText("Load Study");
  if (name.isEmpty())
  {
    std::cout << "No file selected" << std::endl;
    return;
  }
  if (this->RefuseWhileRunning())
    return;
  std::cout << "Calling LoadParamFile: " << LocalPath(name) << std::endl;

  // Read into a copy, so that a file that is refused changes neither the engine nor the widgets.
  // The copy starts from what the window shows: a key the file lacks keeps the window's value.
  QuorraxComputation loaded(m_Engine);
  this->WidgetsToSettings(loaded);
  // What the reader says of a file it refuses is shown in the window (and still printed).
  std::string said;
  if (Caught([&] { return loaded.ReadFile(LocalPath(name).c_str()); }, said) != 0)
  {
    this->Warn(QString("The study \"%1\" could not be read; nothing is changed.\n\n").arg(name) +
               QString::fromLocal8Bit(said.c_str()).trimmed());
    return;
  }
  QStringList problems = ProblemText(loaded.PathProblems()).split('\n', Qt::SkipEmptyParts);
  problems << this->CaseTableProblems(loaded, name);
  if (!problems.isEmpty())
  {
    this->Warn(QString("The study \"%1\" is not loaded; nothing is changed:\n\n").arg(name) + problems.join("\n"));
    return;
  }
  m_Engine = loaded;
  this->SetParameters();
}

QStringList vtkKWMyWindow::CaseTableProblems(const QuorraxComputation& loaded, const QString& file) const
{
  // The lines of each case's keys, by the reader's rule: "Number of Data: " starts the list, and
  // a case's lines end with its "Scale: " line.
  const char* const keys[] = { "Data: ", "Scale: " };
  enum
  {
    DataKey,
    ScaleKey
  };
  struct Line
  {
    int number = 0;
    QString text;
  };
  std::vector<std::array<Line, 2>> lines(std::max(0, loaded.GetDataNumber()));
  {
    std::ifstream in(LocalPath(file));
    std::string text;
    int number = 0;
    std::size_t index = 0;
    while (shape::ReadTextLine(in, text))
    {
      ++number;
      if (text.rfind("Number of Data: ", 0) == 0)
        index = 0;
      for (int k = DataKey; k <= ScaleKey; ++k)
        if (text.rfind(keys[k], 0) == 0 && index < lines.size())
        {
          lines[index][k] = { number, QString::fromLocal8Bit(text.c_str()) };
          if (k == ScaleKey)
            ++index;
        }
    }
  }
  // "Line 14 ("Scale: -2"): ", or for two lines "Line 12 (...) and line 13 (...): ".
  auto line = [&lines](int i, int key) {
    const Line& l = lines[i][key];
    return l.number > 0 ? QString("line %1 (\"%2\")").arg(l.number).arg(l.text) : QString();
  };
  auto at = [&line](int i, int key, int j = -1, int otherKey = 0) {
    QStringList where;
    for (const QString& w : { line(i, key), j >= 0 ? line(j, otherKey) : QString() })
      if (!w.isEmpty())
        where << w;
    const QString text = where.join(" and ");
    return text.isEmpty() ? text : text + ": ";
  };

  // The group flags need no check here: the reader refuses a flag other than 0 or 1 and a case
  // in both groups (or in neither) itself, with its line.
  QStringList problems;
  QMap<std::string, int> caseOfBaseName;
  for (int i = 0; i < loaded.GetDataNumber(); ++i)
  {
    const double scale = loaded.GetNthScaleListValue(i);
    if (!(scale >= kQuorraxScaleMinimum && scale <= kQuorraxScaleMaximum))
      problems << at(i, ScaleKey) + QString("the scale factor of case %1 must lie between %2 and %3.")
                                      .arg(i + 1)
                                      .arg(QuorraxRealText(kQuorraxScaleMinimum), QuorraxRealText(kQuorraxScaleMaximum));
    const std::string base = shape::CaseBaseName(loaded.GetNthDataListValue(i));
    if (caseOfBaseName.contains(base))
    {
      const int first = caseOfBaseName.value(base);
      problems << at(first, DataKey, i, DataKey) +
                    QString("cases %1 and %2 have the same base name \"%3\"; their outputs would collide.")
                      .arg(first + 1)
                      .arg(i + 1)
                      .arg(DisplayPath(base));
    }
    else
      caseOfBaseName.insert(base, i);
  }
  for (QString& problem : problems)
    problem[0] = problem[0].toUpper();
  return problems;
}

void vtkKWMyWindow::SetEntryValue()
{
  const QString folder = m_OutputDirectoryButton->GetFileName();
  m_OutputDirectoryButton->setText(QString());
  if (folder.isEmpty() || this->RefuseWhileRunning())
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

bool vtkKWMyWindow::PrepareStudy(const std::vector<std::string>& goingAway)
{
  this->InitializeParameters();
  // The engine's checks before a run: every problem at once, before anything is written.
  const auto problems = m_Engine.ProblemsBeforeRun(goingAway);
  if (problems.empty())
    return true;
  this->Warn("The study cannot be computed:\n\n" + ProblemText(problems));
  return false;
}

void vtkKWMyWindow::Computation()
{
  if (this->RefuseWhileRunning())
    return;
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
  // The script and the settings record. The parameter file lies in the output directory, so the
  // study count includes it and the engine writes no study marker.
  std::string said;
  if (Caught([this] { return m_Engine.PrepareRun(); }, said) != 0)
  {
    this->Warn("The study could not be prepared; nothing is computed.\n\n" + QString::fromLocal8Bit(said.c_str()).trimmed());
    return;
  }
  // BatchMake runs while the window goes on; the run ends in EndRun.
  this->StartRun(m_Engine.BatchMakeCommand());
}
