#pragma once
// Administrator rights: whether we have them, and how to do one privileged step without them.

#include <filesystem>

#include "platform/process.hpp"

namespace tavrik::platform {

// True when this process runs with administrator rights (root on POSIX).
bool isElevated();

// The command that copies `from` over `to` with administrator rights, writing into the existing
// file rather than replacing it. POSIX: "sudo -n cp -- <from> <to>" (never prompts); Windows:
// windowsElevatedCopyCommand, which shows the user a consent prompt and waits for the copy.
Command elevatedCopyCommand(const std::filesystem::path& from, const std::filesystem::path& to);

// Windows: powershell.exe -ExecutionPolicy Bypass -Command "$p = Start-Process cmd.exe
// -ArgumentList '/c copy /y "<from>" "<to>"' -Verb RunAs -WindowStyle Hidden -Wait -PassThru;
// exit $p.ExitCode", the argument list a single-quoted PowerShell string: it ends with the copy's
// exit code, and fails when the user declines. Pure; tested on every platform.
Command windowsElevatedCopyCommand(const std::filesystem::path& from,
                                   const std::filesystem::path& to);

}  // namespace tavrik::platform
