/*
 * Reads facts about processes on Linux from the /proc files: whether a process is alive, its
 * resident memory and processor share, its process group, its live children, its command line, the
 * program path and its short name. It can also end every process found by name and directory,
 * together with that process's descendants. Several functions parse /proc/<pid>/stat through
 * statFields. isProcessAlive asks reapChild about our own children first, so that an ended child
 * is reaped instead of counted as alive. processUsage and killProcessesUnder rely on
 * isProcessAlive for that check.
 */
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <sstream>

#include "core/strings.hpp"
#include "platform/process_info.hpp"
#include "platform/spawn_posix.hpp"

namespace tavrik::platform {

using posix::ChildState;
using posix::readSmallFile;
using posix::reapChild;

namespace {

// Fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [2] pgrp, ...
std::vector<std::string> statFields(int pid) {
  // When the text holds no ')', for instance because nothing was read, the result is empty.
  // Callers take an empty result to mean the process is gone.
  std::string s = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  // The last ')' is used because the command name may itself hold ')' or spaces. For "123 (a) b) S
  // 1 …", the rest is " S 1 …", so f[0] is "S" and f[1] is "1".
  size_t close = s.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> out;
  std::istringstream rest(s.substr(close + 1));
  std::string f;
  while (rest >> f) out.push_back(f);
  return out;
}

}  // namespace

bool isProcessAlive(int pid) {
  if (pid <= 0) return false;
  // kExited means our own child has ended and has just been reaped. A child that still runs, or a
  // process that is not our child, goes on to the checks below.
  switch (reapChild(pid, false, nullptr)) {
    case ChildState::kExited:
      return false;
    case ChildState::kRunning:
    case ChildState::kNotOurs:
      break;
  }
  // Signal 0 only tests for existence. EPERM means the process exists but is not ours, so only
  // ESRCH counts as gone.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::vector<std::string> f = statFields(pid);
  if (f.empty()) return false;
  // A zombie (Z) or a dead entry (X) is still listed in /proc but no longer runs.
  if (f[0] == "Z" || f[0] == "X") {
    // Ended since the first look: reaped now, so that our child leaves the table of those running.
    (void)reapChild(pid, false, nullptr);
    return false;
  }
  return true;
}

Result<ProcessUsage> processUsage(int pid) {
  if (!isProcessAlive(pid)) return fail("process " + std::to_string(pid) + " is not running");
  ProcessUsage u;
  std::istringstream status(readSmallFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    // VmRSS is given in kB, and strtod skips the blanks after the colon. For "VmRSS:   20480 kB"
    // this gives 20480 / 1024 = 20 MB. Without that line, memoryMB keeps its default.
    if (line.rfind("VmRSS:", 0) == 0) u.memoryMB = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  std::vector<std::string> f = statFields(pid);
  std::istringstream up(readSmallFile("/proc/uptime"));
  double uptime = 0;
  up >> uptime;
  long hz = ::sysconf(_SC_CLK_TCK);
  // f.size() > 19 makes sure f[19] exists, because f[0] is field 3 of the stat line. sysconf
  // reports failure with -1, and hz > 0 rules that out.
  if (f.size() > 19 && hz > 0) {
    // utime and stime are fields 14 and 15 of the stat line, starttime field 22.
    double cpu = (std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr)) / hz;
    double started = std::strtod(f[19].c_str(), nullptr) / hz;
    double elapsed = uptime - started;
    if (elapsed > 0) u.cpuPercent = 100.0 * cpu / elapsed;
  }
  return u;
}

int processGroup(int pid) {
  if (pid <= 0) return 0;
  std::vector<std::string> f = statFields(pid);  // state, parent, group, ...
  // f[2] is the pgrp field. The result is 0 when the stat file cannot be parsed.
  return f.size() >= 3 ? std::atoi(f[2].c_str()) : 0;
}

std::vector<int> childProcesses(int pid) {
  std::vector<int> out;
  if (pid <= 0) return out;
  // The kernel lists each thread's children; reading those is far cheaper than the status of
  // every process, which is what a reload waits on while the server takes the processor.
  if (DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    // If any thread's children file cannot be read, the partial list is dropped and the full /proc
    // scan below is used instead.
    bool listed = true;
    while (dirent* t = ::readdir(tasks)) {
      if (t->d_name[0] == '.') continue;
      std::string path = "/proc/" + std::to_string(pid) + "/task/" + t->d_name + "/children";
      if (::access(path.c_str(), R_OK) != 0) {
        listed = false;
        break;
      }
      std::istringstream ids(readSmallFile(path));
      for (int child; ids >> child;) {
        std::vector<std::string> f = statFields(child);
        // Zombies are left out, so a child that has ended but is not yet reaped is not listed.
        if (f.size() >= 1 && f[0] != "Z" && f[0] != "X") out.push_back(child);
      }
    }
    ::closedir(tasks);
    if (listed) return out;
    out.clear();
  }
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const std::string parent = std::to_string(pid);
  while (dirent* e = ::readdir(d)) {
    char* end;
    long child = std::strtol(e->d_name, &end, 10);
    // Entries that are not wholly decimal, such as "self", are skipped.
    if (*end != '\0' || child <= 0) continue;
    std::vector<std::string> f = statFields(static_cast<int>(child));
    // The ppid field is compared as text with the decimal text of pid.
    if (f.size() >= 2 && f[1] == parent && f[0] != "Z" && f[0] != "X")
      out.push_back(static_cast<int>(child));
  }
  ::closedir(d);
  return out;
}

std::string processCommandLine(int pid) {
  if (pid <= 0) return "";
  std::string line = readSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line;
}

void killProcessesUnder(std::string_view imageName, const std::filesystem::path& baseDir) {
  // Normalising and trimming turns "/srv/app/" into "/srv/app", while "/" is kept whole. An empty
  // base matches nothing, so the function returns early.
  std::string base = baseDir.lexically_normal().string();
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty()) return;
  std::string comm(imageName.substr(0, 15));  // the kernel keeps 15 characters of the name
  struct Proc {
    int ppid;
    bool matches;
  };
  std::map<int, Proc> procs;
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::vector<std::string> f = statFields(static_cast<int>(pid));
    if (f.size() < 2) continue;
    std::string dir = "/proc/" + std::string(e->d_name);
    std::string name = strings::trim(readSmallFile(dir + "/comm"));
    std::string cmdline = readSmallFile(dir + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    bool named = name == comm;
    bool under = false;
    // A match must be followed by '/', a space or the end of the line. "/srv/app" thus matches
    // "/srv/app/bin" and "/srv/app", but not "/srv/apple". The trailing NUL has already become a
    // space.
    for (size_t at = cmdline.find(base); at != std::string::npos; at = cmdline.find(base, at + 1)) {
      char after = at + base.size() < cmdline.size() ? cmdline[at + base.size()] : ' ';
      if (after == '/' || after == ' ') {
        under = true;
        break;
      }
    }
    // Every process is recorded with its parent id, so that descendants of a match can be found
    // afterwards.
    procs[static_cast<int>(pid)] = {std::atoi(f[1].c_str()), named && under};
  }
  ::closedir(d);
  // The matching processes and all their descendants.
  std::set<int> doomed;
  for (auto& [pid, p] : procs)
    if (p.matches) doomed.insert(pid);
  // Passes repeat until one adds nothing, so a grandchild whose parent was added late in a pass is
  // caught on the next pass.
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, p] : procs)
      if (!doomed.count(pid) && doomed.count(p.ppid)) grew = doomed.insert(pid).second;
  }
  // Our own process is never signalled, even if it matched or descends from a match.
  doomed.erase(static_cast<int>(::getpid()));
  for (int pid : doomed) ::kill(pid, SIGKILL);
  // Every process is sent SIGKILL before any wait, so no process waits behind a slower one.
  // reapChild then collects those that are our children.
  for (int pid : doomed) {
    int status;
    reapChild(pid, true, &status);
  }
  // The wait for the processes to vanish is bounded at 100 checks of 10 ms each, about one second.
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (int pid : doomed) any = any || isProcessAlive(pid);
    if (!any) break;
    ::usleep(10000);
  }
}

int currentProcessId() { return static_cast<int>(::getpid()); }

std::filesystem::path currentProgramPath() {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return {};
  // The kernel marks a program file that was renamed over or removed since it started.
  constexpr std::string_view kGone = " (deleted)";
  // For example, "/usr/bin/tavrik (deleted)" gives "/usr/bin/tavrik".
  if (strings::hasSuffix(target, kGone)) target.resize(target.size() - kGone.size());
  return target;
}

std::string processImageName(int pid) {
  if (pid <= 0) return "";
  // The comm file ends in a newline, which is trimmed. The kernel keeps at most 15 characters
  // there.
  return strings::trim(readSmallFile("/proc/" + std::to_string(pid) + "/comm"));
}

}  // namespace tavrik::platform
