// The viewer's window, driven through the controller's callbacks with scripted dialog answers.
// Needs an X display with OpenGL (DISPLAY; scripts/test starts one); HOME and XDG_CONFIG_HOME
// point at a scratch folder, so the "DataPath" setting starts empty.

#include "TestUtil.h"
#include "VellumorDialogs.h"
#include "VellumorPanelWidgets.h"
#include "VellumorTestData.h"
#include "LegacyPolyDataCheck.h"
#include "vtkVellumorWindow.h"

#include <QVTKOpenGLNativeWidget.h>
#include <vtkActor.h>
#include <vtkBitArray.h>
#include <vtkCamera.h>
#include <vtkMath.h>
#include <vtkColorTransferFunction.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QImage>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <set>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Xlib last: its macros (None, Status, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vellumortest;
namespace fs = std::filesystem;

namespace
{

// One Qt application for the whole test program, made on first use (test discovery runs without
// a display) and released after the last test.
QApplication* g_Application = nullptr;

class ApplicationEnvironment : public ::testing::Environment
{
public:
  void TearDown() override
  {
    delete g_Application;
    g_Application = nullptr;
  }
};
const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

void EnsureApplication()
{
  static int argc = 1;
  static char name[] = "VellumorWindowTests";
  static char* argv[] = { name, nullptr };
  if (g_Application == nullptr)
    g_Application = vtkVellumorWindow::MakeApplication(argc, argv).release();
}

// Answers the viewer's dialogs from a script and records what they asked.
class ScriptedDialogs : public vellumor::Dialogs
{
public:
  std::deque<std::string> Files; // the answers of the file dialogs in turn; "" cancels
  std::vector<vtkVellumor::FileDialog> FileDialogs;
  std::vector<std::string> StartFolders;
  std::vector<std::string> Messages; // title, newline, text
  std::vector<std::string> Warnings;
  std::deque<std::array<double, 3>> Colors;

  std::string ChooseFile(QWidget*, const vtkVellumor::FileDialog& dialog, const std::string& startFolder) override
  {
    FileDialogs.push_back(dialog);
    StartFolders.push_back(startFolder);
    if (Files.empty())
    {
      ADD_FAILURE() << "unexpected file dialog \"" << dialog.Title << "\"";
      return std::string();
    }
    std::string answer = Files.front();
    Files.pop_front();
    return answer;
  }
  bool AskOkCancel(QWidget*, const std::string& title, const std::string& text) override
  {
    Messages.push_back(title + "\n" + text);
    return true;
  }
  void Warn(QWidget*, const std::string&, const std::string& text) override { Warnings.push_back(text); }
  bool ChooseColor(QWidget*, double rgb[3]) override
  {
    if (Colors.empty())
      return false;
    std::copy(Colors.front().begin(), Colors.front().end(), rgb);
    Colors.pop_front();
    return true;
  }
};

// A flat n x n grid over [-1, 1]^2 in the z = 0 plane, facing +z; vertex (i, j) has id j * n + i.
void WriteGridVtk(const std::string& path, int n)
{
  std::ostringstream out;
  out << "# vtk DataFile Version 3.0\ngrid\nASCII\nDATASET POLYDATA\nPOINTS " << n * n << " float\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      out << -1.0 + 2.0 * i / (n - 1) << ' ' << -1.0 + 2.0 * j / (n - 1) << " 0\n";
  const int cells = 2 * (n - 1) * (n - 1);
  out << "POLYGONS " << cells << ' ' << 4 * cells << '\n';
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i)
    {
      const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
      out << "3 " << a << ' ' << b << ' ' << c << "\n3 " << a << ' ' << c << ' ' << d << '\n';
    }
  shapetest::WriteFile(path, out.str());
}

// The tests share the display with other programs, whose windows may vanish between the listing of
// the windows and the questions about them. The error that follows is no fault of the program under
// test; Xlib's own handler would end the test program and leave that program running.
int IgnoreXError(Display*, XErrorEvent*)
{
  return 0;
}

// The shown top-level window of a process on the display (by the process id the window carries),
// or 0.
Window ShownWindowOf(Display* display, pid_t pid)
{
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
  if (pidAtom == None)
    return 0;
  XSync(display, False);
  const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
  struct Restore
  {
    Display* display;
    XErrorHandler handler;
    ~Restore()
    {
      XSync(display, False); // the errors of the questions asked arrive before the handler goes
      XSetErrorHandler(handler);
    }
  } restore{ display, previous };
  Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
    return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i)
  {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success && data != nullptr)
    {
      XWindowAttributes attributes;
      if (items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid) &&
          XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
        found = children[i];
      XFree(data);
    }
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

// Asks the window to close, as a window manager's close button does.
void AskToClose(Display* display, Window window)
{
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

std::string WriteROI(const std::string& path, const std::vector<int>& bits)
{
  std::ostringstream out;
  out << "NUMBER_OF_POINTS=" << bits.size() << "\nDIMENSION=1\nTYPE=ROI\n";
  for (int b : bits)
    out << b << '\n';
  shapetest::WriteFile(path, out.str());
  return path;
}

class VellumorWindow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    if (!HaveDisplay())
      GTEST_SKIP() << "no X display (DISPLAY is not set; scripts/test starts one)";
    m_Dir = shapetest::ScratchDir("window");
    fs::create_directories(m_Dir + "/home");
    fs::create_directories(m_Dir + "/config");
    setenv("HOME", (m_Dir + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_Dir + "/config").c_str(), 1);
    EnsureApplication();
    QSettings("Vellumor", "Vellumor").clear();

    m_Viewer = vtkSmartPointer<vtkVellumorWindow>::New();
    m_Viewer->SetDialogs(&m_Dialogs);
    ASSERT_TRUE(m_Viewer->CreateView(std::cerr));
    WriteSquareVtk(m_Dir + "/square.vtk");
    WriteGridVtk(m_Dir + "/grid.vtk", 11);
  }

  void TearDown() override { m_Viewer = nullptr; }

  const vtkVellumorWindow::Widgets& UI() const { return m_Viewer->GetWidgets(); }

  // Loads a file through a menu callback, answering its dialog with the path.
  void Through(void (vtkVellumor::*callback)(), const std::string& path)
  {
    m_Dialogs.Files.push_back(path);
    (m_Viewer.Get()->*callback)();
    EXPECT_TRUE(m_Dialogs.Files.empty()) << "the dialog was not asked";
  }

  std::string Scalars(const std::string& name, const std::vector<double>& values)
  {
    WriteAttributes(m_Dir + "/" + name, 1, values);
    return m_Dir + "/" + name;
  }

  // The render widget's centre in the display coordinates of VTK (origin bottom left).
  std::pair<int, int> ViewCentre() const
  {
    const int* size = m_Viewer->GetRenderWindow()->GetSize();
    return { size[0] / 2, size[1] / 2 };
  }

  std::string m_Dir;
  ScriptedDialogs m_Dialogs;
  vtkSmartPointer<vtkVellumorWindow> m_Viewer;
};

// ------------------------------------------------------------------------------------------------

TEST_F(VellumorWindow, FileMenuAndControlPanel)
{
  std::vector<std::string> labels;
  for (QAction* action : UI().FileMenu->actions())
    labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(labels, (std::vector<std::string>{ "Load Mesh", "Load 1D Attribute", "Load 3D Attribute",
                                               "Load Ellipsoid Field", "Load Curve", "Load ROI", "Save ROI",
                                               "Clean Attributes", "Load Attribute Mesh", "Save Attribute Mesh",
                                               "Get Camera", "Save Colored Surface", "Load Particle Set", "Make Video",
                                               "-", "Close", "Exit" }));
  std::vector<std::string> modes;
  for (int i = 0; i < UI().ModeMenu->count(); ++i)
    modes.push_back(UI().ModeMenu->itemText(i).toStdString());
  EXPECT_EQ(modes, (std::vector<std::string>{ "P Value", "Distance Map", "Signed Distance", "ROI" }));

  // The start: the P value map with locked end points over [0, 1]; the sliders at 1; all unchecked.
  EXPECT_EQ(UI().Window->windowTitle().toStdString(), "Vellumor");
  EXPECT_EQ(UI().ModeMenu->currentText().toStdString(), "P Value");
  EXPECT_EQ(UI().ColorMapEditor->Title(), "P-Value Color Map");
  EXPECT_TRUE(UI().ColorMapEditor->EndPointsLocked());
  EXPECT_EQ(UI().ColorMapEditor->ColorMap(), m_Viewer->GetPValueTFunc());
  EXPECT_EQ(UI().OpacityScale->Value(), 1.0);
  EXPECT_EQ(UI().FeatureScaleScale->Value(), 1.0);
  EXPECT_EQ(UI().FeatureScaleScale->Entry()->maximum(), 20.0);
  EXPECT_FALSE(UI().ROIMaskCheckButton->isChecked());
  EXPECT_FALSE(UI().BackPickingCheckButton->isChecked());
  EXPECT_FALSE(UI().ParticleCheckButton->isChecked());

  // Callbacks that need a mesh ask nothing without one; cancelled dialogs change nothing.
  m_Viewer->Load1DAttributeCallback();
  m_Viewer->MakeVideoCallback();
  EXPECT_TRUE(m_Dialogs.FileDialogs.empty());
  Through(&vtkVellumor::LoadMeshCallback, "");
  EXPECT_EQ(m_Viewer->GetMesh(), nullptr);
  EXPECT_TRUE(m_Dialogs.Warnings.empty());

  // Menu entries reach their callbacks: "Clean Attributes" takes the scalars off the mesh.
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("s.txt", { 2, 3, 5, 6 }));
  ASSERT_EQ(m_Viewer->GetAttributeDimension(), 1);
  UI().FileMenu->actions().at(7)->trigger();
  EXPECT_EQ(m_Viewer->GetAttributeDimension(), 0);
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetNumberOfArrays(), 0) << "the arrays are removed, not emptied";
  m_Viewer->Render(); // the normals filter runs on the cleaned mesh
  m_Viewer->CleanAttributesCallback(); // nothing to clean: nothing happens

  // A user's slider move reaches the mesh at once; setting the slider from code calls nothing.
  UI().OpacityScale->Entry()->setValue(0.3);
  EXPECT_DOUBLE_EQ(m_Viewer->GetMeshActor()->GetProperty()->GetOpacity(), 0.3);
  // The background colour button.
  m_Dialogs.Colors.push_back({ 1.0, 0.5, 0.0 });
  m_Viewer->BackgroundColorCallback();
  double background[3];
  m_Viewer->GetRenderer()->GetBackground(background);
  EXPECT_EQ(background[0], 1.0);
  EXPECT_EQ(background[1], 0.5);
}

TEST_F(VellumorWindow, ASessionThroughTheCallbacks)
{
  // Load a mesh: the dialog starts with no stored folder; the folder is stored for the next one.
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  ASSERT_NE(m_Viewer->GetMesh(), nullptr);
  const vtkVellumor::FileDialog& meshDialog = m_Dialogs.FileDialogs.at(0);
  EXPECT_EQ(meshDialog.Title, "Load Mesh");
  EXPECT_EQ(meshDialog.DefaultExtension, ".meta");
  ASSERT_EQ(meshDialog.Types.size(), 3u);
  EXPECT_EQ(meshDialog.Types[2].Label, "VTK XML PolyData File");
  EXPECT_EQ(meshDialog.Types[2].Extension, ".vtp");
  EXPECT_EQ(m_Dialogs.StartFolders.at(0), "");
  EXPECT_EQ(UI().Window->windowTitle().toStdString(), m_Dir + "/square.vtk");

  // A 1-D attribute over [2, 6]: the P value mode, the title grows by the file.
  const std::string scalars = Scalars("s.txt", { 2, 3, 5, 6 });
  Through(&vtkVellumor::Load1DAttributeCallback, scalars);
  EXPECT_EQ(m_Dialogs.FileDialogs.at(1).Title, "Load 1D Attributes");
  EXPECT_EQ(m_Dialogs.StartFolders.at(1), m_Dir) << "DataPath holds the folder of the last confirmed dialog";
  EXPECT_EQ(m_Viewer->GetAttributeDimension(), 1);
  EXPECT_EQ(UI().Window->windowTitle().toStdString(), m_Dir + "/square.vtk; " + scalars);

  // The four modes: the editor's map, title, lock, whole and visible ranges.
  struct Mode
  {
    void (vtkVellumor::*callback)();
    const char* entry;
    const char* title;
    vtkColorTransferFunction* map;
    bool locked;
    double whole[2], visible[2];
  } modes[] = {
    { &vtkVellumor::DistanceMapCallback, "Distance Map", "Distance Color Map", m_Viewer->GetDistanceMapTFunc(), false,
      { -2, 10 }, { 2, 6 } },
    { &vtkVellumor::SignedDistanceMapCallback, "Signed Distance", "Signed Distance Color Map",
      m_Viewer->GetSignedDistanceMapTFunc(), false, { -2, 10 }, { 2, 6 } },
    { &vtkVellumor::ROIMapCallback, "ROI", "ROI Color Map", m_Viewer->GetROIMapTFunc(), false, { -4, 8 }, { -2, 6 } },
    { &vtkVellumor::PValueCallback, "P Value", "P-Value Color Map", m_Viewer->GetPValueTFunc(), true, { 0, 1 }, { 0, 1 } },
  };
  for (const Mode& mode : modes)
  {
    // As the mode menu calls it.
    UI().ModeMenu->setCurrentText(mode.entry);
    UI().ModeMenu->activated(UI().ModeMenu->currentIndex());
    SCOPED_TRACE(mode.title);
    EXPECT_EQ(UI().ColorMapEditor->Title(), mode.title);
    EXPECT_EQ(UI().ColorMapEditor->ColorMap(), mode.map);
    EXPECT_EQ(m_Viewer->GetMeshMapper()->GetLookupTable(), mode.map) << "the mesh shows its scalars through it";
    EXPECT_EQ(UI().ColorMapEditor->EndPointsLocked(), mode.locked);
    EXPECT_EQ(UI().ColorMapEditor->WholeRange()[0], mode.whole[0]);
    EXPECT_EQ(UI().ColorMapEditor->WholeRange()[1], mode.whole[1]);
    EXPECT_EQ(UI().ColorMapEditor->VisibleRange()[0], mode.visible[0]);
    EXPECT_EQ(UI().ColorMapEditor->VisibleRange()[1], mode.visible[1]);
  }

  // "Mask using ROI" on: the masked scalars are shown in the ROI mode; off: the loaded ones again.
  UI().ROIMaskCheckButton->setChecked(true);
  EXPECT_TRUE(m_Viewer->GetROIMaskEnabled());
  EXPECT_EQ(UI().ModeMenu->currentText().toStdString(), "ROI");
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), m_Viewer->GetMaskedScalars());
  m_Viewer->SwitchBall(1);
  m_Viewer->SwitchBall(2);
  EXPECT_EQ(m_Viewer->GetMaskedScalars()->GetValue(1), 3.0f - 4.0f);
  UI().ROIMaskCheckButton->setChecked(false);
  EXPECT_FALSE(m_Viewer->GetROIMaskEnabled());
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), m_Viewer->GetLoadedScalars());

  // Save the region and load it back into a cleared region: the same bits.
  Through(&vtkVellumor::SaveROICallback, m_Dir + "/roi.txt");
  EXPECT_TRUE(m_Dialogs.FileDialogs.back().Save);
  EXPECT_EQ(shapetest::ReadFile(m_Dir + "/roi.txt"), "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0\n1\n1\n0\n");
  m_Viewer->ResetROIMask();
  EXPECT_EQ(m_Viewer->HasBall(1), 0);
  Through(&vtkVellumor::LoadROICallback, m_Dir + "/roi.txt");
  EXPECT_EQ((std::vector<int>{ m_Viewer->HasBall(0), m_Viewer->HasBall(1), m_Viewer->HasBall(2), m_Viewer->HasBall(3) }),
            (std::vector<int>{ 0, 1, 1, 0 }));

  // Two particle sets of different sizes; scalars for the second; switching between them.
  shapetest::WriteFile(m_Dir + "/a.lpts", "0 0 1\n1 0 1\n");
  shapetest::WriteFile(m_Dir + "/b.wpts", "0 0 2 1 1 2 0 1 2 1 0 2 0.5 0.5 2\n");
  Through(&vtkVellumor::LoadParticleSetCallback, m_Dir + "/a.lpts");
  Through(&vtkVellumor::LoadParticleSetCallback, m_Dir + "/b.wpts");
  EXPECT_EQ(m_Dialogs.FileDialogs.back().Title, "Load Particle Set");
  ASSERT_EQ(m_Viewer->GetNumberOfParticleSets(), 2);
  ASSERT_EQ(UI().ParticleListBox->count(), 2);
  EXPECT_EQ(UI().ParticleListBox->item(1)->text().toStdString(), m_Dir + "/b.wpts");
  EXPECT_EQ(UI().ParticleListBox->currentRow(), 1) << "the new set is selected";
  EXPECT_TRUE(UI().ParticleCheckButton->isChecked());
  EXPECT_TRUE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetParticleActor()));
  EXPECT_EQ(m_Viewer->GetParticleMapper()->GetInput(), m_Viewer->GetParticleSet(1));

  Through(&vtkVellumor::LoadParticleScalarsCallback, Scalars("ps.txt", { 0.1, 0.2, 0.3, 0.4, 0.5 }));
  EXPECT_EQ(m_Viewer->GetParticleScalars()->GetNumberOfTuples(), 5);
  EXPECT_FLOAT_EQ(m_Viewer->GetParticleScalars()->GetValue(4), 0.5f);

  UI().ParticleListBox->setCurrentRow(0); // the user selects the first set
  EXPECT_EQ(m_Viewer->GetParticleMapper()->GetInput(), m_Viewer->GetParticleSet(0));
  EXPECT_EQ(m_Viewer->GetParticleScalars()->GetNumberOfTuples(), 2) << "each set has its own scalars";
  EXPECT_EQ(m_Viewer->GetParticleSet(0)->GetPointData()->GetScalars()->GetNumberOfTuples(), 2);
  m_Viewer->Render();
  UI().ParticleListBox->setCurrentRow(1);
  EXPECT_FLOAT_EQ(m_Viewer->GetParticleScalars()->GetValue(4), 0.5f) << "the second set kept its scalars";
  m_Viewer->Render();
  UI().ParticleCheckButton->setChecked(false);
  EXPECT_FALSE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetParticleActor()));

  // "Feature scale:" sizes the glyphs and the particle points together.
  UI().FeatureScaleScale->Entry()->setValue(4.0);
  EXPECT_EQ(m_Viewer->GetParticleActor()->GetProperty()->GetPointSize(), 4.0f);

  // Get Camera shows the ten values that the command line takes.
  vtkCamera* camera = m_Viewer->GetRenderer()->GetActiveCamera();
  camera->SetPosition(1.5, -2.25, 8);
  camera->SetFocalPoint(0.5, 0.5, 0);
  camera->SetViewUp(0, 1, 0);
  camera->Zoom(0.75); // the view angle grows from 30 to 40 degrees: a zoom of 0.75
  m_Viewer->GetCameraCallback();
  ASSERT_EQ(m_Dialogs.Messages.size(), 1u);
  EXPECT_EQ(m_Dialogs.Messages[0], "Current camera parameters\nPosition: 1.500000 -2.250000 8.000000\n"
                                   "Focal Point: 0.500000 0.500000 0.000000\nUp: 0.000000 1.000000 0.000000\n"
                                   "Scale:0.750000");
  EXPECT_TRUE(m_Dialogs.Warnings.empty()) << m_Dialogs.Warnings.front();
}

TEST_F(VellumorWindow, RefusedFilesKeepWhatIsShownAndSayWhy)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("s.txt", { 2, 3, 5, 6 }));
  m_Viewer->SwitchBall(3);
  shapetest::WriteFile(m_Dir + "/a.lpts", "0 0 1 1 0 1\n");
  Through(&vtkVellumor::LoadParticleSetCallback, m_Dir + "/a.lpts");
  vtkPolyData* mesh = m_Viewer->GetMesh();
  vtkDataArray* loaded = m_Viewer->GetLoadedScalars();
  const std::string title = UI().Window->windowTitle().toStdString();

  shapetest::WriteFile(m_Dir + "/garbage.vtk", "# vtk DataFile Version 3.0\nx\nASCII\nDATASET POLYDATA\nPOINTS 4 float\n1 2\n");
  shapetest::WriteFile(m_Dir + "/roi-values.txt", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0\n1\n2\n0\n");
  shapetest::WriteFile(m_Dir + "/roi-short.txt", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n0\n1\n");
  shapetest::WriteFile(m_Dir + "/noparticles.lpts", "x 1 2 3\n");
  shapetest::WriteFile(m_Dir + "/curve.txt", "NUMBER_OF_POINTS=2\nDIMENSION=3\nTYPE=Scalar\n0 0 0 1 1 1\n");
  struct Case
  {
    const char* what;
    void (vtkVellumor::*callback)();
    std::string file;
    std::string says;
  };
  std::vector<Case> cases = {
    { "unreadable mesh", &vtkVellumor::LoadMeshCallback, m_Dir + "/garbage.vtk", "annot read a mesh" },
    { "missing mesh", &vtkVellumor::LoadMeshCallback, m_Dir + "/missing.meta", "annot read a mesh" },
    { "unknown extension", &vtkVellumor::LoadMeshCallback, m_Dir + "/s.txt", "must end in .meta, .vtk or .vtp" },
    { "unreadable attributed mesh", &vtkVellumor::LoadAttributeMeshCallback, m_Dir + "/garbage.vtk", "annot read a mesh" },
    { "scalars of another count", &vtkVellumor::Load1DAttributeCallback, Scalars("three.txt", { 1, 2, 3 }),
      "holds 3 tuples of 1 values; the mesh needs 4 tuples of 1" },
    { "scalars as vectors", &vtkVellumor::Load3DAttributeCallback, m_Dir + "/s.txt", "the mesh needs 4 tuples of 3" },
    { "ROI value 2", &vtkVellumor::LoadROICallback, m_Dir + "/roi-values.txt", "values 0 or 1" },
    { "short ROI", &vtkVellumor::LoadROICallback, m_Dir + "/roi-short.txt", "NUMBER_OF_POINTS=4" },
    { "ROI of another mesh", &vtkVellumor::LoadROICallback, WriteROI(m_Dir + "/roi3.txt", { 1, 1, 1 }), "NUMBER_OF_POINTS=4" },
    { "no particle", &vtkVellumor::LoadParticleSetCallback, m_Dir + "/noparticles.lpts", "annot read particles" },
    { "particle scalars of another count", &vtkVellumor::LoadParticleScalarsCallback, m_Dir + "/s.txt",
      "the particle set needs 2 single values" },
    { "not a curve", &vtkVellumor::LoadCurveCallback, m_Dir + "/curve.txt", "is not a curve file" },
    { "a directory as the mesh", &vtkVellumor::LoadMeshCallback, m_Dir + "/folder.vtp", "it is a directory" },
    { "a named pipe as the mesh", &vtkVellumor::LoadMeshCallback, m_Dir + "/pipe.meta", "it is a named pipe (FIFO)" },
    { "a named pipe as scalars", &vtkVellumor::Load1DAttributeCallback, m_Dir + "/pipe.txt", "it is a named pipe (FIFO)" },
  };
  fs::create_directories(m_Dir + "/folder.vtp");
  for (const char* pipe : { "/pipe.meta", "/pipe.txt" })
    ASSERT_EQ(::mkfifo((m_Dir + pipe).c_str(), 0600), 0);
  // Malformed XML meshes that VTK's reader would allocate terabytes for or read out of bounds.
  int bad = 0;
  for (const BadMeshFile& f : MalformedVtpFiles(m_Dir))
  {
    const std::string path = m_Dir + "/bad" + std::to_string(bad++) + ".vtp";
    shapetest::WriteFile(path, f.text);
    cases.push_back({ f.what, &vtkVellumor::LoadMeshCallback, path, f.says });
  }
  for (const Case& c : cases)
  {
    m_Dialogs.Warnings.clear();
    Through(c.callback, c.file);
    SCOPED_TRACE(c.what);
    ASSERT_EQ(m_Dialogs.Warnings.size(), 1u);
    EXPECT_NE(m_Dialogs.Warnings[0].find(c.says), std::string::npos) << m_Dialogs.Warnings[0];
    EXPECT_EQ(m_Viewer->GetMesh(), mesh);
    EXPECT_EQ(m_Viewer->GetAttributeDimension(), 1);
    EXPECT_EQ(m_Viewer->GetLoadedScalars(), loaded);
    EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), loaded);
    EXPECT_EQ(m_Viewer->GetROIBalls()->GetNumberOfTuples(), 4);
    EXPECT_EQ(m_Viewer->HasBall(3), 1);
    EXPECT_EQ(m_Viewer->GetNumberOfParticleSets(), 1);
    EXPECT_EQ(m_Viewer->GetParticleScalars()->GetNumberOfTuples(), 2);
    EXPECT_EQ(UI().Window->windowTitle().toStdString(), title);
  }
  EXPECT_NE(shapetest::ReadFile(m_Dir + "/s.txt").find("NUMBER_OF_POINTS"), std::string::npos);

  // Saving without what it needs is refused before a dialog is asked.
  m_Dialogs.Warnings.clear();
  vtkNew<vtkVellumorWindow> empty;
  empty->SetDialogs(&m_Dialogs);
  ASSERT_TRUE(empty->CreateView(std::cerr));
  empty->SaveAttributeMeshCallback();
  empty->SaveROICallback();
  empty->SaveColorsCallback();
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk"); // a mesh without scalars
  m_Viewer->SaveColorsCallback();
  EXPECT_EQ(m_Dialogs.Warnings, (std::vector<std::string>{ "There is no mesh to save.",
                                                           "There is no mesh, so there is no region of interest to save.",
                                                           "The mesh shows no scalars, so there are no colours to save.",
                                                           "The mesh shows no scalars, so there are no colours to save." }));
}

TEST_F(VellumorWindow, ANewMeshResetsWhatBelongedToTheOldOne)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/grid.vtk");
  std::vector<double> values(121);
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<double>(i);
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("grid.txt", values));
  WriteAttributes(m_Dir + "/vectors.txt", 3, std::vector<double>(3 * 121, 0.25));
  Through(&vtkVellumor::Load3DAttributeCallback, m_Dir + "/vectors.txt");
  EXPECT_EQ(UI().OpacityScale->Value(), 0.5) << "glyphs make the mesh half transparent";
  // The mesh keeps its scalar colours through a frozen copy of the map; modes recolour the glyphs.
  vtkScalarsToColors* frozen = m_Viewer->GetMeshMapper()->GetLookupTable();
  EXPECT_NE(frozen, m_Viewer->GetPValueTFunc());
  m_Viewer->DistanceMapCallback();
  EXPECT_EQ(m_Viewer->GetMeshMapper()->GetLookupTable(), frozen);
  EXPECT_EQ(UI().ModeMenu->currentText().toStdString(), "Distance Map");
  EXPECT_TRUE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetVectorGlyphActor()));
  // Ellipsoids and a curve are drawn beside it.
  std::vector<double> tensors;
  for (int v = 0; v < 121; ++v)
    tensors.insert(tensors.end(), { 0.05, 0, 0, 0, 0.02, 0, 0, 0, 0.01 });
  WriteAttributes(m_Dir + "/tensors.txt", 9, tensors);
  Through(&vtkVellumor::LoadEllipsoidFieldCallback, m_Dir + "/tensors.txt");
  EXPECT_EQ(m_Viewer->GetAttributeDimension(), 9);
  EXPECT_TRUE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetTensorGlyphActor()));
  shapetest::WriteFile(m_Dir + "/curve.txt", "NUMBER_OF_POINTS=3\nDIMENSION=3\nTYPE=Curve\n-1 -1 0.1\n0 0 0.1\n1 -1 0.1\n");
  Through(&vtkVellumor::LoadCurveCallback, m_Dir + "/curve.txt");
  EXPECT_TRUE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetCurveActor()));
  EXPECT_EQ(m_Viewer->GetCurveActor()->GetMapper()->GetInput()->GetNumberOfPoints(), 3);
  m_Viewer->Render();
  EXPECT_TRUE(m_Dialogs.Warnings.empty());

  UI().ROIMaskCheckButton->setChecked(true);
  m_Viewer->SwitchBall(120);

  // A smaller mesh: no index of the old one survives.
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  EXPECT_EQ(m_Viewer->GetAttributeDimension(), 0);
  EXPECT_EQ(m_Viewer->GetLoadedScalars(), nullptr);
  EXPECT_EQ(m_Viewer->GetScalarRange()[0], -1.0);
  EXPECT_EQ(m_Viewer->GetROIBalls()->GetNumberOfTuples(), 4);
  EXPECT_EQ(m_Viewer->GetMaskedScalars()->GetNumberOfTuples(), 4);
  EXPECT_FALSE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetVectorGlyphActor()));
  EXPECT_FALSE(m_Viewer->GetRenderer()->HasViewProp(m_Viewer->GetTensorGlyphActor()));
  m_Viewer->SwitchBall(120); // beyond the mesh: ignored
  m_Viewer->SwitchBall(3);
  UI().ROIMaskCheckButton->setChecked(false);
  UI().ROIMaskCheckButton->setChecked(true);
  m_Viewer->Render();

  // The attributed mesh load takes the file's scalars and sizes the region to its vertices.
  ASSERT_EQ(m_Viewer->SaveAttributeMesh((m_Dir + "/saved.vtk").c_str()), 0);
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/grid.vtk");
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("grid.txt", values));
  ASSERT_EQ(m_Viewer->SaveAttributeMesh((m_Dir + "/grid-saved.vtk").c_str()), 0);
  Through(&vtkVellumor::LoadAttributeMeshCallback, m_Dir + "/saved.vtk");
  EXPECT_EQ(m_Viewer->GetROIBalls()->GetNumberOfTuples(), 4);
  Through(&vtkVellumor::LoadAttributeMeshCallback, m_Dir + "/grid-saved.vtk");
  EXPECT_EQ(m_Viewer->GetNumberOfMeshPoints(), 121);
  EXPECT_EQ(m_Viewer->GetROIBalls()->GetNumberOfTuples(), 121);
  EXPECT_EQ(m_Viewer->GetAttributeDimension(), 1);
  EXPECT_EQ(m_Viewer->GetScalarRange()[1], 120.0);
  EXPECT_EQ(UI().ModeMenu->currentText().toStdString(), "P Value");
  m_Viewer->Render();
}

TEST_F(VellumorWindow, SavedMeshAndColouredSurface)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("s.txt", { 0.0, 0.049, 0.051, 1.0 }));
  Through(&vtkVellumor::SaveAttributeMeshCallback, m_Dir + "/mesh.vtk");
  const std::string saved = shapetest::ReadFile(m_Dir + "/mesh.vtk");
  EXPECT_EQ(saved.rfind("# vtk DataFile Version 4.2\n", 0), 0u) << saved.substr(0, 40);
  EXPECT_NE(saved.find("POINT_DATA 4"), std::string::npos);

  // The colours shown, with the opacity slider's value as alpha.
  UI().OpacityScale->Entry()->setValue(0.3);
  Through(&vtkVellumor::SaveColorsCallback, m_Dir + "/colours.vtk");
  EXPECT_EQ(m_Dialogs.FileDialogs.back().Title, "Save Colored Surface");
  vtkNew<vtkVellumor> reader;
  reader->SetQuitMode(true);
  ASSERT_EQ(reader->LoadMesh((m_Dir + "/colours.vtk").c_str()), 0);
  auto* colours = vtkUnsignedCharArray::SafeDownCast(reader->GetMesh()->GetPointData()->GetScalars());
  ASSERT_NE(colours, nullptr);
  ASSERT_EQ(colours->GetNumberOfComponents(), 4);
  for (vtkIdType v = 0; v < 4; ++v)
  {
    double expected[3];
    m_Viewer->GetPValueTFunc()->GetColor(m_Viewer->GetLoadedScalars()->GetComponent(v, 0), expected);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(colours->GetComponent(v, c), 255.0 * expected[c], 1.0) << v << " " << c;
    EXPECT_EQ(colours->GetComponent(v, 3), 77.0) << "0.3 of 255";
  }
  EXPECT_EQ(colours->GetComponent(0, 0), 255.0) << "p = 0 is red";
  EXPECT_EQ(colours->GetComponent(2, 2), 255.0) << "p above the threshold is blue";

  // A failed write is reported and leaves no file.
  m_Dialogs.Warnings.clear();
  fs::create_directories(m_Dir + "/folder.vtk");
  Through(&vtkVellumor::SaveAttributeMeshCallback, m_Dir + "/folder.vtk");
  Through(&vtkVellumor::SaveColorsCallback, m_Dir + "/no/colours.vtk");
  Through(&vtkVellumor::SaveROICallback, m_Dir + "/no/roi.txt");
  ASSERT_EQ(m_Dialogs.Warnings.size(), 3u);
  EXPECT_NE(m_Dialogs.Warnings[0].find("annot write the mesh"), std::string::npos) << m_Dialogs.Warnings[0];
  EXPECT_NE(m_Dialogs.Warnings[1].find("annot write the coloured surface"), std::string::npos);
  EXPECT_NE(m_Dialogs.Warnings[2].find("annot write the region of interest"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_Dir + "/no"));
}

TEST_F(VellumorWindow, KeyPickingAndBackPicking)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/grid.vtk");
  const auto [x, y] = ViewCentre();
  constexpr vtkIdType kCentre = 60; // the grid's middle vertex, under the view's centre

  m_Viewer->PickVertexAt(x, y);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 0) << "no picking while the mask is off";
  UI().ROIMaskCheckButton->setChecked(true);
  m_Viewer->PickVertexAt(x, y);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 1);
  m_Viewer->PickVertexAt(x, y);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 0) << "a second pick removes the vertex";

  // From behind the grid the vertex faces away: picked only with back-picking on.
  m_Viewer->GetRenderer()->GetActiveCamera()->Azimuth(180);
  m_Viewer->Render();
  m_Viewer->PickVertexAt(x, y);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 0);
  UI().BackPickingCheckButton->setChecked(true);
  EXPECT_TRUE(m_Viewer->GetBackPickingEnabled());
  m_Viewer->PickVertexAt(x, y);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 1);

  // The real key over the view: 'q' picks and never closes the window; other keys do nothing.
  QVTKOpenGLNativeWidget* view = UI().RenderWidget;
  const QPoint centre(view->width() / 2, view->height() / 2);
  QMouseEvent move(QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::keyClick(view, Qt::Key_W);
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 1);
  QTest::keyClick(view, Qt::Key_Q);
  QApplication::processEvents();
  EXPECT_EQ(m_Viewer->HasBall(kCentre), 0);
  EXPECT_TRUE(UI().Window->isVisible());
  QTest::keyClick(view, Qt::Key_E);
  QApplication::processEvents();
  EXPECT_TRUE(UI().Window->isVisible());
}

TEST_F(VellumorWindow, MakeVideoWritesFrames000To359)
{
  UI().RenderWidget->setFixedSize(48, 48);
  QApplication::processEvents();
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  fs::create_directories(m_Dir + "/video");
  Through(&vtkVellumor::MakeVideoCallback, m_Dir + "/video/turn");
  EXPECT_EQ(m_Dialogs.FileDialogs.back().Title, "Create 'video' by rotating around the vertical axis");
  EXPECT_TRUE(m_Dialogs.FileDialogs.back().Types.empty());
  EXPECT_TRUE(m_Dialogs.Warnings.empty());
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(m_Dir + "/video"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 360u);
  EXPECT_EQ(names.front(), "turn000.bmp");
  EXPECT_EQ(names[90], "turn090.bmp");
  EXPECT_EQ(names.back(), "turn359.bmp");
  const std::string first = shapetest::ReadFile(m_Dir + "/video/turn000.bmp");
  EXPECT_EQ(first.size(), 54u + 48u * 48u * 3u);
  EXPECT_NE(first, shapetest::ReadFile(m_Dir + "/video/turn090.bmp")) << "the camera moves";
  // The last frame's camera: one degree before the start, which lies on the positive x side.
  double position[3];
  m_Viewer->GetRenderer()->GetActiveCamera()->GetPosition(position);
  const double radius = std::sqrt(0.5);
  EXPECT_NEAR(position[0], radius * std::cos(359 * 0.017453294444444444), 1e-9);
  EXPECT_NEAR(position[1], radius * std::sin(359 * 0.017453294444444444), 1e-9);

  // The first frame that cannot be written stops the video and says which.
  fs::create_directories(m_Dir + "/stop");
  fs::create_directories(m_Dir + "/stop/turn005.bmp");
  Through(&vtkVellumor::MakeVideoCallback, m_Dir + "/stop/turn");
  ASSERT_EQ(m_Dialogs.Warnings.size(), 1u);
  EXPECT_NE(m_Dialogs.Warnings[0].find("turn005.bmp"), std::string::npos) << m_Dialogs.Warnings[0];
  EXPECT_TRUE(fs::exists(m_Dir + "/stop/turn004.bmp"));
  EXPECT_FALSE(fs::exists(m_Dir + "/stop/turn006.bmp"));
  // A prefix too long for the frame names.
  Through(&vtkVellumor::MakeVideoCallback, m_Dir + "/" + std::string(993, 'v'));
  ASSERT_EQ(m_Dialogs.Warnings.size(), 2u);
  EXPECT_NE(m_Dialogs.Warnings[1].find("at most 992 characters"), std::string::npos);
}

TEST_F(VellumorWindow, ColourMapEditorMovesOnlyUnlockedPoints)
{
  vellumor::ColorMapEditor* editor = UI().ColorMapEditor;
  int renders = 0;
  editor->OnChange = [&] { ++renders; };
  vtkColorTransferFunction* map = m_Viewer->GetPValueTFunc();
  auto nodeX = [&](int i) {
    double node[6];
    map->GetNodeValue(i, node);
    return node[0];
  };
  auto drag = [&](int fromX, int toX) {
    QTest::mousePress(editor, Qt::LeftButton, Qt::NoModifier, QPoint(fromX, 30));
    QMouseEvent move(QEvent::MouseMove, QPoint(toX, 30), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor, &move);
    QTest::mouseRelease(editor, Qt::LeftButton, Qt::NoModifier, QPoint(toX, 30));
  };

  // The end point at 1 is locked in the P value mode: it stays.
  drag(editor->PointX(2), editor->PointX(2) - 40);
  EXPECT_EQ(nodeX(2), 1.0);
  EXPECT_EQ(renders, 0);
  // The threshold moves, but not past its neighbour.
  drag(editor->PointX(1), editor->PointX(1) + 2 * (editor->PointX(2) - editor->PointX(1)));
  EXPECT_GT(nodeX(1), 0.9);
  EXPECT_LT(nodeX(1), 1.0);
  EXPECT_EQ(map->GetSize(), 3) << "no point added or removed";
  EXPECT_GT(renders, 0);
}

TEST_F(VellumorWindow, ScreenshotShowsTheColouredMeshAndThePanel)
{
  UI().Window->resize(900, 700);
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/grid.vtk");
  std::vector<double> ramp(121);
  for (size_t i = 0; i < ramp.size(); ++i)
    ramp[i] = static_cast<double>(i % 11);
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("ramp.txt", ramp));
  m_Viewer->DistanceMapCallback();
  EXPECT_EQ(UI().ModeMenu->currentText().toStdString(), "Distance Map");
  QApplication::processEvents();
  m_Viewer->Render();

  const QImage shot = UI().Window->grab().toImage();
  const std::string png = m_Dir + "/VellumorWindow.png";
  ASSERT_TRUE(shot.save(QString::fromStdString(png)));

  // The view: green to red across the grid, black around it.
  const QRect view(UI().RenderWidget->mapTo(UI().Window, QPoint(0, 0)), UI().RenderWidget->size());
  const QColor centre = shot.pixelColor(view.center());
  EXPECT_GT(centre.red() + centre.green(), 200) << "mesh colour at the centre";
  EXPECT_LT(centre.blue(), 60);
  const QColor corner = shot.pixelColor(view.topLeft() + QPoint(2, 2));
  EXPECT_EQ(corner, QColor(0, 0, 0));
  const QColor left = shot.pixelColor(view.center() - QPoint(view.width() / 4, 0));
  const QColor right = shot.pixelColor(view.center() + QPoint(view.width() / 4, 0));
  EXPECT_GT(left.green(), left.red()) << "low values green";
  EXPECT_GT(right.red(), right.green()) << "high values red";

  // The panel: the colour map editor's bar holds many colours.
  const QRect editor(UI().ColorMapEditor->mapTo(UI().Window, QPoint(0, 0)), UI().ColorMapEditor->size());
  std::set<QRgb> colours;
  for (int x = editor.left(); x < editor.right(); x += 3)
    colours.insert(shot.pixel(x, editor.top() + 36));
  EXPECT_GT(colours.size(), 10u);
}

TEST_F(VellumorWindow, ClosingTheWindowWritesTheSnapshotOfTheFinalView)
{
  m_Viewer = nullptr; // the command line builds its own window
  vtkNew<vtkVellumorWindow> viewer;
  viewer->SetDialogs(&m_Dialogs);
  const std::string zeros = Scalars("zeros.txt", { 0, 0, 0, 0 });
  const std::string image = m_Dir + "/final.bmp";
  const std::vector<std::string> args = { "Vellumor", "--mesh", m_Dir + "/square.vtk", "--scalar", zeros,
                                          "--visMode", "DistanceMap", "--distMapMin", "0", "--distMapMax", "6.28",
                                          "--br", "1", "--image", image };
  std::vector<const char*> argv;
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);

  // Once the event loop runs, the user turns the view and closes the window.
  bool wasOpen = false;
  QTimer user;
  user.setInterval(50);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (QThread::currentThread()->loopLevel() == 0)
      return;
    user.stop();
    wasOpen = viewer->GetWidgets().Window != nullptr && viewer->GetWidgets().Window->isVisible();
    EXPECT_FALSE(shapetest::FileExists(image)) << "written only when the window closes";
    EXPECT_EQ(viewer->GetWidgets().ModeMenu->currentText().toStdString(), "Distance Map");
    viewer->GetRenderer()->SetBackground(0, 0, 1);
    viewer->GetWidgets().Window->close();
  });
  user.start();
  EXPECT_EQ(viewer->CommandLine(static_cast<int>(args.size()), argv.data()), 0);
  EXPECT_TRUE(wasOpen);
  ASSERT_TRUE(shapetest::FileExists(image));

  const QImage snapshot(QString::fromStdString(image));
  ASSERT_FALSE(snapshot.isNull());
  EXPECT_EQ(snapshot.pixelColor(2, 2), QColor(0, 0, 255)) << "the final background";
  EXPECT_EQ(snapshot.pixelColor(snapshot.width() / 2, snapshot.height() / 2), QColor(51, 255, 0)) << "0 of 0..6.28";
}

TEST_F(VellumorWindow, TypedSliderValuesTakeEffectWhenEditingFinishes)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  m_Viewer->GetRenderer()->SetBackground(0, 0, 0);
  QApplication::processEvents();

  // The user selects the entry's text and types "0.75": nothing changes while typing, Enter
  // applies it, and the slider follows.
  QDoubleSpinBox* opacity = UI().OpacityScale->Entry();
  opacity->selectAll();
  QTest::keyClicks(opacity, "0.7");
  EXPECT_EQ(opacity->text().toStdString(), "0.7") << "the text is the user's while typing";
  EXPECT_EQ(m_Viewer->GetMeshActor()->GetProperty()->GetOpacity(), 1.0);
  QTest::keyClicks(opacity, "5");
  QTest::keyClick(opacity, Qt::Key_Return);
  EXPECT_EQ(UI().OpacityScale->Value(), 0.75);
  EXPECT_EQ(UI().OpacityScale->Slider()->value(), 75);
  EXPECT_DOUBLE_EQ(m_Viewer->GetMeshActor()->GetProperty()->GetOpacity(), 0.75);

  // The white square drawn at three quarters over black.
  m_Viewer->Render();
  const QImage view = UI().RenderWidget->grabFramebuffer();
  const QColor centre = view.pixelColor(view.width() / 2, view.height() / 2);
  EXPECT_NEAR(centre.red(), 191, 2);
  EXPECT_NEAR(centre.green(), 191, 2);

  QDoubleSpinBox* feature = UI().FeatureScaleScale->Entry();
  feature->selectAll();
  QTest::keyClicks(feature, "2.5");
  QTest::keyClick(feature, Qt::Key_Enter);
  EXPECT_EQ(UI().FeatureScaleScale->Value(), 2.5);
  EXPECT_EQ(m_Viewer->GetParticleActor()->GetProperty()->GetPointSize(), 2.5f);
}

TEST_F(VellumorWindow, PickingMarksTheVertexNearestTheVisibleSurfacePoint)
{
  // A sphere (radius 0.5) facing the camera; a point well inside each of 20 triangles in front.
  vtkNew<vtkSphereSource> source;
  source->SetThetaResolution(24);
  source->SetPhiResolution(16);
  source->Update();
  ASSERT_TRUE(shape::WriteLegacyPolyData(source->GetOutput(), m_Dir + "/sphere.vtk"));
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/sphere.vtk");
  UI().ROIMaskCheckButton->setChecked(true);
  m_Viewer->Render();
  vtkPolyData* sphere = m_Viewer->GetMesh();
  vtkRenderer* renderer = m_Viewer->GetRenderer();

  // Each position with the corner of its triangle nearest to it.
  std::vector<std::pair<std::array<int, 2>, vtkIdType>> positions;
  std::set<vtkIdType> corners;
  for (vtkIdType cell = 0; cell < sphere->GetNumberOfCells() && positions.size() < 20; cell += 5)
  {
    vtkIdType size;
    const vtkIdType* ids;
    sphere->GetCellPoints(cell, size, ids);
    ASSERT_EQ(size, 3);
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      sphere->GetPoint(ids[k], p[k]);
    if (p[0][2] < 0.15 || p[1][2] < 0.15 || p[2][2] < 0.15)
      continue; // not well in front
    const int a = static_cast<int>(cell % 3);
    double inside[4] = { 0, 0, 0, 1 };
    for (int i = 0; i < 3; ++i)
      inside[i] = 0.4 * p[a][i] + 0.3 * p[(a + 1) % 3][i] + 0.3 * p[(a + 2) % 3][i];
    double distance[3];
    for (int k = 0; k < 3; ++k)
      distance[k] = std::sqrt(vtkMath::Distance2BetweenPoints(inside, p[k]));
    const int nearest = static_cast<int>(std::min_element(distance, distance + 3) - distance);
    const double second = std::min(distance[(nearest + 1) % 3], distance[(nearest + 2) % 3]);
    if (second < 1.15 * distance[nearest] || corners.count(ids[nearest]) > 0)
      continue; // too close to call after rounding to a pixel, or a corner already taken
    renderer->SetWorldPoint(inside);
    renderer->WorldToDisplay();
    double display[3];
    renderer->GetDisplayPoint(display);
    positions.push_back({ { static_cast<int>(std::lround(display[0])), static_cast<int>(std::lround(display[1])) },
                          ids[nearest] });
    corners.insert(ids[nearest]);
  }
  ASSERT_EQ(positions.size(), 20u);

  // With and without back-picking: the same 20 visible vertices, nothing else.
  for (bool backPicking : { false, true })
  {
    UI().BackPickingCheckButton->setChecked(backPicking);
    m_Viewer->ResetROIMask();
    for (const auto& [xy, corner] : positions)
    {
      m_Viewer->PickVertexAt(xy[0], xy[1]);
      EXPECT_EQ(m_Viewer->HasBall(corner), 1) << "back-picking " << backPicking << ", vertex " << corner;
    }
    std::set<vtkIdType> marked;
    for (vtkIdType v = 0; v < sphere->GetNumberOfPoints(); ++v)
      if (m_Viewer->HasBall(v))
        marked.insert(v);
    EXPECT_EQ(marked, corners) << "back-picking " << backPicking;
  }

  // Seen from behind, the centre of the view shows the far side: only its vertices are marked.
  m_Viewer->ResetROIMask();
  renderer->GetActiveCamera()->Azimuth(180);
  m_Viewer->Render();
  const auto [x, y] = ViewCentre();
  m_Viewer->PickVertexAt(x, y);
  int marked = 0;
  for (vtkIdType v = 0; v < sphere->GetNumberOfPoints(); ++v)
    if (m_Viewer->HasBall(v))
    {
      ++marked;
      double p[3];
      sphere->GetPoint(v, p);
      EXPECT_LT(p[2], -0.25) << "vertex " << v << " is on the side the camera now sees";
    }
  EXPECT_EQ(marked, 1);
}

TEST_F(VellumorWindow, ColouredSurfacesKeepTheirColoursInEveryMode)
{
  Through(&vtkVellumor::LoadMeshCallback, m_Dir + "/square.vtk");
  Through(&vtkVellumor::Load1DAttributeCallback, Scalars("s.txt", { 0.0, 0.049, 0.051, 1.0 }));
  Through(&vtkVellumor::SaveColorsCallback, m_Dir + "/colours.vtk");
  Through(&vtkVellumor::LoadAttributeMeshCallback, m_Dir + "/colours.vtk");
  EXPECT_EQ(m_Viewer->GetMeshMapper()->GetColorMode(), VTK_COLOR_MODE_DIRECT_SCALARS);
  for (void (vtkVellumor::*mode)() : { &vtkVellumor::DistanceMapCallback, &vtkVellumor::SignedDistanceMapCallback,
                                       &vtkVellumor::ROIMapCallback, &vtkVellumor::PValueCallback })
  {
    (m_Viewer.Get()->*mode)();
    EXPECT_EQ(m_Viewer->GetMeshMapper()->GetColorMode(), VTK_COLOR_MODE_DIRECT_SCALARS);
    EXPECT_TRUE(m_Viewer->GetMeshMapper()->GetScalarVisibility());
  }
  // The mask shows the region through the ROI map; switched off, the colours come back.
  vtkDataArray* colours = m_Viewer->GetMesh()->GetPointData()->GetScalars();
  UI().ROIMaskCheckButton->setChecked(true);
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), m_Viewer->GetMaskedScalars());
  EXPECT_EQ(m_Viewer->GetMeshMapper()->GetColorMode(), VTK_COLOR_MODE_MAP_SCALARS);
  UI().ROIMaskCheckButton->setChecked(false);
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), colours);
  EXPECT_EQ(m_Viewer->GetMeshMapper()->GetColorMode(), VTK_COLOR_MODE_DIRECT_SCALARS);
  // Saved again, the colours are those of the file.
  Through(&vtkVellumor::SaveColorsCallback, m_Dir + "/again.vtk");
  vtkNew<vtkVellumor> first, second;
  first->SetQuitMode(true);
  second->SetQuitMode(true);
  ASSERT_EQ(first->LoadMesh((m_Dir + "/colours.vtk").c_str()), 0);
  ASSERT_EQ(second->LoadMesh((m_Dir + "/again.vtk").c_str()), 0);
  vtkDataArray* a = first->GetMesh()->GetPointData()->GetScalars();
  vtkDataArray* b = second->GetMesh()->GetPointData()->GetScalars();
  for (vtkIdType v = 0; v < 4; ++v)
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(a->GetComponent(v, c), b->GetComponent(v, c)) << v << " " << c;
  // "Clean Attributes" takes the colours off.
  m_Viewer->CleanAttributesCallback();
  EXPECT_EQ(m_Viewer->GetMesh()->GetPointData()->GetScalars(), nullptr);
}

TEST_F(VellumorWindow, AMeshThatCannotBeLoadedEndsTheWindowWithAnErrorAndNoSnapshot)
{
  m_Viewer = nullptr; // the command line builds its own window
  vtkNew<vtkVellumorWindow> viewer;
  viewer->SetDialogs(&m_Dialogs);
  const std::string image = m_Dir + "/final.bmp";
  const std::vector<std::string> args = { "Vellumor", "--mesh", m_Dir + "/missing.vtk", "--image", image };
  std::vector<const char*> argv;
  for (const std::string& a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);

  bool wasOpen = false;
  QTimer user;
  user.setInterval(50);
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (QThread::currentThread()->loopLevel() == 0)
      return;
    user.stop();
    wasOpen = viewer->GetWidgets().Window != nullptr && viewer->GetWidgets().Window->isVisible();
    viewer->GetWidgets().Window->close();
  });
  user.start();
  EXPECT_EQ(viewer->CommandLine(static_cast<int>(args.size()), argv.data()), 1);
  EXPECT_TRUE(wasOpen) << "the window opens without the mesh";
  EXPECT_FALSE(shapetest::FileExists(image));
}

// ------------------------------------------------------------------------------------------------
// The program

TEST(VellumorWindowProgram, WithoutArgumentsTheWindowOpensAndWaits)
{
  if (!HaveDisplay())
    GTEST_SKIP() << "no X display (DISPLAY is not set; scripts/test starts one)";
  const std::string dir = shapetest::ScratchDir("noargs");
  const std::string program = shapetest::Program("Vellumor");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The program never outlives the test: an assertion that ends the test early stops it too (it
  // would hold the test's output open, and the test runner would wait for it).
  struct Reaper
  {
    pid_t pid;
    ~Reaper()
    {
      if (waitpid(pid, nullptr, WNOHANG) == 0)
      {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{ child };
  // The window waits for the user: it appears on the display while the program runs (the usage
  // text would end it without a window), and the program ends with 0 once the window is closed.
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  int status = 0;
  pid_t ended = 0;
  Window window = 0;
  for (int i = 0; i < 1200 && window == 0 && ended == 0; ++i)
  {
    window = ShownWindowOf(x, child);
    if (window == 0)
    {
      ended = waitpid(child, &status, WNOHANG);
      usleep(50000);
    }
  }
  EXPECT_EQ(ended, 0) << "the program ended with status " << WEXITSTATUS(status) << " before its window appeared";
  EXPECT_NE(window, 0u) << "no window within a minute";
  if (window != 0)
  {
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the program waits with its window open";
    AskToClose(x, window);
    for (int i = 0; i < 1200 && ended == 0; ++i)
    {
      usleep(50000);
      ended = waitpid(child, &status, WNOHANG);
    }
    ASSERT_EQ(ended, child) << "the program did not end when its window was closed";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  if (ended == 0)
  {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  XCloseDisplay(x);

  // Without a display the window cannot open: a message and exit status 1.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  const auto r = shapetest::Run({ program }, "", 60);
  setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("X display"), std::string::npos) << r.err;
}

} // namespace
