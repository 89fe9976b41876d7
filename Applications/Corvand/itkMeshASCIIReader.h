#ifndef itkMeshASCIIReader_h
#define itkMeshASCIIReader_h

// Reads a shape's points (prefix.pts) and triangles (prefix.fce) into an indexed triangle mesh and
// builds its index tables. (The reader of parameterised shapes builds on it.) A read that fails throws nothing: GetReadError() tells, and
// GetErrorMessage() says why. The mesh may then hold a partial result (the points when the face
// file is at fault). A non-manifold mesh ends the read with the index tables' exception, unless
// the triangles are required to cover the sphere (then it is a read error like any other).

#include "itkMeshSource.h"

#include <string>

namespace itk
{

template <typename TOutputMesh>
class ITK_TEMPLATE_EXPORT MeshASCIIReader : public MeshSource<TOutputMesh>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(MeshASCIIReader);

  using Self = MeshASCIIReader;
  using Superclass = MeshSource<TOutputMesh>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(MeshASCIIReader, MeshSource);

  using OutputMeshType = TOutputMesh;

  // An empty pointer stores the empty prefix. Marks the reader modified when the prefix changes.
  virtual void SetFilePrefix(const char * prefix);
  virtual void
  SetFilePrefix(const std::string & prefix)
  {
    this->SetFilePrefix(prefix.c_str());
  }
  virtual const std::string &
  GetFilePrefix() const
  {
    return m_FilePrefix;
  }

  // Landmarks: every point must lie on the unit sphere (within corvand::MaximumRadiusDeviation)
  // and is put on it. Off by default.
  itkSetMacro(PointsOnUnitSphere, bool);
  itkGetConstMacro(PointsOnUnitSphere, bool);
  // Shapes: the triangles must cover the sphere once (corvand::SphereCoverProblem), which a map
  // needs to take every landmark. Off by default.
  itkSetMacro(SphereCoverRequired, bool);
  itkGetConstMacro(SphereCoverRequired, bool);

  // Set at the start of every run, cleared at the end of a complete read.
  itkGetConstMacro(ReadError, bool);
  // Why the last read failed (file and line); empty after a complete read.
  const std::string &
  GetErrorMessage() const
  {
    return m_ErrorMessage;
  }

protected:
  MeshASCIIReader() = default;
  ~MeshASCIIReader() override = default;
  void PrintSelf(std::ostream & os, Indent indent) const override;

  void GenerateData() override;

  // The first steps of every run: sets the read error, then reads the points and the faces into
  // the output. False (read error still set, message given) when a file is at fault.
  bool ReadPointsAndFaces();
  // The last step of a complete read.
  void
  ReadSucceeded()
  {
    this->GetOutput()->SetBufferedRegion(0);
    m_ReadError = false;
  }
  void
  SetErrorMessage(const std::string & message)
  {
    m_ErrorMessage = message;
  }

private:
  std::string m_FilePrefix;
  bool        m_PointsOnUnitSphere = false;
  bool        m_SphereCoverRequired = false;
  bool        m_ReadError = false;
  std::string m_ErrorMessage;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkMeshASCIIReader.hxx"
#endif

#endif
