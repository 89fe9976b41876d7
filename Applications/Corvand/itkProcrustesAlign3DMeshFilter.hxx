/*
 * Aligns meshes to a shared mean by alternating two steps: fit each input to the current mean,
 * then average the fitted points into a new mean of unit norm. GenerateData drives the loop;
 * GetProcrustesMatch computes one input's transform, AlignInput applies it into m_Aligned, and
 * CalculateMean sums those points. The transforms live in one transform filter per input, and
 * those filters produce the output meshes once the loop has ended. SetNumberOfInputs has to come
 * first, because it creates the filters that the other methods index.
 */
#ifndef itkProcrustesAlign3DMeshFilter_hxx
#define itkProcrustesAlign3DMeshFilter_hxx

#include "itkMultiThreaderBase.h"
#include "itkProcrustesAlign3DMeshFilter.h"

#include "vnl/algo/vnl_svd.h"
#include "vnl/vnl_matrix.h"

#include <cmath>

namespace itk
{

template <typename TInputMesh, typename TOutputMesh>
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::ProcrustesAlign3DMeshFilter()
  : m_Mean(OutputMeshType::New())
  , m_PreviousMean(OutputMeshType::New())
  , m_NumberOfThreads(MultiThreaderBase::GetGlobalDefaultNumberOfThreads())
{
  m_MeanCenter.Fill(0.0);
}

template <typename TInputMesh, typename TOutputMesh>
typename ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::DataObjectPointer
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::MakeOutput(DataObjectPointerArraySizeType)
{
  return OutputMeshType::New().GetPointer();
}

// Replaces every transform filter, so meshes and transforms fetched earlier no longer belong to
// this filter, and each input has to be set again: the new filters have none.
template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::SetNumberOfInputs(unsigned int n)
{
  this->SetNumberOfIndexedInputs(n);
  this->SetNumberOfRequiredInputs(n);
  this->SetNumberOfIndexedOutputs(n);
  this->SetNumberOfRequiredOutputs(n);
  m_TransformFilters.resize(n);
  m_Centers.resize(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    this->SetNthOutput(i, this->MakeOutput(i));
    m_TransformFilters[i] = TransformMeshFilterType::New();
    // A new transform filter passes its input through unchanged.
    auto identity = TransformType::New();
    m_TransformFilters[i]->SetTransform(identity);
  }
  this->Modified();
}

template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::SetInput(unsigned int i, const InputMeshType * mesh)
{
  if (i >= m_TransformFilters.size())
    corvandExceptionMacro(<< "Input " << i << " set for " << m_TransformFilters.size() << " inputs!");
  // The mesh is registered twice: here as this filter's own input, which the fitting reads, and
  // below with the transform filter that produces output i. The cast only satisfies SetNthInput's
  // non-const parameter.
  this->SetNthInput(i, const_cast<InputMeshType *>(mesh));
  m_TransformFilters[i]->SetInput(mesh);
}

template <typename TInputMesh, typename TOutputMesh>
const TInputMesh *
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GetInput(unsigned int i) const
{
  // Gives null for an unset input as well as for one of another type; CheckInputs turns both into
  // an error.
  return dynamic_cast<const InputMeshType *>(this->ProcessObject::GetInput(i));
}

template <typename TInputMesh, typename TOutputMesh>
TOutputMesh *
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GetOutput(unsigned int i)
{
  return i < m_TransformFilters.size() ? m_TransformFilters[i]->GetOutput() : nullptr;
}

template <typename TInputMesh, typename TOutputMesh>
typename ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::TransformType *
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GetTransform(unsigned int i)
{
  return i < m_TransformFilters.size() ? m_TransformFilters[i]->GetTransform() : nullptr;
}

// The mesh must have points, since the sum is divided by their number; GenerateData runs
// CheckInputs before calling this.
template <typename TInputMesh, typename TOutputMesh>
typename ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::VectorType
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GetMeshCenter(const InputMeshType * mesh)
{
  VectorType center;
  center.Fill(0.0);
  const auto * points = mesh->GetPoints();
  for (std::size_t k = 0; k < points->Size(); ++k)
    center += points->ElementAt(k).GetVectorFromOrigin();
  return center / static_cast<double>(points->Size());
}

template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::CheckInputs() const
{
  const std::size_t n = m_TransformFilters.size();
  if (n == 0)
    corvandExceptionMacro(<< "No inputs to align!");
  // Has to precede the count checks below, which dereference input 0 and the others.
  for (unsigned int i = 0; i < n; ++i)
    if (this->GetInput(i) == nullptr || this->GetInput(i)->GetPoints() == nullptr)
      corvandExceptionMacro(<< "Input " << i << " not set!");
  const std::size_t points = this->GetInput(0)->GetNumberOfPoints();
  if (points == 0)
    corvandExceptionMacro(<< "Input 0 has no points!");
  // Matching and averaging index one mesh's points with another's count, so unequal counts would
  // read past the end of a container.
  for (unsigned int i = 1; i < n; ++i)
    if (this->GetInput(i)->GetNumberOfPoints() != points)
      corvandExceptionMacro(<< "Input " << i << " has " << this->GetInput(i)->GetNumberOfPoints()
                            << " points, input 0 has " << points << "!");
}

template <typename TInputMesh, typename TOutputMesh>
typename ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::TransformType::Pointer
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GetProcrustesMatch(unsigned int i, const OutputMeshType * target)
{
  const auto * points = this->GetInput(i)->GetPoints();
  const auto * targetPoints = target->GetPoints();
  const VectorType & c = m_Centers[i];
  const std::size_t L = points->Size();

  // With X the centred input points (one row each) and Y the target points as they stand (one
  // column each): the 3 by 3 product YX and the Frobenius norms of X and Y, summed point by point
  // (in local sums, which the compiler keeps in registers).
  const auto & in = points->CastToSTLConstContainer();
  const auto & goal = targetPoints->CastToSTLConstContainer();
  double yx[3][3] = { { 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 }, { 0.0, 0.0, 0.0 } };
  double sumX = 0.0;
  double sumY = 0.0;
  for (std::size_t k = 0; k < L; ++k)
  {
    const auto & p = in[k];
    const auto & t = goal[k];
    const double x[3] = { p[0] - c[0], p[1] - c[1], p[2] - c[2] };
    for (unsigned int r = 0; r < 3; ++r)
    {
      // Both norms are summed outside the s loop, so each coordinate counts once. The target is
      // not centred here: its norm is taken about the origin.
      sumX += x[r] * x[r];
      sumY += t[r] * t[r];
      for (unsigned int s = 0; s < 3; ++s)
        yx[r][s] += t[r] * x[s];
    }
  }
  vnl_matrix<double> YX(3, 3);
  for (unsigned int r = 0; r < 3; ++r)
    for (unsigned int s = 0; s < 3; ++s)
      YX[r][s] = yx[r][s];
  const double normX = std::sqrt(sumX);
  const double normY = std::sqrt(sumY);
  // Written as a negated comparison so that a NaN norm is refused too, before either norm is used
  // as a divisor.
  if (!(normX > 0.0))
    corvandExceptionMacro(<< "Input " << i << " has no extent: all its points coincide!");
  if (!(normY > 0.0))
    corvandExceptionMacro(<< "Mean shape has zero size!");

  // YX = U S V^T; R = U V^T maps the centred input best onto the target, reflection or not.
  vnl_svd<double> svd(YX / (normY * normX), 0.0);
  const vnl_matrix<double> R = svd.U() * svd.V().transpose();
  // The trace equals normX * normY times the sum of the singular values, so the scale is normY /
  // normX times that sum. For a target that is the centred input rotated and doubled, the singular
  // values add up to 1 and the scale is 2.
  const double scale = (YX * svd.V() * svd.U().transpose()).get_diagonal().sum() / (normX * normX);

  auto transform = TransformType::New();
  typename TransformType::InputPointType center;
  typename TransformType::OutputVectorType translation;
  // The transform maps x to M (x - center) + center + translation. A translation of -c cancels the
  // center and leaves M (x - c), placing the centroid at the origin. With AlignTranslation off,
  // every input shifts by the same mean centroid instead, so the offsets between inputs survive.
  for (unsigned int d = 0; d < 3; ++d)
  {
    center[d] = c[d];
    translation[d] = m_AlignTranslation ? -c[d] : -m_MeanCenter[d];
  }
  transform->SetCenter(center);
  transform->SetTranslation(translation);
  if (m_AlignRotation)
  {
    typename TransformType::MatrixType matrix;
    for (unsigned int r = 0; r < 3; ++r)
      for (unsigned int k = 0; k < 3; ++k)
        matrix(r, k) = R(r, k);
    transform->SetMatrix(matrix);
  }
  // Applied after SetMatrix, which would otherwise overwrite the scaled matrix.
  if (m_AlignScale && m_UseScaling)
    transform->Scale(scale, true);
  return transform;
}

template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::AlignInput(unsigned int i)
{
  // Reads the transform currently held by filter i, so a new one must be set before the call. Only
  // m_Aligned[i] is written, which lets different inputs run in parallel.
  const auto * points = this->GetInput(i)->GetPoints();
  const auto & in = points->CastToSTLConstContainer();
  auto & out = m_Aligned[i];
  out.resize(in.size());
  TransformMeshFilterType::TransformPoints(*m_TransformFilters[i]->GetTransform(), in.data(), in.size(), out.data());
}

// Adds to whatever the mean holds, so the caller must fill it with zeros first, and m_Aligned must
// be current for every input.
template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::CalculateMean()
{
  const std::size_t n = m_TransformFilters.size();
  const double w = 1.0 / static_cast<double>(n);
  auto & mean = m_Mean->GetPoints()->CastToSTLContainer();
  for (std::size_t i = 0; i < n; ++i)
  {
    const auto & aligned = m_Aligned[i];
    for (std::size_t k = 0; k < mean.size(); ++k)
      mean[k] += w * aligned[k].GetVectorFromOrigin();
  }

  double sum = 0.0;
  for (const auto & p : mean)
    sum += p.GetVectorFromOrigin().GetSquaredNorm();
  // The negated comparison also catches NaN, and isfinite catches an overflowed sum; either would
  // spoil the division below.
  if (!(sum > 0.0) || !std::isfinite(sum))
    corvandExceptionMacro(<< "Mean shape has zero size!");
  // A mean of norm 50 gives a factor of 0.02 and leaves the points with norm 1.
  m_MeanScale = 1.0 / std::sqrt(sum);
  for (auto & p : mean)
    for (unsigned int d = 0; d < 3; ++d)
      p[d] *= m_MeanScale;

  if (m_AlignScale)
  {
    double reported = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      reported += m_TransformFilters[i]->GetTransform()->GetScale()[0];
    // w * reported is the average of the scales. The points were normalised above, so this changes
    // only the value that is kept, not the mean.
    m_MeanScale *= w * reported;
  }
}

template <typename TInputMesh, typename TOutputMesh>
void
ProcrustesAlign3DMeshFilter<TInputMesh, TOutputMesh>::GenerateData()
{
  this->CheckInputs();
  const auto n = static_cast<unsigned int>(m_TransformFilters.size());
  // The centre is accumulated below, so the sum of an earlier run has to be cleared.
  m_MeanCenter.Fill(0.0);
  for (unsigned int i = 0; i < n; ++i)
  {
    m_Centers[i] = GetMeshCenter(this->GetInput(i));
    m_MeanCenter += m_Centers[i];
  }
  m_MeanCenter /= static_cast<double>(n);

  const std::size_t L = this->GetInput(0)->GetNumberOfPoints();
  auto & mean = m_Mean->GetPoints()->CastToSTLContainer();
  auto & previous = m_PreviousMean->GetPoints()->CastToSTLContainer();
  if (mean.size() != L)
  {
    mean.resize(L);
    previous.resize(L);
  }

  // Sized before the parallel loop, so the workers never resize the outer vector while others use
  // it.
  m_Aligned.resize(n);
  if (m_UseInitialAverage)
  {
    for (auto & p : mean)
      p.Fill(0.0);
    // Starts from the transforms the filters hold: identity after SetNumberOfInputs, otherwise
    // those of the last run.
    for (unsigned int i = 0; i < n; ++i)
      this->AlignInput(i);
    this->CalculateMean();
  }
  else
  {
    // Input 0 is copied neither centred nor normalised, so the first pass fits the others to its
    // own size and position.
    const auto * first = this->GetInput(0)->GetPoints();
    for (std::size_t k = 0; k < L; ++k)
      mean[k] = first->ElementAt(k);
  }

  // A match and the alignment of an input cost about 40 ns per point on one core (measured on 642
  // points, with the 3 by 3 decomposition): some tens of microseconds per input, so an iteration
  // takes only the threads its amount of work pays for.
  const unsigned int threads = shape::ThreadsForWork(40.0 * static_cast<double>(n) * L, m_NumberOfThreads);
  while (true)
  {
    shape::WorkerThreads::Shared().Run(n, threads, [this](std::size_t i) {
      const auto input = static_cast<unsigned int>(i);
      // A new transform is built in each pass, so scales do not accumulate from one pass to the
      // next. It must be set before AlignInput, which reads it back from the filter.
      m_TransformFilters[input]->SetTransform(this->GetProcrustesMatch(input, m_Mean));
      this->AlignInput(input);
    });
    // Done only after the workers have finished, since they read the mean as their target. The old
    // mean is kept for the convergence test, and the new sum starts from zero.
    for (std::size_t k = 0; k < L; ++k)
    {
      previous[k] = mean[k];
      mean[k].Fill(0.0);
    }
    this->CalculateMean();
    // The movement is taken over all points together: with 642 points, a limit of 0.0001 is about
    // 0.000004 per point in root mean square. A start of norm 50 moves by at least 49 in the first
    // pass, because the new mean has norm 1.
    double moved = 0.0;
    for (std::size_t k = 0; k < L; ++k)
      moved += mean[k].SquaredEuclideanDistanceTo(previous[k]);
    moved = std::sqrt(moved);
    // A NaN never compares as less than or equal to the limit, so without this check the loop
    // would not end.
    if (!std::isfinite(moved))
      corvandExceptionMacro(<< "Mean shape is no longer a number!");
    if (m_UseSingleIteration || moved <= m_Convergence)
      break;
  }

  // Without individual scaling all inputs get the same factor, the one that normalised the mean,
  // so their relative sizes are kept.
  if (!m_AlignScale && m_UseScaling)
  {
    for (unsigned int i = 0; i < n; ++i)
    {
      m_TransformFilters[i]->GetTransform()->Scale(m_MeanScale, true);
      // The transform was changed in place, so the filter is marked modified to make Update run it
      // again.
      m_TransformFilters[i]->Modified();
      m_TransformFilters[i]->Update();
    }
  }
  for (unsigned int i = 0; i < n; ++i)
  {
    m_TransformFilters[i]->Update();
    OutputMeshType * output = m_TransformFilters[i]->GetOutput();
    output->SetBufferedRegion(output->GetRequestedRegion());
  }
  // The points were written directly through the container, which leaves the mesh's modification
  // time as it was, so it is updated by hand.
  m_Mean->Modified();
}

} // namespace itk

#endif
