// The viewer's command line: options, the batch flow, the usage text and the module description.

#include "vtkVellumor.h"

#include "VellumorColorMaps.h"
#include "argio.h"

#include <vtkCamera.h>
#include <vtkColorTransferFunction.h>
#include <vtkRenderer.h>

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
  const std::string image = TextOption(argv, "--image");
  const std::string visMode = ipExistsArgument(argv, "--visMode") ? TextOption(argv, "--visMode") : "PValue";
  const float opacity = ipGetFloatArgument(argv, "--opacity", 1);
  const float scale = ipGetFloatArgument(argv, "--scale", 1);
  const float pvalue = ipGetFloatArgument(argv, "--pvalue", -1);
  const float distMapMin = ipGetFloatArgument(argv, "--distMapMin", -1);
  const float distMapMax = ipGetFloatArgument(argv, "--distMapMax", -1);
  const float signedDistMin = ipGetFloatArgument(argv, "--signedDistMin", -1);
  const float signedDistMax = ipGetFloatArgument(argv, "--signedDistMax", -1);
  const float signedDistAlpha = ipGetFloatArgument(argv, "--signedDistAlpha", -1);
  const float position[3] = { ipGetFloatArgument(argv, "--posx", -1), ipGetFloatArgument(argv, "--posy", -1),
                              ipGetFloatArgument(argv, "--posz", -1) };
  const float focus[3] = { ipGetFloatArgument(argv, "--focx", -1), ipGetFloatArgument(argv, "--focy", -1),
                           ipGetFloatArgument(argv, "--focz", -1) };
  const float up[3] = { ipGetFloatArgument(argv, "--upx", -1), ipGetFloatArgument(argv, "--upy", -1),
                        ipGetFloatArgument(argv, "--upz", -1) };
  const float zoom = ipGetFloatArgument(argv, "--zoom", -1);
  const float br = ipGetFloatArgument(argv, "--br", 0);
  const float bg = ipGetFloatArgument(argv, "--bg", 0);
  const float bb = ipGetFloatArgument(argv, "--bb", 0);
  const bool cameraSwitch = ipExistsArgument(argv, "--cameraSwitch") != 0;

  if ((mesh.empty() && input.empty()) || ipExistsArgument(argv, "--help"))
  {
    PrintUsage(std::cout);
    return 0;
  }

  if (RenderWindow == nullptr && !CreateView(std::cerr))
    return 1;

  // A mesh that cannot be loaded ends a batch run without a snapshot; the window opens without it.
  const int meshStatus = input.empty() ? LoadMesh(mesh.c_str()) : LoadAttributeMesh(input.c_str());
  if (meshStatus != 0)
  {
    std::cerr << "Error: cannot load the mesh: " << GetLastProblem() << std::endl;
    if (QuitMode)
      return 1;
  }
  else
  {
    // Attribute files that do not fit the mesh are left out; the snapshot shows the mesh without
    // them.
    if (input.empty())
    {
      if (!scalar.empty())
        LoadScalarField(scalar.c_str());
      if (!vector.empty())
        LoadVectorField(vector.c_str());
      if (!ellipsoid.empty())
        LoadEllipsoidField(ellipsoid.c_str());
      if (!roi.empty())
        LoadROI(roi.c_str());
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

    if (visMode == "PValue")
    {
      InstallColorMap(PValueTFunc);
      const double whole[2] = { 0.0, 1.0 };
      ShowColorMap(PValueTFunc, "P-Value Color Map", true, whole, whole);
      ShowMode("P Value");
    }
    else if (visMode == "DistanceMap" || visMode == "SignedDistanceMap")
    {
      const bool distance = visMode == "DistanceMap";
      vtkColorTransferFunction* map = distance ? DistanceMapTFunc : SignedDistanceMapTFunc;
      InstallColorMap(map);
      double range[2];
      map->GetRange(range);
      ShowColorMap(map, distance ? "Distance Color Map" : "Signed Distance Color Map", false, range, range);
      ShowMode(distance ? "Distance Map" : "Signed Distance");
    }

    if (cameraSwitch)
    {
      vtkCamera* camera = Renderer->GetActiveCamera();
      camera->SetPosition(position[0], position[1], position[2]);
      camera->SetFocalPoint(focus[0], focus[1], focus[2]);
      camera->SetViewUp(up[0], up[1], up[2]);
      camera->SetParallelScale(zoom);
    }
    Render();
  }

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
