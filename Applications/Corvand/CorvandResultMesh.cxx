#include "CorvandResultMesh.h"

#include "CorvandMeshBuilder.h"
#include "MetaObjectFileCheck.h"
#include "OutputFile.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <vector>

namespace corvand
{

namespace
{

// Swallows what is written to it.
class NullBuffer : public std::streambuf
{
protected:
  int
  overflow(int c) override
  {
    return c;
  }
};

// Standard error is silenced while the object lives: the library's Meta writer complains there, once
// per value, that it has no type for the two-value point pixel.
class SilencedErrorStream
{
public:
  SilencedErrorStream()
    : m_Saved(std::cerr.rdbuf(&m_Null))
  {}
  ~SilencedErrorStream() { std::cerr.rdbuf(m_Saved); }
  SilencedErrorStream(const SilencedErrorStream &) = delete;
  SilencedErrorStream & operator=(const SilencedErrorStream &) = delete;

private:
  NullBuffer       m_Null;
  std::streambuf * m_Saved;
};

// The value of the header line "key = value" of a Meta file's text, or -1.
long
HeaderValue(const std::string & text, const std::string & key)
{
  const std::string start = "\n" + key + " = ";
  const std::size_t at = text.find(start);
  if (at == std::string::npos)
    return -1;
  return std::strtol(text.c_str() + at + start.size(), nullptr, 10);
}

// What is wrong with a written result whose point data holds two reals per point: the file must
// announce the points and end with the complete binary point data section (a write cut short
// always loses the end of the file).
std::string
FeatureResultProblem(const std::string & path, std::size_t points)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const long recordSize = 4 + 2 * 8;
  const std::string section = "\nPointData = \n";
  const std::size_t data = text.find(section);
  if (!in || HeaderValue(text, "NPoints") != static_cast<long>(points) ||
      HeaderValue(text, "NPointData") != static_cast<long>(points) ||
      HeaderValue(text, "PointDataSize") != static_cast<long>(points) * recordSize || data == std::string::npos ||
      text.size() != data + section.size() + points * recordSize + 1 || text.back() != '\n')
    return "it does not end with the point data of " + std::to_string(points) + " points";
  return std::string();
}

} // namespace

std::string
ResultFileName(unsigned int shape)
{
  char name[32];
  std::snprintf(name, sizeof name, "result%03u.meta", shape);
  return name;
}

ResultMeshWriter::ResultMeshWriter()
  : m_FeatureObject(itk::MeshSpatialObject<FeatureMeshType>::New())
  , m_FeatureConverter(itk::MetaMeshConverter<3, PixelType, FeatureMeshType::MeshTraits>::New())
  , m_PlainObject(itk::MeshSpatialObject<PlainMeshType>::New())
  , m_PlainConverter(itk::MetaMeshConverter<3, PlainMeshType::PixelType, PlainMeshType::MeshTraits>::New())
{}

bool
ResultMeshWriter::Write(const IndexedMeshType * mesh, const std::string & fileName, std::string & error)
{
  const bool features = mesh->GetPointData() != nullptr;
  const std::size_t points = mesh->GetNumberOfPoints();
  std::unique_ptr<MetaObject> object;
  if (features)
  {
    m_FeatureObject->SetMesh(const_cast<IndexedMeshType *>(mesh));
    const SilencedErrorStream silenced;
    object.reset(m_FeatureConverter->SpatialObjectToMetaObject(m_FeatureObject));
  }
  else
  {
    std::vector<std::array<double, 3>> coordinates(points);
    for (std::size_t i = 0; i < points; ++i)
      for (unsigned int d = 0; d < 3; ++d)
        coordinates[i][d] = mesh->GetPoints()->ElementAt(i)[d];
    std::vector<std::array<std::size_t, 3>> triangles;
    for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
      if (it.Value()->GetType() == itk::CellGeometryEnum::TRIANGLE_CELL)
      {
        const auto * id = it.Value()->PointIdsBegin();
        triangles.push_back({ id[0], id[1], id[2] });
      }
    auto plain = PlainMeshType::New();
    SetPointsAndTriangles(plain.GetPointer(), coordinates, triangles);
    m_PlainObject->SetMesh(plain);
    object.reset(m_PlainConverter->SpatialObjectToMetaObject(m_PlainObject));
  }
  if (!object)
  {
    error = "the mesh cannot be converted";
    return false;
  }
  object->BinaryData(false);
  object->SetDoublePrecision(6);

  const std::string temporary = shape::TemporaryPathFor(fileName);
  {
    const SilencedErrorStream silenced;
    object->Write(temporary.c_str());
  }
  std::string problem = features ? FeatureResultProblem(temporary, points) : shape::MetaObjectFileProblem(temporary);
  // A write cut short by its last byte leaves a file that still reads whole, but for its line end.
  if (problem.empty() && !shape::EndsWithLineEnd(temporary))
    problem = "it does not end with a line end";
  if (!problem.empty())
  {
    std::remove(temporary.c_str());
    error = "the written file is incomplete (" + problem + ")";
    return false;
  }
  if (!shape::CommitTemporaryFile(temporary, fileName))
  {
    error = "it cannot be moved into place";
    return false;
  }
  return true;
}

} // namespace corvand
