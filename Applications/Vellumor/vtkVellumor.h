#ifndef VTKVELLUMOR_H
#define VTKVELLUMOR_H

// The viewer's controller: the display pipeline of a mesh and its attributes, the four colour
// maps, the region of interest, the loaders, the snapshot writer and the command-line flow.
//
// The class holds no window code. It draws into a vtkRenderer inside a vtkRenderWindow: in batch
// mode ("--quit") it makes a plain off-screen render window of kSnapshotWidth x kSnapshotHeight
// pixels; a window front end (vtkVellumorWindow) builds its view in CreateView instead, hands its
// render window in (SetRenderWindow) and overrides the protected hooks at the end of the class,
// which tell the panel what changed, read its buttons and ask the user through dialogs. In batch
// mode every panel setting reads as off and no dialog is asked.
//
// The menu entries and panel widgets call the public callbacks (LoadMeshCallback and the rest) by
// name; each callback that takes a file asks for it through ChooseFile and then runs the
// operation of the same name with the path. A refused load or save leaves what is shown as it
// was and tells the user why (GetLastProblem).
//
// Display pipeline: vtkMesh -> NormalsFilter -> MeshMapper (MeshActor); the normals' output also
// feeds VectorGlyph (arrows, scaled and oriented by the point vectors, coloured by magnitude) and
// TensorGlyph (spheres shaped by the point tensors, coloured by eigenvalues), each with its mapper
// and actor. Attribute tuple i belongs to mesh vertex i.

#include <vtkDataArray.h>
#include <vtkFloatArray.h>
#include <vtkObject.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class vtkActor;
class vtkArrowSource;
class vtkRenderWindowInteractor;
class vtkBitArray;
class vtkColorTransferFunction;
class vtkGlyph3D;
class vtkPolyDataMapper;
class vtkPolyDataNormals;
class vtkRenderWindow;
class vtkRenderer;
class vtkSphereSource;
class vtkTensorGlyph;

namespace vellumor
{
class DisplayConnection;
}

class vtkVellumor : public vtkObject
{
public:
  static vtkVellumor* New();
  vtkTypeMacro(vtkVellumor, vtkObject);

  // Size of the batch snapshots in pixels.
  static constexpr int kSnapshotWidth = 512;
  static constexpr int kSnapshotHeight = 512;
  // The camera's view angle in degrees before any zoom: "--zoom z" and "Get Camera"'s "Scale:"
  // are kDefaultViewAngle divided by the view angle.
  static constexpr double kDefaultViewAngle = 30.0;

  // Batch mode: set before the view is made; it never changes afterwards.
  void SetQuitMode(bool quit) { QuitMode = quit; }
  bool GetQuitMode() const { return QuitMode; }

  // The view. A window front end sets its render window before anything is loaded; in batch mode
  // CreateView makes an off-screen one. Both add the controller's renderer to the window.
  void SetRenderWindow(vtkRenderWindow* window);
  vtkRenderWindow* GetRenderWindow() const { return RenderWindow; }
  vtkRenderer* GetRenderer() const { return Renderer; }

  // Makes the view before anything is loaded. Here (batch mode): checks that an X display with GLX
  // can be opened and makes the off-screen render window. A window front end builds its window.
  // False, with a message on the error stream, when there is no display.
  virtual bool CreateView(std::ostream& err);

  // Window mode without arguments: makes the view and runs the window until it is closed; the
  // exit status.
  int Run();

  // A file dialog: title, file types (label and extension), default extension, save or open.
  struct FileType
  {
    std::string Label;
    std::string Extension;
  };
  struct FileDialog
  {
    std::string Title;
    std::vector<FileType> Types;
    std::string DefaultExtension;
    bool Save = false;
  };

  // Why the last refused load or save was refused.
  const std::string& GetLastProblem() const { return Problem; }

  // ----- Loading (0 loaded, 1 refused; a refused load changes nothing) -----
  // A ".meta", ".vtk" or ".vtp" surface (the extension after the last "." decides, exactly). A
  // file that is missing, unreadable or has no points is refused.
  int LoadMesh(const char* path);
  // Attribute files of 1, 3 and 9 components with one tuple per mesh vertex.
  int LoadScalarField(const char* path);
  int LoadVectorField(const char* path);
  int LoadEllipsoidField(const char* path);
  // Legacy VTK poly data whose active point scalars colour it: one value per point, mapped
  // through the colour maps, or colours (unsigned char, RGB or RGBA), shown as they are.
  int LoadAttributeMesh(const char* path);
  // Region-of-interest file for the loaded mesh.
  int LoadROI(const char* path);
  // A curve file, drawn as a red poly-line; a second curve replaces the first.
  int LoadCurve(const char* path);
  // A particle-set file: appended to the sets, listed and shown.
  int LoadParticleSet(const char* path);
  // Scalars of the selected particle set (one value per particle). A file that does not fit
  // prints the two counts on standard output.
  int LoadParticleScalars(const char* path);

  // ----- Saving (0 written, 1 refused or failed; nothing half-written is left) -----
  // The mesh with all its point data as legacy VTK poly data (file version 4.2).
  int SaveAttributeMesh(const char* path);
  // A copy of the mesh whose point scalars are the colours shown (RGBA, the mesh opacity as
  // alpha), as legacy VTK poly data.
  int SaveColors(const char* path);
  // The region-of-interest file of the mesh.
  int SaveROI(const char* path);
  // 360 snapshots prefix000.bmp ... prefix359.bmp while the camera circles the vertical axis,
  // one degree a frame, starting on the positive x side; stops at the first frame that cannot be
  // written.
  int MakeVideo(const char* prefix);
  // The camera read-out: "Position: x y z\nFocal Point: x y z\nUp: x y z\nScale:s", with s the
  // camera's zoom (kDefaultViewAngle over the view angle); the values of "--posx" to "--zoom".
  std::string GetCameraText();

  // ----- Callbacks of the File menu and the control panel -----
  virtual void LoadMeshCallback();
  virtual void Load1DAttributeCallback();
  virtual void Load3DAttributeCallback();
  virtual void LoadEllipsoidFieldCallback();
  virtual void LoadCurveCallback();
  virtual void LoadROICallback();
  virtual void SaveROICallback();
  virtual void CleanAttributesCallback();
  virtual void LoadAttributeMeshCallback();
  virtual void SaveAttributeMeshCallback();
  virtual void SaveColorsCallback();
  virtual void OpacityCallback(double opacity);
  virtual void FeatureScaleCallback(double scale);
  virtual void GetCameraCallback();
  virtual void LoadParticleSetCallback();
  virtual void LoadParticleScalarsCallback();
  virtual void MakeVideoCallback();
  virtual void ROIDisableBackPickCheckBoxCallback(int state);
  virtual void ParticleVisualizationCheckBoxCallback(int state);
  virtual void ParticleListBoxCallback();

  // ----- Colour maps -----
  vtkColorTransferFunction* GetPValueTFunc() const { return PValueTFunc; }
  vtkColorTransferFunction* GetDistanceMapTFunc() const { return DistanceMapTFunc; }
  vtkColorTransferFunction* GetSignedDistanceMapTFunc() const { return SignedDistanceMapTFunc; }
  vtkColorTransferFunction* GetROIMapTFunc() const { return ROIMapTFunc; }
  // The range that the distance maps span: the active scalars' range (scalar attribute or mask
  // on), [0, r] with r the length of the vector of the largest absolute component values (vectors
  // and tensors), else [0, 1] or, with particle sets loaded, the particle scalars' range.
  void GetAttributeRange(double range[2]);
  // Rebuild the range-dependent maps from the current attribute range.
  void UpdateDistanceMapTFunc();
  void UpdateSignedDistanceMapTFunc();
  void UpdateROIMapTFunc();
  void UpdateTFunc();
  // Makes the map the lookup table of the mesh, vector-glyph and tensor-glyph mappers and maps the
  // mesh's scalars through it (point scalars that are colours stay as they are).
  void InstallColorMap(vtkColorTransferFunction* map);

  // The mode menu's callbacks (window mode; nothing in batch mode).
  virtual void PValueCallback();
  virtual void DistanceMapCallback();
  virtual void SignedDistanceMapCallback();
  virtual void ROIMapCallback();
  // Freezes a copy of the current 1-D map on the mesh (window mode).
  void Stabilize1DVisualization();

  // ----- Region of interest -----
  void ResetROIMask();
  void UpdateROIMaskedScalars(vtkIdType vertex);
  int HasBall(vtkIdType vertex);
  void AddBall(vtkIdType vertex);
  void RemoveBall(vtkIdType vertex);
  void SwitchBall(vtkIdType vertex);
  virtual void ROIMaskCheckBoxCallback(int state);
  // Key picking: the render window's interactor calls PointSelector on every key press; with
  // "Mask using ROI" on, 'q' switches the mesh vertex nearest the visible surface point under the
  // event position: the corner of the picked cell nearest that point (only one that faces the
  // camera unless back-picking is on). Keys never end the window.
  void SetupInteractor(vtkRenderWindowInteractor* interactor);
  static void PointSelector(vtkObject* caller, unsigned long event, void* viewer, void* callData);
  // The pick of PointSelector at a display position (origin bottom left).
  void PickVertexAt(int x, int y);

  // ----- Display settings -----
  void SetBackground(double r, double g, double b); // each clamped to [0, 1]
  void SetMeshOpacity(double opacity);
  void SetGlyphScale(double scale);
  void Render();

  // Writes the render window as a 24-bit BMP through a temporary file. 0 when written; 1 with a
  // message on the error stream when the image cannot be written completely.
  int SaveRenderAsBMP(const char* path);

  // ----- Command line -----
  // The command-line flow; returns the exit status.
  int CommandLine(int argc, const char** argv);
  static void PrintUsage(std::ostream& out);
  static void GenerateXMLDescription(std::ostream& out);

  // ----- State -----
  vtkPolyData* GetMesh() const { return vtkMesh; }
  vtkPolyDataMapper* GetMeshMapper() const { return MeshMapper; }
  vtkActor* GetMeshActor() const { return MeshActor; }
  vtkActor* GetVectorGlyphActor() const { return VectorGlyphActor; }
  vtkActor* GetTensorGlyphActor() const { return TensorGlyphActor; }
  int GetAttributeDimension() const { return AttributeDimension; }
  const double* GetScalarRange() const { return ScalarRange; }
  vtkBitArray* GetROIBalls() const { return ROIBalls; }
  vtkFloatArray* GetMaskedScalars() const { return MaskedScalars; }
  bool GetROIMaskEnabled() const { return ROIMaskEnabled; }
  bool GetBackPickingEnabled() const { return BackPickingEnabled; }
  vtkDataArray* GetLoadedScalars() const { return LoadedScalars; }
  vtkActor* GetCurveActor() const { return CurveActor; }
  int GetNumberOfParticleSets() const { return static_cast<int>(ParticleSets.size()); }
  vtkPolyData* GetParticleSet(int i) const { return ParticleSets.at(i); }
  vtkFloatArray* GetParticleScalars() const { return ParticleScalars; }
  vtkActor* GetParticleActor() const { return ParticleActor; }
  vtkPolyDataMapper* GetParticleMapper() const { return ParticleMapper; }
  const std::string& GetTitle() const { return Title; }
  vtkIdType GetNumberOfMeshPoints() const;

protected:
  vtkVellumor();
  ~vtkVellumor() override;

  // ----- Hooks of a window front end (batch mode: these do nothing and read as off) -----
  // The mode menu shows the entry ("P Value", "Distance Map", "Signed Distance", "ROI").
  virtual void ShowMode(const char* /*entry*/) {}
  virtual std::string GetShownMode() const { return "P Value"; }
  // The colour map editor shows the map with its title; end points locked or not; the whole and
  // the visible parameter range.
  virtual void ShowColorMap(vtkColorTransferFunction* /*map*/, const char* /*title*/, bool /*lockEndPoints*/,
                            const double /*whole*/[2], const double /*visible*/[2])
  {
  }
  // The "Mesh Opacity:" and "Feature scale:" sliders show the value.
  virtual void ShowOpacity(double /*opacity*/) {}
  virtual void ShowFeatureScale(double /*scale*/) {}
  // The "Mask using ROI" check button.
  virtual bool IsROIMaskChecked() const { return false; }
  // The "Particle Visualization Enabled" check button shows the state.
  virtual void ShowParticlesChecked(bool /*checked*/) {}
  // The "Active Particle Set" list: a new entry; the entry selected alone (-1: none); the index of
  // the selected entry, -1 when none is.
  virtual void AddParticleListEntry(const std::string& /*text*/) {}
  virtual void SelectParticleListEntry(int index) { SelectedParticleSet = index; }
  virtual int GetSelectedParticleListEntry() const { return SelectedParticleSet; }
  // Dialogs. ChooseFile returns the chosen path, empty when cancelled (here: always);
  // AskOkCancel shows a message with OK and Cancel; Warn tells the user that something was
  // refused (here: on the error stream).
  virtual std::string ChooseFile(const FileDialog& /*dialog*/) { return std::string(); }
  virtual bool AskOkCancel(const std::string& /*title*/, const std::string& /*text*/) { return false; }
  virtual void Warn(const std::string& text);
  // The window title changed (GetTitle).
  virtual void TitleChanged() {}
  // Window mode of the command line: runs the window until it is closed and returns the exit
  // status; image is the snapshot to write when it closes (may be empty). Without a window front
  // end this reports that the program has no window and returns 1.
  virtual int RunWindow(const std::string& image);

  // A mode callback's work: the mode menu shows the entry and the editor the map, which colours
  // the glyphs and particles and, while a scalar attribute is shown, the mesh; then render.
  void ShowModeMap(const char* entry, vtkColorTransferFunction* map, const char* title, bool lockEndPoints,
                   const double whole[2], const double visible[2]);
  void ShowDistanceModeMap(const char* entry, vtkColorTransferFunction* map, const char* title);
  // Makes the mesh the displayed one and connects the display pipeline to it.
  void ShowMesh(vtkPolyData* mesh, bool replaceActors);
  void ConnectPipeline(bool replaceActors);
  // The mesh mapper shows colour scalars as they are and maps every other scalar array.
  void ApplyColorMode();
  void SetTitle(const std::string& title);
  // The attribute file's array when it has the components and one tuple per mesh vertex, else null.
  vtkSmartPointer<vtkFloatArray> ReadFittingAttributes(const char* path, int components);
  // Applies a loaded attribute array of 3 or 9 components.
  int LoadGlyphField(const char* path, int components);
  // Records why a load or save was refused; returns 1 (the refusal's result).
  int Refuse(const std::string& problem);
  // A menu callback's dialog: the chosen path, empty when cancelled.
  std::string AskForFile(const char* title, std::vector<FileType> types, const char* defaultExtension, bool save);
  // A callback's load or save: run it with the chosen path and warn when it is refused.
  void RunWithFile(int (vtkVellumor::*operation)(const char*), const char* title, std::vector<FileType> types,
                   const char* defaultExtension, bool save);
  // The particle set selected in the list, or null.
  vtkPolyData* SelectedParticles() const;
  void ResetParticleScalars();

  bool QuitMode = false;

  // Batch mode: the X connection of the off-screen render window (released after it).
  std::unique_ptr<vellumor::DisplayConnection> Display;
  vtkRenderWindow* RenderWindow = nullptr;
  vtkRenderer* Renderer = nullptr;

  vtkColorTransferFunction* PValueTFunc = nullptr;
  vtkColorTransferFunction* DistanceMapTFunc = nullptr;
  vtkColorTransferFunction* StabilizedTFunc = nullptr;
  vtkColorTransferFunction* SignedDistanceMapTFunc = nullptr;
  vtkColorTransferFunction* ROIMapTFunc = nullptr;

  vtkPolyData* vtkMesh = nullptr;
  vtkPolyDataMapper* MeshMapper = nullptr;
  vtkActor* MeshActor = nullptr;
  vtkPolyDataNormals* NormalsFilter = nullptr;
  vtkArrowSource* ArrowSource = nullptr;
  vtkGlyph3D* VectorGlyph = nullptr;
  vtkPolyDataMapper* VectorGlyphMapper = nullptr;
  vtkActor* VectorGlyphActor = nullptr;
  vtkSphereSource* SphereSource = nullptr;
  vtkTensorGlyph* TensorGlyph = nullptr;
  vtkPolyDataNormals* TensorNormals = nullptr;
  vtkPolyDataMapper* TensorGlyphMapper = nullptr;
  vtkActor* TensorGlyphActor = nullptr;

  int AttributeDimension = 0;
  bool ROIMaskEnabled = false;
  bool BackPickingEnabled = false;
  vtkBitArray* ROIBalls = nullptr;
  vtkFloatArray* MaskedScalars = nullptr;
  vtkSmartPointer<vtkDataArray> LoadedScalars;
  // The mesh's own point colours (an attributed mesh saved with its colours), kept while the
  // region-of-interest mask replaces them.
  vtkSmartPointer<vtkDataArray> ColourScalars;
  double ScalarRange[2] = { -1.0, 1.0 };

  vtkActor* CurveActor = nullptr;

  // Particle sets, each with its own scalars (point scalars of the set, one per particle);
  // ParticleScalars are those of the selected set, which ParticleMapper draws. The attribute
  // range falls back on them.
  std::vector<vtkSmartPointer<vtkPolyData>> ParticleSets;
  vtkSmartPointer<vtkFloatArray> ParticleScalars;
  vtkPolyDataMapper* ParticleMapper = nullptr;
  vtkActor* ParticleActor = nullptr;
  int SelectedParticleSet = -1;

  std::string Title;
  std::string Problem;

private:
  vtkVellumor(const vtkVellumor&) = delete;
  void operator=(const vtkVellumor&) = delete;
};

#endif
