#ifndef SHAPE_PIPELINE_TESTUTIL_H
#define SHAPE_PIPELINE_TESTUTIL_H

#include "MeshTypes.h"
#include "MetaMeshIO.h"
#include "QuorraxComputation.h"
#include "TestUtil.h"

#include "itkTriangleCell.h"

#include <filesystem>
#include <sstream>
#include <string>

namespace pipelinetest
{

// Golden file of this folder, with "@OUT@" replaced by the output directory.
inline std::string Golden(const std::string& name, const std::string& out = std::string())
{
  std::string text = shapetest::ReadFile(std::string(SHAPE_SOURCE_DIR) + "/Libraries/Pipeline/test/golden/" + name);
  for (auto pos = text.find("@OUT@"); pos != std::string::npos; pos = text.find("@OUT@", pos + out.size()))
    text.replace(pos, 5, out);
  return text;
}

struct Case
{
  std::string path;
  int groupA;
  int groupB;
  float scale;
};

// The study of the golden files: two cases, spacing 0.5,0.5,1, 500 iterations, level 10,
// degree 12, 1000000 permutations, significance 0.05 in steps of 0.01, template from the data,
// paraOut for every run, no final flip, no quality control.
inline void FillStudy(Parameters& p, const std::string& out,
                      const std::vector<Case>& cases = {{"/data/c/caseA.gipl.gz", 1, 0, 1.0f},
                                                        {"/data/c/caseB.nii", 0, 1, 1.25f}})
{
  p.SetOutputDirectory(out.c_str());
  p.DesallocateDataList();
  p.DesallocateGroupAList();
  p.DesallocateGroupBList();
  p.DesallocateScaleList();
  p.SetDataNumber(static_cast<int>(cases.size()));
  p.AllocateDataList();
  p.AllocateGroupAList();
  p.AllocateGroupBList();
  p.AllocateScaleList();
  for (int i = 0; i < static_cast<int>(cases.size()); ++i)
  {
    p.SetDataList(cases[i].path.c_str(), i);
    p.SetGroupAList(cases[i].groupA, i);
    p.SetGroupBList(cases[i].groupB, i);
    p.SetScaleList(cases[i].scale, i);
  }
  p.SetEnforcedSpace(0.5f, 0.5f, 1.0f);
  p.SetLabel(1);
  p.SetLabelState(0);
  p.SetNumberOfIterations(500);
  p.SetSubdivLevel(10);
  p.SetKORVELDegree(12);
  p.SetNumberOfPermutations(1000000);
  p.SetGaussianFilteringState(0);
  p.SetVarianceBox(1, 1, 1);
  p.SetTemplateState(0);
  p.SetTemplateMState(0);
  p.SetParaOut1State(1);
  p.SetParaOut2State(0);
  p.SetFinalFlip(0, 0, 0, 0, 0, 0, 0, 0);
  p.SetSignLevel(0.05);
  p.SetSignSteps(0.01);
  p.SetGenerateQCState(0);
  p.SetStudyState(0);
}

// A small label image the engine's checks accept: a MetaImage of 4 x 4 x 4 voxels (or of the
// given sizes) with one labelled voxel; the folder is made.
inline void WriteCaseImage(const std::string& path, const std::string& sizes = "4 4 4")
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::istringstream in(sizes);
  size_t voxels = 1, n = 0, dims = 0;
  while (in >> n)
  {
    voxels *= n;
    ++dims;
  }
  std::string data(voxels, '\0');
  data[voxels / 2] = 1;
  shapetest::WriteFile(path, "ObjectType = Image\nNDims = " + std::to_string(dims) + "\nDimSize = " + sizes +
                               "\nElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + data);
}

// The user's templates a study with template state 1 accepts at the subdivision level given: a
// coefficient file of degree 1 and a Meta mesh of 10 level² + 2 points (joined by triangles of
// consecutive points); the folders are made.
inline void WriteUserTemplates(const std::string& flip, const std::string& reg, int level)
{
  std::filesystem::create_directories(std::filesystem::path(flip).parent_path());
  std::filesystem::create_directories(std::filesystem::path(reg).parent_path());
  shapetest::WriteFile(flip, "{ 4,{1, 0, 0},\n{0, 1, 0},\n{0, 0, 1},\n{1, 1, 1}}\n");
  auto mesh = shape::DoubleMeshType::New();
  const unsigned long points = 10ul * level * level + 2;
  for (unsigned long i = 0; i < points; ++i)
  {
    shape::DoubleMeshType::PointType point;
    point[0] = static_cast<double>(i);
    point[1] = static_cast<double>(i % 2);
    point[2] = 0;
    mesh->SetPoint(i, point);
  }
  using TriangleType = itk::TriangleCell<shape::DoubleMeshType::CellType>;
  for (unsigned long c = 0; c + 2 < points; ++c)
  {
    shape::DoubleMeshType::CellAutoPointer cell;
    cell.TakeOwnership(new TriangleType);
    for (unsigned long k = 0; k < 3; ++k)
      cell->SetPointId(k, c + k);
    mesh->SetCell(c, cell);
  }
  shape::WriteMetaMesh<shape::DoubleMeshType>(mesh, reg);
}

// A folder for Quorrax_Home whose BatchMake_Applications holds a description file for every
// program the script names (the engine checks only that they are there).
inline std::string ApplicationsHome(const std::string& home)
{
  for (const char* name : {"Cleftor", "Spindrel", "Vantrope", "Sternwell", "Vellumor", "montage"})
  {
    std::filesystem::create_directories(home + "/BatchMake_Applications");
    shapetest::WriteFile(home + "/BatchMake_Applications/" + name + ".bmm", "<application/>\n");
  }
  return home;
}

} // namespace pipelinetest

#endif
