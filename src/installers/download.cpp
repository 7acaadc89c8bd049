#include "installers/download.hpp"

#include <system_error>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

std::string downloadURL(const char* envName, std::string_view fallback) {
  return platform::environmentValue(envName, fallback);
}

KeyedLocks::Lock lockArchive(const fs::path& archive) { return files::lockPath(archive); }

int64_t regularFileSize(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return -1;
  auto n = fs::file_size(p, ec);
  return ec ? -1 : static_cast<int64_t>(n);
}

}  // namespace tavrik::installers
