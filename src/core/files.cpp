/*
 * File helpers that return Result or Status instead of throwing; each failure message reads
 * "operation path: reason". writeFileAtomic writes through writeFd to the path plus ".tmp", then
 * renames that over the target. The checks at the end pass an error_code and answer false on any
 * filesystem error.
 */
#include "core/files.hpp"

#include "platform/rawfile.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tavrik::files {

std::string errnoText(int err) {
  std::string s = std::generic_category().message(err);
  // Lowercases the first letter so the reason reads "no such file or directory" after the colon,
  // as the tests expect.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Result<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("open " + path.string() + ": " + errnoText(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only bad() counts as a read failure here.
  if (in.bad()) return fail("read " + path.string() + ": " + errnoText(errno));
  return ss.str();
}

namespace {

Status writeFd(const fs::path& path, std::string_view content, fs::perms mode, bool sync) {
  // The mode goes down as raw permission bits; a nonzero return is an errno value.
  int err = platform::writeWholeFile(path.string(), content, static_cast<unsigned>(mode), sync);
  if (err != 0) return fail("write " + path.string() + ": " + errnoText(err));
  return {};
}

}  // namespace

Status writeFile(const fs::path& path, std::string_view content, fs::perms mode) {
  return writeFd(path, content, mode, false);
}

Status writeFileAtomic(const fs::path& path, std::string_view content, bool sync, fs::perms mode) {
  fs::path tmp = path;
  tmp += ".tmp";
  // A failed write returns before the rename, so the target keeps its old content; the message
  // names the ".tmp" path.
  if (auto st = writeFd(tmp, content, mode, sync); !st) return st;
  std::error_code ec;
  // The rename replaces an existing target, so readers see either the old or the new content.
  fs::rename(tmp, path, ec);
  if (ec) return fail("rename " + tmp.string() + " " + path.string() + ": " + errnoText(ec.value()));
  return {};
}

Status makeDirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("mkdir " + dir.string() + ": " + errnoText(ec.value()));
  return {};
}

bool exists(const fs::path& path) {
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
