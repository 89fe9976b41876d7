#ifndef itkShapeMeshFileWriter_h
#define itkShapeMeshFileWriter_h

// Base of Corvand's shape writers: holds the input mesh and the names (file name, file prefix and
// file pattern; a writer uses what its format needs) and runs the pipeline up to the input before
// the derived writer's GenerateData writes it. Update() writes.
//
// (The library has a mesh writer of its own under the name MeshFileWriter; this one keeps that
// name only as its class-name text.)

#include "itkProcessObject.h"

#include <string>

namespace itk
{

template <typename TMeshType>
class ITK_TEMPLATE_EXPORT ShapeMeshFileWriter : public ProcessObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ShapeMeshFileWriter);

  using Self = ShapeMeshFileWriter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  using MeshType = TMeshType;

  const char *
  GetNameOfClass() const override
  {
    return "MeshFileWriter<TMeshType>";
  }

  void
  Update() override
  {
    this->Write();
  }

  virtual const std::string &
  GetFileName() const
  {
    return m_FileName;
  }
  virtual void
  SetFileName(const std::string & name)
  {
    m_FileName = name;
  }
  virtual const std::string &
  GetFilePrefix() const
  {
    return m_FilePrefix;
  }
  virtual void
  SetFilePrefix(const std::string & prefix)
  {
    m_FilePrefix = prefix;
  }
  virtual const std::string &
  GetFilePattern() const
  {
    return m_FilePattern;
  }
  virtual void
  SetFilePattern(const std::string & pattern)
  {
    m_FilePattern = pattern;
  }

  virtual const MeshType *
  GetInput() const
  {
    return dynamic_cast<const MeshType *>(this->ProcessObject::GetInput(0));
  }
  virtual void
  SetInput(const MeshType * mesh)
  {
    this->ProcessObject::SetNthInput(0, const_cast<MeshType *>(mesh));
  }

  // Brings the input up to date and writes it. Throws when there is no input.
  virtual void Write();

protected:
  ShapeMeshFileWriter() = default;
  ~ShapeMeshFileWriter() override = default;

private:
  std::string m_FileName;
  std::string m_FilePrefix;
  std::string m_FilePattern;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkShapeMeshFileWriter.hxx"
#endif

#endif
