/*
 * Turns text files of points, triangles, feature values, shape names and weights into vectors, and
 * tests whether points and triangles form a closed unit sphere. The file readers all take their
 * lines from ReadLines, which drops blank lines at the end only, so an index into the lines still
 * gives the line number for messages. Lines are then cut into words, and a number counts only if
 * its whole word parses. PutOnUnitSphere and SphereCoverProblem work on data already read; they
 * need it in file order, one element per line, because they report an element's index as a line of
 * the given path. Nothing is shared between calls.
 */
#include "ShapeTextFile.h"

#include "TextLine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

namespace corvand
{

namespace
{

// An empty line counts as blank. The cast is needed because std::isspace is undefined for negative
// char values, which bytes above 127 can be.
bool
IsBlank(const std::string & line)
{
  for (const char c : line)
    if (!std::isspace(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// The white-space separated words of a text.
std::vector<std::string>
SplitWords(const std::string & text)
{
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size())
  {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    const std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    // Trailing white space leaves start at the end of the text, which would otherwise add an empty
    // last word.
    if (i > start)
      words.push_back(text.substr(start, i - start));
  }
  return words;
}

// A whole word as a finite real.
bool
ParseReal(const std::string & word, double & value)
{
  // The end pointer must have moved, which refuses an empty word, and must stand on the
  // terminator, which refuses "1.5mm". The finite test refuses "nan", "inf" and overflow such as
  // 1e999. The value is overwritten even when the result is false.
  char * end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0' && std::isfinite(value);
}

// A whole word as a finite single-precision real.
bool
ParseFloat(const std::string & word, double & value)
{
  // Parsing in single precision and then widening keeps the float's rounding: "0.1" becomes about
  // 0.10000000149. A word such as 1e39, fine as a double, overflows to infinity here and is
  // refused.
  char * end = nullptr;
  const float f = std::strtof(word.c_str(), &end);
  value = f;
  return end != word.c_str() && *end == '\0' && std::isfinite(f);
}

// A whole word as an integer, with the base rules of "%i".
bool
ParseInteger(const std::string & word, int base, long & value)
{
  char * end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise refuse a good word.
  errno = 0;
  value = std::strtol(word.c_str(), &end, base);
  return end != word.c_str() && *end == '\0' && errno == 0;
}

std::string
LineReference(const std::string & path, std::size_t line)
{
  return "\"" + path + "\" line " + std::to_string(line + 1);
}

// The lines of a file that holds one element per line, at most maximumCount of them.
bool
ReadElementLines(const std::string & path, std::size_t maximumCount, const char * elements,
                 std::vector<std::string> & lines, std::string & error)
{
  if (!ReadLines(path, lines))
  {
    error = "\"" + path + "\" does not open";
    return false;
  }
  // The count is taken after ReadLines has dropped trailing blank lines, so these do not use up
  // the limit; blank lines further up do count.
  if (lines.size() > maximumCount)
  {
    error = "\"" + path + "\" holds " + std::to_string(lines.size()) + " " + elements + "; at most " +
            std::to_string(maximumCount) + " are supported";
    return false;
  }
  return true;
}

} // namespace

bool
ReadLines(const std::string & path, std::vector<std::string> & lines)
{
  lines.clear();
  // Binary mode passes the line ends to ReadTextLine untranslated on every platform.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  for (std::string line; shape::ReadTextLine(in, line);)
    lines.push_back(line);
  // Reaching the end of the file also stops the loop, but only a real read error sets bad(). The
  // lines read so far are then discarded, so a partly read file is not taken for a short one.
  if (in.bad())
  {
    lines.clear();
    return false;
  }
  // Blank lines inside the text stay. Removing them would shift the indices that serve as point
  // numbers and line references.
  while (!lines.empty() && IsBlank(lines.back()))
    lines.pop_back();
  return true;
}

// The line index is the point's index, so a blank line between points is an error, not a gap. An
// empty file succeeds with no points; after a failure the vector is empty.
bool
ReadPointFile(const std::string & path, std::size_t maximumCount, std::vector<std::array<double, 3>> & points,
              std::string & error)
{
  points.clear();
  std::vector<std::string> lines;
  if (!ReadElementLines(path, maximumCount, "points", lines, error))
    return false;
  points.resize(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    const std::vector<std::string> words = SplitWords(lines[i]);
    bool valid = words.size() == 3;
    for (unsigned int k = 0; valid && k < 3; ++k)
      valid = ParseFloat(words[k], points[i][k]);
    if (!valid)
    {
      error = LineReference(path, i) + " does not hold three finite numbers";
      points.clear();
      return false;
    }
  }
  return true;
}

// Point indices count from 0 and must be below numberOfPoints, so the points have to be read
// first. After a failure no faces are left.
bool
ReadFaceFile(const std::string & path, std::size_t numberOfPoints, std::size_t maximumCount,
             std::vector<std::array<std::size_t, 3>> & faces, std::string & error)
{
  faces.clear();
  std::vector<std::string> lines;
  if (!ReadElementLines(path, maximumCount, "faces", lines, error))
    return false;
  faces.resize(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    const std::vector<std::string> words = SplitWords(lines[i]);
    if (words.size() != 3)
    {
      error = LineReference(path, i) + " does not hold three point indices";
      faces.clear();
      return false;
    }
    for (unsigned int k = 0; k < 3; ++k)
    {
      long index = 0;
      // Base 0 reads "0x10" as 16 and "010" as 8, and refuses "08", where parsing stops at the 8.
      // The sign is tested before the cast to an unsigned type.
      if (!ParseInteger(words[k], 0, index) || index < 0 || static_cast<std::size_t>(index) >= numberOfPoints)
      {
        // The signed type makes the upper bound -1 for a mesh without points; unsigned arithmetic
        // would wrap to a huge number.
        error = LineReference(path, i) + ": \"" + words[k] + "\" is no point index from 0 to " +
                std::to_string(static_cast<long long>(numberOfPoints) - 1);
        faces.clear();
        return false;
      }
      faces[i][k] = static_cast<std::size_t>(index);
    }
  }
  return true;
}

// Checks all radii before changing anything, so a refusal leaves the positions as they were. On
// success each position is divided by its own radius, which removes the small deviation the
// tolerance allows.
bool
PutOnUnitSphere(std::vector<std::array<double, 3>> & positions, const std::string & path, const std::string & what,
                std::string & error)
{
  std::size_t worst = 0;
  double worstRadius = 1.0;
  std::vector<double> radii(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
  {
    const auto & p = positions[i];
    radii[i] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // Keeps the largest deviation in either direction, and the first of equal ones: radii 1.0,
    // 0.98 and 1.01 give index 1, with a deviation of 0.02.
    if (std::abs(radii[i] - 1.0) > std::abs(worstRadius - 1.0))
    {
      worst = i;
      worstRadius = radii[i];
    }
  }
  if (!(std::abs(worstRadius - 1.0) <= MaximumRadiusDeviation))
  {
    std::ostringstream message;
    // With the stream's default of six digits a radius of 1.000001 would print as 1 and hide its
    // deviation.
    message.precision(7);
    message << LineReference(path, worst) << " lies at the radius " << worstRadius << " from the centre; " << what
            << " must lie on the unit sphere (radius 1 within " << MaximumRadiusDeviation << ")";
    error = message.str();
    return false;
  }
  for (std::size_t i = 0; i < positions.size(); ++i)
    for (unsigned int k = 0; k < 3; ++k)
      positions[i][k] /= radii[i];
  return true;
}

// Returns an empty string when no check fails, otherwise the first problem found. A tetrahedron
// passes: each of its 6 edges lies in two triangles, and 4 - 6 + 4 = 2. Winding is not compared,
// since the sides are stored without direction.
std::string
SphereCoverProblem(const std::vector<std::array<std::size_t, 3>> & faces, std::size_t numberOfPoints,
                   const std::string & path)
{
  const std::string file = "\"" + path + "\"";
  if (faces.empty())
    return file + " holds no triangles";
  // Every side of every triangle as (smaller, larger) end; sorted, the sides of one edge follow
  // each other.
  std::vector<std::pair<std::size_t, std::size_t>> sides;
  sides.reserve(3 * faces.size());
  for (std::size_t f = 0; f < faces.size(); ++f)
    for (unsigned int k = 0; k < 3; ++k)
    {
      // The remainder closes the triangle: the sides run 0-1, 1-2 and 2-0.
      const std::size_t a = faces[f][k], b = faces[f][(k + 1) % 3];
      if (a == b)
        return LineReference(path, f) + " names point " + std::to_string(a) + " twice";
      sides.emplace_back(std::min(a, b), std::max(a, b));
    }
  std::sort(sides.begin(), sides.end());
  std::size_t edges = 0;
  for (std::size_t i = 0; i < sides.size();)
  {
    // Here j runs to the end of a group of equal sides, so j - i is the number of triangles at
    // that edge. Sides (0,1), (0,1), (0,2) give a group of 2, then one of 1, which is reported.
    std::size_t j = i;
    while (j < sides.size() && sides[j] == sides[i])
      ++j;
    if (j - i != 2)
      return file + ": the edge between points " + std::to_string(sides[i].first) + " and " +
             std::to_string(sides[i].second) + " lies in " + std::to_string(j - i) +
             (j - i == 1 ? " triangle" : " triangles") +
             "; the triangles cover the sphere only when every edge lies in exactly two";
    ++edges;
    i = j;
  }
  // numberOfPoints includes points that no triangle names: a tetrahedron with one spare point
  // gives 5 - 6 + 4 = 3 and is refused. Signed arithmetic allows a negative result.
  const long long euler = static_cast<long long>(numberOfPoints) - static_cast<long long>(edges) +
                          static_cast<long long>(faces.size());
  if (euler != 2)
    return file + ": points - edges + triangles = " + std::to_string(numberOfPoints) + " - " + std::to_string(edges) +
           " + " + std::to_string(faces.size()) + " = " + std::to_string(euler) +
           ", not 2; the triangles cover the sphere only as one closed surface without handles, with every point on it";
  return "";
}

// Missing leaves the error text untouched; Malformed sets it and may leave the features partly
// filled, so they are usable only after Read.
FeatureFileStatus
ReadFeatureFile(const std::string & path, std::size_t numberOfPoints, FeatureFile & features, std::string & error)
{
  features = FeatureFile();
  std::vector<std::string> lines;
  if (!ReadLines(path, lines))
    return FeatureFileStatus::Missing;

  std::vector<std::size_t> headerLines; // indices of the non-comment lines
  // Only a '#' in the first column marks a comment. Blank lines are kept as header lines and count
  // towards the three that precede the values.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].empty() || lines[i][0] != '#')
      headerLines.push_back(i);

  // The value of a key: the text after the first '=' of the first non-comment line holding it.
  auto findValue = [&](const char * key, std::string & value) {
    for (const std::size_t i : headerLines)
    {
      if (lines[i].find(key) == std::string::npos)
        continue;
      const std::size_t equals = lines[i].find('=');
      // A line that holds the key but no '=' ends the search; later lines with the same key are
      // not tried.
      if (equals == std::string::npos)
      {
        error = LineReference(path, i) + ": no \"=\" after " + key;
        return false;
      }
      value = lines[i].substr(equals + 1);
      return true;
    }
    error = "\"" + path + "\" has no " + key + " line";
    return false;
  };

  std::string text;
  if (!findValue("NUMBER_OF_POINTS", text))
    return FeatureFileStatus::Malformed;
  std::vector<std::string> words = SplitWords(text);
  // Base 10 reads "010" as 10, unlike the face indices. A second word after the number is refused.
  if (words.size() != 1 || !ParseInteger(words[0], 10, features.numberOfPoints))
  {
    error = "\"" + path + "\": NUMBER_OF_POINTS is no whole number";
    return FeatureFileStatus::Malformed;
  }
  if (!findValue("DIMENSION", text))
    return FeatureFileStatus::Malformed;
  words = SplitWords(text);
  if (words.size() != 1 || !ParseInteger(words[0], 10, features.dimension))
  {
    error = "\"" + path + "\": DIMENSION is no whole number";
    return FeatureFileStatus::Malformed;
  }
  if (!findValue("FEATURES", text))
    return FeatureFileStatus::Malformed;
  // The names only have to be present; they are neither stored nor counted against DIMENSION.
  if (SplitWords(text).empty())
  {
    error = "\"" + path + "\": FEATURES names nothing";
    return FeatureFileStatus::Malformed;
  }
  if (features.numberOfPoints < 0 || static_cast<std::size_t>(features.numberOfPoints) != numberOfPoints)
  {
    error = "\"" + path + "\" has NUMBER_OF_POINTS " + std::to_string(features.numberOfPoints) + " for a mesh of " +
            std::to_string(numberOfPoints) + " points";
    return FeatureFileStatus::Malformed;
  }
  if (features.dimension < 1)
  {
    error = "\"" + path + "\" has DIMENSION " + std::to_string(features.dimension) + "; at least 1 is needed";
    return FeatureFileStatus::Malformed;
  }
  // One line can satisfy several keys, because keys are found anywhere in a line. Three successful
  // searches therefore do not prove that headerLines[2] exists.
  if (headerLines.size() < 3)
  {
    error = "\"" + path + "\" has no values";
    return FeatureFileStatus::Malformed;
  }

  // The values follow the first three non-comment lines.
  const std::size_t expected = numberOfPoints * static_cast<std::size_t>(features.dimension);
  // Values may be spread over lines in any way, as only their total counts. Comment lines are not
  // skipped from here on: a '#' word fails as a number.
  for (std::size_t i = headerLines[2] + 1; i < lines.size(); ++i)
  {
    for (const std::string & word : SplitWords(lines[i]))
    {
      double value = 0.0;
      if (!ParseReal(word, value))
      {
        error = LineReference(path, i) + ": \"" + word + "\" is no finite number";
        return FeatureFileStatus::Malformed;
      }
      // Tested before storing, so the first surplus value is reported with its line: for 4 points
      // of dimension 2, the ninth.
      if (features.values.size() == expected)
      {
        error = LineReference(path, i) + ": more than NUMBER_OF_POINTS x DIMENSION = " + std::to_string(expected) +
                " values";
        return FeatureFileStatus::Malformed;
      }
      features.values.push_back(value);
    }
  }
  if (features.values.size() != expected)
  {
    error = "\"" + path + "\" holds " + std::to_string(features.values.size()) +
            " values; NUMBER_OF_POINTS x DIMENSION = " + std::to_string(expected);
    return FeatureFileStatus::Malformed;
  }
  return FeatureFileStatus::Read;
}

// Cuts at the last dot, so "a.b.pts" gives "a.b". A bare ".pts", another case such as ".PTS" and
// trailing space are refused, with the prefix left unchanged.
bool
SplitShapeFileName(const std::string & name, std::string & prefix)
{
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.compare(dot, std::string::npos, ".pts") != 0)
    return false;
  prefix = name.substr(0, dot);
  return true;
}

ShapeListStatus
ReadShapeList(const std::string & path, std::vector<std::string> & prefixes, std::string & badLine)
{
  prefixes.clear();
  std::vector<std::string> lines;
  if (!ReadLines(path, lines))
    return ShapeListStatus::CannotOpen;
  for (const std::string & line : lines)
  {
    // The rest of the line is taken whole as the name, so a line of spaces is a bad name, not an
    // empty line.
    if (line.empty() || line[0] == '#')
      continue;
    std::string prefix;
    if (!SplitShapeFileName(line, prefix))
    {
      badLine = line;
      return ShapeListStatus::BadName;
    }
    prefixes.push_back(prefix);
  }
  return ShapeListStatus::Read;
}

// Weights are stored in file order without a range check, so zero and negative ones pass. After
// Malformed, those before the bad line remain in the vector.
WeightsFileStatus
ReadWeightsFile(const std::string & path, std::vector<double> & weights, std::string & error)
{
  weights.clear();
  std::vector<std::string> lines;
  if (!ReadLines(path, lines))
    return WeightsFileStatus::CannotOpen;
  for (std::size_t i = 0; i < lines.size(); ++i)
  {
    // The blank test comes first because it also covers an empty line, which has no first
    // character to compare.
    if (IsBlank(lines[i]) || lines[i][0] == '#')
      continue;
    const std::vector<std::string> words = SplitWords(lines[i]);
    double weight = 0.0;
    if (words.size() != 1 || !ParseReal(words[0], weight))
    {
      error = LineReference(path, i) + " does not hold one finite number";
      return WeightsFileStatus::Malformed;
    }
    weights.push_back(weight);
  }
  return WeightsFileStatus::Read;
}

} // namespace corvand
