#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace tavrik::platform {

namespace {

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// Our environment without the secret settings, with the command's entries added or replaced.
std::vector<std::string> buildEnv(const Command& cmd) {
  std::map<std::string, std::string> extra(cmd.env.begin(), cmd.env.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (extra.count(key) == 0 && !isSecretSetting(key)) out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : cmd.env) out.push_back(k + "=" + v);
  return out;
}

class SystemRunner final : public Runner {
 public:
  Result<Output> Run(const Command& cmd) override { return runCommand(cmd); }
};

}  // namespace

Runner& systemRunner() {
  static SystemRunner runner;
  return runner;
}

}  // namespace tavrik::platform

// ---- Long-running programs -------------------------------------------------------------------

namespace tavrik::platform {

namespace {

// Children started by startProcess or a Job, and the status of those already reaped. Reaping is
// per pid, never waitpid(-1), so runCommand keeps its own children.
struct ChildTable {
  std::mutex mu;
  std::map<int, std::optional<int>> children;  // pid -> exit status once reaped
};

ChildTable& childTable() {
  static ChildTable* t = new ChildTable;  // never destroyed: used by detached threads
  return *t;
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void registerChild(int pid) {
  std::lock_guard lock(childTable().mu);
  childTable().children[pid] = std::nullopt;
}

enum class ChildState { kNotOurs, kRunning, kExited };

// Reaps our child when it has ended; `block` waits for it.
ChildState reapChild(int pid, bool block, int* exitStatus) {
  auto& t = childTable();
  {
    std::lock_guard lock(t.mu);
    auto it = t.children.find(pid);
    if (it == t.children.end()) return ChildState::kNotOurs;
    if (it->second) {
      if (exitStatus) *exitStatus = *it->second;
      return ChildState::kExited;
    }
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  std::lock_guard lock(t.mu);
  auto& slot = t.children[pid];
  if (r == pid) {
    slot = decodeStatus(status);
  } else if (r == 0) {
    return ChildState::kRunning;
  } else if (!slot) {
    slot = -1;  // reaped elsewhere (ECHILD) without a status we could see
  }
  if (exitStatus) *exitStatus = *slot;
  return ChildState::kExited;
}

// Everything a forked child needs, built before fork so the child only makes system calls.
struct Prepared {
  std::string program;
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  std::string workDir, outFile, errFile;
};

Result<std::unique_ptr<Prepared>> prepare(const Command& cmd, const StartOptions& opts) {
  auto p = std::make_unique<Prepared>();
  std::filesystem::path program = cmd.program;
  if (program.string().find('/') == std::string::npos) {
    std::filesystem::path found = lookPath(program.string());
    if (found.empty())
      return fail("exec " + program.string() + ": executable file not found in $PATH");
    program = found;
  }
  p->program = program.string();
  p->argStore.push_back(p->program);
  p->argStore.insert(p->argStore.end(), cmd.args.begin(), cmd.args.end());
  for (auto& a : p->argStore) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  p->envStore = buildEnv(cmd);
  for (auto& e : p->envStore) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);
  p->workDir = cmd.workDir.string();
  p->outFile = opts.stdoutFile.string();
  p->errFile = opts.stderrFile.string();
  return p;
}

}  // namespace

Result<Output> runCommand(const Command& cmd) {
  auto prepared = prepare(cmd, {});
  if (!prepared) return fail(prepared.error());
  const Prepared& p = **prepared;
  Pipe in, out, err;
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 ||
      ::pipe2(err.fd, O_CLOEXEC) != 0)
    return fail("exec " + p.program + ": " + files::errnoText(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  // Descriptors opened without close-on-exec (a listening socket above all) must not outlive
  // us in a long run such as Composer's.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child must not inherit our blocked SIGINT
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // we ignore it; the programs we run expect it
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, ended whole on time-out
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, p.program.c_str(), &fa, &attr, p.argv.data(), p.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("exec " + p.program + ": " + files::errnoText(rc));
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  if (cmd.timeout.count() > 0) deadline = Clock::now() + cmd.timeout;
  // After the group is killed, output still in the pipes is read for a moment; a process that
  // left the group may hold them open for ever.
  constexpr auto kDrainAfterKill = std::chrono::seconds(1);

  // Feed the input and drain both outputs together, so that no pipe fills up and blocks.
  Output result;
  size_t written = 0;
  if (cmd.input.empty()) in.closeEnd(1);
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    int waitMs = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) {
        if (result.timedOut) break;  // the drain after the kill is over
        result.timedOut = true;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        in.closeEnd(1);
        deadline = Clock::now() + kDrainAfterKill;
        continue;
      }
      waitMs = static_cast<int>(left.count());
    }
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) {
      outIdx = n;
      fds[n++] = {out.fd[0], POLLIN, 0};
    }
    if (err.fd[0] >= 0) {
      errIdx = n;
      fds[n++] = {err.fd[0], POLLIN, 0};
    }
    if (in.fd[1] >= 0) {
      inIdx = n;
      fds[n++] = {in.fd[1], POLLOUT, 0};
    }
    int ready = ::poll(fds, static_cast<nfds_t>(n), waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) continue;
    auto drain = [&](int idx, Pipe& p, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0)
        sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR)
        p.closeEnd(0);
    };
    drain(outIdx, out, result.out);
    drain(errIdx, err, result.err);
    if (inIdx >= 0 && fds[inIdx].revents != 0) {
      ssize_t w = ::write(in.fd[1], cmd.input.data() + written, cmd.input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) in.closeEnd(1);
      if (written >= cmd.input.size()) in.closeEnd(1);
    }
  }
  // Members of the group that were started while it was being killed go too; the leader is not
  // reaped yet, so its id still names this group.
  if (result.timedOut) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = decodeStatus(status);
  return result;
}

namespace {

// Forks and execs. With `deathSignal` the child is killed when the forking thread ends.
Result<int> forkExec(const Prepared& p, bool deathSignal) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0)
    return fail("exec " + p.program + ": " + files::errnoText(errno));
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(errPipe[0]);
    ::close(errPipe[1]);
    return fail("exec " + p.program + ": " + files::errnoText(e));
  }
  if (pid == 0) {
    auto die = [&](int err) {
      ssize_t ignored = ::write(errPipe[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    };
    if (deathSignal) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
    }
    ::setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    int nullFd = ::open("/dev/null", O_RDWR);
    if (nullFd < 0) die(errno);
    int outFd = nullFd, errFd = nullFd;
    if (!p.outFile.empty() &&
        (outFd = ::open(p.outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) < 0)
      die(errno);
    if (!p.errFile.empty() &&
        (errFd = ::open(p.errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) < 0)
      die(errno);
    if (::dup2(nullFd, 0) < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) die(errno);
    // Leave nothing of ours open in a long-running child (listening sockets above all), except
    // the pipe that reports a failed exec, which closes itself on exec.
    if (errPipe[1] > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(errPipe[1] - 1), 0u);
    ::syscall(SYS_close_range, static_cast<unsigned>(errPipe[1] + 1), ~0u, 0u);
    if (!p.workDir.empty() && ::chdir(p.workDir.c_str()) != 0) die(errno);
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    die(errno);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t n;
  do {
    n = ::read(errPipe[0], &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  ::close(errPipe[0]);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail("exec " + p.program + ": " + files::errnoText(childErr));
  }
  registerChild(pid);
  return static_cast<int>(pid);
}

// The one thread that forks job members. It lives as long as the process, because the
// parent-death signal follows the forking thread, not the process.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* s = new Spawner;  // never destroyed: its thread outlives static destructors
    return *s;
  }
  Result<int> spawn(const Prepared& p) {
    auto task =
        std::make_shared<std::packaged_task<Result<int>()>>([&p] { return forkExec(p, true); });
    auto result = task->get_future();
    {
      std::lock_guard lock(mu_);
      queue_.push_back([task] { (*task)(); });
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }
  [[noreturn]] void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Fields of /proc/<pid>/stat after the command name: [0] state, [1] ppid, [2] pgrp, ...
std::vector<std::string> statFields(int pid) {
  std::string s = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = s.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> out;
  std::istringstream rest(s.substr(close + 1));
  std::string f;
  while (rest >> f) out.push_back(f);
  return out;
}

}  // namespace

Result<int> startProcess(const Command& cmd, const StartOptions& opts) {
  auto p = prepare(cmd, opts);
  if (!p) return fail(p.error());
  return forkExec(**p, false);
}

bool isProcessAlive(int pid) {
  if (pid <= 0) return false;
  switch (reapChild(pid, false, nullptr)) {
    case ChildState::kExited:
      return false;
    case ChildState::kRunning:
    case ChildState::kNotOurs:
      break;
  }
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  std::vector<std::string> f = statFields(pid);
  if (f.empty()) return false;
  return f[0] != "Z" && f[0] != "X";
}

Result<int> waitProcess(int pid) {
  int status = -1;
  if (pid <= 0 || reapChild(pid, true, &status) == ChildState::kNotOurs)
    return fail("wait " + std::to_string(pid) + ": not a child of this process");
  return status;
}

Status killProcess(int pid) {
  if (pid <= 0) return fail("kill " + std::to_string(pid) + ": invalid process id");
  if (::kill(pid, SIGKILL) != 0 && errno != ESRCH)
    return fail("kill " + std::to_string(pid) + ": " + files::errnoText(errno));
  int status;
  reapChild(pid, true, &status);
  return {};
}

void killProcessTree(int pid) {
  if (pid <= 0) return;
  if (reapChild(pid, false, nullptr) == ChildState::kExited && ::kill(pid, 0) == 0)
    return;               // our child is gone and its id now names someone else's process
  ::kill(-pid, SIGKILL);  // the group we gave it at start; it lives as long as any member does
  ::kill(pid, SIGKILL);
  int status;
  reapChild(pid, true, &status);
}

Result<ProcessUsage> processUsage(int pid) {
  if (!isProcessAlive(pid)) return fail("process " + std::to_string(pid) + " is not running");
  ProcessUsage u;
  std::istringstream status(readSmallFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) u.memoryMB = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  std::vector<std::string> f = statFields(pid);
  std::istringstream up(readSmallFile("/proc/uptime"));
  double uptime = 0;
  up >> uptime;
  long hz = ::sysconf(_SC_CLK_TCK);
  if (f.size() > 19 && hz > 0) {
    // utime and stime are fields 14 and 15 of the stat line, starttime field 22.
    double cpu = (std::strtod(f[11].c_str(), nullptr) + std::strtod(f[12].c_str(), nullptr)) / hz;
    double started = std::strtod(f[19].c_str(), nullptr) / hz;
    double elapsed = uptime - started;
    if (elapsed > 0) u.cpuPercent = 100.0 * cpu / elapsed;
  }
  return u;
}

std::vector<int> childProcesses(int pid) {
  std::vector<int> out;
  if (pid <= 0) return out;
  DIR* d = ::opendir("/proc");
  if (!d) return out;
  const std::string parent = std::to_string(pid);
  while (dirent* e = ::readdir(d)) {
    char* end;
    long child = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || child <= 0) continue;
    std::vector<std::string> f = statFields(static_cast<int>(child));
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

Status signalReload(int pid) {
  if (pid <= 0 || ::kill(pid, SIGHUP) != 0)
    return fail("signal " + std::to_string(pid) + ": " +
                (pid <= 0 ? std::string("invalid process id") : files::errnoText(errno)));
  return {};
}

void killProcessesUnder(std::string_view imageName, const std::filesystem::path& baseDir) {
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
    for (size_t at = cmdline.find(base); at != std::string::npos; at = cmdline.find(base, at + 1)) {
      char after = at + base.size() < cmdline.size() ? cmdline[at + base.size()] : ' ';
      if (after == '/' || after == ' ') {
        under = true;
        break;
      }
    }
    procs[static_cast<int>(pid)] = {std::atoi(f[1].c_str()), named && under};
  }
  ::closedir(d);
  // The matching processes and all their descendants.
  std::set<int> doomed;
  for (auto& [pid, p] : procs)
    if (p.matches) doomed.insert(pid);
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, p] : procs)
      if (!doomed.count(pid) && doomed.count(p.ppid)) grew = doomed.insert(pid).second;
  }
  doomed.erase(static_cast<int>(::getpid()));
  for (int pid : doomed) ::kill(pid, SIGKILL);
  for (int pid : doomed) {
    int status;
    reapChild(pid, true, &status);
  }
  for (int i = 0; i < 100; ++i) {
    bool any = false;
    for (int pid : doomed) any = any || isProcessAlive(pid);
    if (!any) break;
    ::usleep(10000);
  }
}

struct Job::Impl {
  mutable std::mutex mu;
  bool closed = false;
  std::set<int> members;
};

Job::Job() : impl_(std::make_unique<Impl>()) {}
Job::~Job() = default;

Result<int> Job::Start(const Command& cmd, const StartOptions& opts) {
  auto p = prepare(cmd, opts);
  if (!p) return fail(p.error());
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return forkExec(**p, false);
  auto pid = Spawner::instance().spawn(**p);
  if (pid) impl_->members.insert(*pid);
  return pid;
}

void Job::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  for (int pid : impl_->members)
    if (isProcessAlive(pid)) (void)killProcess(pid);
  impl_->members.clear();
}

bool Job::closed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->closed;
}

bool isElevated() { return ::geteuid() == 0; }

Command elevatedCopyCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
  return Command{"sudo", {"-n", "cp", "--", from.string(), to.string()}, {}, {}, {}};
}

}  // namespace tavrik::platform
