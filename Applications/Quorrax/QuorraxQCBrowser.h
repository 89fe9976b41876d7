#ifndef QUORRAX_QCBROWSER_H
#define QUORRAX_QCBROWSER_H

// The quality-control browser: the phi and theta montages of a study in two lists, and the one
// chosen (by a double click) shown beside them.

#include <QMainWindow>
#include <QStringList>

class QLabel;
class QTableWidget;

class QuorraxQCBrowser : public QMainWindow
{
  Q_OBJECT
public:
  // Lists the pages and shows the first phi page.
  QuorraxQCBrowser(const QStringList& phiPages, const QStringList& thetaPages, QWidget* parent = nullptr);

  QTableWidget* GetPhiList() const { return m_PhiList; }
  QTableWidget* GetThetaList() const { return m_ThetaList; }
  // The file shown last, and the label that shows it.
  const QString& GetShownFile() const { return m_ShownFile; }
  QLabel* GetImage() const { return m_Image; }

public slots:
  // Shows the page of the list's first selected row; nothing happens when no row is selected.
  void ShowPhiSelected();
  void ShowThetaSelected();
  // Shows an image file; a file that cannot be read shows why in its place.
  void ShowFile(const QString& file);

private:
  QTableWidget* NewList(const QString& title, const QStringList& pages);
  void ShowSelected(const QTableWidget* list);

  QTableWidget* m_PhiList = nullptr;
  QTableWidget* m_ThetaList = nullptr;
  QLabel* m_Image = nullptr;
  QString m_ShownFile;
};

#endif
