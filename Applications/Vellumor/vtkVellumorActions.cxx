// The viewer's interactive actions: the File menu's and the control panel's callbacks, curves,
// particle sets, the region of interest's file and key picking, the camera read-out, saving the
// mesh and its colours, and the rotation video.

#include "vtkVellumor.h"

#include "LegacyPolyDataCheck.h"
#include "OutputFile.h"
#include "VellumorAttributeIO.h"
#include "VellumorErrorCatcher.h"
#include "VellumorTextFiles.h"

#include <vtkActor.h>
#include <vtkBitArray.h>
#include <vtkCallbackCommand.h>
#include <vtkCamera.h>
#include <vtkCellPicker.h>
#include <vtkCellArray.h>
#include <vtkColorTransferFunction.h>
#include <vtkDataSetMapper.h>
#include <vtkFloatArray.h>
#include <vtkGlyph3D.h>
#include <vtkIdList.h>
#include <vtkMath.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderWindowInteractor.h>
#include <vtkRenderer.h>
#include <vtkTensorGlyph.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>

#include <cmath>
#include <cstdio>
#include <iostream>

namespace
{

std::string Quoted(const std::string& path)
{
  return "\"" + path + "\"";
}

const std::vector<vtkVellumor::FileType> kAttributeFiles = { { "Attribute File", ".txt" } };
const std::vector<vtkVellumor::FileType> kPolyDataFiles = { { "VTK PolyData File", ".vtk" } };

// The frame names of a video are built in a text of at most 999 characters.
constexpr size_t kMaximumVideoPrefix = 992;
// One frame per degree, k = 0 to 359. Frame 360 would stand where frame 0 does, so leaving it out
// lets the sequence repeat without a doubled picture. Three digits in the frame name are enough
// for this count.
constexpr int kVideoFrames = 360;
constexpr double kRadiansPerDegree = 0.017453294444444444; // 3.141593 / 180

} // namespace

// ------------------------------------------------------------------------------------------------
// Dialog callbacks

std::string vtkVellumor::AskForFile(const char* title, std::vector<FileType> types, const char* defaultExtension,
                                    bool save)
{
  // Batch mode answers as if the user had cancelled, before the virtual ChooseFile is reached, so
  // a front end's override cannot open a dialog there.
  if (QuitMode)
    return std::string();
  FileDialog dialog;
  dialog.Title = title;
  dialog.Types = std::move(types);
  dialog.DefaultExtension = defaultExtension;
  dialog.Save = save;
  return ChooseFile(dialog);
}

// Runs a load or save member function on the path the user chooses. An empty path means cancelled
// and ends quietly. On a non-zero result the text in Problem is shown, so an operation passed here
// must record its reason through Refuse before it returns 1; otherwise the user would see the
// reason of an earlier refusal.
void vtkVellumor::RunWithFile(int (vtkVellumor::*operation)(const char*), const char* title,
                              std::vector<FileType> types, const char* defaultExtension, bool save)
{
  const std::string path = AskForFile(title, std::move(types), defaultExtension, save);
  if (!path.empty() && (this->*operation)(path.c_str()) != 0)
    Warn(Problem);
}

void vtkVellumor::LoadMeshCallback()
{
  RunWithFile(&vtkVellumor::LoadMesh, "Load Mesh",
              { { "ITK Mesh File", ".meta" }, { "VTK PolyData File", ".vtk" }, { "VTK XML PolyData File", ".vtp" } },
              ".meta", false);
}

void vtkVellumor::Load1DAttributeCallback()
{
  // Attributes are matched to mesh vertices, so without a mesh the menu entry does nothing and
  // opens no dialog.
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::LoadScalarField, "Load 1D Attributes", kAttributeFiles, ".txt", false);
}

void vtkVellumor::Load3DAttributeCallback()
{
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::LoadVectorField, "Load 3D Attributes", kAttributeFiles, ".txt", false);
}

void vtkVellumor::LoadEllipsoidFieldCallback()
{
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::LoadEllipsoidField, "Load Ellipsoid Field", kAttributeFiles, ".txt", false);
}

void vtkVellumor::LoadCurveCallback()
{
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::LoadCurve, "Load Curve", kAttributeFiles, ".txt", false);
}

void vtkVellumor::LoadROICallback()
{
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::LoadROI, "Load ROI", { { "ROI File", ".txt" } }, ".txt", false);
}

void vtkVellumor::SaveROICallback()
{
  if (vtkMesh == nullptr)
    Warn("There is no mesh, so there is no region of interest to save.");
  else
    RunWithFile(&vtkVellumor::SaveROI, "Save ROI", { { "ROI File", ".txt" } }, ".txt", true);
}

void vtkVellumor::LoadAttributeMeshCallback()
{
  // No mesh is required first, unlike for the attribute loaders: this file brings its own surface.
  RunWithFile(&vtkVellumor::LoadAttributeMesh, "Load Attributed Mesh", kPolyDataFiles, ".vtk", false);
}

void vtkVellumor::SaveAttributeMeshCallback()
{
  if (vtkMesh == nullptr)
    Warn("There is no mesh to save.");
  else
    RunWithFile(&vtkVellumor::SaveAttributeMesh, "Save Attribute Mesh", kPolyDataFiles, ".vtk", true);
}

void vtkVellumor::SaveColorsCallback()
{
  // The order matters: the null test must come before GetPointData. SaveColors makes the same
  // tests again; making them here tells the user before a file name is asked for.
  if (vtkMesh == nullptr || vtkMesh->GetPointData()->GetScalars() == nullptr || !MeshMapper->GetScalarVisibility())
    Warn("The mesh shows no scalars, so there are no colours to save.");
  else
    RunWithFile(&vtkVellumor::SaveColors, "Save Colored Surface", kPolyDataFiles, ".vtk", true);
}

void vtkVellumor::LoadParticleSetCallback()
{
  RunWithFile(&vtkVellumor::LoadParticleSet, "Load Particle Set",
              { { "Particle Set", ".lpts" }, { "Particle Set", ".wpts" } }, ".lpts", false);
}

void vtkVellumor::LoadParticleScalarsCallback()
{
  if (SelectedParticles() != nullptr)
    RunWithFile(&vtkVellumor::LoadParticleScalars, "Load Particle Scalars", { { "Particle Scalars", ".txt" } },
                ".txt", false);
}

void vtkVellumor::MakeVideoCallback()
{
  // No file type or extension is given because the chosen name is a prefix, to which MakeVideo
  // adds the frame number and ".bmp".
  if (vtkMesh != nullptr)
    RunWithFile(&vtkVellumor::MakeVideo, "Create 'video' by rotating around the vertical axis", {}, "", true);
}

void vtkVellumor::GetCameraCallback()
{
  // The OK/Cancel dialog serves as a read-out, so its answer is ignored.
  if (!QuitMode)
    AskOkCancel("Current camera parameters", GetCameraText());
}

// ------------------------------------------------------------------------------------------------
// Panel callbacks

void vtkVellumor::CleanAttributesCallback()
{
  // There is something to clean when an attribute is loaded or when the mesh came with its own
  // colours; the latter can be true while AttributeDimension is 0.
  if ((AttributeDimension == 0 && ColourScalars == nullptr) || vtkMesh == nullptr)
    return;
  // The arrays are taken off the mesh, not emptied: an empty array still attached would be read
  // by the filters as one value per vertex.
  vtkMesh->GetPointData()->Initialize();
  vtkMesh->Modified();
  // The attribute state is reset before the loop below, so that the masked scalars are recomputed
  // with no loaded scalars or colours left to draw on.
  LoadedScalars = nullptr;
  ColourScalars = nullptr;
  AttributeDimension = 0;
  ScalarRange[0] = -1.0;
  ScalarRange[1] = 1.0;
  for (vtkIdType v = 0; v < MaskedScalars->GetNumberOfTuples(); ++v)
    UpdateROIMaskedScalars(v);

  MeshMapper->ScalarVisibilityOff();
  // Removing an actor that the renderer does not hold has no effect, so there is no need to know
  // which glyphs were shown.
  Renderer->RemoveActor(VectorGlyphActor);
  Renderer->RemoveActor(TensorGlyphActor);
  // The Show... hooks just update the panel and do nothing in batch mode. The callback after each
  // of them does the actual work, so the two calls belong together here and for the feature scale
  // and the mode below.
  ShowParticlesChecked(false);
  ParticleVisualizationCheckBoxCallback(0);
  ShowFeatureScale(1.0);
  FeatureScaleCallback(1.0);
  ShowMode("P Value");
  PValueCallback();
  Render();
}

void vtkVellumor::OpacityCallback(double opacity)
{
  SetMeshOpacity(opacity);
  Render();
}

// One slider drives both the glyph size and the particles' point size, which is in pixels: a scale
// of 3.0 draws particles 3 pixels wide.
void vtkVellumor::FeatureScaleCallback(double scale)
{
  SetGlyphScale(scale);
  ParticleActor->GetProperty()->SetPointSize(static_cast<float>(scale));
  Render();
}

void vtkVellumor::ROIDisableBackPickCheckBoxCallback(int state)
{
  // In batch mode this stays off whatever state is passed.
  BackPickingEnabled = !QuitMode && state != 0;
}

void vtkVellumor::ParticleVisualizationCheckBoxCallback(int state)
{
  // The particle mapper has no input until ParticleListBoxCallback gives it a set, and rendering
  // it without one would raise a VTK error. Ticking the box before that therefore leaves the actor
  // out.
  const bool show = !QuitMode && state != 0 && ParticleMapper->GetNumberOfInputConnections(0) > 0;
  if (show)
  {
    Renderer->AddActor(ParticleActor);
    // Particles may lie outside the current view, so the camera is moved to take in everything
    // visible. This gives up the user's view each time particles are switched on. Adding an actor
    // that is already present does not draw it twice.
    Renderer->ResetCamera();
  }
  else
    Renderer->RemoveActor(ParticleActor);
  Render();
}

void vtkVellumor::ParticleListBoxCallback()
{
  // With nothing selected, the set drawn last stays in the mapper and ParticleScalars keeps its
  // values.
  vtkPolyData* set = SelectedParticles();
  if (set == nullptr)
    return;
  ParticleMapper->SetInputData(set);
  // The cast gives null both for a set without scalars, as when it has just been loaded, and for
  // scalars that are not floats. Both cases, and a wrong count, fall back to ones. Otherwise the
  // set's own array is taken up again, so switching between sets keeps the values of each.
  ParticleScalars = vtkFloatArray::SafeDownCast(set->GetPointData()->GetScalars());
  if (ParticleScalars == nullptr || ParticleScalars->GetNumberOfTuples() != set->GetNumberOfPoints())
    ResetParticleScalars();
  Render();
}

// ------------------------------------------------------------------------------------------------
// Curves and particle sets

int vtkVellumor::LoadCurve(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  std::vector<double> coordinates;
  std::string why;
  if (!vellumor::ReadCurveFile(file, coordinates, &why))
    return Refuse(Quoted(file) + " is not a curve file: " + why +
                  " (it needs NUMBER_OF_POINTS above 0, DIMENSION=3, TYPE=Curve and that many points of three "
                  "numbers).");
  vtkNew<vtkPoints> points;
  vtkNew<vtkIdList> line;
  // Takes three numbers per point, so the count must be a multiple of three: six numbers give i =
  // 0 and 3, that is points 0 and 1. The ids go into the line in file order, which is the order in
  // which the points are joined.
  for (size_t i = 0; i < coordinates.size(); i += 3)
    line->InsertNextId(points->InsertNextPoint(coordinates[i], coordinates[i + 1], coordinates[i + 2]));
  vtkNew<vtkUnstructuredGrid> curve;
  curve->SetPoints(points);
  curve->InsertNextCell(VTK_POLY_LINE, line);
  vtkNew<vtkDataSetMapper> mapper;
  mapper->SetInputData(curve);
  // The one curve actor gets a new mapper, which is how a second curve replaces the first. The
  // actor holds the mapper and the mapper holds the grid, so both outlive the local handles.
  CurveActor->SetMapper(mapper);
  CurveActor->GetProperty()->SetColor(1.0, 0.0, 0.0);
  CurveActor->GetProperty()->SetLineWidth(3.0f);
  Renderer->AddActor(CurveActor);
  Render();
  return 0;
}

// The returned set remains owned by ParticleSets. The list index is used directly as an index into
// that vector, so list entries and sets must be added in the same order.
vtkPolyData* vtkVellumor::SelectedParticles() const
{
  const int selected = GetSelectedParticleListEntry();
  return selected >= 0 && selected < static_cast<int>(ParticleSets.size()) ? ParticleSets[selected].Get() : nullptr;
}

// Gives each particle of the selected set the value 1. The array is shared by the set's point data
// and ParticleScalars, so the mapper and the attribute range see the same values.
void vtkVellumor::ResetParticleScalars()
{
  vtkPolyData* set = SelectedParticles();
  if (set == nullptr)
    return;
  auto ones = vtkSmartPointer<vtkFloatArray>::New();
  ones->SetNumberOfValues(set->GetNumberOfPoints());
  ones->Fill(1.0);
  set->GetPointData()->SetScalars(ones);
  ParticleScalars = ones;
}

int vtkVellumor::LoadParticleSet(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  std::vector<double> coordinates;
  std::string why;
  if (!vellumor::ReadParticleFile(file, coordinates, &why))
    return Refuse("cannot read particles from " + Quoted(file) + ": " + why + " (it needs numbers, three to a particle).");

  const vtkIdType count = static_cast<vtkIdType>(coordinates.size() / 3);
  vtkNew<vtkPoints> points;
  points->SetNumberOfPoints(count);
  vtkNew<vtkCellArray> vertices;
  for (vtkIdType i = 0; i < count; ++i)
  {
    // Particle i takes numbers 3i to 3i + 2; particle 2, for example, reads 6, 7 and 8.
    points->SetPoint(i, &coordinates[3 * i]);
    // A poly data mapper draws cells, not bare points, so each particle needs a vertex cell of its
    // own to be visible.
    vertices->InsertNextCell(1, &i);
  }
  auto set = vtkSmartPointer<vtkPolyData>::New();
  set->SetPoints(points);
  set->SetVerts(vertices);
  // The set must be stored before its entry is selected, because SelectedParticles rejects an
  // index beyond the vector's end. With two sets loaded, the third is selected as index 2.
  ParticleSets.push_back(set);

  const size_t backslash = file.find_last_of('\\');
  AddParticleListEntry(backslash == std::string::npos ? file : file.substr(backslash + 1));
  SelectParticleListEntry(static_cast<int>(ParticleSets.size()) - 1);
  // Called directly because selecting the entry through the hook does not by itself hand the set
  // to the mapper. A new set has no scalars, so this call also gives it its ones.
  ParticleListBoxCallback();

  ShowParticlesChecked(true);
  ParticleVisualizationCheckBoxCallback(1);
  Stabilize1DVisualization();
  Render();
  return 0;
}

int vtkVellumor::LoadParticleScalars(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  vtkPolyData* set = SelectedParticles();
  if (set == nullptr)
    return Refuse("select a particle set before its scalars.");
  VellumorAttributeIO io;
  io.SetFileName(file);
  if (!io.ReadAttributes())
    return Refuse("cannot read " + Quoted(file) + " as an attribute file: " + io.GetProblem() + ".");
  vtkFloatArray* values = io.GetAttributes();
  // Both the component count and the tuple count must fit. For 10 particles, a file of 10 tuples
  // of 3 values is refused although the two counts printed below are equal; the refusal text names
  // the components as well.
  if (values->GetNumberOfComponents() != 1 || values->GetNumberOfTuples() != set->GetNumberOfPoints())
  {
    std::cout << "number of tuples: " << values->GetNumberOfTuples() << "\n"
              << "number of particles: " << set->GetNumberOfPoints() << std::endl;
    return Refuse(Quoted(file) + " holds " + std::to_string(values->GetNumberOfTuples()) + " tuples of " +
                  std::to_string(values->GetNumberOfComponents()) + " values; the particle set needs " +
                  std::to_string(set->GetNumberOfPoints()) + " single values.");
  }
  set->GetPointData()->SetScalars(values);
  // Set before UpdateTFunc, since the range that the maps are rebuilt from can fall back on these
  // scalars. The set and this member each hold a reference, so the array outlives the local
  // reader.
  ParticleScalars = values;
  UpdateTFunc();
  if (vtkMesh != nullptr)
  {
    MeshMapper->ScalarVisibilityOn();
    MeshMapper->Update();
  }
  Render();
  return 0;
}

// ------------------------------------------------------------------------------------------------
// Region of interest

int vtkVellumor::SaveROI(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  if (vtkMesh == nullptr)
    return Refuse("there is no mesh, so there is no region of interest to save.");
  std::vector<unsigned char> bits(static_cast<size_t>(ROIBalls->GetNumberOfTuples()));
  for (size_t v = 0; v < bits.size(); ++v)
    bits[v] = ROIBalls->GetValue(static_cast<vtkIdType>(v)) != 0;
  if (!vellumor::WriteROIFile(file, bits))
    return Refuse("cannot write the region of interest to " + Quoted(file) + ".");
  return 0;
}

// The interactor keeps its own references to the commands, but the client data is a plain pointer,
// so this object must outlive the observers. Call it once per interactor: a second key observer
// would switch the picked vertex twice for one key press, which cancels out.
void vtkVellumor::SetupInteractor(vtkRenderWindowInteractor* interactor)
{
  vtkNew<vtkCallbackCommand> keys;
  keys->SetCallback(&vtkVellumor::PointSelector);
  keys->SetClientData(this);
  interactor->AddObserver(vtkCommand::KeyPressEvent, keys);
  // The interactor styles end the application on 'q' and 'e' unless someone listens.
  vtkNew<vtkCallbackCommand> ignoreExit;
  // This command has no function to run. Its presence as an ExitEvent observer is what keeps the
  // interactor from its default exit.
  interactor->AddObserver(vtkCommand::ExitEvent, ignoreExit);
}

void vtkVellumor::PointSelector(vtkObject* caller, unsigned long /*event*/, void* viewer, void* /*callData*/)
{
  auto* interactor = static_cast<vtkRenderWindowInteractor*>(caller);
  // Case matters: a capital 'Q' is ignored.
  if (interactor->GetKeyCode() != 'q')
    return;
  const int* position = interactor->GetEventPosition();
  static_cast<vtkVellumor*>(viewer)->PickVertexAt(position[0], position[1]);
}

void vtkVellumor::PickVertexAt(int x, int y)
{
  if (!ROIMaskEnabled || vtkMesh == nullptr || RenderWindow == nullptr || MeshActor == nullptr)
    return;
  // The first cell of the mesh along the ray through the position, that is the surface the user
  // sees there (glyphs, curves and particles are not picked), and the point hit on it.
  vtkNew<vtkCellPicker> picker;
  picker->PickFromListOn();
  picker->AddPickList(MeshActor);
  // The mapper draws the normals filter's output, so the picker's cell ids refer to this data set
  // and not to vtkMesh. The condition below checks that the pick came from it before the cell id
  // is used as an index.
  vtkPolyData* shown = NormalsFilter->GetOutput();
  if (picker->Pick(x, y, 0.0, Renderer) != 0 && picker->GetActor() == MeshActor && picker->GetDataSet() == shown &&
      picker->GetCellId() >= 0 && picker->GetCellId() < shown->GetNumberOfCells())
  {
    double hit[3];
    picker->GetPickPosition(hit);
    // The corner of that cell nearest the hit point.
    vtkIdType corner = -1;
    double nearest = 0.0;
    vtkIdType size;
    const vtkIdType* ids;
    shown->GetCellPoints(picker->GetCellId(), size, ids);
    for (vtkIdType k = 0; k < size; ++k)
    {
      double p[3];
      shown->GetPoint(ids[k], p);
      const double d = vtkMath::Distance2BetweenPoints(p, hit);
      // Squared distances are enough for comparing. The first corner is taken unconditionally, and
      // on a tie the earlier one stays: squared distances 4, 1, 1 choose the second corner.
      if (corner < 0 || d < nearest)
      {
        corner = ids[k];
        nearest = d;
      }
    }
    // The normals filter splits points at sharp edges; a copy lies beyond the mesh's vertices, at
    // the place of the vertex it was copied from.
    vtkIdType vertex = corner;
    // For a mesh of 8 vertices, ids 0 to 7 are used as they are, while a split copy with id 11 is
    // looked up by its coordinates. FindPoint can return -1, which the next test catches.
    if (corner >= vtkMesh->GetNumberOfPoints())
      vertex = vtkMesh->FindPoint(shown->GetPoint(corner));
    if (corner >= 0 && vertex >= 0 && vertex < vtkMesh->GetNumberOfPoints())
    {
      bool facesCamera = true;
      if (!BackPickingEnabled)
      {
        vtkCamera* camera = Renderer->GetActiveCamera();
        double position[3], focus[3], normal[3];
        camera->GetPosition(position);
        camera->GetFocalPoint(focus);
        // The normal is read at corner, not at vertex: a split copy carries the normal of its own
        // side of the sharp edge, which is the side the user hit.
        shown->GetPointData()->GetNormals()->GetTuple(corner, normal);
        double dot = 0.0;
        for (int i = 0; i < 3; ++i)
          dot += (focus[i] - position[i]) * normal[i];
        // The viewing direction and the normal must oppose each other. With the camera at (0, 0,
        // 5) looking at the origin the direction is (0, 0, -5): normal (0, 0, 1) gives -5 and is
        // accepted, (0, 0, -1) gives 5 and is not. An edge-on normal gives 0 and is refused too.
        facesCamera = dot < 0.0;
      }
      if (facesCamera)
        SwitchBall(vertex);
    }
  }
  Render();
}

// ------------------------------------------------------------------------------------------------
// Saving, camera and video

int vtkVellumor::SaveAttributeMesh(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  if (vtkMesh == nullptr)
    return Refuse("there is no mesh to save.");
  if (!shape::WriteLegacyPolyData(vtkMesh, file))
    return Refuse("cannot write the mesh to " + Quoted(file) + ".");
  return 0;
}

int vtkVellumor::SaveColors(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  vtkDataArray* scalars = vtkMesh != nullptr ? vtkMesh->GetPointData()->GetScalars() : nullptr;
  if (scalars == nullptr || !MeshMapper->GetScalarVisibility())
    return Refuse("the mesh shows no scalars, so there are no colours to save.");

  // As the mapper shows them: mapped through its colour map, or colours as they are.
  vtkSmartPointer<vtkUnsignedCharArray> colors;
  // MapScalars returns an array that the caller owns, so TakeReference adopts it without adding a
  // count; a plain assignment would leak it. Asking for RGBA guarantees the component 3 that is
  // overwritten below.
  colors.TakeReference(MeshMapper->GetLookupTable()->MapScalars(scalars, MeshMapper->GetColorMode(), 0, VTK_RGBA));
  const double opacity = MeshActor->GetProperty()->GetOpacity();
  // Clamped first so that the cast cannot wrap, then rounded: opacity 1.0 gives 255 and 0.5 gives
  // 127.5, stored as 128.
  const auto alpha = static_cast<unsigned char>(std::lround(255.0 * std::min(1.0, std::max(0.0, opacity))));
  for (vtkIdType v = 0; v < colors->GetNumberOfTuples(); ++v)
    colors->SetComponent(v, 3, alpha);
  colors->SetName("Colors");

  vtkNew<vtkPolyData> copy;
  // The colours go into a deep copy, so the displayed mesh keeps its own scalars and later colour
  // map changes still apply to them.
  copy->DeepCopy(vtkMesh);
  copy->GetPointData()->SetScalars(colors);
  if (!shape::WriteLegacyPolyData(copy, file))
    return Refuse("cannot write the coloured surface to " + Quoted(file) + ".");
  return 0;
}

std::string vtkVellumor::GetCameraText()
{
  vtkCamera* camera = Renderer->GetActiveCamera();
  double position[3], focus[3], up[3];
  camera->GetPosition(position);
  camera->GetFocalPoint(focus);
  camera->GetViewUp(up);
  char text[1024];
  // A view angle of 15 degrees prints "Scale:2.000000". snprintf cuts the text at the buffer's
  // size if extreme coordinates make it longer.
  std::snprintf(text, sizeof text, "Position: %f %f %f\nFocal Point: %f %f %f\nUp: %f %f %f\nScale:%f", position[0],
                position[1], position[2], focus[0], focus[1], focus[2], up[0], up[1], up[2],
                kDefaultViewAngle / camera->GetViewAngle());
  return text;
}

int vtkVellumor::MakeVideo(const char* prefix)
{
  const std::string base = prefix != nullptr ? prefix : "";
  if (RenderWindow == nullptr || vtkMesh == nullptr)
    return Refuse("there is no mesh to film.");
  if (base.size() > kMaximumVideoPrefix)
    return Refuse("the frame names would be too long: the name may have at most " +
                  std::to_string(kMaximumVideoPrefix) + " characters.");
  vtkCamera* camera = Renderer->GetActiveCamera();
  double start[3];
  camera->GetPosition(start);
  // The radius is the distance from the z axis, and the height is kept. A start at (3, 4, 5) gives
  // radius 5, so frame 0 is taken from (5, 0, 5) and frame 90 from about (0, 5, 5). The focal
  // point and the up vector are left as the user set them.
  const double radius = std::sqrt(start[0] * start[0] + start[1] * start[1]);
  for (int k = 0; k < kVideoFrames; ++k)
  {
    const double angle = k * kRadiansPerDegree;
    camera->SetPosition(radius * std::cos(angle), radius * std::sin(angle), start[2]);
    Render();
    // The longest prefix of 992 characters, three digits, ".bmp" and the closing null fill exactly
    // 1000 bytes. Change this size, the name format and kMaximumVideoPrefix together.
    char name[1000];
    std::snprintf(name, sizeof name, "%s%03i.bmp", base.c_str(), k);
    // Frames written before a failure are not removed here.
    if (SaveRenderAsBMP(name) != 0)
      return Refuse("the video stopped: cannot write its frame \"" + std::string(name) + "\".");
  }
  return 0;
}
