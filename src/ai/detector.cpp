/*
 * Detect runs three passes over the shared framework table. The first pass looks for marker paths
 * and the second for packages under composer.json's "require". Both use the table's order, and the
 * first hit wins. A match copies the framework's id, public directory and message. With no match,
 * the webroot and public folder names decide the fallback.
 */
#include "ai/detector.hpp"

#include <filesystem>
#include <set>

#include "domain/frameworks.hpp"
#include "domain/json.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::ai {

namespace {

// The package names under "require", or nothing when composer.json is missing, is not JSON, or
// its "require" is not an object of strings.
std::set<std::string> requiredPackages(const fs::path& dir) {
  auto text = files::readFile(dir / "composer.json");
  if (!text) return {};
  auto doc = domain::parseJson(*text);
  if (!doc || !doc->is_object()) return {};
  auto req = doc->find("require");
  if (req == doc->end() || !req->is_object()) return {};
  std::set<std::string> names;
  for (const auto& [name, version] : req->items()) {
    // A single non-string version discards the whole set, even entries already collected.
    if (!version.is_string()) return {};
    names.insert(name);
  }
  return names;
}

}  // namespace

DetectionResult ProjectDetector::Detect(const std::string& dir) const {
  const fs::path root = platform::utf8ToPath(dir);
  // Every match gets the default PHP version and Recognised true. The message is the marker or
  // composer text for that framework.
  auto found = [](const domain::Framework& f, std::string_view message) {
    return DetectionResult{std::string(f.id), std::string(f.publicDir), domain::kDefaultPHPVersion,
                           true, std::string(message)};
  };

  // Table order settles ties, so artisan together with wp-content reports laravel. An empty marker
  // is skipped because root / "" would test the root itself, which exists.
  for (const domain::Framework& f : domain::frameworks())
    for (std::string_view marker : f.markers)
      if (!marker.empty() && files::exists(root / platform::utf8ToPath(marker)))
        return found(f, f.markerMessage);

  const auto required = requiredPackages(root);
  for (const domain::Framework& f : domain::frameworks())
    if (!f.composerPackage.empty() && required.contains(std::string(f.composerPackage)))
      return found(f, f.composerMessage);

  DetectionResult r{"custom", "", domain::kDefaultPHPVersion, false, ""};
  if (files::isDirectory(root / "webroot")) {
    r.PublicDir = "webroot";
    r.Framework = "cakephp";
  }
  // This check runs after the webroot one. With both folders present, the public directory is
  // "public" while the framework stays "cakephp".
  if (files::isDirectory(root / "public")) r.PublicDir = "public";
  return r;
}

}  // namespace tavrik::ai
