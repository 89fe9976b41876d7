#ifndef itkProcrustesAlign3DMeshFilter_h
#define itkProcrustesAlign3DMeshFilter_h

// Generalised Procrustes alignment of n meshes whose points correspond by index. Each input gets a
// similarity transform onto a common mean shape: a translation of its centroid to the origin, an
// orthogonal matrix (a reflection when it fits better, since no determinant test is made) and a
// uniform scale; with every option on, input i maps x to s R (x - c_i). The mean is re-estimated
// from the transformed inputs and normalised to unit Frobenius norm until it moves by no more than
// Convergence; it starts from input 0 as it stands.
//
// Usage: SetNumberOfInputs(n) first, then SetInput(i, mesh) for every i, options, Update(); then
// GetOutput(i) (input i transformed; its point data and cells are the input's), GetTransform(i),
// GetMean(). The outputs, the mean and the transform filters are created once and stay the same
// objects across runs.
//
// Inputs of different point counts, an input whose points all coincide and a mean of zero size are
// refused with an error.
//
// Each pass estimates and applies the inputs' transforms in parallel (the library's global default
// number of threads); the mean adds the transformed inputs up in input order, so the results do not
// depend on the number of threads.

#include "WorkerThreads.h"
#include "itkCorvandMacro.h"
#include "itkProcessObject.h"
#include "itkScalableAffineTransform.h"
#include "itkTransformMeshPointsFilter.h"
#include "itkVector.h"

#include <vector>

namespace itk
{

template <typename TInputMesh, typename TOutputMesh>
class ITK_TEMPLATE_EXPORT ProcrustesAlign3DMeshFilter : public ProcessObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(ProcrustesAlign3DMeshFilter);

  using Self = ProcrustesAlign3DMeshFilter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(ProcrustesAlign3DMeshFilter, ProcessObject);

  using InputMeshType = TInputMesh;
  using OutputMeshType = TOutputMesh;
  using TransformType = ScalableAffineTransform<double, 3>;
  using TransformMeshFilterType = TransformMeshPointsFilter<InputMeshType, OutputMeshType, TransformType>;
  using VectorType = Vector<double, 3>;

  virtual OutputMeshType *
  GetMean()
  {
    return m_Mean;
  }
  itkGetConstMacro(Convergence, double);
  itkSetMacro(Convergence, double);
  itkGetConstMacro(UseScaling, bool);
  itkSetMacro(UseScaling, bool);
  itkBooleanMacro(UseScaling);
  itkGetConstMacro(UseInitialAverage, bool);
  itkSetMacro(UseInitialAverage, bool);
  itkBooleanMacro(UseInitialAverage);
  itkGetConstMacro(UseSingleIteration, bool);
  itkSetMacro(UseSingleIteration, bool);
  itkBooleanMacro(UseSingleIteration);
  itkGetConstMacro(AlignTranslation, bool);
  itkSetMacro(AlignTranslation, bool);
  itkBooleanMacro(AlignTranslation);
  itkGetConstMacro(AlignScale, bool);
  itkSetMacro(AlignScale, bool);
  itkBooleanMacro(AlignScale);
  itkGetConstMacro(AlignRotation, bool);
  itkSetMacro(AlignRotation, bool);
  itkBooleanMacro(AlignRotation);
  // The reciprocal size of the last unnormalised mean (times the inputs' mean reported scale when
  // AlignScale is on).
  itkGetConstMacro(MeanScale, double);

  // Sets the numbers of inputs and outputs and creates one transform filter per input; call it
  // before SetInput.
  void SetNumberOfInputs(unsigned int n);
  void SetInput(unsigned int i, const InputMeshType * mesh);
  const InputMeshType * GetInput(unsigned int i) const;
  // Input i transformed onto the mean.
  OutputMeshType * GetOutput(unsigned int i);
  // The transform of input i that the last run found.
  TransformType * GetTransform(unsigned int i);

  using Superclass::MakeOutput;
  DataObjectPointer MakeOutput(DataObjectPointerArraySizeType idx) override;

  // Without inputs (and so without outputs) the library's Update would silently do nothing.
  void
  Update() override
  {
    if (m_TransformFilters.empty())
      corvandExceptionMacro(<< "No inputs to align!");
    Superclass::Update();
  }

protected:
  ProcrustesAlign3DMeshFilter();
  ~ProcrustesAlign3DMeshFilter() override = default;
  void
  PrintSelf(std::ostream & os, Indent indent) const override
  {
    Superclass::PrintSelf(os, indent);
  }

  void GenerateData() override;
  // The registered outputs only mark the filter's place in the pipeline; the aligned meshes are
  // the transform filters' outputs.
  void
  GenerateOutputInformation() override
  {}

  // The sum of the mesh's points divided by their number.
  static VectorType GetMeshCenter(const InputMeshType * mesh);
  // The transform that brings input i (centred) onto the target's points as they stand.
  typename TransformType::Pointer GetProcrustesMatch(unsigned int i, const OutputMeshType * target);
  // Input i's points as its transform filter's transform maps them, into m_Aligned[i] (the filter's
  // own sums, without running the filter).
  void AlignInput(unsigned int i);
  // Adds the aligned inputs (m_Aligned), weighted 1/n, to the mean and normalises it.
  void CalculateMean();

private:
  void CheckInputs() const;

  double                                             m_Convergence = 0.0001;
  std::vector<typename TransformMeshFilterType::Pointer> m_TransformFilters;
  std::vector<VectorType>                            m_Centers;
  // Per input, its points as its current transform maps them: what the iterations read. The
  // transform filters run once the transforms are final.
  std::vector<std::vector<typename OutputMeshType::PointType>> m_Aligned;
  typename OutputMeshType::Pointer                   m_Mean;
  typename OutputMeshType::Pointer                   m_PreviousMean;
  bool                                               m_AlignTranslation = true;
  bool                                               m_AlignScale = true;
  bool                                               m_AlignRotation = true;
  bool                                               m_UseScaling = true;
  bool                                               m_UseInitialAverage = false;
  bool                                               m_UseSingleIteration = false;
  double                                             m_MeanScale = 0.0;
  VectorType                                         m_MeanCenter;
  unsigned int                                       m_NumberOfThreads;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkProcrustesAlign3DMeshFilter.hxx"
#endif

#endif
