// The settings record of an output directory: the settings that made its outputs. The script
// skips a stage whose outputs exist, so a rerun with other settings would keep the old outputs
// and report success; a run whose changed settings feed outputs that exist is refused before
// anything runs.

#include "QuorraxComputation.h"

#include "CaseBaseName.h"
#include "OutputFile.h"
#include "QuorraxCaseOutputs.h"
#include "TextLine.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <map>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace
{

// The stages whose outputs a setting feeds, named as the pipeline window's Recompute choices.
enum Stage : unsigned
{
  PreProcessing = 1u << 0,
  Spindrel = 1u << 1,
  Vantrope = 1u << 2,
  MeanTemplate = 1u << 3,
  MeanVantrope = 1u << 4,
  QualityControls = 1u << 5,
  Montage = 1u << 6,
  Statistics = 1u << 7,
};

const struct
{
  Stage stage;
  const char* name;
  const char* folders;
} kStages[] = {
  { PreProcessing, "Pre-Processing", "Mesh/PostProcess" },
  { Spindrel, "Spindrel", "Mesh/KORVEL" },
  { Vantrope, "Vantrope", "Mesh/KORVEL, Template" },
  { MeanTemplate, "mean template", "Template" },
  { MeanVantrope, "Vantrope against the mean", "Mesh/KORVEL" },
  { QualityControls, "Quality Controls", "Mesh/KORVEL" },
  { Montage, "Montage", nullptr },
  { Statistics, "Statistics", nullptr },
};

// A stage and every stage that reads its outputs.
unsigned Downstream(Stage stage)
{
  switch (stage)
  {
    case PreProcessing:
      return PreProcessing | Downstream(Spindrel);
    case Spindrel:
      return Spindrel | Downstream(Vantrope);
    case Vantrope:
      return Vantrope | Downstream(MeanTemplate);
    case MeanTemplate:
      return MeanTemplate | MeanVantrope | QualityControls | Montage | Statistics;
    default:
      return stage;
  }
}

// One setting as the record holds it: its value as text, the stage it feeds, and the case it
// belongs to when it is a case's own input.
struct Setting
{
  std::string key;
  std::string value;
  Stage stage;
  std::string caseBase;  // empty: the setting feeds every case
};

std::string Real(double value)
{
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << value;
  return s.str();
}

// As the script writes the settings the programs read as integers.
std::string Whole(double value)
{
  if (std::isfinite(value) && std::fabs(value) < 9.0e15)
    return std::to_string(std::llround(value));
  return Real(value);
}

const char* const kCaseInput = "input of case ";
const char* const kCaseGroup = "group of case ";
const char* const kRecordName = "Quorrax_Settings.txt";

bool Exists(const std::string& path)
{
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

std::string QuorraxComputation::SettingsRecordPath() const
{
  return m_OutputDirectory + "/" + kRecordName;
}

namespace
{

// The settings of the study that feed outputs, in the order the record lists them.
std::vector<Setting> CurrentSettings(const QuorraxComputation& e)
{
  std::vector<Setting> s;
  s.push_back({ "spacing", Real(e.GetEnforcedSpaceX()) + "," + Real(e.GetEnforcedSpaceY()) + "," + Real(e.GetEnforcedSpaceZ()),
                PreProcessing, "" });
  s.push_back({ "label", e.GetLabelState() == 1 ? Whole(e.GetLabel()) : "none", PreProcessing, "" });
  s.push_back({ "Gaussian filtering",
                e.GetGaussianFilteringState() == 1
                  ? "variance " + Real(e.GetVarianceBoxX()) + "," + Real(e.GetVarianceBoxY()) + "," + Real(e.GetVarianceBoxZ())
                  : "off",
                PreProcessing, "" });
  s.push_back({ "iterations", Whole(e.GetNumberOfIterations()), Spindrel, "" });
  s.push_back({ "subdivision level", Whole(e.GetSubdivLevel()), Vantrope, "" });
  s.push_back({ "degree", Whole(e.GetKORVELDegree()), Vantrope, "" });
  const int flags[8] = { e.GetFinalFlipN(),  e.GetFinalFlipX(),  e.GetFinalFlipY(),  e.GetFinalFlipZ(),
                         e.GetFinalFlipXY(), e.GetFinalFlipYZ(), e.GetFinalFlipXZ(), e.GetFinalFlipXYZ() };
  const char* const flipNames[8] = { "none", "x", "y", "z", "xy", "yz", "xz", "xyz" };
  std::string flip;
  for (int i = 0; i < 8; ++i)
    if (flags[i] == 1)
      flip += (flip.empty() ? "" : ",") + std::string(flipNames[i]);
  s.push_back({ "final flip", flip.empty() ? "not set" : flip, Vantrope, "" });
  std::string templ = e.GetTemplateState() == 0 ? "the first case"
                      : e.GetTemplateState() == 1
                        ? std::string("flip ") + e.GetFlipTemplate() + ", registration " + e.GetRegTemplate()
                        : "state " + std::to_string(e.GetTemplateState());
  s.push_back({ "template", templ, Vantrope, "" });
  s.push_back({ "paraOut of the cases", std::to_string(e.GetParaOut1State() == 1), Vantrope, "" });
  s.push_back({ "paraOut of the template", std::to_string(e.GetParaOut1State() == 1 || e.GetParaOut2State() == 1),
                Vantrope, "" });
  s.push_back({ "mean as template", std::to_string(e.GetTemplateState() == 0 && e.GetTemplateMState() == 1),
                MeanTemplate, "" });
  s.push_back({ "permutations", Whole(e.GetNumberOfPermutations()), Statistics, "" });
  s.push_back({ "significance level", Real(e.GetSignLevel()), Statistics, "" });
  s.push_back({ "significance steps", Real(e.GetSignSteps()), Statistics, "" });
  for (int i = 0; i < e.GetDataNumber(); ++i)
  {
    const std::string path = e.GetNthDataListValue(i);
    const std::string base = shape::CaseBaseName(path);
    const int a = e.GetNthGroupAListValue(i), b = e.GetNthGroupBListValue(i);
    s.push_back({ kCaseInput + base, path, PreProcessing, base });
    s.push_back({ kCaseGroup + base, a == 1 && b == 1 ? "A and B" : a == 1 ? "A" : b == 1 ? "B" : "none", Statistics, "" });
    // The scale factors are in the mean template's list as in the statistics'.
    s.push_back({ "scale of case " + base, Real(e.GetNthScaleListValue(i)), MeanTemplate, "" });
  }
  return s;
}

struct Record
{
  bool present = false;
  std::string problem;
  std::vector<std::pair<std::string, std::string>> entries;  // in file order
  std::map<std::string, std::string> values;
};

Record ReadRecord(const std::string& path)
{
  Record r;
  if (!Exists(path))
    return r;
  r.present = true;
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    r.problem = "the settings record \"" + Parameters::PrintablePath(path) + "\" cannot be read";
    return r;
  }
  std::string line;
  int number = 0;
  while (shape::ReadTextLine(in, line))
  {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    const auto colon = line.find(": ");
    const std::string key = colon == std::string::npos ? std::string() : line.substr(0, colon);
    if (key.empty() || r.values.count(key))
    {
      r.problem = "the settings record \"" + Parameters::PrintablePath(path) + "\" is malformed (line " +
                  std::to_string(number) + ": " +
                  (key.empty() ? std::string("no \"name: value\"") : "\"" + Parameters::PrintablePath(key) + "\" twice") + ")";
      return r;
    }
    r.values[key] = line.substr(colon + 2);
    r.entries.emplace_back(key, line.substr(colon + 2));
  }
  if (in.bad())
    r.problem = "the settings record \"" + Parameters::PrintablePath(path) + "\" cannot be read to its end";
  return r;
}

} // namespace

std::vector<std::string> QuorraxComputation::SettingsConflicts(const std::vector<std::string>& goingAway) const
{
  std::vector<std::string> conflicts;
  std::error_code ec;
  if (m_OutputDirectory.empty() || !fs::is_directory(m_OutputDirectory, ec))
    return conflicts;
  const Record record = ReadRecord(this->SettingsRecordPath());
  if (!record.present)
    return conflicts;  // a study made before records were kept: the run starts one
  if (!record.problem.empty())
    return { record.problem + "; it tells which settings made the outputs of this folder. Delete it to start a new "
                              "record from this run's settings." };

  const std::string korvel = m_OutputDirectory + "/Mesh/KORVEL/";
  const std::string postProcess = m_OutputDirectory + "/Mesh/PostProcess/";
  const std::string templ = m_OutputDirectory + "/Template/";
  const std::string stats = this->RunStatsDirectory();
  const std::string pics = this->RunPicsDirectory();
  auto relative = [this](const std::string& folder) {
    std::string r = folder.substr(m_OutputDirectory.size() + 1);
    return r.empty() || r.back() != '/' ? r : r.substr(0, r.size() - 1);
  };

  std::set<std::string> gone;
  for (const auto& path : goingAway)
    gone.insert(fs::path(path).lexically_normal().string());
  auto going = [&gone](const std::string& path) { return gone.count(fs::path(path).lexically_normal().string()) > 0; };

  // The existing outputs of one stage (but those going away): of one case, or of every case of
  // the study.
  auto outputs = [&](Stage stage, const std::string& onlyCase) {
    std::vector<std::string> found;
    auto add = [&found, &going](const std::string& path) {
      if (Exists(path) && !going(path))
        found.push_back(path);
    };
    std::vector<std::string> bases;
    if (!onlyCase.empty())
      bases.push_back(onlyCase);
    else
      for (int i = 0; i < m_DataNumber; ++i)
        bases.push_back(shape::CaseBaseName(m_DataList[i]));
    for (const auto& b : bases)
    {
      switch (stage)
      {
        case PreProcessing:
          add(postProcess + b + "_pp.gipl.gz");
          break;
        case Spindrel:
          add(korvel + b + "_pp_surf.meta");
          add(korvel + b + "_pp_para.meta");
          break;
        case Vantrope:
          for (const char* suffix : quorraxoutputs::kExpansionSuffixes)
          {
            add(korvel + b + "_pp_surf" + suffix);
            add(templ + b + "_pp_surf" + suffix);  // the template, when made from this case
          }
          break;
        case MeanVantrope:
          for (const char* suffix : quorraxoutputs::kExpansionSuffixes)
            add(korvel + b + "_pp_surf_tMean" + suffix);
          break;
        case QualityControls:
          for (const char* suffix : quorraxoutputs::kSnapshotSuffixes)
            add(korvel + b + suffix);
          break;
        default:
          break;
      }
    }
    if (stage == MeanTemplate)
      found = FindFiles(templ, "meshList*");
    else if (stage == Montage)
      found = FindFiles(pics, "*");  // any file there and the script makes no montage
    else if (stage == Statistics && m_StudyState == 0 && CountFiles(stats, IsMeanMeshName) > 0)
      found = FindFiles(stats, "*");  // the script runs the statistics again only without a mean mesh
    found.erase(std::remove_if(found.begin(), found.end(), going), found.end());
    return found;
  };

  std::set<std::string> current;
  for (const Setting& s : CurrentSettings(*this))
  {
    current.insert(s.key);
    const auto old = record.values.find(s.key);
    if (old == record.values.end())
    {
      // A setting the record does not know: a case new to the study has no outputs to keep, and
      // a study setting the record lacks decides nothing. A case's membership of the statistics
      // is a change, though.
      if (s.stage != Statistics || s.key.rfind(kCaseGroup, 0) != 0)
        continue;
    }
    const std::string oldValue = old == record.values.end() ? "not in the study" : old->second;
    if (oldValue == s.value && old != record.values.end())
      continue;
    std::string concerned;
    int total = 0;
    const unsigned stages = Downstream(s.stage);
    for (const auto& st : kStages)
    {
      if (!(stages & st.stage))
        continue;
      // A case's own input feeds that case's outputs; the study's outputs are the study's.
      const bool perCase = st.stage != MeanTemplate && st.stage != Montage && st.stage != Statistics;
      const auto files = outputs(st.stage, perCase ? s.caseBase : std::string());
      if (files.empty())
        continue;
      total += static_cast<int>(files.size());
      const std::string folders = st.folders ? st.folders : relative(st.stage == Montage ? pics : stats);
      concerned += (concerned.empty() ? "" : ", ") + std::string(st.name) + " (" + std::to_string(files.size()) +
                   (files.size() == 1 ? " file in " : " files in ") + folders + ")";
    }
    if (total > 0)
      conflicts.push_back(s.key + ": " + oldValue + " → " + s.value + "; outputs made " +
                          (old == record.values.end() ? std::string("without this case") : "with " + oldValue) + ": " +
                          concerned);
  }
  // Cases that left the study: their outputs stay, but the statistics counted them.
  for (const auto& [key, value] : record.entries)
  {
    if (current.count(key) || key.rfind(kCaseGroup, 0) != 0 || value == "none")
      continue;
    const auto files = outputs(Statistics, std::string());
    if (!files.empty())
      conflicts.push_back(key + ": " + value + " → not in the study; outputs made with " + value + ": Statistics (" +
                          std::to_string(files.size()) + (files.size() == 1 ? " file in " : " files in ") +
                          relative(stats) + ")");
  }
  if (!conflicts.empty())
    conflicts.push_back("the outputs named above were made with the earlier settings (recorded in \"" +
                        PrintablePath(this->SettingsRecordPath()) +
                        "\"), and the pipeline keeps outputs that exist. To go on: recompute those stages in the "
                        "pipeline window (Recompute), delete those outputs, or give the study a new output folder.");
  return conflicts;
}

int QuorraxComputation::WriteSettingsRecord() const
{
  std::ostringstream text;
  text << "# The settings that made the outputs of this folder, written before each run of the pipeline.\n"
          "# A run whose settings differ for outputs that exist is refused: those outputs would be kept.\n";
  std::set<std::string> written;
  for (const Setting& s : CurrentSettings(*this))
  {
    text << s.key << ": " << s.value << "\n";
    written.insert(s.key);
  }
  // The inputs of cases no longer in the study: their outputs stay in the folder.
  const Record record = ReadRecord(this->SettingsRecordPath());
  for (const auto& [key, value] : record.entries)
    if (key.rfind(kCaseInput, 0) == 0 && !written.count(key))
      text << key << ": " << value << "\n";
  if (!shape::WriteTextFile(this->SettingsRecordPath(), text.str()))
  {
    std::cerr << "Error: cannot write the settings record \"" << PrintablePath(this->SettingsRecordPath()) << "\"."
              << std::endl;
    return 1;
  }
  return 0;
}
