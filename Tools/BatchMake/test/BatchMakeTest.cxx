// Tests of the batch-script interpreter: the language, Run with tiny fake programs, the program's
// command line and exit statuses, and the application descriptions of the build tree.

#include "ApplicationDescription.h"
#include "BatchMakeInterpreter.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using batchmake::Status;

namespace
{

// What one in-process run of a script leaves behind; the tests compare these values after the
// interpreter itself is gone.
struct Outcome
{
  Status status;
  std::string out;
  std::string err;
};

// Parses and, only if that succeeds, executes the script in this process under the name test.bms,
// which is why the expected messages begin with "test.bms:LINE:". The default applications folder
// is meant not to exist, so a language test depends on no description.
Outcome RunScript(const std::string& script, const std::string& appsDir = "/nonexistent")
{
  // Declared before the interpreter because it keeps references to both streams and must not
  // outlive them.
  std::ostringstream out, err;
  batchmake::Interpreter interpreter(appsDir, out, err);
  // Parse only tells success from failure, so the status of a failed parse is set up front and
  // replaced only by what Execute returns.
  Status status = batchmake::StatusParseError;
  if (interpreter.Parse(script, "test.bms"))
    status = interpreter.Execute();
  return { status, out.str(), err.str() };
}

// Writes the file first, since chmod needs it to exist. Without the execute bits the kernel would
// refuse to exec the script.
void WriteExecutable(const std::string& path, const std::string& text)
{
  shapetest::WriteFile(path, text);
  chmod(path.c_str(), 0755);
}

} // namespace

// ------------------------------------------------------------------------------------------------
// The language: each case is a script and the exact text its echo lines print.

struct LanguageCase
{
  // Shown by PrintTo and in the failure message; it has no part in the comparison.
  const char* what;
  const char* script;
  // Compared with the whole output, so a surplus blank or a missing line end fails the case.
  const char* expected;
};

// Failures and the test log name a case by what it shows.
void PrintTo(const LanguageCase& c, std::ostream* os)
{
  *os << c.what;
}

class Language : public ::testing::TestWithParam<LanguageCase>
{
};

// A case passes only if the script runs to its end. The error text is attached to the status
// check, so a script that fails to parse shows its message and not just an output mismatch.
TEST_P(Language, PrintsExpected)
{
  const LanguageCase& c = GetParam();
  const Outcome o = RunScript(c.script);
  EXPECT_EQ(o.status, batchmake::StatusOk) << o.err;
  EXPECT_EQ(o.out, c.expected) << c.what;
}

// Two groups repay a closer look. As texts "10" sorts before "9", so 10 > 9 holds only when
// compared as numbers, while 9a is no number and makes the same comparison a false text one. For a
// list a b c, ${l} alone splices three items, ${l}x gives ax and '${l}' gives a. FROMEND drops
// characters from the end: abcdef less 2 is abcd, and dropping 3 or 7 from abc both leave the
// empty text.
INSTANTIATE_TEST_SUITE_P(
  Cases, Language,
  ::testing::Values(
    // quoting and joining
    LanguageCase{ "adjacent parts join", "set(a '0 '1)\necho([${a}])\n", "[0 1]\n" },
    LanguageCase{ "quoted parts keep blanks, '' is the empty text",
                  "set(a 'x  y' \"z w\" '')\nforeach(i ${a})\necho([${i}])\nendforeach(i)\n", "[x  y]\n[z w]\n[]\n" },
    LanguageCase{ "variables inside both quotes", "set(x A)\nset(v \"p${x}q\" 'r${x}s')\necho(${v})\n", "pAq rAs\n" },
    LanguageCase{ "# inside an argument is text, comment lines are skipped",
                  "  # a comment (with parentheses)\necho(a # b)\n", "a # b\n" },
    LanguageCase{ "echo keeps tabs and removes quotes", "echo(\tx 'y  z' \"w\")\n", "\tx y  z w\n" },
    LanguageCase{ "unset variable is empty, ${ without name is text", "echo(a${nothing}b ${ c} $)\n", "ab ${ c} $\n" },
    LanguageCase{ "command names ignore case, blanks before (",
                  "SET (v 1)\nSet(w 2)\nForEach(i ${v} ${w})\nECHO(${i})\nEndForEach(i)\n", "1\n2\n" },
    LanguageCase{ "CR line ends", "set(a 1)\r\necho(${a})\r\n", "1\n" },
    // splicing and the first-item rule
    LanguageCase{ "splice in set and foreach", "set(l a b c)\nset(m ${l} d)\nforeach(i ${m})\necho(${i})\nendforeach(i)\n",
                  "a\nb\nc\nd\n" },
    LanguageCase{ "a variable inside a larger token gives its first item",
                  "set(l a b c)\nset(f ${l}x)\nset(g '${l}')\necho(${f} ${g})\n", "ax a\n" },
    LanguageCase{ "echo joins lists with one blank", "set(l a b c)\necho(<${l}>)\n", "<a b c>\n" },
    LanguageCase{ "empty lists splice to nothing",
                  "set(e)\nset(m ${e} ${e})\nforeach(i ${m})\necho(never)\nendforeach(i)\necho(done)\n", "done\n" },
    LanguageCase{ "foreach evaluates its list once",
                  "set(l a b)\nforeach(i ${l})\nset(l z)\necho(${i})\nendforeach(i)\n", "a\nb\n" },
    // if
    LanguageCase{ "empty list equals ''",
                  "set(e)\nif(${e} == '')\necho(empty)\nendif(${e})\nif(${e} != '')\necho(wrong)\nendif(${e})\n",
                  "empty\n" },
    LanguageCase{ "a non-empty list is not ''", "set(l a b)\nif(${l} != '')\necho(full)\nendif(${l})\n", "full\n" },
    LanguageCase{ "numbers compare as numbers",
                  "if(10 > 9)\necho(num)\nendif()\nif(1.0 == 1)\necho(eq)\nendif()\nif(2 <= 2)\necho(le)\nendif()\n",
                  "num\neq\nle\n" },
    LanguageCase{ "texts compare as texts", "if(10 > 9a)\necho(wrong)\nendif()\nif(abc < abd)\necho(text)\nendif()\n"
                                            "if(b >= a)\necho(ge)\nendif()\n",
                  "text\nge\n" },
    // the counting block of the pipeline script
    LanguageCase{ "count block with Inc and Int",
                  "set(l a b c)\nSet(value 0)\nforeach(data ${l})\n  Inc(${value} 1)\n  Int(${value})\nEndForEach(data)\n"
                  "if (${value} < 4) \necho(fewer than 4: ${value})\nendif(${value})\nif (${value} < 3)\necho(wrong)\n"
                  "endif(${value})\n",
                  "fewer than 4: 3\n" },
    LanguageCase{ "Inc by a fraction and Int truncates", "set(v 1)\nInc(${v} 2.5)\necho(${v})\nInt(${v})\necho(${v})\n",
                  "3.5\n3\n" },
    LanguageCase{ "nested foreach and if",
                  "foreach(i 1 2)\nforeach(j a b)\nif(${j} == b)\necho(${i}${j})\nendif(${j})\nendforeach(j)\nendforeach(i)\n",
                  "1b\n2b\n" },
    // ExtractString
    LanguageCase{ "ExtractString FROMEND",
                  "ExtractString(a abcdef 2 FROMEND)\nExtractString(b abc 3 FROMEND)\nExtractString(c abc 7 FROMEND)\n"
                  "ExtractString(d abc 0 FROMEND)\necho([${a}][${b}][${c}][${d}])\n",
                  "[abcd][][][abc]\n" }));

// The base-name table of GetFilename.
TEST(BatchMakeGetFilename, BaseNames)
{
  // The rows fix how much is cut. The folder goes first, then compression endings (.gz, .z, .zip),
  // then one extension: case1.gipl.gz becomes case1, and two.dots.gz.z loses .z, .gz and .dots.
  // Case matters, so in c.gipl.Z the ending .Z counts as the one extension and .gipl stays. A
  // leading dot starts no extension, which keeps .hidden whole.
  const std::pair<const char*, const char*> table[] = {
    { "/data/case1.gipl.gz", "case1" }, { "case1.nii", "case1" },      { "/a/b.c/d.nrrd", "d" },
    { "x.tar.gz", "x" },                { "noext", "noext" },          { "/d/.hidden", ".hidden" },
    { "a.mha.zip", "a" },               { "c.gipl.Z", "c.gipl" },      { "/o/Template/meshList.txt", "meshList" },
    { "m_pp_surfKORVEL_procalign.meta", "m_pp_surfKORVEL_procalign" }, { "two.dots.gz.z", "two" },
  };
  // All rows become one script that reuses the variable b, so each call must also replace the
  // value left by the row before. The brackets make an empty or padded result visible.
  std::string script, expected;
  for (const auto& row : table)
  {
    script += std::string("GetFilename(b ") + row.first + " NAME_WITHOUT_EXTENSION)\necho([${b}])\n";
    expected += std::string("[") + row.second + "]\n";
  }
  const Outcome o = RunScript(script);
  EXPECT_EQ(o.status, batchmake::StatusOk) << o.err;
  EXPECT_EQ(o.out, expected);
}

// exit() has to leave an if, a foreach, another if and the outer foreach at once. With i = 1 the
// if is false and 1 is echoed; with i = 2 the inner blocks print their line and exit, so neither
// the echo of 2, nor the round for 3, nor the last line runs.
TEST(BatchMakeExit, DeepInsideNestedBlocksEndsEverything)
{
  const Outcome o = RunScript("foreach(i 1 2 3)\n  if(${i} == 2)\n    foreach(j x)\n      if(${j} == x)\n"
                              "        echo(leaving at ${i})\n        exit()\n        echo(not here)\n"
                              "      endif(${j})\n    endforeach(j)\n  endif(${i})\n  echo(${i})\nendforeach(i)\n"
                              "echo(not here either)\n");
  // A status of its own, so a caller can tell a script that chose to stop from one that reached
  // its end.
  EXPECT_EQ(o.status, batchmake::StatusExitCalled);
  EXPECT_EQ(o.out, "1\nleaving at 2\n");
}

TEST(BatchMakeFiles, WriteFileAppendFileAndListFileInDir)
{
  // The listing below is compared exactly, so the folder must hold nothing but what this test puts
  // there.
  const std::string dir = shapetest::ScratchDir("files");
  // A hidden file (a writer's temporary file) matches only a pattern that begins with ".".
  for (const char* name : { "b", "a", "B", "a10", "a9", "case1_pp.gipl.gz", ".~4242-0-meshList_meanAll.meta", ".a" })
    shapetest::WriteFile(dir + "/" + name, "");
  // An empty subfolder, there to show that ListFileInDir returns folders as well as files.
  fs::create_directory(dir + "/sub");
  // dir ends in "/" because the script glues file names straight onto it. In these C++ literals
  // \\n reaches the script as a backslash and an n, which WriteFile and AppendFile turn into a
  // line end, whereas \t is already a real tab.
  const std::string script = "set(dir " + dir + "/)\n"
                             "set( listfile ${dir}meshList.txt )\n"
                             "WriteFile(${listfile}  '#groupID scalingFactor meshfile\\n')\n"
                             "set(datadir '/out/')\n"
                             "GetFilename(basename /in/case1.gipl.gz NAME_WITHOUT_EXTENSION)\n"
                             "AppendFile(${listfile} '0 '1.5 ' ${datadir}Mesh/KORVEL/${basename}'_pp_surfKORVEL_procalign.meta '\\n')\n"
                             "AppendFile(${listfile} 'tab\tkept\\nand ${nothing}two lines\\n')\n"
                             "ListFileInDir(all ${dir} *)\n"
                             "listFileInDir(as ${dir} a*)\n"
                             "ListFileInDir(none ${dir}missing/ *)\n"
                             "ListFileInDir(pp ${dir} *${basename}*_pp.gipl.gz)\n"
                             "ListFileInDir(mean ${dir} *meanAll.meta)\n"
                             "ListFileInDir(hidden ${dir} .~*)\n"
                             "echo(${all}|${as}|${none}|${pp}|${mean}|${hidden})\n";
  const Outcome o = RunScript(script);
  ASSERT_EQ(o.status, batchmake::StatusOk) << o.err;
  // The two blanks after 1.5 come from joining: the first token is "0 1.5", the second begins with
  // its own quoted blank, and tokens are joined by one more. In the same way the blank before the
  // line end separates .meta from the quoted \n.
  EXPECT_EQ(shapetest::ReadFile(dir + "/meshList.txt"),
            "#groupID scalingFactor meshfile\n"
            "0 1.5  /out/Mesh/KORVEL/case1_pp_surfKORVEL_procalign.meta \n"
            "tab\tkept\nand two lines\n");
  // Names sort by byte value: B comes before a, and a10 before a9. meshList.txt is listed because
  // the script wrote it before listing. The empty third field is the missing folder, which gives
  // an empty list and no error; the empty fifth is *meanAll.meta, whose only candidate is hidden.
  EXPECT_EQ(o.out, "B a a10 a9 b case1_pp.gipl.gz meshList.txt sub|a a10 a9||case1_pp.gipl.gz||"
                   ".~4242-0-meshList_meanAll.meta\n");
}

// ------------------------------------------------------------------------------------------------
// Parse errors and script errors name their line; a parse error runs nothing.

struct ErrorCase
{
  // Names the case in the test log and in failure messages.
  const char* what;
  const char* script;
  // Tells a fault found before anything runs from one that appears only during execution.
  Status status;
  const char* message; // expected in the error text, with the line
};

// Must stay in the namespace of ErrorCase, since GoogleTest finds it by argument-dependent lookup;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
  *os << c.what;
}

class Errors : public ::testing::TestWithParam<ErrorCase>
{
};

// The message is searched for as a part of the error text, so a case may give just "test.bms:2:"
// where the wording is left open.
TEST_P(Errors, AreReportedWithTheirLine)
{
  const ErrorCase& c = GetParam();
  const Outcome o = RunScript(c.script);
  EXPECT_EQ(o.status, c.status) << c.what;
  EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o.err;
  // Script errors are left out here because statements ahead of the faulty one may already have
  // printed.
  if (c.status == batchmake::StatusParseError)
  {
    EXPECT_EQ(o.out, "") << "a script with a parse error must run nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
  Cases, Errors,
  ::testing::Values(
    ErrorCase{ "unterminated quote", "echo(ran)\nset(a 'b)\n", batchmake::StatusParseError, "test.bms:2: unterminated quote" },
    ErrorCase{ "unknown command", "echo(ran)\n\nfrobnicate(x)\n", batchmake::StatusParseError, "test.bms:3: unknown command" },
    ErrorCase{ "missing parenthesis", "echo(ran)\necho hello\n", batchmake::StatusParseError, "test.bms:2:" },
    ErrorCase{ "foreach without end", "echo(ran)\nforeach(i a)\necho(x)\n", batchmake::StatusParseError,
               "test.bms:2: foreach has no endforeach" },
    ErrorCase{ "endif without if", "echo(ran)\nendif(x)\n", batchmake::StatusParseError, "test.bms:2: endif without if" },
    ErrorCase{ "if needs an operator", "echo(ran)\nif(a = b)\nendif()\n", batchmake::StatusParseError, "test.bms:2:" },
    ErrorCase{ "unknown application", "echo(ran)\nSetApp(x @NoSuchProgram)\n", batchmake::StatusParseError,
               "test.bms:2: unknown application \"NoSuchProgram\"" },
    ErrorCase{ "application name with a slash", "echo(ran)\nSetApp(x @../etc/passwd)\n", batchmake::StatusParseError,
               "test.bms:2: invalid application name" },
    ErrorCase{ "option of a variable without application", "echo(ran)\nSetAppOption(x.a 1)\n",
               batchmake::StatusParseError, "test.bms:2:" },
    ErrorCase{ "Inc of a text", "set(v abc)\nInc(${v} 1)\n", batchmake::StatusScriptError,
               "test.bms:2: Inc: variable v does not hold a number" }));

// ------------------------------------------------------------------------------------------------
// Run with tiny fake programs.

class BatchMakeRun : public ::testing::Test
{
protected:
  // The scratch folder carries the name of the running test, so the tests of this fixture do not
  // write over each other's programs. The apps folder has to exist before Describe writes into it.
  void SetUp() override
  {
    m_Dir = shapetest::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    m_Apps = m_Dir + "/apps";
    fs::create_directory(m_Apps);
    // Prints each argument on a line of its own between brackets.
    WriteExecutable(m_Dir + "/args.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    // Writes to both streams before failing, so a test can check that the error text carries the
    // exit status as well as what the program wrote to standard error.
    WriteExecutable(m_Dir + "/fail3.sh", "#!/bin/sh\necho 'half done'\necho 'it went wrong' >&2\nexit 3\n");
    // The shell kills itself with signal 9, which cannot be caught, so the process ends without an
    // exit status and takes the signal path of ProgramResult.
    WriteExecutable(m_Dir + "/signal.sh", "#!/bin/sh\necho 'going down' >&2\nkill -9 $$\n");
    Describe("Args", m_Dir + "/args.sh");
    Describe("Fail", m_Dir + "/fail3.sh");
    Describe("Killed", m_Dir + "/signal.sh");
    // The description is valid and only the program is absent: SetApp succeeds and the failure
    // appears first at Run.
    Describe("Missing", m_Dir + "/no-such-program");
  }

  // Writes the same options for each fake program, one of each kind the tests need: a required
  // text without a tag, a flag, a tagged integer, and a list without a tag that is split into
  // words. Their order in the file is the order in which the arguments are expected, so moving an
  // option changes the results of the tests.
  void Describe(const std::string& name, const std::string& path)
  {
    shapetest::WriteFile(m_Apps + "/" + name + ".bmm",
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<application>\n<path>" + path +
                           "</path>\n<prefix>--</prefix>\n"
                           "<option><name>input</name><tag></tag><required>1</required><nvalues>1</nvalues>"
                           "<field><name>input</name><type>string</type></field></option>\n"
                           "<option><name>quiet</name><tag>quiet</tag><required>0</required>"
                           "<field><name>quiet</name><type>flag</type></field></option>\n"
                           "<option><name>level</name><tag>level</tag><required>0</required>"
                           "<field><name>levelValue</name><type>int</type></field></option>\n"
                           "<option><name>list</name><tag></tag><required>0</required>"
                           "<field><name>items</name><type>words</type></field></option>\n"
                           "</application>\n");
  }

  // Like RunScript, but with this fixture's descriptions, so that SetApp can find @Args and the
  // others.
  Outcome Script(const std::string& text) { return RunScript(text, m_Apps); }

  std::string m_Dir, m_Apps;
};

// The options are set in the order list, level, quiet, input, but the program must receive input,
// quiet, level, list as described. The second value of level replaces the first, so only 4
// arrives.
TEST_F(BatchMakeRun, BuildsTheArgumentVectorInDescriptionOrder)
{
  const Outcome o = Script("SetApp(A @Args)\n"
                           "SetAppOption(A.list 'two  words ')\n"
                           "SetAppOption(A.level.levelValue 3)\n"
                           "SetAppOption(A.quiet 1)\n"
                           "SetAppOption(A.input 'in file.txt')\n"
                           "SetAppOption(A.level.levelValue 4)\n"
                           "Run(output ${A} error)\n"
                           "echo(error=[${error}])\n"
                           "SetAppOption(A.quiet 0)\n"
                           "SetAppOption(A.list '')\n"
                           "Run(output ${A} error)\n"
                           "echo(${output})\n");
  ASSERT_EQ(o.status, batchmake::StatusOk) << o.err;
  // 'in file.txt' stays one argument because its field is a string, while 'two  words ' is of type
  // words and becomes two arguments without the extra blanks. The flag contributes its tag alone.
  const std::string first = "[in file.txt]\n[--quiet]\n[--level]\n[4]\n[two]\n[words]\n";
  // The echo must follow the relayed output directly, which also shows that Run returns only after
  // the program's output has been passed on.
  EXPECT_NE(o.out.find(first + "error=[]\n"), std::string::npos) << o.out;
  // Flag "0" and an empty value switch options off again; output holds what the program printed.
  EXPECT_NE(o.out.find("[in file.txt]\n[--level]\n[4]\n[in file.txt]\n[--level]\n[4]\n\n"), std::string::npos) << o.out;
}

TEST_F(BatchMakeRun, ErrorTextFollowsTheExitStatus)
{
  // One expectation for each run. Fail has two rows because its error text must hold both the exit
  // status and the program's own message.
  struct Row
  {
    const char* app;
    bool empty;
    const char* contains;
  } rows[] = { { "Args", true, "" },
               { "Fail", false, "exited with status 3" },
               { "Fail", false, "it went wrong" },
               { "Killed", false, "killed by signal 9" },
               { "Missing", false, "cannot run" } };
  for (const Row& r : rows)
  {
    const Outcome o = Script(std::string("SetApp(A @") + r.app + ")\nSetAppOption(A.input x)\n"
                             "Run(output ${A} error)\nif(${error} != '')\necho(ERROR: ${error})\nexit()\nendif(${error})\n");
    if (r.empty)
    {
      EXPECT_EQ(o.status, batchmake::StatusOk) << r.app << o.out;
      EXPECT_EQ(o.out.find("ERROR:"), std::string::npos) << r.app;
    }
    else
    {
      // A failed program does not end the script by itself: the status is the one of the script's
      // own exit(), not StatusScriptError. That holds even for the program that could not be
      // started.
      EXPECT_EQ(o.status, batchmake::StatusExitCalled) << r.app << o.out;
      EXPECT_NE(o.out.find("ERROR: "), std::string::npos) << r.app;
      EXPECT_NE(o.out.find(r.contains), std::string::npos) << r.app << "\n" << o.out;
    }
    // A program that never started is also reported on the error stream, with the line of Run.
    EXPECT_EQ(o.err.find("test.bms:3: cannot run ") != std::string::npos, std::string(r.app) == "Missing") << o.err;
  }
}

// The option value is full of shell syntax and must reach the program, the output variable and the
// echo unchanged. The BatchMake program is started as its own process here so that it can be given
// a working folder.
TEST_F(BatchMakeRun, RelaysStdoutAndStderrAndKeepsValuesLiteral)
{
  // A relative name such as PWNED would be created here if any part of the value were executed, so
  // the folder starts out empty.
  const std::string cwd = m_Dir + "/work";
  fs::create_directory(cwd);
  // Both streams are relayed in the order each was written; how the two interleave is up to the
  // pipes, so each stream is compared on its own: the error stream's piece is taken out whole.
  WriteExecutable(m_Dir + "/both.sh", "#!/bin/sh\nprintf 'out1 '\nprintf '[err1]' >&2\nprintf '%s' \"$1\"\n");
  Describe("Both", m_Dir + "/both.sh");
  const std::string script = m_Dir + "/s.bms";
  // The single quotes keep the blanks in the value, and $( is plain text to the interpreter
  // because only ${ begins a variable. The program prints no line end, so the bare echo() closes
  // its line; without it the last echo would continue on the same line and only two lines would be
  // found.
  shapetest::WriteFile(script, "SetApp(A @Both)\nSetAppOption(A.input 'x;touch PWNED $(touch PWNED2)')\n"
                               "Run(output ${A} error)\necho()\necho(<${output}> error=<${error}>)\n");
  const auto r = shapetest::Run({ shapetest::Program("BatchMake"), "-e", script, "-p", m_Apps }, cwd);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = shapetest::Lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;  // the command line, what the program wrote, the echo
  std::string relayed = lines[1];
  const auto err = relayed.find("[err1]");
  ASSERT_NE(err, std::string::npos) << relayed;
  // 6 is the length of "[err1]". Wherever the piece landed, removing it leaves the standard output
  // in one run.
  relayed.erase(err, 6);
  EXPECT_EQ(relayed, "out1 x;touch PWNED $(touch PWNED2)");
  // The program's own output holds its standard output only.
  EXPECT_EQ(lines[2], "<out1 x;touch PWNED $(touch PWNED2)> error=<>");
  // Looks beyond the working folder too, in case a command ran from the folder of the programs or
  // of the descriptions.
  for (const std::string& d : { cwd, m_Dir, m_Apps })
  {
    EXPECT_FALSE(fs::exists(d + "/PWNED"));
    EXPECT_FALSE(fs::exists(d + "/PWNED2"));
  }
}

// When a mistake is noticed depends on what is known while parsing. @Args is written out, so its
// options are checked before anything runs; @${name} is known only during execution, so the same
// wrong option becomes a script error with the same wording. A missing required option is noticed
// at Run, because a later line could still have set it.
TEST_F(BatchMakeRun, ApplicationMistakesNameTheirLine)
{
  struct Row
  {
    const char* script;
    Status status;
    const char* message;
  } rows[] = {
    { "echo(x)\nSetApp(A @Args)\nSetAppOption(A.nosuch 1)\n", batchmake::StatusParseError,
      "test.bms:3: unknown option \"nosuch\" of application @Args" },
    { "SetApp(A @Args)\nSetAppOption(A.level.nosuch 1)\n", batchmake::StatusParseError,
      "test.bms:2: unknown field \"nosuch\" of option \"level\"" },
    { "SetApp(A @Args)\nSetAppOption(A.quiet 1)\n\nRun(output ${A} error)\n", batchmake::StatusScriptError,
      "test.bms:4: Run: the required option \"input\" of application @Args is not set" },
    { "set(name Args)\nSetApp(A @${name})\nSetAppOption(A.nosuch 1)\n", batchmake::StatusScriptError,
      "test.bms:3: unknown option \"nosuch\" of application @Args" },
  };
  for (const Row& r : rows)
  {
    const Outcome o = Script(r.script);
    EXPECT_EQ(o.status, r.status) << r.script;
    EXPECT_NE(o.err.find(r.message), std::string::npos) << r.script << "\n" << o.err;
  }
}

// Each row breaks one rule in an otherwise minimal description. In the unclosed case
// </application> arrives while <option> is still open; in the last one nvalues says 2 but there is
// a single field.
TEST(BatchMakeDescription, MalformedDescriptionsAreRefused)
{
  const std::pair<const char*, const char*> rows[] = {
    { "<application><prefix>-</prefix></application>", "has no <path>" },
    { "<application><path>p</path><prefix>+</prefix></application>", "prefix" },
    { "<application><path>p</path><prefix>-</prefix><option><name>a</name>"
      "<field><name>v</name><type>blob</type></field></option></application>",
      "unknown type" },
    { "<application><path>p</path><prefix>-</prefix><option><name>a</name></option>"
      "<option><name>a</name></option></application>",
      "declared twice" },
    { "<application><path>p</path><prefix>-</prefix><option><name>a</name></application>", "closes" },
    { "<application><path>p</path><prefix>-</prefix><option><name>a</name><nvalues>2</nvalues>"
      "<field><name>v</name><type>int</type></field></option></application>",
      "declares 2 values" },
  };
  for (const auto& r : rows)
  {
    try
    {
      batchmake::ParseApplicationDescription(r.first, "X");
      // Reached only if nothing was thrown. An exception of another type is not caught below and
      // fails the test as well.
      ADD_FAILURE() << "accepted: " << r.first;
    }
    catch (const batchmake::DescriptionError& e)
    {
      EXPECT_NE(std::string(e.what()).find(r.second), std::string::npos) << e.what();
    }
  }
}

// ------------------------------------------------------------------------------------------------
// The program: command line and exit statuses.

TEST(BatchMakeProgram, CommandLineAndExitStatuses)
{
  // Runs the built program itself, since option handling and the mapping of a status to the
  // process's exit code lie outside the Interpreter class.
  const std::string dir = shapetest::ScratchDir("program");
  const std::string bm = shapetest::Program("BatchMake");
  shapetest::WriteFile(dir + "/ok.bms", "echo(hello)\n");
  shapetest::WriteFile(dir + "/exit.bms", "echo(before)\nexit()\necho(after)\n");
  shapetest::WriteFile(dir + "/parse.bms", "echo(should not run)\nset(a 'x)\n");
  shapetest::WriteFile(dir + "/error.bms", "echo(ran)\nset(v x)\nInt(${v})\necho(not reached)\n");

  // Without arguments the usage text is expected on standard output, not on the error stream.
  const auto usage = shapetest::Run({ bm });
  EXPECT_NE(usage.exitCode, 0);
  EXPECT_NE(usage.out.find("Usage: BatchMake -e SCRIPT -p APPSDIR"), std::string::npos);
  // A missing -p and an unknown option are both refused; these checks ask only for a non-zero exit
  // code, not for a particular one.
  EXPECT_NE(shapetest::Run({ bm, "-e", dir + "/ok.bms" }).exitCode, 0);
  EXPECT_NE(shapetest::Run({ bm, "-e", dir + "/ok.bms", "-x", dir }).exitCode, 0);

  const auto ok = shapetest::Run({ bm, "-e", dir + "/ok.bms", "-p", dir });
  EXPECT_EQ(ok.exitCode, 0);
  EXPECT_EQ(ok.out, "hello\n");
  // The two options may come in either order.
  EXPECT_EQ(shapetest::Run({ bm, "-p", dir, "-e", dir + "/ok.bms" }).exitCode, 0);

  const auto missing = shapetest::Run({ bm, "-e", dir + "/none.bms", "-p", dir });
  EXPECT_EQ(missing.exitCode, batchmake::StatusUnreadableScript);
  EXPECT_NE(missing.err.find("cannot read the script"), std::string::npos);

  const auto parse = shapetest::Run({ bm, "-e", dir + "/parse.bms", "-p", dir });
  EXPECT_EQ(parse.exitCode, batchmake::StatusParseError);
  EXPECT_EQ(parse.out, "");
  EXPECT_NE(parse.err.find("parse.bms:2: unterminated quote"), std::string::npos) << parse.err;

  const auto error = shapetest::Run({ bm, "-e", dir + "/error.bms", "-p", dir });
  EXPECT_EQ(error.exitCode, batchmake::StatusScriptError);
  EXPECT_EQ(error.out, "ran\n");
  EXPECT_NE(error.err.find("error.bms:3:"), std::string::npos) << error.err;

  const auto exited = shapetest::Run({ bm, "-e", dir + "/exit.bms", "-p", dir });
  EXPECT_EQ(exited.exitCode, batchmake::StatusExitCalled);
  EXPECT_EQ(exited.out, "before\n");
  EXPECT_NE(batchmake::StatusExitCalled, batchmake::StatusScriptError);
}

// Scripts that used to crash or hang the interpreter: each ends with a message and a non-zero
// status (never a crash), in time, and runs nothing after the fault.
TEST(BatchMakeProgram, FaultyScriptsFailCleanly)
{
  const std::string dir = shapetest::ScratchDir("faulty");
  // Appended to each script as its last statement, so the presence of done.txt would prove that
  // the script went on past its fault.
  const std::string done = "WriteFile(" + dir + "/done.txt 'ran to the end')\n";
  std::string deep;
  for (int i = 0; i < 10000; ++i)
    deep += "if(1 == 1)\n";
  deep += "echo(deep)\n";
  for (int i = 0; i < 10000; ++i)
    deep += "endif()\n";
  // After n lines the first script holds a list of 2^n items and the second a single item of 2^n
  // characters. The list passes at 2^16 = 65536 and breaks the limit of 100000 on the 17th
  // doubling. The text may just reach 16 MiB = 2^24 and fails on the 25th. Both stop well before
  // 40, and both limits share one message, so the same text is expected.
  std::string doubling = "set(a x)\n", longText = "set(a x)\n";
  for (int i = 0; i < 40; ++i)
  {
    doubling += "set(a ${a} ${a})\n";
    longText += "set(a '${a}${a}')\n";
  }
  const struct
  {
    const char* what;
    std::string script;
    int status;
    const char* message;
  } cases[] = {
    { "folder name over 255 characters", "MakeDirectory(" + dir + "/scratch/" + std::string(300, 'a') + ")\n" + done,
      batchmake::StatusScriptError, ":1: MakeDirectory: cannot make directory" },
    { "10000 nested blocks", deep + done, batchmake::StatusParseError, ":257: blocks nested deeper than 256 levels" },
    { "a list doubled 40 times", doubling + done, batchmake::StatusScriptError, "a value holds at most 100000 items" },
    { "a text doubled 40 times", longText + done, batchmake::StatusScriptError, "a value holds at most 100000 items" },
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.what);
    // One file serves all cases and is overwritten for each, which is why the trace above names
    // the case.
    shapetest::WriteFile(dir + "/faulty.bms", c.script);
    const auto r = shapetest::Run({ shapetest::Program("BatchMake"), "-e", dir + "/faulty.bms", "-p", dir }, "", 60);
    EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The folder is shared, so a done.txt left by one case would make the later ones fail too; the
    // first failure is the one to look at.
    EXPECT_FALSE(shapetest::FileExists(dir + "/done.txt"));
  }
}

// ------------------------------------------------------------------------------------------------
// The build tree's application descriptions hold every name the pipeline script sets.

TEST(BatchMakeApplications, DescriptionsHoldTheNamesTheScriptSets)
{
  // The descriptions are expected in a folder next to the one that holds the built programs.
  const std::string apps = std::string(SHAPE_BIN_DIR) + "/../BatchMake_Applications";
  // An entry is either an option alone or OPTION.FIELD, the form that SetAppOption takes after the
  // variable name. A name added to the pipeline script should be added here as well, otherwise a
  // misspelt description shows up only when the script is parsed or run.
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
    { "Cleftor", { "filename", "Gaussian", "Variance.varianceValue", "outfile.outfileName", "Label.labelValue", "Space.spaceValue" } },
    { "Spindrel", { "filename", "outbase.outbaseName", "Iter.iterValue", "Label.labelValue" } },
    { "Vantrope", { "surfaceMesh", "paraMesh", "outbase.outbaseName", "subdivLevel.subdivLevelValue",
                    "korvelDegree.korvelDegreeValue", "flipTemplate.flipTemplateName", "regTemplate.regTemplateName",
                    "FinalFlip.FinalFlipValue", "paraOut" } },
    { "Vellumor", { "mesh.meshValue", "image.imageValue", "scalar.File", "visMode.Value", "distMapMin.Value",
                    "distMapMax.Value", "br.Value", "bg.Value", "bb.Value", "quit" } },
    { "montage", { "frame", "shadow", "geometry.geometryValue", "tile.tileValue", "Input", "Output" } },
    { "Sternwell", { "listfile", "surfList", "numPerms.numPermsValue", "out.outName", "signLevel.signLevelValue",
                     "signSteps.signStepsValue" } },
  };
  // Collects names instead of skipping at once, because GTEST_SKIP returns from the test and would
  // leave the rest of the table unchecked.
  std::string notBuilt;
  for (const auto& [name, settings] : table)
  {
    const bool generated = name == "Cleftor" || name == "Spindrel" || name == "Vantrope";
    if (generated && !fs::exists(std::string(SHAPE_BIN_DIR) + "/" + name))
    {
      // Described from the program itself, which this tree has not built: the others are still
      // checked, and the test then reports a skip naming it.
      notBuilt += " " + name;
      continue;
    }
    // Declared outside the macro, since a variable made inside ASSERT_NO_THROW would be gone
    // before the checks below.
    batchmake::ApplicationDescription app;
    ASSERT_NO_THROW(app = batchmake::ReadApplicationDescription(apps, name)) << name;
    for (const auto& setting : settings)
    {
      // Without a dot, find gives npos and substr(0, npos) is the whole text: "filename" is looked
      // up as it stands, while "Iter.iterValue" is split into the option Iter and the field
      // iterValue.
      const auto dot = setting.find('.');
      const int o = app.FindOption(setting.substr(0, dot));
      // Has to be an ASSERT: a negative index means not found, and it would be used on app.options
      // just below.
      ASSERT_GE(o, 0) << name << "." << setting;
      if (dot != std::string::npos)
      {
        EXPECT_GE(app.options[o].FindField(setting.substr(dot + 1)), 0) << name << "." << setting;
      }
    }
    if (generated)
    {
      // A generated description must point at the program in this build tree, not at a copy of the
      // same name elsewhere.
      EXPECT_EQ(app.path, std::string(SHAPE_BIN_DIR) + "/" + name);
    }
  }
  // Comes last so that it hides nothing: checks that failed earlier still make the test fail, and
  // only a clean run over the remaining rows is reported as skipped.
  if (!notBuilt.empty())
    GTEST_SKIP() << "not built, so not described:" << notBuilt;
}
