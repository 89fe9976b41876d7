#ifndef VELLUMOR_PANELWIDGETS_H
#define VELLUMOR_PANELWIDGETS_H

// Two widgets of the viewer's control panel: a slider with an entry, and the colour map editor.
// Setting them from code never calls their change callback; only the user's changes do.

#include <vtkColorTransferFunction.h>
#include <vtkSmartPointer.h>

#include <QWidget>

#include <functional>
#include <string>

class QDoubleSpinBox;
class QLabel;
class QSlider;
class vtkColorTransferFunction;

namespace vellumor
{

// A labelled slider with an entry, both above it, and the range shown below it.
class ScaleWithEntry : public QWidget
{
public:
  ScaleWithEntry(const QString& label, double minimum, double maximum, double resolution, int sliderLength,
                 double value, QWidget* parent = nullptr);
  double Value() const;
  // Shows the value without calling the change callback.
  void SetValue(double value);
  // Called with the new value whenever the user moves the slider or finishes editing the entry
  // (Enter or focus out; not on every keystroke).
  std::function<void(double)> OnChange;
  QSlider* Slider() const { return m_Slider; }
  QDoubleSpinBox* Entry() const { return m_Entry; }

private:
  void Changed(double value);

  double m_Resolution;
  QSlider* m_Slider;
  QDoubleSpinBox* m_Entry;
};

// Shows a colour map with its title, its whole parameter range and the part of it on view (the
// colour bar spans the visible range); the points can be dragged along the parameter axis, between
// their neighbours and within the whole range. Points are neither added nor removed; with locked
// end points only the inner points move.
class ColorMapEditor : public QWidget
{
public:
  explicit ColorMapEditor(QWidget* parent = nullptr);
  ~ColorMapEditor() override;

  void SetColorMap(vtkColorTransferFunction* map, const std::string& title, bool lockEndPoints, const double whole[2],
                   const double visible[2]);
  vtkColorTransferFunction* ColorMap() const { return m_Map; }
  const std::string& Title() const { return m_Title; }
  bool EndPointsLocked() const { return m_Lock; }
  const double* WholeRange() const { return m_Whole; }
  const double* VisibleRange() const { return m_Visible; }
  // Called while and after the user drags a point.
  std::function<void()> OnChange;

  // Where the editor draws point i and the parameter value at a horizontal position.
  int PointX(int i) const;
  double ValueAtX(int x) const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  QRect BarRect() const;
  void MovePoint(int i, double value);

  vtkSmartPointer<vtkColorTransferFunction> m_Map;
  std::string m_Title;
  bool m_Lock = false;
  double m_Whole[2] = { 0.0, 1.0 };
  double m_Visible[2] = { 0.0, 1.0 };
  int m_Dragged = -1;
};

} // namespace vellumor

#endif
