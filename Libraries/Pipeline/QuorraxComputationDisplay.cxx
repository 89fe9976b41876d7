// The display that the quality-control snapshots need. Kept apart: the X headers define macros
// (Status, Bool, None) that clash with other libraries' names.

#include "QuorraxComputation.h"

#include <X11/Xlib.h>

#include <cstdlib>

std::string QuorraxComputation::DisplayProblem() const
{
  if (m_GenerateQCState != 1)
    return std::string();
  const std::string advice =
    "; run the study on a virtual display (xvfb-run -a QuorraxCLP study.txt) or switch quality control off.";
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    return "quality control is on and its snapshots need an X display, but DISPLAY is not set" + advice;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr)
    return "quality control is on and its snapshots need an X display, but the display \"" + PrintablePath(name) +
           "\" cannot be opened" + advice;
  XCloseDisplay(display);
  return std::string();
}
