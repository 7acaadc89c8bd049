// Idle memory of tavrikd: starts the daemon on a fresh base directory, waits until its API
// answers and a few seconds more, then reads its resident and private dirty memory from
// /proc/<pid>/smaps_rollup, lists the mappings that hold the most of it, and sums the private
// memory of the whole stack (every process under the daemon) by component. Needs the real ports:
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
#include <iterator>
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
constexpr double kGoalStackPrivateMB = 80;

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

// The parent of a process, or 0.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The stack's component a process of the daemon's tree belongs to, by its program.
std::string componentOf(const std::string& name) {
  if (name == "mariadbd" || name == "mysqld") return "MariaDB";
  if (name == "node" || name == "mailpit" || name == "maildev") return "mail catcher";
  if (name.starts_with("php")) return "PHP pools";
  if (name == "nginx") return "nginx";
  if (name == "tavrikd") return "daemon";
  return "other (" + name + ")";
}

struct Private {
  double mb = 0, dirtyMB = 0;
};

// Private memory (clean and dirty, from smaps_rollup) of the daemon and every process under it,
// summed by component. Clean private pages are mostly program text that no other process maps.
std::map<std::string, Private> privateMBByComponent(pid_t daemon) {
  std::map<pid_t, pid_t> parents;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (!n.empty() && std::all_of(n.begin(), n.end(), ::isdigit)) {
      pid_t pid = std::atoi(n.c_str());
      parents[pid] = parentOf(pid);
    }
  }
  std::map<std::string, Private> out;
  for (const auto& [pid, parent] : parents) {
    pid_t up = pid;
    while (up > 1 && up != daemon) up = parents.count(up) ? parents[up] : 0;
    if (up != daemon) continue;
    const long dirty = smapsKB(pid, "Private_Dirty");
    Private& p = out[componentOf(commandName(pid))];
    p.mb += (smapsKB(pid, "Private_Clean") + dirty) / 1024.0;
    p.dirtyMB += dirty / 1024.0;
  }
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
  double stack = 0;
  std::printf("whole stack idle, private memory by component:\n");
  for (const auto& [component, p] : privateMBByComponent(pid)) {
    std::printf("  %-16s %6.1f MB  (dirty %.1f MB)\n", component.c_str(), p.mb, p.dirtyMB);
    stack += p.mb;
  }
  std::printf("whole stack idle: private %.1f MB   (goal <= %.0f MB: %s)\n", stack,
              kGoalStackPrivateMB, stack <= kGoalStackPrivateMB ? "held" : "MISSED");
  ::kill(pid, SIGINT);  // shuts the stack down in order
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(root);
  return 0;
}
