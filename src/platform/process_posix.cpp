#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "core/files.hpp"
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

// Our environment with the command's entries added or replaced.
std::vector<std::string> buildEnv(const Command& cmd) {
  std::map<std::string, std::string> extra(cmd.env.begin(), cmd.env.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    if (extra.count(key) == 0) out.push_back(std::move(entry));
  }
  for (const auto& [k, v] : cmd.env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Result<Output> runCommand(const Command& cmd) {
  std::filesystem::path program = cmd.program;
  if (program.string().find('/') == std::string::npos) {
    std::filesystem::path found = lookPath(program.string());
    if (found.empty()) return fail("exec " + program.string() + ": executable file not found in $PATH");
    program = found;
  }
  Pipe in, out, err;
  if (::pipe2(in.fd, O_CLOEXEC) != 0 || ::pipe2(out.fd, O_CLOEXEC) != 0 ||
      ::pipe2(err.fd, O_CLOEXEC) != 0)
    return fail("exec " + program.string() + ": " + files::errnoText(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err.fd[1], 2);
  if (!cmd.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.workDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);  // the child must not inherit our blocked SIGINT
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> argStore;
  argStore.push_back(program.string());
  argStore.insert(argStore.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = buildEnv(cmd);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("exec " + program.string() + ": " + files::errnoText(rc));
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);

  // Feed the input and drain both outputs together, so that no pipe fills up and blocks.
  Output result;
  size_t written = 0;
  if (cmd.input.empty()) in.closeEnd(1);
  char buf[65536];
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    int outIdx = -1, errIdx = -1, inIdx = -1;
    if (out.fd[0] >= 0) { outIdx = n; fds[n++] = {out.fd[0], POLLIN, 0}; }
    if (err.fd[0] >= 0) { errIdx = n; fds[n++] = {err.fd[0], POLLIN, 0}; }
    if (in.fd[1] >= 0) { inIdx = n; fds[n++] = {in.fd[1], POLLOUT, 0}; }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto drain = [&](int idx, Pipe& p, std::string& sink) {
      if (idx < 0 || fds[idx].revents == 0) return;
      ssize_t r = ::read(p.fd[0], buf, sizeof buf);
      if (r > 0) sink.append(buf, static_cast<size_t>(r));
      else if (r == 0 || errno != EINTR) p.closeEnd(0);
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
  return result;
}

namespace {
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
