#pragma once
// Lays down a WordPress site: the release archive (a local package from the cache, or downloaded
// once into the cache) unpacked into the site directory, and a wp-config.php for the local MySQL
// server with fresh keys and salts.
//
// Holds only its cache directory; calls from several threads are safe. Downloads of the archive
// are serialised per archive name, so concurrent creations fetch it once.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "installers/common.hpp"

namespace tavrik::installers {

// The setting naming the full https address of the release archive.
inline constexpr char kWordPressURLSetting[] = "TAVRIK_WORDPRESS_URL";
inline constexpr char kWordPressDefaultURL[] = "https://wordpress.org/latest.zip";

class WordPressInstaller {
 public:
  WordPressInstaller() = default;
  explicit WordPressInstaller(std::string cacheDir, std::string url)
      : cacheDir_(std::move(cacheDir)), url_(std::move(url)) {}

  // Unpacks WordPress (when an archive can be had) and writes wp-config.php. Fails only when
  // wp-config.php cannot be generated or written; a failed download or extraction is skipped.
  // Reports progress from 5 to 100 through `progress` when given.
  Status Provision(const std::string& siteDir, const WordPressConfig& cfg,
                   const ProgressFunc& progress = {}) const;

  // The text of wp-config.php, with eight fresh keys and salts.
  static Result<std::string> GenerateWPConfig(WordPressConfig cfg);

  // A usable archive: "archive.zip" or "wordpress-latest.zip" in the cache when larger than
  // 10 MiB, else a fresh download into "wordpress-latest.zip". Errors: "failed to download
  // wordpress: %w", "bad status downloading wordpress: <status>", or the temporary file's.
  Result<std::string> downloadWordPressZip(const ProgressFunc& progress) const;

  // Unpacks with the leading "wordpress/" removed, reporting 55..90.
  static Status extractZip(const std::string& archive, const std::string& siteDir,
                           const ProgressFunc& progress);

  const std::string& cacheDir() const { return cacheDir_; }
  const std::string& url() const { return url_; }

 private:
  std::string cacheDir_;
  std::string url_;
};

// cacheDir empty: the default cache. Creates the directory (failure not reported); reads the
// archive address from TAVRIK_WORDPRESS_URL.
WordPressInstaller NewWordPressInstaller(const std::string& cacheDir = "");

}  // namespace tavrik::installers
