/*
 * Parses a brace-delimited text list of coefficient triples with C stdio and turns each failure
 * into an exception with a fixed description. SetFileName only records the name; Update opens and
 * parses the file anew on each call, appending entries to m_Coefs, from which GetOutput copies.
 */
#include "SphericalHarmonicCoefficientFileReader.h"

#include <cstdio>
#include <memory>

namespace tarnwick
{

SphericalHarmonicCoefficientFileReaderException::SphericalHarmonicCoefficientFileReaderException(
  const char* file, unsigned int line, const char* message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

SphericalHarmonicCoefficientFileReaderException::SphericalHarmonicCoefficientFileReaderException(
  const std::string& file, unsigned int line, const std::string& message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

void
SphericalHarmonicCoefficientFileReader::SetFileName(const char* name)
{
  // Building a std::string from a null pointer is undefined, so null is mapped first.
  const std::string newName = name ? name : "";
  if (newName == m_FileName)
  {
    return;
  }
  m_FileName = newName;
  this->Modified();
}

namespace
{
// Lets unique_ptr close the file on the normal path and on each throw after the open.
struct FileCloser
{
  void operator()(std::FILE* f) const
  {
    if (f)
    {
      std::fclose(f);
    }
  }
};
} // namespace

void
SphericalHarmonicCoefficientFileReader::Update()
{
  // Cleared before the name and open checks, so these failures do not leave the previous file's
  // entries.
  m_Coefs.clear();
  if (m_FileName.empty())
  {
    throw SphericalHarmonicCoefficientFileReaderException(__FILE__, __LINE__, "FileName must be specified");
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(m_FileName.c_str(), "r"));
  if (!file)
  {
    throw SphericalHarmonicCoefficientFileReaderException(__FILE__, __LINE__, "Coef file couldn't be open");
  }

  int count = 0;
  // The result counts conversions only, so 1 means that the number was read, not that the comma
  // matched.
  if (std::fscanf(file.get(), " { %d,", &count) != 1)
  {
    throw SphericalHarmonicCoefficientFileReaderException(__FILE__, __LINE__,
                                                          "Error in the header of the Coef file");
  }

  // A count of zero or less reads no entries.
  for (int i = 0; i < count; ++i)
  {
    double x = 0, y = 0, z = 0;
    // Text after the third number does not affect the result. After the last entry, the scan stops
    // at the list's own '}' where it wants a comma, leaving it for the end check.
    if (std::fscanf(file.get(), " { %lf , %lf , %lf } , ", &x, &y, &z) < 3)
    {
      throw SphericalHarmonicCoefficientFileReaderException(__FILE__, __LINE__, "Error in the coefficient format");
    }
    CoefType c;
    c[0] = x;
    c[1] = y;
    c[2] = z;
    m_Coefs.push_back(c);
  }

  // The end mark: any character present there is accepted; only the end of the input fails.
  char end = 0;
  if (std::fscanf(file.get(), "%c", &end) != 1)
  {
    throw SphericalHarmonicCoefficientFileReaderException(__FILE__, __LINE__,
                                                          "Error in the end of the Coef file: '}' expected");
  }
}

void
SphericalHarmonicCoefficientFileReader::PrintSelf(std::ostream& os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << m_FileName << std::endl;
  os << indent << "Number of coefficients: " << m_Coefs.size() << std::endl;
}

} // namespace tarnwick
