// Quorrax: the pipeline window.
//
//   Quorrax            opens the window
//   Quorrax --test     shows the window once and ends (reads and writes no settings)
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

int my_main(int argc, char* argv[])
{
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
