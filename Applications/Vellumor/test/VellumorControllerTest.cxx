// The controller without a view: loading, attribute ranges, the region of interest and the
// window hooks.

#include "TestUtil.h"
#include "VellumorTestData.h"
#include "vtkVellumor.h"

#include <vtkBitArray.h>
#include <vtkColorTransferFunction.h>
#include <vtkFloatArray.h>
#include <vtkObjectFactory.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vellumortest;

namespace
{

// A window front end in miniature: records what the controller shows.
class RecordingViewer : public vtkVellumor
{
public:
  // vtkNew creates the object through this function, which vtkStandardNewMacro below defines.
  static RecordingViewer* New();
  vtkTypeMacro(RecordingViewer, vtkVellumor);

  // The batch check at the end of the region-of-interest test relies on this start value: still
  // finding it shows that no other mode was shown.
  std::string Mode = "P Value";
  std::string MapTitle;
  double Whole[2] = { 0, 0 }, Visible[2] = { 0, 0 };
  bool MaskChecked = false;

protected:
  void ShowMode(const char* entry) override { Mode = entry; }
  std::string GetShownMode() const override { return Mode; }
  // Copies both ranges out of the arrays, so the tests can look at them after the call; the map
  // itself and the lock flag are not recorded.
  void ShowColorMap(vtkColorTransferFunction*, const char* title, bool, const double whole[2], const double visible[2]) override
  {
    MapTitle = title;
    std::copy(whole, whole + 2, Whole);
    std::copy(visible, visible + 2, Visible);
  }
  bool IsROIMaskChecked() const override { return MaskChecked; }
};
vtkStandardNewMacro(RecordingViewer);

} // namespace

// The load functions return 0 for success and 1 for a refusal. The bad paths come first, while no
// mesh is loaded, so GetMesh must still be null after each of them.
TEST(VellumorController, MeshFilesAreLoadedByExtensionAndRefusedWhenUnreadable)
{
  const std::string dir = shapetest::ScratchDir("meshes");
  WriteSquareVtk(dir + "/square.vtk");
  WriteSquareMeta(dir + "/square.meta");
  // The same content as square.vtk, which loads further down, so the refusal can only come from
  // the upper-case extension.
  shapetest::WriteFile(dir + "/square.VTK", shapetest::ReadFile(dir + "/square.vtk"));
  shapetest::WriteFile(dir + "/garbage.vtk", "not a VTK file\n");
  shapetest::WriteFile(dir + "/garbage.vtp", "<VTKFile>");
  shapetest::WriteFile(dir + "/empty.meta", "ObjectType = Mesh\nNDims = 3\nNPoints = 0\nNCells = 0\n");
  // A directory with a mesh extension, so that the name alone does not decide.
  std::filesystem::create_directories(dir + "/folder.vtk");

  vtkNew<vtkVellumor> viewer;
  viewer->SetQuitMode(true);
  for (const std::string& bad : { std::string("NULL"), dir + "/missing.meta", dir + "/square.VTK", dir + "/garbage.vtk",
                                 dir + "/garbage.vtp", dir + "/empty.meta", dir + "/folder.vtk", dir + "/noextension" })
  {
    EXPECT_EQ(viewer->LoadMesh(bad.c_str()), 1) << bad;
    EXPECT_EQ(viewer->GetMesh(), nullptr) << bad;
  }
  for (const std::string& good : { dir + "/square.vtk", dir + "/square.meta" })
  {
    // An ASSERT, because the lines below go through GetMesh(), which could still be null after a
    // failed load.
    ASSERT_EQ(viewer->LoadMesh(good.c_str()), 0) << good;
    EXPECT_EQ(viewer->GetNumberOfMeshPoints(), 4) << good;
    EXPECT_EQ(viewer->GetMesh()->GetNumberOfPolys(), 2) << good;
    EXPECT_EQ(viewer->GetTitle(), good);
    // One entry per mesh point exists as soon as the mesh is loaded, before any region of interest
    // is read.
    EXPECT_EQ(viewer->GetROIBalls()->GetNumberOfTuples(), 4);
  }
  // A refused mesh leaves the loaded one in place.
  EXPECT_EQ(viewer->LoadMesh("NULL"), 1);
  EXPECT_EQ(viewer->GetNumberOfMeshPoints(), 4);
}

TEST(VellumorController, AttributesMustFitTheMesh)
{
  const std::string dir = shapetest::ScratchDir("fit");
  WriteSquareVtk(dir + "/square.vtk");
  WriteAttributes(dir + "/three.txt", 1, { 1, 2, 3 });
  WriteAttributes(dir + "/four.txt", 1, { 2, 3, 5, 6 });
  WriteAttributes(dir + "/vectors.txt", 3, { -3, 0, 0, 2, 4, 0, 0, 0, 0, 0, 1, 0 });

  vtkNew<vtkVellumor> viewer;
  viewer->SetQuitMode(true);
  EXPECT_EQ(viewer->LoadScalarField((dir + "/four.txt").c_str()), 1) << "no mesh yet";
  ASSERT_EQ(viewer->LoadMesh((dir + "/square.vtk").c_str()), 0);
  double range[2];
  viewer->GetAttributeRange(range);
  EXPECT_EQ(range[0], 0.0);
  EXPECT_EQ(range[1], 1.0);

  // The refused loads come before the good one, so the dimension of 0 below shows that neither of
  // them stored anything.
  EXPECT_EQ(viewer->LoadScalarField((dir + "/three.txt").c_str()), 1);
  EXPECT_EQ(viewer->LoadVectorField((dir + "/four.txt").c_str()), 1) << "one component for a vector field";
  EXPECT_EQ(viewer->GetAttributeDimension(), 0);
  EXPECT_EQ(viewer->LoadScalarField((dir + "/four.txt").c_str()), 0);
  EXPECT_EQ(viewer->GetAttributeDimension(), 1);
  EXPECT_EQ(viewer->GetTitle(), dir + "/square.vtk; " + dir + "/four.txt");
  viewer->GetAttributeRange(range);
  EXPECT_EQ(range[0], 2.0);
  EXPECT_EQ(range[1], 6.0);
  // The distance map follows the attribute range.
  double green[3];
  viewer->GetDistanceMapTFunc()->GetColor(2.0, green);
  EXPECT_NEAR(green[0], 0.2, 1e-6);
  EXPECT_NEAR(green[1], 1.0, 1e-6);

  // Vectors with components over [-3, 2], [0, 4] and [0, 0] span [0, 5].
  EXPECT_EQ(viewer->LoadVectorField((dir + "/vectors.txt").c_str()), 0);
  EXPECT_EQ(viewer->GetAttributeDimension(), 3);
  viewer->GetAttributeRange(range);
  EXPECT_EQ(range[0], 0.0);
  // The longest tuple is (2, 4, 0) with a length of about 4.47. The 5 expected here is what the
  // largest magnitudes of the components give: sqrt(3 * 3 + 4 * 4 + 0 * 0).
  EXPECT_DOUBLE_EQ(range[1], 5.0);

  // A new mesh forgets the attributes and the region of interest.
  ASSERT_EQ(viewer->LoadMesh((dir + "/square.vtk").c_str()), 0);
  EXPECT_EQ(viewer->GetAttributeDimension(), 0);
}

TEST(VellumorController, RegionOfInterestMasksTheScalars)
{
  const std::string dir = shapetest::ScratchDir("roi");
  WriteSquareVtk(dir + "/square.vtk");
  WriteAttributes(dir + "/four.txt", 1, { 2, 3, 5, 6 });
  shapetest::WriteFile(dir + "/roi.txt", "NUMBER_OF_POINTS=4\nDIMENSION=1\nTYPE=ROI\n1\n0\n0\n1\n");
  shapetest::WriteFile(dir + "/roi3.txt", "NUMBER_OF_POINTS=3\nDIMENSION=1\nTYPE=ROI\n1\n0\n0\n");

  // Quit mode stays off for this viewer, because in batch mode the mask would read as off, as the
  // second viewer below shows.
  vtkNew<RecordingViewer> viewer;
  ASSERT_EQ(viewer->LoadMesh((dir + "/square.vtk").c_str()), 0);
  // Three values for a mesh of four points.
  EXPECT_EQ(viewer->LoadROI((dir + "/roi3.txt").c_str()), 1);
  ASSERT_EQ(viewer->LoadROI((dir + "/roi.txt").c_str()), 0);
  EXPECT_EQ(viewer->HasBall(0), 1);
  EXPECT_EQ(viewer->HasBall(1), 0);
  EXPECT_EQ(viewer->HasBall(4), 0) << "beyond the mesh";
  // Without a scalar attribute marked vertices show 1, the others -1.
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(0), 1.0f);
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(1), -1.0f);

  // With scalars over [2, 6] a marked vertex drops by the range width.
  ASSERT_EQ(viewer->LoadScalarField((dir + "/four.txt").c_str()), 0);
  // Vertex 0 is marked and holds 2, and the range width is 6 - 2 = 4, so it shows -2. Vertex 1 is
  // unmarked and keeps its 3.
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(0), 2.0f - 4.0f);
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(1), 3.0f);
  viewer->SwitchBall(1);
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(1), 3.0f - 4.0f);
  // The second switch unmarks the vertex again, and its own value must come back exactly.
  viewer->SwitchBall(1);
  EXPECT_EQ(viewer->GetMaskedScalars()->GetValue(1), 3.0f);
  viewer->SwitchBall(99); // ignored

  // The window's ROI mode over [2, 6]: whole range [-4, 8], visible [-2, 6].
  viewer->MaskChecked = true;
  viewer->ROIMaskCheckBoxCallback(1);
  EXPECT_EQ(viewer->Mode, "ROI");
  EXPECT_EQ(viewer->MapTitle, "ROI Color Map");
  // The visible range starts one width below the scalars, 2 - 4 = -2, which is as low as a marked
  // vertex can fall, and ends at their maximum of 6. The whole range goes half a width, 2, further
  // at both ends.
  EXPECT_EQ(viewer->Whole[0], -4.0);
  EXPECT_EQ(viewer->Whole[1], 8.0);
  EXPECT_EQ(viewer->Visible[0], -2.0);
  EXPECT_EQ(viewer->Visible[1], 6.0);
  double range[2];
  viewer->GetAttributeRange(range);
  // The masked scalars are now -2, 3, 5 and 2, so the minimum comes from vertex 0.
  EXPECT_EQ(range[0], -2.0) << "the masked scalars are shown";

  // In batch mode the mask reads as off whatever the button says, and the mode callbacks do nothing.
  vtkNew<RecordingViewer> batch;
  batch->SetQuitMode(true);
  batch->MaskChecked = true;
  ASSERT_EQ(batch->LoadMesh((dir + "/square.vtk").c_str()), 0);
  ASSERT_EQ(batch->LoadScalarField((dir + "/four.txt").c_str()), 0);
  EXPECT_FALSE(batch->GetROIMaskEnabled());
  batch->ROIMapCallback();
  // The title starts empty, so finding it empty shows that neither the loads nor the callback
  // showed a titled map.
  EXPECT_EQ(batch->MapTitle, "");
  EXPECT_EQ(batch->Mode, "P Value");
}

TEST(VellumorController, ColorMapPoints)
{
  vtkNew<vtkVellumor> viewer;
  // P value map with the start threshold 0.05: red at 0, yellow-green just below the threshold,
  // blue just above it.
  double rgb[3];
  viewer->GetPValueTFunc()->GetColor(0.0, rgb);
  EXPECT_NEAR(rgb[0], 1.0, 1e-6);
  EXPECT_NEAR(rgb[1], 0.0, 1e-6);
  // Sampled 0.001 on either side of the threshold, because the colour jumps there instead of
  // blending.
  viewer->GetPValueTFunc()->GetColor(0.049, rgb);
  EXPECT_GT(rgb[1], rgb[0]);
  EXPECT_GT(rgb[0], rgb[2]);
  viewer->GetPValueTFunc()->GetColor(0.051, rgb);
  EXPECT_NEAR(rgb[0], 0.0, 1e-6);
  EXPECT_NEAR(rgb[1], 0.4, 1e-6);
  EXPECT_NEAR(rgb[2], 1.0, 1e-6);
  // Without attribute and particles the distance map spans [0, 1].
  double range[2];
  viewer->GetDistanceMapTFunc()->GetRange(range);
  EXPECT_EQ(range[0], 0.0);
  EXPECT_EQ(range[1], 1.0);
}

TEST(VellumorController, SavesReportAWriteThatFailsPartWay)
{
  // A grid mesh whose files are larger than the file-size limit set below, as on a full disk.
  const std::string dir = shapetest::ScratchDir("full");
  std::ostringstream grid;
  // 20 x 20 points make 400. Each of the 19 x 19 = 361 cells gets one triangle, and a triangle
  // takes four numbers, its count of 3 and three indices, hence 1444.
  grid << "# vtk DataFile Version 3.0\ngrid\nASCII\nDATASET POLYDATA\nPOINTS 400 float\n";
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i)
      grid << i << ' ' << j << " 0\n";
  grid << "POLYGONS 361 1444\n";
  // Point (i, j) has the index j * 20 + i, so each triangle joins (i, j), (i + 1, j) and (i + 1, j
  // + 1). Both loops stop at 19 to stay within the grid.
  for (int j = 0; j < 19; ++j)
    for (int i = 0; i < 19; ++i)
      grid << "3 " << j * 20 + i << ' ' << j * 20 + i + 1 << ' ' << j * 20 + i + 21 << '\n';
  shapetest::WriteFile(dir + "/grid.vtk", grid.str());
  WriteAttributes(dir + "/s.txt", 1, Repeat(0.5, 400));

  const std::string out = dir + "/out";
  std::filesystem::create_directories(out);
  // The size limit and the ignored signal apply to a whole process, so a child takes them on and
  // the other tests keep their own settings.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    vtkNew<vtkVellumor> viewer;
    viewer->SetQuitMode(true);
    // Loading is done before the limit is set. Exit code 10 cannot be mistaken for the number of
    // refused saves, which is at most 3.
    if (viewer->LoadMesh((dir + "/grid.vtk").c_str()) != 0 || viewer->LoadScalarField((dir + "/s.txt").c_str()) != 0)
      _exit(10);
    ::signal(SIGXFSZ, SIG_IGN);
    // By default SIGXFSZ would end the process. With the signal ignored, a write beyond 500 bytes
    // fails with an error that the save can report.
    struct rlimit limit = { 500, 500 };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    int refused = 0;
    refused += viewer->SaveAttributeMesh((out + "/mesh.vtk").c_str()) == 1;
    refused += viewer->SaveColors((out + "/colours.vtk").c_str()) == 1;
    // The region-of-interest layout takes 42 bytes of header and 2 bytes for each of the 400
    // points, 842 in all, so even this small file passes the limit.
    refused += viewer->SaveROI((out + "/roi.txt").c_str()) == 1;
    // _exit leaves without running the exit handlers or flushing the buffers inherited from the
    // parent.
    _exit(refused);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code, so this is settled before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3) << "every save refused";
  EXPECT_TRUE(std::filesystem::is_empty(out)) << "neither an output nor a temporary file is left";
}
