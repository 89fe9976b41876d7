/*
 * Builds a shape model from resampled, aligned shapes and moves their parameterisations to lower
 * its cost. Data runs from the shape copies through remeshing, Procrustes alignment and scaling
 * into the columns of m_ModelMatrix, which is then decomposed. An optimisation step probes small
 * warps or rotations against that matrix, asks the cost function for step vectors or angles,
 * changes the shape copies and resamples them, so AlignAndDecompose has to run before the next
 * step's probes. Shapes are worked on in parallel, each writing its own data, and their notices
 * are printed in shape order afterwards.
 */
#ifndef itkStatisticalShapeModel3DCalculator_hxx
#define itkStatisticalShapeModel3DCalculator_hxx

#include "itkCorvandMacro.h"
#include "itkMultiThreaderBase.h"
#include "itkStatisticalShapeModel3DCalculator.h"

#include "CorvandThinSVD.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>

namespace itk
{

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::StatisticalShapeModel3DCalculator()
  : m_LandmarkTransformFilter(LandmarkTransformFilterType::New())
  , m_ProcrustesFilter(ProcrustesFilterType::New())
  , m_NumberOfThreads(MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
{
  // The landmark mesh is this filter's output until the first model build takes it over.
  m_LandmarkTransformFilter->SetTransform(TransformType::New());
  // SetNumberOfInputs hands this pointer to the remesh filters, so m_Landmarks has to stay the
  // same object; InitializeModel and the random rotations change the mesh but do not replace it.
  m_Landmarks = m_LandmarkTransformFilter->GetOutput();
  // The generator belongs to the whole process, so constructing a calculator also restarts the
  // sequence for other users of std::rand.
  std::srand(0);
}

// Configuration

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetNumberOfInputs(unsigned int n)
{
  // Everything held per shape is thrown away and rebuilt, so inputs set earlier are lost, and
  // InitializeModel asks for them again by way of m_InputSet.
  m_NumberOfInputs = n;
  m_ProcrustesFilter->SetNumberOfInputs(n);
  m_Shapes.assign(n, nullptr);
  m_InputSet.assign(n, false);
  m_RotateFilters.assign(n, nullptr);
  m_WarpFilters.assign(n, nullptr);
  m_ModelRemeshFilters.assign(n, nullptr);
  m_ModelTransformFilters.assign(n, nullptr);
  m_ProbeLanes.clear();
  m_ProbeLanes.resize(n);
  m_ProbeMatrices.assign(n, typename TransformType::MatrixType());
  m_ProbeOffsets.assign(n, typename TransformType::OutputVectorType());
  m_SingularValues.assign(n, 0.0);
  m_EigenValues.assign(n, 0.0);
  m_Notices.clear();

  // GetNumberOfComponents is virtual. It is asked here and not in the constructor, where a derived
  // class's override would not yet be reached.
  const auto components = static_cast<int>(this->GetNumberOfComponents());
  for (unsigned int i = 0; i < n; ++i)
  {
    // The streams live on the heap behind unique_ptr, so the raw pointers given to the remesh
    // filters stay valid while the vector grows.
    m_Notices.push_back(std::make_unique<std::ostringstream>());
    m_Shapes[i] = ParameterizationType::New();
    m_RotateFilters[i] = RotateFilterType::New();
    m_WarpFilters[i] = WarpFilterType::New();

    // The chain is linked now although the shape comes later: SetInput only has to put the filled
    // copy at its front.
    auto modelRemesh = RemeshFilterType::New();
    modelRemesh->SetLandmarks(m_Landmarks);
    modelRemesh->SetPointDataDimension(components);
    modelRemesh->SetNoticeStream(m_Notices[i].get());
    m_ModelRemeshFilters[i] = modelRemesh;
    m_ProcrustesFilter->SetInput(i, modelRemesh->GetOutput());

    auto modelTransform = TransformFilterType::New();
    modelTransform->SetInput(m_ProcrustesFilter->GetOutput(i));
    modelTransform->SetTransform(TransformType::New());
    m_ModelTransformFilters[i] = modelTransform;

    m_ProbeMatrices[i].SetIdentity();
    m_ProbeOffsets[i].Fill(0.0);
    // MakeProbeLane copies m_ProbeMatrices[i] and m_ProbeOffsets[i], so they must hold the
    // identity before this call.
    m_ProbeLanes[i].push_back(this->MakeProbeLane(i, m_WarpFilters[i], m_RotateFilters[i]));
  }
  this->Modified();
}

// Links warp, remesh and transform into a chain whose last output is one probe's sample. The
// remesh reads the warp's output by default; the rotation probes switch it over and back. A lane
// made after a model build takes the stored transform of shape i, so it can be used without
// another build.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
typename StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ProbeLane
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::MakeProbeLane(unsigned int     i,
                                                                                              WarpFilterType * warp,
                                                                                              RotateFilterType * rotate)
{
  ProbeLane lane;
  lane.warp = warp;
  lane.rotate = rotate;
  lane.notices = std::make_unique<std::ostringstream>();
  lane.remesh = RemeshFilterType::New();
  lane.remesh->SetInput(warp->GetOutput());
  lane.remesh->SetLandmarks(m_Landmarks);
  lane.remesh->SetPointDataDimension(static_cast<int>(this->GetNumberOfComponents()));
  lane.remesh->SetNoticeStream(lane.notices.get());
  lane.transform = TransformFilterType::New();
  lane.transform->SetInput(lane.remesh->GetOutput());
  // Each lane owns its transform object, so writing one lane's transform leaves the others alone.
  // SetMatrix recomputes the offset, which is why SetOffset has to follow it.
  auto transform = TransformType::New();
  transform->SetMatrix(m_ProbeMatrices[i]);
  transform->SetOffset(m_ProbeOffsets[i]);
  lane.transform->SetTransform(transform);
  return lane;
}

// Lanes are added before the workers start, because growing a vector moves its elements while a
// running work item holds a reference to one. A new lane takes its level of detail from the
// shape's own warp; at another level it would have other control points than the range it is
// given.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::AddProbeLanes(unsigned int count)
{
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
    while (m_ProbeLanes[i].size() < count)
    {
      auto warp = WarpFilterType::New();
      warp->SetInput(m_Shapes[i]);
      warp->SetLevelOfDetail(m_WarpFilters[i]->GetLevelOfDetail());
      auto rotate = RotateFilterType::New();
      rotate->SetInput(m_Shapes[i]);
      m_ProbeLanes[i].push_back(this->MakeProbeLane(i, warp, rotate));
    }
}

// With 3 shapes, 8 threads and at least 11 groups, most is (32 + 2) / 3 = 11. One part takes 1
// round of a whole shape, two parts 1 round of a half, five parts 2 rounds of a fifth (0.4) and
// eight parts 3 rounds of an eighth (0.375). No other count up to 11 is lower, so the answer is 8.
// With 8 shapes on 8 threads no split beats one part, and the answer is 1.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
unsigned int
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetProbeParts(unsigned int groups) const
{
  if (m_NumberOfThreads <= 1 || groups <= 1)
    return 1;
  // Items of about equal cost run in rounds of one per thread: k parts per shape take
  // ceil(n k / threads) rounds of 1/k of a shape's probes. The fewest parts that end soonest, of
  // at most four items per thread in all (more lanes cost memory and gain little).
  const unsigned int n = std::max(1u, m_NumberOfInputs);
  const unsigned int threads = m_NumberOfThreads;
  const unsigned int most = std::min(groups, (4 * threads + n - 1) / n);
  auto rounds = [&](unsigned int k) { return (n * k + threads - 1) / threads; };
  unsigned int best = 1;
  // Cross-multiplying keeps the comparison in whole numbers, and the strict sign leaves a tie with
  // the smaller count, hence with fewer lanes.
  for (unsigned int k = 2; k <= most; ++k)
    if (rounds(k) * best < rounds(best) * k) // rounds(k) / k < rounds(best) / best
      best = k;
  return best;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::CheckIndex(unsigned int i) const
{
  if (i >= m_NumberOfInputs)
    corvandExceptionMacro(<< "Shape " << i << " asked for; the calculator has " << m_NumberOfInputs << " inputs!");
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetInput(unsigned int i,
                                                                                         ParameterizationType * shape)
{
  this->CheckIndex(i);
  if (shape == nullptr)
    corvandExceptionMacro(<< "Input " << i << " is no mesh!");
  // The source is brought up to date before it is copied, since the copy is no part of its
  // pipeline and does not follow later changes of its parameterisation.
  shape->Update();
  ParameterizationType * copy = m_Shapes[i];
  *copy = shape;
  // The order matters: the assignment above gives the number of points, this call sizes the map to
  // it, and UpdateParameterization then fills as many entries as the map has. With an empty map it
  // would copy nothing.
  copy->InitializeSphericalMap();
  copy->UpdateParameterization(shape);
  // Lanes that exist already get the copy here; lanes made later take it from m_Shapes in
  // AddProbeLanes.
  for (const ProbeLane & lane : m_ProbeLanes[i])
  {
    lane.rotate->SetInput(copy);
    lane.warp->SetInput(copy);
  }
  m_ModelRemeshFilters[i]->SetInput(copy);
  m_InputSet[i] = true;
  this->Modified();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetLandmarks(
  LandmarkMeshType * landmarks)
{
  m_LandmarkTransformFilter->SetInput(landmarks);
  this->Modified();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetCostFunction(
  CostFunctionType * cost)
{
  m_CostFunction = cost;
  // A null cost is accepted here and refused by InitializeModel.
  if (cost != nullptr)
    cost->SetModel(this);
  this->Modified();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetUseAutomaticAlignment(bool use)
{
  // The switch governs two places that must agree: rotation and scale in the Procrustes filter,
  // and the tangent scale in AlignAndDecompose, which stays at 1 when the switch is off.
  m_ProcrustesFilter->SetAlignRotation(use);
  m_ProcrustesFilter->SetAlignScale(use);
  if (m_UseAutomaticAlignment != use)
  {
    m_UseAutomaticAlignment = use;
    this->Modified();
  }
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
TParameterization *
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetOutputParameterization(
  unsigned int i)
{
  this->CheckIndex(i);
  // This is the working copy itself, so a later Update goes on changing it. After an optimisation
  // it carries the accumulated random rotations and therefore fits the mesh from GetLandmarks, not
  // the landmarks first passed in.
  return m_Shapes[i];
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
TOutputMeshes *
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetOutputMesh(unsigned int i)
{
  this->CheckIndex(i);
  // Optimize ends with a model build, so after it this output is sampled with the final
  // parameterisation at the final landmarks.
  return m_ModelRemeshFilters[i]->GetOutput();
}

// Threads

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ForEachShape(
  const std::function<void(unsigned int)> & work)
{
  // Notices are printed on success and on failure, so what a shape reported before an error is not
  // lost. The inner handler edits the exception in place and rethrows that same object; exceptions
  // of other types pass on without a shape number.
  try
  {
    shape::WorkerThreads::Shared().Run(m_NumberOfInputs, m_NumberOfThreads, [&work](std::size_t i) {
      try
      {
        work(static_cast<unsigned int>(i));
      }
      catch (ExceptionObject & e)
      {
        NameShape(e, static_cast<unsigned int>(i));
        throw;
      }
    });
  }
  catch (...)
  {
    this->PrintNotices();
    throw;
  }
  this->PrintNotices();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::NameShape(ExceptionObject & e,
                                                                                          unsigned int      i)
{
  // Which shape it was, for the user who has to mend it.
  e.SetDescription(std::string(e.GetDescription()) + " (shape " + std::to_string(i) + ")");
}

// An item number stands for a shape and a part, item % n and item / n: with 3 shapes and 2 parts,
// items 0 to 2 are part 0 of shapes 0, 1 and 2, and items 3 to 5 are part 1. A shape's finish runs
// once if none of its parts failed and not at all otherwise. It runs in whichever thread ends the
// last part, so it may touch only that shape's data.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ProbeShapes(
  unsigned int                                                                      groups,
  unsigned int                                                                      parts,
  const std::function<void(unsigned int, ProbeLane &, unsigned int, unsigned int)> & probe,
  const std::function<void(unsigned int)> &                                         finish)
{
  this->AddProbeLanes(parts);
  const unsigned int n = m_NumberOfInputs;
  // Per shape, its parts not yet done; the part that ends last finishes the shape (its atomic
  // decrement sees every other part's columns and errors). Errors are kept per part and per
  // finish, and the first in shape order is thrown once all items have run: which thread finishes
  // a shape is left to chance, which error the user sees is not.
  std::unique_ptr<std::atomic<unsigned int>[]> left(new std::atomic<unsigned int>[n]);
  std::unique_ptr<std::atomic<bool>[]>         failed(new std::atomic<bool>[n]);
  // Before C++20 a default-constructed atomic has no defined value, so both arrays are filled
  // before an item reads them.
  for (unsigned int i = 0; i < n; ++i)
  {
    left[i] = parts;
    failed[i] = false;
  }
  std::vector<std::exception_ptr> partErrors(static_cast<std::size_t>(n) * parts);
  std::vector<std::exception_ptr> finishErrors(n);

  // The items go part by part (part 0 of every shape, then part 1, ...), so the shapes' last parts
  // come at the end and their steps run side by side, after the probes have kept every thread busy;
  // shape by shape, the last shapes' steps would start late and run on after the other threads end.
  shape::WorkerThreads::Shared().Run(static_cast<std::size_t>(n) * parts, m_NumberOfThreads, [&](std::size_t item) {
    const auto i = static_cast<unsigned int>(item % n);
    const auto part = static_cast<unsigned int>(item / n);
    try
    {
      // Whole-number division gives adjoining ranges that cover all groups: 10 groups in 4 parts
      // become [0, 2), [2, 5), [5, 7) and [7, 10).
      probe(i, m_ProbeLanes[i][part], groups * part / parts, groups * (part + 1) / parts);
    }
    catch (...)
    {
      // The exception is stored and does not leave the item, so the other items still run. The
      // flag must be set before the decrement below, because the thread that brings left to 0 may
      // be another one and decides by failed whether to finish.
      partErrors[static_cast<std::size_t>(i) * parts + part] = std::current_exception();
      failed[i] = true;
    }
    if (--left[i] == 0 && !failed[i])
    {
      try
      {
        finish(i);
      }
      catch (...)
      {
        finishErrors[i] = std::current_exception();
      }
    }
  });
  this->PrintNotices();
  for (unsigned int i = 0; i < n; ++i)
  {
    std::exception_ptr error = finishErrors[i];
    // Counting down gives the lowest failed part the last word. A finish error stands only when no
    // part failed, since finish is skipped otherwise.
    for (unsigned int part = parts; part-- > 0;)
      if (partErrors[static_cast<std::size_t>(i) * parts + part])
        error = partErrors[static_cast<std::size_t>(i) * parts + part];
    if (!error)
      continue;
    try
    {
      // Rethrowing inside a try block brings back the stored exception's type. An ExceptionObject
      // gets the shape's number, others leave unchanged, and either way the first shape with an
      // error ends the loop.
      std::rethrow_exception(error);
    }
    catch (ExceptionObject & e)
    {
      NameShape(e, i);
      throw;
    }
  }
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::PrintNotices()
{
  // The probes' notices come before the models': a shape's probes run before its model is
  // resampled.
  auto print = [](std::ostringstream & notices) {
    // Emptying the stream after printing keeps a notice from appearing again at the next call. The
    // streams have no lock, so no work item may be writing to them meanwhile.
    const std::string text = notices.str();
    if (!text.empty())
    {
      std::cout << text << std::flush;
      notices.str(std::string());
    }
  };
  for (const auto & lanes : m_ProbeLanes)
    for (const ProbeLane & lane : lanes)
      print(*lane.notices);
  for (const auto & notices : m_Notices)
    print(*notices);
}

// The model

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GenerateData()
{
  this->InitializeModel();
  if (!m_SupersampleOnly)
    this->Optimize();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::InitializeModel()
{
  // The cost function is required even with SupersampleOnly. A single shape is enough in that
  // mode, because AlignAndDecompose then returns before it divides by sqrt(n - 1).
  if (m_CostFunction == nullptr)
    corvandExceptionMacro(<< "Cost Function not set!");
  if (m_NumberOfInputs == 0)
    corvandExceptionMacro(<< "No inputs!");
  if (m_NumberOfInputs < 2 && !m_SupersampleOnly)
    corvandExceptionMacro(<< "A model needs at least two shapes!");
  for (unsigned int i = 0; i < m_NumberOfInputs; ++i)
    if (!m_InputSet[i])
      corvandExceptionMacro(<< "Input " << i << " not set!");
  if (m_LandmarkTransformFilter->GetInput() == nullptr)
    corvandExceptionMacro(<< "Landmarks not set!");

  // From here on the landmark mesh is a mesh of its own: it keeps its data, is never regenerated,
  // and the random rotations turn it in place.
  m_Landmarks->Update();
  // Disconnecting gives the filter a new output object, while m_Landmarks, which the remesh
  // filters hold, lives on with its points. Only then can m_Landmarks become the filter's input;
  // before, it would be input and output at once.
  m_Landmarks->DisconnectPipeline();
  m_LandmarkTransformFilter->SetInput(m_Landmarks);
  if (this->GetNumberOfLandmarks() == 0)
    corvandExceptionMacro(<< "The landmark mesh has no points!");

  // The size is taken after the landmarks are up to date: 1000 landmarks with 3 components and 20
  // shapes give 3000 rows and 20 columns.
  const unsigned int rows = this->GetNumberOfLandmarks() * this->GetNumberOfComponents();
  if (m_ModelMatrix.rows() != rows || m_ModelMatrix.columns() != m_NumberOfInputs)
    m_ModelMatrix.set_size(rows, m_NumberOfInputs);
  this->BuildModel();
}

// This full build is needed when parameterisations or landmarks changed without a resampling, as
// after the random rotation. The optimisation steps resample their shapes themselves and are
// followed by AlignAndDecompose alone.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::BuildModel()
{
  // The resampling of the shapes is the expensive part of the alignment's pipeline: the shapes'
  // filters run in parallel before the alignment asks for them.
  this->ForEachShape([this](unsigned int i) { m_ModelRemeshFilters[i]->Update(); });
  this->AlignAndDecompose();
}

// Expects the model remesh filters to be up to date. One that is not gets pulled by the Procrustes
// update, outside the per-shape threads of BuildModel, and its notices come out in the print that
// follows.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::AlignAndDecompose()
{
  m_ProcrustesFilter->Update();
  this->PrintNotices();
  if (m_SupersampleOnly)
    return;

  // The shapes' columns: each shape's own transforms and column, in parallel.
  this->ComputeFeatureMeans();
  this->ForEachShape([this](unsigned int a) {
    double scale = 1.0;
    if (m_UseAutomaticAlignment)
    {
      const double size = this->GetTangentSize(a);
      // The negated comparison also catches NaN. A size of 0 would give an infinite scale, and a
      // negative one would mirror the shape.
      if (!(size > 0.0) || !std::isfinite(size))
        corvandExceptionMacro(<< "Shape " << a << " has the size " << size
                              << " in the tangent space of the mean; it cannot be scaled into it!");
      // After scaling, the shape's sum of products with the mean is 1: a size of 0.98 gives a
      // scale of about 1.0204, and their product is 1. The scaled shapes thus share one plane
      // across the mean.
      scale = 1.0 / size;
    }
    TransformType * modelTransform = m_ModelTransformFilters[a]->GetTransform();
    modelTransform->SetIdentity();
    modelTransform->Scale(scale);
    // The transform was edited in place, so the filter is marked by hand to run again when its
    // output is next asked for.
    m_ModelTransformFilters[a]->Modified();

    // The probes of shape a map its samples as the model chain does: the Procrustes transform,
    // then the same scale about the origin.
    const TransformType * procrustes = m_ProcrustesFilter->GetTransform(a);
    typename TransformType::MatrixType matrix = procrustes->GetMatrix();
    typename TransformType::OutputVectorType offset = procrustes->GetOffset();
    // From s * (M x + o) = (s M) x + s o it follows that matrix and offset both take the factor.
    matrix *= scale;
    offset *= scale;
    // Stored as well as handed to the present lanes, because MakeProbeLane reads these values for
    // lanes made later.
    m_ProbeMatrices[a] = matrix;
    m_ProbeOffsets[a] = offset;
    for (const ProbeLane & lane : m_ProbeLanes[a])
    {
      TransformType * probeTransform = lane.transform->GetTransform();
      probeTransform->SetMatrix(matrix);
      probeTransform->SetOffset(offset);
      lane.transform->Modified();
    }

    // InitializeMatrix updates the mesh and so runs the scaling. Each shape writes its own column,
    // so the threads share the matrix without overlap.
    this->InitializeMatrix(m_ModelMatrix, a, m_ModelTransformFilters[a]->GetOutput());
    // From here on the flags tell what changed since this model, as UpdateParameterization only
    // raises them.
    m_Shapes[a]->SetParameterizationModified(false);
  });

  for (const double value : m_ModelMatrix)
    if (!std::isfinite(value))
      corvandExceptionMacro(<< "The model matrix holds a value that is not a finite number!");
  // The decomposition of the model matrix divided by sqrt(n - 1): that of the model matrix, with
  // the singular values divided.
  vnl_vector<double> W;
  if (!corvand::ThinSingularValueDecomposition(m_ModelMatrix, m_U, W, m_V, m_NumberOfThreads))
    corvandExceptionMacro(<< "The singular value decomposition of the model matrix did not converge!");
  // Dividing a matrix by a number changes only its singular values, so U and V need no correction.
  // With n = 5 and W[0] = 6, root is 2, the singular value 3 and the eigenvalue 9. InitializeModel
  // refuses a model of fewer than two shapes, which keeps root above 0.
  const double root = std::sqrt(static_cast<double>(m_NumberOfInputs - 1));
  // Entry n - 1 is left out and keeps the 0.0 from SetNumberOfInputs.
  for (unsigned int k = 0; k + 1 < m_NumberOfInputs; ++k)
  {
    m_SingularValues[k] = W[k] / root;
    m_EigenValues[k] = m_SingularValues[k] * m_SingularValues[k];
  }
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
double
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetTangentSize(unsigned int i)
{
  this->CheckIndex(i);
  const OutputMeshType * alignedMesh = m_ProcrustesFilter->GetOutput(i);
  const auto & aligned = alignedMesh->GetPoints()->CastToSTLConstContainer();
  const auto & meanPoints = this->GetMeanPoints();
  // A landmark with mean (1, 0, 0) and aligned point (0.9, 0.1, 0) adds 0.9. The sum is negative
  // for a shape that points away from the mean. The result is that of the last Procrustes run, so
  // it follows a changed shape only after the next one.
  double size = 0.0;
  for (unsigned int k = 0; k < this->GetNumberOfLandmarks(); ++k)
  {
    const auto & mean = meanPoints[k];
    const auto & p = aligned[k];
    size += mean[0] * p[0] + mean[1] * p[1] + mean[2] * p[2];
  }
  return size;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::InitializeMatrix(
  MatrixType &     matrix,
  unsigned int     column,
  OutputMeshType * mesh)
{
  // This call runs the whole pipeline behind the mesh; for a probe that means warping or rotating,
  // remeshing and transforming.
  mesh->Update();
  const auto * points = static_cast<const OutputMeshType *>(mesh)->GetPoints();
  const unsigned int landmarks = this->GetNumberOfLandmarks();
  if (points == nullptr || points->Size() != landmarks)
    corvandExceptionMacro(<< "A sampled shape has " << (points == nullptr ? 0 : points->Size()) << " points for "
                          << landmarks << " landmarks!");
  const auto & meanPoints = this->GetMeanPoints();
  // Row 3 * k + d holds coordinate d of landmark k, so y of landmark 2 is in row 7. Probes
  // subtract the same mean as the model, which is what makes their columns comparable with the
  // model's.
  for (unsigned int k = 0; k < landmarks; ++k)
  {
    const auto & p = points->ElementAt(k);
    const auto & mean = meanPoints[k];
    for (unsigned int d = 0; d < 3; ++d)
      matrix[3 * k + d][column] = p[d] - mean[d];
  }
}

// The optimisation

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
double
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::EvaluateCost()
{
  // A NaN would make the test improvement > c false in Optimize and end a loop as if it had
  // converged.
  const double cost = m_CostFunction->GetValue();
  if (!std::isfinite(cost))
    corvandExceptionMacro(<< "The cost of the model is " << cost << ", not a finite number!");
  return cost;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::Optimize()
{
  const double c = m_Convergence;
  // A start value above c keeps the loops going until the first comparison replaces it.
  double improvement = c + 1.0;
  double reference = this->EvaluateCost();
  m_Iteration = 0;
  std::cout << "Initial costs = " << reference << std::endl;

  if (m_OptimizeParameterizationStart)
  {
    std::cout << "Optimizing initial orientation." << std::endl;
    do
    {
      ++m_Iteration;
      this->OptimizeParameterizationStarts();
      this->AlignAndDecompose();
      const double cost = this->EvaluateCost();
      std::cout << "Iteration " << m_Iteration << ": costs = " << cost << std::endl;
      // Between these checks improvement keeps its last value and the loop goes on, so the phase
      // ends at a multiple of 10. With c = 0.01, a fall from 120 to 118.5 continues it, and one
      // from 118.5 to 118.495 ends it.
      if (m_Iteration % 10 == 0)
      {
        improvement = reference - cost;
        reference = cost;
      }
    } while (improvement > c);
    std::cout << "Finished optimizing orientation." << std::endl;
    // The iteration count runs on, so the first check of the main phase may come after only 10
    // iterations, for example from 40 to 50. Raising the reference by c + 1 lets that check pass
    // unless the cost has risen by about 1 or more: with c = 0.01, 118.495 becomes 119.505, and a
    // cost of 118.49 counts as an improvement of 1.015.
    improvement = c + 1.0;
    reference += c + 1.0;
  }

  do
  {
    ++m_Iteration;
    this->IterateMainPhase();
    // The model built before the random rotation, which changes nothing but the frame.
    const double cost = this->EvaluateCost();
    std::cout << "Iteration " << m_Iteration << ": costs = " << cost << std::endl;
    if (m_Iteration % 50 == 0)
    {
      improvement = reference - cost;
      reference = cost;
      // A stall below the highest level raises the level and resets improvement, so the loop can
      // end only at the highest one. The reference stays at the cost just measured, against which
      // the first 50 iterations of the new level are judged.
      if (improvement <= c)
      {
        const unsigned int level = this->GetLevelOfDetail();
        if (level < WarpFilterType::GetMaximumLevelOfDetail())
        {
          std::cout << std::endl << "Switching to level of detail " << level + 1 << std::endl;
          this->SetLevelOfDetail(level + 1);
          improvement = c + 1.0;
        }
      }
    }
  } while (improvement > c);

  // The last iteration turned shapes and landmarks after its model was built. This build samples
  // once more, so that output meshes, landmarks and parameterisations belong together.
  this->BuildModel();
  std::cout << "Finished optimization at iteration " << m_Iteration << std::endl;
  std::cout << "Final costs = " << this->EvaluateCost() << std::endl;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetLevelOfDetail(unsigned int level)
{
  // All lanes change together, because ProbeWarps takes the number of control points from shape 0
  // and hands out ranges of it to the lanes of every shape.
  for (const auto & lanes : m_ProbeLanes)
    for (const ProbeLane & lane : lanes)
      lane.warp->SetLevelOfDetail(level);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
unsigned int
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetLevelOfDetail() const
{
  if (m_WarpFilters.empty())
    corvandExceptionMacro(<< "No inputs!");
  return m_WarpFilters[0]->GetLevelOfDetail();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::IterateMainPhase()
{
  // Each step resamples its shapes as it ends.
  this->OptimizeParameterizations();
  if (m_OptimizeParameterizationStart)
  {
    // The rotation probes are differences from m_ModelMatrix, so the warped shapes need a new
    // model before they are probed again; with the old one the warp step would show up in the
    // differences.
    this->AlignAndDecompose();
    this->OptimizeParameterizationStarts();
  }
  this->AlignAndDecompose();
  this->RotateParameterizationsAndLandmarks();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SizeProbeMatrices(
  MatrixListType & gradients,
  unsigned int     columns)
{
  // A resized matrix holds no useful numbers and an unchanged one still holds the last gradients;
  // the probes overwrite the columns in both cases.
  gradients.resize(m_NumberOfInputs);
  for (MatrixType & gradient : gradients)
    if (gradient.rows() != m_ModelMatrix.rows() || gradient.columns() != columns)
      gradient.set_size(m_ModelMatrix.rows(), columns);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::OptimizeParameterizations()
{
  const auto controlPoints = static_cast<unsigned int>(m_WarpFilters[0]->GetNumberOfControlPoints());
  // Sized before BeginGradients, so that the cost is given matrices of the final size. ProbeWarps
  // then finds the sizes right and reallocates nothing.
  this->SizeProbeMatrices(m_WarpProbeGradients, 4 * controlPoints);
  m_CostFunction->BeginGradients(m_WarpProbeGradients);

  // Once all its probes are done, a shape takes its steps, all from the model before the first
  // step, each warping the parameterisation that the step before left; then it is resampled for
  // the next model. Another shape's steps touch nothing of its own.
  this->ProbeWarps(m_WarpProbeGradients, [this](unsigned int i) {
    m_CostFunction->PrepareShapeGradients(i, m_WarpProbeGradients[i]);
    WarpFilterType * warp = m_WarpFilters[i];
    // The steps are collected before the first warp, so that they all rest on the same probes. The
    // cost's vector keeps its sign and is only scaled: with the default step length, a component
    // of 100 becomes 100 * 2e-05 = 0.002.
    std::vector<typename WarpFilterType::DirectionType> steps;
    for (int j = 0; j < warp->GetNumberOfControlPoints(); ++j)
      steps.push_back(m_CostFunction->GetGradientVector(i, static_cast<unsigned int>(j)) *
                      m_ParameterizationWarpStepLength);
    for (unsigned int j = 0; j < steps.size(); ++j)
    {
      warp->SetActiveControlPoint(j);
      warp->SetDirection(steps[j]);
      // UpdateParameterization runs the warp and copies the moved points into the shape, which is
      // also the warp's input, so the next control point's warp starts from them.
      m_Shapes[i]->UpdateParameterization(warp->GetOutput());
    }
    m_ModelRemeshFilters[i]->Update();
  });
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeAllReparameterizationGradients(
  MatrixListType & gradients)
{
  // The empty finish leaves the shapes as they are; only the matrices are filled.
  this->ProbeWarps(gradients, [](unsigned int) {});
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ProbeWarps(
  MatrixListType &                          gradients,
  const std::function<void(unsigned int)> & finish)
{
  // All warps are at the same level of detail.
  const auto controlPoints = static_cast<unsigned int>(m_WarpFilters[0]->GetNumberOfControlPoints());
  // Sizing has to be over before the threads start, because several lanes of a shape write into
  // one matrix, each into the columns of its own control points.
  this->SizeProbeMatrices(gradients, 4 * controlPoints);
  this->ProbeShapes(
    controlPoints,
    this->GetProbeParts(controlPoints),
    [this, &gradients](unsigned int i, ProbeLane & lane, unsigned int first, unsigned int end) {
      this->ComputeReparameterizationGradients(i, lane, first, end, gradients[i]);
    },
    finish);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeReparameterizationGradients(
  unsigned int i,
  MatrixType & gradient)
{
  // Works in lane 0 on the calling thread, so it must not run alongside ProbeShapes. Notices that
  // arise here wait in the lane until the next PrintNotices.
  this->CheckIndex(i);
  const auto controlPoints = static_cast<unsigned int>(m_WarpFilters[i]->GetNumberOfControlPoints());
  if (gradient.rows() != m_ModelMatrix.rows() || gradient.columns() != 4 * controlPoints)
    gradient.set_size(m_ModelMatrix.rows(), 4 * controlPoints);
  this->ComputeReparameterizationGradients(i, m_ProbeLanes[i][0], 0, controlPoints, gradient);
}

// Columns 4 * c to 4 * c + 3 belong to control point c, so point 2 fills columns 8 to 11. They are
// one-sided quotients against the model's column i, and the probes by -h are not turned round:
// with h = 0.005, a model value of 1.0 and probes of 1.002 and 0.998, the entries are 0.4 and
// -0.4.
template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeReparameterizationGradients(
  unsigned int i,
  ProbeLane &  lane,
  unsigned int first,
  unsigned int end,
  MatrixType & gradient)
{
  constexpr double h = 0.005;
  const unsigned int rows = m_ModelMatrix.rows();
  // The scratch matrix belongs to the lane, so parts of one shape can run at once, and it is kept
  // between calls to save allocations.
  MatrixType & probes = lane.columns;
  if (probes.rows() != rows || probes.columns() < 4)
    probes.set_size(rows, 4);

  // Every control point's probes start from the model's resampling, so they come out the same in
  // whichever lane and after whichever other probes they run.
  WarpFilterType * warp = lane.warp;
  for (unsigned int c = first; c < end; ++c)
  {
    warp->SetActiveControlPoint(c);
    lane.remesh->CloneCache(m_ModelRemeshFilters[i]);
    // (+h, 0), (-h, 0), (0, +h), (0, -h)
    for (unsigned int j = 0; j < 4; ++j)
    {
      typename WarpFilterType::DirectionType direction;
      direction.Fill(0.0);
      direction[j / 2] = j % 2 == 0 ? h : -h;
      warp->SetDirection(direction);
      this->InitializeMatrix(probes, j, lane.transform->GetOutput());
    }
    for (unsigned int r = 0; r < rows; ++r)
      for (unsigned int j = 0; j < 4; ++j)
        gradient[r][4 * c + j] = (probes[r][j] - m_ModelMatrix[r][i]) / h;
  }
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::
  ComputeAllParameterizationStartGradients(MatrixListType & gradients)
{
  this->ProbeRotations(gradients, [](unsigned int) {});
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ProbeRotations(
  MatrixListType &                          gradients,
  const std::function<void(unsigned int)> & finish)
{
  // The faces a shape's rotation probes find for one axis are where the next axis's search starts
  // (see below), so each shape's probes are one work item.
  this->SizeProbeMatrices(gradients, 6);
  // The 3 groups are the axes. With a single part the range covers all of them, so the work item
  // ignores it.
  this->ProbeShapes(
    3,
    1,
    [this, &gradients](unsigned int i, ProbeLane & lane, unsigned int, unsigned int) {
      this->ComputeParameterizationStartGradients(i, lane, gradients[i]);
    },
    finish);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeParameterizationStartGradients(
  unsigned int i,
  MatrixType & gradient)
{
  this->CheckIndex(i);
  if (gradient.rows() != m_ModelMatrix.rows() || gradient.columns() != 6)
    gradient.set_size(m_ModelMatrix.rows(), 6);
  this->ComputeParameterizationStartGradients(i, m_ProbeLanes[i][0], gradient);
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeParameterizationStartGradients(
  unsigned int i,
  ProbeLane &  lane,
  MatrixType & gradient)
{
  constexpr double h = 0.002; // radians
  const unsigned int rows = m_ModelMatrix.rows();
  // Two columns are used here, but four are allocated, so that the warp probes, which share this
  // scratch matrix, need not resize it.
  MatrixType & probes = lane.columns;
  if (probes.rows() != rows || probes.columns() < 2)
    probes.set_size(rows, 4);

  // A rotation moves every sphere point: the probe resamples every landmark, starting from the
  // model's faces. The faces found for one axis are where the next axis's search starts, so a
  // shape's rotation probes stay together, in one lane.
  RotateFilterType * rotate = lane.rotate;
  RemeshFilterType * remesh = lane.remesh;
  // The remesh reads the rotation in place of the warp until the end of this method. The transform
  // behind it stays linked, so its output becomes the rotated sample.
  remesh->SetInput(rotate->GetOutput());
  remesh->CloneCache(m_ModelRemeshFilters[i]);
  // The flags are raised on the rotation's output and not on the shape, whose own flags tell what
  // changed since the model.
  rotate->GetOutput()->SetParameterizationModified(true);
  for (unsigned int a = 0; a < 3; ++a)
  {
    for (unsigned int k = 0; k < 2; ++k)
    {
      rotate->SetTransform(RotationAbout(a, k == 0 ? h : -h));
      this->InitializeMatrix(probes, k, lane.transform->GetOutput());
    }
    // The turn by -h about y (a = 1, k = 1) lands in column 2 * 1 + 1 = 3. As with the warps, each
    // column is a one-sided quotient.
    for (unsigned int r = 0; r < rows; ++r)
      for (unsigned int k = 0; k < 2; ++k)
        gradient[r][2 * a + k] = (probes[r][k] - m_ModelMatrix[r][i]) / h;
  }
  // Back to the warp's output, which the warp probes expect as the remesh's input.
  remesh->SetInput(lane.warp->GetOutput());
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::OptimizeParameterizationStarts()
{
  this->SizeProbeMatrices(m_RotationProbeGradients, 6);
  m_CostFunction->BeginGradients(m_RotationProbeGradients);

  // Once its probes are done, a shape turns about each axis, each rotation turning the
  // parameterisation that the one before left, and is resampled for the next model.
  this->ProbeRotations(m_RotationProbeGradients, [this](unsigned int i) {
    m_CostFunction->PrepareShapeGradients(i, m_RotationProbeGradients[i]);
    // The three angles are read before the first turn, so they rest on the same probes. A gradient
    // of 50 with the default step length gives 50 * 4e-05 = 0.002 radians.
    std::array<double, 3> angles;
    for (unsigned int a = 0; a < 3; ++a)
      angles[a] = m_ParameterizationStartStepLength * m_CostFunction->GetGradient(i, a);
    // Lane 0 probes with this same filter and leaves it at the last trial angle, so each step has
    // to set its own transform.
    RotateFilterType * rotate = m_RotateFilters[i];
    for (unsigned int a = 0; a < 3; ++a)
    {
      rotate->SetTransform(RotationAbout(a, angles[a]));
      rotate->Update();
      m_Shapes[i]->UpdateParameterization(rotate->GetOutput());
    }
    m_ModelRemeshFilters[i]->Update();
  });
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
typename StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::TransformType::Pointer
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::RotationAbout(unsigned int axis,
                                                                                            double       angle)
{
  typename TransformType::OutputVectorType direction;
  direction.Fill(0.0);
  direction[axis] = 1.0;
  // A new transform is the identity, so Rotate3D leaves exactly this turn in it, and callers on
  // different threads do not share one.
  auto transform = TransformType::New();
  transform->Rotate3D(direction, angle);
  return transform;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::RotateParameterizationsAndLandmarks()
{
  // A uniformly distributed rotation (Arvo's fast random rotation matrices): the Householder
  // reflection H = I - 2 v v^T of a random direction times a random turn R about z, M = -(H R).
  constexpr double twoPi = 6.2831853;
  // The numbers are drawn on the calling thread before the parallel work, so their order does not
  // depend on the threads. Both square roots below need x2 within [0, 1].
  const double x1 = std::rand() / 2147483647.0;
  const double x2 = std::rand() / 2147483647.0;
  const double x3 = std::rand() / 2147483647.0;
  // The vector has length 1, as the reflection formula requires: x2 * (cos^2 + sin^2) + (1 - x2) =
  // 1.
  const double v[3] = { std::cos(twoPi * x1) * std::sqrt(x2), std::sin(twoPi * x1) * std::sqrt(x2),
                      std::sqrt(1.0 - x2) };
  const double t = twoPi * x3;
  const double R[3][3] = { { std::cos(t), std::sin(t), 0.0 }, { -std::sin(t), std::cos(t), 0.0 }, { 0.0, 0.0, 1.0 } };
  typename TransformType::MatrixType M;
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int c = 0; c < 3; ++c)
    {
    // H has determinant -1 and R has 1. Changing the sign of a 3 by 3 matrix flips its
    // determinant, so M has 1 and is a rotation, not a mirror. With x1 = x2 = x3 = 0, v is (0, 0,
    // 1), H is diag(1, 1, -1), R is the identity and M is diag(-1, -1, 1), a half turn about z.
    double sum = 0.0;
    for (unsigned int k = 0; k < 3; ++k)
      sum += ((r == k ? 1.0 : 0.0) - 2.0 * v[r] * v[k]) * R[k][c];
    M(r, c) = -sum;
    }
  auto transform = TransformType::New();
  transform->SetMatrix(M);

  // The landmark mesh turns in place, so the accumulated rotation stays in it.
  m_LandmarkTransformFilter->SetTransform(transform);
  // The filter reads m_Landmarks, which InitializeModel made its input, and writes a separate
  // output that is then copied back. The next call therefore starts from the turned points.
  m_LandmarkTransformFilter->Update();
  const auto & turned = m_LandmarkTransformFilter->GetOutput()->GetPoints()->CastToSTLConstContainer();
  // The writable accessor marks the container as modified, which tells the filters reading the
  // landmarks of the change.
  auto & points = m_Landmarks->GetPoints()->CastToSTLContainer();
  for (std::size_t k = 0; k < points.size(); ++k)
    points[k] = turned[k];

  // The shapes turn with the landmarks, so every sample stays where it was on its shape. Each gets
  // a transform of its own: the threads share no object that they hold or let go.
  std::vector<typename TransformType::Pointer> transforms(m_NumberOfInputs);
  for (auto & shapeTransform : transforms)
  {
    shapeTransform = TransformType::New();
    shapeTransform->SetMatrix(M);
  }
  // As shapes and landmarks turn together, the model built just before still fits, and the next
  // iteration's probes can be measured against it without a new build.
  this->ForEachShape([this, &transforms](unsigned int i) {
    RotateFilterType * rotate = m_RotateFilters[i];
    rotate->SetTransform(transforms[i]);
    rotate->Update();
    m_Shapes[i]->UpdateParameterization(rotate->GetOutput());
    // UpdateParameterization has raised the flags of the turned points, although nothing moved
    // relative to the landmarks. Lowering them keeps this common turn from counting as a change
    // since the model.
    m_Shapes[i]->SetParameterizationModified(false);
  });
}

} // namespace itk

#endif
