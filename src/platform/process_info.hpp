#pragma once
// Questions about running processes, ours or not, and ending processes found by name.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::platform {

// True while the process with that id runs. A pid <= 0 is false without a system call; a
// process that has exited (a zombie included) is false. Reaps it when it is our child.
bool isProcessAlive(int pid);

// Resident memory and processor use of a running process.
struct ProcessUsage {
  double memoryMB = 0;    // resident set size in MiB
  double cpuPercent = 0;  // processor time since it started, as a share of one processor (%)
};
Result<ProcessUsage> processUsage(int pid);

// The ids of the running processes whose parent is `pid`; empty when it has none or is gone.
std::vector<int> childProcesses(int pid);

// The command line of a running process as one text, its arguments separated by spaces (the
// title a server gives its processes, where it sets one); empty when the process is gone, and on
// Windows, where it is not read.
std::string processCommandLine(int pid);

// Ends, with their child processes, the running processes whose program has that name and whose
// command line names `baseDir` (a path argument inside it; on Windows, whose program file lies
// inside it), never the caller itself. Waits up to about a second for them to be gone. Errors are
// ignored.
void killProcessesUnder(std::string_view imageName, const std::filesystem::path& baseDir);

// The process group of a running process (POSIX; the group a server's workers share with it),
// 0 when it is gone or, on Windows, which has no process groups.
int processGroup(int pid);

// The id of this process.
int currentProcessId();

// The full path of this process's program file, as it was started (on POSIX a program file that
// was since replaced is still named by its path). Empty when the system does not say.
std::filesystem::path currentProgramPath();

// The program name the system knows a running process by ("tavrikd"), empty when no process has
// that id. Used to check that a recorded pid still belongs to the program that recorded it.
std::string processImageName(int pid);

}  // namespace tavrik::platform
