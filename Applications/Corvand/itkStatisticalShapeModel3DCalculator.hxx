#ifndef itkStatisticalShapeModel3DCalculator_hxx
#define itkStatisticalShapeModel3DCalculator_hxx

#include "itkCorvandMacro.h"
#include "itkMultiThreaderBase.h"
#include "itkStatisticalShapeModel3DCalculator.h"

#include "CorvandThinSVD.h"

#include <cmath>
#include <cstdlib>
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
  m_Landmarks = m_LandmarkTransformFilter->GetOutput();
  std::srand(0);
}

// Configuration

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetNumberOfInputs(unsigned int n)
{
  m_NumberOfInputs = n;
  m_ProcrustesFilter->SetNumberOfInputs(n);
  m_Shapes.assign(n, nullptr);
  m_InputSet.assign(n, false);
  m_RotateFilters.assign(n, nullptr);
  m_WarpFilters.assign(n, nullptr);
  m_ModelRemeshFilters.assign(n, nullptr);
  m_ModelTransformFilters.assign(n, nullptr);
  m_ProbeRemeshFilters.assign(n, nullptr);
  m_ProbeTransformFilters.assign(n, nullptr);
  m_SingularValues.assign(n, 0.0);
  m_EigenValues.assign(n, 0.0);
  m_ProbeColumns.assign(n, MatrixType());
  m_Notices.clear();

  const auto components = static_cast<int>(this->GetNumberOfComponents());
  for (unsigned int i = 0; i < n; ++i)
  {
    m_Notices.push_back(std::make_unique<std::ostringstream>());
    m_Shapes[i] = ParameterizationType::New();
    m_RotateFilters[i] = RotateFilterType::New();
    m_WarpFilters[i] = WarpFilterType::New();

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

    auto probeRemesh = RemeshFilterType::New();
    probeRemesh->SetInput(m_WarpFilters[i]->GetOutput());
    probeRemesh->SetLandmarks(m_Landmarks);
    probeRemesh->SetPointDataDimension(components);
    probeRemesh->SetNoticeStream(m_Notices[i].get());
    m_ProbeRemeshFilters[i] = probeRemesh;

    auto probeTransform = TransformFilterType::New();
    probeTransform->SetInput(probeRemesh->GetOutput());
    probeTransform->SetTransform(TransformType::New());
    m_ProbeTransformFilters[i] = probeTransform;
  }
  this->Modified();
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
  shape->Update();
  ParameterizationType * copy = m_Shapes[i];
  *copy = shape;
  copy->InitializeSphericalMap();
  copy->UpdateParameterization(shape);
  m_RotateFilters[i]->SetInput(copy);
  m_WarpFilters[i]->SetInput(copy);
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
  if (cost != nullptr)
    cost->SetModel(this);
  this->Modified();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetUseAutomaticAlignment(bool use)
{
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
  return m_Shapes[i];
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
TOutputMeshes *
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::GetOutputMesh(unsigned int i)
{
  this->CheckIndex(i);
  return m_ModelRemeshFilters[i]->GetOutput();
}

// Threads

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ForEachShape(
  const std::function<void(unsigned int)> & work)
{
  try
  {
    shape::WorkerThreads::Shared().Run(m_NumberOfInputs, m_NumberOfThreads, [&work](std::size_t i) {
      try
      {
        work(static_cast<unsigned int>(i));
      }
      catch (ExceptionObject & e)
      {
        // Which shape it was, for the user who has to mend it.
        e.SetDescription(std::string(e.GetDescription()) + " (shape " + std::to_string(i) + ")");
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
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::PrintNotices()
{
  for (const auto & notices : m_Notices)
  {
    const std::string text = notices->str();
    if (!text.empty())
    {
      std::cout << text << std::flush;
      notices->str(std::string());
    }
  }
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
  m_Landmarks->DisconnectPipeline();
  m_LandmarkTransformFilter->SetInput(m_Landmarks);
  if (this->GetNumberOfLandmarks() == 0)
    corvandExceptionMacro(<< "The landmark mesh has no points!");

  const unsigned int rows = this->GetNumberOfLandmarks() * this->GetNumberOfComponents();
  if (m_ModelMatrix.rows() != rows || m_ModelMatrix.columns() != m_NumberOfInputs)
    m_ModelMatrix.set_size(rows, m_NumberOfInputs);
  this->BuildModel();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::BuildModel()
{
  // The resampling of the shapes is the expensive part of the alignment's pipeline: the shapes'
  // filters run in parallel before the alignment asks for them.
  this->ForEachShape([this](unsigned int i) { m_ModelRemeshFilters[i]->Update(); });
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
      if (!(size > 0.0) || !std::isfinite(size))
        corvandExceptionMacro(<< "Shape " << a << " has the size " << size
                              << " in the tangent space of the mean; it cannot be scaled into it!");
      scale = 1.0 / size;
    }
    TransformType * modelTransform = m_ModelTransformFilters[a]->GetTransform();
    modelTransform->SetIdentity();
    modelTransform->Scale(scale);
    m_ModelTransformFilters[a]->Modified();

    // The probes of shape a map its samples as the model chain does: the Procrustes transform,
    // then the same scale about the origin.
    const TransformType * procrustes = m_ProcrustesFilter->GetTransform(a);
    typename TransformType::MatrixType matrix = procrustes->GetMatrix();
    typename TransformType::OutputVectorType offset = procrustes->GetOffset();
    matrix *= scale;
    offset *= scale;
    TransformType * probeTransform = m_ProbeTransformFilters[a]->GetTransform();
    probeTransform->SetMatrix(matrix);
    probeTransform->SetOffset(offset);
    m_ProbeTransformFilters[a]->Modified();

    this->InitializeMatrix(m_ModelMatrix, a, m_ModelTransformFilters[a]->GetOutput());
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
  const double root = std::sqrt(static_cast<double>(m_NumberOfInputs - 1));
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
  mesh->Update();
  const auto * points = static_cast<const OutputMeshType *>(mesh)->GetPoints();
  const unsigned int landmarks = this->GetNumberOfLandmarks();
  if (points == nullptr || points->Size() != landmarks)
    corvandExceptionMacro(<< "A sampled shape has " << (points == nullptr ? 0 : points->Size()) << " points for "
                          << landmarks << " landmarks!");
  const auto & meanPoints = this->GetMeanPoints();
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
      this->BuildModel();
      const double cost = this->EvaluateCost();
      std::cout << "Iteration " << m_Iteration << ": costs = " << cost << std::endl;
      if (m_Iteration % 10 == 0)
      {
        improvement = reference - cost;
        reference = cost;
      }
    } while (improvement > c);
    std::cout << "Finished optimizing orientation." << std::endl;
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

  this->BuildModel();
  std::cout << "Finished optimization at iteration " << m_Iteration << std::endl;
  std::cout << "Final costs = " << this->EvaluateCost() << std::endl;
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::SetLevelOfDetail(unsigned int level)
{
  for (const auto & warp : m_WarpFilters)
    warp->SetLevelOfDetail(level);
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
  this->OptimizeParameterizations();
  if (m_OptimizeParameterizationStart)
  {
    this->BuildModel();
    this->OptimizeParameterizationStarts();
  }
  this->BuildModel();
  this->RotateParameterizationsAndLandmarks();
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::OptimizeParameterizations()
{
  this->ComputeAllReparameterizationGradients(m_WarpProbeGradients);
  m_CostFunction->PrepareGradients(m_WarpProbeGradients);

  // Every step comes from the model before the first step.
  const unsigned int n = m_NumberOfInputs;
  std::vector<std::vector<typename WarpFilterType::DirectionType>> steps(n);
  for (unsigned int i = 0; i < n; ++i)
    for (int j = 0; j < m_WarpFilters[i]->GetNumberOfControlPoints(); ++j)
      steps[i].push_back(m_CostFunction->GetGradientVector(i, static_cast<unsigned int>(j)) *
                         m_ParameterizationWarpStepLength);

  // Each step of a shape warps the parameterisation that the step before left.
  this->ForEachShape([this, &steps](unsigned int i) {
    WarpFilterType * warp = m_WarpFilters[i];
    for (unsigned int j = 0; j < steps[i].size(); ++j)
    {
      warp->SetActiveControlPoint(j);
      warp->SetDirection(steps[i][j]);
      m_Shapes[i]->UpdateParameterization(warp->GetOutput());
    }
  });
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeAllReparameterizationGradients(
  MatrixListType & gradients)
{
  // Every matrix is sized before the threads start; all warps are at the same level of detail.
  const unsigned int n = m_NumberOfInputs;
  const unsigned int columns = 4 * static_cast<unsigned int>(m_WarpFilters[0]->GetNumberOfControlPoints());
  gradients.resize(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    gradients[i].set_size(m_ModelMatrix.rows(), columns);
    m_ProbeColumns[i].set_size(m_ModelMatrix.rows(), 4);
  }
  this->ForEachShape([this, &gradients](unsigned int i) { this->ComputeReparameterizationGradients(i, gradients[i]); });
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeReparameterizationGradients(
  unsigned int i,
  MatrixType & gradient)
{
  constexpr double h = 0.005;
  this->CheckIndex(i);
  WarpFilterType * warp = m_WarpFilters[i];
  const unsigned int rows = m_ModelMatrix.rows();
  const auto controlPoints = static_cast<unsigned int>(warp->GetNumberOfControlPoints());
  if (gradient.rows() != rows || gradient.columns() != 4 * controlPoints)
    gradient.set_size(rows, 4 * controlPoints);
  MatrixType & probes = m_ProbeColumns[i];
  if (probes.rows() != rows || probes.columns() < 4)
    probes.set_size(rows, 4);

  for (unsigned int c = 0; c < controlPoints; ++c)
  {
    warp->SetActiveControlPoint(c);
    m_ProbeRemeshFilters[i]->CloneCache(m_ModelRemeshFilters[i]);
    // (+h, 0), (-h, 0), (0, +h), (0, -h)
    for (unsigned int j = 0; j < 4; ++j)
    {
      typename WarpFilterType::DirectionType direction;
      direction.Fill(0.0);
      direction[j / 2] = j % 2 == 0 ? h : -h;
      warp->SetDirection(direction);
      this->InitializeMatrix(probes, j, m_ProbeTransformFilters[i]->GetOutput());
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
  const unsigned int n = m_NumberOfInputs;
  gradients.resize(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    gradients[i].set_size(m_ModelMatrix.rows(), 6);
    m_ProbeColumns[i].set_size(m_ModelMatrix.rows(), 4);
  }
  this->ForEachShape(
    [this, &gradients](unsigned int i) { this->ComputeParameterizationStartGradients(i, gradients[i]); });
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::ComputeParameterizationStartGradients(
  unsigned int i,
  MatrixType & gradient)
{
  constexpr double h = 0.002; // radians
  this->CheckIndex(i);
  const unsigned int rows = m_ModelMatrix.rows();
  if (gradient.rows() != rows || gradient.columns() != 6)
    gradient.set_size(rows, 6);
  MatrixType & probes = m_ProbeColumns[i];
  if (probes.rows() != rows || probes.columns() < 2)
    probes.set_size(rows, 4);

  // A rotation moves every sphere point: the probe resamples every landmark, starting from the
  // model's faces.
  RotateFilterType * rotate = m_RotateFilters[i];
  RemeshFilterType * remesh = m_ProbeRemeshFilters[i];
  remesh->SetInput(rotate->GetOutput());
  remesh->CloneCache(m_ModelRemeshFilters[i]);
  rotate->GetOutput()->SetParameterizationModified(true);
  for (unsigned int a = 0; a < 3; ++a)
  {
    for (unsigned int k = 0; k < 2; ++k)
    {
      rotate->SetTransform(RotationAbout(a, k == 0 ? h : -h));
      this->InitializeMatrix(probes, k, m_ProbeTransformFilters[i]->GetOutput());
    }
    for (unsigned int r = 0; r < rows; ++r)
      for (unsigned int k = 0; k < 2; ++k)
        gradient[r][2 * a + k] = (probes[r][k] - m_ModelMatrix[r][i]) / h;
  }
  remesh->SetInput(m_WarpFilters[i]->GetOutput());
}

template <typename TLandmarks, typename TParameterization, typename TOutputMeshes>
void
StatisticalShapeModel3DCalculator<TLandmarks, TParameterization, TOutputMeshes>::OptimizeParameterizationStarts()
{
  this->ComputeAllParameterizationStartGradients(m_RotationProbeGradients);
  m_CostFunction->PrepareGradients(m_RotationProbeGradients);

  const unsigned int n = m_NumberOfInputs;
  std::vector<std::array<double, 3>> angles(n);
  for (unsigned int i = 0; i < n; ++i)
    for (unsigned int a = 0; a < 3; ++a)
      angles[i][a] = m_ParameterizationStartStepLength * m_CostFunction->GetGradient(i, a);

  // Each rotation turns the parameterisation that the one before left.
  this->ForEachShape([this, &angles](unsigned int i) {
    RotateFilterType * rotate = m_RotateFilters[i];
    for (unsigned int a = 0; a < 3; ++a)
    {
      rotate->SetTransform(RotationAbout(a, angles[i][a]));
      rotate->Update();
      m_Shapes[i]->UpdateParameterization(rotate->GetOutput());
    }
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
  const double x1 = std::rand() / 2147483647.0;
  const double x2 = std::rand() / 2147483647.0;
  const double x3 = std::rand() / 2147483647.0;
  const double v[3] = { std::cos(twoPi * x1) * std::sqrt(x2), std::sin(twoPi * x1) * std::sqrt(x2),
                        std::sqrt(1.0 - x2) };
  const double t = twoPi * x3;
  const double R[3][3] = { { std::cos(t), std::sin(t), 0.0 }, { -std::sin(t), std::cos(t), 0.0 }, { 0.0, 0.0, 1.0 } };
  typename TransformType::MatrixType M;
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int c = 0; c < 3; ++c)
    {
      double sum = 0.0;
      for (unsigned int k = 0; k < 3; ++k)
        sum += ((r == k ? 1.0 : 0.0) - 2.0 * v[r] * v[k]) * R[k][c];
      M(r, c) = -sum;
    }
  auto transform = TransformType::New();
  transform->SetMatrix(M);

  // The landmark mesh turns in place, so the accumulated rotation stays in it.
  m_LandmarkTransformFilter->SetTransform(transform);
  m_LandmarkTransformFilter->Update();
  const auto & turned = m_LandmarkTransformFilter->GetOutput()->GetPoints()->CastToSTLConstContainer();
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
  this->ForEachShape([this, &transforms](unsigned int i) {
    RotateFilterType * rotate = m_RotateFilters[i];
    rotate->SetTransform(transforms[i]);
    rotate->Update();
    m_Shapes[i]->UpdateParameterization(rotate->GetOutput());
    m_Shapes[i]->SetParameterizationModified(false);
  });
}

} // namespace itk

#endif
