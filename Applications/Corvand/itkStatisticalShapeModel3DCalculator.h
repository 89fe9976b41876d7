#ifndef itkStatisticalShapeModel3DCalculator_h
#define itkStatisticalShapeModel3DCalculator_h

// A statistical shape model of n parameterised shapes, and the optimisation of their
// parameterisations so that the model needs the shortest description.
//
// The model: every shape is sampled at the landmarks (directions on the unit sphere, the points of
// the landmark mesh) through its spherical map, the samples are aligned by Procrustes analysis,
// scaled into the tangent space of the mean, and column i of the model matrix is shape i's sample
// vector (x, y, z of landmark 0, then of landmark 1, ...) minus the mean. The model matrix divided
// by sqrt(n - 1) is decomposed by a singular value decomposition U W V^T without truncation; mode k
// has the singular value W_k and the eigenvalue W_k^2 (k = 0 .. n-2).
//
// The optimisation (GenerateData, unless SupersampleOnly is on) descends the cost function by
// finite-difference gradients: it turns each parameterisation on the sphere, warps it locally by
// Gaussian kernels around control points whose number grows with a level of detail (0 to 3), and
// after every iteration turns all parameterisations and the landmarks together by one random
// rotation, which moves every shape relative to the fixed control points. It prints its progress
// on standard output and ends when the cost improves by at most Convergence over 50 iterations at
// the highest level of detail.
//
// Usage: New(); SetCostFunction(cost); SetNumberOfInputs(n); SetLandmarks(mesh); SetInput(i, shape)
// for i = 0 .. n-1; optionally SetSupersampleOnly(); Update(); then GetOutputParameterization(i)
// (shape i with its optimised parameterisation) and GetOutputMesh(i) (shape i sampled at the
// landmarks, in its own coordinates, with the landmark mesh's triangles).
//
// Per shape i the calculator keeps its own copy of the shape and these pipelines:
//   model:  shape copy -> remesh at the landmarks -> Procrustes (all shapes) -> tangent scale
//   probe:  shape copy -> warp (or rotation) -> remesh -> the model's transform of shape i
// A probe runs only shape i's probe pipeline: the remesh starts from the model remesh's cache, and
// the Procrustes transforms and mean stay those of the last model build.
//
// Threads: the probes of different shapes, the steps that follow them and the per-shape work of a
// model build run in parallel, every work item writing only its own shape's data; the landmark
// mesh, the model and the cost's inputs are only read meanwhile. Results are the same for every
// number of threads (the library's global default, read at construction).
//  - A shape's warp probes may be split among several work items by control points, each with a
//    probe pipeline of its own (a lane): with fewer shapes than threads, or a few more, one item per
//    shape would leave threads idle while the slowest shape ends. Every control point's probes
//    start from the model's resampling, so a probe's result does not depend on its lane.
//  - A shape's steps follow its own probes in the same run (the thread that ends the shape's last
//    probe item takes them), and so does its resampling for the next model: an optimisation step
//    waits for all threads once, not once per stage.
// Notices that a shape's pipelines print are collected per shape and printed in shape order, the
// probes' before the models'.
//
// The constructor seeds the platform's pseudo-random generator with 0 (srand), so every run on the
// same data draws the same random rotations.

#include "WorkerThreads.h"
#include "itkGaussianWarpSphericalParameterizationFilter.h"
#include "itkObject.h"
#include "itkProcrustesAlign3DMeshFilter.h"
#include "itkRemeshParameterizedMeshFilter.h"
#include "itkRotateSphericalParameterizationFilter.h"
#include "itkScalableAffineTransform.h"
#include "itkShapeModelCalculatorCostFunction.h"
#include "itkTransformMeshPointsFilter.h"

#include "vnl/vnl_matrix.h"

#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace itk
{

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
class ITK_TEMPLATE_EXPORT StatisticalShapeModel3DCalculator : public Object
{
public:
  ITK_DISALLOW_COPY_AND_MOVE(StatisticalShapeModel3DCalculator);

  using Self = StatisticalShapeModel3DCalculator;
  using Superclass = Object;
  using Pointer = SmartPointer<Self>;
  using ConstPointer = SmartPointer<const Self>;

  itkNewMacro(Self);
  itkTypeMacro(StatisticalShapeModel3DCalculator, Object);

  using LandmarkMeshType = TLandmarks;
  using ParameterizationType = TParameterization;
  using OutputMeshType = TOutputMeshes;
  using CostFunctionType = ShapeModelCalculatorCostFunction<Self>;
  using MatrixType = vnl_matrix<double>;
  using MatrixListType = std::vector<MatrixType>;
  using TransformType = ScalableAffineTransform<double, 3>;
  using RotateFilterType = RotateSphericalParameterizationFilter<ParameterizationType>;
  using WarpFilterType = GaussianWarpSphericalParameterizationFilter<ParameterizationType>;
  using RemeshFilterType = RemeshParameterizedMeshFilter<ParameterizationType, LandmarkMeshType, OutputMeshType>;
  using ProcrustesFilterType = ProcrustesAlign3DMeshFilter<OutputMeshType, OutputMeshType>;
  using TransformFilterType = TransformMeshPointsFilter<OutputMeshType, OutputMeshType, TransformType>;
  using LandmarkTransformFilterType = TransformMeshPointsFilter<LandmarkMeshType, LandmarkMeshType, TransformType>;

  // Configuration.
  virtual unsigned int
  GetNumberOfInputs() const
  {
    return m_NumberOfInputs;
  }
  // Builds the per-shape pipelines; call it before SetLandmarks and SetInput.
  void SetNumberOfInputs(unsigned int n);
  // Takes a copy of the shape (sharing its geometry) whose parameterisation the calculator
  // optimises; the shape itself is left as it is.
  void SetInput(unsigned int i, ParameterizationType * shape);
  // The landmark mesh's points are the sample directions; the calculator keeps one landmark mesh
  // for its whole life and copies this one's points into it at the next Update.
  virtual void SetLandmarks(LandmarkMeshType * landmarks);
  // Not owned: it must outlive every Update().
  void SetCostFunction(CostFunctionType * cost);
  // Resample only: Update() builds no model and optimises nothing. There is no way back.
  void
  SetSupersampleOnly()
  {
    if (!m_SupersampleOnly)
    {
      m_SupersampleOnly = true;
      this->Modified();
    }
  }
  bool
  GetSupersampleOnly() const
  {
    return m_SupersampleOnly;
  }

  // Optimise the orientation of every parameterisation (on by default).
  itkSetMacro(OptimizeParameterizationStart, bool);
  itkGetConstMacro(OptimizeParameterizationStart, bool);
  itkBooleanMacro(OptimizeParameterizationStart);
  // The optimisation stops when the cost improves by at most this over 50 iterations at the
  // highest level of detail (0.01).
  itkSetMacro(Convergence, double);
  itkGetConstMacro(Convergence, double);
  // Step factors of the warp steps (2e-05) and of the rotation steps (4e-05).
  itkSetMacro(ParameterizationWarpStepLength, double);
  itkGetConstMacro(ParameterizationWarpStepLength, double);
  itkSetMacro(ParameterizationStartStepLength, double);
  itkGetConstMacro(ParameterizationStartStepLength, double);
  // Scaling into the tangent space of the mean, and the Procrustes alignment of rotation and scale
  // (on by default); off, the shapes are aligned by translation only and not scaled.
  virtual void SetUseAutomaticAlignment(bool use);
  itkGetConstMacro(UseAutomaticAlignment, bool);
  virtual void
  UseAutomaticAlignmentOn()
  {
    this->SetUseAutomaticAlignment(true);
  }
  virtual void
  UseAutomaticAlignmentOff()
  {
    this->SetUseAutomaticAlignment(false);
  }

  // Running and results.
  void
  Update()
  {
    this->GenerateData();
  }
  ParameterizationType * GetOutputParameterization(unsigned int i);
  OutputMeshType * GetOutputMesh(unsigned int i);
  LandmarkMeshType *
  GetLandmarks()
  {
    return m_Landmarks;
  }
  unsigned int
  GetNumberOfLandmarks() const
  {
    return static_cast<unsigned int>(m_Landmarks->GetNumberOfPoints());
  }
  // Per landmark: 3 coordinates (2 features in the feature model).
  virtual unsigned int
  GetNumberOfComponents() const
  {
    return 3;
  }
  // Iterations of the last optimisation (both phases).
  itkGetConstMacro(Iteration, unsigned int);

  // The model.
  // The first part of Update(): checks the configuration, takes the landmark mesh over as it now
  // stands, sizes the model matrix and builds the model (with SupersampleOnly, only resamples).
  void InitializeModel();
  // Resamples the changed shapes, aligns them and decomposes the model matrix.
  void BuildModel();
  // Column `column` of the matrix: the mesh's sample vector minus the mean.
  virtual void InitializeMatrix(MatrixType & matrix, unsigned int column, OutputMeshType * mesh);
  // Sum over the landmarks of (Procrustes mean point . aligned point of shape i).
  double GetTangentSize(unsigned int i);
  // Models of point data compute their means here, once per build, before the first column.
  virtual void
  ComputeFeatureMeans()
  {}
  const MatrixType &
  GetModelMatrix() const
  {
    return m_ModelMatrix;
  }
  double
  GetEigenValue(unsigned int k) const
  {
    return m_EigenValues[k];
  }
  double
  GetSingularValue(unsigned int k) const
  {
    return m_SingularValues[k];
  }
  const MatrixType &
  GetSVDMatrixU() const
  {
    return m_U;
  }
  const MatrixType &
  GetSVDMatrixV() const
  {
    return m_V;
  }
  ProcrustesFilterType *
  GetProcrustesFilter()
  {
    return m_ProcrustesFilter;
  }

  // The optimisation's steps.
  // The level of detail of every shape's warp (0 to 3; the optimisation starts at 0 and raises it).
  void SetLevelOfDetail(unsigned int level);
  unsigned int GetLevelOfDetail() const;
  // One iteration of the main phase: a warp step for every control point of every shape, with
  // OptimizeParameterizationStart a model build and a rotation step for every shape, a model build
  // and the random rotation. The model then is that of the parameterisations before the rotation.
  void IterateMainPhase();
  // One warp step for every control point of every shape; the shapes are then resampled (a model
  // build has only to align and decompose them).
  void OptimizeParameterizations();
  // One rotation step about each axis for every shape; the shapes are then resampled.
  void OptimizeParameterizationStarts();
  // One probe matrix per shape for the warp probes: 4 columns per control point, the probes
  // (+h, 0), (-h, 0), (0, +h), (0, -h) of the warp's two directions.
  void ComputeAllReparameterizationGradients(MatrixListType & gradients);
  void ComputeReparameterizationGradients(unsigned int i, MatrixType & gradient);
  // One probe matrix per shape for the rotation probes: columns 2a and 2a + 1 for the rotations by
  // +h and -h about axis a (x, y, z).
  void ComputeAllParameterizationStartGradients(MatrixListType & gradients);
  void ComputeParameterizationStartGradients(unsigned int i, MatrixType & gradient);
  // One random rotation of every parameterisation and of the landmark mesh.
  void RotateParameterizationsAndLandmarks();
  // A new transform: the rotation by the angle (radians) about axis x, y or z (0, 1, 2).
  static typename TransformType::Pointer RotationAbout(unsigned int axis, double angle);

protected:
  StatisticalShapeModel3DCalculator();
  ~StatisticalShapeModel3DCalculator() override = default;

  virtual void GenerateData();

  // The Procrustes mean's points. (Read through a constant container: the writable accessors of
  // the library's containers mark them modified at every call, which threads must not do.)
  const typename OutputMeshType::PointsContainer::STLContainerType &
  GetMeanPoints() const
  {
    const OutputMeshType * mean = m_ProcrustesFilter->GetMean();
    return mean->GetPoints()->CastToSTLConstContainer();
  }

private:
  // One shape's probe pipeline (see the threads above). Lane 0 of a shape holds the shape's own
  // warp and rotation filters, which its steps use; the others hold copies.
  struct ProbeLane
  {
    typename WarpFilterType::Pointer      warp;
    typename RotateFilterType::Pointer    rotate;
    typename RemeshFilterType::Pointer    remesh;
    typename TransformFilterType::Pointer transform;
    MatrixType                            columns; // the probe results before they become differences
    std::unique_ptr<std::ostringstream>   notices;
  };

  // The optimisation loops, after the model is built.
  void Optimize();
  // A model build after the shapes were resampled: the alignment and the decomposition.
  void AlignAndDecompose();
  ProbeLane MakeProbeLane(unsigned int i, WarpFilterType * warp, RotateFilterType * rotate);
  // Gives every shape at least `count` lanes.
  void AddProbeLanes(unsigned int count);
  // Into how many work items each shape's probes of `groups` control points are split (at most one
  // per control point; 1 on one thread).
  unsigned int GetProbeParts(unsigned int groups) const;
  // Sizes one probe matrix per shape (the model matrix's rows, `columns` columns).
  void SizeProbeMatrices(MatrixListType & gradients, unsigned int columns);
  // Runs probe(shape, lane, first, end) for the groups [first, end) of each of `parts` equal parts
  // of every shape's `groups` probe groups, part p in lane p; the thread that ends a shape's last
  // part then runs finish(shape), unless one of the shape's parts failed. Then prints the notices,
  // and throws the error of the first shape that had one (named as ForEachShape names it): its
  // lowest part's, else its finish's.
  void ProbeShapes(unsigned int                                                                      groups,
                   unsigned int                                                                      parts,
                   const std::function<void(unsigned int, ProbeLane &, unsigned int, unsigned int)> & probe,
                   const std::function<void(unsigned int)> &                                         finish);
  // The probes of every shape's warps, or rotations, into one probe matrix per shape (sized
  // here), then finish(shape) as ProbeShapes runs it.
  void ProbeWarps(MatrixListType & gradients, const std::function<void(unsigned int)> & finish);
  void ProbeRotations(MatrixListType & gradients, const std::function<void(unsigned int)> & finish);
  void ComputeReparameterizationGradients(unsigned int i,
                                          ProbeLane &  lane,
                                          unsigned int first,
                                          unsigned int end,
                                          MatrixType & gradient);
  void ComputeParameterizationStartGradients(unsigned int i, ProbeLane & lane, MatrixType & gradient);
  // The cost of the current model; throws when it is not a finite number.
  double EvaluateCost();
  // Runs work(i) for every shape on the calculator's threads, then prints the shapes' notices in
  // shape order. An error names its shape at the end of its description.
  void ForEachShape(const std::function<void(unsigned int)> & work);
  // Adds " (shape i)" to the error's description.
  static void NameShape(ExceptionObject & e, unsigned int i);
  // Prints the notices the shapes' pipelines collected, in shape order.
  void PrintNotices();
  void CheckIndex(unsigned int i) const;

  unsigned int                                         m_NumberOfInputs = 0;
  typename LandmarkMeshType::Pointer                   m_Landmarks;
  typename LandmarkTransformFilterType::Pointer        m_LandmarkTransformFilter;
  std::vector<typename ParameterizationType::Pointer>  m_Shapes;
  std::vector<bool>                                    m_InputSet;
  std::vector<typename RotateFilterType::Pointer>      m_RotateFilters;
  std::vector<typename WarpFilterType::Pointer>        m_WarpFilters;
  std::vector<typename RemeshFilterType::Pointer>      m_ModelRemeshFilters;
  typename ProcrustesFilterType::Pointer               m_ProcrustesFilter;
  std::vector<typename TransformFilterType::Pointer>   m_ModelTransformFilters;
  MatrixType                                           m_ModelMatrix;
  std::vector<std::vector<ProbeLane>>                  m_ProbeLanes; // per shape
  // Per shape, the model's transform of its samples (the Procrustes transform, then the tangent
  // scale), which every probe lane's transform copies.
  std::vector<typename TransformType::MatrixType>       m_ProbeMatrices;
  std::vector<typename TransformType::OutputVectorType> m_ProbeOffsets;
  bool                                                 m_OptimizeParameterizationStart = true;
  bool                                                 m_UseAutomaticAlignment = true;
  double                                               m_ParameterizationWarpStepLength = 2e-05;
  double                                               m_ParameterizationStartStepLength = 4e-05;
  double                                               m_Convergence = 0.01;
  unsigned int                                         m_Iteration = 0;
  std::vector<double>                                  m_SingularValues;
  std::vector<double>                                  m_EigenValues;
  MatrixType                                           m_U;
  MatrixType                                           m_V;
  unsigned int                                         m_NumberOfThreads;
  CostFunctionType *                                   m_CostFunction = nullptr;
  bool                                                 m_SupersampleOnly = false;

  // The probe matrices of the last warp and rotation gradients (kept: they are large, and the next
  // ones have the same size until the level of detail changes), and per shape the notices of its
  // model pipeline.
  MatrixListType                                       m_WarpProbeGradients;
  MatrixListType                                       m_RotationProbeGradients;
  std::vector<std::unique_ptr<std::ostringstream>>     m_Notices;
};

} // namespace itk

#ifndef ITK_MANUAL_INSTANTIATION
#  include "itkStatisticalShapeModel3DCalculator.hxx"
#endif

#endif
