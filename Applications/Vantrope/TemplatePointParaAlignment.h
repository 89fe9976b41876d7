#ifndef VANTROPE_TEMPLATEPOINTPARAALIGNMENT_H
#define VANTROPE_TEMPLATEPOINTPARAALIGNMENT_H

// Alignment of a case's sphere parametrisation to three marked points of a template shape.
//
// The template mesh is registered rigidly onto the case's surface (iterative closest point), the
// three template points are carried into the case's space and matched to their closest surface
// vertices, and the parametrisation is turned so that the first point's vertex sits at the north
// pole (0, 0, 1) and the second one's at azimuth 0 (or pi, when the third vertex would otherwise lie
// more than pi away in azimuth).

#include "MeshTypes.h"

#include <array>
#include <ostream>
#include <string>

namespace vantrope
{

using SamplePoints = std::array<std::array<double, 3>, 3>;

// Reads the first three records of a sample-points file: one header line, then records of a whole
// number, one non-blank character and three reals (x, y, z), white space between all items.
// Returns false with the message to print ("Error reading flipRegPoints file" when the file cannot
// be opened, "Not enough points" when fewer than three complete records are present).
bool ReadSamplePoints(const std::string& fileName, SamplePoints& points, std::string& message);

// Turns the points of `para` in place (the triangles stay). `surface` and `para` hold the same
// points in the same order. `pointsFile` may be empty: the registration then runs and the step fails
// with "Need flipRegPoints along with flipRegTemplate". Messages and verbose lines go to `out`.
// Returns false when the step fails (its message has been written).
bool AlignParametrizationToTemplatePoints(const shape::FloatMeshType* surface, shape::FloatMeshType* para,
                                          const shape::FloatMeshType* templateMesh, const std::string& pointsFile,
                                          bool verbose, std::ostream& out);

} // namespace vantrope

#endif
