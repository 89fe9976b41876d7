#ifndef VELLUMOR_DIALOGS_H
#define VELLUMOR_DIALOGS_H

// Every question the viewer's window asks the user goes through this interface: file dialogs,
// the camera read-out, warnings and the background colour. The window uses QtDialogs; tests
// answer from a script instead.

#include "vtkVellumor.h"

#include <string>

class QWidget;

namespace vellumor
{

class Dialogs
{
public:
  virtual ~Dialogs() = default;
  // The file chosen in a load or save dialog that opens in startFolder; empty when cancelled.
  virtual std::string ChooseFile(QWidget* parent, const vtkVellumor::FileDialog& dialog,
                                 const std::string& startFolder) = 0;
  // A message with OK and Cancel; true for OK.
  virtual bool AskOkCancel(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // Tells the user that something was refused.
  virtual void Warn(QWidget* parent, const std::string& title, const std::string& text) = 0;
  // A colour (red, green, blue in [0, 1]) starting from rgb; false when cancelled.
  virtual bool ChooseColor(QWidget* parent, double rgb[3]) = 0;
};

// The dialogs of Qt. A save dialog adds the default extension to a name without one.
class QtDialogs : public Dialogs
{
public:
  std::string ChooseFile(QWidget* parent, const vtkVellumor::FileDialog& dialog,
                         const std::string& startFolder) override;
  bool AskOkCancel(QWidget* parent, const std::string& title, const std::string& text) override;
  void Warn(QWidget* parent, const std::string& title, const std::string& text) override;
  bool ChooseColor(QWidget* parent, double rgb[3]) override;
};

} // namespace vellumor

#endif
