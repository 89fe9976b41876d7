#include "VellumorDisplay.h"

// Kept apart from the rest of the viewer: the X headers define macros (Status, Bool, None) that
// clash with VTK's names.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace vellumor
{

DisplayConnection::~DisplayConnection()
{
  if (m_Display != nullptr)
    XCloseDisplay(static_cast<Display*>(m_Display));
}

bool DisplayConnection::Open(std::string& problem)
{
  if (m_Display != nullptr)
    return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
  {
    problem = "DISPLAY is not set";
    return false;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
  {
    problem = std::string("cannot open the display \"") + name + "\"";
    return false;
  }
  int errorBase = 0, eventBase = 0;
  if (!glXQueryExtension(display, &errorBase, &eventBase))
  {
    XCloseDisplay(display);
    problem = std::string("the display \"") + name + "\" has no GLX";
    return false;
  }
  m_Display = display;
  return true;
}

} // namespace vellumor
