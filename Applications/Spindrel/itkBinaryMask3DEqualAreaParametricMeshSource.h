#ifndef ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCE_H
#define ITK_BINARYMASK3DEQUALAREAPARAMETRICMESHSOURCE_H

// Label image -> surface mesh and equal-area parametrisation mesh.
//
// Selects the voxels of one object value, extracts their closed quadrilateral surface net, checks
// that it is one piece of sphere topology and maps it onto the unit sphere so that every quad
// covers the same area. Output 0 is the surface mesh (net positions times the voxel spacing, the
// origin not added), output 1 the parametrisation mesh on the unit sphere; both hold the same
// points (net vertex order: point 0 the north pole, point V-1 the south pole) and the same
// triangles (quad i gives cells 2i = (v0, v1, v2) and 2i+1 = (v2, v3, v0)).
// A map that still folds a quad corner when the iterations end (see
// EqualAreaParametricMeshNewtonIterator::count_folds) is a failure too: the map must be one-to-one.
// Every failure throws BinaryMask3DEqualAreaParametricMeshSourceException; the outputs then keep
// their previous meshes.

#include "itkBinaryMask3DEqualAreaParametricMeshSourceException.h"
#include "itkImageToMeshFilter.h"

#include "MeshTypes.h"

namespace itk
{

template <class TInputImage>
class BinaryMask3DEqualAreaParametricMeshSource : public ImageToMeshFilter<TInputImage, shape::FloatMeshType>
{
public:
  ITK_DISALLOW_COPY_AND_ASSIGN(BinaryMask3DEqualAreaParametricMeshSource);

  using Self = BinaryMask3DEqualAreaParametricMeshSource;
  using Superclass = ImageToMeshFilter<TInputImage, shape::FloatMeshType>;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  using InputImageType = TInputImage;
  using OutputMeshType = shape::FloatMeshType;
  using OutputMeshPointer = typename OutputMeshType::Pointer;
  using ObjectValueType = unsigned short;

  itkNewMacro(Self);
  itkTypeMacro(BinaryMask3DEqualAreaParametricMeshSource, ImageToMeshFilter);

  itkGetMacro(ObjectValue, ObjectValueType);
  itkSetMacro(ObjectValue, ObjectValueType);
  itkGetMacro(EulerNum, int);
  itkSetMacro(EulerNum, int);
  itkGetMacro(NumberOfIterations, unsigned int);
  itkSetMacro(NumberOfIterations, unsigned int);

  using Superclass::SetInput;
  virtual void SetInput(const InputImageType* image);

  virtual OutputMeshType* GetSurfaceMesh();
  virtual OutputMeshType* GetParametrizationMesh();

  // The start parametrisation: its points 0..V-1 are the start positions of the next run. After a
  // run it holds the start map that run used (whether given or computed).
  virtual OutputMeshType* GetInitParametricMesh() { return m_InitParametricMesh.GetPointer(); }
  virtual void SetInitParametricMesh(OutputMeshType* mesh);
  virtual void ClearInitParametricMesh();

  using DataObjectPointerArraySizeType = ProcessObject::DataObjectPointerArraySizeType;
  using Superclass::MakeOutput;
  DataObject::Pointer MakeOutput(DataObjectPointerArraySizeType idx) override;

protected:
  BinaryMask3DEqualAreaParametricMeshSource();
  ~BinaryMask3DEqualAreaParametricMeshSource() override = default;
  void PrintSelf(std::ostream& os, Indent indent) const override;

  void GenerateOutputInformation() override {}
  // A missing input is reported by GenerateData with this filter's own exception.
  void VerifyPreconditions() ITKv5_CONST override {}
  void GenerateData() override;

private:
  ObjectValueType m_ObjectValue = 1;
  unsigned int m_NumberOfIterations = 500;
  int m_EulerNum = 0;
  OutputMeshPointer m_InitParametricMesh;
  int m_UseInitParametricMesh = 0;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#include "itkBinaryMask3DEqualAreaParametricMeshSource.hxx"
#endif

#endif
