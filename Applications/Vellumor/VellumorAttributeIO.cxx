/*
 * Loads and saves per-vertex values as text. A read takes the whole file into memory, checks the
 * header, parses into a scratch vector and fills the held array only after everything has passed.
 * A write formats the held array into one string before handing it to the file writer.
 */
#include "VellumorAttributeIO.h"

#include "OutputFile.h"
#include "VellumorTextFiles.h"

#include <limits>
#include <locale>
#include <sstream>
#include <vector>

bool VellumorAttributeIO::ReadAttributes()
{
  // A new array, so whoever still holds the previous one keeps its values.
  Attributes = vtkSmartPointer<vtkFloatArray>::New();
  Problem.clear();

  std::string text;
  vellumor::TextHeader header;
  long long count = 0, dimension = 0;
  std::string type;
  if (!vellumor::ReadWholeFile(FileName, text, &Problem) || !vellumor::SplitHeader(text, header, &Problem) ||
      !vellumor::FindIntegerKey(header, "NUMBER_OF_POINTS", count, &Problem) ||
      !vellumor::FindIntegerKey(header, "DIMENSION", dimension, &Problem) ||
      !vellumor::FindWordKey(header, "TYPE", type, &Problem))
    return false;
  if (dimension < 1 || dimension > 9)
  {
    Problem = "DIMENSION " + std::to_string(dimension) + " is outside 1 to 9";
    return false;
  }
  // A value takes at least one character, so the file size bounds the count; with DIMENSION at
  // most 9, the product below stays within nine times that size.
  if (count < 0 || count > static_cast<long long>(text.size()))
  {
    Problem = "NUMBER_OF_POINTS " + std::to_string(count) + (count < 0 ? " is negative" : " is more than the file holds");
    return false;
  }

  std::vector<float> values;
  const size_t tuples = static_cast<size_t>(count);
  if (!vellumor::ReadFloats(text, header.valuesOffset, tuples * static_cast<size_t>(dimension), values, &Problem))
    return false;
  // Components come first because SetNumberOfTuples sizes the storage by them: 100 tuples of 3
  // give 300 floats.
  Attributes->SetNumberOfComponents(static_cast<int>(dimension));
  Attributes->SetNumberOfTuples(static_cast<vtkIdType>(tuples));
  std::copy(values.begin(), values.end(), Attributes->GetPointer(0));
  return true;
}

bool VellumorAttributeIO::WriteAttributes()
{
  if (Attributes == nullptr)
    return false;
  const int components = Attributes->GetNumberOfComponents();
  const vtkIdType tuples = Attributes->GetNumberOfTuples();
  const char* type = components == 1 ? "Scalar" : components == 3 ? "Vector" : components == 9 ? "Tensor" : "Unknown";
  std::ostringstream out;
  // The classic locale keeps "." as decimal mark and adds no digit grouping.
  out.imbue(std::locale::classic());
  out << "NUMBER_OF_POINTS=" << tuples << "\nDIMENSION=" << components << "\nTYPE=" << type << "\n";
  for (vtkIdType t = 0; t < tuples; ++t)
  {
    for (int c = 0; c < components; ++c)
      out << Attributes->GetTypedComponent(t, c) << ' ';
    out << '\n';
  }
  return shape::WriteTextFile(FileName, out.str());
}
