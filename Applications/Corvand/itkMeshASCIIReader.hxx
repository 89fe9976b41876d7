/*
 * Turns a point file and a face file into a mesh with index tables. Reading the files and building
 * the tables are separate steps, so that a derived reader can reuse the first. The error flag goes
 * up before anything is read and comes down only in ReadSucceeded(), so leaving early by return or
 * exception keeps it set.
 */
#ifndef itkMeshASCIIReader_hxx
#define itkMeshASCIIReader_hxx

#include "CorvandMeshBuilder.h"
#include "ShapeTextFile.h"
#include "itkMeshASCIIReader.h"

namespace itk
{

template <typename TOutputMesh>
void
MeshASCIIReader<TOutputMesh>::SetFilePrefix(const char * prefix)
{
  const std::string value = prefix == nullptr ? std::string() : std::string(prefix);
  if (value == m_FilePrefix)
    return;
  m_FilePrefix = value;
  this->Modified();
}

template <typename TOutputMesh>
bool
MeshASCIIReader<TOutputMesh>::ReadPointsAndFaces()
{
  m_ReadError = true;
  m_ErrorMessage.clear();
  std::vector<std::array<double, 3>> points;
  if (!corvand::ReadPointFile(m_FilePrefix + ".pts", OutputMeshType::MaximumNumberOfElements, points, m_ErrorMessage))
    return false;
  if (m_PointsOnUnitSphere && !corvand::PutOnUnitSphere(points, m_FilePrefix + ".pts", "landmarks", m_ErrorMessage))
    return false;
  std::vector<std::array<std::size_t, 3>> faces;
  bool facesRead = corvand::ReadFaceFile(m_FilePrefix + ".fce", points.size(), OutputMeshType::MaximumNumberOfElements,
                                         faces, m_ErrorMessage);
  if (facesRead && m_SphereCoverRequired)
  {
    // An empty text means that the cover is accepted; any other text stays as the error message.
    m_ErrorMessage = corvand::SphereCoverProblem(faces, points.size(), m_FilePrefix + ".fce");
    facesRead = m_ErrorMessage.empty();
  }
  // Runs even when the faces were refused, so the points still reach the output. A fault in the
  // point file returns earlier and leaves the output untouched.
  corvand::SetPointsAndTriangles(this->GetOutput(), points, faces);
  return facesRead;
}

template <typename TOutputMesh>
void
MeshASCIIReader<TOutputMesh>::GenerateData()
{
  if (!this->ReadPointsAndFaces())
    return;
  this->GetOutput()->BuildCellLinks();
  this->ReadSucceeded();
}

template <typename TOutputMesh>
void
MeshASCIIReader<TOutputMesh>::PrintSelf(std::ostream & os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "FilePrefix: " << m_FilePrefix << std::endl;
  os << indent << "PointsOnUnitSphere: " << m_PointsOnUnitSphere << std::endl;
  os << indent << "SphereCoverRequired: " << m_SphereCoverRequired << std::endl;
}

} // namespace itk

#endif
