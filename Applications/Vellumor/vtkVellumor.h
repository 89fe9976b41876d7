#ifndef VTKVELLUMOR_H
#define VTKVELLUMOR_H

// The viewer's controller: the display pipeline of a mesh and its attributes, the four colour
// maps, the region of interest, the loaders, the snapshot writer and the command-line flow.
//
// The class holds no window code. It draws into a vtkRenderer inside a vtkRenderWindow: in batch
// mode ("--quit") it makes a plain off-screen render window of kSnapshotWidth x kSnapshotHeight
// pixels; a window front end hands it the render window of its view instead (SetRenderWindow)
// and overrides the protected hooks at the end of the class, which tell the panel what changed
// and read its check buttons. In batch mode every panel setting reads as off.
//
// Display pipeline: vtkMesh -> NormalsFilter -> MeshMapper (MeshActor); the normals' output also
// feeds VectorGlyph (arrows, scaled and oriented by the point vectors, coloured by magnitude) and
// TensorGlyph (spheres shaped by the point tensors, coloured by eigenvalues), each with its mapper
// and actor. Attribute tuple i belongs to mesh vertex i.

#include <vtkObject.h>
#include <vtkSmartPointer.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class vtkActor;
class vtkArrowSource;
class vtkBitArray;
class vtkColorTransferFunction;
class vtkDataArray;
class vtkFloatArray;
class vtkGlyph3D;
class vtkPolyData;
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

  // Batch mode: set before the view is made; it never changes afterwards.
  void SetQuitMode(bool quit) { QuitMode = quit; }
  bool GetQuitMode() const { return QuitMode; }

  // The view. A window front end sets its render window before anything is loaded; in batch mode
  // CreateView makes an off-screen one. Both add the controller's renderer to the window.
  void SetRenderWindow(vtkRenderWindow* window);
  vtkRenderWindow* GetRenderWindow() const { return RenderWindow; }
  vtkRenderer* GetRenderer() const { return Renderer; }

  // Batch mode: checks that an X display with GLX can be opened and makes the off-screen render
  // window. False, with a message on the error stream, when there is no display.
  bool CreateView(std::ostream& err);

  // ----- Loading (0 loaded, 1 refused; a refused load changes nothing) -----
  // A ".meta", ".vtk" or ".vtp" surface (the extension after the last "." decides, exactly). A
  // file that is missing, unreadable or has no points is refused.
  int LoadMesh(const char* path);
  // Attribute files of 1, 3 and 9 components with one tuple per mesh vertex.
  int LoadScalarField(const char* path);
  int LoadVectorField(const char* path);
  int LoadEllipsoidField(const char* path);
  // Legacy VTK poly data whose active point scalars colour it.
  int LoadAttributeMesh(const char* path);
  // Region-of-interest file for the loaded mesh.
  int LoadROI(const char* path);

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
  // mesh's scalars through it.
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
  // The "Mesh Opacity:" slider shows the value.
  virtual void ShowOpacity(double /*opacity*/) {}
  // The "Mask using ROI" check button.
  virtual bool IsROIMaskChecked() const { return false; }
  // The window title changed (GetTitle).
  virtual void TitleChanged() {}
  // Window mode of the command line: runs the window until it is closed and returns the exit
  // status; image is the snapshot to write when it closes (may be empty). Without a window front
  // end this reports that the program has no window and returns 1.
  virtual int RunWindow(const std::string& image);

  // A mode callback's work: the editor shows the map, which colours the glyphs and, while a
  // scalar attribute is shown, the mesh; then render.
  void ShowModeMap(vtkColorTransferFunction* map, const char* title, bool lockEndPoints, const double whole[2],
                   const double visible[2]);
  void ShowDistanceModeMap(vtkColorTransferFunction* map, const char* title);
  // Makes the mesh the displayed one and connects the display pipeline to it.
  void ShowMesh(vtkPolyData* mesh, bool replaceActors);
  void ConnectPipeline(bool replaceActors);
  void SetTitle(const std::string& title);
  // The attribute file's array when it has the components and one tuple per mesh vertex, else null.
  vtkSmartPointer<vtkFloatArray> ReadFittingAttributes(const char* path, int components) const;
  // Applies a loaded attribute array of 3 or 9 components.
  int LoadGlyphField(const char* path, int components);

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
  double ScalarRange[2] = { -1.0, 1.0 };

  // Particle sets (their loading belongs to the window); the attribute range falls back on their
  // scalars.
  std::vector<vtkSmartPointer<vtkPolyData>> ParticleSets;
  vtkFloatArray* ParticleScalars = nullptr;

  std::string Title;

private:
  vtkVellumor(const vtkVellumor&) = delete;
  void operator=(const vtkVellumor&) = delete;
};

#endif
