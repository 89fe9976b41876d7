/*
 * Runs the built Brissel program on small scenes and judges it by its exit code, its printed text
 * and the file it leaves. The fixture writes two input scenes of two triangles each into a scratch
 * folder before every test, and the tests add special inputs or edit the text of one. Results are
 * checked both as raw text, for identifiers and parent links, and through the mesh reader, for
 * geometry, properties and point data. Each triangle sits at its own offset, so a mesh read back
 * can be traced to its source.
 */
#include "MetaMeshIO.h"
#include "TestUtil.h"

#include "itkTriangleCell.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <regex>

namespace
{

using MeshType = shape::FloatMeshType;
using shapetest::Program;

// Builds one triangle whose point i is the offset in every coordinate plus 1 along axis i. With
// offset 30 the points are (31,30,30), (30,31,30) and (30,30,31), so a single coordinate tells
// which mesh was read.
MeshType::Pointer triangle(double offset)
{
  auto mesh = MeshType::New();
  for (unsigned long i = 0; i < 3; ++i)
  {
    MeshType::PointType p;
    p.Fill(offset);
    p[i] += 1.0;
    mesh->SetPoint(i, p);
  }
  MeshType::CellAutoPointer cell;
  // The auto pointer owns the new cell until SetCell hands it to the mesh, so nothing here deletes
  // it.
  cell.TakeOwnership(new itk::TriangleCell<MeshType::CellType>);
  for (int k = 0; k < 3; ++k)
    cell->SetPointId(k, k);
  mesh->SetCell(0, cell);
  return mesh;
}

// The object identifiers as the written file holds them, in file order.
std::vector<int> writtenIds(const std::string& file)
{
  const std::string text = shapetest::ReadFile(file);
  std::vector<int> ids;
  // The newline before ID keeps lines such as "ParentID = 3" from matching. Each match also
  // consumes its closing newline, so this relies on identifier lines not following one another
  // directly.
  const std::regex id("\nID = (-?[0-9]+)\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator(); ++it)
    ids.push_back(std::stoi((*it)[1]));
  return ids;
}

struct BrisselFixture : testing::Test
{
  void SetUp() override
  {
    // The folder is named after the running test, so tests do not share their files.
    dir = shapetest::ScratchDir(testing::UnitTest::GetInstance()->current_test_info()->name());
    auto a = triangle(0), b = triangle(10), c = triangle(20), d = triangle(30);
    // The four identifiers all differ, which lets the expected lists show both the order of the
    // meshes and which file each came from.
    shape::WriteMetaMeshScene<MeshType>({a, b}, {3, 4}, dir + "/one.meta");
    shape::WriteMetaMeshScene<MeshType>({c, d}, {8, 9}, dir + "/two.meta");
  }
  // Runs Brissel on the two fixture scenes; the extra words follow the three file names, where the
  // program looks for its identifier options.
  shapetest::RunResult brissel(std::vector<std::string> extra)
  {
    std::vector<std::string> argv{Program("Brissel"), dir + "/one.meta", dir + "/two.meta", dir + "/out.meta"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return shapetest::Run(argv);
  }
  std::string dir;
};

TEST_F(BrisselFixture, IdentifierOptions)
{
  struct Case
  {
    std::vector<std::string> extra;
    // Expected identifiers in scene order: the two meshes of one.meta, then the two of two.meta.
    std::vector<int> ids;
  } cases[] = {
    {{}, {3, 4, 8, 9}},
    {{"-combineids"}, {1, 2, 3, 4}},
    {{"-id1", "5"}, {5, 5, 8, 9}},
    {{"-id2", "7"}, {3, 4, 7, 7}},
    {{"-id1", "5", "-id2", "7"}, {5, 5, 7, 7}},
    {{"-id2", "7", "-id1", "5"}, {5, 5, 7, 7}},
    {{"-id1", "5", "-x", "3"}, {5, 5, 8, 9}},
    {{"-id1", "5", "-id1", "6"}, {6, 6, 8, 9}},
  };
  for (auto& c : cases)
  {
    // Without this, a run that wrote nothing could pass on the file left by the previous case.
    std::remove((dir + "/out.meta").c_str());
    auto r = brissel(c.extra);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(writtenIds(dir + "/out.meta"), c.ids) << testing::PrintToString(c.extra);
    EXPECT_EQ(r.out, "Number of objects in the file: 4\nincluding\n2 mesh(es) from the first file and \n"
                     "2 mesh(es) from the second file.\n");
    auto meshes = shape::ReadAllMetaMeshes<MeshType>(dir + "/out.meta");
    ASSERT_EQ(meshes.size(), 4u);
    // Point 0 of the triangle with offset 30 is (31,30,30), so a y of 30 shows that the last mesh
    // is the second one of the second file.
    EXPECT_FLOAT_EQ(meshes[3]->GetPoint(0)[1], 30.0f);
  }
}

TEST_F(BrisselFixture, MeshesKeepTheirPlacementNameAndColour)
{
  // Give the second mesh of the first file a placement, a name and a colour in the file's text.
  std::string text = shapetest::ReadFile(dir + "/one.meta");
  // The identifier 4 singles out the second mesh, since the first one carries 3.
  const std::string secondObject = "ObjectType = Mesh\nNDims = 3\nID = 4\n";
  const auto at = text.find(secondObject);
  ASSERT_NE(at, std::string::npos) << text;
  text.insert(at + secondObject.size(), "Name = hippocampus\nColor = 1 0 0 1\n");
  // The search starts at the second object so that the first mesh's offset line is not the one
  // changed. The position is still valid after the insertion, which happened behind it.
  const auto offset = text.find("Offset = 0 0 0", at);
  ASSERT_NE(offset, std::string::npos);
  // 14 is the length of "Offset = 0 0 0"; the replacement is one character longer.
  text.replace(offset, 14, "Offset = 10 0 0");
  shapetest::WriteFile(dir + "/one.meta", text);

  ASSERT_EQ(brissel({}).exitCode, 0);
  auto objects = shape::ReadAllMetaMeshObjects<MeshType>(dir + "/out.meta");
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[1]->GetProperty().GetName(), "hippocampus");
  EXPECT_EQ(objects[1]->GetProperty().GetRed(), 1.0);
  EXPECT_EQ(objects[1]->GetProperty().GetGreen(), 0.0);
  EXPECT_EQ(objects[1]->GetObjectToParentTransform()->GetOffset()[0], 10.0);
  // Object 2 is the first mesh of the second file; its zero offset shows that the placement did
  // not spread to a neighbour.
  EXPECT_EQ(objects[2]->GetObjectToParentTransform()->GetOffset()[0], 0.0);
  // Every copied object stands on its own in the new scene.
  const std::string written = shapetest::ReadFile(dir + "/out.meta");
  EXPECT_EQ(written.find("ParentID"), std::string::npos) << written;
}

// A full disk (here a file-size limit) that cuts the scene: the join fails and leaves nothing.
TEST_F(BrisselFixture, SceneCutShortFailsAndLeavesNothing)
{
  // A complete run first gives the full size of the scene, from which the limits are taken:
  // nothing, half, and all but the last byte. The last one catches a check that would miss a
  // single lost byte.
  ASSERT_EQ(brissel({}).exitCode, 0);
  const long long size = static_cast<long long>(shapetest::ReadFile(dir + "/out.meta").size());
  std::remove((dir + "/out.meta").c_str());
  shapetest::ExpectCutWritesFail({Program("Brissel"), dir + "/one.meta", dir + "/two.meta", dir + "/out.meta"},
                                 {dir + "/out.meta"}, {0, size / 2, size - 1});
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.meta"));
}

TEST_F(BrisselFixture, InvalidOptionsWriteNothing)
{
  struct Case
  {
    std::vector<std::string> extra;
    // Exact output expected; both cases exit with 0, so only the message and the absent file
    // reveal the refusal.
    const char* printed;
  } cases[] = {
    {{"-combine"}, "invalid options\n"},
    {{"-id1", "5", "-id2"}, "invalid number of arguments\n"},
  };
  for (auto& c : cases)
  {
    auto r = brissel(c.extra);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, c.printed);
    EXPECT_FALSE(shapetest::FileExists(dir + "/out.meta"));
  }
  // One file name makes argc 2, below the minimum of 4, so the usage is printed.
  auto usage = shapetest::Run({Program("Brissel"), dir + "/one.meta"});
  EXPECT_EQ(usage.exitCode, 0);
  EXPECT_EQ(usage.out,
            " use: ... FileToLoad1 FileToLoad2 FileToWriteTo [IdOptions]\n"
            " IdOptions:\n"
            "      -combineids                  set a different Id to each mesh in the new file  \n"
            "      -id1 [value]                 set the ids of the objects from file1 to value  \n"
            "      -id2 [value]                 set the ids of the objects from file2 to value  \n"
            "      -id1 [value1] -id2 [value2]  set the ids of the objects from file1 to value1 and the ones from file2 to "
            "value2 \n"
            "\n"
            " exemple: Brissel File1 File2 File3 -id1 5 -id2 7   \n"
            " copies the objects from File1 and File2 into File3 and \n"
            "      sets the ids of the objects from File1 to 5 and the ones from File2 to 7 \n"
            "\n"
            "\n");
  // More than seven arguments also print the usage and write nothing.
  auto tooMany = brissel({"-id1", "1", "-id2", "2", "x"});
  EXPECT_EQ(tooMany.exitCode, 0);
  EXPECT_EQ(tooMany.out, usage.out);
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.meta"));
  // A missing input is a read failure, not a usage matter, and so exits with 1.
  auto missing = shapetest::Run({Program("Brissel"), dir + "/none.meta", dir + "/two.meta", dir + "/out.meta"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_FALSE(shapetest::FileExists(dir + "/out.meta"));
}

// Meshes with point data and meshes without, in either order: joined, and every mesh keeps its
// own point data (its own read-back once refused such a scene and blamed the disk).
TEST_F(BrisselFixture, JoinsMeshesWithAndWithoutPointData)
{
  auto data = triangle(40);
  // The values are 0.25, 0.5 and 0.75, which a float holds exactly, so the read-back can be
  // compared without a tolerance.
  for (unsigned long i = 0; i < 3; ++i)
    data->SetPointData(i, 0.25f * (i + 1));
  shape::WriteMetaMesh<MeshType>(data, dir + "/data.meta");
  struct Case
  {
    const char* first;
    const char* second;
    // One entry per mesh of the joined scene, in output order; its length is also the expected
    // number of meshes.
    std::vector<bool> hasData;
  } cases[] = {
    {"one.meta", "data.meta", {false, false, true}},
    {"data.meta", "one.meta", {true, false, false}},
  };
  for (auto& c : cases)
  {
    SCOPED_TRACE(c.first);
    std::remove((dir + "/out.meta").c_str());
    auto r = shapetest::Run({Program("Brissel"), dir + "/" + c.first, dir + "/" + c.second, dir + "/out.meta"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const auto meshes = shape::ReadAllMetaMeshes<MeshType>(dir + "/out.meta");
    ASSERT_EQ(meshes.size(), c.hasData.size());
    for (std::size_t m = 0; m < meshes.size(); ++m)
    {
      ASSERT_EQ(meshes[m]->GetPointData()->Size(), c.hasData[m] ? 3u : 0u) << "mesh " << m;
      if (c.hasData[m])
      {
        float value = 0;
        ASSERT_TRUE(meshes[m]->GetPointData(2, &value));
        EXPECT_EQ(value, 0.75f);
        // Point 0 of the triangle with offset 40 has x = 41, so the data is still attached to the
        // mesh it came with.
        EXPECT_EQ(meshes[m]->GetPoint(0)[0], 41.0f);
      }
    }
  }
}

// Inputs that crashed Brissel (an object without points) or gave an empty scene with exit 0 (a
// folder, an empty file): refused, nothing written.
TEST_F(BrisselFixture, UnreadableInputsWriteNothing)
{
  // A well-formed header that declares zero points, so the refusal has to come from the content
  // and not from the syntax.
  shapetest::WriteFile(dir + "/nopoints.meta", "ObjectType = Mesh\nNDims = 3\nPointType = MET_FLOAT\nPointDataType = MET_FLOAT\n"
                                               "CellDataType = MET_FLOAT\nNCellTypes = 1\nPointDim = ID x y ...\n"
                                               "NPoints = 0\nPoints = \n");
  shapetest::WriteFile(dir + "/empty.meta", "");
  shapetest::Run({"mkdir", "-p", dir + "/folder.meta"});
  for (const char* input : {"nopoints.meta", "empty.meta", "folder.meta"})
  {
    auto r = shapetest::Run({Program("Brissel"), dir + "/" + input, dir + "/two.meta", dir + "/out.meta"}, "", 30);
    EXPECT_EQ(r.exitCode, 1) << input << r.out;
    // The message on standard output must name the offending file; the second input is valid in
    // every case.
    EXPECT_NE(r.out.find(input), std::string::npos) << r.out;
    EXPECT_FALSE(shapetest::FileExists(dir + "/out.meta")) << input;
  }
}

} // namespace
