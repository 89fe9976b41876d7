/*
 * Prints the stored coefficient list as text through C stdio, with success carried in one flag.
 * The name and list are set first; Update then writes a temporary file, closes it and only
 * afterwards commits it to the target name.
 */
#include "SphericalHarmonicCoefficientFileWriter.h"

#include "OutputFile.h"

#include <cstdio>

namespace tarnwick
{

SphericalHarmonicCoefficientFileWriterException::SphericalHarmonicCoefficientFileWriterException(
  const char* file, unsigned int line, const char* message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

SphericalHarmonicCoefficientFileWriterException::SphericalHarmonicCoefficientFileWriterException(
  const std::string& file, unsigned int line, const std::string& message)
  : itk::ExceptionObject(file, line)
{
  this->SetDescription(message);
}

void
SphericalHarmonicCoefficientFileWriter::SetFileName(const char* name)
{
  // A null pointer becomes the empty name, which Update rejects.
  const std::string newName = name ? name : "";
  if (newName == m_FileName)
  {
    return;
  }
  m_FileName = newName;
  this->Modified();
}

void
SphericalHarmonicCoefficientFileWriter::Update()
{
  if (m_FileName.empty())
  {
    throw SphericalHarmonicCoefficientFileWriterException(__FILE__, __LINE__, "FileName must be specified");
  }

  // Write under a temporary name next to the target and rename it when complete, so that an
  // interrupted or failed write never leaves a file that looks complete.
  const std::string tmpName = shape::TemporaryPathFor(m_FileName);
  std::FILE* file = std::fopen(tmpName.c_str(), "w");
  if (!file)
  {
    throw SphericalHarmonicCoefficientFileWriterException(__FILE__, __LINE__, "Coef file couldn't be created");
  }

  bool ok = true;
  // An empty list skips all printing but still goes through the commit, so an existing target is
  // replaced by an empty file.
  if (!m_Coefs.empty())
  {
    ok = std::fprintf(file, "{ %d,", static_cast<int>(m_Coefs.size())) > 0;
    for (size_t i = 0; ok && i < m_Coefs.size(); ++i)
    {
      // The separator goes before every entry but the first, so none follows the last.
      if (i > 0)
      {
        ok = std::fprintf(file, ",\n") > 0;
      }
      // %lf prints six decimals: 1e-7 becomes 0.000000, and reading back can differ by up to 5e-7.
      ok = ok && std::fprintf(file, "{%lf, %lf, %lf}", m_Coefs[i][0], m_Coefs[i][1], m_Coefs[i][2]) > 0;
    }
    ok = ok && std::fprintf(file, "}") > 0;
  }
  // Buffered text may meet a full disk only here. The flush stands first so that it runs even when
  // ok is already false.
  ok = (std::fflush(file) == 0) && ok && !std::ferror(file);
  // Closing also comes first in its expression, so the handle is released after a failed write.
  ok = (std::fclose(file) == 0) && ok;
  if (!ok)
  {
    // Removes the partial temporary file; the target has not been touched yet.
    std::remove(tmpName.c_str());
    throw SphericalHarmonicCoefficientFileWriterException(__FILE__, __LINE__, "Coef file couldn't be written");
  }
  if (!shape::CommitTemporaryFile(tmpName, m_FileName))
  {
    throw SphericalHarmonicCoefficientFileWriterException(__FILE__, __LINE__, "Coef file couldn't be created");
  }
}

void
SphericalHarmonicCoefficientFileWriter::PrintSelf(std::ostream& os, itk::Indent indent) const
{
  Superclass::PrintSelf(os, indent);
  os << indent << "FileName: " << m_FileName << std::endl;
  os << indent << "Number of coefficients: " << m_Coefs.size() << std::endl;
}

} // namespace tarnwick
