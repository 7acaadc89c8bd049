#pragma once
// Running outside programs. Programs are started directly, never through a shell: each argument
// is passed as one argument, with a hidden window on Windows.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavrik::platform {

struct Command {
  std::filesystem::path program;  // a full path, or a name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::filesystem::path workDir;  // empty: the caller's
  std::vector<std::pair<std::string, std::string>> env;  // entries added to (or replacing in) ours
  std::string input;  // written to the program's standard input, which is then closed
};

struct Output {
  int exitCode = -1;  // the exit status; 128 + signal number when a signal ended it
  std::string out;    // standard output
  std::string err;    // standard error
  std::string combined() const { return out + err; }
};

// Starts the command, waits for it and captures both output streams. A program that cannot be
// started is an error ("exec <program>: <reason>"); a non-zero exit is not: callers decide.
Result<Output> runCommand(const Command& cmd);

// The seam through which components run programs, so that unit tests can record the commands
// while integration tests run the real ones. Implementations must be safe to call from any thread.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual Result<Output> Run(const Command& cmd) = 0;
};

// Runs commands for real with runCommand.
Runner& systemRunner();

}  // namespace tavrik::platform
