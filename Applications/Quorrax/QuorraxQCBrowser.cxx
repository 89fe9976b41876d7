/*
 * Lists image paths in two sorted tables and shows the double-clicked one in a label that rescales
 * it with the window. The table items hold whole paths; only the drawing shortens them, through
 * the delegate and ShownName, so a selected item's text can go straight to ShowFile. The
 * constructor builds the lists, the label and the splitter, then sizes the window with FitScreen,
 * and last shows the first phi page, which also opens the window.
 */
#include "QuorraxQCBrowser.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImageReader>
#include <QResizeEvent>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <algorithm>

namespace
{

// Room a cell's text loses to the style's margins (as the item views lay text out), and a little
// more.
int TextMargins(const QWidget* view)
{
  // With a focus margin of 2 pixels this is 2 * (2 + 1) + 2 = 8, the same number the delegate
  // falls back on without a view.
  return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 2;
}

// Draws a page's path as ShownName gives it for the cell's width.
class PageNameDelegate : public QStyledItemDelegate
{
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
  {
    QStyledItemDelegate::initStyleOption(option, index);
    const QWidget* view = option->widget ? option->widget : qobject_cast<const QWidget*>(this->parent());
    // Only the option's copy of the text is shortened; the item keeps the whole path.
    option->text = QuorraxQCBrowser::ShownName(option->text, option->fontMetrics,
                                               option->rect.width() - (view ? TextMargins(view) : 8));
    // The text already fits, and a second elision by the style could cut the file name that
    // ShownName kept whole.
    option->textElideMode = Qt::ElideNone;
  }
};

} // namespace

// ---------------------------------------------------------------------------------- page label

QuorraxPageLabel::QuorraxPageLabel(QWidget* parent)
  : QLabel(parent)
{
  this->setAlignment(Qt::AlignCenter);
  this->setWordWrap(true);
  // The page follows the panel; its own size never widens the window.
  this->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  this->setMinimumSize(50, 50);
}

void QuorraxPageLabel::SetPage(const QPixmap& page)
{
  m_Page = page;
  // A null page is also what keeps resizeEvent from replacing an error text with a pixmap.
  if (m_Page.isNull())
    this->setPixmap(QPixmap());
  else
    this->Fit();
}

void QuorraxPageLabel::resizeEvent(QResizeEvent* event)
{
  QLabel::resizeEvent(event);
  if (!m_Page.isNull())
    this->Fit();
}

void QuorraxPageLabel::Fit()
{
  const QSize room = this->contentsRect().size();
  // Without room there is nothing to scale to; the resize that brings room calls Fit again.
  if (room.isEmpty())
    return;
  // Scales from the page as read, not from the pixmap shown, so repeated resizing loses no detail.
  // A page of 400 x 300 in a room of 600 x 600 becomes 600 x 450.
  this->setPixmap(m_Page.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// ------------------------------------------------------------------------------------- browser

QuorraxQCBrowser::QuorraxQCBrowser(const QStringList& phiPages, const QStringList& thetaPages, QWidget* parent)
  : QMainWindow(parent, Qt::Window)
{
  this->setObjectName("QualityControlBrowser");
  this->setWindowTitle("Quality Controls");
  // Closing the window deletes it, so it must be created with new, and a plain pointer to it is
  // invalid after the close.
  this->setAttribute(Qt::WA_DeleteOnClose);

  auto* view = new QSplitter(Qt::Horizontal, this);
  view->setObjectName("QCView");
  view->setChildrenCollapsible(false);
  m_PhiList = this->NewList("Quality Controls (Phi Images)", phiPages);
  m_ThetaList = this->NewList("Quality Controls (Theta Images)", thetaPages);
  view->addWidget(m_PhiList);
  view->addWidget(m_ThetaList);
  connect(m_PhiList, &QTableWidget::itemDoubleClicked, this, &QuorraxQCBrowser::ShowPhiSelected);
  connect(m_ThetaList, &QTableWidget::itemDoubleClicked, this, &QuorraxQCBrowser::ShowThetaSelected);

  m_Image = new QuorraxPageLabel(view);
  m_Image->setObjectName("QCImage");
  view->addWidget(m_Image);
  // Extra width goes to the page; the lists keep theirs when the window grows.
  view->setStretchFactor(0, 0);
  view->setStretchFactor(1, 0);
  view->setStretchFactor(2, 1);
  this->setCentralWidget(view);
  // Must follow setCentralWidget, because FitScreen takes the central widget to be the splitter.
  this->FitScreen();

  // Reads the path from the list, since NewList sorts its own copy and phiPages.front() need not
  // be the first row. Without phi pages ShowFile is not called, and the caller has to show the
  // window.
  if (!phiPages.isEmpty())
    this->ShowFile(m_PhiList->item(0, 0)->text());
}

void QuorraxQCBrowser::FitScreen()
{
  const QWidget* anchor = this->parentWidget() ? this->parentWidget() : this;
  QScreen* screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  // Room for the frame and title bar a window manager adds.
  const QSize size(std::min(1400, available.width() - 16), std::min(800, available.height() - 48));
  // On an available area of 1280 x 1024 at the origin the size is 1264 x 800, placed at x = 8 and
  // y = 224 / 2 - 16 = 96.
  this->resize(size);
  this->move(available.x() + (available.width() - size.width()) / 2,
             available.y() + std::max(0, (available.height() - size.height()) / 2 - 16));
  // The lists take about a quarter of the width each; the page the rest.
  auto* view = static_cast<QSplitter*>(this->centralWidget());
  // For a width of 1264 this gives 316, 316 and 632. The splitter still holds each list to the
  // width limits set in NewList.
  const int list = std::min(420, size.width() / 4);
  view->setSizes({ list, list, std::max(50, size.width() - 2 * list) });
}

QTableWidget* QuorraxQCBrowser::NewList(const QString& title, QStringList pages)
{
  // Sorts the by-value copy; the caller's list keeps its order.
  std::stable_sort(pages.begin(), pages.end(), NaturalLess);
  auto* list = new QTableWidget(pages.size(), 1, this);
  list->setObjectName(title);
  list->setHorizontalHeaderLabels({ title });
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  list->horizontalHeader()->setSectionsMovable(true);
  // The one column takes the list's width; the delegate fits each path into it.
  list->horizontalHeader()->setStretchLastSection(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setSelectionBehavior(QAbstractItemView::SelectItems);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  // A double click must show the page, not open an editor on the path.
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setItemDelegate(new PageNameDelegate(list));
  QPalette selection = list->palette();
  selection.setColor(QPalette::Highlight, QColor::fromRgbF(0, 0.8, 0.6));
  list->setPalette(selection);
  const int character = list->fontMetrics().averageCharWidth();
  list->setMinimumWidth(20 * character);
  list->setMaximumWidth(77 * character);
  for (int row = 0; row < pages.size(); ++row)
  {
    auto* item = new QTableWidgetItem(pages[row]);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    item->setToolTip(pages[row]);
    list->setItem(row, 0, item);
  }
  return list;
}

QString QuorraxQCBrowser::ShownName(const QString& path, const QFontMetrics& metrics, int width)
{
  // An example with 10 pixels a character and a width of 200: "/data/study/Pics/QC_phi.2.jpg"
  // needs 290, its name 120, so the folder is elided into the remaining 80 and the name follows
  // whole.
  if (metrics.horizontalAdvance(path) <= width)
    return path;
  const int slash = path.lastIndexOf('/');
  const QString name = path.mid(slash + 1);
  const QString folder = slash >= 0 ? path.left(slash + 1) : QString();
  const int room = width - metrics.horizontalAdvance(name);
  const QString ellipsis(QChar(0x2026));
  // The folder part needs room for at least an ellipsis and a slash; with less, the name gets the
  // full width.
  if (!folder.isEmpty() && room >= metrics.horizontalAdvance(ellipsis + "/"))
    return metrics.elidedText(folder, Qt::ElideMiddle, room) + name;
  return metrics.elidedText(name, Qt::ElideMiddle, width);
}

QString QuorraxQCBrowser::ShownText(const QTableWidget* list, int row)
{
  const QTableWidgetItem* item = list->item(row, 0);
  if (!item)
    return QString();
  // Uses the same margins as the delegate, so the result matches what is drawn; change both
  // together.
  return ShownName(item->text(), list->fontMetrics(), list->visualItemRect(item).width() - TextMargins(list));
}

bool QuorraxQCBrowser::NaturalLess(const QString& a, const QString& b)
{
  int i = 0;
  int j = 0;
  while (i < a.size() && j < b.size())
  {
    // "QC_phi.2" against "QC_phi.10" reaches the runs "2" and "10"; the lengths 1 and 2 differ, so
    // 2 comes first.
    if (a[i].isDigit() && b[j].isDigit())
    {
      // Compare the two runs of digits by their value: without leading zeros, the longer run
      // is the larger number; of equal length, the first different digit decides.
      int endA = i;
      int endB = j;
      while (endA < a.size() && a[endA].isDigit())
        ++endA;
      while (endB < b.size() && b[endB].isDigit())
        ++endB;
      int startA = i;
      int startB = j;
      // The last digit always stays, so a run of zeros counts as one "0".
      while (startA + 1 < endA && a[startA] == '0')
        ++startA;
      while (startB + 1 < endB && b[startB] == '0')
        ++startB;
      if (endA - startA != endB - startB)
        return endA - startA < endB - startB;
      for (int k = 0; k < endA - startA; ++k)
        if (a[startA + k] != b[startB + k])
          return a[startA + k] < b[startB + k];
      // Equal numbers may have runs of different length ("1" and "01"), so each index moves to its
      // own end.
      i = endA;
      j = endB;
    }
    else
    {
      if (a[i] != b[j])
        return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name is the beginning of the other, with numbers compared by value; the one that ended
  // comes first.
  if (i < a.size() || j < b.size())
    return j < b.size() && i >= a.size();
  // Equal as numbers ("QC_1" and "QC_01"): the plain order keeps the sort strict.
  return a < b;
}

void QuorraxQCBrowser::ShowPhiSelected()
{
  this->ShowSelected(m_PhiList);
}

void QuorraxQCBrowser::ShowThetaSelected()
{
  this->ShowSelected(m_ThetaList);
}

void QuorraxQCBrowser::ShowSelected(const QTableWidget* list)
{
  const QList<QTableWidgetItem*> selected = list->selectedItems();
  if (selected.isEmpty())
    return;
  // Takes the topmost row, whatever order selectedItems gives.
  int row = selected.front()->row();
  for (const QTableWidgetItem* item : selected)
    row = std::min(row, item->row());
  if (const QTableWidgetItem* path = list->item(row, 0))
    this->ShowFile(path->text());
}

void QuorraxQCBrowser::ShowFile(const QString& file)
{
  // Set before reading, so GetShownFile names the file even when it cannot be read.
  m_ShownFile = file;
  QImageReader reader(file);
  const QImage image = reader.read();
  if (image.isNull())
  {
    // The page is cleared before the text is set, because setting a pixmap on a QLabel removes its
    // text. In the other branch the text goes first for the same reason.
    m_Image->SetPage(QPixmap());
    m_Image->setText(QString("Cannot read %1: %2").arg(file, reader.errorString()));
  }
  else
  {
    m_Image->setText(QString());
    m_Image->SetPage(QPixmap::fromImage(image));
  }
  m_Image->setToolTip(file);
  // Needed for the first page, when the window is not yet visible, and to bring an open browser
  // back to the front.
  this->show();
  this->raise();
}
