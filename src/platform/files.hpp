#pragma once
// Small file helpers shared by every package. All return errors as values and never throw.

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "core/keyed_lock.hpp"

namespace tavrik::files {

namespace fs = std::filesystem;

// Reads the whole file. Error text: "open <path>: <reason>".
Result<std::string> readFile(const fs::path& path);

// Reads at most `limit` bytes of a regular file; anything else (a named pipe, a device, a
// folder) is refused with "read <path>: not a regular file" without waiting on it.
Result<std::string> readRegularFile(const fs::path& path, size_t limit);

// Writes the whole file in place (created or truncated), mode 0644 unless given.
Status writeFile(const fs::path& path, std::string_view content, fs::perms mode = fs::perms(0644));

// Writes a new file; never touches one that is already there ("create <path>: file exists").
Status writeNewFile(const fs::path& path, std::string_view content);
// Writes "<path>.tmp" (created exclusively and never through a link; flushed to disk when
// `sync`), then renames it onto `path`. The temporary file is removed on every failure.
Status writeFileAtomic(const fs::path& path, std::string_view content, bool sync = true,
                       fs::perms mode = fs::perms(0644));

// Writes the file `relative` inside a site's folder the way writeFileAtomic does, and refuses
// to follow any link on the way: a link at the file, at its temporary name or at a folder
// between `siteDir` and the file ends the write with "refusing to write through the link
// <path>", and nothing is written anywhere. Use it for every file the system writes into a
// folder that users and their projects fill.
Status writeSiteFile(const fs::path& siteDir, const fs::path& relative, std::string_view content,
                     fs::perms mode = fs::perms(0644));

// Serialises work on one file within this process: holds the lock of the path (compared after
// lexical cleaning) until the returned lock is released. A path's lock is kept only while someone
// holds or waits for it.
using PathLock = KeyedLocks::Lock;
PathLock lockPath(const fs::path& path);

namespace detail {
// The path locks' table, for tests.
const KeyedLocks& pathLocks();
// The key under which `path`'s lock is kept.
std::string pathLockKey(const fs::path& path);
}  // namespace detail

// Removes `path` and, when it is a folder, everything in it, at any depth and path length,
// never following a link (a link is removed, not what it points to). Whatever can be removed is;
// nothing there is success. Errors: "remove <path>: <reason>", naming the first entry that stayed.
Status removeTree(const fs::path& path);

// Creates the directory with its missing parents, mode 0755.
Status makeDirs(const fs::path& dir);

bool exists(const fs::path& path);
bool isDirectory(const fs::path& path);
bool isRegularFile(const fs::path& path);

// Whether `path` lies strictly below `dir`, both cleaned lexically (no file-system access):
// "/a/b/c" is inside "/a/b", while "/a/b" itself and the sibling "/a/bc" are not. Letter case
// counts unless `ignoreCase`.
bool isStrictlyInside(const fs::path& path, const fs::path& dir, bool ignoreCase = false);

// Whether `a` and `b` name the same folder or one lies inside the other, both cleaned lexically
// as isStrictlyInside does: removing either would remove files of the other.
bool pathsOverlap(const fs::path& a, const fs::path& b, bool ignoreCase = false);

// Opens a C stream on `path` with fopen's `mode`; on Windows through the wide API, so that any
// name opens. Null, with errno set, on failure.
std::FILE* openStream(const fs::path& path, const char* mode);

// errno as text ("no such file or directory"), lower-case like the rest of our messages.
std::string errnoText(int err);

// The same words for an error code of the file system library, whose codes on Windows are the
// system's own rather than C library numbers.
std::string errorText(const std::error_code& ec);

}  // namespace tavrik::files
