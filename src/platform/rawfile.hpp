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

// Replaces the file `relative` (a path of plain names) below the folder `root` with `content`,
// never following a link: `content` goes to "<name>.tmp" beside the file, created exclusively
// (a regular file left there by an earlier run is removed first), flushed when `sync`, then
// renamed onto the file. When `refuseLinks`, every folder between `root` and the file and the
// file itself must not be a link (on Windows: a reparse point); `root` itself is trusted. A link
// at the temporary name is always refused. The temporary file is removed on every failure, so a
// full disk leaves nothing behind. Errors: "refusing to write through the link <path>";
// "write <path>: <reason>" (also for the temporary file); "rename <tmp> <path>: <reason>".
Status replaceFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                        std::string_view content, std::filesystem::perms mode, bool sync,
                        bool refuseLinks);

// Reads at most `limit` bytes from the start of `path`, which must be a regular file (checked on
// the opened file, so a named pipe or device put there is never waited on). Errors: "open <path>:
// <reason>"; "read <path>: not a regular file"; "read <path>: <reason>".
Result<std::string> readRegularFile(const std::filesystem::path& path, size_t limit);

// Reads the whole file. On Windows the file is opened shared for reading, writing and deletion,
// so a writer may replace or remove it meanwhile, and no child started meanwhile inherits it.
// Errors: "open <path>: <reason>"; "read <path>: <reason>".
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Puts `from` in the place of `to` in one step: a reader of `to` sees the old file or the new one,
// never a mix. Errors: "rename <from> <to>: <reason>".
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes `path` with everything in it, as files::removeTree does.
Status removeTree(const std::filesystem::path& path);

// Flushes a stream's buffer and the file under it to stable storage. Returns 0 or an errno value.
int syncStream(std::FILE* f);

}  // namespace tavrik::platform
