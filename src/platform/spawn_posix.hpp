#pragma once
// What the POSIX process facilities share: preparing a command for exec, forking it, and the table
// of the children started by startProcess or a Job, which are reaped per pid (never waitpid(-1)),
// so that runCommand keeps its own children.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::platform::posix {

// Everything a forked child needs, built before fork so the child only makes system calls.
struct Prepared {
  std::string program;
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  std::string workDir, outFile, errFile;
};

// Resolves the program on the search path and builds the argument and environment vectors (our
// environment with the command's entries added or replaced; our secret settings only
// `withSecrets`). Errors: "exec <program>: <reason>".
Result<std::unique_ptr<Prepared>> prepare(const Command& cmd, const StartOptions& opts,
                                          bool withSecrets = false);

// Forks and execs. With `deathSignal` the child is killed when the forking thread ends. The child
// is registered in the child table.
Result<int> forkExec(const Prepared& p, bool deathSignal);

// A wait status as an exit code: the exit status, or 128 + the signal number.
int decodeStatus(int status);

enum class ChildState { kNotOurs, kRunning, kExited };

// Reaps our child when it has ended; `block` waits for it.
ChildState reapChild(int pid, bool block, int* exitStatus);

// The contents of a small file such as one under /proc; empty when it cannot be read.
std::string readSmallFile(const std::string& path);

}  // namespace tavrik::platform::posix
