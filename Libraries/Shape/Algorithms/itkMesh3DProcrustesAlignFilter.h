#ifndef itkMesh3DProcrustesAlignFilter_h
#define itkMesh3DProcrustesAlignFilter_h

// Generalised Procrustes alignment of a set of 3-D triangle meshes whose points correspond one to
// one (point i of every input is the same place). For every input the filter estimates an affine
// transform made of a translation of its centroid, a rotation (optional) and a uniform scaling
// (optional) that brings it onto a common mean shape, and it iterates the mean until the mean stops
// moving (or makes a single pass on request).
//
// Usage:
//   filter->SetNumberOfInputs(n);          // first: creates the per-input transform filters
//   filter->SetInput(i, mesh);              // for i = 0..n-1
//   ... switches ...
//   filter->Update();
//   filter->GetOutput(i), filter->GetTransform(i), filter->GetMean();
//
// The transform of input i maps x to s*Q*(x - c) + t, with c the input's centroid, t the centroid
// of the mean it is fitted to, Q the least-squares orthogonal matrix (identity when rotation
// alignment is off; a reflection is possible) and s the least-squares scale for that Q (1 when
// scaling is off).

#include "itkAffineTransform.h"
#include "itkProcessObject.h"
#include "itkTransformMeshFilter.h"
#include "itkVector.h"

#include <vector>

namespace itk
{

template <class TInputMesh, class TOutputMesh>
class ITK_TEMPLATE_EXPORT Mesh3DProcrustesAlignFilter : public ProcessObject
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(Mesh3DProcrustesAlignFilter);

  using Self = Mesh3DProcrustesAlignFilter;
  using Superclass = ProcessObject;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(Mesh3DProcrustesAlignFilter, ProcessObject);

  using InputMeshType = TInputMesh;
  using InputMeshPointer = typename InputMeshType::Pointer;
  using OutputMeshType = TOutputMesh;
  using OutputMeshPointer = typename OutputMeshType::Pointer;
  using OutputPointType = typename OutputMeshType::PointType;

  using TransformType = AffineTransform<double, 3>;
  using TransformPointer = typename TransformType::Pointer;
  using TransformMeshFilterType = TransformMeshFilter<InputMeshType, OutputMeshType, TransformType>;
  using TransformMeshFilterPointer = typename TransformMeshFilterType::Pointer;
  using VectorType = Vector<double, 3>;

  // The mean shape of the last pass (points only).
  virtual OutputMeshType* GetMean() { return m_Mean.GetPointer(); }

  itkGetConstMacro(Convergence, double);
  itkSetMacro(Convergence, double);
  itkSetMacro(UseScaling, bool);
  itkGetConstMacro(UseScaling, bool);
  itkSetMacro(UseInitialAverage, bool);
  itkGetConstMacro(UseInitialAverage, bool);
  itkSetMacro(UseNormalization, bool);
  itkGetConstMacro(UseNormalization, bool);
  itkSetMacro(UseSingleIteration, bool);
  itkGetConstMacro(UseSingleIteration, bool);
  itkSetMacro(AlignRotation, bool);
  itkGetConstMacro(AlignRotation, bool);

  void SetUseInitialAverageOff() { this->SetUseInitialAverage(false); }
  void SetUseNormalizationOff() { this->SetUseNormalization(false); }
  void SetUseScalingOff() { this->SetUseScaling(false); }
  void SetAlignRotationOff() { this->SetAlignRotation(false); }
  void SetUseSingleIterationOn() { this->SetUseSingleIteration(true); }

  // Sets the number of inputs and outputs and creates one transform filter per input. Call it
  // before any SetInput.
  void SetNumberOfInputs(unsigned int n);

  void SetInput(unsigned int idx, InputMeshPointer mesh);
  const InputMeshType* GetInput(unsigned int idx) const;

  // Input idx moved onto the mean (valid after Update()).
  OutputMeshType* GetOutput(unsigned int idx);

  // The affine transform of input idx computed by the last pass.
  TransformType* GetTransform(unsigned int idx);

  // Centroid of input idx: the sum of its points divided by their number.
  VectorType GetMeshCenter(unsigned int idx) const;

  // The transform that brings input idx onto the target mesh (whose centroid is targetCenter),
  // using the stored centre of input idx and the switches AlignRotation and UseScaling.
  TransformPointer GetProcrustesMatch(unsigned int idx, OutputMeshPointer target, VectorType targetCenter);

  // Updates every transform filter and recomputes the mean and its centre.
  void CalculateMean();

  using Superclass::MakeOutput;
  DataObjectPointer MakeOutput(DataObjectPointerArraySizeType idx) override;

protected:
  Mesh3DProcrustesAlignFilter();
  ~Mesh3DProcrustesAlignFilter() override = default;
  void PrintSelf(std::ostream& os, Indent indent) const override;

  void GenerateData() override;

  // The registered outputs are placeholders; the aligned meshes live in the transform filters.
  void GenerateOutputInformation() override {}

private:
  void CheckInputs() const;

  double m_Convergence;
  std::vector<TransformMeshFilterPointer> m_MeshTransform;
  std::vector<VectorType> m_Center;
  OutputMeshPointer m_Mean;
  VectorType m_MeanCenter;
  OutputMeshPointer m_OldMean;
  bool m_UseScaling;
  bool m_UseNormalization;
  bool m_UseInitialAverage;
  bool m_UseSingleIteration;
  bool m_AlignRotation;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkMesh3DProcrustesAlignFilter.hxx"
#endif

#endif
