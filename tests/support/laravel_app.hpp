#pragma once
// A minimal but real Laravel application for tests, laid over Debian's Laravel 8 framework
// (package php-laravel-framework): artisan, the kernels, configuration for the local MySQL
// server, two migrations and a DatabaseSeeder. Its vendor/autoload.php loads Debian's
// autoloaders and the application's own classes; its composer.json autoloads the same, so the
// application keeps working after a real "composer dump-autoload" replaces vendor/.

#include <filesystem>
#include <string>

namespace tavrik::testing {

struct LaravelAppOptions {
  std::string database;           // DB_DATABASE
  std::string password = "kwpz";  // DB_PASSWORD of root
  bool vendor = true;             // write vendor/autoload.php (false: as before composer install)
};

// Where Debian's framework autoloader lives; empty when the package is not installed.
std::filesystem::path debianLaravelAutoload();

// Lays the application into `siteDir` (created when missing). Returns false when a file cannot
// be written.
bool layLaravelApp(const std::filesystem::path& siteDir, const LaravelAppOptions& opts);

// Writes database/seeders/KitSeeder.php (class Database\Seeders\KitSeeder): it inserts one
// row into the users table, or, with `fail`, throws "kit seeding failed on purpose".
bool writeKitSeeder(const std::filesystem::path& siteDir, bool fail = false);

// Adds a migration that creates the table `table` (file name with the given timestamp prefix).
bool addMigration(const std::filesystem::path& siteDir, const std::string& timestamp,
                  const std::string& table);

}  // namespace tavrik::testing
