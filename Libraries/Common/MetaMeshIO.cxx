#include "MetaMeshIO.h"
#include "MetaObjectFileCheck.h"
#include "OutputFile.h"

#include "itkMeshSpatialObject.h"
#include "itkMetaMeshConverter.h"
#include "itkSpatialObjectWriter.h"
#include "itkTriangleCell.h"
#include "metaEllipse.h"
#include "metaGroup.h"
#include "metaMesh.h"
#include "metaScene.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <memory>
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

using ObjectList = std::vector<std::unique_ptr<MetaObject>>;

// The library reads one object from its own bytes alone: read from the whole file, a mesh that
// lacks point data (or cell data, or cell links) would take those of a later mesh.
std::unique_ptr<MetaObject> readObject(const std::string& bytes, const MetaObjectExtent& extent,
                                       const std::string& fileName)
{
  std::unique_ptr<MetaObject> object;
  if (extent.type == "Mesh")
    object = std::make_unique<MetaMesh>();
  else if (extent.type == "Group")
    object = std::make_unique<MetaGroup>();
  else
    object = std::make_unique<MetaEllipse>();
  // The library's reader takes a file stream; this one reads from the object's bytes in memory
  // (the stream operations go through the buffer set here, never through a file).
  std::stringbuf buffer(bytes.substr(extent.begin, extent.end - extent.begin), std::ios::in);
  std::ifstream in;
  in.std::basic_ios<char>::rdbuf(&buffer);
  in.clear();
  if (!object->ReadStream(3, &in))
    fail(fileName, "cannot be read");
  return object;
}

// Every object of a Meta object file, in file order, after checking the file (see
// MetaObjectFileCheck.h).
ObjectList readObjects(const std::string& fileName)
{
  std::string bytes;
  std::vector<MetaObjectExtent> extents;
  const std::string problem = MetaObjectFileProblem(fileName, bytes, extents);
  if (!problem.empty())
    fail(fileName, problem);
  ObjectList objects;
  for (const auto& extent : extents)
    objects.push_back(readObject(bytes, extent, fileName));
  return objects;
}

// The library's converter multiplies every coordinate by the object's ElementSpacing in double
// precision; the meshes then travel in single precision (VTK's points, the text writers). A
// spacing that takes a coordinate beyond that range, or shrinks an extent of the mesh to nothing
// there, is refused.
void checkSpacing(const MetaMesh* object, const std::string& fileName, const std::string& label)
{
  double spacing[3];
  for (int d = 0; d < 3; ++d)
    spacing[d] = object->ElementSpacing(d);
  auto spacingText = [&] {
    std::ostringstream text;
    text << "ElementSpacing " << spacing[0] << " " << spacing[1] << " " << spacing[2];
    return text.str();
  };
  double rawLow[3], rawHigh[3], low[3], high[3];
  for (int d = 0; d < 3; ++d)
    rawLow[d] = low[d] = HUGE_VAL, rawHigh[d] = high[d] = -HUGE_VAL;
  for (const auto* point : object->GetPoints())
    for (int d = 0; d < 3; ++d)
    {
      const double raw = point->m_X[d];
      if (!std::isfinite(raw))
        continue; // refused as such once converted
      const double scaled = raw * spacing[d];
      if (!(std::fabs(scaled) <= FLT_MAX))
      {
        std::ostringstream text;
        text << label << ": " << spacingText() << " takes point " << point->m_Id
             << " beyond the range of single-precision numbers";
        fail(fileName, text.str());
      }
      const double single = static_cast<float>(scaled);
      rawLow[d] = std::min(rawLow[d], raw);
      rawHigh[d] = std::max(rawHigh[d], raw);
      low[d] = std::min(low[d], single);
      high[d] = std::max(high[d], single);
    }
  for (int d = 0; d < 3; ++d)
    if (rawHigh[d] > rawLow[d] && !(static_cast<float>(high[d] - low[d]) >= FLT_MIN))
      fail(fileName, label + ": " + spacingText() + " shrinks the mesh along " + "xyz"[d] +
                       " to nothing in single precision");
}

// The value of one point-data or cell-data entry of the library's mesh, whatever its stored type.
template <class T>
bool dataValue(MeshDataBase* data, T& value)
{
  auto take = [&](auto* typed) {
    if (typed != nullptr)
      value = static_cast<T>(typed->m_Data);
    return typed != nullptr;
  };
  return take(dynamic_cast<MeshData<char>*>(data)) || take(dynamic_cast<MeshData<unsigned char>*>(data)) ||
         take(dynamic_cast<MeshData<short>*>(data)) || take(dynamic_cast<MeshData<unsigned short>*>(data)) ||
         take(dynamic_cast<MeshData<int>*>(data)) || take(dynamic_cast<MeshData<unsigned int>*>(data)) ||
         take(dynamic_cast<MeshData<long>*>(data)) || take(dynamic_cast<MeshData<unsigned long>*>(data)) ||
         take(dynamic_cast<MeshData<float>*>(data)) || take(dynamic_cast<MeshData<double>*>(data));
}

// Converts one mesh object of a read scene. The library's converter takes point and cell data to
// be of the mesh's own pixel type whatever the file says, so those are taken out first and
// converted here by their real type. Repeated point or cell identifiers (which the converter would
// silently merge) are refused.
template <class TMesh>
typename itk::MeshSpatialObject<TMesh>::Pointer convertMesh(MetaMesh* object, const std::string& fileName,
                                                             const std::string& label)
{
  using ConverterType = itk::MetaMeshConverter<3, typename TMesh::PixelType, typename TMesh::MeshTraits>;
  using MeshSOType = itk::MeshSpatialObject<TMesh>;
  std::list<MeshDataBase*> pointData, cellData;
  pointData.swap(object->GetPointData());
  cellData.swap(object->GetCellData());
  struct Release
  {
    std::list<MeshDataBase*>& points;
    std::list<MeshDataBase*>& cells;
    ~Release()
    {
      for (auto* list : {&points, &cells})
        for (MeshDataBase* d : *list)
          delete d;
    }
  } release{pointData, cellData};

  checkSpacing(object, fileName, label);
  std::size_t cells = 0;
  for (int type = 0; type < MET_NUM_CELL_TYPES; ++type)
    cells += object->GetCells(static_cast<MET_CellGeometry>(type)).size();
  const std::size_t points = object->GetPoints().size();

  auto converter = ConverterType::New();
  const auto converted = converter->MetaObjectToSpatialObject(object);
  typename MeshSOType::Pointer so = dynamic_cast<MeshSOType*>(converted.GetPointer());
  if (so.IsNull() || so->GetMesh() == nullptr)
    fail(fileName, label + " cannot be converted to a mesh");
  TMesh* mesh = so->GetMesh();
  if (mesh->GetNumberOfPoints() != points)
    fail(fileName, label + ": point identifiers repeat");
  if (mesh->GetNumberOfCells() != cells)
    fail(fileName, label + ": cell identifiers repeat");
  for (MeshDataBase* d : pointData)
  {
    typename TMesh::PixelType value{};
    if (dataValue(d, value))
      mesh->SetPointData(static_cast<typename TMesh::PointIdentifier>(d->m_Id), value);
  }
  for (MeshDataBase* d : cellData)
  {
    typename TMesh::CellPixelType value{};
    if (dataValue(d, value))
      mesh->SetCellData(static_cast<typename TMesh::CellIdentifier>(d->m_Id), value);
  }
  return so;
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
    const auto& p = it->Value();
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
    {
      std::ostringstream text;
      text << "point " << id << " has a coordinate that is not a finite number";
      fail(fileName, text.str());
    }
  }
  if (mesh->GetCells() == nullptr)
    return;
  for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
  {
    const auto* cell = it->Value();
    if (check == MeshCheck::Triangles && cell->GetType() != itk::CellGeometryEnum::TRIANGLE_CELL)
    {
      std::ostringstream text;
      text << "cell " << it->Index() << " is not a triangle";
      fail(fileName, text.str());
    }
    for (auto p = cell->PointIdsBegin(); p != cell->PointIdsEnd(); ++p)
    {
      if (*p >= numberOfPoints)
      {
        std::ostringstream text;
        text << "cell " << it->Index() << " names point " << *p << ", which does not exist";
        fail(fileName, text.str());
      }
      // A triangle with a repeated corner has no area and no normal; VTK's filters follow its
      // edges into nothing.
      if (check == MeshCheck::Triangles && std::find(cell->PointIdsBegin(), p, *p) != p)
      {
        std::ostringstream text;
        text << "triangle " << it->Index() << " names point " << *p << " twice";
        fail(fileName, text.str());
      }
    }
  }
}

template <class TMesh>
std::vector<typename itk::MeshSpatialObject<TMesh>::Pointer> ReadAllMetaMeshObjects(const std::string& fileName)
{
  // Read through MetaIO's scene directly: the library's scene reader drops the placement of every
  // object after the first when it hangs them below it.
  using MeshSOType = itk::MeshSpatialObject<TMesh>;
  using TransformType = typename MeshSOType::TransformType;
  const ObjectList list = readObjects(fileName);

  // An object's placement is relative to its parent's: compose up to the scene.
  std::map<int, const MetaObject*> byId;
  for (const auto& object : list)
    if (object->ID() >= 0)
      byId.emplace(object->ID(), object.get());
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
  int number = 0;
  for (const auto& owned : list)
  {
    MetaObject* object = owned.get();
    ++number;
    auto* metaMesh = dynamic_cast<MetaMesh*>(object);
    if (metaMesh == nullptr)
      continue;
    const std::string label = "object " + std::to_string(number);
    auto so = convertMesh<TMesh>(metaMesh, fileName, label);
    CheckTriangleMesh<TMesh>(so->GetMesh(), fileName + " (" + label + ")", MeshCheck::PointIds);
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
  const ObjectList list = readObjects(fileName);
  // The first object directly below the scene: one whose parent is not in the file.
  std::set<int> ids;
  for (const auto& object : list)
    ids.insert(object->ID());
  MetaObject* first = nullptr;
  for (const auto& object : list)
    if (object->ParentID() < 0 || object->ParentID() == object->ID() || ids.count(object->ParentID()) == 0)
    {
      first = object.get();
      break;
    }
  if (first == nullptr)
    fail(fileName, "holds no object");
  auto* metaMesh = dynamic_cast<MetaMesh*>(first);
  if (metaMesh == nullptr)
    fail(fileName, "its first object is not a triangle mesh");
  typename TMesh::Pointer mesh = convertMesh<TMesh>(metaMesh, fileName, "the mesh")->GetMesh();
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

// What no reader would take back is not written: a coordinate that is not a finite number (points
// are written in text), and a mesh without cells (the library then writes no cell list at all).
template <class TMesh>
void checkWritable(const std::vector<const itk::MeshSpatialObject<TMesh>*>& objects, const std::string& fileName)
{
  for (size_t i = 0; i < objects.size(); ++i)
  {
    const TMesh* mesh = objects[i]->GetMesh();
    if (mesh == nullptr || mesh->GetNumberOfCells() == 0)
      failWrite(fileName, "mesh " + std::to_string(i) + " holds no triangles");
    if (mesh->GetPoints() == nullptr)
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

// True when both hold the same data values (point or cell data, written in binary, so exactly).
template <class TContainer>
bool sameData(const TContainer* meant, const TContainer* got)
{
  const auto size = [](const TContainer* c) { return c == nullptr ? 0 : c->Size(); };
  if (size(meant) != size(got))
    return false;
  if (size(meant) == 0)
    return true;
  for (auto it = meant->Begin(); it != meant->End(); ++it)
  {
    if (!got->IndexExists(it->Index()))
      return false;
    const auto a = it->Value(), b = got->ElementAt(it->Index());
    if (!(a == b) && !(a != a && b != b)) // NaN stays NaN
      return false;
  }
  return true;
}

// True when `got` holds the points of `meant` (to the six significant digits a file holds), the
// same cells and the same point and cell data.
template <class TMesh>
bool sameMesh(const TMesh* meant, const TMesh* got)
{
  if (!sameData(meant->GetPointData(), got->GetPointData()) || !sameData(meant->GetCellData(), got->GetCellData()))
    return false;
  if (meant->GetNumberOfPoints() != got->GetNumberOfPoints() || meant->GetNumberOfCells() != got->GetNumberOfCells())
    return false;
  if (meant->GetPoints() != nullptr)
    for (auto it = meant->GetPoints()->Begin(); it != meant->GetPoints()->End(); ++it)
    {
      typename TMesh::PointType q;
      if (!got->GetPoint(it->Index(), &q))
        return false;
      for (unsigned c = 0; c < 3; ++c)
        if (!(std::abs(double(q[c]) - double(it->Value()[c])) <= 1e-5 * std::abs(double(it->Value()[c])) + 1e-30))
          return false;
    }
  if (meant->GetCells() != nullptr)
    for (auto it = meant->GetCells()->Begin(); it != meant->GetCells()->End(); ++it)
    {
      typename TMesh::CellAutoPointer cell;
      if (!got->GetCell(it->Index(), cell) || cell->GetNumberOfPoints() != it->Value()->GetNumberOfPoints() ||
          !std::equal(it->Value()->PointIdsBegin(), it->Value()->PointIdsEnd(), cell->PointIdsBegin()))
        return false;
    }
  return true;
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
  catch (const itk::ExceptionObject& e)
  {
    failWrite(fileName, std::string("the file written does not read back (is the disk full?): ") + e.GetDescription());
  }
  if (read.size() != objects.size())
    failWrite(fileName, "the file written is incomplete (is the disk full?)");
  for (size_t i = 0; i < objects.size(); ++i)
    if (!sameMesh<TMesh>(objects[i]->GetMesh(), read[i]->GetMesh()))
      failWrite(fileName, "the file written is incomplete (is the disk full?)");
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
