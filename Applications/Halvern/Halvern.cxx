// Halvern: writes the first mesh of a Meta object file as an Open Inventor 2.1 text file
// (every triangle as an indexed triangle strip of three points).

#include "argio.h"
#include "MetaMeshIO.h"
#include "OutputFile.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace
{

using MeshType = shape::FloatMeshType;

// main returns this 0, so a call with too few arguments ends with the same exit code as -help.
int usage()
{
  std::cout << "Halvern $Revision: 1.1 $" << std::endl
            << std::endl
            << "infile               input meta mesh file" << std::endl
            << "outfile              output iv file" << std::endl
            << "-flipTriangle        flip all the triangles" << std::endl
            << std::endl
            << std::endl;
  return 0;
}

} // namespace

// Reads the mesh, collects its triangles, writes a temporary file and commits it to the output
// name. No file is opened for writing before the cells are checked, so a refused mesh produces no
// output.
int main(int argc, const char* argv[])
{
  // The count is tested first; past this line argv[1] and argv[2] exist.
  if (argc < 3 || ipExistsArgument(argv, "-usage") || ipExistsArgument(argv, "-help"))
    return usage();
  const std::string input = argv[1];
  const std::string output = argv[2];
  const bool flip = ipExistsArgument(argv, "-flipTriangle");

  MeshType::Pointer mesh;
  try
  {
    mesh = shape::ReadMetaMesh<MeshType>(input, shape::MeshCheck::PointIds);
  }
  catch (const itk::ExceptionObject& e)
  {
    std::cout << e.GetDescription() << std::endl;
    return 1;
  }
  const auto numberOfPoints = mesh->GetNumberOfPoints();

  // Collect the triangles first: a cell naming a missing point refuses the whole file.
  std::vector<std::array<unsigned long, 3>> triangles;
  // ITK returns a null container for a mesh without cells; the file then gets its points and an
  // empty index list.
  if (mesh->GetCells() != nullptr)
    for (auto it = mesh->GetCells()->Begin(); it != mesh->GetCells()->End(); ++it)
    {
      const auto* cell = it->Value();
      // This must come before the loop below, which reads three identifiers.
      if (cell->GetNumberOfPoints() < 3)
      {
        std::cerr << "Warning: cell " << it->Index() << " has fewer than three points and is skipped." << std::endl;
        continue;
      }
      const auto* ids = cell->PointIdsBegin();
      // With 8 points, identifier 7 passes and 8 is refused.
      for (int k = 0; k < 3; ++k)
        if (ids[k] >= numberOfPoints)
        {
          std::cerr << "Error: cell " << it->Index() << " names point " << ids[k] << ", which does not exist." << std::endl;
          return 1;
        }
      triangles.push_back({ids[0], ids[1], ids[2]});
    }

  const std::string partial = shape::TemporaryPathFor(output);
  FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr)
  {
    std::cout << "error opening file for writing: " << output << std::endl;
    return 1;
  }
  std::fprintf(out, "#Inventor V2.1 ascii \n \n");
  std::fprintf(out, "Separator { \n ");
  std::fprintf(out, " Material { diffuseColor [ 0 0 1 ] } \n");
  std::fprintf(out, "        Coordinate3 { \n");
  std::fprintf(out, "               point [ \n");
  // Points are written in identifier order because coordIndex refers to them by position, counted
  // from 0.
  for (unsigned long i = 0; i < numberOfPoints; ++i)
  {
    const auto p = mesh->GetPoint(i);
    std::fprintf(out, "%lf %lf %lf\n", double(p[0]), double(p[1]), double(p[2]));
  }
  std::fprintf(out, "               ] \n");
  std::fprintf(out, "             } \n");
  std::fprintf(out, "        IndexedTriangleStripSet { \n");
  std::fprintf(out, "               coordIndex[\n");
  for (const auto& t : triangles)
  {
    // The -1 ends each strip. Flipping reverses the corners, so 0, 2, 3 becomes 3, 2, 0 and the
    // triangle faces the other way.
    if (flip)
      std::fprintf(out, "%ld, %ld, %ld, -1,\n", long(t[2]), long(t[1]), long(t[0]));
    else
      std::fprintf(out, "%ld, %ld, %ld, -1,\n", long(t[0]), long(t[1]), long(t[2]));
  }
  std::fprintf(out, "              ]\n");
  std::fprintf(out, "        }\n ");
  std::fprintf(out, "       }\n");
  std::fprintf(out, "\n");
  // The error flag must be read before fclose, which ends the stream. fclose is checked too, since
  // it writes out buffered text and can be the first call to meet a full disk.
  const bool failed = std::ferror(out) != 0;
  const bool written = std::fclose(out) == 0 && !failed;
  if (!written)
    std::remove(partial.c_str());
  // The commit is tried only after a complete write; a failed one has already had its partial file
  // removed.
  if (!written || !shape::CommitTemporaryFile(partial, output))
  {
    std::cout << "error writing file: " << output << std::endl;
    return 1;
  }
  return 0;
}
