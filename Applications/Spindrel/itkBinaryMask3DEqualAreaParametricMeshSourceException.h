/*
 * Gives the mesh source its own exception type, so a handler can catch its failures alone or,
 * through ExceptionObject, along with other ITK errors.
 */
#ifndef ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCEEXCEPTION_H
#define ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCEEXCEPTION_H

#include "itkMacro.h"

#include <string>

namespace itk
{

// Every failure of BinaryMask3DEqualAreaParametricMeshSource: the message is the description, the
// location "Unknown".
class BinaryMask3DEqualAreaParametricMeshSourceException : public ExceptionObject
{
public:
  // The base takes description before location, both as strings, so swapping the last two
  // arguments would still compile.
  BinaryMask3DEqualAreaParametricMeshSourceException(const char* file, unsigned int line, const std::string& message)
    : ExceptionObject(file, line, message, "Unknown")
  {
  }
  ~BinaryMask3DEqualAreaParametricMeshSourceException() noexcept override = default;

  // Without this override the base class's name would be reported; the literal must follow any
  // renaming of the class.
  const char* GetNameOfClass() const override { return "BinaryMask3DEqualAreaParametricMeshSourceException"; }
};

} // namespace itk

#endif
