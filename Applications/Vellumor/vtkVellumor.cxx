/*
 * Loads a surface mesh with values per vertex, draws it through VTK with colour maps, and writes
 * the view as a bitmap. A load method reads its file into local objects first and, on failure,
 * returns 1 through Refuse with the shown mesh untouched; on success it stores the result and
 * rebuilds what depends on it. Data flows from vtkMesh through NormalsFilter to the mesh mapper
 * and to the arrow and ellipsoid glyphs. AttributeDimension (0, 1, 3 or 9), ScalarRange and
 * LoadedScalars are shared state, to be set before ResetROIMask and UpdateTFunc, which derive the
 * masked scalars and colour maps from them. A mesh must be loaded before attributes or a region of
 * interest.
 */
#include "vtkVellumor.h"

#include "LegacyPolyDataCheck.h"
#include "XMLPolyDataCheck.h"
#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "OutputFile.h"
#include "VellumorAttributeIO.h"
#include "VellumorColorMaps.h"
#include "VellumorDisplay.h"
#include "VellumorErrorCatcher.h"
#include "VellumorTextFiles.h"
#include "itkMeshTovtkPolyData.h"

#include <vtkActor.h>
#include <vtkArrowSource.h>
#include <vtkBMPWriter.h>
#include <vtkBitArray.h>
#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkFloatArray.h>
#include <vtkGlyph3D.h>
#include <vtkNew.h>
#include <vtkObjectFactory.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolyDataReader.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSphereSource.h>
#include <vtkTensorGlyph.h>
#include <vtkWindowToImageFilter.h>
#include <vtkXMLPolyDataReader.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <type_traits>

// Defines New(), through which instances are created with a reference count of one, to be released
// with Delete() and not with the delete operator.
vtkStandardNewMacro(vtkVellumor);

namespace
{

// A mesh in one of VTK's formats, or null with the reason in problem. Each file is checked before
// VTK's reader sees it (the reader trusts every count in it and allocates, loops or reads out of
// bounds on false ones), the reader's reports and an allocation it cannot make are failures, and
// every mesh is checked after reading.
template <class Reader>
vtkSmartPointer<vtkPolyData> ReadPolyData(const std::string& path, std::string& problem)
{
  problem = vellumor::FileKindProblem(path);
  if (!problem.empty())
    return nullptr;
  // Decided at compile time, so one body serves both readers: the legacy check takes only the
  // path, the XML check also fills counts for the comparison after reading.
  constexpr bool legacy = std::is_same_v<Reader, vtkPolyDataReader>;
  shape::XMLPolyDataCounts counts;
  problem = legacy ? shape::LegacyPolyDataProblem(path) : shape::XMLPolyDataProblem(path, &counts);
  if (!problem.empty())
    return nullptr;
  try
  {
    vtkNew<Reader> reader;
    // Attached before Update(), because VTK readers report errors as events and do not throw.
    vellumor::ErrorCatcher errors(reader);
    reader->SetFileName(path.c_str());
    reader->Update();
    vtkPolyData* output = reader->GetOutput();
    if (errors.Failed() || reader->GetErrorCode() != 0 || output == nullptr)
    {
      problem = "VTK's reader reports an error in it";
      return nullptr;
    }
    // Legacy files skip this comparison: nothing filled counts for them, so it would compare
    // against unset numbers.
    if (!legacy && (output->GetNumberOfPoints() != counts.Points || output->GetNumberOfVerts() != counts.Verts ||
                    output->GetNumberOfLines() != counts.Lines || output->GetNumberOfStrips() != counts.Strips ||
                    output->GetNumberOfPolys() != counts.Polys))
    {
      problem = "VTK's reader delivered other counts of points or cells than the file announces";
      return nullptr;
    }
    problem = shape::PolyDataProblem(output);
    if (!problem.empty())
      return nullptr;
    // The output belongs to the reader, which goes away on return. The deep copy owns its arrays
    // and has no tie to the pipeline that made it.
    auto copy = vtkSmartPointer<vtkPolyData>::New();
    copy->DeepCopy(output);
    return copy;
  }
  catch (const std::bad_alloc&)
  {
    problem = "there is not enough memory to read it";
    return nullptr;
  }
}

// The .meta counterpart of ReadPolyData with the same contract: a mesh and an empty problem, or
// null and a reason. ITK reads the file and a converter turns the result into VTK's form. The
// reason is a fragment without a full stop, since LoadMesh puts it into a sentence.
vtkSmartPointer<vtkPolyData> ReadMetaPolyData(const std::string& path, std::string& problem)
{
  problem = vellumor::FileKindProblem(path);
  if (!problem.empty())
    return nullptr;
  try
  {
    auto mesh = shape::ReadMetaMesh<shape::DoubleMeshType>(path);
    itkDoubleMeshTovtkPolyData converter;
    converter.SetInput(mesh);
    vtkSmartPointer<vtkPolyData> output;
    // TakeReference adopts the reference that GetOutput hands over without adding one; a plain
    // assignment would count it twice and leak the mesh.
    output.TakeReference(converter.GetOutput());
    problem = output->GetNumberOfPoints() == 0 ? "holds no points" : "";
    return problem.empty() ? output : nullptr;
  }
  catch (const itk::ExceptionObject& e)
  {
    problem = e.GetDescription();
    return nullptr;
  }
  catch (const std::bad_alloc&)
  {
    problem = "there is not enough memory to read it";
    return nullptr;
  }
  catch (const std::exception& e)
  {
    problem = e.what();
    return nullptr;
  }
}

// Point scalars that are colours (one byte per channel, RGB or RGBA), as "Save Colored Surface"
// writes them: shown as they are, never mapped through a colour map.
bool AreColours(vtkDataArray* scalars)
{
  return scalars != nullptr && scalars->GetDataType() == VTK_UNSIGNED_CHAR &&
         (scalars->GetNumberOfComponents() == 3 || scalars->GetNumberOfComponents() == 4);
}

// Range of the first component. A missing or empty array gives 0 to 1, so colour maps are still
// built over an interval of some width.
void RangeOf(vtkDataArray* array, double range[2])
{
  if (array == nullptr || array->GetNumberOfTuples() == 0)
  {
    range[0] = 0.0;
    range[1] = 1.0;
    return;
  }
  array->GetRange(range, 0);
}

} // namespace

// Creates the pipeline objects that last as long as the instance. The mesh and glyph actors are
// missing here because ConnectPipeline makes them with the first mesh.
vtkVellumor::vtkVellumor()
{
  Renderer = vtkRenderer::New();
  MeshMapper = vtkPolyDataMapper::New();
  NormalsFilter = vtkPolyDataNormals::New();
  ArrowSource = vtkArrowSource::New();
  VectorGlyph = vtkGlyph3D::New();
  VectorGlyphMapper = vtkPolyDataMapper::New();
  SphereSource = vtkSphereSource::New();
  TensorGlyph = vtkTensorGlyph::New();
  TensorNormals = vtkPolyDataNormals::New();
  TensorGlyphMapper = vtkPolyDataMapper::New();
  ROIBalls = vtkBitArray::New();
  MaskedScalars = vtkFloatArray::New();
  ParticleScalars = vtkSmartPointer<vtkFloatArray>::New();
  ParticleMapper = vtkPolyDataMapper::New();
  ParticleActor = vtkActor::New();
  ParticleActor->SetMapper(ParticleMapper);
  CurveActor = vtkActor::New();

  // The four maps with their start points: threshold 0.05 and the ranges of no attribute. The
  // command line rebuilds the maps it is given values for.
  PValueTFunc = vtkColorTransferFunction::New();
  DistanceMapTFunc = vtkColorTransferFunction::New();
  SignedDistanceMapTFunc = vtkColorTransferFunction::New();
  ROIMapTFunc = vtkColorTransferFunction::New();
  for (vtkColorTransferFunction* map : { PValueTFunc, DistanceMapTFunc, SignedDistanceMapTFunc, ROIMapTFunc })
    map->SetColorSpaceToHSV();
  vellumor::BuildPValueMap(PValueTFunc, 0.05);
  UpdateTFunc();
}

vtkVellumor::~vtkVellumor()
{
  // The window goes first, while the renderer it refers to still exists. It also has to be
  // released before Display, whose connection it uses; members are destroyed only after this body
  // has run.
  if (RenderWindow != nullptr)
  {
    RenderWindow->RemoveRenderer(Renderer);
    RenderWindow->Delete();
  }
  // Each raw pointer here carries one reference of this object. Some are still null when no mesh
  // was loaded or no map was frozen, hence the test.
  for (vtkObject* o : std::initializer_list<vtkObject*>{
         Renderer, PValueTFunc, DistanceMapTFunc, StabilizedTFunc, SignedDistanceMapTFunc, ROIMapTFunc, vtkMesh,
         MeshMapper, MeshActor, NormalsFilter, ArrowSource, VectorGlyph, VectorGlyphMapper, VectorGlyphActor,
         SphereSource, TensorGlyph, TensorNormals, TensorGlyphMapper, TensorGlyphActor, ROIBalls, MaskedScalars,
         ParticleMapper, ParticleActor, CurveActor })
    if (o != nullptr)
      o->Delete();
}

// Keeps one reference to the window and puts the renderer into it. Null detaches the present
// window; passing the present window again changes nothing.
void vtkVellumor::SetRenderWindow(vtkRenderWindow* window)
{
  if (window == RenderWindow)
    return;
  if (RenderWindow != nullptr)
  {
    RenderWindow->RemoveRenderer(Renderer);
    RenderWindow->Delete();
  }
  RenderWindow = window;
  if (RenderWindow != nullptr)
  {
    RenderWindow->Register(this);
    RenderWindow->AddRenderer(Renderer);
  }
}

// Makes an off-screen window on its own display connection. The connection is opened in a local
// object first, so a failure leaves Display and RenderWindow as they were.
bool vtkVellumor::CreateView(std::ostream& err)
{
  auto display = std::make_unique<vellumor::DisplayConnection>();
  std::string problem;
  if (!display->Open(problem))
  {
    err << "Error: Vellumor needs an X display with OpenGL to render, also in batch mode: " << problem
        << " (run it under xvfb-run, for example)." << std::endl;
    return false;
  }
  Display = std::move(display);
  vtkNew<vtkRenderWindow> window;
  window->SetDisplayId(Display->Get());
  window->SetOffScreenRendering(1);
  window->SetMultiSamples(0);
  window->SetSize(kSnapshotWidth, kSnapshotHeight);
  // SetRenderWindow takes its own reference, so the window outlives the local vtkNew, which drops
  // its reference on return.
  SetRenderWindow(window);
  return true;
}

int vtkVellumor::Run()
{
  if (RenderWindow == nullptr && !CreateView(std::cerr))
    return 1;
  return RunWindow(std::string());
}

void vtkVellumor::Warn(const std::string& text)
{
  std::cerr << "Error: " << text << std::endl;
}

// Stores the reason for the caller to fetch and returns the failure status, so that a method can
// refuse with a single return statement.
int vtkVellumor::Refuse(const std::string& problem)
{
  Problem = problem;
  return 1;
}

vtkIdType vtkVellumor::GetNumberOfMeshPoints() const
{
  return vtkMesh != nullptr ? vtkMesh->GetNumberOfPoints() : 0;
}

void vtkVellumor::SetTitle(const std::string& title)
{
  // Every scalar file adds to the title; a title of more than 1023 characters keeps its end,
  // which names the latest files.
  constexpr size_t kMaximumTitle = 1023;
  // The three dots count towards the limit: a title of 1100 characters loses its first 80, and the
  // remaining 1020 plus the dots make 1023.
  Title = title.size() <= kMaximumTitle ? title : "..." + title.substr(title.size() - (kMaximumTitle - 3));
  TitleChanged();
}

// ------------------------------------------------------------------------------------------------
// Loading

void vtkVellumor::ConnectPipeline(bool replaceActors)
{
  NormalsFilter->SetInputData(vtkMesh);
  MeshMapper->SetInputConnection(NormalsFilter->GetOutputPort());
  MeshMapper->Update();

  auto makeActor = [&](vtkActor*& actor, vtkPolyDataMapper* mapper) {
    if (actor != nullptr && replaceActors)
    {
      Renderer->RemoveActor(actor);
      actor->Delete();
      actor = nullptr;
    }
    if (actor == nullptr)
    {
      actor = vtkActor::New();
      actor->SetMapper(mapper);
    }
  };
  makeActor(MeshActor, MeshMapper);

  VectorGlyph->SetInputConnection(NormalsFilter->GetOutputPort());
  VectorGlyph->SetSourceConnection(ArrowSource->GetOutputPort());
  VectorGlyph->SetScaleModeToScaleByVector();
  VectorGlyph->SetVectorModeToUseVector();
  // Colours arrows by vector length, which is why GetAttributeRange gives a range starting at 0
  // for vector fields.
  VectorGlyph->SetColorModeToColorByVector();
  VectorGlyphMapper->SetInputConnection(VectorGlyph->GetOutputPort());
  makeActor(VectorGlyphActor, VectorGlyphMapper);

  TensorGlyph->SetInputConnection(NormalsFilter->GetOutputPort());
  TensorGlyph->SetSourceConnection(SphereSource->GetOutputPort());
  // Runs for each new mesh, so a tensor scale set through SetGlyphScale lasts only until the next
  // load.
  TensorGlyph->SetScaleFactor(1.0);
  TensorGlyph->ThreeGlyphsOff();
  TensorGlyph->ColorGlyphsOn();
  TensorGlyph->SetColorModeToEigenvalues();
  // The nine values are taken directly as the three axes of the ellipsoid, lengths included; VTK
  // does not decompose the tensor first.
  TensorGlyph->ExtractEigenvaluesOff();
  // Normals are computed again behind the glyph filter, because stretching a sphere into an
  // ellipsoid changes the directions its surface faces.
  TensorNormals->SetInputConnection(TensorGlyph->GetOutputPort());
  TensorGlyphMapper->SetInputConnection(TensorNormals->GetOutputPort());
  makeActor(TensorGlyphActor, TensorGlyphMapper);
}

// Replaces the shown mesh and takes a reference of its own, as the callers hold the new mesh only
// in a local smart pointer. The attribute state is not touched: a caller must bring
// AttributeDimension, LoadedScalars, ScalarRange and the mask into line with the new vertices
// afterwards.
void vtkVellumor::ShowMesh(vtkPolyData* mesh, bool replaceActors)
{
  if (vtkMesh != nullptr)
    vtkMesh->Delete();
  vtkMesh = mesh;
  vtkMesh->Register(this);
  vtkDataArray* scalars = vtkMesh->GetPointData()->GetScalars();
  ColourScalars = AreColours(scalars) ? scalars : nullptr;
  ConnectPipeline(replaceActors);
  ApplyColorMode();
  if (ColourScalars != nullptr)
    MeshMapper->ScalarVisibilityOn();
}

// Looks at the scalars active at this moment, so it has to run again after each SetScalars. A mesh
// with colours still goes through the map while the mask is on, because MaskedScalars holds
// floats.
void vtkVellumor::ApplyColorMode()
{
  if (vtkMesh != nullptr && AreColours(vtkMesh->GetPointData()->GetScalars()))
    MeshMapper->SetColorModeToDirectScalars();
  else
    MeshMapper->SetColorModeToMapScalars();
}

// Picks the reader by the text from the last dot on, and case matters: "a.b.vtk" is read as .vtk,
// "a.VTK" is refused. A null path counts as an empty name and is refused as well.
int vtkVellumor::LoadMesh(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  const size_t dot = file.find_last_of('.');
  const std::string extension = dot == std::string::npos ? "" : file.substr(dot);
  vtkSmartPointer<vtkPolyData> mesh;
  std::string problem;
  if (extension == ".meta")
    mesh = ReadMetaPolyData(file, problem);
  else if (extension == ".vtk")
    mesh = ReadPolyData<vtkPolyDataReader>(file, problem);
  else if (extension == ".vtp")
    mesh = ReadPolyData<vtkXMLPolyDataReader>(file, problem);
  else
    return Refuse("\"" + file + "\" is not a mesh file: the name must end in .meta, .vtk or .vtp.");
  if (mesh == nullptr)
    return Refuse("cannot read a mesh from \"" + file + "\": " + problem + ".");
  ShowMesh(mesh, false);

  // Nothing of the previous mesh's attributes is kept: its arrays belong to other vertices.
  AttributeDimension = 0;
  LoadedScalars = nullptr;
  ScalarRange[0] = -1.0;
  ScalarRange[1] = 1.0;
  // Comes after the three resets above because it fills the masked scalars from them; with no
  // scalars loaded, each vertex gets -1.
  ResetROIMask();
  Renderer->RemoveActor(VectorGlyphActor);
  Renderer->RemoveActor(TensorGlyphActor);

  Renderer->AddActor(MeshActor);
  Renderer->GetActiveCamera()->SetViewAngle(kDefaultViewAngle);
  Renderer->ResetCamera();
  Render();
  SetTitle(file);
  return 0;
}

// Reads an attribute file and accepts it only if it has one tuple per mesh vertex with the wanted
// number of components. On null the reason is already stored through Refuse, so callers just
// return 1.
vtkSmartPointer<vtkFloatArray> vtkVellumor::ReadFittingAttributes(const char* path, int components)
{
  const std::string file = path != nullptr ? path : "";
  if (vtkMesh == nullptr)
  {
    Refuse("load a mesh before its attributes.");
    return nullptr;
  }
  VellumorAttributeIO io;
  io.SetFileName(file);
  if (!io.ReadAttributes())
  {
    Refuse("cannot read \"" + file + "\" as an attribute file: " + io.GetProblem() + ".");
    return nullptr;
  }
  vtkFloatArray* values = io.GetAttributes();
  if (values->GetNumberOfComponents() != components || values->GetNumberOfTuples() != vtkMesh->GetNumberOfPoints())
  {
    Refuse("\"" + file + "\" holds " + std::to_string(values->GetNumberOfTuples()) + " tuples of " +
           std::to_string(values->GetNumberOfComponents()) + " values; the mesh needs " +
           std::to_string(vtkMesh->GetNumberOfPoints()) + " tuples of " + std::to_string(components) + ".");
    return nullptr;
  }
  // The returned smart pointer takes its reference before io is destroyed, so the array survives
  // its reader.
  return values;
}

int vtkVellumor::LoadScalarField(const char* path)
{
  const vtkSmartPointer<vtkFloatArray> values = ReadFittingAttributes(path, 1);
  if (values == nullptr)
    return 1;

  LoadedScalars = values;
  vtkMesh->GetPointData()->SetScalars(values);
  AttributeDimension = 1;
  // The range must be current before the loop, which shifts marked vertices by its width. The
  // marks themselves stay, since the mesh and its vertices are the same.
  values->GetRange(ScalarRange, 0);
  for (vtkIdType v = 0; v < MaskedScalars->GetNumberOfTuples(); ++v)
    UpdateROIMaskedScalars(v);

  UpdateTFunc();
  MeshMapper->ScalarVisibilityOn();
  // Called with the present state to run its side effects: it makes either the masked or the
  // loaded scalars active and sets the colour mode to suit them. In batch mode it also turns the
  // mask off.
  ROIMaskCheckBoxCallback(IsROIMaskChecked() ? 1 : 0);
  Renderer->RemoveActor(VectorGlyphActor);
  Renderer->RemoveActor(TensorGlyphActor);
  if (!QuitMode)
  {
    ShowMode(ROIMaskEnabled ? "ROI" : "P Value");
    if (!ROIMaskEnabled)
      PValueCallback();
  }
  Render();
  // Appends to the title that LoadMesh started, so it lists the mesh followed by its scalar files.
  SetTitle(Title + "; " + path);
  return 0;
}

int vtkVellumor::LoadVectorField(const char* path)
{
  return LoadGlyphField(path, 3);
}

int vtkVellumor::LoadEllipsoidField(const char* path)
{
  return LoadGlyphField(path, 9);
}

// Shared by vectors (3 components) and ellipsoids (9); the component count also becomes
// AttributeDimension, on which GetAttributeRange branches.
int vtkVellumor::LoadGlyphField(const char* path, int components)
{
  const vtkSmartPointer<vtkFloatArray> values = ReadFittingAttributes(path, components);
  if (values == nullptr)
    return 1;

  // Must run before UpdateTFunc, which rebuilds the distance map in place over the glyph values.
  // The surface would otherwise change colour, since its scalars stay active under the glyphs.
  if (AttributeDimension == 1)
    Stabilize1DVisualization();
  if (components == 3)
    vtkMesh->GetPointData()->SetVectors(values);
  else
    vtkMesh->GetPointData()->SetTensors(values);
  AttributeDimension = components;
  UpdateTFunc();
  Renderer->AddActor(components == 3 ? VectorGlyphActor : TensorGlyphActor);
  // A half-transparent surface keeps glyphs visible that lie behind or inside it.
  SetMeshOpacity(0.5);
  if (!QuitMode)
    ShowOpacity(0.5);
  Render();
  return 0;
}

// Loads a legacy VTK file whose own point scalars serve as the attribute, so mesh and values
// change together. Unlike LoadMesh it does not look at the file extension and makes the actors
// anew.
int vtkVellumor::LoadAttributeMesh(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  std::string problem;
  vtkSmartPointer<vtkPolyData> mesh = ReadPolyData<vtkPolyDataReader>(file, problem);
  if (mesh == nullptr)
    return Refuse("cannot read a mesh from \"" + file + "\": " + problem + ".");
  ShowMesh(mesh, true);
  // VTK then interpolates colours between vertices, not the scalar values themselves.
  MeshMapper->InterpolateScalarsBeforeMappingOff();
  Renderer->AddActor(MeshActor);
  Renderer->GetActiveCamera()->SetViewAngle(kDefaultViewAngle);
  Renderer->ResetCamera();

  // The file's active point scalars become the loaded scalars, so the range, the masked scalars
  // and the region of interest follow the new mesh. Colours are shown as they are, in every mode.
  vtkDataArray* scalars = vtkMesh->GetPointData()->GetScalars();
  // Only one value per vertex makes a scalar field. RGB or RGBA arrays fail this test and stay
  // reachable through ColourScalars, which ShowMesh has set.
  const bool usable = scalars != nullptr && scalars->GetNumberOfComponents() == 1;
  LoadedScalars = usable ? scalars : nullptr;
  AttributeDimension = usable ? 1 : 0;
  ScalarRange[0] = -1.0;
  ScalarRange[1] = 1.0;
  if (usable)
    scalars->GetRange(ScalarRange, 0);
  // Needs the range, dimension and loaded scalars set above, and must precede UpdateTFunc. Marks
  // of the previous mesh are dropped, as its vertex numbers mean nothing here.
  ResetROIMask();
  UpdateTFunc();
  MeshMapper->ScalarVisibilityOn();
  Renderer->RemoveActor(VectorGlyphActor);
  Renderer->RemoveActor(TensorGlyphActor);
  if (!QuitMode)
  {
    ShowMode("P Value");
    PValueCallback();
  }
  Render();
  SetTitle(path);
  return 0;
}

// Replaces the marks with those of a file. The file is read in full before the reset, so a refused
// one leaves the present marks alone.
int vtkVellumor::LoadROI(const char* path)
{
  const std::string file = path != nullptr ? path : "";
  if (vtkMesh == nullptr)
    return Refuse("load a mesh before its region of interest.");
  std::vector<unsigned char> bits;
  std::string why;
  if (!vellumor::ReadROIFile(file, vtkMesh->GetNumberOfPoints(), bits, &why))
    return Refuse("\"" + file + "\" is not a region-of-interest file of this mesh: " + why +
                  " (it needs NUMBER_OF_POINTS=" + std::to_string(vtkMesh->GetNumberOfPoints()) +
                  " and that many values 0 or 1).");
  ResetROIMask();
  // Only marked vertices need work, because ResetROIMask has just given all others their unmarked
  // value.
  for (vtkIdType v = 0; v < static_cast<vtkIdType>(bits.size()); ++v)
    if (bits[v])
    {
      ROIBalls->SetValue(v, 1);
      UpdateROIMaskedScalars(v);
    }
  UpdateTFunc();
  Render();
  return 0;
}

// ------------------------------------------------------------------------------------------------
// Colour maps

void vtkVellumor::GetAttributeRange(double range[2])
{
  if (AttributeDimension == 1 || ROIMaskEnabled)
  {
    RangeOf(vtkMesh != nullptr ? vtkMesh->GetPointData()->GetScalars() : nullptr, range);
    return;
  }
  if (AttributeDimension == 3 || AttributeDimension == 9)
  {
    vtkDataArray* values = AttributeDimension == 3 ? vtkMesh->GetPointData()->GetVectors() : vtkMesh->GetPointData()->GetTensors();
    double sum = 0.0;
    for (int c = 0; values != nullptr && c < values->GetNumberOfComponents(); ++c)
    {
      double r[2];
      values->GetRange(r, c);
      // The root of the summed squares of each component's largest magnitude is an upper bound on
      // vector length, reached only if one vertex has all the maxima. Component ranges of -3 to 1,
      // 0 to 4 and 0 to 0 give 0 to 5.
      const double m = std::max(std::fabs(r[0]), std::fabs(r[1]));
      sum += m * m;
    }
    range[0] = 0.0;
    range[1] = std::sqrt(sum);
    return;
  }
  if (ParticleSets.empty())
  {
    range[0] = 0.0;
    range[1] = 1.0;
    return;
  }
  RangeOf(ParticleScalars, range);
}

void vtkVellumor::UpdateDistanceMapTFunc()
{
  double range[2];
  GetAttributeRange(range);
  vellumor::BuildDistanceMap(DistanceMapTFunc, range[0], range[1]);
}

void vtkVellumor::UpdateSignedDistanceMapTFunc()
{
  // Without a mesh the map keeps the points it has.
  if (vtkMesh == nullptr)
    return;
  double range[2];
  GetAttributeRange(range);
  vellumor::BuildSignedDistanceMap(SignedDistanceMapTFunc, range[0], 0.0, 0.0001, range[1]);
}

void vtkVellumor::UpdateROIMapTFunc()
{
  // Takes the range of the loaded scalars and not GetAttributeRange, whose result already contains
  // the shifted values while the mask is on.
  vellumor::BuildROIMap(ROIMapTFunc, ScalarRange[0], ScalarRange[1]);
}

// Rebuilds the range-dependent maps in place, so mappers that already use them need no new
// SetLookupTable. The p-value map is left out because its span is fixed at 0 to 1. Call this after
// any change to the active scalars, AttributeDimension or ScalarRange.
void vtkVellumor::UpdateTFunc()
{
  UpdateDistanceMapTFunc();
  UpdateSignedDistanceMapTFunc();
  UpdateROIMapTFunc();
}

void vtkVellumor::InstallColorMap(vtkColorTransferFunction* map)
{
  MeshMapper->SetLookupTable(map);
  ApplyColorMode();
  VectorGlyphMapper->SetLookupTable(map);
  TensorGlyphMapper->SetLookupTable(map);
}

void vtkVellumor::ShowModeMap(const char* entry, vtkColorTransferFunction* map, const char* title,
                              bool lockEndPoints, const double whole[2], const double visible[2])
{
  ShowMode(entry);
  ShowColorMap(map, title, lockEndPoints, whole, visible);
  // The surface follows the chosen map only for a scalar field. Under vectors or ellipsoids it
  // keeps the copy frozen by Stabilize1DVisualization, while the glyphs change colour.
  if (AttributeDimension == 1)
    InstallColorMap(map);
  VectorGlyphMapper->SetLookupTable(map);
  TensorGlyphMapper->SetLookupTable(map);
  ParticleMapper->SetLookupTable(map);
  Render();
}

void vtkVellumor::PValueCallback()
{
  if (QuitMode)
    return;
  const double whole[2] = { 0.0, 1.0 };
  ShowModeMap("P Value", PValueTFunc, "P-Value Color Map", true, whole, whole);
}

void vtkVellumor::DistanceMapCallback()
{
  if (QuitMode)
    return;
  ShowDistanceModeMap("Distance Map", DistanceMapTFunc, "Distance Color Map");
}

void vtkVellumor::SignedDistanceMapCallback()
{
  if (QuitMode)
    return;
  ShowDistanceModeMap("Signed Distance", SignedDistanceMapTFunc, "Signed Distance Color Map");
}

void vtkVellumor::ShowDistanceModeMap(const char* entry, vtkColorTransferFunction* map, const char* title)
{
  // The editor spans the attribute range and as much again on either side.
  double range[2];
  GetAttributeRange(range);
  // For values from 2 to 5 the editor spans -1 to 8 and opens on 2 to 5.
  const double d = range[1] - range[0];
  const double whole[2] = { range[0] - d, range[1] + d };
  ShowModeMap(entry, map, title, false, whole, range);
}

// Shows the region map over the loaded values and the copy of their range that marked vertices are
// shifted into. Without a scalar field the masked scalars are just -1 and 1, which is the default
// range here.
void vtkVellumor::ROIMapCallback()
{
  if (QuitMode)
    return;
  double range[2] = { -1.0, 1.0 };
  if (AttributeDimension == 1)
    RangeOf(LoadedScalars, range);
  const double d = range[1] - range[0];
  // For loaded values from 0 to 10, marked vertices lie in -10 to 0: the visible part is -10 to
  // 10, and the whole adds half a width on both sides, -15 to 15.
  const double whole[2] = { range[0] - d - d / 2, range[1] + d / 2 };
  const double visible[2] = { range[0] - d, range[1] };
  ShowModeMap("ROI", ROIMapTFunc, "ROI Color Map", false, whole, visible);
}

// Gives the surface a private copy of its present map, so that rebuilding or switching the shared
// maps for a glyph field no longer affects it. Deleting the previous copy is possible while the
// mapper uses it, as the mapper holds its own reference.
void vtkVellumor::Stabilize1DVisualization()
{
  if (QuitMode)
    return;
  if (StabilizedTFunc != nullptr)
    StabilizedTFunc->Delete();
  StabilizedTFunc = vtkColorTransferFunction::New();
  StabilizedTFunc->DeepCopy(GetShownMode() == "P Value" ? PValueTFunc : DistanceMapTFunc);
  MeshMapper->SetLookupTable(StabilizedTFunc);
}

// ------------------------------------------------------------------------------------------------
// Region of interest

void vtkVellumor::ResetROIMask()
{
  ROIBalls->Initialize();
  MaskedScalars->Initialize();
  if (vtkMesh == nullptr)
    return;
  const vtkIdType n = vtkMesh->GetNumberOfPoints();
  ROIBalls->SetNumberOfValues(n);
  MaskedScalars->SetNumberOfValues(n);
  const bool scalars = AttributeDimension == 1 && LoadedScalars != nullptr;
  for (vtkIdType v = 0; v < n; ++v)
  {
    ROIBalls->SetValue(v, 0);
    MaskedScalars->SetValue(v, scalars ? static_cast<float>(LoadedScalars->GetComponent(v, 0)) : -1.0f);
  }
  MaskedScalars->Modified();
}

// Recomputes one masked value from its mark. A marked vertex moves down by the width of the scalar
// range: with a range of 2 to 5, a value of 4 becomes 1 if marked and stays 4 if not. Marked
// values thus fill -1 to 2 and unmarked ones 2 to 5, so one map can colour them differently.
// Without scalars the values are 1 and -1.
void vtkVellumor::UpdateROIMaskedScalars(vtkIdType vertex)
{
  if (vertex < 0 || vertex >= MaskedScalars->GetNumberOfTuples() || vertex >= ROIBalls->GetNumberOfTuples())
    return;
  const bool marked = ROIBalls->GetValue(vertex) != 0;
  float value;
  if (AttributeDimension == 1 && LoadedScalars != nullptr && vertex < LoadedScalars->GetNumberOfTuples())
  {
    const double loaded = LoadedScalars->GetComponent(vertex, 0);
    value = static_cast<float>(marked ? loaded - (ScalarRange[1] - ScalarRange[0]) : loaded);
  }
  else
    value = marked ? 1.0f : -1.0f;
  MaskedScalars->SetValue(vertex, value);
  // SetValue does not advance the modification time; without this call, VTK would go on using its
  // cached range and the geometry already drawn.
  MaskedScalars->Modified();
}

int vtkVellumor::HasBall(vtkIdType vertex)
{
  return vertex >= 0 && vertex < ROIBalls->GetNumberOfTuples() && ROIBalls->GetValue(vertex) != 0 ? 1 : 0;
}

void vtkVellumor::AddBall(vtkIdType vertex)
{
  if (vertex < 0 || vertex >= ROIBalls->GetNumberOfTuples())
    return;
  ROIBalls->SetValue(vertex, 1);
  UpdateROIMaskedScalars(vertex);
  Render();
}

// Leaves rendering to the caller, unlike AddBall, so several marks can be removed before one
// redraw.
void vtkVellumor::RemoveBall(vtkIdType vertex)
{
  if (vertex < 0 || vertex >= ROIBalls->GetNumberOfTuples())
    return;
  ROIBalls->SetValue(vertex, 0);
  UpdateROIMaskedScalars(vertex);
}

// An index outside the mesh counts as unmarked and reaches AddBall, which ignores it.
void vtkVellumor::SwitchBall(vtkIdType vertex)
{
  if (HasBall(vertex))
    RemoveBall(vertex);
  else
    AddBall(vertex);
  Render();
}

// Chooses which array the mesh shows: the masked scalars, else the loaded ones, else the mesh's
// own colours. If none applies, the active scalars stay. Batch mode forces the mask off whatever
// the state.
void vtkVellumor::ROIMaskCheckBoxCallback(int state)
{
  ROIMaskEnabled = !QuitMode && state != 0;
  if (vtkMesh != nullptr)
  {
    if (ROIMaskEnabled)
    {
      vtkMesh->GetPointData()->SetScalars(MaskedScalars);
      ShowMode("ROI");
      ROIMapCallback();
    }
    else if (LoadedScalars != nullptr)
      vtkMesh->GetPointData()->SetScalars(LoadedScalars);
    else if (ColourScalars != nullptr)
      vtkMesh->GetPointData()->SetScalars(ColourScalars);
    ApplyColorMode();
  }
  // Follows the switch of scalars, because GetAttributeRange reads whichever array is active now.
  UpdateTFunc();
  Render();
}

// ------------------------------------------------------------------------------------------------
// Display and snapshots

void vtkVellumor::SetBackground(double r, double g, double b)
{
  // Brings each channel into 0 to 1: 1.5 becomes 1, -0.2 becomes 0, and a value that is not a
  // number becomes 0.
  auto clamp = [](double v) { return std::isnan(v) ? 0.0 : std::min(1.0, std::max(0.0, v)); };
  Renderer->SetBackground(clamp(r), clamp(g), clamp(b));
}

void vtkVellumor::SetMeshOpacity(double opacity)
{
  // There is no actor before the first mesh, and an opacity set then is dropped, not remembered.
  if (MeshActor != nullptr)
    MeshActor->GetProperty()->SetOpacity(opacity);
}

void vtkVellumor::SetGlyphScale(double scale)
{
  VectorGlyph->SetScaleFactor(scale);
  TensorGlyph->SetScaleFactor(scale);
}

// Does nothing without a window, so the load methods can call it before a view exists.
void vtkVellumor::Render()
{
  if (RenderWindow != nullptr)
  {
    // Fits the near and far planes to what is shown now; new meshes or glyphs could otherwise be
    // cut off.
    Renderer->ResetCameraClippingRange();
    RenderWindow->Render();
  }
}

// Writes the current view as a bitmap and returns 0, or 1 with the reason in Problem and on the
// error stream. It needs a window, so CreateView or SetRenderWindow must come first.
int vtkVellumor::SaveRenderAsBMP(const char* path)
{
  const std::string target = path != nullptr ? path : "";
  if (RenderWindow == nullptr || target.empty())
  {
    std::cerr << "Error: no view to write to \"" << target << "\"." << std::endl;
    return Refuse("no view to write to \"" + target + "\".");
  }
  vtkNew<vtkWindowToImageFilter> capture;
  capture->SetInput(RenderWindow);
  capture->ReadFrontBufferOff();
  capture->Modified();
  capture->Update();
  int dimensions[3];
  capture->GetOutput()->GetDimensions(dimensions);

  // Written beside the target and moved into place when complete, so a failed write never leaves
  // a snapshot that looks finished.
  const std::string temporary = shape::TemporaryPathFor(target);
  vtkNew<vtkBMPWriter> writer;
  vellumor::ErrorCatcher errors(writer);
  writer->SetInputConnection(capture->GetOutputPort());
  writer->SetFileName(temporary.c_str());
  writer->Write();
  // 24-bit rows padded to four bytes after the 54-byte header.
  const long long rowBytes = (3LL * dimensions[0] + 3) / 4 * 4;
  const long long expected = 54 + rowBytes * dimensions[1];
  struct stat info;
  // The size is compared as well as the writer's error state, so a file cut short is caught even
  // if the writer reports nothing.
  const bool complete = !errors.Failed() && writer->GetErrorCode() == 0 && ::stat(temporary.c_str(), &info) == 0 &&
                        info.st_size == expected;
  // The move into place is tried only for a complete file. On either failure the temporary file is
  // removed.
  if (!complete || !shape::CommitTemporaryFile(temporary, target))
  {
    std::remove(temporary.c_str());
    std::cerr << "Error: cannot write the image \"" << target << "\"." << std::endl;
    return Refuse("cannot write the image \"" + target + "\".");
  }
  return 0;
}

// Ignores its argument and returns 1, so Run reports failure here even after CreateView has
// succeeded.
int vtkVellumor::RunWindow(const std::string& /*image*/)
{
  std::cerr << "Error: this build of Vellumor has no window; add --quit to write a snapshot in batch mode."
            << std::endl;
  return 1;
}
