#ifndef VELLUMOR_DISPLAY_H
#define VELLUMOR_DISPLAY_H

#include <string>

namespace vellumor
{

// A connection to the X display named by DISPLAY that offers GLX, which the viewer's render
// windows need (also off-screen). It is opened before any render window exists and handed to the
// render window, because the library ends the process when it cannot connect itself; the
// connection closes with this object, which must outlive the render window that uses it.
class DisplayConnection
{
public:
  DisplayConnection() = default;
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  // False with the reason in problem when there is no display or it has no GLX.
  bool Open(std::string& problem);
  // The X Display pointer, for vtkRenderWindow::SetDisplayId; null while not open.
  void* Get() const { return m_Display; }

private:
  void* m_Display = nullptr;
};

} // namespace vellumor

#endif
