#ifndef BATCHMAKE_INTERPRETER_H
#define BATCHMAKE_INTERPRETER_H

// The interpreter of the pipeline's batch scripts: the script is parsed whole (a parse error names
// its line and nothing runs), then run statement by statement. Values are lists of texts.

#include "ApplicationDescription.h"

#include <map>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace batchmake
{

// Exit statuses of the BatchMake program.
enum Status
{
  StatusOk = 0,
  StatusUsage = 1,
  StatusUnreadableScript = 2,
  StatusParseError = 3,
  StatusScriptError = 4,
  StatusExitCalled = 5
};

// One piece of a token: quoted pieces keep their blanks and never splice.
struct Piece
{
  std::string text;
  bool quoted = false;
};

struct Token
{
  std::vector<Piece> pieces;
  size_t begin = 0; // offsets in the argument text
  size_t end = 0;
};

struct Statement
{
  int line = 0;
  std::string command;  // lower case
  std::string argText;  // from the first "(" to the last ")", both excluded
  std::vector<Token> tokens;
  std::vector<Statement> body; // foreach and if
};

// The result of starting one program.
struct ProgramResult
{
  bool started = false;
  std::string startError; // why it could not start
  bool exited = false;    // ended by exit() (else by a signal)
  int exitStatus = 0;
  int signal = 0;
  std::string out;
  std::string err;
};

// Starts argv[0] (looked up on PATH when it holds no "/") with fork/exec, never through a shell,
// with standard input from /dev/null; relays every byte the child writes on either stream to
// `relay` in the order it arrives, and captures both streams.
ProgramResult RunProgram(const std::vector<std::string>& argv, std::ostream& relay);

// The text that Run leaves in its error variable: empty after exit status 0.
std::string RunErrorText(const std::vector<std::string>& argv, const ProgramResult& result);

class Interpreter
{
public:
  // Limits that keep a faulty script from exhausting the machine: blocks (foreach, if) nest at
  // most kMaxNesting deep (a parse error beyond), and a variable's value holds at most
  // kMaxListItems items of kMaxValueBytes characters in all (a script error beyond).
  static constexpr size_t kMaxNesting = 256;
  static constexpr size_t kMaxListItems = 100000;
  static constexpr size_t kMaxValueBytes = 16 * 1024 * 1024;

  // out receives echo, the command lines and the programs' output; err the script's error messages.
  Interpreter(std::string appsDir, std::ostream& out, std::ostream& err);
  ~Interpreter();

  // Parses a script; on failure writes "NAME:LINE: message" lines to err and returns false.
  bool Parse(const std::string& text, const std::string& scriptName);

  // Runs the parsed script; returns StatusOk, StatusScriptError or StatusExitCalled.
  Status Execute();

  // Variable access (after Execute, for tests).
  const std::vector<std::string>* GetVariable(const std::string& name) const;

private:
  struct AppInstance;
  // Thrown by SetVariable when a value outgrows the limits; ends the script with an error.
  struct LimitExceeded : std::runtime_error
  {
    using std::runtime_error::runtime_error;
  };
  enum class Flow
  {
    Next,
    Exit,
    Error
  };

  Flow ExecuteBlock(const std::vector<Statement>& block);
  Flow ExecuteStatement(const Statement& s);
  bool CheckStatement(const Statement& s);
  const ApplicationDescription* LoadApplication(const std::string& name, std::string& error);

  std::vector<std::string> EvaluateSpliced(const std::vector<Token>& tokens, size_t from) const;
  std::string EvaluateFirst(const Token& token) const;
  std::string ExpandText(const std::string& text, bool joinLists) const;
  std::string JoinFrom(const std::vector<Token>& tokens, size_t from) const;
  void Fail(const Statement& s, const std::string& message);
  void SetVariable(const std::string& name, std::vector<std::string> value);

  std::string m_AppsDir;
  std::ostream& m_Out;
  std::ostream& m_Err;
  std::string m_ScriptName;
  std::vector<Statement> m_Program;
  bool m_Parsed = false;
  std::map<std::string, std::vector<std::string>> m_Variables;
  std::map<std::string, std::unique_ptr<ApplicationDescription>> m_Applications;
  std::map<std::string, std::unique_ptr<AppInstance>> m_Instances;
  std::map<std::string, std::vector<std::string>> m_AppsOfVariable; // from the SetApp lines
};

} // namespace batchmake

#endif
