/*
 * Holds the framework table as a constant array of views into string literals and looks entries up
 * by exact id or by template prefix. The custom entry sits last, and both fallbacks rely on that:
 * frameworkOrCustom returns the last element, and frameworkForTemplate falls back through it.
 */
#include "domain/frameworks.hpp"

namespace tavrik::domain {

namespace {

// The routing rule most frameworks share; WordPress and Symfony give their own.
constexpr std::string_view kDefaultTryFiles = "$uri $uri/ /index.php?$query_string";

// Fields follow Framework in order: id, web root, try_files, installer, two marker paths, marker
// message, composer package and its message, and template prefix. Only laravel and wordpress have
// prefixes, so frameworkForTemplate yields one of them or custom. Joomla and custom have no
// markers or package to be detected by.
constexpr Framework kFrameworks[] = {
    {"laravel",
     "public",
     kDefaultTryFiles,
     InstallerKind::kLaravel,
     {"artisan", ""},
     "Laravel application detected. Run 'php artisan migrate' after setup.",
     "laravel/framework",
     "",
     "lv-"},
    {"wordpress",
     "",
     "$uri $uri/ /index.php?$args",
     InstallerKind::kWordPress,
     {"wp-config.php", "wp-content"},
     "WordPress site detected.",
     "",
     "",
     "wp-"},
    {"symfony",
     "public",
     "$uri /index.php$is_args$args",
     InstallerKind::kSymfony,
     {"bin/console", "symfony.lock"},
     "Symfony project detected.",
     "symfony/framework-bundle",
     "",
     ""},
    {"codeigniter",
     "public",
     kDefaultTryFiles,
     InstallerKind::kCodeIgniter,
     {"spark", ""},
     "CodeIgniter 4 app detected.",
     "",
     "",
     ""},
    {"drupal",
     "web",
     kDefaultTryFiles,
     InstallerKind::kDrupal,
     {"web/core", ""},
     "Drupal project detected with /web directory.",
     "drupal/core",
     "",
     ""},
    {"cakephp",
     "webroot",
     kDefaultTryFiles,
     InstallerKind::kCakePHP,
     {"bin/cake", ""},
     "CakePHP project detected with /webroot directory.",
     "cakephp/cakephp",
     "CakePHP project detected via composer.json.",
     ""},
    {"joomla", "", kDefaultTryFiles, InstallerKind::kJoomla, {"", ""}, "", "", "", ""},
    {"custom", "", kDefaultTryFiles, InstallerKind::kCustom, {"", ""}, "", "", "", ""},
};

}  // namespace

std::span<const Framework> frameworks() { return kFrameworks; }

// A linear scan in table order. The ids are distinct, so the first match is the only one.
const Framework* findFramework(std::string_view id) {
  for (const Framework& f : kFrameworks)
    if (f.id == id) return &f;
  return nullptr;
}

const Framework& frameworkOrCustom(std::string_view id) {
  const Framework* f = findFramework(id);
  // The last element is custom, so moving it would change every fallback.
  return f ? *f : kFrameworks[std::size(kFrameworks) - 1];
}

const Framework& frameworkForTemplate(std::string_view templateID) {
  // Empty prefixes are skipped because every id starts with the empty string. "lv-blog" gives
  // laravel and "wp-shop" gives wordpress.
  for (const Framework& f : kFrameworks)
    if (!f.templatePrefix.empty() && templateID.starts_with(f.templatePrefix)) return f;
  // Finds the custom entry by its id rather than by position.
  return frameworkOrCustom("custom");
}

}  // namespace tavrik::domain
