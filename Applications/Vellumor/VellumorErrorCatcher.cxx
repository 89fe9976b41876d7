/*
 * Swaps VTK's process-wide output window for one that drops the text and sets a flag, and has the
 * object's error and warning events set the same flag. Destruction puts the previous window back,
 * so nested catchers must end in reverse order.
 */
#include "VellumorErrorCatcher.h"

#include <vtkObjectFactory.h>

namespace vellumor
{

namespace
{

class RecordingOutputWindow : public vtkOutputWindow
{
public:
  static RecordingOutputWindow* New();
  vtkTypeMacro(RecordingOutputWindow, vtkOutputWindow);
  void DisplayText(const char*) override { Failed = true; }
  bool Failed = false;
};
vtkStandardNewMacro(RecordingOutputWindow);

} // namespace

ErrorCatcher::ErrorCatcher(vtkObject* object)
  : m_Previous(vtkOutputWindow::GetInstance())
  , m_Window(vtkSmartPointer<RecordingOutputWindow>::New())
{
  // The initializer list has already fetched the previous window; after this call GetInstance
  // would return the recorder.
  vtkOutputWindow::SetInstance(m_Window);
  m_Callback->SetClientData(m_Window.Get());
  m_Callback->SetCallback(
    [](vtkObject*, unsigned long, void* window, void*) { static_cast<RecordingOutputWindow*>(window)->Failed = true; });
  object->AddObserver(vtkCommand::ErrorEvent, m_Callback);
  object->AddObserver(vtkCommand::WarningEvent, m_Callback);
}

ErrorCatcher::~ErrorCatcher()
{
  vtkOutputWindow::SetInstance(m_Previous);
}

bool ErrorCatcher::Failed() const
{
  return static_cast<RecordingOutputWindow*>(m_Window.Get())->Failed;
}

} // namespace vellumor
