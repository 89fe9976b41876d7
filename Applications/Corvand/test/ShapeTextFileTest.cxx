// Corvand's shape text files: the readers, the writer, the shape list and the weights file.

#include "CorvandExpectError.h"
#include "CorvandFixtures.h"
#include "CorvandTypes.h"
#include "ShapeTextFile.h"
#include "TestUtil.h"
#include "itkMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using corvand::IndexedMeshType;
using corvand::IndexType;
using corvand::SphericalMeshType;
using corvandtest::ExpectError;
using corvandtest::Surface;
using corvandtest::Vec3;
using ReaderType = itk::ParameterizedMeshASCIIReader<SphericalMeshType>;
using MeshReaderType = itk::MeshASCIIReader<IndexedMeshType>;
using WriterType = itk::ParameterizedMeshASCIIWriter<SphericalMeshType>;

// A closed tetrahedron with 4 points, 4 triangles and 6 edges, so 4 - 6 + 4 = 2 as on a sphere.
// The first sphere position is rounded to five decimals and lies a little inside radius 1, well
// within the reader's tolerance.
const char * const TetraPoints = "0 0 0\n1 0 0\n0 1 0\n0 0 1\n";
const char * const TetraFaces = "0 2 1\n0 1 3\n0 3 2\n1 2 3\n";
const char * const TetraSphere = "-0.57735 -0.57735 -0.57735\n1 0 0\n0 1 0\n0 0 1\n";

// Writes prefix.pts, .fce and .par (and .txt when features is not empty).
void
WriteShapeText(const std::string & prefix, const std::string & points, const std::string & faces,
               const std::string & sphere, const std::string & features = "")
{
  shapetest::WriteFile(prefix + ".pts", points);
  shapetest::WriteFile(prefix + ".fce", faces);
  shapetest::WriteFile(prefix + ".par", sphere);
  // Without features a ".txt" written earlier under the same prefix is left in place, so such a
  // case needs a prefix or directory of its own.
  if (!features.empty())
    shapetest::WriteFile(prefix + ".txt", features);
}

// Runs the reader and returns it whether or not the files could be read, because refusals are
// reported through GetReadError and not thrown. SetNumDims has to precede the weights: a weight
// beyond the number of dimensions is an error.
ReaderType::Pointer
Read(const std::string & prefix, const std::vector<double> & weights = {})
{
  auto reader = ReaderType::New();
  reader->SetFilePrefix(prefix);
  reader->SetNumDims(static_cast<unsigned int>(weights.size()));
  for (unsigned int k = 0; k < weights.size(); ++k)
    reader->SetWeights(k, weights[k]);
  reader->Update();
  return reader;
}

// A value as the files hold it: six decimals, read back in single precision.
double
AsStored(double value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  // For example 1/3 becomes the text 0.333333 and then the nearest float. Widening that to double
  // is exact, so the tests can compare with EXPECT_EQ.
  return static_cast<double>(std::strtof(text, nullptr));
}

// Writes a shape whose surface and map differ, checks the text itself, then reads it back and
// compares with what six decimals and single precision leave of each number.
TEST(ShapeFiles, WriteAndReadBack)
{
  const std::string dir = shapetest::ScratchDir("shape");
  const Surface s = corvandtest::Ellipsoid(2, 30.25, 12.5, 7.125);
  const auto map = corvandtest::Rotated(corvandtest::Icosphere(2).points, corvandtest::Rotation({ 1, 2, 3 }, 0.7));
  auto mesh = corvandtest::MakeSphericalMesh(s, map);
  auto writer = WriterType::New();
  // The prefix has a dot of its own, which shows that the extensions are appended and do not
  // replace ".1".
  writer->SetFilePrefix(dir + "/case.1");
  writer->SetInput(mesh);
  writer->Write();
  EXPECT_FALSE(writer->GetWriteError());
  // With -A the listing includes hidden files, so a temporary file left by the writer would show
  // up as well.
  EXPECT_EQ(shapetest::Run({ "ls", "-A", dir }).out, "case.1.fce\ncase.1.par\ncase.1.pts\n");
  const std::string points = shapetest::ReadFile(dir + "/case.1.pts");
  // The first vertex direction is about (-0.525731, 0.850651, 0); times the half axes 30.25 and
  // 12.5 this gives the two numbers expected.
  EXPECT_EQ(points.substr(0, points.find('\n')), "-15.903366 10.633135 0.000000"); // "%f %f %f"
  const std::string faces = shapetest::ReadFile(dir + "/case.1.fce");
  EXPECT_EQ(faces.substr(0, faces.find('\n')), "0 42 44");

  // With ParameterizationOnly the map alone is written; the shape's own files stay as they are.
  const std::string shapeDir = shapetest::ScratchDir("map only");
  // Neither text is valid shape data, so any rewriting of these files would change them visibly.
  shapetest::WriteFile(shapeDir + "/case.pts", "the user's points");
  shapetest::WriteFile(shapeDir + "/case.fce", "the user's triangles");
  auto mapWriter = WriterType::New();
  mapWriter->SetFilePrefix(shapeDir + "/case");
  mapWriter->SetInput(mesh);
  mapWriter->ParameterizationOnlyOn();
  mapWriter->Write();
  EXPECT_FALSE(mapWriter->GetWriteError());
  EXPECT_EQ(shapetest::ReadFile(shapeDir + "/case.pts"), "the user's points");
  EXPECT_EQ(shapetest::ReadFile(shapeDir + "/case.fce"), "the user's triangles");
  // Both writers had the same mesh, so the map alone has to come out byte for byte as it did with
  // the full set.
  EXPECT_EQ(shapetest::ReadFile(shapeDir + "/case.par"), shapetest::ReadFile(dir + "/case.1.par"));

  auto reader = Read(dir + "/case.1");
  ASSERT_FALSE(reader->GetReadError()) << reader->GetErrorMessage();
  SphericalMeshType * read = reader->GetOutput();
  ASSERT_EQ(read->GetNumberOfPoints(), s.points.size());
  ASSERT_EQ(read->GetNumberOfFaces(), static_cast<int>(s.faces.size()));
  for (std::size_t f = 0; f < s.faces.size(); ++f)
    for (unsigned int k = 0; k < 3; ++k)
      EXPECT_EQ(read->GetPointIndexForFace(static_cast<IndexType>(f), k), s.faces[f][k]);
  // The sphere positions as stored, put back at unit length.
  for (std::size_t i = 0; i < s.points.size(); ++i)
  {
    // The radius is taken from the stored numbers, not from the map before writing: rounding to
    // six decimals moves it slightly off 1, and the reader divides by what it read.
    const Vec3 stored{ AsStored(map[i][0]), AsStored(map[i][1]), AsStored(map[i][2]) };
    const double radius = std::sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2]);
    for (unsigned int k = 0; k < 3; ++k)
    {
      EXPECT_EQ(read->GetPoint(static_cast<IndexType>(i))[k], AsStored(s.points[i][k]));
      EXPECT_EQ(read->GetSphericalMap()[i][k], stored[k] / radius);
    }
  }
  // The cast selects the const GetPointData. The non-const one creates an empty container when
  // there is none, and the check for null could then never succeed.
  EXPECT_EQ(static_cast<const SphericalMeshType *>(read)->GetPointData(), nullptr); // no feature file
  // A map just read counts as modified, so a resampling filter does not take its points for
  // unchanged.
  EXPECT_TRUE(read->GetParameterizationModified(IndexType{ 0 }));
  // On a closed triangle surface three times the faces is twice the edges. With points - edges +
  // faces = 2 this gives 3 * 162 - 6 = 480 edges.
  EXPECT_EQ(read->GetNumberOfEdges(), 3 * 162 - 6);
}

// How a file ends or a line reads: a last line without a line end counts, trailing blank lines
// and carriage returns are ignored, and anything else that is not the expected numbers refuses
// the file. Sphere positions are put at unit length when they are off by rounding, and refused
// when they are farther off. A fault in the points or triangles is one of the geometry, a fault in
// the ".par" one of the parameterisation.
TEST(ShapeFiles, LinesAreReadStrictly)
{
  // The error text starts with the file's name; the test puts the opening quote and the directory
  // in front. The name also decides which kind of failure is expected.
  struct Case
  {
    const char * name;
    std::string  points, faces, sphere;
    const char * error; // empty: reads like the clean files
  };
  const std::string p = TetraPoints, f = TetraFaces, q = TetraSphere;
  // Some rows sit close to a limit. Radii 1.00009 and 0.99991 are within 0.0001 of 1, while
  // 0.99985 is 0.00015 off. The number 1e39 fits a double but not a float, whose largest value is
  // about 3.4e38. Indices follow C notation, so 03 and 0x3 both mean 3. Lines are counted from 1,
  // indices from 0.
  const Case cases[] = {
    { "clean", p, f, q, "" },
    { "no final line ends", p.substr(0, p.size() - 1), f.substr(0, f.size() - 1), q.substr(0, q.size() - 1), "" },
    { "trailing blank lines", p + "\n\n", f + "  \n\t\n", q + "\n", "" },
    { "carriage returns", "0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1\r\n", f, q, "" },
    { "carriage returns and no final line ends", "0 0 0\r\n1 0 0\r\n0 1 0\r\n0 0 1",
      "0 2 1\r\n0 1 3\r\n0 3 2\r\n1 2 3", "-0.57735 -0.57735 -0.57735\r\n1 0 0\r\n0 1 0\r\n0 0 1", "" },
    { "positions off the sphere by rounding", p, f, "-0.57736 -0.57736 -0.57736\n1.00005 0 0\n0 0.99991 0\n0 0 1.00009\n",
      "" },
    { "octal and hexadecimal indices", p, "00 02 01\n0 1 03\n0 0x3 2\n1 2 3\n", q, "" },
    { "unparsable point", "0 0 0\n1 0 x\n0 1 0\n0 0 1\n", f, q, "case.pts\" line 2 does not hold three finite numbers" },
    { "blank line inside", "0 0 0\n\n1 0 0\n0 1 0\n0 0 1\n", f, q, "case.pts\" line 2 does not hold three finite numbers" },
    { "four numbers", "0 0 0 0\n1 0 0\n0 1 0\n0 0 1\n", f, q, "case.pts\" line 1 does not hold three finite numbers" },
    { "not a number", "0 0 0\n1 nan 0\n0 1 0\n0 0 1\n", f, q, "case.pts\" line 2 does not hold three finite numbers" },
    { "beyond single precision", "0 0 0\n1e39 0 0\n0 1 0\n0 0 1\n", f, q,
      "case.pts\" line 2 does not hold three finite numbers" },
    { "two indices", p, "0 2 1\n0 1\n0 3 2\n1 2 3\n", q, "case.fce\" line 2 does not hold three point indices" },
    { "negative index", p, "0 2 1\n0 1 3\n0 -1 2\n1 2 3\n", q,
      "case.fce\" line 3: \"-1\" is no point index from 0 to 3" },
    { "index beyond the points", p, "0 2 1\n0 1 3\n0 3 2\n1 2 4\n", q,
      "case.fce\" line 4: \"4\" is no point index from 0 to 3" },
    { "short sphere file", p, f, "1 0 0\n0 1 0\n0 0 1\n", "case.par\" holds 3 positions for 4 points" },
    { "long sphere file", p, f, q + "1 0 0\n", "case.par\" holds 5 positions for 4 points" },
    { "comment in the sphere file", p, f, "# map\n" + q, "case.par\" line 1 does not hold three finite numbers" },
    { "not a number in the sphere file", p, f, "-0.57735 -0.57735 -0.57735\n1 0 0\n0 nan 0\n0 0 1\n",
      "case.par\" line 3 does not hold three finite numbers" },
    { "a position off the sphere", p, f, "-0.57735 -0.57735 -0.57735\n0.5 0 0\n0 1.0002 0\n0 0 1\n",
      "case.par\" line 2 lies at the radius 0.5 from the centre; a spherical map must lie on the unit sphere "
      "(radius 1 within 0.0001)" },
    { "a position just beyond the tolerance", p, f, "-0.57735 -0.57735 -0.57735\n1 0 0\n0 0.99985 0\n0 0 1\n",
      "case.par\" line 3 lies at the radius 0.99985 from the centre; a spherical map must lie on the unit sphere "
      "(radius 1 within 0.0001)" },
  };
  const std::string dir = shapetest::ScratchDir("files");
  for (const Case & c : cases)
  {
    // All three files are written anew for each row, so a fault from one row cannot reach the
    // next.
    WriteShapeText(dir + "/case", c.points, c.faces, c.sphere);
    auto reader = Read(dir + "/case");
    if (std::string(c.error).empty())
    {
      ASSERT_FALSE(reader->GetReadError()) << c.name << ": " << reader->GetErrorMessage();
      SphericalMeshType * mesh = reader->GetOutput();
      ASSERT_EQ(mesh->GetNumberOfPoints(), 4u) << c.name;
      EXPECT_EQ(mesh->GetNumberOfFaces(), 4) << c.name;
      EXPECT_EQ(mesh->GetPoint(IndexType{ 1 })[0], 1.0) << c.name;
      // The third triangle is "0 3 2", so its corner 1 is point 3, also in the row that writes it
      // as 0x3.
      EXPECT_EQ(mesh->GetPointIndexForFace(2, 1), 3) << c.name;
      // Exactly 1 in each readable row, including the one that stores 1.00009: the position has
      // been divided by its own radius.
      EXPECT_EQ(mesh->GetSphericalMap()[3][2], 1.0) << c.name;
    }
    else
    {
      EXPECT_TRUE(reader->GetReadError()) << c.name;
      EXPECT_EQ(reader->GetErrorMessage(), "\"" + dir + "/" + c.error) << c.name;
      // rfind with position 0 matches only at the start of the text, so a message beginning with
      // case.par expects a parameterisation failure and any other a geometry failure.
      EXPECT_EQ(reader->GetReadFailure(), std::string(c.error).rfind("case.par", 0) == 0
                                            ? ReaderType::ReadFailure::Parameterization
                                            : ReaderType::ReadFailure::Geometry)
        << c.name;
    }
  }

  // A shape without a ".par" is told apart from one whose ".par" cannot be read.
  std::remove((dir + "/case.par").c_str());
  auto unmapped = Read(dir + "/case");
  EXPECT_TRUE(unmapped->GetReadError());
  EXPECT_EQ(unmapped->GetReadFailure(), ReaderType::ReadFailure::NoParameterization);
  EXPECT_EQ(unmapped->GetErrorMessage(), "\"" + dir + "/case.par\" does not exist");

  // The landmark reader reads the same way; without a face file the points stay read.
  shapetest::WriteFile(dir + "/landmarks.pts", p.substr(0, p.size() - 1));
  auto landmarks = MeshReaderType::New();
  landmarks->SetFilePrefix(dir + "/landmarks");
  landmarks->Update();
  EXPECT_TRUE(landmarks->GetReadError());
  EXPECT_EQ(landmarks->GetErrorMessage(), "\"" + dir + "/landmarks.fce\" does not open");
  // The points are read before the triangles and remain in the output although the reader reports
  // an error.
  EXPECT_EQ(landmarks->GetOutput()->GetNumberOfPoints(), 4u);
  shapetest::WriteFile(dir + "/landmarks.fce", f);
  // The pipeline does not watch files. Without Modified the second Update would find the reader up
  // to date and not look for the new face file.
  landmarks->Modified();
  landmarks->Update();
  EXPECT_FALSE(landmarks->GetReadError()) << landmarks->GetErrorMessage();
  EXPECT_EQ(landmarks->GetOutput()->GetNumberOfEdges(), 6);
}

// What the program asks of its readers besides: a shape's triangles must cover the sphere once
// (every edge in exactly two triangles, points - edges + triangles = 2), or its map leaves
// landmarks in no face; read without the demand, the same files read as before. Each refusal is
// one of the geometry, also for a triangle on an edge that two others share, which the index
// tables would otherwise throw for.
TEST(ShapeFiles, ShapesWhoseTrianglesDoNotCoverTheSphereAreRefused)
{
  // The error may be just the beginning of the message. The flag readWithout is false where the
  // triangles are unfit even for a reader that does not ask for a cover.
  struct Case
  {
    const char * name;
    std::string  points, faces, sphere;
    const char * error;       // empty: read
    bool         readWithout; // read without the demand
  };
  const std::string p = TetraPoints, f = TetraFaces, q = TetraSphere;
  // The second half is the first with 4 added to each index. Every edge lies in two triangles
  // here, so only the count of points, edges and triangles tells the two surfaces from one.
  const std::string twoTetrahedra = "0 2 1\n0 1 3\n0 3 2\n1 2 3\n4 6 5\n4 5 7\n4 7 6\n5 6 7\n";
  // Removing "1 2 3" leaves three edges with one triangle each, and the one between 1 and 2 is
  // named. Adding "3 2 1" gives that edge a third triangle, next to "0 2 1" and "1 2 3". The
  // unused fifth point disturbs no edge, but makes 5 - 6 + 4 = 3.
  const Case cases[] = {
    { "a closed tetrahedron", p, f, q, "", true },
    { "a triangle missing", p, "0 2 1\n0 1 3\n0 3 2\n", q,
      "case.fce\": the edge between points 1 and 2 lies in 1 triangle; the triangles cover the sphere only when "
      "every edge lies in exactly two", true },
    { "a triangle twice", p, f + "3 2 1\n", q, "case.fce\": the edge between points 1 and 2 lies in 3 triangles", false },
    { "a triangle that names a point twice", p, "0 2 1\n0 1 3\n0 3 2\n1 2 2\n", q, "case.fce\" line 4 names point 2 twice", false },
    { "two separate tetrahedra", p + p, twoTetrahedra, q + q,
      "case.fce\": points - edges + triangles = 8 - 12 + 8 = 4, not 2; the triangles cover the sphere only as one "
      "closed surface without handles, with every point on it", true },
    { "a point in no triangle", p + "1 1 1\n", f, q + "0.57735 0.57735 0.57735\n",
      "case.fce\": points - edges + triangles = 5 - 6 + 4 = 3, not 2", true },
    { "no triangles", p, "", q, "case.fce\" holds no triangles", true },
  };
  const std::string dir = shapetest::ScratchDir("cover");
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.name);
    WriteShapeText(dir + "/case", c.points, c.faces, c.sphere);
    const std::string error = std::string(c.error).empty() ? "" : "\"" + dir + "/" + c.error;
    auto reader = ReaderType::New();
    reader->SetFilePrefix(dir + "/case");
    reader->SetSphereCoverRequired(true);
    reader->Update();
    // This check carries the readable row: its expected text is empty, and the comparison of
    // beginnings below holds for any message then.
    EXPECT_EQ(reader->GetReadError(), !error.empty());
    EXPECT_EQ(reader->GetErrorMessage().substr(0, error.size()), error);
    EXPECT_EQ(reader->GetReadFailure(), error.empty() ? ReaderType::ReadFailure::None : ReaderType::ReadFailure::Geometry);

    // The landmark reader takes the same demand and has to refuse the same files with the same
    // words, though it does not read the ".par".
    auto mesh = MeshReaderType::New();
    mesh->SetFilePrefix(dir + "/case");
    mesh->SetSphereCoverRequired(true);
    mesh->Update();
    EXPECT_EQ(mesh->GetErrorMessage().substr(0, error.size()), error);
    EXPECT_EQ(mesh->GetReadError(), !error.empty());

    // Without the demand: read as before.
    if (!c.readWithout)
      continue;
    // A new reader that was never given the demand: files refused above for an open surface,
    // separate parts, an unused point or no triangles are accepted.
    auto plain = MeshReaderType::New();
    plain->SetFilePrefix(dir + "/case");
    plain->Update();
    EXPECT_FALSE(plain->GetReadError()) << plain->GetErrorMessage();
  }
}

// Landmark points must lie on the unit sphere within the tolerance of a ".par": those off by
// rounding are put on it, and a mesh with one farther off is refused, naming the point farthest
// off (by its line) and its radius.
TEST(ShapeFiles, LandmarksOffTheUnitSphereAreRefused)
{
  // As above, an expected text may be the beginning of the message, and an empty one means that
  // the points are read and put on the sphere.
  struct Case
  {
    const char * name;
    std::string  points;
    const char * error; // empty: read
  };
  const Case cases[] = {
    { "off by rounding", "-0.57736 -0.57736 -0.57736\n1.00009 0 0\n0 0.99991 0\n0 0 1\n", "" },
    { "just beyond the tolerance", "-0.57735 -0.57735 -0.57735\n1 0 0\n0 1.00011 0\n0 0 1\n",
      "lm.pts\" line 3 lies at the radius 1.00011 from the centre; landmarks must lie on the unit sphere (radius 1 "
      "within 0.0001)" },
    { "the farthest of two named", "-0.57735 -0.57735 -0.57735\n1.5 0 0\n0 1 0\n0 0 7\n",
      "lm.pts\" line 4 lies at the radius 7 from the centre" },
    { "half the radius", "-0.57735 -0.57735 -0.57735\n0.5 0 0\n0 0.5 0\n0 0 0.5\n",
      "lm.pts\" line 2 lies at the radius 0.5 from the centre" },
    { "the centre", "-0.57735 -0.57735 -0.57735\n1 0 0\n0 0 0\n0 0 1\n", "lm.pts\" line 3 lies at the radius 0 " },
  };
  const std::string dir = shapetest::ScratchDir("landmarks");
  // Written once, because the rows differ in their points alone.
  shapetest::WriteFile(dir + "/lm.fce", TetraFaces);
  for (const Case & c : cases)
  {
    SCOPED_TRACE(c.name);
    shapetest::WriteFile(dir + "/lm.pts", c.points);
    auto reader = MeshReaderType::New();
    reader->SetFilePrefix(dir + "/lm");
    // Has to be requested: this reader is also used for meshes whose points lie anywhere.
    reader->SetPointsOnUnitSphere(true);
    reader->Update();
    const std::string error = std::string(c.error).empty() ? "" : "\"" + dir + "/" + c.error;
    EXPECT_EQ(reader->GetReadError(), !error.empty());
    EXPECT_EQ(reader->GetErrorMessage().substr(0, error.size()), error);
    if (!error.empty())
      continue;
    for (IndexType i = 0; i < 4; ++i)
      EXPECT_NEAR(reader->GetOutput()->GetPoint(i).GetVectorFromOrigin().GetNorm(), 1.0, 1e-12) << i;
    // In the readable row this point was stored as 1.00009, so the exact 1 shows that it was
    // rescaled and not just accepted.
    EXPECT_EQ(reader->GetOutput()->GetPoint(IndexType{ 1 })[0], 1.0);
  }
}

// Both counts are tried at 65536, the first value that 16 bits cannot hold.
TEST(ShapeFiles, CountsBeyondSixteenBitsAreRefused)
{
  const std::string dir = shapetest::ScratchDir("big");
  std::string points;
  for (int i = 0; i < 65536; ++i)
    points += "1 2 3\n";
  shapetest::WriteFile(dir + "/big.pts", points);
  // Valid triangles, so the refusal can come from the number of points alone.
  shapetest::WriteFile(dir + "/big.fce", TetraFaces);
  auto reader = MeshReaderType::New();
  reader->SetFilePrefix(dir + "/big");
  reader->Update();
  EXPECT_TRUE(reader->GetReadError());
  EXPECT_EQ(reader->GetErrorMessage(), "\"" + dir + "/big.pts\" holds 65536 points; at most 65535 are supported");

  std::string faces;
  // The same triangle again and again would also break the rule of two triangles per edge. The
  // message expected below shows that the count is checked before that.
  for (int i = 0; i < 65536; ++i)
    faces += "0 1 2\n";
  shapetest::WriteFile(dir + "/big.pts", TetraPoints);
  shapetest::WriteFile(dir + "/big.fce", faces);
  // Both files have changed under the same prefix, so the reader has to be marked as modified to
  // read them again.
  reader->Modified();
  reader->Update();
  EXPECT_TRUE(reader->GetReadError());
  EXPECT_EQ(reader->GetErrorMessage(), "\"" + dir + "/big.fce\" holds 65536 faces; at most 65535 are supported");
}

// Covers the optional ".txt": a header of three keys, then NUMBER_OF_POINTS x DIMENSION values.
// Each value is multiplied by the weight of its dimension, and the first two dimensions become the
// two components of a point's data.
TEST(ShapeFiles, Features)
{
  struct Case
  {
    const char *        name;
    std::string         text;
    std::vector<double> weights;
    std::vector<double> expected; // point data of the 4 points, two per point
    const char *        error;    // empty: read
  };
  const std::string header = "NUMBER_OF_POINTS = 4\nDIMENSION = 3\nFEATURES = thickness\n";
  const std::string values3 = "1 2 3\n4 5 6\n7 8 9\n10 11 12\n";
  const Case cases[] = {
    { "weights for every dimension", header + values3, { 2, 3, 4 }, { 2, 6, 8, 15, 14, 24, 20, 33 }, "" },
    { "no weights", header + values3, {}, { 1, 2, 4, 5, 7, 8, 10, 11 }, "" },
    { "fewer weights than dimensions", header + values3, { 2 }, { 2, 2, 8, 5, 14, 8, 20, 11 }, "" },
    { "comments and any white space", "# made by hand\nDIMENSION=3\n#\nNUMBER_OF_POINTS= 4\nFEATURES =x\n1 2 3 4 5\n6 7 8\t9 10 11 12",
      {}, { 1, 2, 4, 5, 7, 8, 10, 11 }, "" },
    { "one dimension", "NUMBER_OF_POINTS = 4\nDIMENSION = 1\nFEATURES = x\n1\n2\n3\n4\n", { 5 }, { 5, 0, 10, 0, 15, 0, 20, 0 }, "" },
    { "carriage returns and no final line end",
      "# made elsewhere\r\nNUMBER_OF_POINTS = 4\r\nDIMENSION = 3\r\nFEATURES = thickness\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n10 11 12",
      {}, { 1, 2, 4, 5, 7, 8, 10, 11 }, "" },
    { "wrong point count", "NUMBER_OF_POINTS = 5\nDIMENSION = 1\nFEATURES = x\n1\n2\n3\n4\n5\n", {}, {},
      "case.txt\" has NUMBER_OF_POINTS 5 for a mesh of 4 points" },
    { "dimension 0", "NUMBER_OF_POINTS = 4\nDIMENSION = 0\nFEATURES = x\n", {}, {},
      "case.txt\" has DIMENSION 0; at least 1 is needed" },
    { "no FEATURES line", "NUMBER_OF_POINTS = 4\nDIMENSION = 1\n1\n2\n3\n4\n", {}, {}, "case.txt\" has no FEATURES line" },
    { "key without =", "NUMBER_OF_POINTS 4\nDIMENSION = 1\nFEATURES = x\n1\n2\n3\n4\n", {}, {},
      "case.txt\" line 1: no \"=\" after NUMBER_OF_POINTS" },
    { "too few values", header + "1 2 3\n4 5 6\n7 8 9\n10 11\n", {}, {},
      "case.txt\" holds 11 values; NUMBER_OF_POINTS x DIMENSION = 12" },
    { "too many values", header + values3 + "13\n", {}, {},
      "case.txt\" line 8: more than NUMBER_OF_POINTS x DIMENSION = 12 values" },
    { "word among the values", header + "1 2 3\n4 five 6\n7 8 9\n10 11 12\n", {}, {},
      "case.txt\" line 5: \"five\" is no finite number" },
  };
  const std::string dir = shapetest::ScratchDir("features");
  for (const Case & c : cases)
  {
    // The shape itself is the clean tetrahedron in each row, so an error can only come from the
    // features.
    WriteShapeText(dir + "/case", TetraPoints, TetraFaces, TetraSphere, c.text);
    auto reader = Read(dir + "/case", c.weights);
    if (std::string(c.error).empty())
    {
      ASSERT_FALSE(reader->GetReadError()) << c.name << ": " << reader->GetErrorMessage();
      const auto * data = static_cast<const SphericalMeshType *>(reader->GetOutput())->GetPointData();
      ASSERT_NE(data, nullptr) << c.name;
      ASSERT_EQ(data->Size(), 4u) << c.name;
      for (std::size_t i = 0; i < 4; ++i)
        for (unsigned int k = 0; k < 2; ++k)
          EXPECT_EQ(data->ElementAt(i)[k], c.expected[2 * i + k]) << c.name << " point " << i;
    }
    else
    {
      EXPECT_TRUE(reader->GetReadError()) << c.name;
      EXPECT_EQ(reader->GetErrorMessage(), "\"" + dir + "/" + c.error) << c.name;
    }
  }
  // A new reader has 0 feature dimensions, so even weight 0 is out of range until SetNumDims is
  // called.
  ExpectError([] { ReaderType::New()->SetWeights(0, 1.0); }, "ParameterizedMeshASCIIReader",
              "Weight 0 set for 0 feature dimensions!");
}

// The shape list takes each line as a name, spaces included, whereas the weights file reads
// numbers and allows blanks around them. Both skip comments and empty lines, and both replace the
// contents of the vector they are given.
TEST(ShapeFiles, ShapeListAndWeights)
{
  const std::string dir = shapetest::ScratchDir("lists");
  struct NameCase
  {
    const char * name;
    const char * prefix; // nullptr: no valid extension
  };
  // The extension has to be ".pts" in lower case at the very end, with something before it. Only
  // the last ".pts" is cut off, so case.1.pts keeps its inner dot.
  const NameCase names[] = { { "shapes/case.1.pts", "shapes/case.1" }, { "a.pts", "a" },  { "a.PTS", nullptr },
                             { "a.pts ", nullptr },                    { ".pts", nullptr }, { "a.pts.txt", nullptr },
                             { "a", nullptr } };
  for (const NameCase & c : names)
  {
    std::string prefix;
    EXPECT_EQ(corvand::SplitShapeFileName(c.name, prefix), c.prefix != nullptr) << c.name;
    if (c.prefix != nullptr)
    {
      EXPECT_EQ(prefix, c.prefix);
    }
  }

  std::vector<std::string> prefixes;
  std::string bad;
  // Has a comment, a blank line in the middle and no line end after the last name; none of them
  // adds or loses an entry.
  shapetest::WriteFile(dir + "/list.txt", "# shapes\nshapes/a.pts\n\nshapes/b.1.pts");
  EXPECT_EQ(corvand::ReadShapeList(dir + "/list.txt", prefixes, bad), corvand::ShapeListStatus::Read);
  EXPECT_EQ(prefixes, std::vector<std::string>({ "shapes/a", "shapes/b.1" }));
  shapetest::WriteFile(dir + "/list.txt", "shapes/a.pts\nshapes/b.1.pts\n\n\n");
  EXPECT_EQ(corvand::ReadShapeList(dir + "/list.txt", prefixes, bad), corvand::ShapeListStatus::Read);
  // The vector still holds the two names of the previous call, so finding two and not four shows
  // that reading starts it afresh.
  EXPECT_EQ(prefixes, std::vector<std::string>({ "shapes/a", "shapes/b.1" }));
  // Line ends of another system: the carriage return is no part of a name.
  for (const char * text : { "# shapes\r\nshapes/a.pts\r\n\r\nshapes/b.1.pts\r\n", "shapes/a.pts\r\nshapes/b.1.pts" })
  {
    shapetest::WriteFile(dir + "/list.txt", text);
    EXPECT_EQ(corvand::ReadShapeList(dir + "/list.txt", prefixes, bad), corvand::ShapeListStatus::Read) << bad;
    EXPECT_EQ(prefixes, std::vector<std::string>({ "shapes/a", "shapes/b.1" }));
  }
  for (const char * text : { "shapes/a.pts\nshapes/b.pts \nshapes/c.pts\n", "shapes/a.pts\r\nshapes/b.pts \r\n" })
  {
    shapetest::WriteFile(dir + "/list.txt", text);
    EXPECT_EQ(corvand::ReadShapeList(dir + "/list.txt", prefixes, bad), corvand::ShapeListStatus::BadName);
    // The name comes back with its trailing space, so the message can show why it was refused, but
    // without the carriage return of the second text.
    EXPECT_EQ(bad, "shapes/b.pts ");
  }
  EXPECT_EQ(corvand::ReadShapeList(dir + "/none.txt", prefixes, bad), corvand::ShapeListStatus::CannotOpen);

  std::vector<double> weights;
  std::string error;
  // The blanks around -1e-3 are accepted, and the second text is the first with carriage returns,
  // which have to make no difference.
  for (const char * text : { "# weights\n2.5\n\n  -1e-3  \n4", "# weights\r\n2.5\r\n\r\n  -1e-3  \r\n4\r\n" })
  {
    shapetest::WriteFile(dir + "/weights.txt", text);
    EXPECT_EQ(corvand::ReadWeightsFile(dir + "/weights.txt", weights, error), corvand::WeightsFileStatus::Read);
    EXPECT_EQ(weights, std::vector<double>({ 2.5, -1e-3, 4 }));
  }
  shapetest::WriteFile(dir + "/weights.txt", "2.5\nheavy\n");
  EXPECT_EQ(corvand::ReadWeightsFile(dir + "/weights.txt", weights, error), corvand::WeightsFileStatus::Malformed);
  EXPECT_EQ(error, "\"" + dir + "/weights.txt\" line 2 does not hold one finite number");
  EXPECT_EQ(corvand::ReadWeightsFile(dir + "/none.txt", weights, error), corvand::WeightsFileStatus::CannotOpen);
}

// First the two settings that Write and Update cannot do without, which throw, then a failure of
// the system, which is reported by GetWriteError and on standard error instead.
TEST(ShapeFiles, WriterFailures)
{
  auto writer = WriterType::New();
  ExpectError([&] { writer->Write(); }, "ParameterizedMeshASCIIWriter<TMeshType>", "Write:Please specify an input!");
  const Surface s = corvandtest::Icosphere(1);
  writer->SetInput(corvandtest::MakeSphericalMesh(s, s.points));
  // The input is set by now, so the missing prefix is what remains to be refused.
  ExpectError([&] { writer->Update(); }, "ParameterizedMeshASCIIWriter<TMeshType>",
              "GenerateData:Please specify a file prefix!");

  // A file the system refuses part-way (here the file-size limit, as on a full disk) is named on
  // standard error and left out; the other files are still written, and nothing half-written
  // remains. The points are the longest file: large coordinates.
  const std::string dir = shapetest::ScratchDir("full");
  // Coordinates up to a million take about 14 characters each with six decimals, so the 642 points
  // need roughly 28000 bytes. The sphere positions need about 18000 and the 1280 triangles at most
  // about 15000, so a limit of 24000 falls between them.
  Surface big = corvandtest::Ellipsoid(3, 1e6, 1e6, 1e6);
  auto mesh = corvandtest::MakeSphericalMesh(big, corvandtest::Icosphere(3).points);
  writer->SetInput(mesh);
  writer->SetFilePrefix(dir + "/big");
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  // The size limit and the redirected standard error hold for a whole process, so they are set in
  // a child and the test's own process stays as it was.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0)
  {
    ::dup2(pipe[1], 2);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ at its default action, going over the limit would end the child. Ignored, it
    // lets the write fail with an error that the writer can handle.
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // Only the soft limit is lowered; the hard one keeps the value just read from the system.
    limit.rlim_cur = 24000; // faces and sphere positions fit, points do not
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The result leaves the child as its exit status, 3 for a write error. Ending with _exit keeps
    // the child from running the rest of the tests and the exit handlers inherited from the
    // parent.
    writer->Write();
    ::_exit(writer->GetWriteError() ? 3 : 0);
  }
  ::close(pipe[1]);
  // The parent has closed its own writing end before reading. While any writing end is open, read
  // would wait for more and never report the end.
  std::string err;
  char buffer[4096];
  ssize_t n;
  // The pipe is emptied before waitpid, because a child with more to say than the pipe holds would
  // block while its parent waited for it to end.
  while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0)
    err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Checked first, as the exit status has a meaning only if the child ended by itself and not by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(err, "Unable to write \"" + dir + "/big.pts\"!\n");
  // Neither big.pts nor a partial file under another name is left, hidden ones included.
  EXPECT_EQ(shapetest::Run({ "ls", "-A", dir }).out, "big.fce\nbig.par\n");
}

} // namespace
