#pragma once
// What every framework installer shares: the records handed to them, the progress callback, the
// cache directory default, secure random values and quiet file writes. Escaping lives in
// text/escape.hpp, downloads in installers/download.hpp, entry pages in installers/placeholder.hpp.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::installers {

// (stage, message, percent 0..100). Called synchronously on the installing thread.
using ProgressFunc =
    std::function<void(const std::string& stage, const std::string& message, int percent)>;

// Calls p only when it is set.
void report(const ProgressFunc& p, const std::string& stage, const std::string& message,
            int percent);

// Values written into wp-config.php.
struct WordPressConfig {
  std::string DBName;
  std::string DBUser;      // empty: "root"
  std::string DBPassword;  // empty is written as empty
  std::string DBHost;      // empty: "127.0.0.1"
  std::string SiteName;
  std::string Domain;  // empty: SiteName + ".test"
};

// Values handed to the Laravel, Symfony, CodeIgniter, Drupal, Joomla and CakePHP installers.
struct InstallConfig {
  std::string SiteName;
  std::string SiteURL;  // "https://" + domain
  std::string DBName;
  std::string DBUser;  // empty: "root"
  std::string DBPassword;
  std::string DBHost;  // empty: "127.0.0.1"
  int DBPort = 0;      // 0: 3306
};

// InstallConfig with the defaults for user, host and port applied.
InstallConfig withDefaults(InstallConfig cfg);

// The data of the installers' templates (src/installers/templates): the fields SiteName, SiteURL,
// DBName, DBUser, DBPassword, DBHost and DBPort of cfg, as they are.
nlohmann::ordered_json templateData(const InstallConfig& cfg);

// "<default base dir>/cache": the cache used when an installer is given none.
std::string defaultCacheDir();

// 48 random bytes as unpadded standard base64: 64 characters. Fails only when the system's
// secure source does.
Result<std::string> randomSalt();

// Backslashes turned into forward slashes.
std::string forwardSlashes(std::string_view s);

// Writes a file whole (mode 0644) and ignores a failure, for steps whose failure is not reported.
void writeQuietly(const std::filesystem::path& p, std::string_view content);
void makeDirsQuietly(const std::filesystem::path& dir);

}  // namespace tavrik::installers
