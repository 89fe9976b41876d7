#include "QuorraxQCBrowser.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QScrollArea>
#include <QTableWidget>

QuorraxQCBrowser::QuorraxQCBrowser(const QStringList& phiPages, const QStringList& thetaPages, QWidget* parent)
  : QMainWindow(parent, Qt::Window)
{
  this->setObjectName("QualityControlBrowser");
  this->setWindowTitle("Quality Controls");
  this->setAttribute(Qt::WA_DeleteOnClose);

  auto* view = new QWidget(this);
  auto* layout = new QHBoxLayout(view);
  m_PhiList = this->NewList("Quality Controls (Phi Images)", phiPages);
  m_ThetaList = this->NewList("Quality Controls (Theta Images)", thetaPages);
  layout->addWidget(m_PhiList);
  layout->addSpacing(3);
  layout->addWidget(m_ThetaList);
  connect(m_PhiList, &QTableWidget::itemDoubleClicked, this, &QuorraxQCBrowser::ShowPhiSelected);
  connect(m_ThetaList, &QTableWidget::itemDoubleClicked, this, &QuorraxQCBrowser::ShowThetaSelected);

  m_Image = new QLabel(view);
  m_Image->setObjectName("QCImage");
  m_Image->setAlignment(Qt::AlignCenter);
  auto* scroll = new QScrollArea(view);
  scroll->setWidget(m_Image);
  scroll->setWidgetResizable(true);
  scroll->setAlignment(Qt::AlignCenter);
  layout->addWidget(scroll, 1);
  this->setCentralWidget(view);
  this->resize(1400, 700);

  if (!phiPages.isEmpty())
    this->ShowFile(phiPages.front());
}

QTableWidget* QuorraxQCBrowser::NewList(const QString& title, const QStringList& pages)
{
  auto* list = new QTableWidget(pages.size(), 1, this);
  list->setObjectName(title);
  list->setHorizontalHeaderLabels({ title });
  list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  list->horizontalHeader()->setSectionsMovable(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list->setSelectionBehavior(QAbstractItemView::SelectItems);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QPalette selection = list->palette();
  selection.setColor(QPalette::Highlight, QColor::fromRgbF(0, 0.8, 0.6));
  list->setPalette(selection);
  const int character = list->fontMetrics().averageCharWidth();
  list->setColumnWidth(0, 75 * character);
  list->setMinimumWidth(30 * character);
  list->setMaximumWidth(77 * character);
  for (int row = 0; row < pages.size(); ++row)
  {
    auto* item = new QTableWidgetItem(pages[row]);
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list->setItem(row, 0, item);
  }
  return list;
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
  int row = selected.front()->row();
  for (const QTableWidgetItem* item : selected)
    row = std::min(row, item->row());
  if (const QTableWidgetItem* path = list->item(row, 0))
    this->ShowFile(path->text());
}

void QuorraxQCBrowser::ShowFile(const QString& file)
{
  m_ShownFile = file;
  QImageReader reader(file);
  const QImage image = reader.read();
  if (image.isNull())
  {
    m_Image->setPixmap(QPixmap());
    m_Image->setText(QString("Cannot read %1: %2").arg(file, reader.errorString()));
  }
  else
    m_Image->setPixmap(QPixmap::fromImage(image));
  this->show();
  this->raise();
}
