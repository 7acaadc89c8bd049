// Idle memory of tavrikd: starts the daemon on a fresh base directory, waits until its API
// answers and a few seconds more, then reads its resident and private dirty memory from
// /proc/<pid>/smaps_rollup, and lists the mappings that hold the most of it. Needs the real ports:
// run it through scripts/bench.sh.
//
//   idle_bench <path to tavrikd>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.hpp"

namespace fs = std::filesystem;

namespace {

constexpr double kGoalRssMB = 10;
constexpr double kGoalPrivateDirtyMB = 2;

long smapsKB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field + ":")) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Resident kB per mapped file (anonymous memory under its kernel name or "[anon]").
std::vector<std::pair<long, std::string>> rssByMapping(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
  std::map<std::string, long> sum;
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.starts_with("Rss:")) {
      sum[name] += std::atol(line.c_str() + 4);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') < line.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      std::getline(fields >> std::ws, name);
      if (name.empty()) name = "[anon]";
    }
  }
  std::vector<std::pair<long, std::string>> out;
  for (const auto& [n, kb] : sum) out.emplace_back(kb, n);
  std::sort(out.rbegin(), out.rend());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: idle_bench <path to tavrikd>\n");
    return 1;
  }
  fs::path root = fs::temp_directory_path() / "tavrik-idle-bench";
  fs::remove_all(root);
  fs::create_directories(root);
  // A freshly linked program's pages are still dirty in the page cache, and the kernel would
  // count them as the daemon's private dirty memory: write them out first.
  if (int fd = ::open(argv[1], O_RDONLY); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("TAVRIK_BASE_DIR", (root / "base").c_str(), 1);
    ::setenv("CAROOT", (root / "ca").c_str(), 1);
    std::string log = (root / "tavrikd.log").string();
    if (!std::freopen(log.c_str(), "w", stdout) || !std::freopen(log.c_str(), "a", stderr))
      ::_exit(126);
    ::execl(argv[1], argv[1], (char*)nullptr);
    ::_exit(127);
  }
  bool up = false;
  for (int i = 0; i < 1200 && !up; ++i) {
    up = tavrik::platform::canConnect("127.0.0.1", 48120);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!up) {
    std::fprintf(stderr, "tavrikd did not answer; see %s\n", (root / "tavrikd.log").c_str());
    ::kill(pid, SIGKILL);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));  // let start-up work settle
  double rss = smapsKB(pid, "Rss") / 1024.0;
  double dirty = (smapsKB(pid, "Private_Dirty")) / 1024.0;
  std::printf("tavrikd idle: RSS %.1f MB   (goal <= %.0f MB: %s)\n", rss, kGoalRssMB,
              rss <= kGoalRssMB ? "held" : "MISSED");
  std::printf("tavrikd idle: private dirty %.1f MB   (goal <= %.0f MB: %s)\n", dirty,
              kGoalPrivateDirtyMB, dirty <= kGoalPrivateDirtyMB ? "held" : "MISSED");
  auto mappings = rssByMapping(pid);
  for (size_t i = 0; i < mappings.size() && i < 8; ++i)
    std::printf("  %6.2f MB  %s\n", mappings[i].first / 1024.0, mappings[i].second.c_str());
  ::kill(pid, SIGINT);  // shuts the stack down in order
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
