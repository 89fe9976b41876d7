/*
 * Provides two controls: a slider tied to a number entry, and an editor that paints a colour map
 * and lets its points be dragged sideways. Both report user changes through OnChange, if one is
 * set; setting them from code through SetValue or SetColorMap does not call it. The editor changes
 * the map it was given in place, so by the time OnChange runs the map already holds the new
 * position.
 */
#include "VellumorPanelWidgets.h"

#include <vtkColorTransferFunction.h>

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vellumor
{

namespace
{

// Six significant digits keep the labels short: 0.05 stays "0.05", while 1234567 becomes
// "1.23457e+06".
QString Number(double value)
{
  return QString::number(value, 'g', 6);
}

} // namespace

// ------------------------------------------------------------------------------------------------

ScaleWithEntry::ScaleWithEntry(const QString& label, double minimum, double maximum, double resolution,
                               int sliderLength, double value, QWidget* parent)
  : QWidget(parent)
  , m_Resolution(resolution)
  , m_Slider(new QSlider(Qt::Horizontal))
  , m_Entry(new QDoubleSpinBox)
{
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(label));
  top->addStretch();
  top->addWidget(m_Entry);
  auto* range = new QHBoxLayout;
  range->addWidget(new QLabel(Number(minimum)));
  range->addStretch();
  range->addWidget(new QLabel(Number(maximum)));
  // Installing the layout on this widget makes it the parent of the labels, slider and entry
  // created without one, so they are deleted with it.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(2, 6, 2, 6);
  layout->addLayout(top);
  layout->addWidget(m_Slider);
  layout->addLayout(range);

  // A resolution of 0.01 gives 2 decimals; 10 would give -1, which is raised to 0. The decimals
  // are set before the range because the spin box rounds its bounds to them.
  const int decimals = std::max(0, static_cast<int>(std::lround(-std::log10(resolution))));
  m_Entry->setDecimals(decimals);
  m_Entry->setRange(minimum, maximum);
  m_Entry->setSingleStep(resolution);
  // A typed value takes effect when editing finishes (Enter, focus out, the arrows): applied on
  // every keystroke, "0" of "0.75" would rewrite the entry while the user is still typing.
  m_Entry->setKeyboardTracking(false);
  // QSlider holds only integers, so it counts steps of the resolution: 0 to 1 by 0.01 becomes 0 to
  // 100, and step 75 stands for 0.75.
  m_Slider->setRange(static_cast<int>(std::lround(minimum / resolution)),
                     static_cast<int>(std::lround(maximum / resolution)));
  m_Slider->setMinimumWidth(sliderLength);
  SetValue(value);

  connect(m_Slider, &QSlider::valueChanged, this, [this](int step) { Changed(step * m_Resolution); });
  connect(m_Entry, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double v) { Changed(v); });
}

double ScaleWithEntry::Value() const
{
  return m_Entry->value();
}

void ScaleWithEntry::SetValue(double value)
{
  // Both controls stay silent until this returns. Otherwise setting one would call Changed, which
  // would come back here and report a change the user did not make.
  const QSignalBlocker blockSlider(m_Slider);
  const QSignalBlocker blockEntry(m_Entry);
  m_Entry->setValue(value);
  m_Slider->setValue(static_cast<int>(std::lround(value / m_Resolution)));
}

void ScaleWithEntry::Changed(double value)
{
  // Brings the other control into line. OnChange then gets Value(), which the entry has limited to
  // its range and rounded, rather than the raw argument.
  SetValue(value);
  if (OnChange)
    OnChange(Value());
}

// ------------------------------------------------------------------------------------------------

namespace
{

constexpr int kMargin = 10;
constexpr int kTitleHeight = 20;
constexpr int kBarHeight = 24;
constexpr int kMarkerSize = 6;

} // namespace

ColorMapEditor::ColorMapEditor(QWidget* parent)
  : QWidget(parent)
{
  setMinimumSize(300, 110);
  setMouseTracking(false);
}

ColorMapEditor::~ColorMapEditor() = default;

// The whole range limits where points may be dragged; the visible range is the part the bar shows.
// Both are copied, so the caller's arrays need not last.
void ColorMapEditor::SetColorMap(vtkColorTransferFunction* map, const std::string& title, bool lockEndPoints,
                                 const double whole[2], const double visible[2])
{
  m_Map = map;
  m_Title = title;
  m_Lock = lockEndPoints;
  std::copy(whole, whole + 2, m_Whole);
  std::copy(visible, visible + 2, m_Visible);
  // Ends a drag in progress, as its index belongs to the previous map.
  m_Dragged = -1;
  update();
}

QRect ColorMapEditor::BarRect() const
{
  return QRect(kMargin, kTitleHeight + 4, std::max(1, width() - 2 * kMargin), kBarHeight);
}

// Needs a map and a valid index. With the visible range 0 to 1 and a bar 280 pixels wide starting
// at 10, a point at 0.5 lands on 10 + round(0.5 * 279) = 150. Points outside the visible range get
// positions beyond the bar.
int ColorMapEditor::PointX(int i) const
{
  double node[6];
  m_Map->GetNodeValue(i, node);
  const QRect bar = BarRect();
  // An empty visible range counts as 1 wide, which avoids a division by zero.
  const double span = m_Visible[1] > m_Visible[0] ? m_Visible[1] - m_Visible[0] : 1.0;
  return bar.left() + static_cast<int>(std::lround((node[0] - m_Visible[0]) / span * (bar.width() - 1)));
}

// Reverses PointX up to the rounding to whole pixels: x = 150 in the same bar gives 140 / 279,
// about 0.502. Positions beside the bar give values outside the visible range, which MovePoint
// then limits.
double ColorMapEditor::ValueAtX(int x) const
{
  const QRect bar = BarRect();
  const double span = m_Visible[1] > m_Visible[0] ? m_Visible[1] - m_Visible[0] : 1.0;
  return m_Visible[0] + static_cast<double>(x - bar.left()) / std::max(1, bar.width() - 1) * span;
}

void ColorMapEditor::paintEvent(QPaintEvent*)
{
  QPainter painter(this);
  painter.fillRect(rect(), palette().window());
  QFont bold = painter.font();
  bold.setBold(true);
  painter.setFont(bold);
  painter.drawText(QRect(kMargin, 0, width() - 2 * kMargin, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(m_Title));
  painter.setFont(font());
  painter.drawText(QRect(kMargin, 0, width() - 2 * kMargin, kTitleHeight), Qt::AlignRight | Qt::AlignVCenter,
                   "Range: " + Number(m_Whole[0]) + " .. " + Number(m_Whole[1]));
  if (m_Map == nullptr)
    return;

  const QRect bar = BarRect();
  for (int x = bar.left(); x <= bar.right(); ++x)
  {
    double rgb[3];
    m_Map->GetColor(ValueAtX(x), rgb);
    painter.setPen(QColor::fromRgbF(rgb[0], rgb[1], rgb[2]));
    painter.drawLine(x, bar.top(), x, bar.bottom());
  }
  painter.setPen(palette().windowText().color());
  painter.drawRect(bar.adjusted(0, 0, -1, -1));

  // The points as markers below the bar; locked end points are drawn hollow.
  const int last = m_Map->GetSize() - 1;
  for (int i = 0; i <= last; ++i)
  {
    const int x = PointX(i);
    // Points just past an end are still drawn, so a marker does not vanish while part of it would
    // show.
    if (x < bar.left() - kMarkerSize || x > bar.right() + kMarkerSize)
      continue;
    const QPoint tip(x, bar.bottom() + 2);
    const QPoint marker[3] = { tip, tip + QPoint(-kMarkerSize, 2 * kMarkerSize),
                               tip + QPoint(kMarkerSize, 2 * kMarkerSize) };
    const bool locked = m_Lock && (i == 0 || i == last);
    painter.setBrush(locked ? Qt::NoBrush : palette().windowText());
    painter.drawPolygon(marker, 3);
  }
  // Parameter ticks at both ends of the visible range.
  const QRect ticks(kMargin, bar.bottom() + 2 * kMarkerSize + 4, width() - 2 * kMargin, kTitleHeight);
  painter.drawText(ticks, Qt::AlignLeft | Qt::AlignVCenter, Number(m_Visible[0]));
  painter.drawText(ticks, Qt::AlignRight | Qt::AlignVCenter, Number(m_Visible[1]));
}

void ColorMapEditor::mousePressEvent(QMouseEvent* event)
{
  m_Dragged = -1;
  if (m_Map == nullptr || event->button() != Qt::LeftButton)
    return;
  const int last = m_Map->GetSize() - 1;
  // Only points at most 6 pixels from the click can be grabbed. The nearest wins, and at equal
  // distance the lower index.
  int best = kMarkerSize + 1;
  for (int i = 0; i <= last; ++i)
  {
    if (m_Lock && (i == 0 || i == last))
      continue;
    const int distance = std::abs(PointX(i) - event->pos().x());
    if (distance < best)
    {
      best = distance;
      m_Dragged = i;
    }
  }
}

void ColorMapEditor::mouseMoveEvent(QMouseEvent* event)
{
  if (m_Dragged < 0)
    return;
  MovePoint(m_Dragged, ValueAtX(event->pos().x()));
  if (OnChange)
    OnChange();
}

void ColorMapEditor::mouseReleaseEvent(QMouseEvent* event)
{
  if (m_Dragged < 0)
    return;
  MovePoint(m_Dragged, ValueAtX(event->pos().x()));
  // Cleared before OnChange, so the callback finds no drag in progress.
  m_Dragged = -1;
  if (OnChange)
    OnChange();
}

void ColorMapEditor::MovePoint(int i, double value)
{
  // A point stays between its neighbours, so the order of the points never changes.
  const int last = m_Map->GetSize() - 1;
  double node[6], neighbour[6];
  double low = m_Whole[0], high = m_Whole[1];
  // Keeps neighbours strictly apart: a range of 0 to 5000 gives a gap of 0.005, and ranges
  // narrower than 1 use 1e-6.
  const double gap = 1e-6 * std::max(1.0, std::fabs(m_Whole[1] - m_Whole[0]));
  if (i > 0)
  {
    m_Map->GetNodeValue(i - 1, neighbour);
    low = std::max(low, neighbour[0] + gap);
  }
  if (i < last)
  {
    m_Map->GetNodeValue(i + 1, neighbour);
    high = std::min(high, neighbour[0] - gap);
  }
  // Neighbours too close together leave no room, so the point stays where it is.
  if (low > high)
    return;
  // The node also holds the colour, midpoint and sharpness, so it is read in full and only its
  // position changed. As the order is kept, the dragged index still names the same point after the
  // map is updated.
  m_Map->GetNodeValue(i, node);
  node[0] = std::min(high, std::max(low, value));
  m_Map->SetNodeValue(i, node);
  update();
}

} // namespace vellumor
