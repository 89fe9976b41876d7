/*
 * Fits every input mesh to a shared mean shape and rebuilds that mean from the fitted meshes until
 * it settles. Each input has its own transform filter, which holds its current transform and
 * produces its aligned mesh. A pass computes all transforms against the current mean, saves and
 * zeroes the mean, then lets CalculateMean sum the transformed meshes into it. The input centroids
 * are computed once per run and, like the mean and its centre, are shared by these steps, so the
 * matching and averaging methods depend on the state GenerateData prepares.
 */
#ifndef itkMesh3DProcrustesAlignFilter_hxx
#define itkMesh3DProcrustesAlignFilter_hxx

#include "itkMesh3DProcrustesAlignFilter.h"

#include "vnl/algo/vnl_svd.h"
#include "vnl/vnl_matrix.h"

#include <cmath>

namespace itk
{

// Both means start as empty meshes, so GetMean() returns a mesh and not null before the first run.
template <class TInputMesh, class TOutputMesh>
Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::Mesh3DProcrustesAlignFilter()
  : m_Convergence(0.0001)
  , m_Mean(OutputMeshType::New())
  , m_OldMean(OutputMeshType::New())
  , m_UseScaling(true)
  , m_UseNormalization(true)
  , m_UseInitialAverage(false)
  , m_UseSingleIteration(false)
  , m_AlignRotation(true)
{
  m_MeanCenter.Fill(0.0);
}

template <class TInputMesh, class TOutputMesh>
typename Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::DataObjectPointer
Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::MakeOutput(DataObjectPointerArraySizeType)
{
  // The returned smart pointer takes its reference before the temporary one from New() is
  // released, so the mesh survives the return.
  return OutputMeshType::New().GetPointer();
}

template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::SetNumberOfInputs(unsigned int n)
{
  this->SetNumberOfIndexedInputs(n);
  this->SetNumberOfRequiredInputs(n);
  this->SetNumberOfIndexedOutputs(n);
  this->SetNumberOfRequiredOutputs(n);
  // A repeated call replaces every transform filter, including those kept by resize, so SetInput
  // has to be called again for each index afterwards.
  m_MeshTransform.resize(n);
  m_Center.resize(n);
  for (unsigned int i = 0; i < n; ++i)
  {
    this->SetNthOutput(i, this->MakeOutput(i));
    m_MeshTransform[i] = TransformMeshFilterType::New();
    // Until a pass has run, a transform filter passes its input through unchanged.
    auto identity = TransformType::New();
    identity->SetIdentity();
    m_MeshTransform[i]->SetTransform(identity);
  }
  this->Modified();
}

template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::SetInput(unsigned int idx, InputMeshPointer mesh)
{
  if (idx >= m_MeshTransform.size())
    itkExceptionMacro(<< "input index " << idx << " out of range: SetNumberOfInputs(" << m_MeshTransform.size()
                      << ") was called");
  // The mesh is registered twice: with this filter, so that the pipeline sees it as an input, and
  // with the transform filter that will move it. Both must refer to the same mesh, because the fit
  // reads the first and the output is made from the second.
  this->SetNthInput(idx, mesh.GetPointer());
  m_MeshTransform[idx]->SetInput(mesh);
}

template <class TInputMesh, class TOutputMesh>
const TInputMesh* Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GetInput(unsigned int idx) const
{
  // Gives null when the slot is empty or holds another type of data, which CheckInputs reports as
  // an input that is not set.
  return dynamic_cast<const InputMeshType*>(this->ProcessObject::GetInput(idx));
}

template <class TInputMesh, class TOutputMesh>
TOutputMesh* Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GetOutput(unsigned int idx)
{
  if (idx >= m_MeshTransform.size())
    return nullptr;
  // This is the transform filter's output, not the placeholder registered with this filter.
  // Calling Update() on the returned mesh therefore runs only that transform filter and does not
  // repeat the alignment.
  return m_MeshTransform[idx]->GetOutput();
}

template <class TInputMesh, class TOutputMesh>
typename Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::TransformType*
Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GetTransform(unsigned int idx)
{
  if (idx >= m_MeshTransform.size())
    return nullptr;
  // Every pass installs a new transform object, so a pointer fetched before an Update() does not
  // follow the new result and should be fetched again.
  return m_MeshTransform[idx]->GetTransform();
}

template <class TInputMesh, class TOutputMesh>
typename Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::VectorType
Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GetMeshCenter(unsigned int idx) const
{
  VectorType center;
  center.Fill(0.0);
  const InputMeshType* mesh = this->GetInput(idx);
  // A missing or empty mesh yields the zero vector, which also avoids dividing by zero.
  if (mesh == nullptr || mesh->GetNumberOfPoints() == 0)
    return center;
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it)
    for (unsigned int d = 0; d < 3; ++d)
      center[d] += it.Value()[d];
  center /= static_cast<double>(mesh->GetNumberOfPoints());
  return center;
}

template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::CheckInputs() const
{
  const unsigned int n = static_cast<unsigned int>(m_MeshTransform.size());
  if (n == 0)
    itkExceptionMacro(<< "no inputs: call SetNumberOfInputs and SetInput first");
  for (unsigned int i = 0; i < n; ++i)
    if (this->GetInput(i) == nullptr)
      itkExceptionMacro(<< "input " << i << " is not set");
  // Input 0 serves as the reference, and its count can be read because the loop above has ruled
  // out null inputs. Only the counts are compared; that point i means the same place in every mesh
  // remains the caller's responsibility.
  const auto numberOfPoints = this->GetInput(0)->GetNumberOfPoints();
  if (numberOfPoints == 0)
    itkExceptionMacro(<< "input 0 has no points");
  for (unsigned int i = 1; i < n; ++i)
    if (this->GetInput(i)->GetNumberOfPoints() != numberOfPoints)
      itkExceptionMacro(<< "input " << i << " has " << this->GetInput(i)->GetNumberOfPoints()
                        << " points, input 0 has " << numberOfPoints << ": the points must correspond one to one");
}

template <class TInputMesh, class TOutputMesh>
typename Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::TransformPointer
Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GetProcrustesMatch(unsigned int idx, OutputMeshPointer target,
                                                                         VectorType targetCenter)
{
  const InputMeshType* mesh = this->GetInput(idx);
  // The stored centroid must belong to the current input; GenerateData fills it before the first
  // match.
  const VectorType& c = m_Center[idx];
  const unsigned int n = static_cast<unsigned int>(mesh->GetNumberOfPoints());
  if (target->GetNumberOfPoints() != n)
    itkExceptionMacro(<< "target has " << target->GetNumberOfPoints() << " points, input " << idx << " has " << n);

  // A: one row per centred input point; B: one column per centred target point.
  vnl_matrix<double> A(n, 3);
  vnl_matrix<double> B(3, n);
  unsigned int j = 0;
  for (auto it = mesh->GetPoints()->Begin(); it != mesh->GetPoints()->End(); ++it, ++j)
    for (unsigned int d = 0; d < 3; ++d)
      A(j, d) = it.Value()[d] - c[d];
  j = 0;
  for (auto it = target->GetPoints()->Begin(); it != target->GetPoints()->End(); ++it, ++j)
    for (unsigned int d = 0; d < 3; ++d)
      B(d, j) = it.Value()[d] - targetCenter[d];

  // BA is the 3 x 3 sum of target times input coordinates over all point pairs. It keeps its
  // magnitude because the scale below needs it; only the copy M is normalised.
  const vnl_matrix<double> BA = B * A;
  vnl_matrix<double> M = BA;
  const double norms = A.frobenius_norm() * B.frobenius_norm();
  // Dividing by a positive number leaves the orthogonal factor unchanged and keeps the singular
  // values at or below 1. The norm is zero when all points of one mesh coincide, and the division
  // is then skipped.
  if (norms > 0.0)
    M /= norms;

  // M = U W V^T; the orthogonal Q = U V^T maximises trace(Q^T B A), i.e. maps the centred input
  // points best onto the centred target points. It is not forced to det +1: mirrors are allowed.
  vnl_svd<double> svd(M, 0.0);
  const vnl_matrix<double> U = svd.U();
  const vnl_matrix<double> V = svd.V();
  // R is the transpose of Q, the form needed for the trace in the scale; it is turned back before
  // being written to the matrix.
  const vnl_matrix<double> R = V * U.transpose();

  // The scale is the size ratio under the fitted rotation, also when the rotation is not applied.
  double s = 1.0;
  // The denominator is the summed squared distance of the input points from their centroid. If the
  // target is the input doubled in size about its centroid, BA is twice A^T A, R is the identity
  // and s is 2. A mesh shrunk to one point keeps s = 1.
  const double denominator = (A.transpose() * A).get_diagonal().sum();
  if (denominator > 0.0)
    s = (BA * R).get_diagonal().sum() / denominator;

  typename TransformType::MatrixType matrix;
  matrix.SetIdentity();
  if (m_AlignRotation)
  {
    const vnl_matrix<double> Q = R.transpose();
    for (unsigned int r = 0; r < 3; ++r)
      for (unsigned int k = 0; k < 3; ++k)
        matrix(r, k) = Q(r, k);
  }
  // With rotation off the matrix is still the identity here, so this leaves a pure uniform
  // scaling.
  if (m_UseScaling)
    matrix *= s;

  // x -> s*Q*(x - c) + t: the centroid of the input lands on the target centroid, also with scaling.
  auto transform = TransformType::New();
  transform->SetIdentity();
  typename TransformType::InputPointType center;
  typename TransformType::OutputVectorType translation;
  for (unsigned int d = 0; d < 3; ++d)
  {
    center[d] = c[d];
    // ITK computes matrix * (x - center) + center + translation, so the translation is the
    // difference of the centroids and not the target centroid itself. At x = c the matrix term
    // vanishes and the result is targetCenter, whatever the rotation and scale.
    translation[d] = targetCenter[d] - c[d];
  }
  transform->SetCenter(center);
  transform->SetMatrix(matrix);
  transform->SetTranslation(translation);
  return transform;
}

// Adds to whatever m_Mean already holds, so its points must be zero on entry; GenerateData sees to
// that before each call.
template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::CalculateMean()
{
  const unsigned int numberOfInputs = static_cast<unsigned int>(m_MeshTransform.size());
  for (unsigned int i = 0; i < numberOfInputs; ++i)
  {
    // Runs the filter with the transform just installed, so after the last pass the outputs and
    // the transforms agree with each other.
    m_MeshTransform[i]->Update();
    const OutputMeshType* aligned = m_MeshTransform[i]->GetOutput();
    auto out = aligned->GetPoints()->Begin();
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End() && out != aligned->GetPoints()->End();
         ++it, ++out)
      for (unsigned int d = 0; d < 3; ++d)
        it.Value()[d] += out.Value()[d];
  }

  const double count = static_cast<double>(m_Mean->GetNumberOfPoints());
  for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it)
    for (unsigned int d = 0; d < 3; ++d)
      it.Value()[d] /= static_cast<double>(numberOfInputs);

  if (m_UseNormalization)
  {
    // Unit size measured from the coordinate origin, not from the mean's centroid.
    double sumOfSquares = 0.0;
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it)
      for (unsigned int d = 0; d < 3; ++d)
        sumOfSquares += it.Value()[d] * it.Value()[d];
    // Makes the squares of all coordinates sum to 1. Points (3, 0, 0) and (0, 4, 0) give 25 and a
    // factor of 0.2, hence (0.6, 0, 0) and (0, 0.8, 0). Without a fixed size, fitting with scaling
    // would leave the size of the mean free to drift from pass to pass.
    const double factor = 1.0 / std::sqrt(sumOfSquares);
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it)
      for (unsigned int d = 0; d < 3; ++d)
        it.Value()[d] *= factor;
  }

  // Has to come after the normalisation, which scales about the origin and so moves the centroid
  // as well.
  m_MeanCenter.Fill(0.0);
  for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it)
    for (unsigned int d = 0; d < 3; ++d)
      m_MeanCenter[d] += it.Value()[d];
  if (count > 0)
    m_MeanCenter /= count;
}

template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::GenerateData()
{
  CheckInputs();
  const unsigned int numberOfInputs = static_cast<unsigned int>(m_MeshTransform.size());
  // Once per run is enough: every pass fits the original input again, not its previous aligned
  // version, so transforms replace each other and are never chained.
  for (unsigned int i = 0; i < numberOfInputs; ++i)
    m_Center[i] = this->GetMeshCenter(i);

  const InputMeshType* first = this->GetInput(0);
  const auto numberOfPoints = first->GetNumberOfPoints();
  OutputPointType origin;
  origin.Fill(0.0);
  auto meanPoints = OutputMeshType::PointsContainer::New();
  auto oldMeanPoints = OutputMeshType::PointsContainer::New();
  for (typename OutputMeshType::PointIdentifier k = 0; k < numberOfPoints; ++k)
  {
    meanPoints->InsertElement(k, origin);
    oldMeanPoints->InsertElement(k, origin);
  }
  // New meshes are created for each run, so a mean handed out earlier is not overwritten. The zero
  // points also serve as the empty sum for the initial average.
  m_Mean = OutputMeshType::New();
  m_Mean->SetPoints(meanPoints);
  m_OldMean = OutputMeshType::New();
  m_OldMean->SetPoints(oldMeanPoints);

  if (m_UseInitialAverage)
  {
    // Start from the plain average of the inputs: every transform filter passes its input through.
    for (unsigned int i = 0; i < numberOfInputs; ++i)
    {
      // An earlier run leaves its fitted transforms in the filters; without this reset the average
      // would be taken over aligned meshes instead of the inputs.
      auto identity = TransformType::New();
      identity->SetIdentity();
      m_MeshTransform[i]->SetTransform(identity);
    }
    this->CalculateMean();
  }
  else
  {
    // The first input is copied at its own size, even with normalisation on, so the first measured
    // movement then also contains the change to unit size.
    auto in = first->GetPoints()->Begin();
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it, ++in)
      for (unsigned int d = 0; d < 3; ++d)
        it.Value()[d] = in.Value()[d];
    m_MeanCenter = m_Center[0];
  }

  while (true)
  {
    // All inputs are matched before the mean is touched, so each one is fitted to the same target
    // within a pass.
    for (unsigned int k = 0; k < numberOfInputs; ++k)
      m_MeshTransform[k]->SetTransform(this->GetProcrustesMatch(k, m_Mean, m_MeanCenter));

    auto old = m_OldMean->GetPoints()->Begin();
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it, ++old)
    {
      // The old value is kept for the movement test, and the mean is cleared because CalculateMean
      // accumulates into it.
      old.Value() = it.Value();
      it.Value().Fill(0.0);
    }

    this->CalculateMean();

    double sum = 0.0;
    old = m_OldMean->GetPoints()->Begin();
    for (auto it = m_Mean->GetPoints()->Begin(); it != m_Mean->GetPoints()->End(); ++it, ++old)
      sum += it.Value().SquaredEuclideanDistanceTo(old.Value());
    // This is the length of the change over all coordinates together, not per point, so it grows
    // with the point count: 100 points that each move 0.00001 give sqrt(100 * 1e-10) = 0.0001, the
    // default limit.
    const double movement = std::sqrt(sum);
    itkDebugMacro(<< "mean moved by " << movement);
    // A NaN compares false with any limit, so without the explicit test a mean that has become NaN
    // would keep the loop running forever.
    if (m_UseSingleIteration || std::isnan(movement) || movement <= m_Convergence)
      break;
  }
}

template <class TInputMesh, class TOutputMesh>
void Mesh3DProcrustesAlignFilter<TInputMesh, TOutputMesh>::PrintSelf(std::ostream& os, Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "Convergence: " << m_Convergence << std::endl;
  os << indent << "UseScaling: " << m_UseScaling << std::endl;
  os << indent << "UseNormalization: " << m_UseNormalization << std::endl;
  os << indent << "UseInitialAverage: " << m_UseInitialAverage << std::endl;
  os << indent << "UseSingleIteration: " << m_UseSingleIteration << std::endl;
  os << indent << "AlignRotation: " << m_AlignRotation << std::endl;
  os << indent << "MeanCenter: " << m_MeanCenter << std::endl;
}

} // namespace itk

#endif
