// Parameter file writer and reader, and the counting of studies and mean templates.

#include "PipelineTestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace pipelinetest;
using shapetest::ReadFile;
using shapetest::ScratchDir;
using shapetest::WriteFile;

namespace
{

// The study behind two_cases_param.txt. The writer test compares its output with that file byte
// for byte, so a value changed here needs the same change in the file, and in the rows of
// ReaderRobustness that search for its text.
void FillParamGoldenStudy(Parameters& p)
{
  FillStudy(p, "/data/out");
  p.SetLabelState(1);
  p.SetLabel(3);
  p.SetScaleEnablingState(1);
  p.SetGenerateQCState(1);
  p.SetGaussianFilteringState(1);
  p.SetVarianceBox(1.5, 1.5, 2);
  p.SetTemplateState(1);
  p.SetFlipTemplate("/data/tmpl/flip.coef");
  p.SetRegTemplate("/data/tmpl/reg.meta");
  // The second argument is the X flag: the golden file holds "X: 1", and the reading test expects
  // GetFinalFlipX() to be 1.
  p.SetFinalFlip(0, 1, 0, 0, 0, 0, 0, 0);
}

// Writes a parameter file from a text; returns its path.
std::string ParamFile(const std::string& dir, const std::string& text)
{
  // The name is fixed, so a second call with the same folder replaces the text behind a path
  // returned earlier.
  const std::string path = dir + "/p.txt";
  WriteFile(path, text);
  return path;
}

} // namespace

TEST(PipelineParameterFile, WriterLayoutMatchesGolden)
{
  const std::string dir = ScratchDir("writer");
  Parameters p;
  FillParamGoldenStudy(p);
  // The capture has to start before WriteFile, since the progress text is part of what is checked.
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.WriteFile((dir + "/Quorrax_Param.txt").c_str()), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\tWriting ParamFile... \n\tWriting ParamFile: Done! \n");
  EXPECT_EQ(ReadFile(dir + "/Quorrax_Param.txt"), Golden("two_cases_param.txt"));
  // No temporary file is left next to it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
    ++entries;
  // The count is 1 only if the scratch folder was empty at the start and the writer cleaned up
  // after itself.
  EXPECT_EQ(entries, 1);
}

TEST(PipelineParameterFile, ReadThenWriteGivesTheSameBytesAndValues)
{
  const std::string dir = ScratchDir("roundtrip");
  // Here golden is the path of a copy in the scratch folder, while Golden() returns the text
  // itself.
  const std::string golden = ParamFile(dir, Golden("two_cases_param.txt"));
  // The object starts with its defaults, so the study values that the second file shows can only
  // have come through the reader.
  Parameters p;
  ASSERT_EQ(p.ReadFile(golden.c_str()), 0);
  EXPECT_STREQ(p.GetOutputDirectory(), "/data/out");
  ASSERT_EQ(p.GetDataNumber(), 2);
  EXPECT_STREQ(p.GetNthDataListValue(1), "/data/c/caseB.nii");
  EXPECT_EQ(p.GetNthGroupBListValue(1), 1);
  EXPECT_FLOAT_EQ(p.GetNthScaleListValue(1), 1.25f);
  EXPECT_DOUBLE_EQ(p.GetSignLevel(), 0.05);
  EXPECT_DOUBLE_EQ(p.GetVarianceBoxX(), 1.5);
  // The file writes this number as "1e+06", so the check also covers exponent notation.
  EXPECT_DOUBLE_EQ(p.GetNumberOfPermutations(), 1000000.0);
  EXPECT_STREQ(p.GetRegTemplate(), "/data/tmpl/reg.meta");
  EXPECT_EQ(p.GetFinalFlipX(), 1);
  EXPECT_EQ(p.GetFinalFlipN(), 0);

  testing::internal::CaptureStdout();
  ASSERT_EQ(p.WriteFile((dir + "/again.txt").c_str()), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(dir + "/again.txt"), ReadFile(golden));

  // Reading the same file twice into one object gives the same two cases.
  ASSERT_EQ(p.ReadFile(golden.c_str()), 0);
  // A reader that appended to the list instead of replacing it would give 4.
  EXPECT_EQ(p.GetDataNumber(), 2);
  EXPECT_STREQ(p.GetNthDataListValue(0), "/data/c/caseA.gipl.gz");
}

TEST(PipelineParameterFile, TemplateState0WritesNoTemplateLinesAndKeepsPaths)
{
  const std::string dir = ScratchDir("template0");
  Parameters p;
  FillParamGoldenStudy(p);
  // Both template paths stay set in the object; only the state changes. The missing lines below
  // are therefore the effect of the state and not of empty paths.
  p.SetTemplateState(0);
  testing::internal::CaptureStdout();
  ASSERT_EQ(p.WriteFile((dir + "/p.txt").c_str()), 0);
  testing::internal::GetCapturedStdout();
  const std::string text = ReadFile(dir + "/p.txt");
  EXPECT_EQ(text.find("flipTemplate: "), std::string::npos);
  EXPECT_EQ(text.find("regTemplate: "), std::string::npos);

  Parameters q;
  // Set before reading: the file has no flipTemplate line, so the reader must leave this value
  // alone rather than clear it.
  q.SetFlipTemplate("/keep/flip.coef");
  ASSERT_EQ(q.ReadFile((dir + "/p.txt").c_str()), 0);
  EXPECT_STREQ(q.GetFlipTemplate(), "/keep/flip.coef");
}

// The reader's handling of unusual files: what is accepted and what is refused (object unchanged).
TEST(PipelineParameterFile, ReaderRobustness)
{
  const std::string dir = ScratchDir("robust");
  // Most rows are this accepted text with one spot changed, so that a refusal can be put down to
  // that spot.
  const std::string good = Golden("two_cases_param.txt");
  // Replaces the first match only, so "GroupA: 1" changes case 1 and "GroupB: 1" case 2. A search
  // text that is not found fails the test; otherwise a changed golden file would leave a row
  // quietly testing the unaltered text.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const auto pos = text.find(from);
    EXPECT_NE(pos, std::string::npos) << from;
    return pos == std::string::npos ? text : text.replace(pos, from.size(), to);
  };
  // A complete third case. Placed before "Condor: 0", it makes three blocks in a file that still
  // declares two.
  const std::string extraBlock = "Data: /data/c/caseC.nii\nGroupA: 1\nGroupB: 0\nScale: 1\n\n";

  // The texts passed in end with a line feed, so whole lines disappear. Each removal takes the
  // first match, which makes the order of a list matter: "Y: 0" is also the tail of "XY: 0", so
  // the short names are listed first.
  auto without = [&replace](std::string text, std::initializer_list<const char*> lines) {
    for (const char* l : lines)
      text = replace(text, l, "");
    return text;
  };
  // One file text and the outcome expected of it. The accepted flag picks the branch of the loop
  // below that checks the row, and message is looked at only for refused rows.
  struct Row
  {
    const char* name;
    std::string text;
    bool accepted;
    std::string message = "malformed";  // in the refusal, with the line
    // Passed on to ReadFile. When false, a missing setting is no error, as the row without
    // iterations shows; when true, missing settings are a reason to refuse and are named in the
    // message.
    bool everySetting = false;  // read as QuorraxCLP reads it: every setting the run uses present
  };
  const std::vector<Row> rows = {
    {"case lines before the count", "Data: /x/a.nii\nGroupA: 1\nGroupB: 0\nScale: 1\nNumber of Data: 1\n", false},
    {"more blocks than declared", replace(good, "Condor: 0", extraBlock + "Condor: 0"), false},
    {"fewer blocks than declared", replace(good, "Number of Data: 2", "Number of Data: 3"), false},
    {"negative count", replace(good, "Number of Data: 2", "Number of Data: -2"), false},
    {"absurd count", replace(good, "Number of Data: 2", "Number of Data: 4000000000"), false},
    {"count without digits", replace(good, "Number of Data: 2", "Number of Data: two"), false},
    {"windows line ends", [&] {
       // Rebuilds the file with a CR before each line feed. The exact path comparisons in the loop
       // would fail if the reader left the CR at the end of a value.
       std::string t;
       for (char c : good)
         t += c == '\n' ? std::string("\r\n") : std::string(1, c);
       // The lambda is called on the spot, so the row holds the finished text.
       return t;
     }(), true},
    {"last line without line end", good.substr(0, good.size() - 1), true},
    // Numbers that no setting can hold would reach the script as "nan", "inf" or garbage.
    {"scale nan", replace(good, "Scale: 1.25", "Scale: nan"), false},
    {"scale beyond single precision", replace(good, "Scale: 1.25", "Scale: 1e39"), false},
    {"degree nan", replace(good, "KORVEL Degree value: 12", "KORVEL Degree value: nan"), false},
    {"permutations inf", replace(good, "Number of permutations: 1e+06", "Number of permutations: inf"), false},
    {"iterations beyond int", replace(good, "Number of iterations: 500", "Number of iterations: 1e10"), false},
    {"spacing -inf", replace(good, "sy: 0.5", "sy: -inf"), false},
    {"significance beyond double", replace(good, "signLevel: 0.05", "signLevel: 1e999"), false},
    {"group flag beyond int", replace(good, "GroupA: 1", "GroupA: 99999999999"), false},
    // Every number is read whole: a value that only begins with a number is refused with its line.
    {"group flag nan", replace(good, "GroupA: 1", "GroupA: nan"), false,
     "(line 7): the value \"nan\" of \"GroupA\" is not a finite number"},
    {"flip 1,2", replace(good, "X: 1", "X: 1,2"), false, "(line 60): the value \"1,2\" of \"X\" is not a number"},
    {"permutations 5e", replace(good, "Number of permutations: 1e+06", "Number of permutations: 5e"), false,
     "(line 36): the value \"5e\" of \"Number of permutations\" is not a number"},
    {"label value a word", replace(good, "Label Value: 3", "Label Value: three"), false,
     "(line 26): the value \"three\" of \"Label Value\" is not a number"},
    {"spacing 1.5e", replace(good, "sz: 1", "sz: 1.5e"), false, "(line 24): the value \"1.5e\" of \"sz\""},
    {"state 1x", replace(good, "Generate QC: 1", "Generate QC: 1x"), false,
     "(line 38): the value \"1x\" of \"Generate QC\" is not a number"},
    {"integer state 1.0", replace(good, "Template State: 1", "Template State: 1.0"), false,
     "(line 52): the value \"1.0\" of \"Template State\" is not a whole number"},
    {"significance inf", replace(good, "signLevel: 0.05", "signLevel: -inf"), false, "is not a finite number"},
    {"group flag 2", replace(good, "GroupB: 1", "GroupB: 2"), false, "(line 13): the value \"2\" of \"GroupB\" is not 0 or 1"},
    // Each case counts once in the statistics.
    // Each case counts once in the statistics; the refusal names the case's group lines.
    {"a case in both groups", replace(good, "GroupA: 0", "GroupA: 1"), false,
     "(lines 12 and 13): case 2 \"/data/c/caseB.nii\" is in both groups"},
    {"a case in neither group", replace(good, "GroupB: 1", "GroupB: 0"), false,
     "(lines 12 and 13): case 2 \"/data/c/caseB.nii\" is in neither group"},
    // The programs take these as whole numbers; the script would round a fraction.
    {"degree 4.5", replace(good, "KORVEL Degree value: 12", "KORVEL Degree value: 4.5"), false,
     "(line 33): the value \"4.5\" of \"KORVEL Degree value\" is not a whole number"},
    {"permutations 0.4", replace(good, "Number of permutations: 1e+06", "Number of permutations: 0.4"), false,
     "(line 36): the value \"0.4\" of \"Number of permutations\" is not a whole number"},
    {"iterations 1e-320", replace(good, "Number of iterations: 500", "Number of iterations: 1e-320"), false,
     "(line 29): the value \"1e-320\" of \"Number of iterations\" is not a whole number"},
    {"label value 2.5", replace(good, "Label Value: 3", "Label Value: 2.5"), false,
     "(line 26): the value \"2.5\" of \"Label Value\" is not a whole number"},
    // ... and the four counts do nothing below 1.
    {"iterations 0", replace(good, "Number of iterations: 500", "Number of iterations: 0"), false,
     "(line 29): the value \"0\" of \"Number of iterations\" is less than 1"},
    {"permutations 0", replace(good, "Number of permutations: 1e+06", "Number of permutations: 0"), false,
     "(line 36): the value \"0\" of \"Number of permutations\" is less than 1"},
    {"subdivision level -3", replace(good, "SubdivLevel value: 10", "SubdivLevel value: -3"), false,
     "(line 32): the value \"-3\" of \"SubdivLevel value\" is less than 1"},
    {"degree 1, a whole number written as a real", replace(good, "KORVEL Degree value: 12", "KORVEL Degree value: 1.0"),
     true},
    // Settings the run uses, missing: kept from the object when the window loads a study, named
    // all at once when QuorraxCLP reads it.
    {"iterations missing, read for the window", without(good, {"Number of iterations: 500\n"}), true},
    {"every setting present", good, true, "", true},
    {"iterations, degree and a case's group missing",
     without(good, {"Number of iterations: 500\n", "KORVEL Degree value: 12\n", "GroupB: 1\n"}), false,
     "lacks settings that the run uses: \"Number of iterations:\", \"KORVEL Degree value:\" and \"GroupB:\" of "
     "case 2; it is not read.",
     true},
    {"the label value of label state 1 missing", without(good, {"Label Value: 3\n"}), false,
     "lacks a setting that the run uses: \"Label Value:\";", true},
    {"no final-flip line", without(good, {"None: 0\n", "X: 1\n", "Y: 0\n", "Z: 0\n", "XY: 0\n", "YZ: 0\n", "XZ: 0\n", "XYZ: 0\n"}),
     false, "lacks a setting that the run uses: the final flip", true},
    {"the templates of template state 1 missing", without(good, {"flipTemplate: /data/tmpl/flip.coef\n", "regTemplate: /data/tmpl/reg.meta\n"}),
     false, "lacks settings that the run uses: \"flipTemplate:\" and \"regTemplate:\";", true},
    {"template state 0 without \"TemplateM State:\"",
     replace(good, "Template State: 1\nTemplateM State: 0\n", "Template State: 0\n"), false,
     "lacks a setting that the run uses: \"TemplateM State:\";", true},
    // Harmless variations: blanks around a number, and a study without groups at all.
    {"blanks around numbers", replace(replace(good, "Scale: 1.25", "Scale:  1.25 \t"), "X: 1", "X: 1 "), true},
    {"no case in a group", replace(replace(good, "GroupA: 1", "GroupA: 0"), "GroupB: 1", "GroupB: 0"), true},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    const std::string path = ParamFile(dir, row.text);
    // A new object for each row, so nothing read from one file can hide a fault in the next. The
    // two values set on it differ from the file's "/data/out" and 0.01, which lets the checks tell
    // an untouched object from one that was read into.
    Parameters p;
    p.SetOutputDirectory("/before");
    p.SetSignSteps(7);
    // GoogleTest allows one stderr capture at a time, so it is opened and closed within each row.
    testing::internal::CaptureStderr();
    const int status = p.ReadFile(path.c_str(), row.everySetting);
    const std::string err = testing::internal::GetCapturedStderr();
    if (row.accepted)
    {
      EXPECT_EQ(status, 0);
      // An accepted file must also be read without a warning.
      EXPECT_EQ(err, "");
      EXPECT_STREQ(p.GetOutputDirectory(), "/data/out");
      EXPECT_STREQ(p.GetNthDataListValue(0), "/data/c/caseA.gipl.gz");
      EXPECT_DOUBLE_EQ(p.GetSignSteps(), 0.01);  // the last line, read whole
      EXPECT_STREQ(p.GetFlipTemplate(), "/data/tmpl/flip.coef");
    }
    else
    {
      EXPECT_NE(status, 0);
      // This ending is common to the refusals, whatever the reason; the row's own message is
      // checked separately after it.
      EXPECT_NE(err.find("; it is not read."), std::string::npos) << err;
      EXPECT_NE(err.find(row.message), std::string::npos) << err;
      EXPECT_STREQ(p.GetOutputDirectory(), "/before");
      EXPECT_DOUBLE_EQ(p.GetSignSteps(), 7);
      // The new object had no cases, so a count above 0 would mean that blocks read before the bad
      // line had been kept.
      EXPECT_EQ(p.GetDataNumber(), 0);
    }
  }
}

TEST(PipelineParameterFile, FinalFlipLinesAndNegativeComponents)
{
  const std::string dir = ScratchDir("flips");
  Parameters p;
  // A flag other than XYZ is set beforehand, so that the read has something to clear.
  p.SetFinalFlip(0, 0, 1, 0, 0, 0, 0, 0);
  p.SetEnforcedSpace(2, 3, 4);
  // Several flags set: the last one read wins. "sx: -1" leaves x unchanged.
  ASSERT_EQ(p.ReadFile(ParamFile(dir, "None: 1\nX: 0\nXYZ: 1\nsx: -1\nsy: 0.25\n").c_str()), 0);
  EXPECT_EQ(p.GetFinalFlipXYZ(), 1);
  // The seven other flags add up to 0, so XYZ is the only one left: neither "None: 1" from the
  // file nor the flag set before the read survives.
  EXPECT_EQ(p.GetFinalFlipN() + p.GetFinalFlipX() + p.GetFinalFlipY() + p.GetFinalFlipZ() + p.GetFinalFlipXY() +
              p.GetFinalFlipYZ() + p.GetFinalFlipXZ(),
            0);
  // x keeps the 2 set above because the file gives -1, while y changes from 3 to 0.25.
  EXPECT_FLOAT_EQ(p.GetEnforcedSpaceX(), 2);
  EXPECT_FLOAT_EQ(p.GetEnforcedSpaceY(), 0.25f);
  // All flip lines 0: the flags stay as they were.
  ASSERT_EQ(p.ReadFile(ParamFile(dir, "None: 0\nX: 0\nY: 0\nZ: 0\nXY: 0\nYZ: 0\nXZ: 0\nXYZ: 0\n").c_str()), 0);
  // The flag still comes from the first read, as the same object is used for both.
  EXPECT_EQ(p.GetFinalFlipXYZ(), 1);
}

TEST(PipelineParameterFile, MissingFileIsReportedAndChangesNothing)
{
  Parameters p;
  p.SetOutputDirectory("/before");
  // The message for a file that cannot be opened is expected on stdout, unlike the refusals above,
  // which go to stderr.
  testing::internal::CaptureStdout();
  EXPECT_NE(p.ReadFile("/nonexistent/dir/p.txt"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error Opening File: /nonexistent/dir/p.txt\n");
  EXPECT_STREQ(p.GetOutputDirectory(), "/before");
}

TEST(PipelineParameterFile, UnwritableFileIsReportedWithoutDone)
{
  Parameters p;
  FillStudy(p, "/data/out");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The folder does not exist, so opening fails whatever rights the user running the test has.
  EXPECT_NE(p.WriteFile("/nonexistent/dir/p.txt"), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  // The progress text on stdout must not claim success when the write failed; the error on stderr
  // has to name the path.
  EXPECT_EQ(out.find("Done!"), std::string::npos);
  EXPECT_NE(err.find("/nonexistent/dir/p.txt"), std::string::npos);
}

TEST(PipelineParameterFile, RefusedPathWritesNothing)
{
  const std::string dir = ScratchDir("refusedparam");
  Parameters p;
  // The blank in the case's path is what makes the writer refuse the study; the folder itself is
  // writable.
  FillStudy(p, "/data/out", {{"/data/a b.nii", 1, 0, 1}});
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_NE(p.WriteFile((dir + "/p.txt").c_str()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  // The text is not needed, but the capture has to be ended before another one can start.
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find("/data/a b.nii"), std::string::npos) << err;
  // A refusal must come without leaving even an empty or partial file behind.
  EXPECT_FALSE(shapetest::FileExists(dir + "/p.txt"));
}

TEST(PipelineStudyCounting, CountsParameterFilesRecursively)
{
  // Folder names holding "[" and "*" must not change what is counted.
  for (const std::string sub : {"plain", "br[ack]et", "st*ar"})
  {
    SCOPED_TRACE(sub);
    const std::string root = ScratchDir("count");
    const std::string out = root + "/" + sub;
    // A nested folder, to show that the count goes below the top level.
    std::filesystem::create_directories(out + "/old");
    std::filesystem::create_directories(out + "/Quorrax_Param_x");  // a folder: not counted
    Parameters p;
    p.SetOutputDirectory(out.c_str());
    // An existing folder without studies gives 0; the next test expects -1 for one that is
    // missing.
    EXPECT_EQ(p.GetStudyNumber(), 0);
    WriteFile(out + "/Quorrax_Param.txt", "");
    WriteFile(out + "/Quorrax_Param_2.txt", "");
    WriteFile(out + "/old/Quorrax_Param.txt", "");
    WriteFile(out + "/other.txt", "");
    WriteFile(out + "/Quorrax_Param_x/notes.txt", "");
    // The three are the two files at the top and the one in "old". The files are empty, so the
    // name alone decides, and notes.txt does not count through the name of its folder.
    EXPECT_EQ(p.GetStudyNumber(), 3);
    // A sibling folder that a pattern "st*ar" or "br[ack]et" would also match is not looked at.
    std::filesystem::create_directories(root + "/stXar");
    WriteFile(root + "/stXar/Quorrax_Param.txt", "");
    std::filesystem::create_directories(root + "/brabet");
    WriteFile(root + "/brabet/Quorrax_Param.txt", "");
    EXPECT_EQ(p.GetStudyNumber(), 3);

    // No Template folder exists yet, which gives 0 and not an error value.
    EXPECT_EQ(p.MeanTemplateExist(), 0);
    std::filesystem::create_directories(out + "/Template/sub");
    WriteFile(out + "/Template/meshList_meanAll.meta", "");
    WriteFile(out + "/Template/sub/x_meanAll.meta", "");
    WriteFile(out + "/Template/meanAll.meta.txt", "");
    WriteFile(out + "/elsewhere_meanAll.meta", "");
    // The result is a count and not a yes or no. The two are the files under Template, at any
    // depth, that end in "_meanAll.meta"; "meanAll.meta.txt" has another ending, and the last file
    // lies outside Template.
    EXPECT_EQ(p.MeanTemplateExist(), 2);
  }
}

TEST(PipelineStudyCounting, MissingOrEmptyOutputDirectoryIsRefused)
{
  Parameters p;
  testing::internal::CaptureStderr();
  // No output directory has been set at this point.
  EXPECT_EQ(p.GetStudyNumber(), -1);
  p.SetOutputDirectory((ScratchDir("missing") + "/not-there").c_str());
  EXPECT_EQ(p.GetStudyNumber(), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  // Both calls share one capture, but only the second had this path to report.
  EXPECT_NE(err.find("not-there"), std::string::npos) << err;
  // Unlike GetStudyNumber, this gives 0 for a missing folder, so a caller cannot tell that from a
  // folder without mean templates.
  EXPECT_EQ(p.MeanTemplateExist(), 0);
}
