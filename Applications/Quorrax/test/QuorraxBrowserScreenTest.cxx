// The quality-control browser on an X screen of 1280 x 1024 (a server of the test's own): the
// window fits the screen, the pages are listed in the order of their numbers, and every entry
// shows its file name whole, so that no two entries look alike.

#include "QuorraxTestUtil.h"
#include "TestUtil.h"

#include <QFileInfo>
#include <QImage>
#include <QScreen>
#include <QTableWidget>

#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quorraxtest;

namespace
{

// The pixels of each row of a list, as drawn.
QList<QImage> RowImages(QTableWidget* list)
{
  const QImage viewport = list->viewport()->grab().toImage();
  QList<QImage> rows;
  for (int row = 0; row < list->rowCount(); ++row)
  {
    const QRect rect = list->visualItemRect(list->item(row, 0));
    const qreal scale = viewport.devicePixelRatio();
    rows << viewport.copy(QRect(rect.topLeft() * scale, rect.size() * scale));
  }
  return rows;
}

} // namespace

class QuorraxBrowserScreenTest : public QObject
{
  Q_OBJECT
private slots:
  void browserFitsTheScreenAndTellsPagesApart();
};

void QuorraxBrowserScreenTest::browserFitsTheScreenAndTellsPagesApart()
{
  QScreen* screen = QGuiApplication::primaryScreen();
  QVERIFY(screen);
  QCOMPARE(screen->geometry().size(), QSize(1280, 1024));

  // Ten pages of each kind, deep enough in folders that no entry shows its whole path.
  const std::string out = ScratchDir("a-study-of-the-left-and-right-hippocampus-in-two-groups") + "/out";
  const std::string pictures = out + "/Pics";
  fs::create_directories(pictures);
  shapetest::WriteFile(out + "/Quorrax_Param.txt", "");
  for (int page = 1; page <= 10; ++page)
    for (const char* kind : { "phi", "theta" })
    {
      QImage image(400, 300, QImage::Format_RGB32);
      image.fill(QColor::fromHsv(page * 30, 200, 200));
      QVERIFY(image.save(QString::fromStdString(pictures + "/QC_" + kind + "." + std::to_string(page) + ".jpg")));
    }

  TestWindow t;
  TypeOutputDirectory(t, out);
  t.window->show();
  QVERIFY(Invoke(t.window.get(), "DisplayQC"));
  QuorraxQCBrowser* browser = t.window->GetQCBrowser();
  QVERIFY(browser);
  QVERIFY(QTest::qWaitForWindowExposed(browser));
  QApplication::processEvents();

  // It fits the screen.
  const QRect available = screen->availableGeometry();
  QVERIFY2(available.contains(browser->frameGeometry()),
           qPrintable(QString("%1,%2 %3x%4").arg(browser->frameGeometry().x()).arg(browser->frameGeometry().y())
                        .arg(browser->frameGeometry().width()).arg(browser->frameGeometry().height())));

  for (const char* kind : { "phi", "theta" })
  {
    QTableWidget* list = QString(kind) == "phi" ? browser->GetPhiList() : browser->GetThetaList();
    QCOMPARE(list->rowCount(), 10);
    const QFontMetrics metrics = list->fontMetrics();
    std::set<QString> shown;
    for (int row = 0; row < 10; ++row)
    {
      // In the order of the page numbers, each with its whole path as tooltip.
      const QString path = list->item(row, 0)->text();
      const QString name = QString("QC_%1.%2.jpg").arg(kind).arg(row + 1);
      QCOMPARE(QFileInfo(path).fileName(), name);
      QCOMPARE(list->item(row, 0)->toolTip(), path);
      // The path does not fit, and the entry still ends with the whole file name, within its cell.
      const QRect cell = list->visualItemRect(list->item(row, 0));
      QVERIFY(metrics.horizontalAdvance(path) > cell.width());
      const QString text = QuorraxQCBrowser::ShownText(list, row);
      QVERIFY2(text.endsWith("/" + name), qPrintable(text));
      QVERIFY2(metrics.horizontalAdvance(text) <= cell.width(), qPrintable(text));
      shown.insert(text);
    }
    QCOMPARE(shown.size(), std::size_t(10));
    // As drawn, no two rows look alike.
    const QList<QImage> rows = RowImages(list);
    for (int a = 0; a < rows.size(); ++a)
      for (int b = a + 1; b < rows.size(); ++b)
        QVERIFY2(rows[a] != rows[b], qPrintable(QString("%1 rows %2 and %3").arg(kind).arg(a + 1).arg(b + 1)));
  }

  // The page is scaled to fill its panel.
  const QSize panel = browser->GetImage()->contentsRect().size();
  const QSize page = browser->GetImage()->pixmap(Qt::ReturnByValue).size();
  QVERIFY(page.width() <= panel.width() && page.height() <= panel.height());
  QVERIFY(page.width() == panel.width() || page.height() == panel.height());

  const std::string folder = SHAPE_SCREENSHOT_DIR;
  fs::create_directories(folder);
  const QImage screenshot = browser->grab().toImage();
  QVERIFY(screenshot.save(QString::fromStdString(folder + "/Quorrax_QualityControls.png")));
}

// An X server of the test's own, with a screen of 1280 x 1024: "-displayfd" lets it take a free
// display number and tells it once it accepts clients, so tests running at once never race.
int main(int argc, char* argv[])
{
  int ready[2];
  if (pipe(ready) != 0)
    return 1;
  const pid_t test = getpid();
  const pid_t server = fork();
  if (server == 0)
  {
    // The server ends with the test, even when the test is killed or crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != test)
      _exit(127);
    close(ready[0]);
    const std::string fd = std::to_string(ready[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  std::string display;
  char c = 0;
  while (read(ready[0], &c, 1) == 1 && c != '\n')
    display += c;
  close(ready[0]);
  if (server < 0 || display.empty())
  {
    std::cerr << "Xvfb could not be started" << std::endl;
    return 1;
  }
  setenv("DISPLAY", (":" + display).c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const int status = RunTests<QuorraxBrowserScreenTest>(argc, argv);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  return status;
}

#include "QuorraxBrowserScreenTest.moc"
