#pragma once
// Programs and scripts that must outlive the process that starts them: the swap and restart
// scripts of an update and the server started by the launcher.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::platform {

// The language this platform runs helper scripts in: PowerShell on Windows, /bin/sh on POSIX.
enum class ScriptKind { kPowerShell, kPosixShell };
ScriptKind scriptKind();

// Starts `cmd` in a session of its own, detached from our terminal and from our life: it keeps
// running after we exit, a console interrupt aimed at us never reaches it, and it holds none of
// our descriptors (a listening socket above all). Standard input is the null device; the output
// files of `opts` are opened for appending. Returns the pid once the program runs (its exit is
// reaped in the background). Errors: "exec <program>: <reason>". Any thread may call it.
Result<int> startDetached(const Command& cmd, const StartOptions& opts = {});

}  // namespace tavrik::platform
