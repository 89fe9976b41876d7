#ifndef itkTransformMeshPointsFilter_h
#define itkTransformMeshPointsFilter_h

// Applies a transform to the points of a mesh and shares everything else with the input: point
// data, cells, cell data, cell links and boundary assignments are the input's own containers, not
// copies. The library's TransformMeshFilter computes the same points but copies the cells and
// their links on every run, which the optimiser's probes (hundreds per iteration) cannot afford.
// The output's point container is kept from run to run.

#include "itkCorvandMacro.h"
#include "itkMatrixOffsetTransformBase.h"
#include "itkMeshToMeshFilter.h"

namespace itk
{

template <typename TInputMesh, typename TOutputMesh, typename TTransform>
class ITK_TEMPLATE_EXPORT TransformMeshPointsFilter : public MeshToMeshFilter<TInputMesh, TOutputMesh>
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(TransformMeshPointsFilter);

  using Self = TransformMeshPointsFilter;
  using Superclass = MeshToMeshFilter<TInputMesh, TOutputMesh>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(TransformMeshPointsFilter, MeshToMeshFilter);

  using InputMeshType = TInputMesh;
  using OutputMeshType = TOutputMesh;
  using TransformType = TTransform;

  itkSetObjectMacro(Transform, TransformType);
  itkGetModifiableObjectMacro(Transform, TransformType);

  using AffineType = MatrixOffsetTransformBase<double, 3, 3>;

  // out[i] = the affine transform of in[i] for i < count: the same sums as the transform's
  // TransformPoint, without a virtual call per point. What the filter computes for an affine
  // transform, for whoever needs the points without running the filter.
  template <typename TInPoint, typename TOutPoint>
  static void
  TransformPoints(const AffineType & affine, const TInPoint * in, std::size_t count, TOutPoint * out)
  {
    const auto & matrix = affine.GetMatrix();
    const auto & offset = affine.GetOffset();
    for (std::size_t i = 0; i < count; ++i)
    {
      const auto & p = in[i];
      for (unsigned int r = 0; r < 3; ++r)
      {
        double sum = 0.0;
        for (unsigned int c = 0; c < 3; ++c)
          sum += matrix(r, c) * p[c];
        out[i][r] = sum + offset[r];
      }
    }
  }

protected:
  TransformMeshPointsFilter() { this->ReleaseDataBeforeUpdateFlagOff(); }
  ~TransformMeshPointsFilter() override = default;

  corvandVerifyInputMacro();

  void
  GenerateData() override
  {
    const InputMeshType * input = this->GetInput();
    if (input == nullptr)
      corvandExceptionMacro(<< "Input mesh not set.");
    if (m_Transform.IsNull())
      corvandExceptionMacro(<< "Transform not set!");
    OutputMeshType * output = this->GetOutput();

    // The points are written through the plain vector: the container's own writable accessor marks
    // it modified, through the library's global time stamp, for every single point.
    const auto * in = input->GetPoints();
    auto & out = output->GetPoints()->CastToSTLContainer();
    const std::size_t n = in == nullptr ? 0 : in->Size();
    if (out.size() != n)
      out.resize(n);
    if (const auto * affine = dynamic_cast<const AffineType *>(m_Transform.GetPointer()))
      TransformPoints(*affine, in == nullptr ? nullptr : in->CastToSTLConstContainer().data(), n, out.data());
    else
    {
      for (std::size_t i = 0; i < n; ++i)
        out[i] = m_Transform->TransformPoint(in->ElementAt(i));
    }

    // Shared, read-only, with the input.
    using InputPointDataContainer = typename InputMeshType::PointDataContainer;
    output->SetPointData(const_cast<InputPointDataContainer *>(input->GetPointData()));
    output->SetCells(const_cast<InputMeshType *>(input)->GetCells());
    output->SetCellsAllocationMethod(input->GetCellsAllocationMethod());
    output->SetCellData(const_cast<InputMeshType *>(input)->GetCellData());
    output->SetCellLinks(const_cast<InputMeshType *>(input)->GetCellLinks());
    for (unsigned int dimension = 0; dimension < InputMeshType::MaxTopologicalDimension; ++dimension)
      output->SetBoundaryAssignments(dimension, const_cast<InputMeshType *>(input)->GetBoundaryAssignments(dimension));
    output->SetBufferedRegion(output->GetRequestedRegion());
  }

private:
  typename TransformType::Pointer m_Transform;
};

} // namespace itk

#endif
