// The viewer's command line: options, the batch flow, the usage text and the module description.

#include "vtkVellumor.h"

#include "VellumorColorMaps.h"
#include "argio.h"

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkRenderer.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace
{

// A text option: the value, or empty when absent. For the attribute and region files the text
// "NULL" (the module description's default) also means absent.
std::string TextOption(const char** argv, const char* option, bool nullMeansAbsent = false)
{
  std::unique_ptr<char, decltype(&std::free)> value(ipGetStringArgument(argv, option, nullptr), &std::free);
  if (!value)
    return std::string();
  std::string text = value.get();
  if (nullMeansAbsent && text == "NULL")
    return std::string();
  return text;
}

// A real option counts as given when its value is not -1.
bool Given(float value)
{
  return value != -1.0f;
}

// The colour modes of "--visMode": the names and the spellings of the usage text.
enum class VisMode
{
  PValue,
  DistanceMap,
  SignedDistanceMap,
  Unknown
};

VisMode ModeNamed(const std::string& text)
{
  if (text == "PValue" || text == "Pvalue")
    return VisMode::PValue;
  if (text == "DistanceMap")
    return VisMode::DistanceMap;
  if (text == "SignedDistanceMap" || text == "SignedDistMap")
    return VisMode::SignedDistanceMap;
  return VisMode::Unknown;
}

const char* const kCameraOptions[10] = { "--posx", "--posy", "--posz", "--focx", "--focy",
                                         "--focz", "--upx",  "--upy",  "--upz",  "--zoom" };

// What is wrong with the camera options, every problem at once; empty when they can be applied.
std::string CameraProblems(const char** argv, bool cameraSwitch, const float values[10])
{
  std::string problems;
  const float zoom = values[9];
  if (cameraSwitch)
  {
    std::string missing;
    for (const char* option : kCameraOptions)
      if (!ipExistsArgument(argv, option))
        missing += std::string(missing.empty() ? "" : " ") + option;
    if (!missing.empty())
      problems += "--cameraSwitch needs all ten camera values; missing: " + missing + ". ";
    else
    {
      bool finite = true;
      for (int i = 0; i < 10; ++i)
        finite = finite && std::isfinite(values[i]);
      double view[3], up[3];
      for (int i = 0; i < 3; ++i)
      {
        view[i] = static_cast<double>(values[3 + i]) - values[i];
        up[i] = values[6 + i];
      }
      const double cross[3] = { view[1] * up[2] - view[2] * up[1], view[2] * up[0] - view[0] * up[2],
                                view[0] * up[1] - view[1] * up[0] };
      const double viewLength = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
      const double upLength = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
      const double crossLength = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
      if (!finite)
        problems += "the camera values must be finite numbers. ";
      else if (viewLength == 0.0)
        problems += "the camera position (--posx, --posy, --posz) equals its focal point (--focx, --focy, --focz). ";
      else if (upLength == 0.0 || crossLength <= 1e-6 * viewLength * upLength)
        problems += "the view-up vector (--upx, --upy, --upz) is zero or points along the line of sight. ";
    }
  }
  if ((cameraSwitch || Given(zoom)) && !(std::isfinite(zoom) && zoom > 0.0f))
    problems += "--zoom must be a number above 0 (2 shows the mesh twice as large). ";
  if (!problems.empty())
    problems.pop_back();
  return problems;
}

} // namespace

int vtkVellumor::CommandLine(int /*argc*/, const char** argv)
{
  QuitMode = ipExistsArgument(argv, "--quit") != 0;

  const std::string mesh = TextOption(argv, "--mesh");
  const std::string scalar = TextOption(argv, "--scalar", true);
  const std::string vector = TextOption(argv, "--vector", true);
  const std::string ellipsoid = TextOption(argv, "--ellipsoid", true);
  const std::string roi = TextOption(argv, "--roi", true);
  const std::string input = TextOption(argv, "--input");
  TextOption(argv, "--output"); // read and not used
  const std::string image = TextOption(argv, "--image", true);
  const std::string visMode = ipExistsArgument(argv, "--visMode") ? TextOption(argv, "--visMode") : "PValue";
  const float opacity = ipGetFloatArgument(argv, "--opacity", 1);
  const float scale = ipGetFloatArgument(argv, "--scale", 1);
  const float pvalue = ipGetFloatArgument(argv, "--pvalue", -1);
  const float distMapMin = ipGetFloatArgument(argv, "--distMapMin", -1);
  const float distMapMax = ipGetFloatArgument(argv, "--distMapMax", -1);
  const float signedDistMin = ipGetFloatArgument(argv, "--signedDistMin", -1);
  const float signedDistMax = ipGetFloatArgument(argv, "--signedDistMax", -1);
  const float signedDistAlpha = ipGetFloatArgument(argv, "--signedDistAlpha", -1);
  float camera[10];
  for (int i = 0; i < 10; ++i)
    camera[i] = ipGetFloatArgument(argv, kCameraOptions[i], -1);
  const float br = ipGetFloatArgument(argv, "--br", 0);
  const float bg = ipGetFloatArgument(argv, "--bg", 0);
  const float bb = ipGetFloatArgument(argv, "--bb", 0);
  const bool cameraSwitch = ipExistsArgument(argv, "--cameraSwitch") != 0;

  if ((mesh.empty() && input.empty()) || ipExistsArgument(argv, "--help"))
  {
    PrintUsage(std::cout);
    return 0;
  }

  // Options that cannot work are refused before anything is loaded, all at once.
  std::string problems;
  const VisMode mode = ModeNamed(visMode);
  if (mode == VisMode::Unknown)
    problems += "Error: unknown --visMode \"" + visMode +
                "\"; the modes are PValue (or Pvalue), DistanceMap and SignedDistanceMap (or SignedDistMap).\n";
  const std::string cameraProblems = CameraProblems(argv, cameraSwitch, camera);
  if (!cameraProblems.empty())
    problems += "Error: " + cameraProblems + "\n";
  if (!problems.empty())
  {
    std::cerr << problems << std::flush;
    return 1;
  }

  if (RenderWindow == nullptr && !CreateView(std::cerr))
    return 1;

  // A mesh that cannot be loaded ends a batch run without a snapshot; a window opens without it,
  // and the program ends with an error status when it closes, again without a snapshot.
  const int meshStatus = input.empty() ? LoadMesh(mesh.c_str()) : LoadAttributeMesh(input.c_str());
  if (meshStatus != 0)
  {
    std::cerr << "Error: cannot load the mesh: " << GetLastProblem() << std::endl;
    if (QuitMode)
      return 1;
    RunWindow(std::string());
    if (!image.empty())
      std::cerr << "Error: no snapshot is written, as no mesh was loaded." << std::endl;
    return 1;
  }

  // Attribute files that do not fit the mesh are left out, with the reason; the snapshot shows
  // the mesh without them.
  if (input.empty())
  {
    auto load = [this](const char* option, const std::string& file, int (vtkVellumor::*loader)(const char*)) {
      if (!file.empty() && (this->*loader)(file.c_str()) != 0)
        std::cerr << "Warning: the " << option << " file is left out: " << GetLastProblem() << std::endl;
    };
    load("--scalar", scalar, &vtkVellumor::LoadScalarField);
    load("--vector", vector, &vtkVellumor::LoadVectorField);
    load("--ellipsoid", ellipsoid, &vtkVellumor::LoadEllipsoidField);
    load("--roi", roi, &vtkVellumor::LoadROI);
  }

  SetBackground(br, bg, bb);
  SetMeshOpacity(opacity);
  SetGlyphScale(scale);
  if (!QuitMode)
  {
    ShowOpacity(opacity);
    ShowFeatureScale(scale);
  }

  if (Given(pvalue))
  {
    vellumor::BuildPValueMap(PValueTFunc, pvalue);
    InstallColorMap(PValueTFunc);
    ShowMode("P Value");
  }
  if (Given(distMapMin) || Given(distMapMax))
  {
    vellumor::BuildDistanceMap(DistanceMapTFunc, distMapMin, distMapMax);
    InstallColorMap(DistanceMapTFunc);
    ShowMode("Distance Map");
  }
  if (Given(signedDistMin) || Given(signedDistMax) || Given(signedDistAlpha))
  {
    vellumor::BuildSignedDistanceMap(SignedDistanceMapTFunc, signedDistMin, -signedDistAlpha, signedDistAlpha,
                                     signedDistMax);
    InstallColorMap(SignedDistanceMapTFunc);
    ShowMode("Signed Distance");
  }

  if (mode == VisMode::PValue)
  {
    InstallColorMap(PValueTFunc);
    const double whole[2] = { 0.0, 1.0 };
    ShowColorMap(PValueTFunc, "P-Value Color Map", true, whole, whole);
    ShowMode("P Value");
  }
  else
  {
    const bool distance = mode == VisMode::DistanceMap;
    vtkColorTransferFunction* map = distance ? DistanceMapTFunc : SignedDistanceMapTFunc;
    InstallColorMap(map);
    double range[2];
    map->GetRange(range);
    ShowColorMap(map, distance ? "Distance Color Map" : "Signed Distance Color Map", false, range, range);
    ShowMode(distance ? "Distance Map" : "Signed Distance");
  }

  // The camera: placed by the ten values, or as the mesh load left it; then zoomed as a camera
  // zoom does (the view angle shrinks by the factor), which is what "Get Camera" reads back.
  vtkCamera* activeCamera = Renderer->GetActiveCamera();
  if (cameraSwitch)
  {
    activeCamera->SetPosition(camera[0], camera[1], camera[2]);
    activeCamera->SetFocalPoint(camera[3], camera[4], camera[5]);
    activeCamera->SetViewUp(camera[6], camera[7], camera[8]);
    activeCamera->SetViewAngle(kDefaultViewAngle);
  }
  if (cameraSwitch || Given(camera[9]))
    activeCamera->Zoom(camera[9]);
  Render();

  if (QuitMode)
    return image.empty() ? 0 : SaveRenderAsBMP(image.c_str());
  return RunWindow(image);
}

void vtkVellumor::PrintUsage(std::ostream& out)
{
  out << "Usage:\n"
         "Vellumor \n"
         "[--mesh Meshfile [--scalar 1dfile] [--vector 3dfile] [--ellipsoid 9dfile]]\n"
         "[--input attributedMeshfile]\n"
         "[--output attributedMeshfile]\n"
         "[--roi roiFile]\n"
         "[--image bmpfile [--opacity o] [--scale s] [--br BackgroundR] [--bg BackgroundG] [--bb BackgroundB]]\n"
         "[--visMode DistanceMap] [--distMapMin min --distMapMax max]\n"
         "[--visMode Pvalue] [--pvalue threshold]\n"
         "[--visMode SignedDistMap] [--signedDistMin min --signedDistMax max --signedDistAlpha alpha]\n"
         "[--posx x --posy x --posz x --focx x --focy x --focz x --upx x --upy x --upz x --zoom x --cameraSwitch]\n"
         "[--quit]\n";
  out.flush();
}
