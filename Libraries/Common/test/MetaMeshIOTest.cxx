#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "itkEllipseSpatialObject.h"
#include "itkGroupSpatialObject.h"
#include "itkMeshSpatialObject.h"
#include "itkSpatialObjectWriter.h"
#include "itkTriangleCell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace
{

template <class TMesh>
typename TMesh::Pointer tetrahedron()
{
  auto mesh = TMesh::New();
  const double p[4][3] = {{0, 0, 0}, {1.23456789, 0, 0}, {0, 1, 0}, {0, 0, -1e-7}};
  for (int i = 0; i < 4; ++i)
  {
    typename TMesh::PointType point;
    for (int d = 0; d < 3; ++d)
      point[d] = p[i][d];
    mesh->SetPoint(i, point);
  }
  const unsigned long tri[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  using TriangleType = itk::TriangleCell<typename TMesh::CellType>;
  for (int c = 0; c < 4; ++c)
  {
    typename TMesh::CellAutoPointer cell;
    cell.TakeOwnership(new TriangleType);
    for (int k = 0; k < 3; ++k)
      cell->SetPointId(k, tri[c][k]);
    mesh->SetCell(c, cell);
  }
  return mesh;
}

template <class TMesh>
void expectSameMesh(const TMesh* a, const TMesh* b, double tolerance)
{
  ASSERT_EQ(a->GetNumberOfPoints(), b->GetNumberOfPoints());
  ASSERT_EQ(a->GetNumberOfCells(), b->GetNumberOfCells());
  for (unsigned long i = 0; i < a->GetNumberOfPoints(); ++i)
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(a->GetPoint(i)[d], b->GetPoint(i)[d], tolerance);
  for (unsigned long c = 0; c < a->GetNumberOfCells(); ++c)
  {
    typename TMesh::CellAutoPointer ca, cb;
    a->GetCell(c, ca);
    b->GetCell(c, cb);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(ca->GetPointIds()[k], cb->GetPointIds()[k]);
  }
}

TEST(MetaMeshIO, WritesASceneWhoseFirstObjectIsTheMeshInTextWithSixDigits)
{
  const std::string dir = shapetest::ScratchDir("write");
  auto mesh = tetrahedron<shape::FloatMeshType>();
  shape::WriteMetaMesh<shape::FloatMeshType>(mesh, dir + "/m.meta");
  const std::string text = shapetest::ReadFile(dir + "/m.meta");
  // A scene header, then the mesh object; no group object in between.
  EXPECT_EQ(text.find("ObjectType = Scene"), 0u) << text;
  EXPECT_EQ(text.find("Group"), std::string::npos) << text;
  EXPECT_NE(text.find("ObjectType = Mesh"), std::string::npos);
  EXPECT_NE(text.find("BinaryData = False"), std::string::npos);
  EXPECT_NE(text.find("NPoints = 4"), std::string::npos);
  EXPECT_NE(text.find("NCellTypes = 1"), std::string::npos);
  EXPECT_NE(text.find("CellType = TRI"), std::string::npos);
  // One line per point: identifier and coordinates in six significant digits. ITK 5.2 would write
  // 17 digits unless told otherwise, and ends every point and cell line with a blank.
  EXPECT_NE(text.find("\n1 1.23457 0 0 \n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n3 0 0 -1e-07 \n"), std::string::npos) << text;

  auto back = shape::ReadMetaMesh<shape::FloatMeshType>(dir + "/m.meta");
  expectSameMesh<shape::FloatMeshType>(mesh, back, 1e-5);
  auto asDouble = shape::ReadMetaMesh<shape::DoubleMeshType>(dir + "/m.meta");
  EXPECT_EQ(asDouble->GetNumberOfPoints(), 4u);
  EXPECT_EQ(asDouble->GetNumberOfCells(), 4u);
}

TEST(MetaMeshIO, SceneOfSeveralMeshesKeepsTheirIdentifiers)
{
  const std::string dir = shapetest::ScratchDir("scene");
  auto a = tetrahedron<shape::FloatMeshType>();
  auto b = tetrahedron<shape::FloatMeshType>();
  shape::WriteMetaMeshScene<shape::FloatMeshType>({a, b}, {5, 7}, dir + "/s.meta");
  const std::string text = shapetest::ReadFile(dir + "/s.meta");
  EXPECT_NE(text.find("NObjects = 2"), std::string::npos) << text;
  EXPECT_NE(text.find("ID = 5"), std::string::npos);
  EXPECT_NE(text.find("ID = 7"), std::string::npos);
  EXPECT_EQ(shape::ReadAllMetaMeshes<shape::FloatMeshType>(dir + "/s.meta").size(), 2u);
  // The first mesh of the scene is what a single read takes.
  EXPECT_EQ(shape::ReadMetaMesh<shape::FloatMeshType>(dir + "/s.meta")->GetNumberOfPoints(), 4u);
}

// MetaIO does not report a write cut short: the writer reads its file back, refuses an incomplete
// one and leaves nothing under the final name, whether the cut falls in the header, the points or
// the last line end.
TEST(MetaMeshIO, WriteCutShortByAFileSizeLimitFailsAndLeavesNothing)
{
  const std::string dir = shapetest::ScratchDir("limit");
  auto mesh = tetrahedron<shape::FloatMeshType>();
  const std::string whole = dir + "/whole.meta";
  shape::WriteMetaMesh<shape::FloatMeshType>(mesh, whole);
  const long long size = static_cast<long long>(shapetest::ReadFile(whole).size());
  std::filesystem::remove(whole);
  const std::string target = dir + "/m.meta";
  auto write = [&] {
    try
    {
      shape::WriteMetaMesh<shape::FloatMeshType>(mesh, target);
      return 0;
    }
    catch (const itk::ExceptionObject& e)
    {
      return std::string(e.GetDescription()).find("cannot write Meta mesh file \"" + target + "\"") == 0 ? 1 : 2;
    }
  };
  for (const long long limit : {0LL, 100LL, size / 2, size - 2, size - 1})
  {
    SCOPED_TRACE(limit);
    EXPECT_EQ(shapetest::InChildWithFileSizeLimit(limit, write), 1);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  EXPECT_EQ(shapetest::InChildWithFileSizeLimit(size, write), 0);
  expectSameMesh<shape::FloatMeshType>(mesh, shape::ReadMetaMesh<shape::FloatMeshType>(target), 1e-5);
}

TEST(MetaMeshIO, RefusesToWriteACoordinateThatIsNotANumber)
{
  const std::string dir = shapetest::ScratchDir("nan");
  auto mesh = tetrahedron<shape::DoubleMeshType>();
  auto point = mesh->GetPoint(2);
  point[1] = std::numeric_limits<double>::quiet_NaN();
  mesh->SetPoint(2, point);
  try
  {
    shape::WriteMetaMesh<shape::DoubleMeshType>(mesh, dir + "/m.meta");
    ADD_FAILURE() << "written";
  }
  catch (const itk::ExceptionObject& e)
  {
    EXPECT_NE(std::string(e.GetDescription()).find("point 2 of mesh 0 has a coordinate that is not a finite number"),
              std::string::npos)
      << e.GetDescription();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST(MetaMeshIO, RefusesMalformedFiles)
{
  const std::string dir = shapetest::ScratchDir("refuse");
  shape::WriteMetaMesh<shape::FloatMeshType>(tetrahedron<shape::FloatMeshType>(), dir + "/good.meta");
  const std::string good = shapetest::ReadFile(dir + "/good.meta");
  {
    auto ellipse = itk::EllipseSpatialObject<3>::New();
    ellipse->SetRadiusInObjectSpace(2.0);
    auto writer = itk::SpatialObjectWriter<3>::New();
    writer->SetInput(ellipse);
    writer->SetFileName(dir + "/ellipse.meta");
    writer->Update();
  }
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case
  {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
    {"missing.meta", "", "cannot be read"},
    {"gap.meta", edited("\n2 0 1 0 \n", "\n5 0 1 0 \n"), "point identifiers"},
    {"badtri.meta", edited("\n3 1 2 3 \n", "\n3 1 2 9 \n"), "names point 9"},
    // The first index past the end: points are 0 to 3.
    {"pointcount.meta", edited("\n3 1 2 3 \n", "\n3 1 2 4 \n"), "cell 3 names point 4, which does not exist"},
    {"ellipse.meta", "", "not a triangle mesh"},
    {"garbage.meta", "this is no meta file\n", "is not a \"Key = value\" header line"},
    // Counts larger than the lists: the library's reader would loop forever or read a cut list.
    {"morepoints.meta", edited("NPoints = 4", "NPoints = 5"), "point list holds 16 of the 20 numbers"},
    {"morecells.meta", edited("NCells = 4", "NCells = 6"), "cell list holds 16 of the 24 numbers"},
    {"cutshort.meta", good.substr(0, good.find("\n2 0 1 0 \n") + 1), "point list holds 8 of the 16 numbers"},
    // VTK's filters follow a triangle with a repeated corner into nothing.
    {"repeat.meta", edited("\n3 1 2 3 ", "\n3 1 3 3 "), "triangle 3 names point 3 twice"},
    // The spacing is applied in double precision; the meshes travel in single precision.
    {"spacing1e39.meta", edited("ElementSpacing = 1 1 1", "ElementSpacing = 1e39 1 1"),
     "ElementSpacing 1e+39 1 1 takes point 1 beyond the range of single-precision numbers"},
    {"spacing1e-50.meta", edited("ElementSpacing = 1 1 1", "ElementSpacing = 1 1e-50 1"),
     "ElementSpacing 1 1e-50 1 shrinks the mesh along y to nothing"},
    {"spacing0.meta", edited("ElementSpacing = 1 1 1", "ElementSpacing = 1 1 0"), "shrinks the mesh along z"},
  };
  for (auto& c : cases)
  {
    const std::string path = dir + "/" + c.name;
    if (!c.text.empty())
      shapetest::WriteFile(path, c.text);
    try
    {
      shape::ReadMetaMesh<shape::FloatMeshType>(path);
      ADD_FAILURE() << c.name << " was accepted";
    }
    catch (const itk::ExceptionObject& e)
    {
      EXPECT_NE(std::string(e.GetDescription()).find(c.message), std::string::npos) << c.name << ": " << e.GetDescription();
    }
  }
}

} // namespace

namespace
{

// Meshes as the library's own writer stores them: text or binary, with point data, cell data and
// cell links, two meshes in one scene under a group. Every one is read back whole.
TEST(MetaMeshIO, ReadsWhatTheLibraryWrites)
{
  using MeshType = shape::FloatMeshType;
  const std::string dir = shapetest::ScratchDir("library");
  for (bool binary : {false, true})
    for (bool extras : {false, true})
    {
      SCOPED_TRACE(std::string(binary ? "binary" : "text") + (extras ? " with data" : ""));
      auto group = itk::GroupSpatialObject<3>::New();
      std::vector<MeshType::Pointer> meshes;
      for (int m = 0; m < 2; ++m)
      {
        auto mesh = tetrahedron<MeshType>();
        if (extras)
        {
          for (unsigned long i = 0; i < 4; ++i)
            mesh->SetPointData(i, 0.5f * i + m);
          for (unsigned long c = 0; c < 4; ++c)
            mesh->SetCellData(c, 2.0f * c);
          mesh->BuildCellLinks();
        }
        auto so = itk::MeshSpatialObject<MeshType>::New();
        so->SetMesh(mesh);
        so->SetId(m + 1);
        so->Update();
        group->AddChild(so);
        meshes.push_back(mesh);
      }
      auto writer = itk::SpatialObjectWriter<3, float, MeshType::MeshTraits>::New();
      writer->SetInput(group);
      writer->SetBinaryPoints(binary);
      const std::string file = dir + "/scene" + std::to_string(binary) + std::to_string(extras) + ".meta";
      writer->SetFileName(file);
      writer->Update();

      const auto objects = shape::ReadAllMetaMeshObjects<MeshType>(file);
      ASSERT_EQ(objects.size(), 2u);
      for (int m = 0; m < 2; ++m)
      {
        expectSameMesh<MeshType>(meshes[m], objects[m]->GetMesh(), 1e-5);
        if (extras)
        {
          float value = 0;
          ASSERT_TRUE(objects[m]->GetMesh()->GetPointData(3, &value));
          EXPECT_FLOAT_EQ(value, 1.5f + m);
        }
      }
      // A single read takes the file's first object, which must be a mesh: here the group.
      EXPECT_THROW(shape::ReadMetaMesh<MeshType>(file), itk::ExceptionObject);
      auto single = itk::SpatialObjectWriter<3, float, MeshType::MeshTraits>::New();
      single->SetInput(group->GetChildren(0)->front());
      single->SetBinaryPoints(binary);
      single->SetFileName(file + ".single.meta");
      single->Update();
      expectSameMesh<MeshType>(meshes[0], shape::ReadMetaMesh<MeshType>(file + ".single.meta"), 1e-5);
      EXPECT_EQ(shape::ReadMetaMesh<shape::DoubleMeshType>(file + ".single.meta")->GetNumberOfPoints(), 4u);
    }
}

// A mesh without point data followed by one with it, as the library's writer stores them: read
// from the whole file the library would take the second mesh's data for the first's; each mesh
// is read from its own bytes and keeps its own. Within one mesh, a section out of its place is
// still refused: the library would find it where the mesh has none.
TEST(MetaMeshIO, EachMeshKeepsItsOwnSections)
{
  const std::string dir = shapetest::ScratchDir("sections");
  using MeshType = shape::FloatMeshType;
  auto plain = tetrahedron<MeshType>();
  auto withData = tetrahedron<MeshType>();
  for (unsigned long i = 0; i < 4; ++i)
    withData->SetPointData(i, 1.0f + i);
  auto group = itk::GroupSpatialObject<3>::New();
  for (auto* mesh : {plain.GetPointer(), withData.GetPointer(), plain.GetPointer()})
  {
    auto so = itk::MeshSpatialObject<MeshType>::New();
    so->SetMesh(mesh);
    so->Update();
    group->AddChild(so);
  }
  auto writer = itk::SpatialObjectWriter<3, float, MeshType::MeshTraits>::New();
  writer->SetInput(group);
  writer->SetFileName(dir + "/mixed.meta");
  writer->Update();
  const auto objects = shape::ReadAllMetaMeshObjects<MeshType>(dir + "/mixed.meta");
  ASSERT_EQ(objects.size(), 3u);
  for (std::size_t m = 0; m < 3; ++m)
  {
    expectSameMesh<MeshType>(plain, objects[m]->GetMesh(), 1e-5);
    EXPECT_EQ(objects[m]->GetMesh()->GetPointData()->Size(), m == 1 ? 4u : 0u) << "mesh " << m;
  }
  float value = 0;
  ASSERT_TRUE(objects[1]->GetMesh()->GetPointData(3, &value));
  EXPECT_EQ(value, 4.0f);

  // Cell data whose bytes read as a "NPointData" line: a mesh without point data would take it.
  shape::WriteMetaMesh<MeshType>(plain, dir + "/plain.meta");
  std::string text = shapetest::ReadFile(dir + "/plain.meta");
  const std::string hidden = "NPointData = 1\n"; // 15 bytes, and one more: two entries of 8
  text += "NCellData = 2\nCellDataSize = 16\nCellData = \n" + hidden + "\n\n";
  shapetest::WriteFile(dir + "/hidden.meta", text);
  try
  {
    shape::ReadAllMetaMeshObjects<MeshType>(dir + "/hidden.meta");
    ADD_FAILURE() << "accepted";
  }
  catch (const itk::ExceptionObject& e)
  {
    EXPECT_NE(std::string(e.GetDescription()).find("\"PointData\" line further on would be read into this mesh"),
              std::string::npos)
      << e.GetDescription();
  }
}

} // namespace
