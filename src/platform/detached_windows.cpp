#include "platform/detached.hpp"
#include "platform/spawn_windows.hpp"

namespace tavrik::platform {

ScriptKind scriptKind() { return ScriptKind::kPowerShell; }

Result<int> startDetached(const Command& cmd, const StartOptions& opts) {
  win32::Created child;
  {
    std::lock_guard lock(win32::inheritMutex());
    auto in = win32::openNullDevice(false);
    if (!in) return fail("exec " + win32::utf8Path(cmd.program) + ": " + in.error().message);
    auto out = win32::openForAppend(opts.stdoutFile);
    if (!out) return fail("exec " + win32::utf8Path(cmd.program) + ": " + out.error().message);
    auto err = win32::openForAppend(opts.stderrFile);
    if (!err) return fail("exec " + win32::utf8Path(cmd.program) + ": " + err.error().message);
    const win32::StdHandles std{in->get(), out->get(), err->get()};
    // No console of ours, and out of any job we are in, so that it outlives us; a job that does
    // not allow breaking away keeps it. What it starts is the server again, so it gets our
    // secret settings.
    auto created = win32::createProcess(cmd, std, opts.hidden, false,
                                        DETACHED_PROCESS | CREATE_BREAKAWAY_FROM_JOB, true);
    if (!created)
      created = win32::createProcess(cmd, std, opts.hidden, false, DETACHED_PROCESS, true);
    if (!created) return fail(created.error());
    child = std::move(*created);
  }
  return static_cast<int>(child.pid);
}

// The shell's launchers (explorer.exe above all) end with status 1 even when they opened what
// they were asked to: only their start tells anything.
Status startDetachedChecked(const Command& cmd, std::chrono::milliseconds) {
  auto pid = startDetached(cmd);
  if (!pid) return fail(pid.error());
  return {};
}

}  // namespace tavrik::platform
