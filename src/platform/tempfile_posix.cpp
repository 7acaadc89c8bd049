/*
 * Creates a private temporary file with mkostemp in the system temporary folder, or /tmp when that
 * cannot be found, and writes the whole content, removing the file when a write fails.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/files.hpp"
#include "platform/tempfile.hpp"

namespace tavrik::platform {

Result<std::filesystem::path> writeTempFile(std::string_view prefix, std::string_view content) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // mkostemp replaces the six X's in name itself, which becomes the path returned.
  std::string name = (dir / (std::string(prefix) + "XXXXXX")).string();
  // O_EXCL with mode 0600: never follows someone's link.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("create temporary file: " + files::errnoText(errno));
  const char* p = content.data();
  size_t left = content.size();
  // A short write continues from where it stopped, and an interrupted write is retried.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return fail("write " + name + ": " + files::errnoText(e));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  return std::filesystem::path(name);
}

}  // namespace tavrik::platform
