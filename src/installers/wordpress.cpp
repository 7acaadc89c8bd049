/*
 * Provisions a WordPress site: finds or downloads the release zip into a cache directory, unpacks
 * it into the site directory, and writes a generated wp-config.php. Provision runs these steps in
 * order and reports progress as it goes: 5 at the start, 15 for a local package or 10 to 55 for a
 * download, 55 to 90 for extraction, then 95 and 100 for the config. downloadWordPressZip checks
 * the cache, then locks the destination archive and checks again before fetching. Concurrent
 * callers that share a cache therefore download only once. The cache directory's files are the
 * only state shared between calls.
 */
#include "installers/wordpress.hpp"

#include <fmt/format.h>

#include "installers/archive.hpp"
#include "installers/download.hpp"
#include "net/client.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/template.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

// The comparison is strictly greater, so a file of exactly 10485760 bytes is not taken as a
// package.
constexpr int64_t kLocalPackageMinBytes = 10 * 1024 * 1024;  // larger than this is a package

// Checks "archive.zip" before "wordpress-latest.zip" and returns the first name over the
// threshold, or an empty string when neither qualifies; per the tests, a directory with either
// name is passed over.
std::string findLocalPackage(const fs::path& cache) {
  for (const char* name : {"archive.zip", "wordpress-latest.zip"}) {
    if (regularFileSize(cache / name) > kLocalPackageMinBytes) return name;
  }
  return "";
}

}  // namespace

WordPressInstaller NewWordPressInstaller(const std::string& cacheDir) {
  // An empty cacheDir falls back to the default cache directory.
  std::string dir = cacheDir.empty() ? defaultCacheDir() : cacheDir;
  makeDirsQuietly(platform::utf8ToPath(dir));
  // The archive address is read once, here, so a change to the setting only affects installers
  // created after it.
  return WordPressInstaller(dir, downloadURL(kWordPressURLSetting, kWordPressDefaultURL));
}

Status WordPressInstaller::Provision(const std::string& siteDir, const WordPressConfig& cfg,
                                     const ProgressFunc& progress) const {
  report(progress, "start", "Starting WordPress provisioning...", 5);
  makeDirsQuietly(platform::utf8ToPath(siteDir));
  // A failed download, an empty path and a failed extraction are all skipped, so a site still gets
  // its wp-config.php without WordPress files.
  if (auto archive = downloadWordPressZip(progress); archive && !archive->empty())
    (void)extractZip(*archive, siteDir, progress);
  auto text = GenerateWPConfig(cfg);
  // A salt failure ends provisioning before anything is written.
  if (!text) return fail(text.error());
  report(progress, "config", "Writing auto-configured wp-config.php with secure salts...", 95);
  if (auto st = files::writeSiteFile(platform::utf8ToPath(siteDir), "wp-config.php", *text); !st)
    return st;
  report(progress, "config", "WordPress provisioning complete", 100);
  return {};
}

Result<std::string> WordPressInstaller::downloadWordPressZip(const ProgressFunc& progress) const {
  fs::path cache = platform::utf8ToPath(cacheDir_);
  auto useLocal = [&](const std::string& name) {
    report(progress, "local",
           fmt::format("Using local WordPress package {} — no download needed", name), 15);
    return platform::pathToUtf8(cache / name);
  };
  // This first check runs without the lock, so an existing package is used without waiting.
  if (auto name = findLocalPackage(cache); !name.empty()) return useLocal(name);

  fs::path dest = cache / "wordpress-latest.zip";
  // The lock stays in scope until the function returns, covering the second check and the whole
  // download.
  auto lock = lockArchive(dest);
  // Another creation may have fetched it while we waited.
  if (auto name = findLocalPackage(cache); !name.empty()) return useLocal(name);

  report(progress, "download",
         "No local package found — downloading WordPress from the internet...", 10);
  net::Request req;
  req.url = url_;
  // Allows 300 seconds and up to 10 redirects for the whole transfer.
  req.timeout = std::chrono::seconds(300);
  req.maxRedirects = 10;
  int lastPct = 0;
  auto onChunk = [&](int64_t n, int64_t total) {
    // With no declared length (total <= 0), nothing is reported between the 10 and 55 messages.
    if (!progress || total <= 0) return;
    // Maps the bytes received onto 10..55 with truncation; for example, 1.5 MB of 3 MB gives
    // 0.5*45 = 22.5, truncated to 22, plus 10 = 32, and a full body gives 55.
    int pct = static_cast<int>(static_cast<double>(n) / static_cast<double>(total) * 45) + 10;
    // Only a rising percent is reported, so many chunks in the same percent produce one report.
    if (pct <= lastPct) return;
    lastPct = pct;
    report(progress, "download",
           fmt::format("Downloading WordPress from the internet... {}% ({} MB / {} MB)", pct,
                       n / 1048576, total / 1048576),
           pct);
  };
  auto head = net::DownloadToFile(req, dest, onChunk);
  if (!head) {
    // Failures of the temporary file are the file's own; the rest is the transfer's.
    const std::string& m = head.error().message;
    // Errors from opening or writing the temporary file are returned as they are; all other
    // transfer errors get the "failed to download wordpress: " prefix.
    if (m.starts_with("open ") || m.starts_with("write ")) return fail(head.error());
    return fail(wrap("failed to download wordpress: ", head.error()));
  }
  // Any status other than 200 fails, including other 2xx codes; the message carries the status
  // text, such as "404 Not Found".
  if (head->status != 200) return fail("bad status downloading wordpress: " + head->statusText);
  report(progress, "download", "WordPress download complete — proceeding with install", 55);
  return platform::pathToUtf8(dest);
}

Status WordPressInstaller::extractZip(const std::string& archive, const std::string& siteDir,
                                      const ProgressFunc& progress) {
  int step = 0;
  auto onWritten = [&](int i, int d) {
    // The step is fixed from the first call's total d as d/200+1; for example, 1000 files gives 6
    // and 4 files gives 1.
    if (step == 0) step = d / 200 + 1;
    if (i % step != 0) return;
    // Maps entry i of d onto 55..90 with truncation; for example, 2 of 4 files gives 0.5*35 =
    // 17.5, truncated to 17, plus 55 = 72.
    int pct = static_cast<int>(static_cast<double>(i) / static_cast<double>(d) * 35) + 55;
    report(progress, "extract",
           fmt::format("Extracting WordPress files to disk... {}% ({} / {} files)", pct, i, d),
           pct);
  };
  if (auto st = extractArchive(archive, platform::utf8ToPath(siteDir), ArchiveLayout::kWordPress,
                               onWritten);
      !st)
    return st;
  // This closing report at 90 comes even when the last per-file report was already 90.
  report(progress, "extract", "WordPress files extracted from local package", 90);
  return {};
}

Result<std::string> WordPressInstaller::GenerateWPConfig(WordPressConfig cfg) {
  if (cfg.DBUser.empty()) cfg.DBUser = "root";
  if (cfg.DBHost.empty()) cfg.DBHost = "127.0.0.1";
  if (cfg.Domain.empty()) cfg.Domain = cfg.SiteName + ".test";
  nlohmann::ordered_json salts;
  // The eight WordPress keys, in this fixed order, each get their own fresh salt; ordered_json
  // keeps the order, and the first failed salt ends the whole call.
  for (const char* key : {"AUTH_KEY", "SECURE_AUTH_KEY", "LOGGED_IN_KEY", "NONCE_KEY", "AUTH_SALT",
                          "SECURE_AUTH_SALT", "LOGGED_IN_SALT", "NONCE_SALT"}) {
    auto salt = randomSalt();
    if (!salt) return fail(salt.error());
    salts[key] = *salt;
  }
  return text::renderEmbedded("installers/wordpress/wp-config.php", {{"SiteName", cfg.SiteName},
                                                                     {"DBName", cfg.DBName},
                                                                     {"DBUser", cfg.DBUser},
                                                                     {"DBPassword", cfg.DBPassword},
                                                                     {"DBHost", cfg.DBHost},
                                                                     {"Domain", cfg.Domain},
                                                                     {"Salts", salts}});
}

}  // namespace tavrik::installers
