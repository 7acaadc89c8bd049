#pragma once
// A fresh directory for one test under the system temporary directory, removed with everything in
// it when the TempDir goes out of scope.

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrik::testing {

class TempDir {
 public:
  // Creates <temp>/tavrik-<prefix>-XXXXXX; throws std::system_error when it cannot.
  explicit TempDir(std::string_view prefix) {
    namespace fs = std::filesystem;
    std::string tmpl =
        (fs::temp_directory_path() / ("tavrik-" + std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    }
    // The resolved path, so that it compares equal to what a process started inside reports.
    std::error_code ec;
    path_ = fs::canonical(tmpl, ec);
    if (ec) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tavrik::testing
