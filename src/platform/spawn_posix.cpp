/*
 * Prepares, starts and reaps POSIX child processes. prepare builds every string and pointer the
 * child needs before fork, so forkExec's child only makes system calls. forkExec reports an exec
 * failure back over a close-on-exec pipe and adds each child that did exec to a process-wide
 * table. reapChild waits for a child by its own pid and records its end status there, under the
 * table's one mutex.
 */
#include "platform/spawn_posix.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <variant>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_table.hpp"

extern char** environ;

namespace tavrik::platform::posix {

namespace {

// Our environment (without the secret settings unless `withSecrets`), with the command's entries
// added or replaced.
std::vector<std::string> buildEnv(const Command& cmd, bool withSecrets) {
  // The map only answers whether a name is one the command sets. E.g. with PATH=/usr/bin inherited
  // and {PATH, /opt/bin} given, ours is dropped and PATH=/opt/bin is appended below.
  std::map<std::string, std::string> extra(cmd.env.begin(), cmd.env.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (extra.count(key) == 0 && (withSecrets || !isSecretSetting(key)))
      out.push_back(std::move(entry));
  }
  // Appended without the secret check, so a secret setting the command gives itself does reach the
  // child.
  for (const auto& [k, v] : cmd.env) out.push_back(k + "=" + v);
  return out;
}

struct Children {
  std::mutex mu;
  ChildTable<std::monostate> table;  // guarded by mu
};

Children& children() {
  static Children* c = new Children;  // never destroyed: used by detached threads
  return *c;
}

void registerChild(int pid) {
  std::lock_guard lock(children().mu);
  children().table.add(pid, {});
}

}  // namespace

// E.g. a normal exit with 3 gives 3, and death by signal 9 gives 137; a stopped or continued
// status gives -1.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

ChildState reapChild(int pid, bool block, int* exitStatus) {
  auto& c = children();
  {
    std::lock_guard lock(c.mu);
    if (!c.table.find(pid)) {
      // Never waited for here unless it runs: the id may now be another child's, one of
      // runCommand's.
      std::optional<int> status = c.table.endStatus(pid);
      if (!status) return ChildState::kNotOurs;
      if (exitStatus) *exitStatus = *status;
      return ChildState::kExited;
    }
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // The lock was dropped while waitpid ran, so a blocking wait holds no other thread up; another
  // thread may have reaped the same pid meanwhile.
  std::lock_guard lock(c.mu);
  if (r == pid) {
    c.table.ended(pid, decodeStatus(status));
  } else if (r == 0) {
    return ChildState::kRunning;
  } else if (c.table.find(pid)) {
    c.table.ended(pid, -1);  // reaped elsewhere (ECHILD) without a status we could see
  }
  if (exitStatus) *exitStatus = c.table.endStatus(pid).value_or(-1);
  return ChildState::kExited;
}

Result<std::unique_ptr<Prepared>> prepare(const Command& cmd, const StartOptions& opts,
                                          bool withSecrets) {
  auto p = std::make_unique<Prepared>();
  std::filesystem::path program = cmd.program;
  // Only a bare name is looked up on the search path. One with a slash is kept, and a relative one
  // is resolved against workDir, since the child changes folder before execve.
  if (program.string().find('/') == std::string::npos) {
    std::filesystem::path found = lookPath(program.string());
    if (found.empty())
      return fail("exec " + program.string() + ": executable file not found in $PATH");
    program = found;
  }
  p->program = program.string();
  p->argStore.push_back(p->program);
  p->argStore.insert(p->argStore.end(), cmd.args.begin(), cmd.args.end());
  // These pointers refer into argStore's strings, so argStore must not change after this.
  for (auto& a : p->argStore) p->argv.push_back(a.data());
  p->argv.push_back(nullptr);
  p->envStore = buildEnv(cmd, withSecrets);
  for (auto& e : p->envStore) p->envp.push_back(e.data());
  p->envp.push_back(nullptr);
  p->workDir = cmd.workDir.string();
  p->outFile = opts.stdoutFile.string();
  p->errFile = opts.stderrFile.string();
  return p;
}

Result<int> forkExec(const Prepared& p, bool deathSignal) {
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0)
    return fail("exec " + p.program + ": " + files::errnoText(errno));
  // Taken before fork so the child can tell that we ended before its death signal was set, in
  // which case that signal would never come.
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
    // A blocked signal set and an ignored SIGPIPE survive execve, so both are reset for the new
    // program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    // Standard input is always the null device; output and error go there too unless a file is
    // named, opened for appending and created with mode 0644.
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
    // Done after the log files are opened, so relative log paths resolve against our folder, not
    // workDir.
    if (!p.workDir.empty() && ::chdir(p.workDir.c_str()) != 0) die(errno);
    ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
    die(errno);
  }
  ::close(errPipe[1]);
  int childErr = 0;
  ssize_t n;
  // Gets 0 bytes when exec succeeded and closed the write end, or the child's errno when it
  // failed; the failed child is reaped below and never enters the table.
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

std::string readSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tavrik::platform::posix

namespace tavrik::platform::detail {

ChildTableCounts childTableCounts() {
  auto& c = posix::children();
  std::lock_guard lock(c.mu);
  return c.table.counts();
}

}  // namespace tavrik::platform::detail
