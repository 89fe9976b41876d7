// Corvand: optimises the correspondence of a population of parameterised shapes by minimum
// description length, then samples every optimised shape at the points of a second landmark mesh
// and writes one Meta mesh file per shape, "result%03i.meta", into the working directory.
//
//   Corvand MeshListFile LandmarkFile ModelRadius OutputLandmarkFile [WeightsFile]
//
// MeshListFile names one shape per line by its ".pts" file; each shape prefix p comes as p.pts,
// p.fce and p.par, and optionally the features p.txt (used when every shape has them, weighted by
// WeightsFile). A shape without a readable p.par gets a conformal one, written beside it.
// LandmarkFile (the model's landmarks) and OutputLandmarkFile (the results' landmarks) are ".pts"
// files of unit-sphere directions with their ".fce" triangles. ModelRadius sets the cost's
// variance cut to (0.3 / ModelRadius)^2.
//
// Exit status: 0 success; -1 (255) usage; 1 the shape list does not open; 2, 4 a landmark file
// name does not end in ".pts"; 3 ModelRadius is not a finite positive number with a finite positive
// cut; 5 a shape list line does not end in ".pts"; 6, 9 a landmark mesh cannot be read; 7 a
// shape and its plain mesh cannot be read; 8 an error of the optimisation, the resampling or a
// mesh (printed on standard output; the program then waits for one character on standard input);
// 10 fewer than two shapes; 11 a feature file or the weights file is malformed; 12 a file cannot
// be written.

#include "CorvandModelTypes.h"
#include "CorvandResultMesh.h"
#include "ShapeTextFile.h"
#include "itkConformalSphericalParameterizationFilter.h"
#include "itkMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIReader.h"
#include "itkParameterizedMeshASCIIWriter.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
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
  WriteFailed = 12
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

// Reads a landmark mesh; the status when it cannot be read.
IndexedMeshType::Pointer
ReadLandmarks(const std::string & prefix, int status)
{
  auto reader = LandmarkReaderType::New();
  reader->SetFilePrefix(prefix);
  std::cout << "Reading " << Quoted(prefix) << std::endl;
  reader->Update();
  if (reader->GetReadError())
  {
    std::cerr << "Unable to open " << Quoted(prefix) << "!" << std::endl << reader->GetErrorMessage() << std::endl;
    throw Stop{ status };
  }
  IndexedMeshType::Pointer mesh = reader->GetOutput();
  mesh->DisconnectPipeline();
  return mesh;
}

// Reads shape files with the run's feature weights.
ShapeReaderType::Pointer
ShapeReader(const Run & run, const std::string & prefix)
{
  auto reader = ShapeReaderType::New();
  reader->SetFilePrefix(prefix);
  reader->SetNumDims(static_cast<unsigned int>(run.weights.size()));
  for (unsigned int k = 0; k < run.weights.size(); ++k)
    reader->SetWeights(k, run.weights[k]);
  return reader;
}

[[noreturn]] void
StopOnFeatures(const std::string & prefix, const std::string & reason)
{
  std::cerr << "Unable to read the features of " << Quoted(prefix) << ": " << reason << std::endl;
  throw Stop{ FeaturesMalformed };
}

// A shape without a readable spherical map gets a conformal one, written under its prefix. The
// shape is then read again as written (with its features in a feature run), so that this run and
// every later one work on the same numbers.
SphericalMeshType::Pointer
ParameterizeShape(const Run & run, const std::string & prefix, const std::string & reason)
{
  std::cerr << "Attempted generating conformal parametrization." << std::endl
            << "Check parametrization for: " << prefix << std::endl
            << reason << std::endl;
  auto meshReader = LandmarkReaderType::New();
  meshReader->SetFilePrefix(prefix);
  meshReader->Update();
  if (meshReader->GetReadError())
  {
    std::cerr << "Unable to open " << Quoted(prefix) << "!" << std::endl << meshReader->GetErrorMessage() << std::endl;
    throw Stop{ ShapeUnreadable };
  }
  // A feature file that does not fit the shape stops the run before anything is written.
  corvand::FeatureFile features;
  std::string problem;
  if (corvand::ReadFeatureFile(prefix + ".txt", meshReader->GetOutput()->GetNumberOfPoints(), features, problem) ==
      corvand::FeatureFileStatus::Malformed)
    StopOnFeatures(prefix, problem);

  std::cout << "Generating parameterization for " << Quoted(prefix) << "." << std::endl;
  auto conformal = ConformalFilterType::New();
  conformal->SetInput(meshReader->GetOutput());
  conformal->Update();
  SphericalMeshType::Pointer shape = conformal->GetOutput();

  std::cout << "Writing " << Quoted(prefix + ".par") << std::endl;
  auto writer = ShapeWriterType::New();
  writer->SetFilePrefix(prefix);
  writer->SetInput(shape);
  writer->Write();
  if (writer->GetWriteError())
    throw Stop{ WriteFailed };

  auto reader = ShapeReader(run, prefix);
  reader->Update();
  if (reader->GetReadError())
  {
    if (reader->GetReadFailure() == ShapeReaderType::ReadFailure::Features)
      StopOnFeatures(prefix, reader->GetErrorMessage());
    std::cerr << "Unable to read the parameterization written for " << Quoted(prefix) << ": "
              << reader->GetErrorMessage() << std::endl;
    throw Stop{ ShapeUnreadable };
  }
  return reader->GetOutput();
}

// Shape i as the calculator takes it.
SphericalMeshType::Pointer
ReadShape(const Run & run, const std::string & prefix)
{
  auto reader = ShapeReader(run, prefix);
  std::cout << "Reading " << Quoted(prefix) << std::endl;
  reader->Update();
  if (!reader->GetReadError())
    return reader->GetOutput();
  // A feature file that does not fit its shape is the user's to mend: the shape's own files are
  // left as they are.
  if (reader->GetReadFailure() == ShapeReaderType::ReadFailure::Features)
    StopOnFeatures(prefix, reader->GetErrorMessage());
  return ParameterizeShape(run, prefix, reader->GetErrorMessage());
}

template <typename TCalculator>
void
Optimize(const Run & run)
{
  const auto n = static_cast<unsigned int>(run.prefixes.size());
  auto cost = CostFunctionType::New();
  cost->SetVarianceCutForModelRadius(run.modelSize);
  auto calculator = TCalculator::New();
  calculator->SetCostFunction(cost);
  calculator->SetNumberOfInputs(n);

  calculator->SetLandmarks(ReadLandmarks(run.landmarkPrefix, LandmarksUnreadable));
  // The results' landmarks are read before the optimisation, which may run for hours.
  IndexedMeshType::Pointer outputLandmarks = ReadLandmarks(run.outputLandmarkPrefix, OutputLandmarksUnreadable);
  for (unsigned int i = 0; i < n; ++i)
    calculator->SetInput(i, ReadShape(run, run.prefixes[i]));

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
    if (corvand::ReadWeightsFile(argv[5], run.weights, error) == corvand::WeightsFileStatus::Malformed)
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
