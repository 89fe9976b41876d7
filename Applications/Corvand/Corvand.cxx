// Corvand: optimises the correspondence of a population of parameterised shapes by minimum
// description length, then samples every optimised shape at the points of a second landmark mesh
// and writes one Meta mesh file per shape, "result%03i.meta", into the working directory.
//
//   Corvand MeshListFile LandmarkFile ModelRadius OutputLandmarkFile [WeightsFile]
//
// MeshListFile names one shape per line by its ".pts" file; each shape prefix p comes as p.pts,
// p.fce and p.par, and optionally the features p.txt (used when every shape has them, weighted by
// WeightsFile). A shape without a p.par gets a conformal one, written beside it (its p.pts and
// p.fce are left as they are); a p.par that exists must be readable and on the unit sphere. A
// shape's triangles must cover the sphere once (every edge in exactly two of them, points - edges +
// triangles = 2), or its map would leave landmarks in no face. LandmarkFile (the model's
// landmarks) and OutputLandmarkFile (the results' landmarks, whose triangles the results take) are
// ".pts" files of unit-sphere directions (within the tolerance of a p.par) with their ".fce"
// triangles. ModelRadius sets the cost's variance cut to (0.3 / ModelRadius)^2.
//
// Everything that can be checked is checked before the optimisation, which may run for hours: the
// landmark meshes, a test write into the working directory and every shape. Each problem found is
// reported, and the run ends with the status of the first.
//
// Exit status: 0 success; -1 (255) usage; 1 the shape list does not open; 2, 4 a landmark file
// name does not end in ".pts"; 3 ModelRadius is not a finite positive number with a finite positive
// cut; 5 a shape list line does not end in ".pts"; 6 the landmark mesh cannot be read or lies off
// the unit sphere; 7 a shape's points or triangles cannot be read or do not cover the sphere; 8 an
// error of the optimisation, the resampling or a mesh (printed on standard output; the program
// then waits for one character on standard input); 9 the output landmark mesh cannot be read, lies
// off the unit sphere or has no triangles; 10 fewer than two shapes; 11 a feature
// file or the weights file cannot be read or is malformed; 12 a file cannot be written (the working
// directory included); 13 a shape's ".par" cannot be read or does not lie on the unit sphere.

#include "CorvandModelTypes.h"
#include "CorvandResultMesh.h"
#include "OutputFile.h"
#include "ShapeTextFile.h"
#include "WorkerThreads.h"
#include "itkConformalSphericalParameterizationFilter.h"
#include "itkMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIWriter.h"

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using corvand::CalculatorType;
using corvand::CostFunctionType;
using corvand::FeatureCalculatorType;
using corvand::IndexedMeshType;
using corvand::SphericalMeshType;
using LandmarkReaderType = itk::MeshASCIIReader<IndexedMeshType>;
using ShapeReaderType = itk::ParameterizedMeshASCIIReader<SphericalMeshType>;
using ShapeWriterType = itk::ParameterizedMeshASCIIWriter<SphericalMeshType>;
using ConformalFilterType = itk::ConformalSphericalParameterizationFilter<IndexedMeshType, SphericalMeshType>;

enum Status
{
  Success = 0,
  Usage = -1,
  ShapeListUnreadable = 1,
  LandmarkNameInvalid = 2,
  ModelRadiusInvalid = 3,
  OutputLandmarkNameInvalid = 4,
  ShapeNameInvalid = 5,
  LandmarksUnreadable = 6,
  ShapeUnreadable = 7,
  Failure = 8,
  OutputLandmarksUnreadable = 9,
  TooFewShapes = 10,
  FeaturesMalformed = 11,
  WriteFailed = 12,
  ParameterizationUnusable = 13
};

// Ends a run with a status other than 0 or 8.
struct Stop
{
  int status;
};

// A name in double quotes.
std::string
Quoted(const std::string & text)
{
  return "\"" + text + "\"";
}

struct Run
{
  std::vector<std::string> prefixes;
  std::string              landmarkPrefix;
  std::string              outputLandmarkPrefix;
  double                   modelSize = 0.0;
  bool                     features = false;
  std::vector<double>      weights;
};

// The problems found before the optimisation: each is reported on standard error (a shape's with
// that shape's messages, in shape order), and the run ends with the status of the first.
class Problems
{
public:
  void
  Add(int status)
  {
    if (m_First == Success)
      m_First = status;
  }

  // Takes over the problems found elsewhere, as if found here after those noted so far.
  void
  Add(const Problems & later)
  {
    this->Add(later.m_First);
  }

  // Ends the run when a problem was found.
  void
  StopIfAny() const
  {
    if (m_First != Success)
      throw Stop{ m_First };
  }

private:
  int m_First = Success;
};

// Reads a landmark mesh, its points put on the unit sphere; null, with the status noted, when it
// cannot be read or a point lies off the sphere by more than rounding (the resampling would look
// for it in no face, or move it there unasked).
IndexedMeshType::Pointer
ReadLandmarks(const std::string & prefix, int status, Problems & problems)
{
  auto reader = LandmarkReaderType::New();
  reader->SetFilePrefix(prefix);
  reader->SetPointsOnUnitSphere(true);
  std::cout << "Reading " << Quoted(prefix) << std::endl;
  reader->Update();
  if (reader->GetReadError())
  {
    std::cerr << "Unable to open " << Quoted(prefix) << "!" << std::endl << reader->GetErrorMessage() << std::endl;
    problems.Add(status);
    return nullptr;
  }
  IndexedMeshType::Pointer mesh = reader->GetOutput();
  mesh->DisconnectPipeline();
  return mesh;
}

// The results' landmarks, whose triangles every result takes: a mesh of points alone is refused.
IndexedMeshType::Pointer
ReadOutputLandmarks(const std::string & prefix, Problems & problems)
{
  IndexedMeshType::Pointer mesh = ReadLandmarks(prefix, OutputLandmarksUnreadable, problems);
  if (mesh && mesh->GetNumberOfFaces() == 0)
  {
    std::cerr << "The output landmarks " << Quoted(prefix) << " have no triangles (" << Quoted(prefix + ".fce")
              << " holds none); the result meshes take theirs from them!" << std::endl;
    problems.Add(OutputLandmarksUnreadable);
    return nullptr;
  }
  return mesh;
}

// The results go into the working directory: a small hidden file is written there and removed.
void
CheckWorkingDirectory(Problems & problems)
{
  const std::string probe = shape::TemporaryPathFor(corvand::ResultFileName(0));
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary);
    out << "Corvand\n";
    out.close();
    written = !out.fail();
  }
  const bool removed = std::remove(probe.c_str()) == 0;
  if (written && removed)
    return;
  std::error_code ec;
  const std::string folder = std::filesystem::current_path(ec).string();
  std::cerr << "Unable to write into the working directory " << Quoted(ec ? std::string(".") : folder)
            << ", where the results go!" << std::endl;
  problems.Add(WriteFailed);
}

// Reads shape files with the run's feature weights; their triangles must cover the sphere.
ShapeReaderType::Pointer
ShapeReader(const Run & run, const std::string & prefix)
{
  auto reader = ShapeReaderType::New();
  reader->SetFilePrefix(prefix);
  reader->SetSphereCoverRequired(true);
  reader->SetNumDims(static_cast<unsigned int>(run.weights.size()));
  for (unsigned int k = 0; k < run.weights.size(); ++k)
    reader->SetWeights(k, run.weights[k]);
  return reader;
}

void
FeaturesProblem(const std::string & prefix, const std::string & reason, std::ostream & err, Problems & problems)
{
  err << "Unable to read the features of " << Quoted(prefix) << ": " << reason << std::endl;
  problems.Add(FeaturesMalformed);
}

// A shape as read: its parameterised mesh, or, when it has no ".par", its plain mesh to be mapped
// and why the parameterised read failed.
struct Shape
{
  SphericalMeshType::Pointer parameterized;
  IndexedMeshType::Pointer   plain;
  std::string                reason;
};

void
ConformalNotice(const std::string & prefix, const std::string & reason, std::ostream & err)
{
  err << "Attempted generating conformal parametrization." << std::endl
      << "Check parametrization for: " << prefix << std::endl
      << reason << std::endl;
}

// Reads a shape. A shape without a ".par" is read as a plain mesh (with its features checked), for
// a conformal map made once every shape has been read; the problems of a shape are noted. What
// the read prints goes to `out` (standard output) and `err` (standard error) alone.
Shape
ReadShape(const Run & run, const std::string & prefix, std::ostream & out, std::ostream & err, Problems & problems)
{
  auto reader = ShapeReader(run, prefix);
  out << "Reading " << Quoted(prefix) << std::endl;
  reader->Update();
  if (!reader->GetReadError())
    return { reader->GetOutput(), nullptr, "" };

  switch (reader->GetReadFailure())
  {
    case ShapeReaderType::ReadFailure::Features:
      // A feature file that does not fit its shape is the user's to mend.
      FeaturesProblem(prefix, reader->GetErrorMessage(), err, problems);
      return {};
    case ShapeReaderType::ReadFailure::Parameterization:
      // A map that is there but cannot be used is never replaced: it may be the user's only copy.
      err << "Unable to use the parameterization of " << Quoted(prefix) << ": " << reader->GetErrorMessage()
          << std::endl;
      problems.Add(ParameterizationUnusable);
      return {};
    case ShapeReaderType::ReadFailure::Geometry:
    {
      std::error_code ec;
      if (std::filesystem::exists(std::filesystem::symlink_status(prefix + ".par", ec)))
      {
        err << "Unable to open " << Quoted(prefix) << "!" << std::endl << reader->GetErrorMessage() << std::endl;
        problems.Add(ShapeUnreadable);
        return {};
      }
      break;
    }
    default:
      break;
  }

  // No ".par": the shape gets a conformal one once every shape has been read.
  auto meshReader = LandmarkReaderType::New();
  meshReader->SetFilePrefix(prefix);
  meshReader->SetSphereCoverRequired(true);
  meshReader->Update();
  if (meshReader->GetReadError())
  {
    ConformalNotice(prefix, reader->GetErrorMessage(), err);
    err << "Unable to open " << Quoted(prefix) << "!" << std::endl << meshReader->GetErrorMessage() << std::endl;
    problems.Add(ShapeUnreadable);
    return {};
  }
  corvand::FeatureFile features;
  std::string problem;
  if (corvand::ReadFeatureFile(prefix + ".txt", meshReader->GetOutput()->GetNumberOfPoints(), features, problem) ==
      corvand::FeatureFileStatus::Malformed)
  {
    FeaturesProblem(prefix, problem, err, problems);
    return {};
  }
  IndexedMeshType::Pointer mesh = meshReader->GetOutput();
  mesh->DisconnectPipeline();
  return { nullptr, mesh, reader->GetErrorMessage() };
}

// A shape's read as it went: the shape, what the read printed on standard output and on standard
// error, its problems, and the exception that ended it, if one did.
struct ShapeRead
{
  Shape              shape;
  std::string        out;
  std::string        err;
  Problems           problems;
  std::exception_ptr failure;
};

// Reads every shape, one work item per shape on the shared threads. Each read prints into its own
// record; the records are then printed (each shape's standard output, then its standard error) and
// their problems noted in shape order, so that the messages and the status are those of reading
// the shapes one after the other, on any number of threads. An exception ends the reading after
// the messages of its shape, as it would have without the threads.
std::vector<Shape>
ReadShapes(const Run & run, Problems & problems)
{
  std::vector<ShapeRead> reads(run.prefixes.size());
  shape::WorkerThreads::Shared().Run(reads.size(), shape::DefaultThreadCount(), [&](std::size_t i) {
    ShapeRead & read = reads[i];
    std::ostringstream out, err;
    try
    {
      read.shape = ReadShape(run, run.prefixes[i], out, err, read.problems);
    }
    catch (...)
    {
      read.failure = std::current_exception();
    }
    read.out = out.str();
    read.err = err.str();
  });

  std::vector<Shape> shapes;
  shapes.reserve(reads.size());
  for (ShapeRead & read : reads)
  {
    std::cout << read.out << std::flush;
    std::cerr << read.err << std::flush;
    if (read.failure)
      std::rethrow_exception(read.failure);
    problems.Add(read.problems);
    shapes.push_back(std::move(read.shape));
  }
  return shapes;
}

// A conformal map for a shape without one, written as its ".par" (its points and triangles stay
// as the user gave them). The shape is then read again as written (with its features in a feature
// run), so that this run and every later one work on the same numbers.
SphericalMeshType::Pointer
ParameterizeShape(const Run & run, const std::string & prefix, const Shape & read)
{
  ConformalNotice(prefix, read.reason, std::cerr);
  std::cout << "Generating parameterization for " << Quoted(prefix) << "." << std::endl;
  auto conformal = ConformalFilterType::New();
  conformal->SetInput(read.plain);
  conformal->Update();
  SphericalMeshType::Pointer shape = conformal->GetOutput();

  std::cout << "Writing " << Quoted(prefix + ".par") << std::endl;
  auto writer = ShapeWriterType::New();
  writer->SetFilePrefix(prefix);
  writer->SetInput(shape);
  writer->ParameterizationOnlyOn();
  writer->Write();
  if (writer->GetWriteError())
    throw Stop{ WriteFailed };

  auto reader = ShapeReader(run, prefix);
  reader->Update();
  if (reader->GetReadError())
  {
    std::cerr << "Unable to read the parameterization written for " << Quoted(prefix) << ": "
              << reader->GetErrorMessage() << std::endl;
    throw Stop{ ParameterizationUnusable };
  }
  return reader->GetOutput();
}

template <typename TCalculator>
void
Optimize(const Run & run)
{
  const auto n = static_cast<unsigned int>(run.prefixes.size());

  // Everything the run needs, read and checked before the optimisation.
  Problems problems;
  IndexedMeshType::Pointer landmarks = ReadLandmarks(run.landmarkPrefix, LandmarksUnreadable, problems);
  IndexedMeshType::Pointer outputLandmarks = ReadOutputLandmarks(run.outputLandmarkPrefix, problems);
  CheckWorkingDirectory(problems);
  std::vector<Shape> shapes = ReadShapes(run, problems);
  problems.StopIfAny();
  for (unsigned int i = 0; i < n; ++i)
    if (!shapes[i].parameterized)
      shapes[i].parameterized = ParameterizeShape(run, run.prefixes[i], shapes[i]);

  auto cost = CostFunctionType::New();
  cost->SetVarianceCutForModelRadius(run.modelSize);
  auto calculator = TCalculator::New();
  calculator->SetCostFunction(cost);
  calculator->SetNumberOfInputs(n);
  calculator->SetLandmarks(landmarks);
  for (unsigned int i = 0; i < n; ++i)
    calculator->SetInput(i, shapes[i].parameterized);

  std::cout << std::endl << "Starting correspondence optimization with " << n << " shapes." << std::endl;
  calculator->Update();

  auto resampler = TCalculator::New();
  resampler->SetCostFunction(cost);
  resampler->SetNumberOfInputs(n);
  resampler->SetLandmarks(outputLandmarks);
  resampler->SetSupersampleOnly();
  for (unsigned int i = 0; i < n; ++i)
    resampler->SetInput(i, calculator->GetOutputParameterization(i));
  resampler->Update();

  corvand::ResultMeshWriter writer;
  for (unsigned int i = 0; i < n; ++i)
  {
    const std::string name = corvand::ResultFileName(i);
    std::cout << "Writing " << name << std::endl;
    std::string error;
    if (!writer.Write(resampler->GetOutputMesh(i), name, error))
    {
      std::cerr << "Unable to write " << Quoted(name) << ": " << error << std::endl;
      throw Stop{ WriteFailed };
    }
  }
}

// Status 8: the error as the library prints it, then one character from standard input.
int
Fail(const std::string & printout)
{
  std::cout << printout << std::endl;
  std::cin.get();
  return Failure;
}

int
Main(int argc, char * argv[])
{
  if (argc < 5)
  {
    std::cout << "Usage: " << argv[0] << " MeshListFile LandmarkFile ModelRadius OutputLandmarkFile WeightsFile"
              << std::endl;
    return Usage;
  }

  Run run;
  std::string badLine;
  const corvand::ShapeListStatus list = corvand::ReadShapeList(argv[1], run.prefixes, badLine);
  if (list == corvand::ShapeListStatus::CannotOpen)
  {
    std::cerr << "Unable to open shape list " << Quoted(argv[1]) << "!" << std::endl;
    return ShapeListUnreadable;
  }
  if (!corvand::SplitShapeFileName(argv[2], run.landmarkPrefix))
  {
    std::cerr << "Landmark file " << Quoted(argv[2]) << " has no valid extension!" << std::endl;
    return LandmarkNameInvalid;
  }
  run.modelSize = std::strtod(argv[3], nullptr);
  const double cut = (0.3 / run.modelSize) * (0.3 / run.modelSize);
  if (!(run.modelSize > 0.0) || !std::isfinite(run.modelSize) || !(cut > 0.0) || !std::isfinite(cut))
  {
    std::cerr << "Invalid ModelRadius!" << std::endl;
    return ModelRadiusInvalid;
  }
  if (!corvand::SplitShapeFileName(argv[4], run.outputLandmarkPrefix))
  {
    std::cerr << "Landmark file " << Quoted(argv[4]) << " has no valid extension!" << std::endl;
    return OutputLandmarkNameInvalid;
  }
  if (list == corvand::ShapeListStatus::BadName)
  {
    std::cerr << "Shape file " << Quoted(badLine) << " has no valid extension!" << std::endl;
    return ShapeNameInvalid;
  }
  if (run.prefixes.size() < 2)
  {
    std::cerr << "Shape list " << Quoted(argv[1]) << " names " << run.prefixes.size()
              << (run.prefixes.size() == 1 ? " shape" : " shapes") << "; a model needs at least two!" << std::endl;
    return TooFewShapes;
  }

  run.features = true;
  for (const std::string & prefix : run.prefixes)
    if (!std::ifstream(prefix + ".txt"))
    {
      run.features = false;
      break;
    }
  std::cout << (run.features ? "Has Features" : "Has NO Features") << std::endl;
  if (run.features && argc > 5)
  {
    std::string error;
    const corvand::WeightsFileStatus weights = corvand::ReadWeightsFile(argv[5], run.weights, error);
    if (weights == corvand::WeightsFileStatus::CannotOpen)
      error = Quoted(argv[5]) + " does not open";
    if (weights != corvand::WeightsFileStatus::Read)
    {
      std::cerr << "Unable to read the weights file " << Quoted(argv[5]) << ": " << error << std::endl;
      return FeaturesMalformed;
    }
  }

  try
  {
    if (run.features)
      Optimize<FeatureCalculatorType>(run);
    else
      Optimize<CalculatorType>(run);
  }
  catch (const Stop & stop)
  {
    return stop.status;
  }
  catch (const itk::ExceptionObject & e)
  {
    std::ostringstream printout;
    printout << e;
    return Fail(printout.str());
  }
  catch (const std::exception & e)
  {
    return Fail(e.what());
  }
  std::cout << std::endl << "Finished." << std::endl;
  return Success;
}

} // namespace

int
main(int argc, char * argv[])
{
  return Main(argc, argv);
}
