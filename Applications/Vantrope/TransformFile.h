#ifndef VANTROPE_TRANSFORMFILE_H
#define VANTROPE_TRANSFORMFILE_H

// The "-procTransform" file: a transform in the image library's transform file format.

#include "itkTransformBase.h"

#include <string>

namespace vantrope
{

// Writes the transform through a temporary file beside the target; the file written must end with
// its last line's line end and read back as the same transform (type, parameters and fixed
// parameters) before it is moved into place, since the library's writer does not report a write
// cut short. Throws itk::ExceptionObject on failure, leaving nothing under the file's name.
void WriteTransformFile(const itk::TransformBase* transform, const std::string& path);

} // namespace vantrope

#endif
