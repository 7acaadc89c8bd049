#pragma once
// The OS primitives under the file helpers: whole-file writes with a mode, durable flushes and the
// one-step replacement of a file by another.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::platform {

// Creates or truncates `path` with `mode` (permission bits; on Windows only the owner's write bit
// counts, as the read-only attribute), writes `content` whole and, when `sync`, flushes it to
// stable storage before closing. Errors: "write <path>: <reason>".
Status writeWholeFile(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms mode, bool sync);

// Creates `path`, which must not exist yet, not even as a link or a folder, and writes `content`
// whole (mode 0644 on POSIX whatever the umask). Errors: "create <path>: <reason>" when it cannot
// be created ("file exists" when something is there), "write <path>: <reason>" after that.
Status createNewFile(const std::filesystem::path& path, std::string_view content);

// Puts `from` in the place of `to` in one step: a reader of `to` sees the old file or the new one,
// never a mix. Errors: "rename <from> <to>: <reason>".
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Flushes a stream's buffer and the file under it to stable storage. Returns 0 or an errno value.
int syncStream(std::FILE* f);

}  // namespace tavrik::platform
