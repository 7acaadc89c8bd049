/*
 * Gives error texts a lowercase first letter and delegates reading and writing to platform
 * routines. It also keeps per-path locks keyed by the normalised UTF-8 path and checks containment
 * between paths. The containment checks compare normalised strings only: they never touch the disk
 * or resolve links.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/strings.hpp"
#include "platform/paths.hpp"
#include "platform/rawfile.hpp"

namespace tavrik::files {

// For example "No such file or directory" becomes "no such file or directory", which suits the
// "exec <program>: <reason>" messages.
std::string errnoText(int err) {
  std::string s = std::generic_category().message(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string errorText(const std::error_code& ec) {
  const std::error_condition portable = ec.default_error_condition();
  // Codes that map to a generic errno give the same text on every platform. Other system messages
  // lose their trailing newlines, carriage returns and dots.
  if (portable.category() == std::generic_category()) return errnoText(portable.value());
  std::string s = ec.message();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<std::string> readFile(const fs::path& path) { return platform::readWholeFile(path); }

Result<std::string> readRegularFile(const fs::path& path, size_t limit) {
  return platform::readRegularFile(path, limit);
}

Status writeFile(const fs::path& path, std::string_view content, fs::perms mode) {
  return platform::writeWholeFile(path, content, mode, false);
}

Status writeNewFile(const fs::path& path, std::string_view content) {
  // Created exclusively, so a file that appears meanwhile is not replaced either.
  return platform::createNewFile(path, content);
}

Status writeFileAtomic(const fs::path& path, std::string_view content, bool sync, fs::perms mode) {
  return platform::replaceFileBelow(path.parent_path(), path.filename(), content, mode, sync,
                                    /*refuseLinks=*/false);
}

// Unlike writeFileAtomic, a site write always syncs and refuses links on its way below siteDir.
Status writeSiteFile(const fs::path& siteDir, const fs::path& relative, std::string_view content,
                     fs::perms mode) {
  return platform::replaceFileBelow(siteDir, relative, content, mode, /*sync=*/true,
                                    /*refuseLinks=*/true);
}

namespace {

KeyedLocks& pathLockTable() {
  static KeyedLocks* locks = new KeyedLocks;  // never destroyed: detached threads may hold one
  return *locks;
}

}  // namespace

// Normalisation is lexical: "a/./b" and "a/b" share a lock, but a relative and an absolute path to
// one file, or two paths joined by a link, get different locks.
std::string detail::pathLockKey(const fs::path& path) {
  return platform::pathToUtf8(path.lexically_normal());
}

const KeyedLocks& detail::pathLocks() { return pathLockTable(); }

PathLock lockPath(const fs::path& path) {
  return pathLockTable().acquire(detail::pathLockKey(path));
}

Status removeTree(const fs::path& path) { return platform::removeTree(path); }

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("mkdir " + platform::pathToUtf8(dir) + ": " + errorText(ec));
  return {};
}

namespace {
std::string cleanedPath(const fs::path& p) {
  std::string s = platform::pathToUtf8(p.lexically_normal());
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
  return s;
}
}  // namespace

// Paths overlap when they are equal or when either one lies inside the other; ignoreCase suits
// filesystems that ignore letter case.
bool pathsOverlap(const fs::path& a, const fs::path& b, bool ignoreCase) {
  const std::string x = cleanedPath(a), y = cleanedPath(b);
  const bool same = ignoreCase ? strings::equalFold(x, y) : x == y;
  return same || isStrictlyInside(a, b, ignoreCase) || isStrictlyInside(b, a, ignoreCase);
}

bool isStrictlyInside(const fs::path& path, const fs::path& dir, bool ignoreCase) {
  auto cleaned = cleanedPath;
  std::string child = cleaned(path), parent = cleaned(dir);
  // The child must be longer than the parent by at least a separator and one more character. For
  // parent "/srv" (4), "/srv/a" (6) passes this check and "/srv/" does not.
  if (parent.empty() || child.size() <= parent.size() + 1) return false;
  const char sep = child[parent.size()];
  // For parent "/", the character after it is the first letter of a name, so the separator check
  // is skipped: "/etc" lies inside "/".
  const bool rootDir = parent.back() == '/' || parent.back() == '\\';  // "/" stays as it is
  if (!rootDir && sep != '/' && sep != static_cast<char>(fs::path::preferred_separator))
    return false;
  std::string_view head(child.data(), parent.size());
  // Only the first parent.size() characters are compared, so "/srvx/a" fails earlier at the
  // separator check, not here.
  return ignoreCase ? strings::equalFold(head, parent) : head == parent;
}

bool exists(const fs::path& path) {
  // The error_code overloads make an unreadable or missing path give false instead of throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}
bool isDirectory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}
bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace tavrik::files
