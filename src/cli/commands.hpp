#pragma once
// The `tavrik` client: a table of commands (name, usage, help, options, handler) run against the
// server's API. Exit status: 0 success, 1 an error (from the server, or nothing answering),
// 2 wrong usage. Errors go to standard error on one line, "tavrik: <message>". Colours and the
// progress bar appear only on a terminal and never with NO_COLOR; every listing takes --json.

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/api.hpp"
#include "cli/args.hpp"
#include "core/error.hpp"

namespace tavrik::cli {

// What `shell` hands to the platform: a shell in the site's folder with the stack's PHP first on
// the search path and PHPRC naming it.
struct ShellRequest {
  std::filesystem::path siteDir;
  std::string siteName;
  std::filesystem::path phpDir;
  std::filesystem::path toolDir;
};

// The world the commands touch besides the API; the program fills it with the real streams and
// the platform's calls, tests with their own.
struct Io {
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool outTerminal = false;
  bool errTerminal = false;
  bool noColor = false;  // NO_COLOR is set
  std::function<Status(const std::string& url)> openURL;
  // Runs the shell and returns its exit status.
  std::function<Result<int>(const ShellRequest&)> runShell;
  std::function<void(std::chrono::milliseconds)> sleep;
  // A second connection for the request that runs while the first one polls.
  std::function<std::unique_ptr<Api>()> newApi;
};

struct Context;
using CommandHandler = std::function<int(Context&)>;

struct Command {
  std::string name;
  std::string usage;  // the arguments after the name: "SITE [-f]"
  std::string help;   // one line
  std::vector<CommandOption> options;
  size_t minArgs = 0;
  size_t maxArgs = 0;  // kAnyCount: no limit
  CommandHandler handler;
};
inline constexpr size_t kAnyCount = static_cast<size_t>(-1);

struct Context {
  const Command& command;
  ParsedArgs args;
  Api& api;
  Io& io;
  bool color;  // colours on standard output

  const std::string& arg(size_t i) const { return args.positionals.at(i); }
  // Prints "tavrik: <message>" on standard error and gives 1.
  int fail(const std::string& message) const;
  // Prints "tavrik <name>: <message>" and the command's usage line; gives 2.
  int usage(const std::string& message) const;
};

// Every command, in the order help lists them.
const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// Runs the command line (without the program name).
int Run(const std::vector<std::string>& args, Api& api, Io& io);

// "tavrik <name> <usage>", then the help line and the options.
std::string commandHelp(const Command& c);

// The completion script of `shell` ("bash", "zsh" or "powershell"); empty for another shell.
std::string completionScript(const std::string& shell);

}  // namespace tavrik::cli
