#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/spawn_posix.hpp"

namespace tavrik::platform {

using posix::ChildState;
using posix::decodeStatus;
using posix::prepare;
using posix::Prepared;
using posix::reapChild;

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

class SystemRunner final : public Runner {
 public:
  Result<Output> Run(const Command& cmd) override { return runCommand(cmd); }
};

}  // namespace

Runner& systemRunner() {
  static SystemRunner runner;
  return runner;
}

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

Result<int> startProcess(const Command& cmd, const StartOptions& opts) {
  auto p = prepare(cmd, opts);
  if (!p) return fail(p.error());
  return posix::forkExec(**p, false);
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

namespace {

Status sendSignal(int pid, int sig) {
  if (pid <= 0 || ::kill(pid, sig) != 0)
    return fail("signal " + std::to_string(pid) + ": " +
                (pid <= 0 ? std::string("invalid process id") : files::errnoText(errno)));
  return {};
}

}  // namespace

Status signalReload(int pid) { return sendSignal(pid, SIGHUP); }

Status signalGracefulStop(int pid) { return sendSignal(pid, SIGQUIT); }

void killProcessTree(int pid) {
  if (pid <= 0) return;
  // A live process with this id that is not our running child is not ours to end: the child has
  // ended and its id was given to another process. A group whose leader is gone keeps its id from
  // being given to a new process, so while the group lives the id is free.
  if (reapChild(pid, false, nullptr) != ChildState::kRunning && ::kill(pid, 0) == 0) return;
  ::kill(-pid, SIGKILL);  // the group we gave it at start; it lives as long as any member does
  ::kill(pid, SIGKILL);
  int status;
  reapChild(pid, true, &status);
}

}  // namespace tavrik::platform
