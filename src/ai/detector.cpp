#include "ai/detector.hpp"

#include <filesystem>
#include <set>

#include "domain/json.hpp"
#include "domain/php.hpp"
#include "platform/files.hpp"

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
    if (!version.is_string()) return {};
    names.insert(name);
  }
  return names;
}

}  // namespace

DetectionResult ProjectDetector::Detect(const std::string& dir) const {
  const fs::path root(dir);
  auto found = [](const char* framework, const char* publicDir, const char* message) {
    return DetectionResult{framework, publicDir, domain::kDefaultPHPVersion, true, message};
  };

  if (files::exists(root / "artisan"))
    return found("laravel", "public",
                 "Laravel application detected. Run 'php artisan migrate' after setup.");
  if (files::exists(root / "wp-config.php") || files::exists(root / "wp-content"))
    return found("wordpress", "", "WordPress site detected.");
  if (files::exists(root / "bin" / "console") || files::exists(root / "symfony.lock"))
    return found("symfony", "public", "Symfony project detected.");
  if (files::exists(root / "spark"))
    return found("codeigniter", "public", "CodeIgniter 4 app detected.");
  if (files::exists(root / "web" / "core"))
    return found("drupal", "web", "Drupal project detected with /web directory.");
  if (files::exists(root / "bin" / "cake"))
    return found("cakephp", "webroot", "CakePHP project detected with /webroot directory.");

  const auto required = requiredPackages(root);
  if (required.contains("laravel/framework")) return found("laravel", "public", "");
  if (required.contains("symfony/framework-bundle")) return found("symfony", "public", "");
  if (required.contains("drupal/core")) return found("drupal", "web", "");
  if (required.contains("cakephp/cakephp"))
    return found("cakephp", "webroot", "CakePHP project detected via composer.json.");

  DetectionResult r{"custom", "", domain::kDefaultPHPVersion, false, ""};
  if (files::isDirectory(root / "webroot")) {
    r.PublicDir = "webroot";
    r.Framework = "cakephp";
  }
  if (files::isDirectory(root / "public")) r.PublicDir = "public";
  return r;
}

}  // namespace tavrik::ai
