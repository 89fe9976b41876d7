#ifndef TOLLIVAR_MESHLIST_H
#define TOLLIVAR_MESHLIST_H

// Mesh list file and mesh input of the group statistics.
//
// A mesh list file has one line per subject: G group labels, a scale factor (or a volume), the
// path of the subject's correspondence mesh and K independent variables, separated by blanks and
// tabs. Lines whose first character is "#" are comments; empty lines are skipped, lines of white
// space are skipped with a warning. The last line is read even without a final line end, and a
// carriage return counts as white space (lists written on other systems read the same).
//
// Every stage reports a condition that ends the run by printing its message and throwing
// tollivar::Abort with the program's exit status, so a library user decides how to end.

#include "MeshTypes.h"

#include "vnl/vnl_matrix.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace tollivar
{

// Thrown after the message has been written; status is the program's exit status (-1, -3, ...).
class Abort : public std::exception
{
public:
  explicit Abort(int status)
    : m_Status(status)
  {
  }
  int Status() const { return m_Status; }
  const char* what() const noexcept override { return "tollivar: run aborted"; }

private:
  int m_Status;
};

using MeshType = shape::DoubleMeshType;

// Longest line of a mesh list file, without its line end.
constexpr std::size_t MaxMeshListLineLength = 4999;

// The contents of a mesh list file after relabelling.
struct MeshList
{
  unsigned numSubjects = 0;          // N
  vnl_matrix<int> groupLabels;       // N x G, every entry -1 (group A) or +1 (group B)
  vnl_matrix<double> scaleFactors;   // N x 1
  std::vector<std::string> meshPaths;
  vnl_matrix<double> independent;    // N x K
  unsigned numA = 0;                 // subjects labelled -1 in group column 0
  unsigned numB = 0;                 // subjects labelled +1 in group column 0
};

// Reads the list (K independent variables, G group columns; volumes: the scale column holds
// volumes, turned into scale factors (v / mean v)^(1/3)). Progress and the relabelling lines go
// to out, errors and warnings to err. Throws Abort(-1) on a list that cannot be used: missing
// file, missing or malformed tokens, non-finite numbers, a line over 4999 characters, no subject,
// G = 0, a third label in a group column (every offending row is reported first), or volumes
// that are not positive.
void load_MeshList_file(const std::string& listFile, unsigned numIndependent, unsigned numGroupTypes,
                        MeshList& list, bool volumes, std::ostream& out = std::cout,
                        std::ostream& err = std::cerr);

// The meshes of a list packed into one matrix.
struct MeshData
{
  unsigned numPoints = 0;            // P, the point count of every mesh
  vnl_matrix<double> data;           // N x (3P + K): x, y, z of point j in columns 3j..3j+2, then K variables
  MeshType::Pointer referenceMesh;   // the last listed mesh; its cells are every output mesh's cells
};

// Reads every mesh of the list (with scale: each coordinate divided by the subject's scale
// factor, which must then be positive). A mesh that cannot be read, holds another point count
// than the first, or holds a non-finite coordinate ends with "Error reading meshfile:  " + path
// and "ITK error: " + reason on out, then Abort(-3).
void load_Meshes(bool scale, const MeshList& list, unsigned numIndependent, MeshData& meshes,
                 std::ostream& out = std::cout, std::ostream& err = std::cerr);

// The point p of subject i as stored in the data matrix.
inline void SubjectPoint(const vnl_matrix<double>& data, unsigned i, unsigned p, double x[3])
{
  x[0] = data(i, 3 * p);
  x[1] = data(i, 3 * p + 1);
  x[2] = data(i, 3 * p + 2);
}

} // namespace tollivar

#endif
