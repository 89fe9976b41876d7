/*
 * Builds a Qt main window around the viewer it inherits from and turns user actions into calls of
 * the inherited callbacks. CreateView makes an application if none exists, then BuildWindow sets
 * up menu, view and control panel in that order and sets the start mode. Data flows both ways
 * through the widget pointers in UI: signals call the callbacks, and the base class pushes values
 * back through the Show hooks, which do nothing while their widget is null. Questions to the user
 * go through ActiveDialogs. RunWindow owns the event loop and shares the snapshot path and status
 * with WindowClosing, which runs from the window's close event.
 */
#include "vtkVellumorWindow.h"

#include "VellumorDialogs.h"
#include "VellumorDisplay.h"
#include "VellumorPanelWidgets.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkColorTransferFunction.h>
#include <vtkGenericOpenGLRenderWindow.h>
#include <vtkObjectFactory.h>
#include <vtkRenderer.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSurfaceFormat>
#include <QVBoxLayout>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

vtkStandardNewMacro(vtkVellumorWindow);

namespace
{

// The main window tells the viewer when it is about to close, while its view still shows.
class ClosingMainWindow : public QMainWindow
{
public:
  // May be left empty; closeEvent then behaves like that of a plain QMainWindow.
  std::function<void()> OnClose;

protected:
  void closeEvent(QCloseEvent* event) override
  {
    // Has to run before the base handler: once the event has been accepted Qt hides the window,
    // and the handler still needs to render into the visible view.
    if (OnClose)
      OnClose();
    QMainWindow::closeEvent(event);
  }
};

// Makes a fresh QSettings for each use; separate instances with the same two names share the same
// stored values, so a write through one is seen by the next.
QSettings Settings()
{
  return QSettings("Vellumor", "Vellumor");
}

const char* const kDataPathKey = "DataPath";

// The Qt application of the program's own window lives as long as the viewer.
int g_ApplicationArgc = 1;
// QApplication keeps a reference to argc and uses argv for its whole life, so these have static
// storage instead of being locals of CreateView. The closing null pointer is not counted in argc.
char g_ApplicationName[] = "Vellumor";
char* g_ApplicationArgv[] = { g_ApplicationName, nullptr };

// Paints the button in the given colour, with components from 0 to 1. The style sheet takes the
// hex form, so (1, 0, 0) becomes "#ff0000".
void SetSwatch(QPushButton* button, const double rgb[3])
{
  const QColor color = QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
  button->setStyleSheet("background-color: " + color.name() + ";");
}

} // namespace

// ActiveDialogs is read from QtDialogs here, which works because QtDialogs is declared before it
// in the class; swapping the two members would read an unset pointer.
vtkVellumorWindow::vtkVellumorWindow()
  : QtDialogs(std::make_unique<vellumor::QtDialogs>())
  , ActiveDialogs(QtDialogs.get())
{
}

vtkVellumorWindow::~vtkVellumorWindow()
{
  // The view's renderer leaves the render window while the widget and its OpenGL context exist.
  SetRenderWindow(nullptr);
  // Reset explicitly so that the widgets are gone before the remaining members. OwnApplication
  // goes last, because Qt widgets must not outlive their QApplication.
  MainWindow.reset();
}

std::unique_ptr<QApplication> vtkVellumorWindow::MakeApplication(int& argc, char** argv)
{
  // The default format only reaches OpenGL contexts created later, so it has to be set before the
  // application and any widget exist.
  QSurfaceFormat::setDefaultFormat(QVTKOpenGLNativeWidget::defaultFormat());
  auto application = std::make_unique<QApplication>(argc, argv);
  QApplication::setApplicationName("Vellumor");
  return application;
}

void vtkVellumorWindow::SetDialogs(vellumor::Dialogs* dialogs)
{
  // ActiveDialogs is thus never null, and callers use it without a check. A replacement must stay
  // alive until it is swapped out or the viewer ends.
  ActiveDialogs = dialogs != nullptr ? dialogs : QtDialogs.get();
}

// Returns true at once when the window already exists, so repeated calls are harmless. An
// application made by the caller is used as it is and stays the caller's.
bool vtkVellumorWindow::CreateView(std::ostream& err)
{
  if (QuitMode)
    return vtkVellumor::CreateView(err);
  if (MainWindow != nullptr)
    return true;
  if (QApplication::instance() == nullptr)
  {
    // Qt's X platform ends the process when it cannot connect, so the display is tried first.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Only the X platform needs the trial: an unset or empty variable counts as X, and comparing
    // three characters also accepts values with options after "xcb". With "offscreen", for
    // example, no display is opened.
    if (platform == nullptr || *platform == '\0' || std::strncmp(platform, "xcb", 3) == 0)
    {
      // Lives only in this block, so the trial connection object is destroyed before Qt makes its
      // own connection.
      vellumor::DisplayConnection display;
      std::string problem;
      if (!display.Open(problem))
      {
        err << "Error: Vellumor needs an X display with OpenGL for its window: " << problem << "." << std::endl;
        return false;
      }
    }
    OwnApplication = MakeApplication(g_ApplicationArgc, g_ApplicationArgv);
  }
  BuildWindow();
  return true;
}

// Expects a QApplication to exist. The order matters: the view is attached to the viewer first,
// then the panel is made, and only then are start values pushed into it.
void vtkVellumorWindow::BuildWindow()
{
  auto window = std::make_unique<ClosingMainWindow>();
  window->OnClose = [this] { WindowClosing(); };
  MainWindow = std::move(window);
  UI.Window = MainWindow.get();
  MainWindow->setWindowTitle("Vellumor");

  // The File menu: the viewer's entries, then the window's own.
  UI.FileMenu = MainWindow->menuBar()->addMenu("File");
  // Each label is paired with a pointer to a base class method that takes no arguments, so a new
  // menu entry needs only a new row here. Rows appear in the menu in this order.
  const std::pair<const char*, void (vtkVellumor::*)()> entries[] = {
    { "Load Mesh", &vtkVellumor::LoadMeshCallback },
    { "Load 1D Attribute", &vtkVellumor::Load1DAttributeCallback },
    { "Load 3D Attribute", &vtkVellumor::Load3DAttributeCallback },
    { "Load Ellipsoid Field", &vtkVellumor::LoadEllipsoidFieldCallback },
    { "Load Curve", &vtkVellumor::LoadCurveCallback },
    { "Load ROI", &vtkVellumor::LoadROICallback },
    { "Save ROI", &vtkVellumor::SaveROICallback },
    { "Clean Attributes", &vtkVellumor::CleanAttributesCallback },
    { "Load Attribute Mesh", &vtkVellumor::LoadAttributeMeshCallback },
    { "Save Attribute Mesh", &vtkVellumor::SaveAttributeMeshCallback },
    { "Get Camera", &vtkVellumor::GetCameraCallback },
    { "Save Colored Surface", &vtkVellumor::SaveColorsCallback },
    { "Load Particle Set", &vtkVellumor::LoadParticleSetCallback },
    { "Make Video", &vtkVellumor::MakeVideoCallback },
  };
  // The capture is written as callback = callback because C++17 does not let a lambda capture a
  // structured binding directly.
  for (const auto& [label, callback] : entries)
    UI.FileMenu->addAction(label, [this, callback = callback] { (this->*callback)(); });
  UI.FileMenu->addSeparator();
  UI.FileMenu->addAction("Close", MainWindow.get(), &QWidget::close);
  // Closing the windows, rather than quitting the loop, sends the close event that writes the
  // snapshot. The loop then ends by Qt's default rule of quitting with the last window.
  UI.FileMenu->addAction("Exit", [] { QApplication::closeAllWindows(); });

  // The view, black until the user or the command line sets the background.
  UI.RenderWidget = new QVTKOpenGLNativeWidget;
  // The widget takes its own reference to the render window, so it survives the release of this
  // one at the end of the method.
  vtkNew<vtkGenericOpenGLRenderWindow> renderWindow;
  renderWindow->SetMultiSamples(0);
  UI.RenderWidget->setRenderWindow(renderWindow);
  UI.RenderWidget->setMinimumSize(200, 200);
  MainWindow->setCentralWidget(UI.RenderWidget);
  SetRenderWindow(renderWindow);
  Renderer->SetBackground(0.0, 0.0, 0.0);
  SetupInteractor(UI.RenderWidget->interactor());

  // Must come before the start mode is set, since the Show hooks drop their values while the
  // widgets are null.
  BuildControlPanel();

  // The start mode: the P value map with its threshold 0.05 (made with the maps).
  UpdateTFunc();
  // This only changes the text in the mode menu; the following callback is what switches the
  // viewer.
  ShowMode("P Value");
  PValueCallback();

  MainWindow->resize(1000, 720);
  MainWindow->show();
  // The view renders only once its OpenGL context exists; wait for the first exposure.
  QElapsedTimer waited;
  waited.start();
  // Events are handled in slices of up to 50 ms, since the context is created while Qt processes
  // them. The limit of 5000 ms keeps a display that never yields a context from blocking the start
  // forever.
  while (!UI.RenderWidget->isValid() && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  Render();
}

// Widgets are created without a parent and pass to the window through layouts, group boxes, scroll
// area and dock. The pointers in UI therefore own nothing and are valid only as long as MainWindow
// is.
void vtkVellumorWindow::BuildControlPanel()
{
  auto* panel = new QWidget;
  auto* layout = new QVBoxLayout(panel);
  layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  // "Visualization Mode:"
  auto* modeFrame = new QGroupBox;
  auto* modeLayout = new QHBoxLayout(modeFrame);
  modeLayout->setContentsMargins(2, 2, 2, 2);
  modeLayout->addWidget(new QLabel("Visualization Mode:"));
  UI.ModeMenu = new QComboBox;
  // The order must match the case numbers below, and the texts must match what is passed to
  // ShowMode, which finds entries by text.
  UI.ModeMenu->addItems({ "P Value", "Distance Map", "Signed Distance", "ROI" });
  modeLayout->addWidget(UI.ModeMenu, 1);
  layout->addWidget(modeFrame);
  // The activated signal comes only from a choice by the user, and also when the same entry is
  // chosen again. QOverload is needed because Qt 5 has a second version of the signal that carries
  // the text.
  QObject::connect(UI.ModeMenu, QOverload<int>::of(&QComboBox::activated), UI.ModeMenu, [this](int entry) {
    switch (entry)
    {
      case 0: PValueCallback(); break;
      case 1: DistanceMapCallback(); break;
      case 2: SignedDistanceMapCallback(); break;
      case 3: ROIMapCallback(); break;
      default: break;
    }
  });

  UI.ColorMapEditor = new vellumor::ColorMapEditor;
  // The handler only redraws; no colour map is passed back from the editor to the viewer here.
  UI.ColorMapEditor->OnChange = [this] { Render(); };
  layout->addWidget(UI.ColorMapEditor);

  UI.OpacityScale = new vellumor::ScaleWithEntry("Mesh Opacity:", 0.0, 1.0, 0.01, 350, 1.0);
  UI.OpacityScale->OnChange = [this](double value) { OpacityCallback(value); };
  layout->addWidget(UI.OpacityScale);
  UI.FeatureScaleScale = new vellumor::ScaleWithEntry("Feature scale:", 0.0, 20.0, 0.01, 350, 1.0);
  UI.FeatureScaleScale->OnChange = [this](double value) { FeatureScaleCallback(value); };
  layout->addWidget(UI.FeatureScaleScale);

  auto* background = new QHBoxLayout;
  background->addWidget(new QLabel("Set Background Color"));
  UI.BackgroundButton = new QPushButton;
  UI.BackgroundButton->setFixedWidth(40);
  const double black[3] = { 0.0, 0.0, 0.0 };
  SetSwatch(UI.BackgroundButton, black);
  background->addWidget(UI.BackgroundButton);
  background->addStretch();
  layout->addLayout(background);
  QObject::connect(UI.BackgroundButton, &QPushButton::clicked, UI.BackgroundButton,
                   [this] { BackgroundColorCallback(); });

  auto* roi = new QGroupBox("ROI Selection");
  roi->setMinimumSize(300, 100);
  auto* roiLayout = new QVBoxLayout(roi);
  auto* roiHelp = new QLabel("Press 'Q' to add the vertex closest to the mouse cursor to the selected ROI");
  roiHelp->setWordWrap(true);
  roiLayout->addWidget(roiHelp);
  UI.ROIMaskCheckButton = new QCheckBox("Mask using ROI");
  roiLayout->addWidget(UI.ROIMaskCheckButton);
  UI.BackPickingCheckButton = new QCheckBox("Back-picking");
  UI.BackPickingCheckButton->setToolTip("Enable/disable picking points from the backward-facing surfaces");
  roiLayout->addWidget(UI.BackPickingCheckButton);
  layout->addWidget(roi);
  // Unlike activated, toggled also fires when code changes the box, so code that sets one of these
  // boxes has to block its signals, as ShowParticlesChecked does.
  QObject::connect(UI.ROIMaskCheckButton, &QCheckBox::toggled, roi,
                   [this](bool checked) { ROIMaskCheckBoxCallback(checked ? 1 : 0); });
  QObject::connect(UI.BackPickingCheckButton, &QCheckBox::toggled, roi,
                   [this](bool checked) { ROIDisableBackPickCheckBoxCallback(checked ? 1 : 0); });

  auto* particles = new QGroupBox("Particle Visualization");
  particles->setMinimumSize(300, 100);
  auto* particleLayout = new QVBoxLayout(particles);
  UI.ParticleCheckButton = new QCheckBox("Particle Visualization Enabled");
  particleLayout->addWidget(UI.ParticleCheckButton);
  particleLayout->addWidget(new QLabel("Active Particle Set"));
  UI.ParticleListBox = new QListWidget;
  UI.ParticleListBox->setSelectionMode(QAbstractItemView::SingleSelection);
  UI.ParticleListBox->setFrameShape(QFrame::StyledPanel);
  particleLayout->addWidget(UI.ParticleListBox, 1);
  UI.LoadParticleScalarsButton = new QPushButton("Load Particle Scalars");
  particleLayout->addWidget(UI.LoadParticleScalarsButton);
  layout->addWidget(particles);
  QObject::connect(UI.ParticleCheckButton, &QCheckBox::toggled, particles,
                   [this](bool checked) { ParticleVisualizationCheckBoxCallback(checked ? 1 : 0); });
  QObject::connect(UI.ParticleListBox, &QListWidget::itemSelectionChanged, particles,
                   [this] { ParticleListBoxCallback(); });
  QObject::connect(UI.LoadParticleScalarsButton, &QPushButton::clicked, particles,
                   [this] { LoadParticleScalarsCallback(); });

  auto* scroll = new QScrollArea;
  scroll->setWidget(panel);
  // Lets the panel grow with the dock, while a window too low for all the groups gets a scroll
  // bar.
  scroll->setWidgetResizable(true);
  auto* dock = new QDockWidget("Control Panel");
  dock->setObjectName("ControlPanel");
  // Without any features the dock cannot be closed, moved or floated, so the user cannot lose the
  // panel.
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  dock->setWidget(scroll);
  dock->setMinimumWidth(400);
  MainWindow->addDockWidget(Qt::LeftDockWidgetArea, dock);
}

// Needs the built window, because the swatch button is used without a null check.
void vtkVellumorWindow::BackgroundColorCallback()
{
  double rgb[3];
  // The array serves both ways: it offers the current background as the starting colour and holds
  // the chosen one after a confirmed dialog. A cancelled dialog leaves view and swatch unchanged.
  Renderer->GetBackground(rgb);
  if (!ActiveDialogs->ChooseColor(MainWindow.get(), rgb))
    return;
  SetBackground(rgb[0], rgb[1], rgb[2]);
  SetSwatch(UI.BackgroundButton, rgb);
  Render();
}

// ------------------------------------------------------------------------------------------------
// The panel hooks

void vtkVellumorWindow::ShowMode(const char* entry)
{
  if (UI.ModeMenu == nullptr)
    return;
  const QSignalBlocker block(UI.ModeMenu);
  // A text that is not in the menu gives index -1, which leaves the menu with no entry shown.
  UI.ModeMenu->setCurrentIndex(UI.ModeMenu->findText(entry));
}

std::string vtkVellumorWindow::GetShownMode() const
{
  return UI.ModeMenu != nullptr ? UI.ModeMenu->currentText().toStdString() : vtkVellumor::GetShownMode();
}

void vtkVellumorWindow::ShowColorMap(vtkColorTransferFunction* map, const char* title, bool lockEndPoints,
                                     const double whole[2], const double visible[2])
{
  if (UI.ColorMapEditor != nullptr)
    UI.ColorMapEditor->SetColorMap(map, title, lockEndPoints, whole, visible);
}

void vtkVellumorWindow::ShowOpacity(double opacity)
{
  if (UI.OpacityScale != nullptr)
    UI.OpacityScale->SetValue(opacity);
}

void vtkVellumorWindow::ShowFeatureScale(double scale)
{
  if (UI.FeatureScaleScale != nullptr)
    UI.FeatureScaleScale->SetValue(scale);
}

bool vtkVellumorWindow::IsROIMaskChecked() const
{
  return UI.ROIMaskCheckButton != nullptr && UI.ROIMaskCheckButton->isChecked();
}

void vtkVellumorWindow::ShowParticlesChecked(bool checked)
{
  if (UI.ParticleCheckButton == nullptr)
    return;
  const QSignalBlocker block(UI.ParticleCheckButton);
  UI.ParticleCheckButton->setChecked(checked);
}

void vtkVellumorWindow::AddParticleListEntry(const std::string& text)
{
  if (UI.ParticleListBox == nullptr)
    return;
  const QSignalBlocker block(UI.ParticleListBox);
  UI.ParticleListBox->addItem(QString::fromStdString(text));
}

// The base class is told first, with or without a panel. With three entries, index 2 selects the
// last one, while -1 or 3 leaves nothing selected and GetSelectedParticleListEntry then returns
// -1.
void vtkVellumorWindow::SelectParticleListEntry(int index)
{
  vtkVellumor::SelectParticleListEntry(index);
  if (UI.ParticleListBox == nullptr)
    return;
  // Clearing and selecting would each send itemSelectionChanged and so call
  // ParticleListBoxCallback in the middle of the change.
  const QSignalBlocker block(UI.ParticleListBox);
  UI.ParticleListBox->clearSelection();
  if (index >= 0 && index < UI.ParticleListBox->count())
    UI.ParticleListBox->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
}

int vtkVellumorWindow::GetSelectedParticleListEntry() const
{
  if (UI.ParticleListBox == nullptr)
    return vtkVellumor::GetSelectedParticleListEntry();
  const QList<QListWidgetItem*> selected = UI.ParticleListBox->selectedItems();
  return selected.isEmpty() ? -1 : UI.ParticleListBox->row(selected.front());
}

// An empty result means that nothing was chosen, and the stored folder is then kept. After
// choosing /data/a/mesh.vtk the next dialog starts in /data/a.
std::string vtkVellumorWindow::ChooseFile(const FileDialog& dialog)
{
  const std::string start = Settings().value(kDataPathKey).toString().toStdString();
  const std::string path = ActiveDialogs->ChooseFile(MainWindow.get(), dialog, start);
  if (!path.empty())
    Settings().setValue(kDataPathKey, QFileInfo(QString::fromStdString(path)).absolutePath());
  return path;
}

bool vtkVellumorWindow::AskOkCancel(const std::string& title, const std::string& text)
{
  return ActiveDialogs->AskOkCancel(MainWindow.get(), title, text);
}

// Before the window exists, and in batch mode, the message goes to the base class with its text
// unchanged.
void vtkVellumorWindow::Warn(const std::string& text)
{
  if (MainWindow == nullptr)
  {
    vtkVellumor::Warn(text);
    return;
  }
  std::string sentence = text;
  // The cast to unsigned char is required: toupper is undefined for negative values, which a plain
  // char can hold for bytes outside ASCII.
  if (!sentence.empty())
    sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
  ActiveDialogs->Warn(MainWindow.get(), "Vellumor", sentence);
}

void vtkVellumorWindow::TitleChanged()
{
  if (MainWindow != nullptr)
    MainWindow->setWindowTitle(QString::fromStdString(GetTitle()));
}

// ------------------------------------------------------------------------------------------------
// The event loop

int vtkVellumorWindow::RunWindow(const std::string& image)
{
  if (MainWindow == nullptr && !CreateView(std::cerr))
    return 1;
  SnapshotOnClose = image;
  SnapshotStatus = 0;
  // Needed for a window that was built earlier and has been closed since; for one just built it
  // changes nothing.
  MainWindow->show();
  const int status = QApplication::exec();
  // Covers a loop that ended without a close event, so that a later close does not write the
  // image.
  SnapshotOnClose.clear();
  return status != 0 ? status : SnapshotStatus;
}

void vtkVellumorWindow::WindowClosing()
{
  if (SnapshotOnClose.empty())
    return;
  // Draws the current state first, so the image shows the final view and not an older frame.
  Render();
  SnapshotStatus = SaveRenderAsBMP(SnapshotOnClose.c_str());
  // An empty path marks the snapshot as done, so a further close event in the same run does not
  // write it again.
  SnapshotOnClose.clear();
}
