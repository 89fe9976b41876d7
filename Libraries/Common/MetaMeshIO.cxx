#include "MetaMeshIO.h"
#include "OutputFile.h"

#include "itkMeshSpatialObject.h"
#include "itkMetaMeshConverter.h"
#include "itkSpatialObjectReader.h"
#include "itkSpatialObjectWriter.h"
#include "itkTriangleCell.h"
#include "metaScene.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace shape
{

namespace
{

[[noreturn]] void fail(const std::string& fileName, const std::string& what)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "Meta mesh file \"" + fileName + "\": " + what, "ReadMetaMesh");
}

// Number of values one cell of a Meta mesh cell type lists after its identifier.
int cellSize(const std::string& type)
{
  static const std::pair<const char*, int> sizes[] = {{"VRTX", 1}, {"LINE", 2}, {"TRI", 3},  {"QUAD", 4},
                                                      {"PLGN", 0}, {"TET", 4},  {"HEX", 8}, {"QLINE", 3},
                                                      {"QTRI", 6}};
  for (const auto& [name, size] : sizes)
    if (type == name)
      return size;
  return 0;
}

// The library's reader loops forever when a text point or cell list holds fewer entries than its
// header announces, and takes a list cut short for a complete one. Before handing a file to it,
// check every text mesh object: the "Points" and "Cells" lists must hold as many numbers as
// "NPoints"/"NCells" (and "PointDim", "CellType") announce. Binary lists are left to the library.
void checkListCounts(const std::string& fileName)
{
  std::ifstream in(fileName);
  if (!in)
    return; // the reader reports it
  std::string line;
  std::string key, value;
  bool binary = false;
  long points = -1, cells = -1;
  int pointValues = 4; // identifier and coordinates
  std::string cellType;
  const std::string* list = nullptr; // "Points" or "Cells" while their numbers are counted
  static const std::string pointsKey = "Points", cellsKey = "Cells";
  long expected = 0, found = 0;
  auto closeList = [&]() {
    if (list != nullptr && found < expected)
    {
      std::ostringstream text;
      text << "the " << (list == &pointsKey ? "point" : "cell") << " list holds " << found << " of the " << expected
           << " numbers its header announces (the file is cut short or its counts are wrong)";
      fail(fileName, text.str());
    }
    list = nullptr;
  };
  while (std::getline(in, line))
  {
    const auto equals = line.find('=');
    const auto first = line.find_first_not_of(" \t\r");
    const bool header = equals != std::string::npos && first != std::string::npos && std::isalpha(static_cast<unsigned char>(line[first]));
    if (!header)
    {
      if (list != nullptr)
      {
        std::istringstream numbers(line);
        std::string token;
        while (numbers >> token)
          ++found;
      }
      continue;
    }
    closeList();
    std::istringstream keyText(line.substr(0, equals));
    keyText >> key;
    std::istringstream valueText(line.substr(equals + 1));
    value.clear();
    valueText >> value;
    if (key == "ObjectType")
    {
      binary = false;
      points = cells = -1;
    }
    else if (key == "BinaryData")
      binary = value == "True" || value == "true" || value == "1";
    else if (key == "NPoints")
      points = std::atol(value.c_str());
    else if (key == "NCells")
      cells = std::atol(value.c_str());
    else if (key == "CellType")
      cellType = value;
    else if (key == "NDims")
      pointValues = 1 + std::max(1, std::atoi(value.c_str())); // identifier and coordinates
    else if (!binary && key == pointsKey && points >= 0)
    {
      list = &pointsKey;
      expected = points * pointValues;
      found = 0;
    }
    else if (!binary && key == cellsKey && cells >= 0)
    {
      list = &cellsKey;
      expected = cells * (1 + cellSize(cellType));
      found = 0;
    }
  }
  closeList();
}

} // namespace

template <class TMesh>
void CheckTriangleMesh(const TMesh* mesh, const std::string& fileName, MeshCheck check)
{
  const auto numberOfPoints = mesh->GetNumberOfPoints();
  if (numberOfPoints == 0)
    fail(fileName, "the mesh holds no points");
  std::vector<char> seen(numberOfPoints, 0);
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it)
  {
    const auto id = it->Index();
    if (id >= numberOfPoints || seen[id])
    {
      std::ostringstream text;
      text << "point identifiers must be 0 to " << numberOfPoints - 1 << " without repeats (found " << id << ")";
      fail(fileName, text.str());
    }
    seen[id] = 1;
  }
  if (check == MeshCheck::PointIds || mesh->GetCells() == nullptr)
    return;
  for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
  {
    const auto* cell = it->Value();
    if (cell->GetType() != itk::CellGeometryEnum::TRIANGLE_CELL)
    {
      std::ostringstream text;
      text << "cell " << it->Index() << " is not a triangle";
      fail(fileName, text.str());
    }
    for (auto p = cell->PointIdsBegin(); p != cell->PointIdsEnd(); ++p)
      if (*p >= numberOfPoints)
      {
        std::ostringstream text;
        text << "triangle " << it->Index() << " names point " << *p << ", which does not exist";
        fail(fileName, text.str());
      }
  }
}

template <class TMesh>
std::vector<typename itk::MeshSpatialObject<TMesh>::Pointer> ReadAllMetaMeshObjects(const std::string& fileName)
{
  // Read through MetaIO's scene directly: the library's scene reader drops the placement of every
  // object after the first when it hangs them below it.
  using ConverterType = itk::MetaMeshConverter<3, typename TMesh::PixelType, typename TMesh::MeshTraits>;
  using MeshSOType = itk::MeshSpatialObject<TMesh>;
  using TransformType = typename MeshSOType::TransformType;
  checkListCounts(fileName);
  MetaScene scene(3);
  if (!scene.Read(fileName.c_str()))
    throw itk::ExceptionObject(__FILE__, __LINE__, "Meta mesh file \"" + fileName + "\" cannot be read", "ReadAllMetaMeshObjects");

  // An object's placement is relative to its parent's: compose up to the scene.
  std::map<int, const MetaObject*> byId;
  for (const MetaObject* object : *scene.GetObjectList())
    if (object->ID() >= 0)
      byId.emplace(object->ID(), object);
  auto ownTransform = [](const MetaObject* object) {
    auto transform = TransformType::New();
    typename TransformType::MatrixType matrix;
    typename TransformType::OutputVectorType offset;
    for (unsigned r = 0; r < 3; ++r)
    {
      for (unsigned c = 0; c < 3; ++c)
        matrix[r][c] = object->TransformMatrix()[3 * r + c];
      offset[r] = object->Offset()[r];
    }
    transform->SetMatrix(matrix);
    transform->SetOffset(offset);
    return transform;
  };

  std::vector<typename MeshSOType::Pointer> objects;
  auto converter = ConverterType::New();
  for (const MetaObject* object : *scene.GetObjectList())
  {
    if (std::string(object->ObjectTypeName()) != "Mesh")
      continue;
    const auto converted = converter->MetaObjectToSpatialObject(object);
    typename MeshSOType::Pointer so = dynamic_cast<MeshSOType*>(converted.GetPointer());
    if (so.IsNull())
      continue;
    auto placement = ownTransform(object);
    std::set<int> seen{object->ID()};
    for (auto parent = byId.find(object->ParentID()); parent != byId.end() && seen.insert(parent->first).second;
         parent = byId.find(parent->second->ParentID()))
      placement->Compose(ownTransform(parent->second), false);
    so->SetParentId(-1);
    so->SetObjectToParentTransform(placement);
    so->Update();
    objects.push_back(so);
  }
  return objects;
}

template <class TMesh>
std::vector<typename TMesh::Pointer> ReadAllMetaMeshes(const std::string& fileName)
{
  std::vector<typename TMesh::Pointer> meshes;
  for (const auto& object : ReadAllMetaMeshObjects<TMesh>(fileName))
    meshes.push_back(object->GetMesh());
  return meshes;
}

template <class TMesh>
typename TMesh::Pointer ReadMetaMesh(const std::string& fileName, MeshCheck check)
{
  using ReaderType = itk::SpatialObjectReader<3, typename TMesh::PixelType, typename TMesh::MeshTraits>;
  using MeshSOType = itk::MeshSpatialObject<TMesh>;
  checkListCounts(fileName);
  auto reader = ReaderType::New();
  reader->SetFileName(fileName);
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject& e)
  {
    fail(fileName, std::string("cannot be read: ") + e.GetDescription());
  }
  auto top = reader->GetOutput();
  if (top.IsNull())
    fail(fileName, "holds no object");
  typename TMesh::Pointer mesh;
  if (auto* so = dynamic_cast<MeshSOType*>(top.GetPointer()))
    mesh = so->GetMesh();
  else if (top->GetTypeName() != "GroupSpatialObject")
    fail(fileName, "its first object is not a triangle mesh");
  else
  {
    auto* children = top->GetChildren(0);
    if (children->empty())
    {
      delete children;
      fail(fileName, "holds no object");
    }
    auto* first = dynamic_cast<MeshSOType*>(children->front().GetPointer());
    if (first != nullptr)
      mesh = first->GetMesh();
    delete children;
    if (first == nullptr)
      fail(fileName, "its first object is not a triangle mesh");
  }
  if (mesh.IsNull())
    fail(fileName, "its first object is not a triangle mesh");
  CheckTriangleMesh<TMesh>(mesh, fileName, check);
  return mesh;
}

template <class TMesh>
void WriteMetaMesh(const TMesh* mesh, const std::string& fileName)
{
  WriteMetaMeshScene<TMesh>({mesh}, {}, fileName);
}

namespace
{

[[noreturn]] void failWrite(const std::string& fileName, const std::string& what)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, "cannot write Meta mesh file \"" + fileName + "\": " + what,
                             "WriteMetaMesh");
}

// Points are written in text with six significant digits: a coordinate that is not a finite
// number would be written as text that no reader takes back.
template <class TMesh>
void checkWritable(const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects, const std::string& fileName)
{
  for (size_t i = 0; i < objects.size(); ++i)
  {
    const TMesh* mesh = objects[i]->GetMesh();
    if (mesh == nullptr || mesh->GetPoints() == nullptr)
      continue;
    for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it)
      for (unsigned c = 0; c < 3; ++c)
        if (!std::isfinite(it->Value()[c]))
        {
          std::ostringstream text;
          text << "point " << it->Index() << " of mesh " << i << " has a coordinate that is not a finite number";
          failWrite(fileName, text.str());
        }
  }
}

// MetaIO's writer does not look at its stream, so a file cut short by a full disk or a file-size
// limit would pass for written. The written file must end with its last line's line end, and read
// back it must hold every mesh whole: the same points (to the six significant digits written) and
// the same triangles.
template <class TMesh>
void checkWrittenScene(const std::string& written, const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects,
                       const std::string& fileName)
{
  if (!EndsWithLineEnd(written))
    failWrite(fileName, "the file written is incomplete (is the disk full?)");
  std::vector<typename itk::MeshSpatialObject<TMesh>::Pointer> read;
  try
  {
    read = ReadAllMetaMeshObjects<TMesh>(written);
  }
  catch (const itk::ExceptionObject&)
  {
    failWrite(fileName, "the file written cannot be read back (is the disk full?)");
  }
  auto incomplete = [&]() { failWrite(fileName, "the file written is incomplete (is the disk full?)"); };
  if (read.size() != objects.size())
    incomplete();
  for (size_t i = 0; i < objects.size(); ++i)
  {
    const TMesh* meant = objects[i]->GetMesh();
    const TMesh* got = read[i]->GetMesh();
    const auto* meantPoints = meant->GetPoints();
    const auto* gotPoints = got->GetPoints();
    const size_t pointCount = meantPoints != nullptr ? meantPoints->Size() : 0;
    if ((gotPoints != nullptr ? gotPoints->Size() : 0) != pointCount)
      incomplete();
    for (auto it = meantPoints->Begin(); pointCount > 0 && it != meantPoints->End(); ++it)
    {
      if (!gotPoints->IndexExists(it->Index()))
        incomplete();
      const auto& p = it->Value();
      const auto& q = gotPoints->ElementAt(it->Index());
      for (unsigned c = 0; c < 3; ++c)
        if (!(std::abs(double(q[c]) - double(p[c])) <= 1e-5 * std::abs(double(p[c])) + 1e-30))
          incomplete();
    }
    const auto* meantCells = meant->GetCells();
    const auto* gotCells = got->GetCells();
    const size_t cellCount = meantCells != nullptr ? meantCells->Size() : 0;
    if ((gotCells != nullptr ? gotCells->Size() : 0) != cellCount)
      incomplete();
    for (auto it = meantCells->Begin(); cellCount > 0 && it != meantCells->End(); ++it)
    {
      if (!gotCells->IndexExists(it->Index()))
        incomplete();
      const auto* a = it->Value();
      const auto* b = gotCells->ElementAt(it->Index());
      if (a->GetNumberOfPoints() != b->GetNumberOfPoints() ||
          !std::equal(a->PointIdsBegin(), a->PointIdsEnd(), b->PointIdsBegin()))
        incomplete();
    }
  }
}

// Builds the MetaIO scene directly, so that no extra group object comes first and identifiers stay
// exactly as given; a null id list leaves identifiers unset. Objects read from a file keep their
// placement, name and colour. Written under a temporary name, read back, then moved into place.
template <class TMesh>
void writeScene(const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects, const std::vector<int>* ids,
                bool keepProperties, const std::string& fileName)
{
  using ConverterType = itk::MetaMeshConverter<3, typename TMesh::PixelType, typename TMesh::MeshTraits>;
  checkWritable<TMesh>(objects, fileName);
  MetaScene scene(3);
  scene.BinaryData(false);
  auto converter = ConverterType::New();
  for (size_t i = 0; i < objects.size(); ++i)
  {
    const auto* so = objects[i];
    MetaObject* object = converter->SpatialObjectToMetaObject(so);
    object->BinaryData(false);
    object->SetDoublePrecision(6);
    object->ID(ids != nullptr && i < ids->size() ? (*ids)[i] : -1);
    object->ParentID(-1);
    if (keepProperties)
    {
      const auto& property = so->GetProperty();
      object->Name(property.GetName().c_str());
      object->Color(property.GetRed(), property.GetGreen(), property.GetBlue(), property.GetAlpha());
      const auto* transform = so->GetObjectToParentTransform();
      double matrix[9], offset[3], center[3];
      for (unsigned r = 0; r < 3; ++r)
      {
        for (unsigned c = 0; c < 3; ++c)
          matrix[3 * r + c] = transform->GetMatrix()[r][c];
        offset[r] = transform->GetOffset()[r];
        center[r] = transform->GetCenter()[r];
      }
      object->TransformMatrix(matrix);
      object->Offset(offset);
      object->CenterOfRotation(center);
    }
    scene.AddObject(object);
  }
  TemporaryOutput output(fileName);
  if (!scene.Write(output.Path().c_str()))
    failWrite(fileName, "the file cannot be created");
  checkWrittenScene<TMesh>(output.Path(), objects, fileName);
  if (!output.Commit())
    failWrite(fileName, "the file cannot be moved into place");
}

} // namespace

template <class TMesh>
void WriteMetaMeshScene(const std::vector<const TMesh*>& meshes, const std::vector<int>& ids,
                        const std::string& fileName)
{
  using MeshSOType = itk::MeshSpatialObject<TMesh>;
  std::vector<typename MeshSOType::Pointer> owned;
  std::vector<const MeshSOType*> objects;
  for (const TMesh* mesh : meshes)
  {
    auto so = MeshSOType::New();
    so->SetMesh(const_cast<TMesh*>(mesh));
    so->Update();
    owned.push_back(so);
    objects.push_back(so);
  }
  writeScene<TMesh>(objects, &ids, false, fileName);
}

template <class TMesh>
void WriteMetaMeshObjects(const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects,
                          const std::vector<int>& ids, const std::string& fileName)
{
  writeScene<TMesh>(objects, &ids, true, fileName);
}

template FloatMeshType::Pointer ReadMetaMesh<FloatMeshType>(const std::string&, MeshCheck);
template DoubleMeshType::Pointer ReadMetaMesh<DoubleMeshType>(const std::string&, MeshCheck);
template void WriteMetaMesh<FloatMeshType>(const FloatMeshType*, const std::string&);
template void WriteMetaMesh<DoubleMeshType>(const DoubleMeshType*, const std::string&);
template void WriteMetaMeshScene<FloatMeshType>(const std::vector<const FloatMeshType*>&, const std::vector<int>&, const std::string&);
template void WriteMetaMeshScene<DoubleMeshType>(const std::vector<const DoubleMeshType*>&, const std::vector<int>&, const std::string&);
template std::vector<FloatMeshType::Pointer> ReadAllMetaMeshes<FloatMeshType>(const std::string&);
template std::vector<itk::MeshSpatialObject<FloatMeshType>::Pointer> ReadAllMetaMeshObjects<FloatMeshType>(const std::string&);
template void WriteMetaMeshObjects<FloatMeshType>(const std::vector<const itk::MeshSpatialObject<FloatMeshType>*>&, const std::vector<int>&, const std::string&);
template std::vector<DoubleMeshType::Pointer> ReadAllMetaMeshes<DoubleMeshType>(const std::string&);
template std::vector<itk::MeshSpatialObject<DoubleMeshType>::Pointer> ReadAllMetaMeshObjects<DoubleMeshType>(const std::string&);
template void WriteMetaMeshObjects<DoubleMeshType>(const std::vector<const itk::MeshSpatialObject<DoubleMeshType>*>&, const std::vector<int>&, const std::string&);
template void CheckTriangleMesh<FloatMeshType>(const FloatMeshType*, const std::string&, MeshCheck);
template void CheckTriangleMesh<DoubleMeshType>(const DoubleMeshType*, const std::string&, MeshCheck);

} // namespace shape
