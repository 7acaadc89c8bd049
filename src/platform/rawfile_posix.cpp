#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rawfile.hpp"

namespace tavrik::platform {

int writeWholeFile(const std::string& path, std::string_view content, unsigned mode, bool sync) {
  int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return e;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync && ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  if (::close(fd) != 0) return errno;
  return 0;
}

int syncStream(std::FILE* f) {
  if (std::fflush(f) != 0 || ::fsync(::fileno(f)) != 0) return errno;
  return 0;
}

}  // namespace tavrik::platform
