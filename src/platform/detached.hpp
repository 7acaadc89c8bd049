#pragma once
// Programs and scripts that must outlive the process that starts them: the swap and restart
// scripts of an update and the server started by the launcher.

#include <chrono>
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

// Starts `cmd` as startDetached does, then watches it for up to `grace`: a program that ends
// within it with a failure status did not do what it was started for ("<program> ended at once
// with exit status <n>"); one that still runs, or ended well, did. For openers that hand their
// work to another program and return (a file manager's launcher), or that stay (a terminal).
// Where a launcher's exit status says nothing (Windows' shell), starting is all that counts.
Status startDetachedChecked(const Command& cmd, std::chrono::milliseconds grace);

}  // namespace tavrik::platform
