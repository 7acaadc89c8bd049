#pragma once
// What every framework installer shares: the records handed to them, the progress callback, the
// cache directory default, secure random values, escaping for quoted literals of generated files,
// the archive download convention and the placeholder entry pages.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "net/client.hpp"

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

// "<default base dir>/cache": the cache used when an installer is given none.
std::string defaultCacheDir();

// 48 random bytes as unpadded standard base64: 64 characters. Fails only when the system's
// secure source does.
Result<std::string> randomSalt();

// For a PHP single-quoted literal: a backslash before each backslash and single quote.
std::string phpQuote(std::string_view s);
// For a .env double-quoted value: a backslash before each backslash, double quote and "$".
std::string envDoubleQuote(std::string_view s);
// For a value single-quoted in CodeIgniter's .env: a backslash before backslash and "'".
std::string envSingleQuote(std::string_view s);
// A bare .env value when it holds only characters that need no quoting (letters, digits and
// "-_.:/@+=,%~"), else the value double-quoted and escaped, so that spaces, "#" or quotes in a
// password cannot break the file.
std::string envValue(std::string_view s);
// Percent-encodes everything but the unreserved characters (for user info inside a URL).
std::string urlEscape(std::string_view s);
// Text safe inside a PHP block comment: "*/" becomes "* /".
std::string phpCommentSafe(std::string_view s);
// Backslashes turned into forward slashes.
std::string forwardSlashes(std::string_view s);

// The address of a download: the setting `envName` when set, else `fallback`. Addresses that are
// not https are refused when used (see net::checkHTTPS).
std::string downloadURL(const char* envName, std::string_view fallback);

// Serialises downloads of one archive path within this process: two creations that need the same
// archive at once download it once (the second finds it cached after the first).
std::unique_lock<std::mutex> lockArchive(const std::filesystem::path& archive);

// Size of a regular file, -1 when it is missing or not a regular file.
int64_t regularFileSize(const std::filesystem::path& p);

// Writes a file whole (mode 0644) and ignores a failure, for steps whose failure is not reported.
void writeQuietly(const std::filesystem::path& p, std::string_view content);
void makeDirsQuietly(const std::filesystem::path& dir);

// A placeholder entry page: a PHP file that echoes a small card naming the framework.
struct PlaceholderItem {
  std::string label;        // "Domain:"
  std::string value;        // shown as written (PHP-escaped, not HTML-escaped)
  bool phpVersion = false;  // shows the running PHP version instead of value
};
struct PlaceholderPage {
  std::string comment;  // the documentation comment
  std::string cardBg, cardFg, cardBorder;
  int maxWidth = 680;
  enum class Marker { kRound, kSquare, kNone } marker = Marker::kRound;
  std::string markerColor;
  std::string heading;
  std::string paragraph;  // text before the bold "Tavrik Server"
  std::string boxBg, boxFg, boxBorder;
  std::string valueColor = "#fff";
  std::vector<PlaceholderItem> items;
};
std::string renderPlaceholder(const PlaceholderPage& page);
// Writes dir/index.php unless an index.php is already there, so a site's own entry page is never
// replaced; failures ignored.
void writePlaceholderIfMissing(const std::filesystem::path& dir, std::string_view page);

}  // namespace tavrik::installers
