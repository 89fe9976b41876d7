#ifndef TARNWICK_SPHERICALHARMONICCOEFFICIENTFILEREADER_H
#define TARNWICK_SPHERICALHARMONICCOEFFICIENTFILEREADER_H

// Reads a coefficient file (".coef"):
//   { <count>,{x, y, z},
//   {x, y, z},
//   ...
//   {x, y, z}}
// The header's count rules how many entries are read. Every failure throws
// SphericalHarmonicCoefficientFileReaderException; nothing is printed.

#include "SphericalHarmonicCoefficientList.h"

#include "itkMacro.h"
#include "itkObject.h"
#include "itkObjectFactory.h"

#include <string>

namespace tarnwick
{

class SphericalHarmonicCoefficientFileReaderException : public itk::ExceptionObject
{
public:
  SphericalHarmonicCoefficientFileReaderException(const char* file, unsigned int line,
                                                  const char* message = "Error in IO");
  SphericalHarmonicCoefficientFileReaderException(const std::string& file, unsigned int line,
                                                  const std::string& message);
  ~SphericalHarmonicCoefficientFileReaderException() noexcept override = default;
  const char* GetNameOfClass() const override { return "SphericalHarmonicCoefficientFileReaderException"; }
};

class SphericalHarmonicCoefficientFileReader : public itk::Object
{
public:
  using Self = SphericalHarmonicCoefficientFileReader;
  using Superclass = itk::Object;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;
  using CoefListType = tarnwick::CoefListType;

  itkNewMacro(Self);
  itkTypeMacro(SphericalHarmonicCoefficientFileReader, itk::Object);

  // A null pointer stands for the empty name; an unchanged name does not mark the reader modified.
  virtual void SetFileName(const char* name);
  virtual void SetFileName(const std::string& name) { this->SetFileName(name.c_str()); }
  virtual const std::string& GetFileName() const { return m_FileName; }

  // Reads the file into the reader's list (emptied first). Throws on failure; after a failed read
  // the list holds the entries read so far.
  void Update();

  // Assigns a copy of the list read by the last Update.
  void GetOutput(CoefListType& coeflist) const { coeflist = m_Coefs; }

protected:
  SphericalHarmonicCoefficientFileReader() = default;
  ~SphericalHarmonicCoefficientFileReader() override = default;
  void PrintSelf(std::ostream& os, itk::Indent indent) const override;

private:
  std::string m_FileName;
  CoefListType m_Coefs;
};

} // namespace tarnwick

#endif
