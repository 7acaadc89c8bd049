#include "installers/common.hpp"

#include <system_error>

#include "core/random.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

void report(const ProgressFunc& p, const std::string& stage, const std::string& message,
            int percent) {
  if (p) p(stage, message, percent);
}

InstallConfig withDefaults(InstallConfig cfg) {
  if (cfg.DBUser.empty()) cfg.DBUser = "root";
  if (cfg.DBHost.empty()) cfg.DBHost = "127.0.0.1";
  if (cfg.DBPort == 0) cfg.DBPort = 3306;
  return cfg;
}

nlohmann::ordered_json templateData(const InstallConfig& cfg) {
  return {{"SiteName", cfg.SiteName}, {"SiteURL", cfg.SiteURL},       {"DBName", cfg.DBName},
          {"DBUser", cfg.DBUser},     {"DBPassword", cfg.DBPassword}, {"DBHost", cfg.DBHost},
          {"DBPort", cfg.DBPort}};
}

std::string defaultCacheDir() {
  return platform::pathToUtf8(platform::utf8ToPath(platform::defaultBaseDir()) / "cache");
}

Result<std::string> randomSalt() {
  auto b = random::bytes(48);
  if (!b) return fail(b.error());
  return random::base64(*b, false);
}

std::string forwardSlashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

void writeQuietly(const fs::path& p, std::string_view content) {
  (void)files::writeFile(p, content);
}

void makeDirsQuietly(const fs::path& dir) { (void)files::makeDirs(dir); }

}  // namespace tavrik::installers
