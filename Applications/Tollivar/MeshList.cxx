/*
 * Turns a plain-text list of subjects into a MeshList and then gathers the listed meshes in one
 * numeric matrix with a row per subject. load_MeshList_file has to run first, because load_Meshes
 * takes the subject count, paths, scale factors and independent variables from the list it fills.
 * Both functions report a problem on a stream and then throw Abort, so a caller that gets control
 * back normally holds complete data. Group labels leave here as -1 and +1, which is the form the
 * group statistics rely on.
 */
#include "TollivarMeshList.h"

#include "MetaMeshIO.h"
#include "NumberText.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tollivar
{

namespace
{

// A carriage return counts as white space, so one left inside a line separates tokens instead of
// sticking to them.
bool isWhite(char c)
{
  return c == ' ' || c == '\t' || c == '\r';
}

// Empty and Blank lines are both skipped by the reading pass, but a Blank one also brings a
// warning.
enum class LineKind
{
  Comment,
  Empty,
  Blank,
  Subject
};

// The test for an empty line comes first because line[0] is read next. A comment needs its '#' in
// the very first column: "  # note" is classified as a Subject and will then fail on its group
// label.
LineKind classify(const std::string& line)
{
  if (line.empty())
    return LineKind::Empty;
  if (line[0] == '#')
    return LineKind::Comment;
  for (char c : line)
    if (!isWhite(c))
      return LineKind::Subject;
  return LineKind::Blank;
}

// Splits at runs of white space, so no token is ever empty. For " 1  a" the first round skips to
// index 1 and takes "1", the second skips to index 4 and takes "a". There is no quoting, so a path
// with a space in it becomes two tokens.
std::vector<std::string> tokens(const std::string& line)
{
  std::vector<std::string> result;
  std::size_t i = 0;
  while (i < line.size())
  {
    while (i < line.size() && isWhite(line[i]))
      ++i;
    std::size_t j = i;
    while (j < line.size() && !isWhite(line[j]))
      ++j;
    // With trailing white space the inner loops both stop at the end of the line, j equals i, and
    // nothing is added.
    if (j > i)
      result.push_back(line.substr(i, j - i));
    i = j;
  }
  return result;
}

// A group label: the whole token is a decimal integer that fits an int ("1x" is refused).
bool wholeInt(const std::string& token, int& value)
{
  long long v = 0;
  if (!shape::ParseWholeInteger(token, INT_MIN, INT_MAX, v))
    return false;
  value = static_cast<int>(v);
  return true;
}

// A scale factor or an independent variable: the whole token is a finite decimal real ("1,5" is
// refused rather than read as 1).
bool wholeReal(const std::string& token, double& value)
{
  return shape::ParseWholeReal(token, value);
}

// Callers test next against t.size(), call this, and then index t[next]; they depend on it not
// returning. An empty token means the line ended too early, and the token part of the message is
// left out.
[[noreturn]] void readError(std::ostream& err, const char* message, std::size_t lineNumber,
                            const std::string& listFile, const std::string& token)
{
  err << message << std::endl;
  err << "  in line " << lineNumber << " of " << listFile;
  if (!token.empty())
    err << " (token \"" << token << "\")";
  err << std::endl;
  throw Abort(-1);
}

} // namespace

// A subject line holds numGroupTypes labels, one scale factor, the mesh path and numIndependent
// values, in that order; with one of each, "1 0.9 a.meta 35" is valid. Tokens beyond these are
// ignored. The text is walked twice, first to count subjects so the matrices can be sized, then to
// fill them. An abort in the second pass leaves the list partly filled.
void load_MeshList_file(const std::string& listFile, unsigned numIndependent, unsigned numGroupTypes,
                        MeshList& list, bool volumes, std::ostream& out, std::ostream& err)
{
  const unsigned K = numIndependent;
  const unsigned G = numGroupTypes;
  // Column 0 is read without a further check below, for numA and numB and for the closing
  // printout, so at least one group column must exist.
  if (G == 0)
  {
    err << "ERROR: The number of group types must be at least 1." << std::endl;
    throw Abort(-1);
  }

  std::ifstream file(listFile, std::ios::binary);
  if (!file)
  {
    err << "ERROR: Mesh list file does not exist" << listFile << std::endl;
    throw Abort(-1);
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad())
  {
    err << "ERROR: Mesh list file cannot be read: " << listFile << std::endl;
    throw Abort(-1);
  }

  // Lines, the last one also without a final line end; a CRLF line end counts as a line end.
  std::vector<std::string> lines;
  {
    // Setting start to end + 1 steps over the newline. For "a\nb" the slices are 0 to 1 and 2 to
    // 3, then start becomes 4 and the loop ends. A final newline therefore adds no extra empty
    // line.
    std::size_t start = 0;
    while (start < text.size())
    {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      std::string line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
  }

  // Counting pass.
  unsigned N = 0;
  // Uses the same classify() as the reading pass, which keeps the row index d below N there. The
  // length limit holds for comment lines as well.
  for (std::size_t l = 0; l < lines.size(); ++l)
  {
    if (lines[l].size() > MaxMeshListLineLength)
    {
      err << "ERROR: Line " << l + 1 << " of the mesh list file " << listFile << " is longer than "
          << MaxMeshListLineLength << " characters." << std::endl;
      throw Abort(-1);
    }
    if (classify(lines[l]) == LineKind::Subject)
      ++N;
  }
  out << "Num Subjects: " << N << std::endl;
  if (N == 0)
  {
    err << "ERROR: The mesh list file " << listFile << " holds no subject line." << std::endl;
    throw Abort(-1);
  }

  // set_size does not clear the matrices; this is sound because each Subject line either fills its
  // whole row or aborts.
  list.numSubjects = N;
  list.groupLabels.set_size(N, G);
  list.scaleFactors.set_size(N, 1);
  list.meshPaths.assign(N, std::string());
  list.independent.set_size(N, K);

  // Reading pass.
  unsigned d = 0;
  for (std::size_t l = 0; l < lines.size(); ++l)
  {
    const LineKind kind = classify(lines[l]);
    if (kind == LineKind::Comment || kind == LineKind::Empty)
      continue;
    if (kind == LineKind::Blank)
    {
      err << "WARNING: Could not read group token. Skipping line" << std::endl;
      continue;
    }
    const std::vector<std::string> t = tokens(lines[l]);
    // Cursor into the tokens, moved on after each accepted field, so the order of the blocks below
    // is the column order of the file.
    std::size_t next = 0;
    for (unsigned g = 0; g < G; ++g)
    {
      int label = 0;
      if (next >= t.size())
        readError(err, "ERROR: Could not read group types properly.", l + 1, listFile, "");
      if (!wholeInt(t[next], label))
        readError(err, "ERROR: Could not read group types properly.", l + 1, listFile, t[next]);
      list.groupLabels(d, g) = label;
      ++next;
    }
    double scale = 0;
    if (next >= t.size())
      readError(err, "ERROR: Could not read scaling factor properly.", l + 1, listFile, "");
    if (!wholeReal(t[next], scale))
      readError(err, "ERROR: Could not read scaling factor properly.", l + 1, listFile, t[next]);
    list.scaleFactors(d, 0) = scale;
    ++next;
    if (next >= t.size())
      readError(err, "ERROR: Could not read filename properly.", l + 1, listFile, "");
    list.meshPaths[d] = t[next++];
    for (unsigned k = 0; k < K; ++k)
    {
      double value = 0;
      if (next >= t.size())
        readError(err, "ERROR: Could not read independent variable properly.", l + 1, listFile, "");
      if (!wholeReal(t[next], value))
        readError(err, "ERROR: Could not read independent variable properly.", l + 1, listFile, t[next]);
      list.independent(d, k) = value;
      ++next;
    }
    // Advances for subject lines only, so rows stay dense while l still counts file lines for the
    // messages.
    ++d;
  }

  // The scaling column changes meaning here, from volumes to factors, in place. Volumes 1000 and
  // 3000 have the average 2000 and become 0.5^(1/3) = 0.794 and 1.5^(1/3) = 1.145. Running this
  // step again on the same list would treat those factors as volumes.
  if (volumes)
  {
    const std::string rule(68, '-');
    out << std::endl
        << rule << std::endl
        << "WARNING: Reinterpreting scaling column as volumes." << std::endl
        << "... computing the scaling factor from the volumes." << std::endl
        << "This is different from the old file format." << std::endl
        << "MAKE SURE YOU UNDERSTAND WHAT YOU ENABLED WITH --computeScaleFactorFromVolumes" << std::endl
        << rule << std::endl
        << std::endl;
    double sum = 0;
    for (unsigned i = 0; i < N; ++i)
    {
      const double v = list.scaleFactors(i, 0);
      // Written as a negated comparison so that a NaN would be refused along with zero and
      // negative values.
      if (!(v > 0))
      {
        err << "ERROR: The volume " << v << " of " << list.meshPaths[i]
            << " is not positive; scale factors cannot be computed from it." << std::endl;
        throw Abort(-1);
      }
      sum += v;
    }
    const double average = sum / N;
    // Finite volumes can still overflow in the sum; dividing by an infinite average would turn the
    // factors into 0.
    if (!std::isfinite(average))
    {
      err << "ERROR: The average volume is not finite." << std::endl;
      throw Abort(-1);
    }
    out << "Average volume is = " << average << std::endl;
    out << "Computing scale factor by (volume/averageVolume)^(1/3)" << std::endl;
    for (unsigned i = 0; i < N; ++i)
      list.scaleFactors(i, 0) = std::pow(list.scaleFactors(i, 0) / average, 1.0 / 3.0);
  }
  out << std::endl << std::endl;

  // Relabelling: the first row's value is group A (-1), the first other value group B (+1).
  bool thirdLabel = false;
  // Which label becomes A depends on the row order, not on the size of the number: a column 5, 2,
  // 5 becomes -1, 1, -1. Each group column is treated on its own.
  for (unsigned f = 0; f < G; ++f)
  {
    // A copy, so the comparison still works after row 0 has been overwritten. That matters when
    // the file already uses 1 and -1: with 1 first, they swap signs.
    const int first = list.groupLabels(0, f);
    // Stays equal to first when the column has a single label; that value is then printed for
    // group B, with a count of 0.
    int second = first;
    bool haveSecond = false;
    std::vector<bool> third(N, false);
    for (unsigned i = 0; i < N; ++i)
    {
      const int v = list.groupLabels(i, f);
      if (v == first)
        continue;
      if (!haveSecond)
      {
        second = v;
        haveSecond = true;
      }
      else if (v != second)
      {
        out << "Error: more than 2 labels in file" << std::endl;
        // Marks the row so the loop below leaves its label alone and out of both counts. The abort
        // waits until the remaining columns have been examined, so their problems are printed too.
        third[i] = true;
        thirdLabel = true;
      }
    }
    unsigned numA = 0, numB = 0;
    for (unsigned i = 0; i < N; ++i)
    {
      if (third[i])
        continue;
      if (list.groupLabels(i, f) == first)
      {
        list.groupLabels(i, f) = -1;
        ++numA;
      }
      else
      {
        list.groupLabels(i, f) = 1;
        ++numB;
      }
    }
    out << "data in group_type " << f << " has been relabeled: " << first << " --> group A = " << -1 << " ; "
        << second << " --> group B = " << 1 << std::endl;
    out << "#(A)= " << numA << "; #(B)= " << numB << std::endl;
    // The group sizes kept in the list describe the first group column; later columns are only
    // printed.
    if (f == 0)
    {
      list.numA = numA;
      list.numB = numB;
    }
  }
  if (thirdLabel)
  {
    err << "ERROR: A group column of " << listFile << " holds more than two labels. ABORT." << std::endl;
    throw Abort(-1);
  }

  for (unsigned i = 0; i < N; ++i)
    out << list.meshPaths[i] << " " << list.groupLabels(i, 0) << " " << list.scaleFactors(i, 0) << std::endl;
}

// Row i holds x, y, z of each point in turn, followed by the independent variables. With 2 points
// and 1 variable there are 7 columns: y of point 1 is at 3 * 1 + 1 = 4 and the variable at 6.
// numIndependent must not exceed the count the list was loaded with.
void load_Meshes(bool scale, const MeshList& list, unsigned numIndependent, MeshData& meshes,
                 std::ostream& out, std::ostream& err)
{
  const unsigned N = list.numSubjects;
  const unsigned K = numIndependent;
  // Checked for the whole list before the first mesh is read, since the coordinates are divided by
  // these factors.
  if (scale)
    for (unsigned i = 0; i < N; ++i)
      if (!(list.scaleFactors(i, 0) > 0))
      {
        err << "ERROR: The scale factor " << list.scaleFactors(i, 0) << " of " << list.meshPaths[i]
            << " is not positive." << std::endl;
        throw Abort(-1);
      }

  // Throws on every call, and the code after each call counts on that. Mesh problems carry code
  // -3, while the other aborts in this code use -1.
  auto fail = [&](const std::string& path, const std::string& why) {
    out << "Error reading meshfile:  " << path << std::endl;
    out << "ITK error: " << why << std::endl;
    throw Abort(-3);
  };

  for (unsigned i = 0; i < N; ++i)
  {
    const std::string& path = list.meshPaths[i];
    MeshType::Pointer mesh;
    try
    {
      mesh = shape::ReadMetaMesh<MeshType>(path);
    }
    catch (const itk::ExceptionObject& e)
    {
      fail(path, e.GetDescription());
    }
    const auto count = mesh->GetNumberOfPoints();
    if (i == 0)
    {
      // Keeps 3 * numPoints + K within an unsigned. With 32 bits and K = 0 the limit is 4294967295
      // / 3 = 1431655765 points.
      if (count > (std::numeric_limits<unsigned>::max() - K) / 3)
        fail(path, "the mesh holds too many points");
      meshes.numPoints = static_cast<unsigned>(count);
      // The first mesh fixes the point count and with it the matrix width; later meshes must match
      // it. Only the number of points is compared, not their order or the cells.
      meshes.data.set_size(N, 3 * meshes.numPoints + K);
    }
    else if (count != meshes.numPoints)
    {
      std::ostringstream why;
      why << "the mesh holds " << count << " points, the first mesh of the list (" << list.meshPaths[0]
          << ") holds " << meshes.numPoints;
      fail(path, why.str());
    }
    const double factor = scale ? list.scaleFactors(i, 0) : 1.0;
    const auto* points = mesh->GetPoints();
    for (unsigned j = 0; j < meshes.numPoints; ++j)
    {
      const auto& point = points->ElementAt(j);
      for (unsigned c = 0; c < 3; ++c)
      {
        const double v = scale ? point[c] / factor : point[c];
        // Catches bad coordinates from the file as well as a division by a tiny factor that
        // overflows.
        if (!std::isfinite(v))
        {
          std::ostringstream why;
          why << "point " << j << " has a coordinate that is not a finite number";
          fail(path, why.str());
        }
        meshes.data(i, 3 * j + c) = v;
      }
    }
    for (unsigned k = 0; k < K; ++k)
      meshes.data(i, 3 * meshes.numPoints + k) = list.independent(i, k);
    // Overwritten in each round, so the last mesh of the list remains. Its own points keep the
    // unscaled values from the file.
    meshes.referenceMesh = mesh;
  }
}

} // namespace tollivar
