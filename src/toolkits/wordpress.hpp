#pragma once
// WordPressToolkit: lists a WordPress site's plugins from their header comments, fetches WP-CLI
// on first use and runs it in a site, and finishes a WordPress site made from a marketplace
// template ("niche bootstrap"): installs WordPress into the site's database when that has not
// happened, activates the template's theme, creates its pages, sets a static front page and
// "/%postname%/" permalinks, and installs its plugins.
//
// When WP-CLI cannot be had (a machine without internet), the bootstrap drives the site's own
// WordPress instead, through a small PHP script run with the stack's PHP; the same steps happen
// in the same order, except that plugins are not installed (the daemon's output says so).
//
// The administrator password (setting TAVRIK_WP_ADMIN_PASSWORD) never appears on a command
// line: WP-CLI reads it from its standard input, the script from a private data file that is
// removed afterwards. Holds only settings; any thread may call it. WP-CLI downloads are
// serialised within the process.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toolkits/laravel.hpp"  // RunOutput

namespace tavrik::toolkits {

inline constexpr char kWPCLIURLSetting[] = "TAVRIK_WPCLI_URL";
inline constexpr char kWPCLIDefaultURL[] =
    "https://raw.githubusercontent.com/wp-cli/builds/gh-pages/phar/wp-cli.phar";
inline constexpr char kWPAdminPasswordSetting[] = "TAVRIK_WP_ADMIN_PASSWORD";
inline constexpr char kWPAdminPasswordDefault[] = "tulgo";
// A wp-cli.phar of this size or less is taken for a broken download and fetched again.
inline constexpr int64_t kWPCLIMinBytes = 1000000;

struct WPPluginInfo {
  std::string Name;
  std::string Slug;
  std::string Version;
  std::string Author;
  std::string Description;
  bool IsActive = true;  // activation state is not read
  std::string Path;      // the plugin's main PHP file
};

// "name", "slug", "version", "author", "description", "is_active", "path".
nlohmann::ordered_json toJson(const WPPluginInfo& p);

struct NichePage {
  std::string Slug;
  std::string Title;
  std::string Content;  // HTML
};

class WordPressToolkit {
 public:
  WordPressToolkit(std::string baseDir, std::string wpcliURL, std::string adminPassword)
      : baseDir_(std::move(baseDir)),
        wpcliURL_(std::move(wpcliURL)),
        adminPassword_(std::move(adminPassword)) {}

  // The plugins in wp-content/plugins, in name order: folders with a PHP file holding
  // "Plugin Name:" and single PHP files other than index.php. nullopt when there are none or the
  // directory is missing. Error: the directory cannot be listed.
  Result<std::optional<std::vector<WPPluginInfo>>> ListPlugins(const std::string& siteDir) const;

  // Finishes a site (see above). Error: "wp core install failed: <output> | <error>" when
  // WordPress was not installed and could not be; every later step's failure is passed over.
  Status BootstrapNiche(const std::string& siteDir, const std::string& templateID,
                        const std::string& title, const std::string& url) const;

  // Finishes WordPress's own installation of a new site and nothing else: title, the "admin"
  // user with `adminPassword` (never on a command line), the site address `url`. The same two
  // roads as BootstrapNiche (WP-CLI, else the site's own WordPress). Error: "wp core install
  // failed: <output> | <error>"; a site already installed is left as it is.
  Status FinishInstall(const std::string& siteDir, const std::string& title, const std::string& url,
                       const std::string& adminPassword) const;

  // The path of bin/wp-cli.phar, downloaded when it is missing or not larger than 1,000,000
  // bytes. Errors: "ensure wp-cli download: <cause>", "ensure wp-cli: bad status <status>", or
  // the write failure; a failed download leaves no file behind.
  Result<std::string> ensureWPCLI() const;

  // Runs "<php> <wp-cli.phar> --path=<siteDir> --allow-root <args>" in the site directory;
  // `input` goes to its standard input.
  RunOutput runWPCLI(const std::string& siteDir, const std::vector<std::string>& args,
                     const std::string& input = "") const;

  const std::string& baseDir() const { return baseDir_; }

 private:
  Status bootstrapWithWPCLI(const std::string& siteDir, const std::string& templateID,
                            const std::string& title, const std::string& url) const;
  // `installOnly`: stop once WordPress is installed (no theme, pages, permalinks or plugins).
  Status bootstrapWithWordPress(const std::string& siteDir, const std::string& templateID,
                                const std::string& title, const std::string& url,
                                const std::string& adminPassword, bool installOnly) const;

  std::string baseDir_;
  std::string wpcliURL_;
  std::string adminPassword_;
};

// Reads TAVRIK_WPCLI_URL and TAVRIK_WP_ADMIN_PASSWORD (defaults above).
WordPressToolkit NewWordPressToolkit(const std::string& baseDir);

// The plugin record of a main file: header fields from its first 8,192 bytes, defaults otherwise
// (name: entryName; slug: entryName without ".php"; version "1.0.0"; author
// "WordPress Community").
WPPluginInfo parsePluginHeader(const std::string& filePath, const std::string& entryName);

// The pages and plugin slugs each template gets, in creation order.
std::vector<NichePage> nichePages(std::string_view templateID);
std::vector<std::string> nichePlugins(std::string_view templateID);

// "tavrik-" + the template identifier without a leading "wp-".
std::string nicheTheme(std::string_view templateID);
// The e-mail host of a site URL: the URL without a leading "http://", then "https://".
std::string emailHost(std::string_view url);

}  // namespace tavrik::toolkits
