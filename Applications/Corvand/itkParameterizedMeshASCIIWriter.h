#ifndef itkParameterizedMeshASCIIWriter_h
#define itkParameterizedMeshASCIIWriter_h

// Writes a parameterised shape under its file prefix: the triangles (prefix.fce, "%i %i %i"), the
// points (prefix.pts, "%f %f %f") and the spherical map (prefix.par, "%f %f %f"), one line each.
// Every file is written under a temporary name and moved into place only when complete; a file
// that cannot be written is named on standard error and left as it was, the others are still
// written, and GetWriteError() tells afterwards.

#include "itkShapeMeshFileWriter.h"

namespace itk
{

template <typename TMeshType>
class ITK_TEMPLATE_EXPORT ParameterizedMeshASCIIWriter : public ShapeMeshFileWriter<TMeshType>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ParameterizedMeshASCIIWriter);

  using Self = ParameterizedMeshASCIIWriter;
  using Superclass = ShapeMeshFileWriter<TMeshType>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);

  const char *
  GetNameOfClass() const override
  {
    return "ParameterizedMeshASCIIWriter<TMeshType>";
  }

  // True when a file of the last Write() could not be written.
  bool
  GetWriteError() const
  {
    return m_WriteError;
  }

  // With ParameterizationOnly on, Write() writes prefix.par alone and leaves the shape's own points
  // and triangles as they are (off by default).
  itkSetMacro(ParameterizationOnly, bool);
  itkGetConstMacro(ParameterizationOnly, bool);
  itkBooleanMacro(ParameterizationOnly);

protected:
  ParameterizedMeshASCIIWriter() = default;
  ~ParameterizedMeshASCIIWriter() override = default;

  void GenerateData() override;

  // Writes prefix.fce and prefix.pts.
  void WriteGeometry(const TMeshType & mesh);

private:
  bool m_WriteError = false;
  bool m_ParameterizationOnly = false;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkParameterizedMeshASCIIWriter.hxx"
#endif

#endif
