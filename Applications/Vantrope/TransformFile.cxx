#include "TransformFile.h"

#include "OutputFile.h"

#include "itkTransformFileReader.h"
#include "itkTransformFileWriter.h"

namespace vantrope
{

namespace
{

bool holdsTransform(const std::string& path, const itk::TransformBase* transform)
{
  if (!shape::EndsWithLineEnd(path))
    return false;
  auto reader = itk::TransformFileReader::New();
  reader->SetFileName(path);
  try
  {
    reader->Update();
  }
  catch (const itk::ExceptionObject&)
  {
    return false;
  }
  const auto* list = reader->GetTransformList();
  if (list->size() != 1)
    return false;
  const itk::TransformBase* read = list->front();
  // The text format writes every number so that it reads back exactly.
  return read->GetTransformTypeAsString() == transform->GetTransformTypeAsString() &&
         read->GetParameters() == transform->GetParameters() &&
         read->GetFixedParameters() == transform->GetFixedParameters();
}

} // namespace

void WriteTransformFile(const itk::TransformBase* transform, const std::string& path)
{
  shape::TemporaryOutput output(path);
  auto writer = itk::TransformFileWriter::New();
  writer->SetInput(transform);
  writer->SetFileName(output.Path());
  writer->Update();
  if (!holdsTransform(output.Path(), transform))
    throw itk::ExceptionObject(__FILE__, __LINE__,
                               "the transform file \"" + path + "\" was written incomplete (is the disk full?)",
                               "WriteTransformFile");
  if (!output.Commit())
    throw itk::ExceptionObject(__FILE__, __LINE__, "cannot create \"" + path + "\"", "WriteTransformFile");
}

} // namespace vantrope
