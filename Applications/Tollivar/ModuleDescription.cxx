/*
 * Produces the XML text that describes the program's command-line parameters. A table inside
 * build() holds one row per option, and a loop turns each row into an XML element, between a fixed
 * header and footer. The three small functions for description, version and contributor supply
 * header values and can also be called on their own. GetXMLModuleDescription() builds the text
 * once and hands out a pointer to it.
 */
#include "TollivarCore.h"

#include <sstream>
#include <string>

namespace tollivar
{

namespace
{

// Each input character is looked at once, so the ampersand of an inserted entity is not escaped
// again. Quotes pass unchanged, which is enough for text between tags but not for an attribute
// value.
std::string escape(const std::string& text)
{
  std::string out;
  for (char c : text)
    switch (c)
    {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  return out;
}

// Rows are filled by position and all the fields share one type, so swapping two strings compiles
// without complaint and only shows in the XML. The fields without a null remark must be set,
// because build() uses them unchecked.
struct Parameter
{
  // Becomes the element's own tag, opening and closing, so it must be a valid XML name.
  const char* kind;
  const char* name;
  const char* label;       // null: no label element
  const char* shortFlag;   // null: none
  const char* longFlag;
  // Written without escaping, like the name, the flags and the limits; a value with '<' or '&'
  // would break the document. Only label and description go through escape().
  const char* defaultValue;
  const char* description;
  // These three are independent of each other: one set value is enough to produce a constraints
  // block, which then holds just the ones that are set.
  const char* minimum;     // null: no constraints
  const char* maximum;
  const char* step;
};

// Assembles the document in output order: header, the input file, the table rows, footer.
std::string build()
{
  // This text and the four after it serve as both label and description of their rows, so an edit
  // changes both places.
  const char* testColumn = "Which column of the data is being tested (0 based). If this is a standard \"Group Test\", it "
                           "will be one of the group columns. If it is an \"Interaction Test\", it will be one of the "
                           "independent variable columns.";
  const char* significance =
    "What cutoff of p-values is considered significant. Only affects the FDR corrected results.";
  const char* interaction = "Instead of a group test, simply test for statistically significant interaction of the data "
                            "with a single independent variable.";
  const char* scale = "Scale all point data by the cube-root of the scale factor found in the input file. This is "
                      "typically used for correcting differences such as varying intercranial volumes (ICV).";
  const char* debug = "Outputs additional debugging information.";
  // The order of the rows is the order of the elements in the XML. A name and its long flag may
  // differ, as with surfListScale and --scale or computeParametricP and --simpleCorrsParaP, so
  // renaming one calls for a look at the other. Booleans carry "false" as their default and no
  // limits.
  const Parameter parameters[] = {
    {"string", "outbase", "Name base for output files", "o", "--out", "statResult",
     "All output files will have this as their base.", nullptr, nullptr, nullptr},
    {"integer", "numPerms", "Number of permutations to perform.", "n", "--numPerms", "10000",
     "Number of permutations to perform.", "1", nullptr, "1"},
    {"integer", "numGroupTypes", "Number of different classification types.", "g", "--numGroupTypes", "1",
     "Number of different classification types.", "1", nullptr, "1"},
    {"integer", "numIndependent", "Number of different independent variables associated with each subject.", "i",
     "--numIndependent", "0", "Number of different independent variables associated with each subject.", "0", nullptr,
     "1"},
    {"integer", "testColumn", testColumn, "t", "--testColumn", "0", testColumn, "0", nullptr, "1"},
    {"double", "significanceLevel", significance, "p", "--significanceLevel", "0.05", significance, "0", "1", ".001"},
    {"boolean", "writeZScores", nullptr, nullptr, "--writeZScores", "false",
     "Writes out the z-scores. Only uses group assignments from the first group column currently. z-score of group A "
     "is computed with mean and standard deviation from group B and vice versa. z-scores are output based on the "
     "projections on the mean surface normal as well as the corresponding Mahalanobis distances (where no projection "
     "is performed).",
     nullptr, nullptr, nullptr},
    {"boolean", "computeScaleFactorFromVolumes", "Compute scale factor from volumes.", nullptr,
     "--computeScaleFactorFromVolumes", "false",
     "Reinterprets the scaling column values as volumes and compute the scaling factor from them. WARNING: This is "
     "different from the traditional file format where these scaling were already pre-computed.",
     nullptr, nullptr, nullptr},
    {"boolean", "interactionTest", interaction, "a", "--interactionTest", "false", interaction, nullptr, nullptr,
     nullptr},
    {"boolean", "simpleCorrs", "Simple correlations (Spearman, Pearson).", nullptr, "--simpleCorrs", "false",
     "Simple Spearman and Pearson correlations are computed, based on the normal to the average shape. This option "
     "is only valid in interaction test mode.",
     nullptr, nullptr, nullptr},
    {"boolean", "computeParametricP", "Simple corr: Parametric p-value.", nullptr, "--simpleCorrsParaP", "false",
     "Computes the p-value parametrically for the simple correlation test.", nullptr, nullptr, nullptr},
    {"boolean", "surfListScale", scale, "s", "--scale", "false", scale, nullptr, nullptr, nullptr},
    {"boolean", "debug", debug, "d", "--debug", "false", debug, nullptr, nullptr, nullptr},
    {"boolean", "useRoy", "Roy statistics.", nullptr, "--roy", "false", "Uses Roy statistic for MANCOVA testing.",
     nullptr, nullptr, nullptr},
    {"boolean", "useWilks", "Wilks statistics.", nullptr, "--wilks", "false", "Uses Wilks statistic for MANCOVA testing.",
     nullptr, nullptr, nullptr},
    {"boolean", "useHotelling", "Hotelling statistics.", nullptr, "--hotelling", "false",
     "Uses Hotelling statistic for MANCOVA testing.", nullptr, nullptr, nullptr},
    {"boolean", "usePillai", "Pillai statistics.", nullptr, "--pillai", "false",
     "Uses Pillai statistic for MANCOVA testing.", nullptr, nullptr, nullptr},
    {"boolean", "negativeCorrelation", "Negative correlation.", nullptr, "--negativeCorrelation", "false",
     "For the simple (non-MANCOVA) correlation, test for negative correlation. (Only works in conjunction with "
     "parametric testing!)",
     nullptr, nullptr, nullptr},
    {"boolean", "positiveCorrelation", "Positive correlation.", nullptr, "--positiveCorrelation", "false",
     "For the simple (non-MANCOVA) correlation, test for positive correlation.(Only works in conjunction with "
     "parametric testing!)",
     nullptr, nullptr, nullptr},
    {"boolean", "trendCorrelation", "Trend correlation.", nullptr, "--trendCorrelation", "false",
     "For the simple (non-MANCOVA) correlation, test for correlation.", nullptr, nullptr, nullptr},
  };

  // The infile entry is written by hand because it needs a channel and an index, for which
  // Parameter has no fields. It has no flag: index 1 makes it a positional argument.
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    << "<executable>\n"
    << "  <category>Statistics</category>\n"
    << "  <title>MANCOVA Quorrax</title>\n"
    << "  <description>" << escape(ModuleDescriptionSentence()) << "</description>\n"
    << "  <version>" << ModuleVersion() << "</version>\n"
    << "  <documentation-url></documentation-url>\n"
    << "  <license></license>\n"
    << "  <contributor>" << escape(ModuleContributor()) << "</contributor>\n"
    << "\n"
    << "  <parameters>\n"
    << "    <label>Analysis Parameters</label>\n"
    << "    <description>Parameters of the group test or interaction test and of the simple correlations."
       "</description>\n"
    << "    <file>\n"
    << "      <name>infile</name>\n"
    << "      <label>Input File</label>\n"
    << "      <channel>input</channel>\n"
    << "      <index>1</index>\n"
    << "      <description>File which contains all of the data to be analyzed. File is a list pointing to other data "
       "sources.</description>\n"
    << "    </file>\n";
  for (const auto& p : parameters)
  {
    x << "    <" << p.kind << ">\n";
    x << "      <name>" << p.name << "</name>\n";
    // A null label drops the whole element instead of writing an empty one; writeZScores is the
    // row that uses this.
    if (p.label != nullptr)
      x << "      <label>" << escape(p.label) << "</label>\n";
    if (p.shortFlag != nullptr)
      x << "      <flag>" << p.shortFlag << "</flag>\n";
    x << "      <longflag>" << p.longFlag << "</longflag>\n";
    x << "      <description>" << escape(p.description) << "</description>\n";
    x << "      <default>" << p.defaultValue << "</default>\n";
    // For numPerms, with minimum "1", no maximum and step "1", the block holds two elements. Rows
    // with three nulls get no block at all, so no empty constraints element appears.
    if (p.minimum != nullptr || p.maximum != nullptr || p.step != nullptr)
    {
      x << "      <constraints>\n";
      if (p.minimum != nullptr)
        x << "        <minimum>" << p.minimum << "</minimum>\n";
      if (p.maximum != nullptr)
        x << "        <maximum>" << p.maximum << "</maximum>\n";
      if (p.step != nullptr)
        x << "        <step>" << p.step << "</step>\n";
      x << "      </constraints>\n";
    }
    x << "    </" << p.kind << ">\n";
  }
  x << "  </parameters>\n"
    << "\n"
    << "</executable>\n"
    << "\n";
  return x.str();
}

} // namespace

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* ModuleDescriptionSentence()
{
  return "Tests correspondence meshes point by point for group differences and correlations with permutation "
         "statistics.";
}

// Goes into the XML without escape(), so the text has to stay free of '<' and '&'.
const char* ModuleVersion()
{
  return "0.0.1.$Revision: 1.5 $(alpha)";
}

// build() escapes this value, so markup characters in it do no harm to the document.
const char* ModuleContributor()
{
  return TOLLIVAR_CONTRIBUTOR;
}

// The text belongs to this function; callers must neither free nor change it.
const char* GetXMLModuleDescription()
{
  // Being static, the string outlives the call; with a plain local the returned pointer would
  // dangle. Initialisation happens on the first call, and the language guarantees that concurrent
  // first calls build it once.
  static const std::string description = build();
  return description.c_str();
}

} // namespace tollivar
