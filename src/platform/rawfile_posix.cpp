/*
 * Implements the raw file primitives on POSIX: whole-file writes, exclusive creation, replacement
 * below a folder that can refuse links, bounded reads of regular files, renames, tree removal and
 * stream flushes. Writes go through writeAll, which retries interrupted writes and continues after
 * partial ones. Every descriptor opened here with open or openat carries O_CLOEXEC.
 * replaceFileBelow walks down from a descriptor of the root with openat, so each step resolves
 * inside the folder already opened. Internal helpers return errno values, and the public functions
 * turn them into messages with files::errnoText.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/rawfile.hpp"

namespace tavrik::files {

// The mode string goes to fopen unchanged; a failure yields a null stream.
std::FILE* openStream(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace tavrik::files

namespace tavrik::platform {

namespace {

// Writes `content` whole to `fd`: 0, or the errno value of the write that failed.
int writeAll(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    // write may take fewer bytes than asked, so the loop advances by n until nothing is left;
    // EINTR retries the same chunk.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

// Returns 0 or the errno value of the first step that failed. The mode only counts when the file
// is created, reduced by the umask; an existing file keeps its permissions. A failing close is
// reported too, since a write error can surface only there.
int writeFd(const std::filesystem::path& path, std::string_view content, unsigned mode, bool sync) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  if (int e = writeAll(fd, content); e != 0) {
    ::close(fd);
    return e;
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

}  // namespace

Status writeWholeFile(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms mode, bool sync) {
  int err = writeFd(path, content, static_cast<unsigned>(mode), sync);
  if (err != 0) return fail("write " + path.string() + ": " + files::errnoText(err));
  return {};
}

Status createNewFile(const std::filesystem::path& path, std::string_view content) {
  // O_EXCL also refuses a link standing at `path`, dangling or not.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail("create " + path.string() + ": " + files::errnoText(errno));
  // The mode given to open is reduced by the umask, so fchmod sets 0644 explicitly: with umask
  // 077, open alone would leave 0600.
  int err = ::fchmod(fd, 0644) != 0 ? errno : writeAll(fd, content);
  // A failing close is reported only when nothing failed before, so the first error is the one
  // shown.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail("write " + path.string() + ": " + files::errnoText(err));
  return {};
}

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes the descriptor held before taking the new one, so walking down the folders keeps only
  // one open.
  void reset(int f) {
    if (fd >= 0) ::close(fd);
    fd = f;
  }
};

bool isLinkAt(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

Status linkRefused(const std::filesystem::path& link) {
  return fail("refusing to write through the link " + link.string());
}

}  // namespace

Status replaceFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                        std::string_view content, std::filesystem::perms mode, bool sync,
                        bool refuseLinks) {
  const std::filesystem::path target = root / relative;
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  // Empty and "." names are dropped: "a/./b.txt" gives {"a", "b.txt"}. ".." or a root name would
  // leave `root`, so both are refused.
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/")
      return fail("write " + target.string() + ": not below its folder");
    parts.push_back(name);
  }
  if (parts.empty()) return fail("write " + target.string() + ": no file name");

  // An empty root stands for the current folder.
  Fd dir(::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return fail("write " + tmp.string() + ": " + files::errnoText(errno));
  std::filesystem::path shown = root;
  // Every name but the last is a folder. With O_NOFOLLOW, openat fails on a link, and isLinkAt
  // tells that case apart from other errors.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    shown /= parts[i];
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuseLinks ? O_NOFOLLOW : 0);
    int next = ::openat(dir.fd, parts[i].c_str(), flags);
    if (next < 0) {
      const int err = errno;
      if (refuseLinks && isLinkAt(dir.fd, parts[i].c_str())) return linkRefused(shown);
      return fail("write " + tmp.string() + ": " + files::errnoText(err));
    }
    dir.reset(next);
  }

  const std::string& name = parts.back();
  if (refuseLinks && isLinkAt(dir.fd, name.c_str())) return linkRefused(target);
  const std::string tmpName = name + ".tmp";

  const int createFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir.fd, tmpName.c_str(), createFlags, static_cast<mode_t>(mode));
  // O_EXCL and O_NOFOLLOW make the create fail on anything already standing at the temporary name,
  // a link included.
  if (fd < 0 && errno == EEXIST) {
    // A leftover of a run that ended half-way is ours to remove; anything else standing there
    // is not, and a link is never written through.
    struct stat st {};
    if (::fstatat(dir.fd, tmpName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return linkRefused(tmp);
      // When the entry is not a regular file, or unlinking it fails, errno is set back to EEXIST
      // so the message reports what blocked the name.
      if (S_ISREG(st.st_mode) && ::unlinkat(dir.fd, tmpName.c_str(), 0) == 0)
        fd = ::openat(dir.fd, tmpName.c_str(), createFlags, static_cast<mode_t>(mode));
      else
        errno = EEXIST;
    }
  }
  if (fd < 0) {
    const int err = errno;
    // ELOOP comes from O_NOFOLLOW finding a link at the temporary name.
    if (err == ELOOP) return linkRefused(tmp);
    return fail("write " + tmp.string() + ": " + files::errnoText(err));
  }

  int err = writeAll(fd, content);
  if (err == 0 && sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir.fd, tmpName.c_str(), 0);
    return fail("write " + tmp.string() + ": " + files::errnoText(err));
  }
  // Both names resolve in the same folder descriptor, so the rename replaces the file in one step.
  if (::renameat(dir.fd, tmpName.c_str(), dir.fd, name.c_str()) != 0) {
    err = errno;
    ::unlinkat(dir.fd, tmpName.c_str(), 0);
    return fail("rename " + tmp.string() + " " + target.string() + ": " + files::errnoText(err));
  }
  return {};
}

Status removeTree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (ec) return fail("remove " + path.string() + ": " + files::errorText(ec));
  return {};
}

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Opening through a stream; a missing or unreadable file is reported here.
  if (!in) return fail("open " + path.string() + ": " + files::errnoText(errno));
  std::ostringstream ss;
  ss << in.rdbuf();
  // Only badbit counts as a read failure.
  if (in.bad()) return fail("read " + path.string() + ": " + files::errnoText(errno));
  return ss.str();
}

Result<std::string> readRegularFile(const std::filesystem::path& path, size_t limit) {
  // Without O_NONBLOCK, opening a named pipe waits for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.fd < 0) return fail("open " + path.string() + ": " + files::errnoText(errno));
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0)
    return fail("read " + path.string() + ": " + files::errnoText(errno));
  if (!S_ISREG(st.st_mode)) return fail("read " + path.string() + ": not a regular file");
  std::string out;
  char buf[8192];
  // Each read asks for at most what is still allowed: with a limit of 10000, the reads ask for
  // 8192 and then 1808 bytes.
  while (out.size() < limit) {
    ssize_t n = ::read(fd.fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("read " + path.string() + ": " + files::errnoText(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On POSIX, rename replaces an existing `to` in one step.
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return fail("rename " + from.string() + " " + to.string() + ": " + files::errnoText(errno));
  return {};
}

int syncStream(std::FILE* f) {
  // fflush first moves the stream's buffer into the descriptor, so fsync then covers all data
  // written; errno is the value of whichever step failed.
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) return errno;
  return 0;
}

}  // namespace tavrik::platform
