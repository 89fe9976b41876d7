#ifndef SHAPE_LABELIMAGEINPUT_H
#define SHAPE_LABELIMAGEINPUT_H

// Reading the label images that Cleftor and Spindrel take as input.
//
// The image library's readers trust a file: a truncated file or a size larger than the data is
// read zero-filled, a size of 0 passes on to the filters, NaN or huge values in a NIfTI transform
// abort or hang the reader, a long malformed NRRD field overruns a buffer, a MetaImage with a
// negative NDims or an absurd CompressedDataSize makes its reader loop or allocate without bound,
// and non-finite or extreme spacing and origin and skewed axes are taken as they are. Before the
// library reads a NIfTI/Analyze (.nii, .nii.gz, .hdr, .img), MetaImage (.mha, .mhd), GIPL (.gipl,
// .gipl.gz) or NRRD (.nrrd, .nhdr) file its header is checked (dimensions, types, transform values,
// line lengths, compressed sizes) and the data it announces must be there; after reading, every
// image must have sizes of at least 1, spacing from 1e-6 to 1e6, a finite origin within 1e9 and
// axes that are orthonormal within 1e-4 (a rotation or reflection, without subnormal entries).
// Other formats get the checks after reading only. Text headers may end their lines with CRLF, and
// their last line may lack its line end.

#include "itkImage.h"

#include <string>

namespace shape
{

using LabelImageType = itk::Image<unsigned short, 3>;

// Empty when the file's header and data size allow the library to read it, else what is wrong.
std::string LabelImageFileProblem(const std::string& fileName);

// Empty when the image's size, spacing, origin and direction are usable, else what is wrong.
std::string LabelImageGeometryProblem(const LabelImageType* image);

// Checks, reads and checks again; throws itk::ExceptionObject with the file name and the reason
// (also for what the library throws, out-of-memory included).
LabelImageType::Pointer ReadLabelImage(const std::string& fileName);

} // namespace shape

#endif
