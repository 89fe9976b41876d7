#ifndef VTKVELLUMORWINDOW_H
#define VTKVELLUMORWINDOW_H

// The viewer with its window (Qt 5): the controller vtkVellumor, whose panel hooks this class
// fills in, and a main window with
//   - the File menu: the fourteen viewer entries, a separator, Close and Exit;
//   - the 3-D view (VTK's Qt render widget), where 'q' picks region-of-interest vertices;
//   - the control panel on the left: "Visualization Mode:", the colour map editor, "Mesh
//     Opacity:", "Feature scale:", "Set Background Color", the "ROI Selection" frame and the
//     "Particle Visualization" frame.
// Widgets and menu entries call the controller's callbacks by name; setting a widget from code
// never calls its callback. Dialogs go through vellumor::Dialogs (tests answer them from a
// script); file dialogs open in the folder stored under the setting "DataPath" and store the
// folder of a confirmed choice back.

#include "vtkVellumor.h"

#include <memory>
#include <string>

class QApplication;
class QCheckBox;
class QComboBox;
class QListWidget;
class QMainWindow;
class QMenu;
class QPushButton;
class QVTKOpenGLNativeWidget;

namespace vellumor
{
class ColorMapEditor;
class Dialogs;
class ScaleWithEntry;
} // namespace vellumor

class vtkVellumorWindow : public vtkVellumor
{
public:
  static vtkVellumorWindow* New();
  vtkTypeMacro(vtkVellumorWindow, vtkVellumor);

  // A Qt application fit for the render widget (the default surface format is set first). The
  // program's window makes its own when none exists.
  static std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv);

  // Builds and shows the window (once). Without a Qt application it makes one, after checking
  // that an X display with OpenGL can be opened; false with a message when it cannot. In batch
  // mode this is the off-screen view of vtkVellumor.
  bool CreateView(std::ostream& err) override;

  // Replaces the Qt dialogs (not owned; null restores them).
  void SetDialogs(vellumor::Dialogs* dialogs);

  // The window and its widgets (null before CreateView).
  struct Widgets
  {
    QMainWindow* Window = nullptr;
    QMenu* FileMenu = nullptr;
    QVTKOpenGLNativeWidget* RenderWidget = nullptr;
    QComboBox* ModeMenu = nullptr;
    vellumor::ColorMapEditor* ColorMapEditor = nullptr;
    vellumor::ScaleWithEntry* OpacityScale = nullptr;
    vellumor::ScaleWithEntry* FeatureScaleScale = nullptr;
    QPushButton* BackgroundButton = nullptr;
    QCheckBox* ROIMaskCheckButton = nullptr;
    QCheckBox* BackPickingCheckButton = nullptr;
    QCheckBox* ParticleCheckButton = nullptr;
    QListWidget* ParticleListBox = nullptr;
    QPushButton* LoadParticleScalarsButton = nullptr;
  };
  const Widgets& GetWidgets() const { return UI; }

  // "Set Background Color": asks for a colour and applies it to the view.
  void BackgroundColorCallback();

protected:
  vtkVellumorWindow();
  ~vtkVellumorWindow() override;

  void ShowMode(const char* entry) override;
  std::string GetShownMode() const override;
  void ShowColorMap(vtkColorTransferFunction* map, const char* title, bool lockEndPoints, const double whole[2],
                    const double visible[2]) override;
  void ShowOpacity(double opacity) override;
  void ShowFeatureScale(double scale) override;
  bool IsROIMaskChecked() const override;
  void ShowParticlesChecked(bool checked) override;
  void AddParticleListEntry(const std::string& text) override;
  void SelectParticleListEntry(int index) override;
  int GetSelectedParticleListEntry() const override;
  std::string ChooseFile(const FileDialog& dialog) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  void Warn(const std::string& text) override;
  void TitleChanged() override;
  // Shows the window and runs the event loop until it is closed; when it closes, the snapshot of
  // the final view is written to image (when given). The loop's status, or 1 when the snapshot
  // cannot be written.
  int RunWindow(const std::string& image) override;

private:
  vtkVellumorWindow(const vtkVellumorWindow&) = delete;
  void operator=(const vtkVellumorWindow&) = delete;

  void BuildWindow();
  void BuildControlPanel();
  // Writes the snapshot when the window closes (window mode with "--image").
  void WindowClosing();

  // Declared first so it is released last: the application the window made for itself.
  std::unique_ptr<QApplication> OwnApplication;
  std::unique_ptr<QMainWindow> MainWindow;
  Widgets UI;
  std::unique_ptr<vellumor::Dialogs> QtDialogs;
  vellumor::Dialogs* ActiveDialogs = nullptr;
  std::string SnapshotOnClose;
  int SnapshotStatus = 0;
};

#endif
