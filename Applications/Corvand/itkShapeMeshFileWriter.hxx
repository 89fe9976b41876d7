/*
 * Drives the pipeline stages on the input mesh one by one, then calls GenerateData to write the
 * result.
 */
#ifndef itkShapeMeshFileWriter_hxx
#define itkShapeMeshFileWriter_hxx

#include "itkCorvandMacro.h"
#include "itkShapeMeshFileWriter.h"

namespace itk
{

template <typename TMeshType>
void
ShapeMeshFileWriter<TMeshType>::Write()
{
  const MeshType * input = this->GetInput();
  if (input == nullptr)
    corvandExceptionMacro(<< "Write:Please specify an input!");
  auto * mesh = const_cast<MeshType *>(input);
  mesh->UpdateOutputInformation();
  // The largest region is known only after the information pass, and must be requested before the
  // request is propagated.
  mesh->SetRequestedRegionToLargestPossibleRegion();
  mesh->PropagateRequestedRegion();
  mesh->UpdateOutputData();
  this->GenerateData();
}

} // namespace itk

#endif
