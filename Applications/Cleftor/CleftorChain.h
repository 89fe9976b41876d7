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

// Writes a label image compressed, by the file's extension. Single-file formats go through a
// temporary file in the same folder that is renamed at the end; for formats that consist of a
// header and a data file the files are written in place and removed again when writing fails.
// Throws itk::ExceptionObject on failure.
void WriteCleftorImage(const CleftorImageType* image, const std::string& fileName);

#endif
