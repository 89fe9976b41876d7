/*
 * Interprets a line-based script language that sets variables, loops over lists and files, and
 * builds and runs command lines for described applications. Parse turns the text into a tree of
 * statements, checks the shape of their arguments and compares options with the application
 * descriptions; Execute refuses to start unless the latest Parse succeeded. ExecuteBlock and
 * ExecuteStatement call each other for nested blocks, and a Flow value carries errors and exit
 * back up. Between statements the state lives in m_Variables, where a value is a list of strings,
 * and in m_Instances, which collects options until a run turns them into arguments.
 * ExecuteStatement indexes tokens untested because CheckStatement has already counted them.
 */
#include "BatchMakeInterpreter.h"

#include "CaseBaseName.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace batchmake
{

// The options set on one application variable since its SetApp.
struct Interpreter::AppInstance
{
  // Points at a description owned by m_Applications, which LoadApplication does not replace once
  // it is stored.
  const ApplicationDescription* description = nullptr;
  // Indexed like description->options; a run leaves out an option whose entry is false.
  std::vector<bool> enabled;
  std::vector<std::vector<std::string>> values; // per option, per field
  // Kept apart from values so that a field set to an empty string differs from one not given,
  // which makes a run fail.
  std::vector<std::vector<bool>> valueSet;
};

namespace
{

bool IsBlank(char c)
{
  return c == ' ' || c == '\t';
}

// A leading digit is allowed. Dots are not, which lets SetAppOption take the text before the first
// dot as the variable.
bool IsVariableName(const std::string& s)
{
  if (s.empty())
    return false;
  for (const char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return false;
  return true;
}

std::string Lower(std::string s)
{
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The name of a token that is exactly "${name}" (one unquoted piece), else "".
std::string SplicedName(const Token& t)
{
  if (t.pieces.size() != 1 || t.pieces[0].quoted)
    return std::string();
  const std::string& s = t.pieces[0].text;
  // The shortest reference, "${a}", has four characters, so "${}" is turned away here.
  if (s.size() < 4 || s.compare(0, 2, "${") != 0 || s.back() != '}')
    return std::string();
  // Two characters go in front and one behind: "${list}" has 7 characters, so 4 are taken from
  // position 2, giving "list".
  const std::string name = s.substr(2, s.size() - 3);
  // The name test also rejects "${a}${b}", which passes the check above but yields "a}${b".
  return IsVariableName(name) ? name : std::string();
}

// A plain variable name written as one unquoted word; with allowReference also "${name}".
std::string NameOf(const Token& t, bool allowReference)
{
  if (allowReference)
  {
    const std::string spliced = SplicedName(t);
    if (!spliced.empty())
      return spliced;
  }
  if (t.pieces.size() == 1 && !t.pieces[0].quoted && IsVariableName(t.pieces[0].text))
    return t.pieces[0].text;
  return std::string();
}

// Joins the pieces without replacing variables, so the checks made while parsing see the text as
// written, minus its quotes.
std::string LiteralText(const Token& t)
{
  std::string s;
  for (const auto& p : t.pieces)
    s += p.text;
  return s;
}

// Splits an argument text into tokens at blanks outside quotes; false on an unterminated quote.
bool Tokenize(const std::string& text, std::vector<Token>& tokens)
{
  tokens.clear();
  // One token can mix quoted and unquoted pieces: a"b c"d becomes a single token of three pieces.
  // Its begin and end are offsets into the text, quotes included, with end one past the last
  // character.
  Token current;
  bool inToken = false;
  char quote = 0;
  std::string piece;
  auto flushUnquoted = [&]() {
    // Empty unquoted pieces are dropped; otherwise a token that starts with a quote would gain a
    // spurious first piece.
    if (!piece.empty())
      current.pieces.push_back({ piece, false });
    piece.clear();
  };
  for (size_t i = 0; i < text.size(); ++i)
  {
    const char c = text[i];
    if (quote)
    {
      // Only the character that opened the quote closes it, so the other kind is ordinary text
      // inside. There is no escape character.
      if (c == quote)
      {
        // Pushed even when empty, so "" still counts as an argument with an empty value.
        current.pieces.push_back({ piece, true });
        piece.clear();
        quote = 0;
      }
      else
        piece += c;
      continue;
    }
    if (IsBlank(c))
    {
      if (inToken)
      {
        flushUnquoted();
        current.end = i;
        tokens.push_back(current);
        current = Token();
        inToken = false;
      }
      continue;
    }
    if (!inToken)
    {
      inToken = true;
      current.begin = i;
    }
    if (c == '\'' || c == '"')
    {
      flushUnquoted();
      quote = c;
    }
    else
      piece += c;
  }
  if (quote)
    return false;
  // The last token has no blank after it to end it, so it is closed here.
  if (inToken)
  {
    flushUnquoted();
    current.end = text.size();
    tokens.push_back(current);
  }
  return true;
}

// The text with its quote characters removed (the quoted text kept).
std::string StripQuotes(const std::string& text)
{
  std::string out;
  char quote = 0;
  for (const char c : text)
  {
    if (quote)
    {
      if (c == quote)
        quote = 0;
      else
        out += c;
    }
    else if (c == '\'' || c == '"')
      quote = c;
    else
      out += c;
  }
  return out;
}

// A number only when the whole text reads as one.
bool ParseNumber(const std::string& s, double& value)
{
  if (s.empty())
    return false;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  // strtod itself would skip leading blanks and accept words such as "inf" or "nan"; requiring a
  // digit, sign or point first keeps those as text.
  if (!std::isdigit(c) && c != '+' && c != '-' && c != '.')
    return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  // Trailing text such as "12abc" fails the end test, while "-inf" and overflow such as "1e999"
  // fail the finite test. The output value may have been overwritten even when the result is
  // false.
  return end == s.c_str() + s.size() && std::isfinite(value);
}

// Whole numbers print without a point or exponent, so 3.0 gives "3", and the bound keeps the cast
// within range of long long. Others get 15 significant digits, which hides binary rounding: 0.1 +
// 0.2 prints as "0.3".
std::string FormatNumber(double v)
{
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  std::ostringstream s;
  s.precision(15);
  s << v;
  return s.str();
}

// Empty text, "0" and "false" in any letter case are false. Anything else is true, including "no"
// and "0.0".
bool IsTrue(const std::string& v)
{
  return !(v.empty() || v == "0" || Lower(v) == "false");
}

// Runs of separators yield no empty words, and quotes do not group here.
std::vector<std::string> SplitWords(const std::string& s)
{
  std::vector<std::string> words;
  std::string w;
  for (const char c : s)
  {
    if (IsBlank(c) || c == '\n' || c == '\r')
    {
      if (!w.empty())
        words.push_back(w);
      w.clear();
    }
    else
      w += c;
  }
  if (!w.empty())
    words.push_back(w);
  return words;
}

// Produces text for display; RunProgram receives the argument vector itself and no shell reads
// this line.
std::string ShowCommandLine(const std::vector<std::string>& argv)
{
  std::string line;
  for (const auto& a : argv)
  {
    if (!line.empty())
      line += ' ';
    // An empty argument is quoted too, since it would otherwise vanish from the line.
    const bool plain = !a.empty() && a.find_first_of(" \t\n'\"\\$;&|<>()*?") == std::string::npos;
    if (plain)
      line += a;
    else
    {
      line += '\'';
      // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped
      // quote added and the quoting reopened: it's is shown as 'it'\''s'.
      for (const char c : a)
        line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += '\'';
    }
  }
  return line;
}

// Names are in lower case because Parse lowers the written command before looking it up. A new
// command needs an entry here, a branch in CheckStatement if it takes arguments, and a branch in
// ExecuteStatement, which otherwise passes over it silently.
const char* const kCommands[] = { "set", "makedirectory", "foreach", "endforeach", "if", "endif",
                                  "getfilename", "listfileindir", "inc", "int", "echo", "setapp",
                                  "setappoption", "run", "exit", "writefile", "appendfile",
                                  "extractstring" };

} // namespace

// ---------------------------------------------------------------------------------------------
// Running a program

ProgramResult RunProgram(const std::vector<std::string>& argv, std::ostream& relay)
{
  // Uses three pipes: one each for the program's output and error streams, and one through which
  // the child reports a failed exec. That separates a program that could not start from one that
  // ran and failed.
  ProgramResult result;
  if (argv.empty() || argv[0].empty())
  {
    result.startError = "no program given";
    return result;
  }
  int outPipe[2], errPipe[2], execPipe[2];
  // Close-on-exec keeps the pipe ends out of the started program. The copies dup2 makes on
  // descriptors 1 and 2 do not inherit the flag, so those stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0)
  {
    result.startError = std::strerror(errno);
    return result;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0)
  {
    result.startError = std::strerror(errno);
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  if (pipe2(execPipe, O_CLOEXEC) != 0)
  {
    result.startError = std::strerror(errno);
    for (int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1] })
      close(fd);
    return result;
  }
  // Built before the fork because the child must not allocate memory. The pointers borrow from
  // argv, which outlives the call, and execvp needs the closing null.
  std::vector<char*> args;
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Sends out text written earlier, such as the command line, before the program can produce
  // anything.
  relay.flush();
  const pid_t pid = fork();
  if (pid < 0)
  {
    result.startError = std::strerror(errno);
    for (int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0], execPipe[1] })
      close(fd);
    return result;
  }
  if (pid == 0)
  {
    // Child: only async-signal-safe calls from here on.
    const int devNull = open("/dev/null", O_RDONLY);
    // A program that reads its input gets end of file at once instead of waiting on the
    // interpreter's input.
    if (devNull >= 0)
      dup2(devNull, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // An ignored signal stays ignored across exec, so the default is restored for the started
    // program.
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    const int e = errno;
    // Reached only when execvp failed, since on success it does not return.
    ssize_t ignored = write(execPipe[1], &e, sizeof e);
    (void)ignored;
    // Unlike exit, this skips the exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  // The parent must give up its write ends, or the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  close(execPipe[1]);

  // Blocks until the exec is decided. Success closes the child's write end and the read returns 0;
  // failure delivers a full errno value. The child writes nothing to the other pipes before that,
  // so waiting here first cannot stall it.
  int execErrno = 0;
  ssize_t n;
  do
    n = read(execPipe[0], &execErrno, sizeof execErrno);
  while (n < 0 && errno == EINTR);
  close(execPipe[0]);
  const bool execFailed = n == static_cast<ssize_t>(sizeof execErrno);

  // Both streams are watched together. Reading one to its end first could hang for good once the
  // program filled the other pipe and blocked.
  pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
  int open = 2;
  char buffer[65536];
  while (open > 0)
  {
    if (poll(fds, 2, -1) < 0)
    {
      if (errno == EINTR)
        continue;
      break;
    }
    for (int k = 0; k < 2; ++k)
    {
      // A finished stream has descriptor -1, which poll ignores. A hang-up counts as readable
      // because a closed pipe may report that alone, and the read is what then finds the end.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
        continue;
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR)
        continue;
      // Zero means that every holder of the write end has closed it, so a background process that
      // inherited the stream keeps the loop going. Read errors end the stream as well.
      if (got <= 0)
      {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
        continue;
      }
      (k == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(got));
      // Both streams go to the relay in the order they are read, while the result keeps them
      // apart.
      relay.write(buffer, got);
      relay.flush();
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0)
      close(f.fd);

  int status = 0;
  // The child is collected even after a failed exec, so that it does not linger as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  // Tested before the status, because the child's exit code of 127 would otherwise pass for the
  // program's own result.
  if (execFailed)
  {
    result.startError = std::strerror(execErrno);
    return result;
  }
  result.started = true;
  if (WIFEXITED(status))
  {
    result.exited = true;
    result.exitStatus = WEXITSTATUS(status);
  }
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

// An empty result means the program started and exited with 0, even if it wrote to its error
// stream. Otherwise the text is one line of cause, followed by the captured error output without
// its trailing line ends.
std::string RunErrorText(const std::vector<std::string>& argv, const ProgramResult& result)
{
  const std::string program = argv.empty() ? std::string() : argv[0];
  std::string text;
  if (!result.started)
    text = "cannot run " + program + ": " + result.startError;
  else if (result.exited && result.exitStatus == 0)
    return std::string();
  else if (result.exited)
    text = program + " exited with status " + std::to_string(result.exitStatus);
  else
    text = program + " was killed by signal " + std::to_string(result.signal) + " (" + strsignal(result.signal) + ")";
  std::string err = result.err;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r'))
    err.pop_back();
  if (!err.empty())
    text += "\n" + err;
  return text;
}

// ---------------------------------------------------------------------------------------------
// Parsing

Interpreter::Interpreter(std::string appsDir, std::ostream& out, std::ostream& err)
  : m_AppsDir(std::move(appsDir)), m_Out(out), m_Err(err)
{
}

// Defined here, where AppInstance is complete, since destroying the stored instances needs the
// full type.
Interpreter::~Interpreter() = default;

// Each description is read once and kept, and the returned pointer stays owned by m_Applications.
// Failures are not remembered, so a name that failed is read again on the next call. The error
// text is written only on failure.
const ApplicationDescription* Interpreter::LoadApplication(const std::string& name, std::string& error)
{
  auto it = m_Applications.find(name);
  if (it != m_Applications.end())
    return it->second.get();
  try
  {
    auto app = std::make_unique<ApplicationDescription>(ReadApplicationDescription(m_AppsDir, name));
    // Taken before the move, which leaves app empty.
    const ApplicationDescription* p = app.get();
    m_Applications[name] = std::move(app);
    return p;
  }
  catch (const DescriptionError& e)
  {
    error = e.what();
    return nullptr;
  }
}

// Works in two stages. Syntax errors stop at the first one; once the whole text has been read, the
// application checks run on and report each problem they find.
bool Interpreter::Parse(const std::string& text, const std::string& scriptName)
{
  m_ScriptName = scriptName;
  m_Program.clear();
  // Cleared up front, so that after any early return Execute refuses to run.
  m_Parsed = false;
  // Returns false so that callers can report and fail in a single statement.
  auto report = [&](int line, const std::string& message) {
    m_Err << m_ScriptName << ":" << line << ": " << message << "\n";
    return false;
  };

  // The top of the stack is the list that receives the next statement. The stored pointers stay
  // valid because nothing is appended to an outer list while a block inside it is open.
  std::vector<std::vector<Statement>*> stack{ &m_Program };
  std::vector<const Statement*> openers;
  std::istringstream in(text);
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw))
  {
    ++lineNumber;
    // Drops the carriage return left by files with CRLF line ends.
    if (!raw.empty() && raw.back() == '\r')
      raw.pop_back();
    size_t p = 0;
    while (p < raw.size() && IsBlank(raw[p]))
      ++p;
    if (p == raw.size() || raw[p] == '#')
      continue;
    const size_t nameStart = p;
    while (p < raw.size() && (std::isalnum(static_cast<unsigned char>(raw[p])) || raw[p] == '_'))
      ++p;
    if (p == nameStart)
      return report(lineNumber, "expected a command, found \"" + raw.substr(nameStart) + "\"");
    Statement s;
    s.line = lineNumber;
    const std::string written = raw.substr(nameStart, p - nameStart);
    s.command = Lower(written);
    while (p < raw.size() && IsBlank(raw[p]))
      ++p;
    if (p == raw.size() || raw[p] != '(')
      return report(lineNumber, "expected \"(\" after " + written);
    // The last parenthesis on the line closes the command, so the arguments may contain others, as
    // in echo(a (b)).
    const size_t close = raw.rfind(')');
    if (close == std::string::npos || close < p)
      return report(lineNumber, "missing \")\"");
    for (size_t k = close + 1; k < raw.size(); ++k)
      if (!IsBlank(raw[k]))
        return report(lineNumber, "text after the closing \")\"");
    // For set(a b), the parentheses are at 3 and 7, so three characters from position 4 are taken:
    // "a b".
    s.argText = raw.substr(p + 1, close - p - 1);
    if (!Tokenize(s.argText, s.tokens))
      return report(lineNumber, "unterminated quote");
    if (std::find(std::begin(kCommands), std::end(kCommands), s.command) == std::end(kCommands))
      return report(lineNumber, "unknown command " + written);

    if (s.command == "endforeach" || s.command == "endif")
    {
      const std::string opener = s.command == "endif" ? "if" : "foreach";
      // The innermost open block must match, which rejects an endforeach that closes an if.
      if (openers.empty() || openers.back()->command != opener)
        return report(lineNumber, written + " without " + opener +
                                    (openers.empty() ? std::string()
                                                     : " (line " + std::to_string(openers.back()->line) +
                                                         " opened " + openers.back()->command + ")"));
      // The closing command is not stored; it only ends the list being filled. Its arguments are
      // not checked.
      openers.pop_back();
      stack.pop_back();
      continue;
    }
    if (!CheckStatement(s))
      return false;
    stack.back()->push_back(std::move(s));
    if (stack.back()->back().command == "foreach" || stack.back()->back().command == "if")
    {
      // Execution recurses once per nested block, so this also bounds its depth.
      if (openers.size() >= kMaxNesting)
        return report(lineNumber, "blocks nested deeper than " + std::to_string(kMaxNesting) + " levels");
      // Taken from the stored statement, because s has been moved from.
      openers.push_back(&stack.back()->back());
      stack.push_back(&stack.back()->back().body);
    }
  }
  if (!openers.empty())
    return report(openers.back()->line, openers.back()->command + " has no end" + openers.back()->command);

  // Application checks before anything runs: every literal SetApp names a readable description,
  // and every option an application variable is given exists in an application it is set to.
  bool ok = true;
  m_AppsOfVariable.clear();
  // Variables given an application name that contains "$". The real name is known only when the
  // script runs, so their options are not checked here.
  std::map<std::string, bool> dynamicApps;
  std::vector<const Statement*> all;
  std::vector<const std::vector<Statement>*> blocks{ &m_Program };
  // The worklist visits blocks out of script order. Sorting by line afterwards restores it for the
  // reports, and a line holds at most one statement, so there are no ties.
  while (!blocks.empty())
  {
    const auto* b = blocks.back();
    blocks.pop_back();
    for (const auto& st : *b)
    {
      all.push_back(&st);
      blocks.push_back(&st.body);
    }
  }
  std::sort(all.begin(), all.end(), [](const Statement* a, const Statement* b) { return a->line < b->line; });
  // SetApp statements are gathered in a pass of their own, so a use may stand above its SetApp in
  // the text, as it can inside a loop.
  for (const Statement* st : all)
  {
    if (st->command != "setapp")
      continue;
    const std::string var = NameOf(st->tokens[0], false);
    // Drops the "@", which CheckStatement has made sure is there with at least one character after
    // it.
    const std::string app = LiteralText(st->tokens[1]).substr(1);
    if (app.find('$') != std::string::npos)
    {
      dynamicApps[var] = true;
      continue;
    }
    std::string error;
    if (!IsValidApplicationName(app))
      ok = report(st->line, "invalid application name \"" + app + "\"");
    else if (!LoadApplication(app, error))
      ok = report(st->line, error);
    else
      m_AppsOfVariable[var].push_back(app);
  }
  for (const Statement* st : all)
  {
    if (st->command == "run")
    {
      const std::string var = NameOf(st->tokens[1], true);
      if (!m_AppsOfVariable.count(var) && !dynamicApps.count(var))
        ok = report(st->line, "Run: variable " + var + " is never given an application with SetApp");
      continue;
    }
    if (st->command != "setappoption")
      continue;
    const std::string target = LiteralText(st->tokens[0]);
    const size_t dot = target.find('.');
    const std::string var = target.substr(0, dot);
    if (!m_AppsOfVariable.count(var) && !dynamicApps.count(var))
    {
      ok = report(st->line, "SetAppOption: variable " + var + " is never given an application with SetApp");
      continue;
    }
    if (dynamicApps.count(var) || target.find('$') != std::string::npos)
      continue;
    // For "tool.size.x" the variable is "tool", the option "size" and the field "x". Without a
    // second dot the field is empty and counts as found.
    const std::string rest = target.substr(dot + 1);
    const size_t dot2 = rest.find('.');
    const std::string option = rest.substr(0, dot2);
    const std::string field = dot2 == std::string::npos ? std::string() : rest.substr(dot2 + 1);
    bool optionFound = false, fieldFound = field.empty();
    // A variable may be set to several applications in different places. An option passes if one
    // of them has it; whether the current one does is tested again when the statement runs.
    for (const auto& appName : m_AppsOfVariable[var])
    {
      const ApplicationDescription* app = m_Applications[appName].get();
      const int o = app->FindOption(option);
      if (o < 0)
        continue;
      optionFound = true;
      if (!field.empty() && app->options[o].FindField(field) >= 0)
        fieldFound = true;
    }
    if (!optionFound)
      ok = report(st->line, "unknown option \"" + option + "\" of application @" + m_AppsOfVariable[var].front());
    else if (!fieldFound)
      ok = report(st->line, "unknown field \"" + field + "\" of option \"" + option + "\" of application @" +
                              m_AppsOfVariable[var].front());
  }
  m_Parsed = ok;
  return ok;
}

// Checks the count and written form of arguments, not their values. ExecuteStatement relies on
// this when it indexes tokens, so loosening a count here means adding a test there. Commands
// without a branch, such as echo and exit, accept any arguments.
bool Interpreter::CheckStatement(const Statement& s)
{
  const auto& t = s.tokens;
  auto bad = [&](const std::string& message) {
    m_Err << m_ScriptName << ":" << s.line << ": " << s.command << ": " << message << "\n";
    return false;
  };
  const std::string& c = s.command;
  if (c == "set" || c == "foreach")
  {
    if (t.empty() || NameOf(t[0], false).empty())
      return bad("expected a variable name first");
  }
  else if (c == "makedirectory" || c == "writefile" || c == "appendfile")
  {
    if (t.empty())
      return bad("expected a path");
  }
  else if (c == "if")
  {
    static const char* const ops[] = { "==", "!=", "<", ">", "<=", ">=" };
    if (t.size() != 3)
      return bad("expected \"value operator value\"");
    // Compared as written, so a variable cannot supply the operator.
    const std::string op = LiteralText(t[1]);
    if (std::find(std::begin(ops), std::end(ops), op) == std::end(ops))
      return bad("unknown operator \"" + op + "\"");
  }
  else if (c == "getfilename")
  {
    // More than three tokens are accepted because an unquoted path with blanks splits into
    // several.
    if (t.size() < 3 || NameOf(t[0], false).empty())
      return bad("expected \"variable path NAME_WITHOUT_EXTENSION\"");
    if (LiteralText(t.back()) != "NAME_WITHOUT_EXTENSION")
      return bad("only NAME_WITHOUT_EXTENSION is supported");
  }
  else if (c == "listfileindir")
  {
    if (t.size() != 3 || NameOf(t[0], false).empty())
      return bad("expected \"variable folder pattern\"");
  }
  else if (c == "inc")
  {
    if (t.size() != 2 || NameOf(t[0], true).empty())
      return bad("expected \"${variable} increment\"");
  }
  else if (c == "int")
  {
    if (t.size() != 1 || NameOf(t[0], true).empty())
      return bad("expected \"${variable}\"");
  }
  else if (c == "setapp")
  {
    // The "@" must be written out: "@${app}" is accepted, a bare "${app}" is not.
    if (t.size() != 2 || NameOf(t[0], false).empty() || LiteralText(t[1]).size() < 2 || LiteralText(t[1])[0] != '@')
      return bad("expected \"variable @Application\"");
  }
  else if (c == "setappoption")
  {
    if (t.empty())
      return bad("expected \"variable.option[.field] value\"");
    const std::string target = LiteralText(t[0]);
    const size_t dot = target.find('.');
    // The variable before the dot must be a plain name; the option after it may still contain a
    // reference.
    if (dot == std::string::npos || !IsVariableName(target.substr(0, dot)) || dot + 1 == target.size())
      return bad("expected \"variable.option[.field]\", not \"" + target + "\"");
  }
  else if (c == "run")
  {
    if (t.size() != 3 || NameOf(t[0], false).empty() || NameOf(t[1], true).empty() || NameOf(t[2], false).empty())
      return bad("expected \"outputVariable ${application} errorVariable\"");
  }
  else if (c == "extractstring")
  {
    if (t.size() != 4 || NameOf(t[0], false).empty())
      return bad("expected \"variable text count FROMEND\"");
    if (LiteralText(t[3]) != "FROMEND")
      return bad("only FROMEND is supported");
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Values

std::string Interpreter::ExpandText(const std::string& text, bool joinLists) const
{
  // An unset variable or an empty list becomes nothing, while "${" without a valid name and
  // closing brace is copied as it stands. With x holding 1 and 2, "a${x}b" gives "a1 2b" when
  // joining and "a1b" otherwise.
  std::string out;
  size_t i = 0;
  while (i < text.size())
  {
    if (text.compare(i, 2, "${") == 0)
    {
      const size_t close = text.find('}', i + 2);
      if (close != std::string::npos && IsVariableName(text.substr(i + 2, close - i - 2)))
      {
        const auto it = m_Variables.find(text.substr(i + 2, close - i - 2));
        if (it != m_Variables.end() && !it->second.empty())
        {
          if (joinLists)
          {
            for (size_t k = 0; k < it->second.size(); ++k)
              out += (k ? " " : "") + it->second[k];
          }
          else
            out += it->second.front();
        }
        // Continues after the reference, so the inserted value is not scanned for further
        // references.
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Quoted pieces are expanded as well: quotes group text but do not switch off variables.
std::string Interpreter::EvaluateFirst(const Token& token) const
{
  std::string s;
  for (const auto& p : token.pieces)
    s += ExpandText(p.text, false);
  return s;
}

// A bare "${list}" adds each item as its own value, or none if the variable is unset or empty. Any
// other token adds exactly one value. With a list of a and b, ${list} x gives three values, while
// the quoted form with x gives two.
std::vector<std::string> Interpreter::EvaluateSpliced(const std::vector<Token>& tokens, size_t from) const
{
  std::vector<std::string> values;
  for (size_t i = from; i < tokens.size(); ++i)
  {
    const std::string name = SplicedName(tokens[i]);
    if (!name.empty())
    {
      const auto it = m_Variables.find(name);
      if (it != m_Variables.end())
        values.insert(values.end(), it->second.begin(), it->second.end());
    }
    else
      values.push_back(EvaluateFirst(tokens[i]));
  }
  return values;
}

// Tokens are joined by single blanks whatever the spacing in the script, and a list contributes
// just its first item.
std::string Interpreter::JoinFrom(const std::vector<Token>& tokens, size_t from) const
{
  std::string s;
  for (size_t i = from; i < tokens.size(); ++i)
    s += (i > from ? " " : "") + EvaluateFirst(tokens[i]);
  return s;
}

void Interpreter::SetVariable(const std::string& name, std::vector<std::string> value)
{
  size_t bytes = 0;
  for (const auto& item : value)
    bytes += item.size();
  // Thrown before anything is changed, so the old value survives. ExecuteBlock turns it into a
  // reported error.
  if (value.size() > kMaxListItems || bytes > kMaxValueBytes)
    throw LimitExceeded("the value of " + name + " would hold " + std::to_string(value.size()) + " items of " +
                        std::to_string(bytes) + " characters; a value holds at most " + std::to_string(kMaxListItems) +
                        " items and " + std::to_string(kMaxValueBytes) + " characters");
  m_Variables[name] = std::move(value);
  // Assigning a variable discards the options collected under it, so a variable cannot keep an
  // application that its value no longer names.
  m_Instances.erase(name);
}

// Null means the variable was not set, which differs from a variable holding an empty list.
const std::vector<std::string>* Interpreter::GetVariable(const std::string& name) const
{
  const auto it = m_Variables.find(name);
  return it == m_Variables.end() ? nullptr : &it->second;
}

void Interpreter::Fail(const Statement& s, const std::string& message)
{
  // Output is flushed first so that the message appears after what the script had already printed.
  m_Out.flush();
  m_Err << m_ScriptName << ":" << s.line << ": " << message << "\n";
  m_Err.flush();
}

// ---------------------------------------------------------------------------------------------
// Running

Status Interpreter::Execute()
{
  if (!m_Parsed)
    return StatusScriptError;
  // Each run starts empty. The variables are left in place afterwards, so GetVariable can read the
  // final values.
  m_Variables.clear();
  m_Instances.clear();
  const Flow flow = ExecuteBlock(m_Program);
  m_Out.flush();
  if (flow == Flow::Exit)
    return StatusExitCalled;
  return flow == Flow::Error ? StatusScriptError : StatusOk;
}

Interpreter::Flow Interpreter::ExecuteBlock(const std::vector<Statement>& block)
{
  for (const auto& s : block)
  {
    Flow f;
    // Caught for each statement, so a limit exceeded inside nested blocks is reported once, at the
    // line of the innermost statement.
    try
    {
      f = ExecuteStatement(s);
    }
    catch (const LimitExceeded& e)
    {
      Fail(s, e.what());
      return Flow::Error;
    }
    if (f != Flow::Next)
      return f;
  }
  return Flow::Next;
}

Interpreter::Flow Interpreter::ExecuteStatement(const Statement& s)
{
  const auto& t = s.tokens;
  const std::string& c = s.command;

  if (c == "set")
  {
    // The values are evaluated before the assignment, so set(l ${l} x) appends to the list. With
    // no values the variable becomes an empty list.
    SetVariable(NameOf(t[0], false), EvaluateSpliced(t, 1));
  }
  else if (c == "makedirectory")
  {
    const std::string path = JoinFrom(t, 0);
    std::error_code ec, exists;
    std::filesystem::create_directories(path, ec);
    // An error is overlooked when the directory is there after all.
    if (ec && !std::filesystem::is_directory(path, exists))
    {
      // Every later stage would fail in a folder that is not there.
      Fail(s, "MakeDirectory: cannot make directory " + path + ": " + ec.message());
      return Flow::Error;
    }
  }
  else if (c == "foreach")
  {
    const std::string var = NameOf(t[0], false);
    // A copy, so the body may change the list it came from without affecting the loop. With no
    // items the body is skipped and the variable stays as it was.
    const std::vector<std::string> items = EvaluateSpliced(t, 1);
    for (const auto& item : items)
    {
      SetVariable(var, { item });
      const Flow f = ExecuteBlock(s.body);
      if (f != Flow::Next)
        return f;
    }
  }
  else if (c == "if")
  {
    const std::string a = EvaluateFirst(t[0]);
    const std::string op = LiteralText(t[1]);
    const std::string b = EvaluateFirst(t[2]);
    double x, y;
    int cmp;
    // Numbers are compared by value only if both sides are numbers. Thus 10 is greater than 9 and
    // 1.0 equals 1, but 10 sorts before 9a, because that pair is compared as text.
    if (ParseNumber(a, x) && ParseNumber(b, y))
      cmp = x < y ? -1 : (x > y ? 1 : 0);
    else
      cmp = a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
    bool holds = false;
    if (op == "==")
      holds = cmp == 0;
    else if (op == "!=")
      holds = cmp != 0;
    else if (op == "<")
      holds = cmp < 0;
    else if (op == ">")
      holds = cmp > 0;
    else if (op == "<=")
      holds = cmp <= 0;
    else
      holds = cmp >= 0;
    if (holds)
      return ExecuteBlock(s.body);
  }
  else if (c == "getfilename")
  {
    std::string path;
    // Stops short of the last token, which is the keyword, and puts blanks back between the parts
    // of the path.
    for (size_t i = 1; i + 1 < t.size(); ++i)
      path += (i > 1 ? " " : "") + EvaluateFirst(t[i]);
    SetVariable(NameOf(t[0], false), { shape::CaseBaseName(path) });
  }
  else if (c == "listfileindir")
  {
    const std::string dir = EvaluateFirst(t[1]);
    const std::string pattern = EvaluateFirst(t[2]);
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, not an error.
    if (DIR* d = opendir(dir.c_str()))
    {
      while (const dirent* e = readdir(d))
      {
        const std::string name = e->d_name;
        // As in a shell, a name that begins with "." matches only a pattern that does: hidden
        // files (a writer's temporary file among them) are never taken for outputs.
        if (name != "." && name != ".." && fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0)
          names.push_back(name);
      }
      closedir(d);
    }
    // readdir promises no order; sorting makes loops over the result repeatable. The names come
    // without their folder.
    std::sort(names.begin(), names.end());
    SetVariable(NameOf(t[0], false), names);
  }
  else if (c == "inc" || c == "int")
  {
    const std::string var = NameOf(t[0], true);
    const auto* value = GetVariable(var);
    double v, n = 0;
    // Only the first item is read, and the result replaces the whole list with one item.
    if (!value || value->empty() || !ParseNumber(value->front(), v))
    {
      Fail(s, std::string(c == "inc" ? "Inc" : "Int") + ": variable " + var + " does not hold a number");
      return Flow::Error;
    }
    if (c == "inc" && !ParseNumber(EvaluateFirst(t[1]), n))
    {
      Fail(s, "Inc: the increment \"" + EvaluateFirst(t[1]) + "\" is not a number");
      return Flow::Error;
    }
    // Int cuts towards zero, so -2.7 becomes -2.
    SetVariable(var, { FormatNumber(c == "inc" ? v + n : std::trunc(v)) });
  }
  else if (c == "echo")
  {
    // Works from the raw argument text, so blanks keep their spacing, and lists are shown whole.
    // Quotes are removed before variables are replaced, so quotes inside a value survive.
    m_Out << ExpandText(StripQuotes(s.argText), true) << "\n";
    m_Out.flush();
  }
  else if (c == "writefile" || c == "appendfile")
  {
    const std::string file = EvaluateFirst(t[0]);
    // The content is whatever follows the file token, taken from the raw text so that its inner
    // spacing is kept.
    size_t p = t[0].end;
    while (p < s.argText.size() && IsBlank(s.argText[p]))
      ++p;
    std::string literal = StripQuotes(s.argText.substr(p));
    std::string text;
    for (size_t i = 0; i < literal.size(); ++i)
    {
      // A backslash followed by n becomes a line end; any other backslash stays as it is.
      if (literal[i] == '\\' && i + 1 < literal.size() && literal[i + 1] == 'n')
      {
        text += '\n';
        ++i;
      }
      else
        text += literal[i];
    }
    // Variables are replaced after the line ends are made, so a value is never reinterpreted.
    std::string expanded;
    {
      std::string chunk;
      for (const char ch : text)
      {
        if (ch == '\n')
        {
          expanded += ExpandText(chunk, false) + "\n";
          chunk.clear();
        }
        else
          chunk += ch;
      }
      expanded += ExpandText(chunk, false);
    }
    std::ofstream out(file, c == "writefile" ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app);
    out << expanded;
    // Closed before the test so that a failure to write out buffered data is noticed. A file that
    // could not be opened fails the same test.
    out.close();
    if (!out)
    {
      Fail(s, (c == "writefile" ? "WriteFile" : "AppendFile") + std::string(": cannot write ") + file);
      return Flow::Error;
    }
  }
  else if (c == "extractstring")
  {
    const std::string text = EvaluateFirst(t[1]);
    const std::string count = EvaluateFirst(t[2]);
    double n;
    if (!ParseNumber(count, n) || n < 0 || n != std::floor(n))
    {
      Fail(s, "ExtractString: the count \"" + count + "\" is not a whole number of 0 or more");
      return Flow::Error;
    }
    // Compared as doubles before the cast, so a huge count cannot overflow. With "scan01", a count
    // of 2 leaves "scan" and a count of 10 leaves an empty text.
    const size_t cut = n >= static_cast<double>(text.size()) ? text.size() : static_cast<size_t>(n);
    SetVariable(NameOf(t[0], false), { text.substr(0, text.size() - cut) });
  }
  else if (c == "setapp")
  {
    const std::string var = NameOf(t[0], false);
    const std::string name = EvaluateFirst(t[1]).substr(1);
    std::string error;
    // Checked again because a name built from a variable was not known to Parse. An invalid name
    // leaves error empty, which selects the message below.
    const ApplicationDescription* app = IsValidApplicationName(name) ? LoadApplication(name, error) : nullptr;
    if (!app)
    {
      Fail(s, error.empty() ? "invalid application name \"" + name + "\"" : error);
      return Flow::Error;
    }
    // Must come before the instance is stored, because SetVariable erases the instance held under
    // this name.
    SetVariable(var, { "@" + name });
    auto instance = std::make_unique<AppInstance>();
    instance->description = app;
    // The vectors take the sizes of the description's options and fields, so its indexes are valid
    // in them. Repeating SetApp therefore drops earlier settings.
    instance->enabled.assign(app->options.size(), false);
    instance->values.resize(app->options.size());
    instance->valueSet.resize(app->options.size());
    for (size_t o = 0; o < app->options.size(); ++o)
    {
      instance->values[o].assign(app->options[o].fields.size(), std::string());
      instance->valueSet[o].assign(app->options[o].fields.size(), false);
    }
    m_Instances[var] = std::move(instance);
  }
  else if (c == "setappoption")
  {
    const std::string target = EvaluateFirst(t[0]);
    const size_t dot = target.find('.');
    const std::string var = target.substr(0, dot);
    const std::string rest = target.substr(dot + 1);
    const size_t dot2 = rest.find('.');
    const std::string optionName = rest.substr(0, dot2);
    const std::string fieldName = dot2 == std::string::npos ? std::string() : rest.substr(dot2 + 1);
    const auto it = m_Instances.find(var);
    if (it == m_Instances.end())
    {
      Fail(s, "SetAppOption: variable " + var + " holds no application");
      return Flow::Error;
    }
    AppInstance& inst = *it->second;
    const ApplicationDescription& app = *inst.description;
    const int o = app.FindOption(optionName);
    if (o < 0)
    {
      Fail(s, "unknown option \"" + optionName + "\" of application @" + app.name);
      return Flow::Error;
    }
    const OptionDescription& option = app.options[o];
    // Stays -1 when no field was named and the option has no field that takes a value.
    int f = -1;
    if (!fieldName.empty())
    {
      f = option.FindField(fieldName);
      if (f < 0)
      {
        Fail(s, "unknown field \"" + fieldName + "\" of option \"" + optionName + "\" of application @" + app.name);
        return Flow::Error;
      }
    }
    else
    {
      // Without a field name the value goes to the option's first value field; an option with
      // only a flag (or nothing) is switched by it.
      for (size_t k = 0; k < option.fields.size() && f < 0; ++k)
        if (!option.fields[k].IsFlag())
          f = static_cast<int>(k);
    }
    const std::string value = JoinFrom(t, 1);
    // Naming a flag field switches the whole option. Switching it off keeps the values already
    // stored, and giving a value, even an empty one, switches the option on.
    if (f < 0 || option.fields[f].IsFlag())
      inst.enabled[o] = IsTrue(value);
    else
    {
      inst.values[o][f] = value;
      inst.valueSet[o][f] = true;
      inst.enabled[o] = true;
    }
  }
  else if (c == "run")
  {
    const std::string appVar = NameOf(t[1], true);
    const auto it = m_Instances.find(appVar);
    if (it == m_Instances.end())
    {
      Fail(s, "Run: variable " + appVar + " holds no application");
      return Flow::Error;
    }
    const AppInstance& inst = *it->second;
    const ApplicationDescription& app = *inst.description;
    std::vector<std::string> argv{ app.path };
    // Arguments follow the order of the description, not the order in which the script set the
    // options.
    for (size_t o = 0; o < app.options.size(); ++o)
    {
      const OptionDescription& option = app.options[o];
      if (!inst.enabled[o])
      {
        // Checked only now, since the script may set options in any order before the run.
        if (option.required)
        {
          Fail(s, "Run: the required option \"" + option.name + "\" of application @" + app.name + " is not set");
          return Flow::Error;
        }
        continue;
      }
      // An option without a tag contributes just its values.
      if (!option.tag.empty())
        argv.push_back(app.prefix + option.tag);
      for (size_t f = 0; f < option.fields.size(); ++f)
      {
        const FieldDescription& field = option.fields[f];
        // A flag has no value of its own; the tag added above stands for it.
        if (field.IsFlag())
          continue;
        if (!inst.valueSet[o][f])
        {
          Fail(s, "Run: option \"" + option.name + "\" of application @" + app.name + " has no value for \"" +
                    field.name + "\"");
          return Flow::Error;
        }
        // The value "1 2 3" becomes three arguments here and an empty value none, whereas other
        // types add exactly one argument, even if empty.
        if (field.type == "words")
        {
          const auto words = SplitWords(inst.values[o][f]);
          argv.insert(argv.end(), words.begin(), words.end());
        }
        else
          argv.push_back(inst.values[o][f]);
      }
    }
    m_Out << ShowCommandLine(argv) << "\n";
    m_Out.flush();
    const ProgramResult result = RunProgram(argv, m_Out);
    // A failed run does not stop the script; the failure is left in the error variable for the
    // script to test.
    if (!result.started)
    {
      // Scripts test only some runs; a program that never started is always worth a line.
      m_Out.flush();
      m_Err << m_ScriptName << ":" << s.line << ": " << RunErrorText(argv, result) << "\n";
      m_Err.flush();
    }
    // If a result variable is also the application variable, this erases the instance that inst
    // refers to, so inst must not be used from here on.
    SetVariable(NameOf(t[0], false), { result.out });
    SetVariable(NameOf(t[2], false), { RunErrorText(argv, result) });
  }
  else if (c == "exit")
  {
    // Passed up through the enclosing blocks, so the whole script ends and Execute reports
    // StatusExitCalled.
    return Flow::Exit;
  }
  return Flow::Next;
}

} // namespace batchmake
