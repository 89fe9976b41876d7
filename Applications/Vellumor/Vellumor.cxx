// Vellumor: shows a surface mesh coloured by per-vertex attributes and writes snapshots.
//
//   Vellumor                          the window, empty
//   Vellumor --xml | --logo | --help
//   Vellumor --mesh m.meta [--scalar s.txt] [--visMode DistanceMap --distMapMin 0 --distMapMax 6.28]
//            [--br 1 --bg 1 --bb 1] [--image m.bmp] [--quit]
//
// Without "--quit" the window opens with what the command line loaded, and "--image" is written
// from the final view when the window closes. With "--quit" the program renders off-screen (it
// still needs an X display with GLX, for example xvfb-run), writes the "--image" snapshot of
// vtkVellumor::kSnapshotWidth x kSnapshotHeight pixels and ends; batch runs use no window code.
// See vtkVellumor::PrintUsage for every option.

#include "VellumorLogo.h"
#include "argio.h"
#include "vtkVellumor.h"
#include "vtkVellumorWindow.h"

#include <vtkNew.h>

#include <iostream>

namespace
{

int my_main(int argc, const char** argv)
{
  if (ipExistsArgument(argv, "--xml"))
  {
    vtkVellumor::GenerateXMLDescription(std::cout);
    return 0;
  }
  if (ipExistsArgument(argv, "--logo"))
  {
    vellumor::PrintLogo(std::cout);
    return 0;
  }
  if (argc <= 1)
  {
    vtkNew<vtkVellumorWindow> viewer;
    return viewer->Run();
  }
  if (ipExistsArgument(argv, "--quit"))
  {
    vtkNew<vtkVellumor> batch;
    return batch->CommandLine(argc, argv);
  }
  vtkNew<vtkVellumorWindow> viewer;
  return viewer->CommandLine(argc, argv);
}

} // namespace

int main(int argc, char** argv)
{
  return my_main(argc, const_cast<const char**>(argv));
}
