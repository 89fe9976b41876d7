/*
 * Resamples a parameterized surface at a set of landmark directions: each direction is located in
 * a face of the input's spherical map, and that face's weights then blend the surface points and,
 * if wanted, the point data. GenerateData tries the cheap searches first (cached face, its
 * neighbours, Walk) and falls back on MapCoordinates, then passes face and weights to
 * CalculateOutputValues. The faces found stay in m_FaceCache, so a later run can skip landmarks
 * whose face has not moved. CloneCache takes over the faces and results of another filter that has
 * the same landmarks.
 */
#ifndef itkRemeshParameterizedMeshFilter_hxx
#define itkRemeshParameterizedMeshFilter_hxx

#include "itkRemeshParameterizedMeshFilter.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace itk
{

template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
void
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::SetLandmarks(LandmarkMeshType * landmarks)
{
  // Setting the same mesh again keeps the cached faces and the output's layout.
  if (m_Landmarks.GetPointer() == landmarks)
    return;
  m_Landmarks = landmarks;
  // The output is not rebuilt here; the next GenerateData or CloneCache sees this flag and calls
  // InitializeOutput first.
  m_LandmarksChanged = true;
  m_CacheValid = false;
}

// Gives the output one point per landmark and, when wanted, one data entry, but computes no
// values. Containers that already have the right size are kept. The landmarks must be set, as they
// are used here without a test.
template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
void
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::InitializeOutput()
{
  OutputMeshType * output = this->GetOutput();
  const LandmarkMeshType * landmarks = m_Landmarks;
  const std::size_t n = landmarks->GetNumberOfPoints();
  m_HasPointData = false;

  PointsContainer * points = output->GetPoints(); // created when missing
  if (points->Size() != n)
    points->CastToSTLContainer().resize(n);

  // A landmark mesh with a point data container, whatever it holds, asks for interpolated data.
  if (landmarks->GetPointData() != nullptr)
  {
    m_HasPointData = true;
    if (static_cast<const OutputMeshType *>(output)->GetPointData() == nullptr)
      output->SetPointData(PointDataContainer::New());
    auto & data = output->GetPointData()->CastToSTLContainer();
    if (data.size() != n)
    {
      // CalculateOutputValues writes only the first m_PointDataDimension components, so added
      // entries start at zero to leave the remaining ones defined.
      typename OutputMeshType::PixelType zero;
      zero.Fill(0.0);
      data.resize(n, zero);
    }
  }
  // The zeros are placeholders, not search results; GenerateData clears m_CacheValid after this
  // call, so that it does not take them for found faces.
  if (m_FaceCache.size() != n)
    m_FaceCache.resize(n, 0);

  // The landmark mesh's triangles, shared. The old cells go with the old allocation method.
  LandmarkMeshType * shared = m_Landmarks;
  output->SetCells(shared->GetCells());
  output->SetCellsAllocationMethod(shared->GetCellsAllocationMethod());
  output->SetCellLinks(shared->GetCellLinks());
  output->SetCellData(shared->GetCellData());
  output->SetBoundaryAssignments(0, shared->GetBoundaryAssignments(0));
  output->SetBoundaryAssignments(1, shared->GetBoundaryAssignments(1));
}

template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
void
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::GenerateData()
{
  if (m_Landmarks.IsNull())
    corvandExceptionMacro(<< "Landmarks not set!");
  const ParameterizationType * input = this->GetInput();
  if (input == nullptr)
    corvandExceptionMacro(<< "Input mesh not set.");
  // Only a landmark mesh made by a pipeline needs bringing up to date; a standalone one is left
  // untouched, so that threads sharing it only read it.
  if (m_Landmarks->GetSource() != nullptr)
    m_Landmarks->Update();
  const LandmarkMeshType * landmarks = m_Landmarks;
  // The size test also catches a landmark mesh that is the same object but whose pipeline has just
  // changed its number of points.
  if (m_LandmarksChanged || m_FaceCache.size() != landmarks->GetNumberOfPoints())
  {
    this->InitializeOutput();
    m_LandmarksChanged = false;
    m_CacheValid = false;
  }

  OutputMeshType * output = this->GetOutput();
  // CalculateOutputValues reads these members for every landmark, so they must be set before the
  // loop. A null m_OutputPointData turns data interpolation off.
  m_CurrentInput = input;
  m_InputPoints = input->GetPoints();
  m_InputPointData = input->GetPointData();
  m_OutputPoints = output->GetPoints();
  m_OutputPointData = m_HasPointData ? output->GetPointData() : nullptr;
  // The map is indexed by point index in Walk, so it needs exactly one position per point.
  if (input->GetSphericalMap().size() != input->GetNumberOfPoints())
    corvandExceptionMacro(<< "Input spherical map has " << input->GetSphericalMap().size() << " positions for "
                          << input->GetNumberOfPoints() << " points!");
  if (m_HasPointData && m_PointDataDimension > 0 &&
      (m_InputPointData == nullptr || m_InputPointData->Size() < input->GetNumberOfPoints()))
    corvandExceptionMacro(<< "Input has no point data to interpolate!");

  // A run that stops part-way leaves the cache unusable: the next run searches afresh. So does an
  // input with fewer faces than the cache refers to.
  bool cacheValid = m_CacheValid;
  const auto numberOfFaces = static_cast<std::size_t>(input->GetNumberOfFaces());
  // One entry out of range rejects the whole cache, because the loop below uses cached indices to
  // look up corners without checking them again.
  for (std::size_t i = 0; cacheValid && i < m_FaceCache.size(); ++i)
    cacheValid = m_FaceCache[i] < numberOfFaces;
  m_CacheValid = false;
  const auto * landmarkPoints = landmarks->GetPoints();
  const std::size_t n = m_FaceCache.size();
  for (std::size_t i = 0; i < n; ++i)
  {
    const auto & p = landmarkPoints->ElementAt(i);
    if (cacheValid)
    {
      const IndexType cached = m_FaceCache[i];
      // With all three corners unmoved on the sphere, the landmark still lies in the same face
      // with the same weights, so the output point from the earlier run, or from CloneCache, is
      // left as it is. One moved corner is enough to search again.
      if (!input->GetParameterizationModified(input->GetPointIndexForFace(cached, 0)) &&
          !input->GetParameterizationModified(input->GetPointIndexForFace(cached, 1)) &&
          !input->GetParameterizationModified(input->GetPointIndexForFace(cached, 2)))
        continue;
    }
    double u = 0.0;
    double v = 0.0;
    IndexType face = 0;
    bool found = false;
    if (cacheValid)
    {
      // The cached face, then its neighbours.
      face = m_FaceCache[i];
      found = input->CoordinatesInFace(face, p, u, v);
      // The neighbours are those of m_FaceCache[i], not of `face`, which changes with each try.
      for (std::size_t k = 0; !found && k < input->GetNumberOfAdjacentFaces(m_FaceCache[i]); ++k)
      {
        face = input->GetAdjacentFaceIndex(m_FaceCache[i], k);
        found = input->CoordinatesInFace(face, p, u, v);
      }
      // Walk writes `face` only when it succeeds; otherwise the wider search below takes over.
      if (!found)
        found = this->Walk(input, m_FaceCache[i], p, face, u, v);
    }
    if (!found)
    {
      // Past a threshold of 4 every face is a candidate, so 8 is the last one worth trying.
      double threshold = 0.5;
      // The threshold doubles after each failure, giving tries at 0.5, 1, 2, 4 and 8. A failure at
      // 4 still doubles, since 4 > 4 is false; a failure at 8 throws.
      while (!input->MapCoordinates(p, face, u, v, threshold))
      {
        if (threshold > 4.0)
          corvandExceptionMacro(<< "Landmark " << i << " at (" << p[0] << ", " << p[1] << ", " << p[2]
                                << ") lies in no face of the spherical map!");
        threshold *= 2.0;
        (m_NoticeStream != nullptr ? *m_NoticeStream : std::cout) << "Increasing threshold to: " << threshold
                                                                   << std::endl;
      }
    }
    // Stored for the next run, but trusted only once the loop has finished and m_CacheValid is
    // set.
    m_FaceCache[i] = face;
    this->CalculateOutputValues(static_cast<IndexType>(i), face, u, v);
  }
  m_CacheValid = true;
  // The pipeline compares the buffered region with the requested one to decide whether data must
  // be generated again, so region 0 is marked as present.
  output->SetBufferedRegion(0);
}

// Goes from face to face towards p, each time crossing the side that p lies furthest beyond.
// Returns true with face, u and v set when the face reached contains p, and false when it gets
// stuck, which tells the caller to search another way.
template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
bool
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::Walk(const ParameterizationType * input,
                                                                                   IndexType                    start,
                                                                                   const DirectionType &        p,
                                                                                   IndexType &                  face,
                                                                                   double &                     u,
                                                                                   double & v) const
{
  const auto & map = input->GetSphericalMap();
  // det[a, b, c] = a . (b x c)
  auto det = [](const auto & a, const auto & b, const auto & c) {
    return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  };
  IndexType current = start;
  IndexType previous = start;
  for (int step = 0; step < 48; ++step)
  {
    IndexType corner[3];
    for (unsigned int k = 0; k < 3; ++k)
      corner[k] = input->GetPointIndexForFace(current, k);
    // The sign tells which way round the corners run as seen from the centre. A zero or non-finite
    // value means the three corners span no usable cone, so the side tests would mean nothing.
    const double orientation = det(map[corner[0]], map[corner[1]], map[corner[2]]);
    if (orientation == 0.0 || !std::isfinite(orientation))
      return false;
    // The direction lies beyond side k when it is on the other side of the plane through the
    // centre and the side's two corners than the face's third corner.
    unsigned int beyond = 3;
    double worst = 0.0;
    for (unsigned int k = 0; k < 3; ++k)
    {
      // Multiplying by the orientation's sign makes inside positive for either winding. With
      // corners (1,0,0), (0,1,0), (0,0,1) and p = (1,1,-0.5), the orientation is 1 and the sides
      // give -0.5, 1 and 1, so the walk leaves through side 0. A value of 0, with p on the side's
      // plane, does not count as beyond.
      const double side = (orientation > 0.0 ? 1.0 : -1.0) * det(p, map[corner[k]], map[corner[(k + 1) % 3]]);
      if (side < worst)
      {
        worst = side;
        beyond = k;
      }
    }
    if (beyond == 3)
    {
      // The side tests only pick the face; CoordinatesInFace has the last word and supplies u and
      // v.
      if (!input->CoordinatesInFace(current, p, u, v))
        return false;
      face = current;
      return true;
    }
    // The face on the other side of that edge.
    const IndexType a = corner[beyond];
    const IndexType b = corner[(beyond + 1) % 3];
    bool moved = false;
    // A face across the side has both a and b as corners, so it is enough to look through the
    // faces around a for one that contains b.
    for (std::size_t k = 0; k < input->GetNumberOfFacesForPoint(a) && !moved; ++k)
    {
      const IndexType g = input->GetFaceIndexForPoint(a, k);
      // Skipping the previous face as well stops the walk from bouncing between two faces.
      if (g == current || g == previous)
        continue;
      if (input->GetPointIndexForFace(g, 0) == b || input->GetPointIndexForFace(g, 1) == b ||
          input->GetPointIndexForFace(g, 2) == b)
      {
        previous = current;
        current = g;
        moved = true;
      }
    }
    // No other face shares this side, as at an open border, or the only one is where the walk came
    // from.
    if (!moved)
      return false;
  }
  // The step limit ends walks that circle through three or more faces, which the test against
  // `previous` cannot detect.
  return false;
}

// Blends the face's corners with weights 1 - u - v, u and v. For corner values 0, 4 and 8 with u =
// 0.25 and v = 0.5 the result is 0 + 1 + 4 = 5. Writes only this landmark's entries.
template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
void
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::CalculateOutputValues(IndexType landmark,
                                                                                                    IndexType face,
                                                                                                    double    u,
                                                                                                    double    v)
{
  const IndexType c0 = m_CurrentInput->GetPointIndexForFace(face, 0);
  const IndexType c1 = m_CurrentInput->GetPointIndexForFace(face, 1);
  const IndexType c2 = m_CurrentInput->GetPointIndexForFace(face, 2);
  const auto & P0 = m_InputPoints->ElementAt(c0);
  const auto & P1 = m_InputPoints->ElementAt(c1);
  const auto & P2 = m_InputPoints->ElementAt(c2);
  // Through the plain vectors: the containers' writable accessors mark them modified, through the
  // library's global time stamp, at every call.
  auto & out = m_OutputPoints->CastToSTLContainer()[landmark];
  for (unsigned int d = 0; d < 3; ++d)
    out[d] = P0[d] + u * (P1[d] - P0[d]) + v * (P2[d] - P0[d]);
  if (m_OutputPointData != nullptr)
  {
    using PixelType = typename OutputMeshType::PixelType;
    // Limited by the output pixel's size, so that a larger m_PointDataDimension cannot write past
    // its end.
    const int components = std::min<int>(m_PointDataDimension, static_cast<int>(PixelType::Dimension));
    const auto & D0 = m_InputPointData->ElementAt(c0);
    const auto & D1 = m_InputPointData->ElementAt(c1);
    const auto & D2 = m_InputPointData->ElementAt(c2);
    auto & data = m_OutputPointData->CastToSTLContainer()[landmark];
    for (int k = 0; k < components; ++k)
      data[k] = D0[k] + u * (D1[k] - D0[k]) + v * (D2[k] - D0[k]);
  }
}

// Copies another filter's faces and results, so that the next run here only has to search for
// landmarks whose faces are flagged as modified in this filter's own input.
template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
void
RemeshParameterizedMeshFilter<TParameterization, TLandmarkMesh, TOutputMesh>::CloneCache(const Self * other)
{
  // This compares the mesh objects, not their contents: an equal copy of the landmarks is refused
  // with a warning and nothing changes.
  if (other->m_Landmarks != m_Landmarks)
  {
    itkWarningMacro(<< "Cannot clone cache for different landmarks.");
    return;
  }
  if (m_Landmarks.IsNull())
    return;
  // The containers must have their final size before the copies below. Clearing the flag keeps the
  // next GenerateData from setting up again and discarding the copied cache.
  if (m_LandmarksChanged)
  {
    this->InitializeOutput();
    m_LandmarksChanged = false;
  }
  m_CacheValid = other->m_CacheValid;
  // The other filter may not have run since its landmarks were set, so its cache can be shorter;
  // only the common part is copied.
  const std::size_t entries = std::min(m_FaceCache.size(), other->m_FaceCache.size());
  std::copy(other->m_FaceCache.begin(), other->m_FaceCache.begin() + entries, m_FaceCache.begin());

  const auto * source = static_cast<const OutputMeshType *>(other->ProcessObject::GetOutput(0));
  OutputMeshType * output = this->GetOutput();
  const auto * sourcePoints = source->GetPoints();
  auto & points = output->GetPoints()->CastToSTLContainer();
  if (sourcePoints != nullptr)
    for (std::size_t i = 0; i < std::min(points.size(), sourcePoints->Size()); ++i)
      points[i] = sourcePoints->ElementAt(i);
  const auto * sourceData = source->GetPointData();
  // InitializeOutput creates the output's data container under this same landmark condition.
  if (static_cast<const LandmarkMeshType *>(m_Landmarks)->GetPointData() != nullptr && sourceData != nullptr)
  {
    auto & data = output->GetPointData()->CastToSTLContainer();
    for (std::size_t i = 0; i < std::min(data.size(), sourceData->Size()); ++i)
      data[i] = sourceData->ElementAt(i);
  }
  // The output now holds the other filter's results: the next Update must run, whether or not the
  // input changed since this filter's last run.
  this->Modified();
}

} // namespace itk

#endif
