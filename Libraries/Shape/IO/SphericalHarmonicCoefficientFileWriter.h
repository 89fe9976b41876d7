#ifndef TARNWICK_SPHERICALHARMONICCOEFFICIENTFILEWRITER_H
#define TARNWICK_SPHERICALHARMONICCOEFFICIENTFILEWRITER_H

// Writes a coefficient list as a coefficient file: "{ <count>," then the entries "{%lf, %lf, %lf}"
// separated by ",\n", then the closing "}" with no final line end. An empty list gives an empty
// file. The file is written under a temporary name in the same folder and renamed when complete,
// so a failed write never leaves a file that looks complete.

#include "SphericalHarmonicCoefficientList.h"

#include "itkMacro.h"
#include "itkObject.h"
#include "itkObjectFactory.h"

#include <string>

namespace tarnwick
{

class SphericalHarmonicCoefficientFileWriterException : public itk::ExceptionObject
{
public:
  SphericalHarmonicCoefficientFileWriterException(const char* file, unsigned int line,
                                                  const char* message = "Error in IO");
  SphericalHarmonicCoefficientFileWriterException(const std::string& file, unsigned int line,
                                                  const std::string& message);
  ~SphericalHarmonicCoefficientFileWriterException() noexcept override = default;
  const char* GetNameOfClass() const override { return "SphericalHarmonicCoefficientFileWriterException"; }
};

class SphericalHarmonicCoefficientFileWriter : public itk::Object
{
public:
  using Self = SphericalHarmonicCoefficientFileWriter;
  using Superclass = itk::Object;
  using Pointer = itk::SmartPointer<Self>;
  using ConstPointer = itk::SmartPointer<const Self>;
  using CoefListType = tarnwick::CoefListType;

  itkNewMacro(Self);
  itkTypeMacro(SphericalHarmonicCoefficientFileWriter, itk::Object);

  virtual void SetFileName(const char* name);
  virtual void SetFileName(const std::string& name) { this->SetFileName(name.c_str()); }
  virtual const std::string& GetFileName() const { return m_FileName; }

  // Stores a copy of the list to write.
  void SetInput(const CoefListType& coeflist) { m_Coefs = coeflist; this->Modified(); }

  // Writes the stored list; throws SphericalHarmonicCoefficientFileWriterException on failure.
  void Update();

protected:
  SphericalHarmonicCoefficientFileWriter() = default;
  ~SphericalHarmonicCoefficientFileWriter() override = default;
  void PrintSelf(std::ostream& os, itk::Indent indent) const override;

private:
  std::string m_FileName;
  CoefListType m_Coefs;
};

} // namespace tarnwick

#endif
