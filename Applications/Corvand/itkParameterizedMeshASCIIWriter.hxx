/*
 * Turns a mesh into text, building each file's content in memory before handing it to a helper
 * that writes it and reports failure. GenerateData has WriteGeometry write the triangles and
 * points, unless only the parameterisation is wanted, and writes the spherical map last. Failures
 * gather in m_WriteError, which covers one run.
 */
#ifndef itkParameterizedMeshASCIIWriter_hxx
#define itkParameterizedMeshASCIIWriter_hxx

#include "OutputFile.h"
#include "itkCorvandMacro.h"
#include "itkParameterizedMeshASCIIWriter.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace itk
{

namespace corvand_detail
{

// Writes the text to the file through a temporary file; names the file on standard error when it
// cannot be written. True on success.
inline bool
WriteShapeTextFile(const std::string & path, const std::string & text)
{
  if (shape::WriteTextFile(path, text))
    return true;
  std::cerr << "Unable to write \"" << path << "\"!" << std::endl;
  return false;
}

// One line of three reals; "%f" of a double is at most 317 characters long.
inline void
AppendTriple(std::string & text, const char * format, double a, double b, double c)
{
  // Three numbers of 317 characters, two spaces, a newline and the closing null make 955, so a
  // line fits without truncation.
  char line[1024];
  const int length = std::snprintf(line, sizeof line, format, a, b, c);
  if (length > 0)
    text.append(line, static_cast<std::size_t>(length));
}

} // namespace corvand_detail

template <typename TMeshType>
void
ParameterizedMeshASCIIWriter<TMeshType>::GenerateData()
{
  const std::string & prefix = this->GetFilePrefix();
  if (prefix.empty())
    corvandExceptionMacro(<< "GenerateData:Please specify a file prefix!");
  const TMeshType * mesh = this->GetInput();
  // Cleared for each run; the later |= evaluates its right side even when the flag is already set,
  // so one failed file does not keep the next from being written.
  m_WriteError = false;
  if (!m_ParameterizationOnly)
    this->WriteGeometry(*mesh);

  std::string sphere;
  // "%f" keeps six decimals: 0.12345678 goes out as 0.123457.
  for (const auto & s : mesh->GetSphericalMap())
    corvand_detail::AppendTriple(sphere, "%f %f %f\n", s[0], s[1], s[2]);
  m_WriteError |= !corvand_detail::WriteShapeTextFile(prefix + ".par", sphere);
}

template <typename TMeshType>
void
ParameterizedMeshASCIIWriter<TMeshType>::WriteGeometry(const TMeshType & mesh)
{
  const std::string & prefix = this->GetFilePrefix();
  std::string faces;
  // Without cells the text stays empty, and prefix.fce is still written.
  if (mesh.GetCells() != nullptr)
  {
    for (auto it = mesh.GetCells()->Begin(); it != mesh.GetCells()->End(); ++it)
    {
      const auto * cell = it.Value();
      // Other cell types are skipped, so prefix.fce can have fewer lines than the mesh has cells.
      if (cell->GetType() != CellGeometryEnum::TRIANGLE_CELL)
        continue;
      const auto * id = cell->PointIdsBegin();
      faces += std::to_string(static_cast<int>(id[0])) + " " + std::to_string(static_cast<int>(id[1])) + " " +
               std::to_string(static_cast<int>(id[2])) + "\n";
    }
  }
  m_WriteError |= !corvand_detail::WriteShapeTextFile(prefix + ".fce", faces);

  std::string points;
  const std::size_t n = mesh.GetNumberOfPoints();
  // Points go out in index order, so the ids in prefix.fce count the lines of prefix.pts from 0.
  for (std::size_t i = 0; i < n; ++i)
  {
    const auto & p = mesh.GetPoints()->ElementAt(i);
    corvand_detail::AppendTriple(points, "%f %f %f\n", p[0], p[1], p[2]);
  }
  m_WriteError |= !corvand_detail::WriteShapeTextFile(prefix + ".pts", points);
}

} // namespace itk

#endif
