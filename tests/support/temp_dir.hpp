#pragma once
// A fresh directory for one test under the system temporary directory, removed with everything in
// it when the TempDir goes out of scope.

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace tavrik::testing {

class TempDir {
 public:
  // Creates <temp>/tavrik-<prefix>-<6 random letters or digits>, readable only by us; throws
  // std::system_error when it cannot.
  explicit TempDir(std::string_view prefix) {
    namespace fs = std::filesystem;
    std::random_device random;
    fs::path dir;
    for (int attempt = 0;; ++attempt) {
      std::string name = "tavrik-" + std::string(prefix) + "-";
      for (int i = 0; i < 6; ++i) name += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
      dir = fs::temp_directory_path() / name;
      std::error_code ec;
      if (fs::create_directory(dir, ec)) break;  // false when it exists: someone else's
      if (ec || attempt > 100)
        throw std::system_error(ec ? ec : std::make_error_code(std::errc::file_exists),
                                "create " + dir.string());
    }
    std::filesystem::permissions(dir, fs::perms::owner_all);
    // The resolved path, so that it compares equal to what a process started inside reports.
    std::error_code ec;
    path_ = fs::canonical(dir, ec);
    if (ec) path_ = dir;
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
