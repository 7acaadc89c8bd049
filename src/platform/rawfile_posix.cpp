#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.hpp"
#include "platform/rawfile.hpp"

namespace tavrik::files {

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
  int err = ::fchmod(fd, 0644) != 0 ? errno : writeAll(fd, content);
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return fail("write " + path.string() + ": " + files::errnoText(err));
  return {};
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return fail("rename " + from.string() + " " + to.string() + ": " + files::errnoText(errno));
  return {};
}

int syncStream(std::FILE* f) {
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) return errno;
  return 0;
}

}  // namespace tavrik::platform
