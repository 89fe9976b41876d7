#ifndef VELLUMOR_ERRORCATCHER_H
#define VELLUMOR_ERRORCATCHER_H

#include <vtkCallbackCommand.h>
#include <vtkNew.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

namespace vellumor
{

// Records what a VTK reader or writer reports while it runs, instead of letting it reach the
// output window, so a refused file gives the caller's one message. Errors and warnings of the
// object itself come as events; the readers' parsing helpers report through the output window
// (the legacy reader warns about a point list shorter than its count), so that is caught too.
// Warnings count as failures.
class ErrorCatcher
{
public:
  explicit ErrorCatcher(vtkObject* object);
  ~ErrorCatcher();
  ErrorCatcher(const ErrorCatcher&) = delete;
  ErrorCatcher& operator=(const ErrorCatcher&) = delete;
  bool Failed() const;

private:
  vtkSmartPointer<vtkOutputWindow> m_Previous;
  vtkSmartPointer<vtkOutputWindow> m_Window;
  vtkNew<vtkCallbackCommand> m_Callback;
};

} // namespace vellumor

#endif
