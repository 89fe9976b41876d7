#ifndef QUORRAX_QCBROWSER_H
#define QUORRAX_QCBROWSER_H

// The quality-control browser: the phi and theta montages of a study in two lists, in the order
// of their page numbers, and the one chosen (by a double click) shown beside them, scaled to fit.
// The window is never larger than the screen it opens on.

#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QStringList>

class QFontMetrics;
class QTableWidget;

// Shows a page scaled to fit the label, keeping its proportions.
class QuorraxPageLabel : public QLabel
{
public:
  explicit QuorraxPageLabel(QWidget* parent = nullptr);
  // The page as read; a null pixmap clears it.
  void SetPage(const QPixmap& page);
  const QPixmap& GetPage() const { return m_Page; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void Fit();
  QPixmap m_Page;
};

class QuorraxQCBrowser : public QMainWindow
{
  Q_OBJECT
public:
  // Lists the pages (each list in the order of the numbers in the names: QC_phi.2 before
  // QC_phi.10) and shows the first phi page.
  QuorraxQCBrowser(const QStringList& phiPages, const QStringList& thetaPages, QWidget* parent = nullptr);

  QTableWidget* GetPhiList() const { return m_PhiList; }
  QTableWidget* GetThetaList() const { return m_ThetaList; }
  // The file shown last, and the label that shows it.
  const QString& GetShownFile() const { return m_ShownFile; }
  QuorraxPageLabel* GetImage() const { return m_Image; }

  // What a list entry shows of a path in a width: the whole path when it fits; else the file name
  // whole after what fits of its folder, elided in the middle; only when the file name alone does
  // not fit, the file name elided in the middle.
  static QString ShownName(const QString& path, const QFontMetrics& metrics, int width);
  // What the row of a list shows now (its text, as drawn in the cell's present width).
  static QString ShownText(const QTableWidget* list, int row);
  // Orders names as a reader would: runs of digits by their number ("QC_phi.2" before
  // "QC_phi.10"), everything else by character.
  static bool NaturalLess(const QString& a, const QString& b);

public slots:
  // Shows the page of the list's first selected row; nothing happens when no row is selected.
  void ShowPhiSelected();
  void ShowThetaSelected();
  // Shows an image file; a file that cannot be read shows why in its place.
  void ShowFile(const QString& file);

private:
  QTableWidget* NewList(const QString& title, QStringList pages);
  void ShowSelected(const QTableWidget* list);
  // A size and place within the available part of the screen.
  void FitScreen();

  QTableWidget* m_PhiList = nullptr;
  QTableWidget* m_ThetaList = nullptr;
  QuorraxPageLabel* m_Image = nullptr;
  QString m_ShownFile;
};

#endif
