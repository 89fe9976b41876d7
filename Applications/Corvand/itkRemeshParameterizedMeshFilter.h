#ifndef itkRemeshParameterizedMeshFilter_h
#define itkRemeshParameterizedMeshFilter_h

// Samples a parameterised shape at landmark positions: for each point of the landmark mesh (a
// direction on the unit sphere) the filter finds the face of the shape's spherical map that the
// direction passes through and puts there the surface point interpolated within that face, and,
// when the landmark mesh has a point data container, the shape's point data as well. The output has
// the landmark mesh's triangles (shared) and one point per landmark.
//
// Reruns are incremental: the face found for each landmark is cached, and a landmark whose cached
// face has no corner flagged as parameterisation-modified in the input keeps its output. Otherwise
// the cached face and then its neighbours are tried, then a walk from the cached face across the
// edges the direction lies beyond, before the search over all faces, whose threshold on the
// squared centroid distance starts at 0.5 and doubles (with a notice on standard output) until
// every face has been tried; a landmark that lies in no face then ends the run with an error.
//
// The landmark mesh is only read, so filters of different shapes may share it across threads; it
// is brought up to date by a run only when it is the output of a pipeline.

#include "itkCorvandMacro.h"
#include "itkMeshToMeshFilter.h"

#include <ostream>
#include <vector>

namespace itk
{

template <typename TParameterization, typename TLandmarkMesh, typename TOutputMesh>
class ITK_TEMPLATE_EXPORT RemeshParameterizedMeshFilter : public MeshToMeshFilter<TParameterization, TOutputMesh>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(RemeshParameterizedMeshFilter);

  using Self = RemeshParameterizedMeshFilter;
  using Superclass = MeshToMeshFilter<TParameterization, TOutputMesh>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(RemeshParameterizedMeshFilter, MeshToMeshFilter);

  using ParameterizationType = TParameterization;
  using LandmarkMeshType = TLandmarkMesh;
  using OutputMeshType = TOutputMesh;
  using IndexType = typename ParameterizationType::IndexType;

  // A different landmark mesh makes the next run prepare the output afresh and search every
  // landmark globally. Does not mark the filter modified.
  void SetLandmarks(LandmarkMeshType * landmarks);
  LandmarkMeshType *
  GetLandmarks() const
  {
    return m_Landmarks;
  }

  // Number of point data components to interpolate (-1: none; at most the pixel's size counts).
  // Does not mark the filter modified.
  void
  SetPointDataDimension(int dimension)
  {
    m_PointDataDimension = dimension;
  }
  int
  GetPointDataDimension() const
  {
    return m_PointDataDimension;
  }

  // Where the search's notices ("Increasing threshold to: ...") go; standard output when none is
  // given. Does not mark the filter modified.
  void
  SetNoticeStream(std::ostream * stream)
  {
    m_NoticeStream = stream;
  }

  // Takes over another filter's faces and output for the same landmark mesh (a filter on another
  // landmark mesh gives only a warning). The next run then recomputes only the landmarks whose
  // cached face touches a flagged point.
  void CloneCache(const Self * other);

  // Output point i (and its point data) from face f of the input and the barycentric weights u of
  // corner 1 and v of corner 2.
  virtual void CalculateOutputValues(IndexType landmark, IndexType face, double u, double v);

protected:
  RemeshParameterizedMeshFilter() { this->ReleaseDataBeforeUpdateFlagOff(); }
  ~RemeshParameterizedMeshFilter() override = default;
  void
  PrintSelf(std::ostream & os, Indent indent) const override
  {
    Superclass::PrintSelf(os, indent);
  }

  corvandVerifyInputMacro();
  void GenerateData() override;

  // Sizes the output's points (and point data, when the landmark mesh has a point data container)
  // and the face cache to the landmarks, and gives the output the landmark mesh's cells.
  void InitializeOutput();

private:
  using PointsContainer = typename OutputMeshType::PointsContainer;
  using PointDataContainer = typename OutputMeshType::PointDataContainer;
  using DirectionType = typename ParameterizationType::PointType;

  // From the start face across the edge the direction lies farthest beyond, until a face holds it
  // (true, with face, u and v) or a few dozen steps have not found one (false). On a one-to-one
  // map a moved landmark is a few faces away from its old face; this spares the search over all
  // faces.
  bool Walk(const ParameterizationType * input, IndexType start, const DirectionType & p, IndexType & face, double & u,
            double & v) const;

  typename ParameterizationType::ConstPointer            m_CurrentInput;
  typename LandmarkMeshType::Pointer                     m_Landmarks;
  const typename ParameterizationType::PointsContainer * m_InputPoints = nullptr;
  const typename ParameterizationType::PointDataContainer * m_InputPointData = nullptr;
  PointsContainer *                                      m_OutputPoints = nullptr;
  PointDataContainer *                                   m_OutputPointData = nullptr;
  std::vector<IndexType>                                 m_FaceCache;
  bool                                                   m_LandmarksChanged = false;
  bool                                                   m_CacheValid = false;
  bool                                                   m_HasPointData = false;
  int                                                    m_PointDataDimension = -1;
  std::ostream *                                         m_NoticeStream = nullptr;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkRemeshParameterizedMeshFilter.hxx"
#endif

#endif
