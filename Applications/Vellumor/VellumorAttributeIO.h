#ifndef VELLUMOR_ATTRIBUTEIO_H
#define VELLUMOR_ATTRIBUTEIO_H

// Reader and writer of attribute files: one tuple of reals per mesh vertex.
//
//   NUMBER_OF_POINTS=<n>       the three header lines, in any order, blanks around "=" allowed;
//   DIMENSION=<d>              lines beginning with "#" before and between them are skipped
//   TYPE=<word>                (Scalar, Vector, Tensor or Unknown; the reader trusts DIMENSION)
//   v v v ...                  n tuples of d reals, separated by any white space
//
// DIMENSION is 1 to 9. This is the toolbox's reference reader of the format: it reads every
// writer's layout (this class's, Vantrope's " = " header with all values on one line and no final
// line end, Tollivar's one value or one row per line) and never hands back values it did not read.
// A path that is not a readable regular file, a header that breaks the rules (a missing key, a
// key that is not the whole word before its "=", a line of 1000 characters or more before the
// values, DIMENSION outside 1..9, a negative NUMBER_OF_POINTS or one beyond what the file can
// hold), a short value part, a token that is not a finite real, or anything but white space
// after the NUMBER_OF_POINTS x DIMENSION values: the read fails, the array is empty (no tuples)
// and GetProblem says why.
//
// The object holds a reference to the array it read or was given and releases it with itself or
// with the next read; a caller that keeps the array takes its own reference (attaching it to a
// mesh's point data does).

#include <vtkFloatArray.h>
#include <vtkSmartPointer.h>

#include <string>

class VellumorAttributeIO
{
public:
  VellumorAttributeIO() = default;
  VellumorAttributeIO(const VellumorAttributeIO&) = delete;
  VellumorAttributeIO& operator=(const VellumorAttributeIO&) = delete;

  void SetFileName(std::string fileName) { FileName = std::move(fileName); }
  const std::string& GetFileName() const { return FileName; }

  // Reads the file into a new array. True when the file was read whole; false leaves an empty
  // array (0 tuples) whatever the header claimed.
  bool ReadAttributes();
  // Why the last read failed (empty after a good one).
  const std::string& GetProblem() const { return Problem; }

  // The array of the last read (null before any read).
  vtkFloatArray* GetAttributes() const { return Attributes; }

  // The array that WriteAttributes writes.
  void SetAttributes(vtkFloatArray* attributes) { Attributes = attributes; }

  // Writes the held array: "NUMBER_OF_POINTS=", "DIMENSION=", "TYPE=" lines without blanks, then
  // one tuple per line, every value in 6 significant digits followed by one blank. The file is
  // written through a temporary file and moved into place when complete; false when there is no
  // array or the file cannot be written.
  bool WriteAttributes();

private:
  std::string FileName;
  std::string Problem;
  vtkSmartPointer<vtkFloatArray> Attributes;
};

#endif
