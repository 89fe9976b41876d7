#ifndef CLEFTOR_CHAIN_H
#define CLEFTOR_CHAIN_H

// Cleftor's processing chain: label image -> one filled, smoothed, strictly 6-connected object.

#include "CleftorCommandLine.h"

#include "itkImage.h"

#include <string>

using CleftorImageType = itk::Image<unsigned short, 3>;

// Runs the whole chain with the given settings and returns the program's exit status: 0 after
// success, 1 when an image cannot be read or written, a filter fails or nothing is left to write.
int RunCleftor(const CleftorSettings& settings);

// Writes a label image compressed, in the format of the file's extension. The file (or a header
// and its data file) is written in a temporary folder beside the target, checked to hold the whole
// image, and moved into place; when writing or the check fails nothing is left under the target's
// name. Throws itk::ExceptionObject on failure. (CleftorImageWriter.cxx)
void WriteCleftorImage(const CleftorImageType* image, const std::string& fileName);

#endif
