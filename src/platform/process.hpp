#pragma once
// Running outside programs: run to completion, or start and later wait for or end. Programs are
// started directly, never through a shell: each argument is passed as one argument, with a hidden
// window on Windows.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavrik::platform {

struct Command {
  std::filesystem::path program;  // a full path, or a name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name
  std::filesystem::path workDir;  // empty: the caller's
  // Entries added to (or replacing in) ours. Our secret settings are left out of what the child
  // inherits (see isSecretSetting); one given here is passed all the same.
  std::vector<std::pair<std::string, std::string>> env;
  std::string input;  // written to the program's standard input, which is then closed
  // runCommand only: how long the program may run before it is ended with every process it
  // started (its process group); zero waits as long as it takes.
  std::chrono::milliseconds timeout{0};
};

struct Output {
  int exitCode = -1;      // the exit status; 128 + signal number when a signal ended it
  std::string out;        // standard output
  std::string err;        // standard error
  bool timedOut = false;  // ended by runCommand when its time-out passed
  std::string combined() const { return out + err; }
};

// The settings that hold secrets: the MySQL root password, the WordPress admin password, the
// Docker database password and the assistant's API key. Programs started by runCommand,
// startProcess and Job::Start never inherit them from our environment (a PHP page can read its
// environment, and a program's environment can be read by others); startDetached passes them on,
// because what it starts is the server itself, again.
bool isSecretSetting(std::string_view name);

// The secret settings that are set in our environment, as name and value, to hand to a program
// that must have them (the server started again through a script).
std::vector<std::pair<std::string, std::string>> secretSettings();

// Starts the command, waits for it and captures both output streams. A program that cannot be
// started is an error ("exec <program>: <reason>"); a non-zero exit is not: callers decide. The
// program runs in a process group of its own and inherits no descriptor of ours but the three
// standard ones. When `cmd.timeout` passes first, the group is killed and the Output, with what
// was captured until then, has `timedOut` set (and the exit status of the killed program).
Result<Output> runCommand(const Command& cmd);

// The command line Windows hands to `program` for these arguments: each one quoted by the rules
// the C runtime's parser undoes, so that it arrives unchanged (blanks, quotes and backslashes
// included). The program name comes first, quoted the same way. Pure; used on every platform.
std::string windowsCommandLine(const std::filesystem::path& program,
                               const std::vector<std::string>& args);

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

// ---- Long-running programs -------------------------------------------------------------------

namespace tavrik::platform {

// Where a started program's output goes. An empty path discards the stream; a path is opened
// for appending (created with mode 0644 when missing).
struct StartOptions {
  std::filesystem::path stdoutFile;
  std::filesystem::path stderrFile;
  bool hidden = true;  // no console window on Windows; nothing to do on POSIX
};

// Starts `cmd` (its `input` is ignored: standard input is the null device) and returns the
// process id without waiting. The child runs in its own process group, so a console interrupt
// aimed at us does not reach it. The program is looked up on the search path when it has no
// directory part. Errors: "exec <program>: <reason>". Any thread may call it. Children started
// here are reaped by isProcessAlive, waitProcess and killProcess, so they never linger as
// zombies.
Result<int> startProcess(const Command& cmd, const StartOptions& opts = {});

// Waits for our child `pid` to end and returns its exit status (128 + signal number when a
// signal ended it). Error when it is not a child started by startProcess or a job, and when it
// ended so long ago that its status is no longer kept (only the last few children's are).
Result<int> waitProcess(int pid);

// Ends the process forcibly (SIGKILL on POSIX) and, when it is our child, reaps it. A process
// that is already gone is not an error.
Status killProcess(int pid);

// Asks a running server to read its configuration again without ending it (SIGHUP on POSIX; on
// Windows, which has no such signal, an error). Error: "signal <pid>: <reason>".
Status signalReload(int pid);

// Asks a server process to stop taking new work and to end once its work in flight is done
// (SIGQUIT on POSIX, the graceful stop of nginx and its workers; on Windows, an error).
// Error: "signal <pid>: <reason>".
Status signalGracefulStop(int pid);

// Ends, forcibly, a process started by startProcess or a Job together with the processes it
// started (its workers), also when the process itself has already ended: on POSIX, its process
// group; on Windows, the job of its own it was started in. Reaps it when it is our child. An id
// that is not our running child's but names a live process is left alone: our child ended and
// the system gave its id to another process.
void killProcessTree(int pid);

namespace detail {

// For tests: what the table of children started by startProcess or a Job holds. A child is kept
// while it runs (on Windows, also while processes of its own job run) and forgotten once it is
// found ended, but for the exit statuses of the last few to end.
struct ChildTableCounts {
  std::size_t running = 0;
  std::size_t ended = 0;
};
ChildTableCounts childTableCounts();

}  // namespace detail

}  // namespace tavrik::platform
