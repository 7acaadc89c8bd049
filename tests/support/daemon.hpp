#pragma once
// Runs tavrikd as a separate process for end-to-end tests: its own base directory, its output in
// a file, stopped by a signal. Tests using it run inside tests/isolate.sh, so the real ports are
// theirs alone.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::testing {

class Daemon {
 public:
  // Starts tavrikd (`program`, or this build's when empty) with TAVRIK_BASE_DIR = baseDir and the
  // extra environment entries.
  Daemon(std::filesystem::path baseDir, std::vector<std::pair<std::string, std::string>> env = {},
         std::filesystem::path program = {});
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
  bool exited();  // reaps the daemon once it has ended, recording its exit code

  std::filesystem::path base_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

// The tavrikd binary of this build.
std::filesystem::path tavrikdPath();
// Lays the hand-placed files into a base directory with scripts/install-base.sh, as the run
// command does: the dashboard and the database manager.
void installBase(const std::filesystem::path& base);

}  // namespace tavrik::testing

namespace tavrik::testing {

// Pids of live (non-zombie) processes whose program name (comm) is `name` and whose command line
// mentions `needle` (empty: any).
std::vector<int> pidsOf(const std::string& name, const std::string& needle = "");
bool alive(int pid);
// The program name the kernel knows the process by (/proc/<pid>/comm).
std::string processName(int pid);
// The body of GET on 127.0.0.1:48120 (empty when it does not answer).
std::string apiGet(const std::string& path);
// A whole file's text (empty when it cannot be read).
std::string readText(const std::filesystem::path& path);
// Runs one statement as root on the local MySQL server, the password given through the
// environment; its tab-separated output, or nothing when the client fails.
std::optional<std::string> mysqlQuery(const std::string& sql, const std::string& password);
// Whether the local MySQL server, reached as root with the default password, has that database.
bool databaseExists(const std::string& name);

}  // namespace tavrik::testing
