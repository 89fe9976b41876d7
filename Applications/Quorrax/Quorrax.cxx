// Quorrax: the pipeline window.
//
//   Quorrax            opens the window
//   Quorrax --test     shows the window once and ends (reads and writes no settings)
//   Quorrax --help     prints the usage and ends (also -help)
//
// Ends with 1 when no window can be opened (no display).

#include "vtkKWMyWindow.h"

#include <QApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace
{

// The value given after an option of Qt's own command line ("-platform xcb"), or null.
const char* QtOption(int argc, char* argv[], const char* option)
{
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], option) == 0)
      return argv[i + 1];
  return nullptr;
}

// Why the window system cannot be reached, or "" when it can. Qt ends the program when its
// platform cannot start, so the X display that its default platform needs is tried first.
std::string DisplayProblem(int argc, char* argv[])
{
  const char* platform = QtOption(argc, argv, "-platform");
  if (!platform)
    platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0)
    return std::string(); // another platform (offscreen, vnc, ...) reports for itself

  const char* display = QtOption(argc, argv, "-display");
  if (!display)
    display = std::getenv("DISPLAY");
  if (!display || !*display)
    return "no display to open the window on (DISPLAY is not set)";
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const bool failed = xcb_connection_has_error(connection) != 0;
  xcb_disconnect(connection);
  if (failed)
    return std::string("cannot open the display \"") + display + "\"";
  return std::string();
}

const char* const kUsage =
  "Usage: Quorrax [--test] [-platform NAME] [-display DISPLAY]\n"
  "\n"
  "The pipeline window: set up a study (its cases, output directory and settings), save and load\n"
  "it as a parameter file, compute it with BatchMake, and browse its quality-control pages.\n"
  "\n"
  "  --test             show the window once and end (no settings are read or written)\n"
  "  --help, -help      print this text and end\n"
  "  -platform NAME     the Qt platform (default: xcb, an X display)\n"
  "  -display DISPLAY   the X display (default: the DISPLAY variable)\n"
  "\n"
  "Settings are kept in $XDG_CONFIG_HOME/ShapeToolbox/Quorrax.conf (~/.config by default).\n";

int my_main(int argc, char* argv[])
{
  // Before anything needs a display.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-help") == 0)
    {
      std::cout << kUsage;
      return 0;
    }

  const std::string problem = DisplayProblem(argc, argv);
  if (!problem.empty())
  {
    std::cerr << "Error: Quorrax: " << problem << "." << std::endl;
    return 1;
  }

  bool test = false;
  for (int i = 1; i < argc; ++i)
    test = test || std::strcmp(argv[i], "--test") == 0;

  QApplication application(argc, argv);
  QApplication::setApplicationName("Quorrax");
  QApplication::setOrganizationName("ShapeToolbox");

  vtkKWMyWindow window;
  window.CreateWidget();
  window.resize(1100, 690);
  // With --test nothing is read from or written to the settings.
  if (!test)
    window.RestoreSettings();
  window.show();

  if (!test)
    return QApplication::exec();
  QApplication::processEvents();
  window.close();
  return 0;
}

} // namespace

int main(int argc, char* argv[])
{
  return my_main(argc, argv);
}
