// The settings record of an output directory: the settings that made its outputs. The script
// skips a stage whose outputs exist, so a rerun with other settings would keep the old outputs
// and report success; a run whose changed settings feed outputs that exist is refused before
// anything runs.

#include "QuorraxComputation.h"

#include "CaseBaseName.h"
#include "OutputFile.h"
#include "QuorraxCaseOutputs.h"
#include "NumberText.h"
#include "TextLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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
  // What keeps the record from vouching for the outputs: lines it cannot hold, settings it lacks.
  std::vector<std::string> problems;
  std::vector<std::pair<std::string, std::string>> entries;  // the well-formed ones, in file order
  std::map<std::string, std::string> values;
};

const char* const kCaseScale = "scale of case ";

bool IsReal(const std::string& text)
{
  double x = 0;
  return shape::ParseWholeReal(text, x);
}

bool IsInteger(const std::string& text)
{
  long long x = 0;
  return shape::ParseWholeInteger(text, x);
}

// Texts separated by ",".
std::vector<std::string> Split(const std::string& text)
{
  std::vector<std::string> parts;
  std::string::size_type from = 0;
  for (auto comma = text.find(','); ; comma = text.find(',', from))
  {
    parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos)
      return parts;
    from = comma + 1;
  }
}

bool IsRealTriple(const std::string& text)
{
  const auto parts = Split(text);
  return parts.size() == 3 && IsReal(parts[0]) && IsReal(parts[1]) && IsReal(parts[2]);
}

// Whether a value has the form the record writes for its setting (CurrentSettings).
bool StudyValueWellFormed(const std::string& key, const std::string& value)
{
  if (key == "spacing")
    return IsRealTriple(value);
  if (key == "label")
    return value == "none" || IsInteger(value);
  if (key == "Gaussian filtering")
    return value == "off" || (value.rfind("variance ", 0) == 0 && IsRealTriple(value.substr(9)));
  if (key == "iterations" || key == "subdivision level" || key == "degree" || key == "permutations")
    return IsInteger(value);
  if (key == "final flip")
  {
    if (value == "not set")
      return true;
    static const std::set<std::string> names = { "none", "x", "y", "z", "xy", "yz", "xz", "xyz" };
    for (const auto& part : Split(value))
      if (!names.count(part))
        return false;
    return true;
  }
  if (key == "template")
    return value == "the first case" ||
           (value.rfind("flip ", 0) == 0 && value.find(", registration ") != std::string::npos) ||
           (value.rfind("state ", 0) == 0 && IsInteger(value.substr(6)));
  if (key == "paraOut of the cases" || key == "paraOut of the template" || key == "mean as template")
    return value == "0" || value == "1";
  if (key == "significance level" || key == "significance steps")
    return IsReal(value);
  return false;
}

// The study's settings in the record, each exactly once.
const char* const kRecordedStudySettings[] = { "spacing",
                                               "label",
                                               "Gaussian filtering",
                                               "iterations",
                                               "subdivision level",
                                               "degree",
                                               "final flip",
                                               "template",
                                               "paraOut of the cases",
                                               "paraOut of the template",
                                               "mean as template",
                                               "permutations",
                                               "significance level",
                                               "significance steps" };

// Reads the record strictly: every line "key: value" with a key of the record's format and a
// value of its setting's form; every study setting exactly once; a case's group and scale
// together and with the case's input (a case that left the study keeps only its input). Blank
// lines and lines starting with "#" are comments.
Record ReadRecord(const std::string& path)
{
  Record r;
  if (!Exists(path))
    return r;
  r.present = true;
  std::ifstream in(path, std::ios::binary);
  if (!in)
  {
    r.problems.push_back("it cannot be read");
    return r;
  }
  std::string line;
  int number = 0;
  std::map<std::string, int> seen;  // key: its line
  std::map<std::string, std::array<int, 3>> cases;  // base name: lines of its input, group, scale
  while (shape::ReadTextLine(in, line))
  {
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const auto colon = line.find(": ");
    if (colon == std::string::npos || colon == 0)
    {
      r.problems.push_back(at + "\"" + Parameters::PrintablePath(line) + "\" is not \"name: value\"");
      continue;
    }
    const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
    const std::string shown = "\"" + Parameters::PrintablePath(key) + "\"";
    if (seen.count(key))
    {
      r.problems.push_back(at + shown + " twice (first on line " + std::to_string(seen[key]) + ")");
      continue;
    }
    seen[key] = number;
    bool wellFormed = false;
    bool known = true;
    int caseField = -1;
    std::string base;
    const char* const caseFields[] = { kCaseInput, kCaseGroup, kCaseScale };
    for (int f = 0; f < 3; ++f)
      if (key.rfind(caseFields[f], 0) == 0 && key.size() > std::strlen(caseFields[f]))
      {
        caseField = f;
        base = key.substr(std::strlen(caseFields[f]));
      }
    if (caseField == 0)
      wellFormed = !value.empty() && shape::CaseBaseName(value) == base;
    else if (caseField == 1)
      wellFormed = value == "A" || value == "B" || value == "A and B" || value == "none";
    else if (caseField == 2)
      wellFormed = IsReal(value);
    else
    {
      known = std::find(std::begin(kRecordedStudySettings), std::end(kRecordedStudySettings), key) !=
              std::end(kRecordedStudySettings);
      wellFormed = known && StudyValueWellFormed(key, value);
    }
    if (!known)
    {
      r.problems.push_back(at + "the setting " + shown + " is not one the record holds");
      continue;
    }
    if (caseField >= 0)
      cases[base][caseField] = number;
    if (!wellFormed)
    {
      r.problems.push_back(at + "the value \"" + Parameters::PrintablePath(value) + "\" of " + shown +
                           " is not one the record writes");
      continue;
    }
    r.values[key] = value;
    r.entries.emplace_back(key, value);
  }
  if (in.bad())
    r.problems.push_back("it cannot be read to its end");
  for (const char* key : kRecordedStudySettings)
    if (!seen.count(key))
      r.problems.push_back("the setting \"" + std::string(key) + "\" is missing");
  for (const auto& [base, lines] : cases)
  {
    const std::string shown = "\"" + Parameters::PrintablePath(base) + "\"";
    if (lines[0] == 0)
      r.problems.push_back("the input of case " + shown + " is missing");
    if ((lines[1] == 0) != (lines[2] == 0))
      r.problems.push_back(std::string("the ") + (lines[1] == 0 ? "group" : "scale") + " of case " + shown +
                           " is missing");
  }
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

  // The outputs of the given stages that the run would keep, by stage: "Vantrope (10 files in
  // Mesh/KORVEL, Template), Statistics (2 files in Stats)"; their number in total.
  auto concernedBy = [&](unsigned stages, const std::string& caseBase, int& total) {
    std::string concerned;
    total = 0;
    for (const auto& st : kStages)
    {
      if (!(stages & st.stage))
        continue;
      // A case's own input feeds that case's outputs; the study's outputs are the study's.
      const bool perCase = st.stage != MeanTemplate && st.stage != Montage && st.stage != Statistics;
      const auto files = outputs(st.stage, perCase ? caseBase : std::string());
      if (files.empty())
        continue;
      total += static_cast<int>(files.size());
      const std::string folders = st.folders ? st.folders : relative(st.stage == Montage ? pics : stats);
      concerned += (concerned.empty() ? "" : ", ") + std::string(st.name) + " (" + std::to_string(files.size()) +
                   (files.size() == 1 ? " file in " : " files in ") + folders + ")";
    }
    return concerned;
  };
  const std::string howToGoOn = "To go on: recompute those stages in the pipeline window (Recompute), delete those "
                                "outputs, or give the study a new output folder.";

  // A record that is not whole cannot tell which settings made the outputs: a run may keep none
  // of them.
  if (!record.problems.empty())
  {
    int kept = 0;
    const std::string concerned = concernedBy(Downstream(PreProcessing), std::string(), kept);
    if (kept == 0)
      return conflicts;  // nothing to vouch for: the run writes a new record
    constexpr std::size_t shown = 10;
    std::string what;
    for (std::size_t i = 0; i < record.problems.size() && i < shown; ++i)
      what += (i == 0 ? "" : "; ") + record.problems[i];
    if (record.problems.size() > shown)
      what += "; and " + std::to_string(record.problems.size() - shown) + " more";
    return { "the settings record \"" + PrintablePath(this->SettingsRecordPath()) + "\" is not whole (" + what +
             "), so it cannot tell which settings made the outputs of this folder that the run would keep: " +
             concerned + ". " + howToGoOn };
  }

  std::set<std::string> current;
  for (const Setting& s : CurrentSettings(*this))
  {
    current.insert(s.key);
    const auto old = record.values.find(s.key);
    if (old == record.values.end())
    {
      // A setting the record does not know (a whole record holds every study setting, so this is
      // a case's): a case new to the study has no outputs to keep, but its membership of the
      // statistics is a change.
      if (s.stage != Statistics || s.key.rfind(kCaseGroup, 0) != 0)
        continue;
    }
    const std::string oldValue = old == record.values.end() ? "not in the study" : old->second;
    if (oldValue == s.value && old != record.values.end())
      continue;
    int total = 0;
    const std::string concerned = concernedBy(Downstream(s.stage), s.caseBase, total);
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
                        "\"), and the pipeline keeps outputs that exist. " + howToGoOn);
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
