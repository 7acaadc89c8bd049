#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace tavrik::platform {

ScriptKind scriptKind() { return ScriptKind::kPosixShell; }

Result<int> startDetached(const Command& cmd, const StartOptions& opts) {
  std::string program = cmd.program.string();
  if (program.find('/') == std::string::npos) {
    std::filesystem::path found = lookPath(program);
    if (found.empty()) return fail("exec " + program + ": executable file not found in $PATH");
    program = found.string();
  }
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::map<std::string, std::string> extra(cmd.env.begin(), cmd.env.end());
  std::vector<std::string> envStore;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    if (extra.count(entry.substr(0, entry.find('='))) == 0) envStore.push_back(std::move(entry));
  }
  for (const auto& [k, v] : cmd.env) envStore.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string out = opts.stdoutFile.empty() ? "/dev/null" : opts.stdoutFile.string();
  std::string err = opts.stderrFile.empty() ? "/dev/null" : opts.stderrFile.string();
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Nothing of ours beyond the three standard streams: a script that outlives us must not keep
  // our listening socket bound while it starts the next server.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!cmd.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, cmd.workDir.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("exec " + program + ": " + files::errnoText(rc));
  // It is our child until we exit; reap it whenever it ends so that it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

int currentProcessId() { return static_cast<int>(::getpid()); }

std::string processImageName(int pid) {
  if (pid <= 0) return "";
  auto comm = files::readFile("/proc/" + std::to_string(pid) + "/comm");
  if (!comm) return "";
  return strings::trim(*comm);
}

}  // namespace tavrik::platform
