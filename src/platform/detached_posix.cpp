#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/detached.hpp"
#include "platform/files.hpp"
#include "platform/spawn_posix.hpp"

namespace tavrik::platform {

ScriptKind scriptKind() { return ScriptKind::kPosixShell; }

namespace {

// `ended`, when given, hears the wait status once the program has ended.
Result<int> spawnDetached(const Command& cmd, const StartOptions& opts,
                          std::function<void(int)> ended) {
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
  std::thread([pid, ended = std::move(ended)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended) ended(status);
  }).detach();
  return static_cast<int>(pid);
}

}  // namespace

Result<int> startDetached(const Command& cmd, const StartOptions& opts) {
  return spawnDetached(cmd, opts, {});
}

Status startDetachedChecked(const Command& cmd, std::chrono::milliseconds grace) {
  struct Ended {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;  // guarded by mu
    int status = 0;     // guarded by mu
  };
  auto ended = std::make_shared<Ended>();
  auto pid = spawnDetached(cmd, {}, [ended](int status) {
    std::lock_guard lock(ended->mu);
    ended->done = true;
    ended->status = status;
    ended->cv.notify_all();
  });
  if (!pid) return fail(pid.error());
  std::unique_lock lock(ended->mu);
  if (!ended->cv.wait_for(lock, grace, [&] { return ended->done; })) return {};
  const int status = ended->status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const std::string code = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                             : "signal " + std::to_string(WTERMSIG(status));
  return fail(cmd.program.filename().string() + " ended at once with " + code);
}

}  // namespace tavrik::platform
