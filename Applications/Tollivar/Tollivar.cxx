// Tollivar: permutation MANCOVA and simple correlations on correspondence meshes.
//
// Reads a mesh list file, writes the group means and their differences, tests every mesh point
// by permutation (group test or interaction test) and, on request, correlates one independent
// variable with the surface's displacement along the mean surface normal. All statistics live in
// TollivarCore; this file reads the command line and runs the stages in order.

#include "TollivarCore.h"

#include <tclap/CmdLine.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>

namespace
{

// Builds help text such as "Number of permutations to perform. (default: 10000)". The value is
// plain text, separate from the default handed to the TCLAP argument, so the two must be changed
// together or the help will disagree with the program.
std::string withDefault(const std::string& text, const std::string& value)
{
  return text + " (default: " + value + ")";
}

// Returns the exit status: 0 on success or after printing the XML description, 1 for refused
// options and for ITK or standard exceptions, the status carried by an Abort, and -4 when the
// statistics ran through but some result file was not written.
int run(int argc, char* argv[])
{
  using namespace tollivar;
  // Handled before TCLAP because infile is a required argument, so parsing a command line with
  // nothing but --xml would fail. The test looks at the first argument alone; in a later position
  // the switch is parsed like the others.
  if (argc > 1 && std::strcmp(argv[1], "--xml") == 0)
  {
    std::cout << GetXMLModuleDescription();
    return 0;
  }

  // Plain copies of the options, declared outside the try block because the TCLAP argument objects
  // are destroyed at its end while the values are needed by all later stages.
  std::string infile, outbase, processInformationAddress;
  int numPerms = 0, numGroupTypes = 0, numIndependent = 0, testColumn = 0;
  double significanceLevel = 0;
  bool writeZScores = false, volumes = false, interactionTest = false, simpleCorrs = false, parametric = false,
       scale = false, debug = false, useRoy = false, useWilks = false, useHotelling = false, usePillai = false,
       negative = false, positive = false, trend = false, echo = false, xml = false;
  try
  {
    std::string message = std::string("Description: ") + ModuleDescriptionSentence();
    if (std::strlen(ModuleContributor()) > 0)
      message += std::string("\nAuthor(s): ") + ModuleContributor();
    // Must be constructed before the arguments, since each one registers itself with cmd in its
    // constructor. TCLAP adds -h, --help, --version and --ignore_rest by itself, and a new option
    // that reuses a registered flag or name makes the constructor throw.
    TCLAP::CmdLine cmd(message, ' ', ModuleVersion());

    // Positional, so it is given without a flag. The empty default is never used for a missing
    // argument, because the argument is required.
    TCLAP::UnlabeledValueArg<std::string> infileArg(
      "infile", "File which contains all of the data to be analyzed. File is a list pointing to other data sources.",
      true, "", "std::string", cmd);
    TCLAP::ValueArg<std::string> outbaseArg(
      "o", "out", withDefault("All output files will have this as their base.", "statResult"), false, "statResult",
      "std::string", cmd);
    // The count also limits how small a p-value can get: p is (count + 1) / (numPerms + 1), so
    // 10000 permutations give at least 1/10001, about 0.0001.
    TCLAP::ValueArg<int> numPermsArg("n", "numPerms", withDefault("Number of permutations to perform.", "10000"),
                                     false, 10000, "int", cmd);
    TCLAP::ValueArg<int> numGroupTypesArg("g", "numGroupTypes",
                                          withDefault("Number of different classification types.", "1"), false, 1,
                                          "int", cmd);
    TCLAP::ValueArg<int> numIndependentArg(
      "i", "numIndependent",
      withDefault("Number of different independent variables associated with each subject.", "0"), false, 0, "int",
      cmd);
    // Counts from 0 among the independent variables in an interaction test, so with numIndependent
    // 2 the valid values are 0 and 1. BuildMancovaDesign refuses a larger one in that mode.
    TCLAP::ValueArg<int> testColumnArg(
      "t", "testColumn",
      withDefault("Which column of the data is being tested (0 based). If this is a standard 'Group Test', it will be "
                  "one of the group columns. If it is an 'Interaction Test', it will be one of the independent "
                  "variable columns.",
                  "0"),
      false, 0, "int", cmd);
    TCLAP::ValueArg<double> significanceArg(
      "p", "significanceLevel",
      withDefault("What cutoff of p-values is considered significant. Only affects the FDR corrected results.", "0.05"),
      false, 0.05, "double", cmd);
    // For this and the other switches the last constructor argument is the state when the switch
    // is absent; the "0" in the help text stands for that false.
    TCLAP::SwitchArg writeZScoresArg(
      "", "writeZScores",
      withDefault("Writes out the z-scores. Only uses group assignments from the first group column currently. "
                  "z-score of group A is computed with mean and standard deviation from group B and vice versa. "
                  "z-scores are output based on the projections on the mean surface normal as well as the "
                  "corresponding Mahalanobis distances (where no projection is performed).",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg volumesArg(
      "", "computeScaleFactorFromVolumes",
      withDefault("Reinterprets the scaling column values as volumes and compute the scaling factor from them. "
                  "WARNING: This is different from the traditional file format where these scaling were already "
                  "pre-computed.",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg interactionArg(
      "a", "interactionTest",
      withDefault("Instead of a group test, simply test for statistically significant interaction of the data with "
                  "a single independent variable.",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg simpleCorrsArg(
      "", "simpleCorrs",
      withDefault("Simple Spearman and Pearson correlations are computed, based on the normal to the average shape. "
                  "This option is only valid in interaction test mode.",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg parametricArg(
      "", "simpleCorrsParaP",
      withDefault("Computes the p-value parametrically for the simple correlation test.", "0"), cmd, false);
    // Acts in a different stage from --computeScaleFactorFromVolumes: that switch goes to the
    // reading of the list, this one to the loading of the meshes.
    TCLAP::SwitchArg scaleArg(
      "s", "scale",
      withDefault("Scale all point data by the cube-root of the scale factor found in the input file. This is "
                  "typically used for correcting differences such as varying intercranial volumes (ICV).",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg debugArg("d", "debug", withDefault("Outputs additional debugging information.", "0"), cmd, false);
    TCLAP::SwitchArg royArg("", "roy", withDefault("Uses Roy statistic for MANCOVA testing.", "0"), cmd, false);
    TCLAP::SwitchArg wilksArg("", "wilks", withDefault("Uses Wilks statistic for MANCOVA testing.", "0"), cmd, false);
    TCLAP::SwitchArg hotellingArg("", "hotelling", withDefault("Uses Hotelling statistic for MANCOVA testing.", "0"),
                                  cmd, false);
    TCLAP::SwitchArg pillaiArg("", "pillai", withDefault("Uses Pillai statistic for MANCOVA testing.", "0"), cmd,
                               false);
    TCLAP::SwitchArg negativeArg(
      "", "negativeCorrelation",
      withDefault("For the simple (non-MANCOVA) correlation, test for negative correlation. (Only works in "
                  "conjunction with parametric testing!)",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg positiveArg(
      "", "positiveCorrelation",
      withDefault("For the simple (non-MANCOVA) correlation, test for positive correlation.(Only works in "
                  "conjunction with parametric testing!)",
                  "0"),
      cmd, false);
    TCLAP::SwitchArg trendArg(
      "", "trendCorrelation",
      withDefault("For the simple (non-MANCOVA) correlation, test for correlation.", "0"), cmd, false);
    TCLAP::SwitchArg echoArg("", "echo", withDefault("Echo the command line arguments", "0"), cmd, false);
    TCLAP::SwitchArg xmlArg("", "xml", withDefault("Produce xml description of command line arguments", "0"), cmd,
                            false);
    TCLAP::ValueArg<std::string> processArg(
      "", "processinformationaddress",
      withDefault("Address of a structure to store process information (progress, abort, etc.).", "0"), false, "0",
      "std::string", cmd);

    // With TCLAP's default exception handling, parse itself prints the message and exits the
    // process for a bad argument, --help or --version. The catch below therefore mainly serves
    // errors thrown while the arguments are being registered.
    cmd.parse(argc, argv);

    infile = infileArg.getValue();
    outbase = outbaseArg.getValue();
    numPerms = numPermsArg.getValue();
    numGroupTypes = numGroupTypesArg.getValue();
    numIndependent = numIndependentArg.getValue();
    testColumn = testColumnArg.getValue();
    significanceLevel = significanceArg.getValue();
    writeZScores = writeZScoresArg.getValue();
    volumes = volumesArg.getValue();
    interactionTest = interactionArg.getValue();
    simpleCorrs = simpleCorrsArg.getValue();
    parametric = parametricArg.getValue();
    scale = scaleArg.getValue();
    debug = debugArg.getValue();
    useRoy = royArg.getValue();
    useWilks = wilksArg.getValue();
    useHotelling = hotellingArg.getValue();
    usePillai = pillaiArg.getValue();
    negative = negativeArg.getValue();
    positive = positiveArg.getValue();
    trend = trendArg.getValue();
    echo = echoArg.getValue();
    xml = xmlArg.getValue();
    processInformationAddress = processArg.getValue();
  }
  catch (const TCLAP::ArgException& e)
  {
    std::cerr << "error: " << e.error() << " for arg " << e.argId() << std::endl;
    return 1;
  }

  // Printed before the checks below, so a refused value still shows up as it was given. Some
  // labels differ from the option names: computeParametricP is --simpleCorrsParaP and
  // surfListScale is --scale. Switches print as 0 or 1.
  if (echo)
  {
    std::cout << "Command Line Arguments" << std::endl
              << "    infile: " << infile << std::endl
              << "    outbase: " << outbase << std::endl
              << "    numPerms: " << numPerms << std::endl
              << "    numGroupTypes: " << numGroupTypes << std::endl
              << "    numIndependent: " << numIndependent << std::endl
              << "    testColumn: " << testColumn << std::endl
              << "    significanceLevel: " << significanceLevel << std::endl
              << "    writeZScores: " << writeZScores << std::endl
              << "    computeScaleFactorFromVolumes: " << volumes << std::endl
              << "    interactionTest: " << interactionTest << std::endl
              << "    simpleCorrs: " << simpleCorrs << std::endl
              << "    computeParametricP: " << parametric << std::endl
              << "    surfListScale: " << scale << std::endl
              << "    debug: " << debug << std::endl
              << "    useRoy: " << useRoy << std::endl
              << "    useWilks: " << useWilks << std::endl
              << "    useHotelling: " << useHotelling << std::endl
              << "    usePillai: " << usePillai << std::endl
              << "    negativeCorrelation: " << negative << std::endl
              << "    positiveCorrelation: " << positive << std::endl
              << "    trendCorrelation: " << trend << std::endl
              << "    echoSwitch: " << echo << std::endl
              << "    xmlSwitch: " << xml << std::endl
              << "    processInformationAddressString: " << processInformationAddress << std::endl;
  }

  // Integer options are counts and indices: a negative value is refused, not wrapped around.
  {
    // These values are cast to unsigned further down, where -1 would turn into 4294967295 with
    // 32-bit integers. Zero passes here; BuildMancovaDesign refuses zero permutations and zero
    // group columns later, while zero independent variables is a valid group test.
    const std::pair<const char*, int> counts[] = {{"numPerms", numPerms},
                                                  {"numGroupTypes", numGroupTypes},
                                                  {"numIndependent", numIndependent},
                                                  {"testColumn", testColumn}};
    for (const auto& c : counts)
      if (c.second < 0)
      {
        std::cerr << "ERROR: --" << c.first << " must not be negative (given " << c.second << ")." << std::endl;
        return 1;
      }
  }

  // TCLAP makes sure that the argument is present, not that it has content, so an explicitly empty
  // string is caught here.
  if (infile.empty())
  {
    std::cout << " no input file specified " << std::endl;
    return 1;
  }
  std::cout << " input file specified: " << infile << std::endl;
  // Leaving out --out gives "statResult", so this applies just to an explicitly empty base. The
  // results then take the list file's path as their prefix.
  if (outbase.empty())
    outbase = infile;

  const unsigned K = static_cast<unsigned>(numIndependent);
  const unsigned G = static_cast<unsigned>(numGroupTypes);
  // Correlations need both switches; --simpleCorrs without --interactionTest has no effect. Tying
  // them together also means that testColumn has been checked against the independent variables
  // before it is used for a correlation.
  const bool correlations = simpleCorrs && interactionTest;

  MancovaOptions mancova;
  mancova.numGroupTypes = G;
  mancova.numIndependent = K;
  mancova.testColumn = static_cast<unsigned>(testColumn);
  mancova.numPerms = static_cast<unsigned>(numPerms);
  mancova.interactionTest = interactionTest;
  // When several statistics are selected the first in the order Roy, Hotelling, Pillai, Wilks
  // wins, so --wilks with --pillai runs Pillai. The messages printed before the test repeat this
  // order and must be changed with it.
  mancova.statisticType = useRoy ? Roy : useHotelling ? HotellingLawley : usePillai ? Pillai : useWilks ? Wilks : Roy;

  try
  {
    MeshList list;
    // The number of independent variables comes before the number of group columns. Both are
    // unsigned, so swapped arguments would still compile. The design built next is discarded: the
    // call is made for its checks, and doMANCOVATesting builds its own.
    load_MeshList_file(infile, K, G, list, volumes);
    // Every refusal of the design happens before anything is read or written.
    BuildMancovaDesign(mancova, list);

    MeshData meshes;
    load_Meshes(scale, list, K, meshes);

    // Started after the list and meshes are loaded, so the runtime reported at the end covers
    // computing and writing but not reading the input.
    const auto start = std::chrono::steady_clock::now();
    SurfaceProperties surface;
    compute_SurfaceProperties(list, meshes, surface);
    // One writer serves the whole run and keeps the tally of failed files that decides the exit
    // status at the end. Taking the last mesh path below needs a non-empty list; the design check
    // has already refused fewer than 2^G subjects with G at least 1.
    ResultWriter writer(outbase);
    // The mesh files written carry the last listed file's placement, identifier, name and colour.
    writer.SetMeshProperties(ReadMeshObject(list.meshPaths.back()));
    // Written before the permutations start, so the surface results are already out if a later
    // stage throws.
    write_SurfaceProperties(writer, surface, writeZScores, meshes, list);

    if (useRoy)
      std::cout << "Using Roy statistics." << std::endl;
    else if (useHotelling)
      std::cout << "Using Hotelling statistics." << std::endl;
    else if (usePillai)
      std::cout << "Using Pillai statistics." << std::endl;
    else if (useWilks)
      std::cout << "Using Wilks statistics." << std::endl;
    else
      std::cerr << "No statistic type selected, defaulting to Roy." << std::endl;
    std::cout << "Now running nonparametric tests:" << std::endl;

    // Shared by both tests: the MANCOVA draws from it first and the correlations carry on where it
    // stopped. The fixed seed makes equal runs repeat, but changing the number of permutations or
    // the order of the two tests also changes the permutations that the correlations see.
    PermutationSource source;
    MancovaResult mancovaResult;
    doMANCOVATesting(mancova, list, meshes, source, mancovaResult);
    // Copies the p-values into the vector type that the corrections and the writer take.
    const vnl_vector<double> rawP(mancovaResult.rawP.data(), static_cast<unsigned>(mancovaResult.rawP.size()));
    double threshold = 0;
    // For example, p-values 0.01, 0.02, 0.2 and 0.5 at level 0.05 are compared with 0.0125, 0.025,
    // 0.0375 and 0.05. The largest that passes is 0.02, which becomes the threshold, and the
    // corrected values are 0.025, 0.05, 0.5 and 1.25. Values above 1 can thus occur, and those up
    // to 0.05 mark the accepted points.
    const vnl_vector<double> fdrP = fdrCorrection(rawP, significanceLevel, threshold);
    std::cout << "fdr thresh (MANCOVA) is = " << threshold << std::endl;
    // Multiplies by the number of points, which interacts with the permutation count: with 1000
    // points and 10000 permutations the smallest possible result is 1000/10001, about 0.1, so no
    // point could reach 0.05.
    const vnl_vector<double> bonferroniP = bonferroniCorrection(rawP);
    writer.output_vector(rawP, std::string("_mancovaRawP") + ".txt", 1.0);
    writer.output_vector(fdrP, std::string("_mancovaFDRP") + ".txt", 1.0);
    writer.output_vector(bonferroniP, std::string("_mancovaBonferroniP") + ".txt", 1.0);
    // The corrected mean is a bare set of points, so the reference mesh is passed along with it.
    writer.write_Mesh(meshes.referenceMesh, mancovaResult.correctedMean, "_GLM_correctedMean.meta");

    if (correlations)
    {
      CorrelationOptions co;
      co.testColumn = mancova.testColumn;
      co.parametric = parametric;
      co.numPerms = mancova.numPerms;
      // As with the statistic, the first match wins: negative before positive before trend. The
      // type decides which tail the p-values count, not how the coefficients are computed.
      if (negative)
        co.correlationType = NegativeCorrelation;
      else if (positive)
        co.correlationType = PositiveCorrelation;
      else if (trend)
        co.correlationType = TrendCorrelation;
      else
      {
        std::cerr << "No correlation type selected, defaulting to trend (=two-tail)." << std::endl;
        co.correlationType = TrendCorrelation;
      }
      std::cout << "Using uncorrected mean for the simple correlation test." << std::endl;
      CorrelationResults cr;
      // Takes the normals and mean from surface, not the corrected mean of the MANCOVA, so
      // compute_SurfaceProperties must have run first.
      do_ScalarInteractionTest(co, list, meshes, surface, source, cr);

      // Points into cr, which has to stay alive and unmoved while the table is used. Each suffix
      // is a stem without an extension, because the loop appends "Bonferroni.txt" or "FDR.txt".
      const struct
      {
        const vnl_vector<double>* p;
        const char* label;
        const char* suffix;
      } corrected[] = {
        {&cr.pearsonDistP, "fdr thresh (Pearson distance) is = ", "_normDistProjectionsPearsonPval"},
        {&cr.pearsonProjP, "fdr thresh (Pearson projection) is = ", "_normProjectionsPearsonPval"},
        {&cr.spearmanDistP, "fdr thresh (Spearman distance) is = ", "_normDistProjectionsSpearmanPval"},
        {&cr.spearmanProjP, "fdr thresh (Spearman projection) is = ", "_normProjectionsSpearmanPval"},
      };
      for (const auto& c : corrected)
      {
        // Each of the four sets is corrected on its own, over its mesh points; nothing corrects
        // for having run four tests.
        const vnl_vector<double> bonferroni = bonferroniCorrection(*c.p);
        double t = 0;
        const vnl_vector<double> fdr = fdrCorrection(*c.p, significanceLevel, t);
        std::cout << c.label << t << std::endl;
        writer.output_vector(bonferroni, std::string(c.suffix) + "Bonferroni.txt", 1.0);
        writer.output_vector(fdr, std::string(c.suffix) + "FDR.txt", 1.0);
      }
      // The coefficients and uncorrected p-values. The p-value names share their stems with the
      // table above, so "_normProjectionsPearsonPval.txt" lies next to
      // "_normProjectionsPearsonPvalFDR.txt"; rename them together.
      writer.output_vector(cr.spearmanProj, "_normProjectionsSpearman.txt");
      writer.output_vector(cr.spearmanDist, "_normDistProjectionsSpearman.txt");
      writer.output_vector(cr.spearmanProjP, "_normProjectionsSpearmanPval.txt", 1.0);
      writer.output_vector(cr.spearmanDistP, "_normDistProjectionsSpearmanPval.txt", 1.0);
      writer.output_vector(cr.pearsonProj, "_normProjectionsPearson.txt");
      writer.output_vector(cr.pearsonDist, "_normDistProjectionsPearson.txt");
      writer.output_vector(cr.pearsonProjP, "_normProjectionsPearsonPval.txt", 1.0);
      writer.output_vector(cr.pearsonDistP, "_normDistProjectionsPearsonPval.txt", 1.0);
    }

    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Rounded to whole seconds before the split into minutes, so 119.7 seconds reads as 2 minutes
    // and 0 seconds rather than 1 minute and 60 seconds.
    const long s = std::lround(elapsed);
    std::cout << "Runtime was " << s / 60 << " minute(s) and " << s % 60 << " second(s)." << std::endl;

    // Checked once, after all results have been attempted. On POSIX systems the calling process
    // sees the status -4 as 252.
    if (writer.Failures() > 0)
    {
      std::cerr << "ERROR: " << writer.Failures() << " result file(s) could not be written." << std::endl;
      return -4;
    }
  }
  catch (const Abort& a)
  {
    // Nothing is printed here because the message was already written where the Abort was thrown.
    return a.Status();
  }
  catch (const itk::ExceptionObject& e)
  {
    // itk::ExceptionObject derives from std::exception, so this handler has to stand before the
    // general one to be reached.
    std::cerr << e << std::endl;
    return 1;
  }
  catch (const std::exception& e)
  {
    std::cerr << "ERROR: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}

} // namespace

int main(int argc, char* argv[])
{
  return run(argc, argv);
}
