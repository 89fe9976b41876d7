#ifndef ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCE_HXX
#define ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCE_HXX

#include "itkBinaryMask3DEqualAreaParametricMeshSource.h"

#include "EqualAreaParametricMeshNewtonIterator.h"
#include "EqualAreaParametricMeshParameter.h"
#include "SurfaceNet.h"

#include "itkImageRegionConstIterator.h"
#include "itkTriangleCell.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace itk
{

namespace EqualAreaParametricMeshSourceDetail
{

// Number of pieces of the net: vertices joined by the edges of its quads.
inline int CountNetPieces(const IteratorSurfaceNet& net)
{
  std::vector<int> parent(static_cast<size_t>(net.nverts));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int a) {
    while (parent[a] != a)
    {
      parent[a] = parent[parent[a]];
      a = parent[a];
    }
    return a;
  };
  for (int q = 0; q < net.nfaces; ++q)
    for (int c = 1; c < 4; ++c)
    {
      const int a = find(net.face(q)[0]), b = find(net.face(q)[c]);
      if (a != b)
        parent[b] = a;
    }
  int pieces = 0;
  for (int v = 0; v < net.nverts; ++v)
    pieces += (find(v) == v);
  return pieces;
}

// True when the quads form a closed, consistently oriented surface: every directed quad edge
// occurs exactly once and its reverse occurs too. Voxels that touch along an edge only can give a
// net with the right Euler number whose edges lie in four quads.
inline bool IsClosedOrientedNet(const IteratorSurfaceNet& net)
{
  std::vector<std::pair<int, int>> edges;
  edges.reserve(4 * static_cast<size_t>(net.nfaces));
  for (int q = 0; q < net.nfaces; ++q)
    for (int c = 0; c < 4; ++c)
      edges.emplace_back(net.face(q)[c], net.face(q)[(c + 1) % 4]);
  std::sort(edges.begin(), edges.end());
  for (size_t i = 0; i < edges.size(); ++i)
  {
    if (i + 1 < edges.size() && edges[i] == edges[i + 1])
      return false;
    if (!std::binary_search(edges.begin(), edges.end(), std::make_pair(edges[i].second, edges[i].first)))
      return false;
  }
  return true;
}

// Triangle mesh with the given points and the two triangles of every quad.
inline shape::FloatMeshType::Pointer MakeQuadTriangleMesh(const IteratorSurfaceNet& net, const std::vector<double>& xyz)
{
  using MeshType = shape::FloatMeshType;
  using CellType = MeshType::CellType;
  using TriangleType = itk::TriangleCell<CellType>;
  auto mesh = MeshType::New();
  auto points = MeshType::PointsContainer::New();
  points->Reserve(static_cast<MeshType::PointIdentifier>(net.nverts));
  for (int i = 0; i < net.nverts; ++i)
  {
    MeshType::PointType p;
    for (int k = 0; k < 3; ++k)
      p[k] = static_cast<float>(xyz[3 * static_cast<size_t>(i) + k]);
    points->SetElement(static_cast<MeshType::PointIdentifier>(i), p);
  }
  mesh->SetPoints(points);
  for (int q = 0; q < net.nfaces; ++q)
  {
    const int* f = net.face(q);
    const int tri[2][3] = {{f[0], f[1], f[2]}, {f[2], f[3], f[0]}};
    for (int t = 0; t < 2; ++t)
    {
      CellType::CellAutoPointer cell;
      cell.TakeOwnership(new TriangleType);
      for (int k = 0; k < 3; ++k)
        cell->SetPointId(k, static_cast<MeshType::PointIdentifier>(tri[t][k]));
      mesh->SetCell(static_cast<MeshType::CellIdentifier>(2 * q + t), cell);
    }
  }
  return mesh;
}

// Iterates until the error measure falls to 1e-8 or the iterations run out, takes the final
// positions and refuses a folded map, however the iteration ended (a step can meet the tolerance
// on a map that still folds, or end on a measure that is not a number). Returns the steps made.
// Optimiser: iterate() returning the error measure, get_solution(double*).
template <class Optimiser>
unsigned int IterateToFoldFreeMap(Optimiser& optimiser, const IteratorSurfaceNet& net, unsigned int iterations,
                                  std::vector<double>& positions)
{
  double error = 1e6;
  unsigned int counter = 0;
  while (counter < iterations && error > 1e-8)
  {
    ++counter;
    error = optimiser.iterate();
  }
  positions.resize(3 * static_cast<size_t>(net.nverts));
  optimiser.get_solution(positions.data());

  double deepest = 0.0;
  const int folds = EqualAreaParametricMeshNewtonIterator::count_folds(net, positions.data(), &deepest);
  if (folds > 0)
  {
    char text[400];
    std::snprintf(text, sizeof(text),
                  "BinaryMask3DEqualAreaParametricMeshSource : no fold-free sphere map within %u iterations: %d quad "
                  "corners folded (deepest corner determinant %.3g, %.3g of a quad's area 4pi/F)",
                  counter, folds, deepest, deepest / (4.0 * M_PI / net.nfaces));
    throw BinaryMask3DEqualAreaParametricMeshSourceException(__FILE__, __LINE__, text);
  }
  return counter;
}

} // namespace EqualAreaParametricMeshSourceDetail

template <class TInputImage>
BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::BinaryMask3DEqualAreaParametricMeshSource()
{
  // Two distinct meshes: one data object can belong to one output only.
  this->SetNumberOfRequiredOutputs(2);
  this->SetNthOutput(0, this->MakeOutput(0));
  this->SetNthOutput(1, this->MakeOutput(1));
  // A failed run leaves the meshes of the last good run in place: outputs are replaced only at
  // the end of GenerateData, so the pipeline must not empty them beforehand.
  this->ReleaseDataBeforeUpdateFlagOff();
}

template <class TInputImage>
DataObject::Pointer
BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::MakeOutput(DataObjectPointerArraySizeType)
{
  return OutputMeshType::New().GetPointer();
}

template <class TInputImage>
void BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::SetInput(const InputImageType* image)
{
  this->ProcessObject::SetNthInput(0, const_cast<InputImageType*>(image));
}

template <class TInputImage>
auto BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::GetSurfaceMesh() -> OutputMeshType*
{
  return dynamic_cast<OutputMeshType*>(this->ProcessObject::GetOutput(0));
}

template <class TInputImage>
auto BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::GetParametrizationMesh() -> OutputMeshType*
{
  if (this->GetNumberOfOutputs() < 2)
    return nullptr;
  return dynamic_cast<OutputMeshType*>(this->ProcessObject::GetOutput(1));
}

template <class TInputImage>
void BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::SetInitParametricMesh(OutputMeshType* mesh)
{
  m_InitParametricMesh = mesh;
  m_UseInitParametricMesh = 1;
  this->Modified();
}

template <class TInputImage>
void BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::ClearInitParametricMesh()
{
  m_InitParametricMesh = nullptr;
  m_UseInitParametricMesh = 0;
  this->Modified();
}

template <class TInputImage>
void BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::PrintSelf(std::ostream& os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "ObjectValue: " << static_cast<unsigned int>(m_ObjectValue) << std::endl;
  os << indent << "NumberOfInterations: " << m_NumberOfIterations << std::endl;
}

template <class TInputImage>
void BinaryMask3DEqualAreaParametricMeshSource<TInputImage>::GenerateData()
{
  using Exception = BinaryMask3DEqualAreaParametricMeshSourceException;
  namespace detail = EqualAreaParametricMeshSourceDetail;

  const InputImageType* image = dynamic_cast<const InputImageType*>(this->ProcessObject::GetInput(0));
  if (!image)
    throw Exception(__FILE__, __LINE__, "BinaryMask3DEqualAreaParametricMeshSource : Binary image mask not set");

  // Object mask in the image's voxel order; a constant image holds no object surface.
  const auto region = image->GetBufferedRegion();
  const auto size = region.GetSize();
  const int dims[3] = {static_cast<int>(size[0]), static_cast<int>(size[1]), static_cast<int>(size[2])};
  TVoxelVolume volume(dims);
  bool first = true;
  typename InputImageType::PixelType minimum{}, maximum{};
  unsigned char* mask = volume.GetData();
  for (ImageRegionConstIterator<InputImageType> it(image, region); !it.IsAtEnd(); ++it, ++mask)
  {
    const auto value = it.Get();
    if (first || value < minimum)
      minimum = value;
    if (first || value > maximum)
      maximum = value;
    first = false;
    *mask = (value == static_cast<typename InputImageType::PixelType>(m_ObjectValue)) ? 255 : 0;
  }
  if (first || !(minimum < maximum))
    throw Exception(__FILE__, __LINE__, "BinaryMask3DEqualAreaParametricMeshSource : Image empty");

  TSurfaceNet surfaceNet(volume, 127);
  IteratorSurfaceNet net;
  FillIteratorSurfaceNet(surfaceNet, net);
  const int V = net.nverts, F = net.nfaces;

  this->SetEulerNum(V - F);
  if (m_EulerNum != 2)
  {
    char text[160];
    std::snprintf(text, sizeof(text), "Warning: Euler equation not satisfied. Euler Number : %d - %d = %d", V, F, V - F);
    throw Exception(__FILE__, __LINE__, text);
  }
  // Euler number 2 does not make one piece (a torus and a stray voxel give 0 + 2): the map onto
  // one sphere needs a connected net.
  const int pieces = detail::CountNetPieces(net);
  if (pieces != 1)
  {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "Warning: surface net is not one connected piece. Euler Number : %d - %d = %d, pieces : %d", V, F,
                  V - F, pieces);
    throw Exception(__FILE__, __LINE__, text);
  }
  if (!detail::IsClosedOrientedNet(net))
  {
    char text[200];
    std::snprintf(text, sizeof(text),
                  "Warning: surface net is not one closed surface (voxels touching along an edge only). "
                  "Euler Number : %d - %d = %d",
                  V, F, V - F);
    throw Exception(__FILE__, __LINE__, text);
  }
  std::cout << "Euler Number ok = " << m_EulerNum << std::endl;

  // A given start map must belong to this net: one point per vertex, all on the unit sphere.
  std::vector<double> start;
  if (m_UseInitParametricMesh)
  {
    if (!m_InitParametricMesh)
      throw Exception(__FILE__, __LINE__, "BinaryMask3DEqualAreaParametricMeshSource : initial parametric mesh not set");
    const auto count = m_InitParametricMesh->GetNumberOfPoints();
    if (count != static_cast<std::size_t>(V))
    {
      char text[200];
      std::snprintf(text, sizeof(text),
                    "BinaryMask3DEqualAreaParametricMeshSource : initial parametrisation has %lu points, the surface net %d",
                    static_cast<unsigned long>(count), V);
      throw Exception(__FILE__, __LINE__, text);
    }
    start.resize(3 * static_cast<size_t>(V));
    for (int i = 0; i < V; ++i)
    {
      typename OutputMeshType::PointType p;
      if (!m_InitParametricMesh->GetPoint(static_cast<typename OutputMeshType::PointIdentifier>(i), &p))
      {
        char text[160];
        std::snprintf(text, sizeof(text), "BinaryMask3DEqualAreaParametricMeshSource : initial parametrisation lacks point %d", i);
        throw Exception(__FILE__, __LINE__, text);
      }
      double norm = 0;
      for (int k = 0; k < 3; ++k)
      {
        start[3 * static_cast<size_t>(i) + k] = p[k];
        norm += static_cast<double>(p[k]) * p[k];
      }
      if (!(std::fabs(std::sqrt(norm) - 1.0) <= 1e-3))
      {
        char text[200];
        std::snprintf(text, sizeof(text),
                      "BinaryMask3DEqualAreaParametricMeshSource : initial parametrisation point %d is not on the unit sphere", i);
        throw Exception(__FILE__, __LINE__, text);
      }
    }
  }

  const EqualAreaParametricMeshParameter parameters; // the record's defaults are this filter's settings
  std::vector<double> positions(3 * static_cast<size_t>(V));
  try
  {
    std::unique_ptr<EqualAreaParametricMeshNewtonIterator> optimiser;
    if (m_UseInitParametricMesh)
      optimiser.reset(new EqualAreaParametricMeshNewtonIterator(net, parameters, start.data()));
    else
      optimiser.reset(new EqualAreaParametricMeshNewtonIterator(net, parameters));

    optimiser->get_solution(positions.data());
    m_InitParametricMesh = detail::MakeQuadTriangleMesh(net, positions);

    // A folded map is no parametrisation: the map must be one-to-one.
    detail::IterateToFoldFreeMap(*optimiser, net, m_NumberOfIterations, positions);
  }
  catch (const ExceptionObject&)
  {
    throw;
  }
  catch (const std::exception& e)
  {
    throw Exception(__FILE__, __LINE__, std::string("BinaryMask3DEqualAreaParametricMeshSource : ") + e.what());
  }

  OutputMeshPointer para = detail::MakeQuadTriangleMesh(net, positions);
  const auto spacing = image->GetSpacing();
  std::vector<double> surfacePoints(3 * static_cast<size_t>(V));
  for (int i = 0; i < V; ++i)
  {
    const IteratorSurfaceVertex& v = net.vertices[static_cast<size_t>(i)];
    surfacePoints[3 * static_cast<size_t>(i) + 0] = v.x * spacing[0];
    surfacePoints[3 * static_cast<size_t>(i) + 1] = v.y * spacing[1];
    surfacePoints[3 * static_cast<size_t>(i) + 2] = v.z * spacing[2];
  }
  OutputMeshPointer surf = detail::MakeQuadTriangleMesh(net, surfacePoints);

  this->GetSurfaceMesh()->Graft(surf);
  this->GetParametrizationMesh()->Graft(para);
  std::cout << "Computing done" << std::endl;
}

} // namespace itk

#endif
