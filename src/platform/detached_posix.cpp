#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/detached.hpp"
#include "platform/files.hpp"
#include "platform/spawn_posix.hpp"

namespace tavrik::platform {

ScriptKind scriptKind() { return ScriptKind::kPosixShell; }

Result<int> startDetached(const Command& cmd, const StartOptions& opts) {
  // What starts here is the server again (or the script that starts it): it keeps our settings,
  // the secret ones included, in its environment, which only its own user can read.
  auto prepared = posix::prepare(cmd, opts, true);
  if (!prepared) return fail(prepared.error());
  posix::Prepared& p = **prepared;

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  std::string out = p.outFile.empty() ? "/dev/null" : p.outFile;
  std::string err = p.errFile.empty() ? "/dev/null" : p.errFile;
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Nothing of ours beyond the three standard streams: a script that outlives us must not keep
  // our listening socket bound while it starts the next server.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  if (!p.workDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, p.workDir.c_str());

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
  int rc = posix_spawn(&pid, p.program.c_str(), &fa, &attr, p.argv.data(), p.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("exec " + p.program + ": " + files::errnoText(rc));
  // It is our child until we exit; reap it whenever it ends so that it never lingers as a zombie.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace tavrik::platform
