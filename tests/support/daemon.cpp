/*
 * Helpers for tests that drive a real tavrikd child process. Daemon forks and execs the server
 * with its base directory and extra environment, writing stdout and stderr to a log file beside
 * the base. WaitReady polls the fixed API port until /api answers 200, and Stop sends a signal and
 * then waits. exited() caches the exit code once the child is reaped, so WaitReady, Wait, Stop and
 * the destructor all agree on whether the child still runs. The free functions read files, run the
 * mysql client as root, and read /proc to find and check processes.
 */
#include "support/daemon.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/process.hpp"
#include "platform/socket.hpp"

namespace fs = std::filesystem;

namespace tavrik::testing {

// The tavrikd binary built in the build tree.
fs::path tavrikdPath() { return fs::path(TAVRIK_BINARY_DIR) / "cmd" / "tavrikd" / "tavrikd"; }

void installBase(const fs::path& base) {
  auto run = platform::runCommand(
      {fs::path(TAVRIK_SOURCE_DIR) / "scripts" / "install-base.sh", {base.string()}, {}, {}, {}});
  // Throws because it returns nothing, so a failing install aborts the suite setup that calls it.
  if (!run || run->exitCode != 0) throw std::runtime_error("install-base.sh failed");
}

Daemon::Daemon(fs::path baseDir, std::vector<std::pair<std::string, std::string>> env,
               fs::path program)
    : base_(std::move(baseDir)) {
  // An empty program means the default: this build's tavrikd.
  if (program.empty()) program = tavrikdPath();
  fs::create_directories(base_);
  // The log goes beside the base, not inside it, and takes the base's last component as its name:
  // base /tmp/x/base gives /tmp/x/base.tavrikd.log.
  log_ = base_.parent_path() / (base_.filename().string() + ".tavrikd.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    // Truncated at each start, so Output shows only this run.
    int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("TAVRIK_BASE_DIR", base_.c_str(), 1);
    // The extra variables are set after TAVRIK_BASE_DIR, so an entry with that name wins.
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    // A signal mask survives exec, so it is cleared here. Otherwise signals blocked in the test
    // process, such as the SIGINT sent by Stop, would stay blocked in the daemon.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // If execl returns, the child leaves through _exit(127), skipping the parent's exit handlers
    // and stream flushes.
    std::string prog = program.string();
    ::execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

// Kills and reaps a daemon that has not been reaped yet, so no child outlives the object.
Daemon::~Daemon() {
  if (pid_ > 0 && exitCode_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// A non-blocking reap. Death by a signal is mapped the way shells report it: SIGKILL (9) gives
// 137.
bool Daemon::exited() {
  int status = 0;
  if (exitCode_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_)
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_ >= 0;
}

// Returns false as soon as the child exits, and true only when /api answers 200.
bool Daemon::WaitReady(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (exited()) return false;
    // Polled before the daemon listens, the port could end up connected to itself and the
    // daemon's bind would fail; the platform drops such a connection with a reset, which frees
    // the port at once.
    if (!platform::canConnect("127.0.0.1", 48120)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    httplib::Client c("127.0.0.1", 48120);
    // The one-second connect timeout keeps each attempt short.
    c.set_connection_timeout(1, 0);
    if (auto r = c.Get("/api"); r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// Returns a negative code if the daemon is still running at the deadline.
int Daemon::Wait(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!exited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return exitCode_;
}

int Daemon::Stop(int signal, int seconds) {
  // A daemon already reaped is not signalled again, so its recorded code is returned.
  if (exitCode_ >= 0) return exitCode_;
  ::kill(pid_, signal);
  return Wait(seconds);
}

std::string Daemon::Output() const { return readText(log_); }

}  // namespace tavrik::testing

namespace tavrik::testing {

// A missing file reads as an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// --no-defaults ignores option files, -N drops the header row, and the password travels in the
// environment rather than on the command line. Any failure or nonzero exit gives nullopt, so an
// empty string means success with no rows.
std::optional<std::string> mysqlQuery(const std::string& sql, const std::string& password) {
  auto r = platform::runCommand(
      {"mysql",
       {"--no-defaults", "-h", "127.0.0.1", "-P", "3306", "-u", "root", "-N", "-e", sql},
       {},
       {{"MYSQL_PWD", password}},
       {}});
  if (!r || r->exitCode != 0) return std::nullopt;
  return r->out;
}

// The state letter follows ") " after the command name. It is found from the last ")" because the
// name may itself contain parentheses. A zombie (Z) or a missing file counts as not alive.
bool alive(int pid) {
  if (pid <= 0) return false;
  std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string processName(int pid) {
  std::string comm = readText("/proc/" + std::to_string(pid) + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// Matches comm exactly and, when needle is non-empty, a substring of the command line. Only live
// processes are returned.
std::vector<int> pidsOf(const std::string& name, const std::string& needle) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string dir = e.path().filename().string();
    // Skips non-numeric entries such as self, which are not process directories.
    if (dir.empty() || dir.find_first_not_of("0123456789") != std::string::npos) continue;
    if (processName(std::stoi(dir)) != name) continue;
    std::string cmdline = readText(e.path() / "cmdline");
    if (!needle.empty() && cmdline.find(needle) == std::string::npos) continue;
    int pid = std::stoi(dir);
    if (alive(pid)) out.push_back(pid);
  }
  return out;
}

// Returns empty when nothing listens or the request fails, with the same listen check as
// WaitReady.
std::string apiGet(const std::string& path) {
  if (!platform::canConnect("127.0.0.1", 48120)) return std::string();
  httplib::Client c("127.0.0.1", 48120);
  c.set_read_timeout(60, 0);
  auto r = c.Get(path);
  return r ? r->body : std::string();
}

// Compares whole lines, so shop does not match shop-staging.
bool databaseExists(const std::string& name) {
  std::istringstream in(mysqlQuery("SHOW DATABASES", "kwpz").value_or(""));
  std::string line;
  while (std::getline(in, line))
    if (line == name) return true;
  return false;
}

}  // namespace tavrik::testing
