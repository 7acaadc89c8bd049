#pragma once
// Runs tavrikd as a separate process for end-to-end tests: its own base directory, its output in
// a file, stopped by a signal. Tests using it run inside tests/isolate.sh, so the real ports are
// theirs alone.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::testing {

class Daemon {
 public:
  // Starts tavrikd with TAVRIK_BASE_DIR = baseDir and the extra environment entries.
  Daemon(std::filesystem::path baseDir, std::vector<std::pair<std::string, std::string>> env = {});
  ~Daemon();  // SIGKILLs the daemon if it still runs

  // Waits until GET /api answers 200 on 127.0.0.1:48120, or the process has ended.
  bool WaitReady(int seconds);
  // Sends the signal and waits for the exit; returns the exit code (128 + signal if killed).
  int Stop(int signal, int seconds = 120);
  // Waits for the process to end on its own.
  int Wait(int seconds);
  std::string Output() const;
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path base_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// The tavrikd binary of this build.
std::filesystem::path tavrikdPath();
// Copies the repository's ui/ into base/ui.
void installUI(const std::filesystem::path& base);

}  // namespace tavrik::testing
