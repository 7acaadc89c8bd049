/*
 * Writes and reads the installed-version record under `<baseDir>/data`. The writer stamps the
 * given version, the product and the current UTC time. The reader falls back to the program's own
 * version unless the record holds a non-empty string under "installed_version".
 */
#include "api/installed.hpp"

#include <filesystem>

#include "domain/json.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "version/version.hpp"

namespace fs = std::filesystem;

namespace tavrik::api {

void writeInstalledVersion(const std::string& baseDir, const std::string& version) {
  const fs::path data = platform::utf8ToPath(baseDir) / "data";
  (void)files::makeDirs(data);
  domain::Time now = domain::Time::nowUTC();
  // Clearing the fraction hands formatTime a time in whole seconds, so the stamp carries no
  // sub-second part.
  now.fraction = {};
  domain::ordered_json j;
  j["installed_version"] = version;
  j["product"] = version::kProduct;
  j["updated_at"] = domain::formatTime(now);
  (void)files::writeFile(data / "tavrik-installed.json", domain::encodeIndented(j));
}

std::string installedVersion(const std::string& baseDir) {
  auto text = files::readFile(platform::utf8ToPath(baseDir) / "data" / "tavrik-installed.json");
  if (text) {
    auto j = domain::parseJson(*text);
    if (j && j->is_object()) {
      auto it = j->find("installed_version");
      if (it != j->end() && it->is_string() && !it->get<std::string>().empty())
        return it->get<std::string>();
    }
  }
  return version::kVersion;
}

}  // namespace tavrik::api
