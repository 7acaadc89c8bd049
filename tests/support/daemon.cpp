#include "support/daemon.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tavrik::testing {

fs::path tavrikdPath() { return fs::path(TAVRIK_BINARY_DIR) / "cmd" / "tavrikd" / "tavrikd"; }

void installUI(const fs::path& base) {
  fs::create_directories(base / "ui");
  fs::copy(fs::path(TAVRIK_SOURCE_DIR) / "ui", base / "ui",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

Daemon::Daemon(fs::path baseDir, std::vector<std::pair<std::string, std::string>> env)
    : base_(std::move(baseDir)) {
  fs::create_directories(base_);
  log_ = base_.parent_path() / (base_.filename().string() + ".tavrikd.log");
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::setenv("TAVRIK_BASE_DIR", base_.c_str(), 1);
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string prog = tavrikdPath().string();
    ::execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Daemon::~Daemon() {
  if (pid_ > 0 && exitCode_ < 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Daemon::WaitReady(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (exitCode_ >= 0) return false;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    httplib::Client c("127.0.0.1", 48120);
    c.set_connection_timeout(1, 0);
    if (auto r = c.Get("/api"); r && r->status == 200) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

int Daemon::Wait(int seconds) {
  if (exitCode_ >= 0) return exitCode_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exitCode_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

int Daemon::Stop(int signal, int seconds) {
  if (exitCode_ >= 0) return exitCode_;
  ::kill(pid_, signal);
  return Wait(seconds);
}

std::string Daemon::Output() const {
  std::ifstream in(log_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tavrik::testing
