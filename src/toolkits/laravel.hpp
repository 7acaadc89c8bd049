#pragma once
// LaravelToolkit: runs a Laravel site's artisan and Composer with the stack's PHP, reports the
// migration status, and finishes a Laravel kit site from the marketplace (waits for its packages,
// makes the kit's seeder loadable, migrates and seeds, and logs the runs into
// storage/logs/niche-bootstrap.log).
//
// Holds only the base directory and the wait settings; any thread may call it. Children run in
// the site directory with the stack's "php" and "bin" directories first on PATH and PHPRC set.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavrik::toolkits {

struct MigrationItem {
  bool Ran = false;
  std::string Migration;
  std::string Batch;  // "" when the row has none
};

// "ran", "migration", "batch".
nlohmann::ordered_json toJson(const MigrationItem& m);

// What a program printed (standard output and error together) and how its run ended: an error
// when it could not be started ("exec ...") or ended with a non-zero status ("exit status N").
struct RunOutput {
  std::string output;
  Status status;
};

class LaravelToolkit {
 public:
  explicit LaravelToolkit(std::string baseDir) : baseDir_(std::move(baseDir)) {}

  // Runs "<php> <site>/artisan <words of commandLine>" (split at runs of white space; no quoting
  // is understood). Error without a run: "artisan file not found in <siteDir>".
  RunOutput RunArtisan(const std::string& siteDir, std::string_view commandLine) const;

  // The rows of "artisan migrate:status", from the table Laravel 8 prints or the dotted lines of
  // Laravel 9 and later; nothing else is taken for a row. The rows found are returned even when
  // artisan failed. Without rows: nullopt when artisan succeeded with nothing to say or with
  // Laravel's own header or message ("No migrations found"); otherwise an error that carries
  // what artisan printed: "artisan migrate:status failed (exit status <n>): <text>" (the run's
  // error alone when it printed nothing) or "artisan migrate:status printed no migrations: <text>".
  Result<std::optional<std::vector<MigrationItem>>> GetMigrations(const std::string& siteDir) const;

  // Finishes a Laravel kit site: waits for vendor/autoload.php (up to 6 minutes, looking every
  // 5 seconds, the first look at once), adds the Database\Seeders\ mapping to composer.json,
  // runs "composer dump-autoload", "artisan migrate" and "artisan db:seed" with the kit's seeder,
  // and writes both outputs into storage/logs/niche-bootstrap.log. A failed seeding is recorded
  // in the log with "[seed err]" and is not an error. Errors: "vendor/autoload.php not present
  // after 6m (composer install may have failed)", "ensure seeder autoload: ...",
  // "composer dump-autoload: ...", "artisan migrate: ...", each also written into the log after
  // "[bootstrap err] " (after artisan's output for the migration). While it waits, the log says
  // "[bootstrap] waiting for the packages (vendor/autoload.php)". The log is written only while
  // the site's folder exists. `keepGoing`, when given, is asked at every look: false ends the
  // wait with "stopped before the packages arrived" (nothing logged). `report`, when given, hears
  // each step as it begins: "packages" (only when it has to wait), "migrate" and "seed", with a
  // line for a person.
  using StepReport = std::function<void(const std::string& stage, const std::string& message)>;
  Status BootstrapNiche(const std::string& siteDir,
                        const std::function<bool()>& keepGoing = nullptr,
                        const StepReport& report = nullptr) const;

  // Runs Composer (as the Laravel installer picks it) with `args` in the site directory.
  Status runComposer(const std::string& siteDir, const std::vector<std::string>& args) const;

  // Maps "Database\Seeders\" to "database/seeders/" in composer.json's autoload psr-4 unless a
  // mapping is there, and rewrites the file with sorted keys and four-space indentation.
  static Status ensureSeederAutoload(const std::string& siteDir);

  // For tests: how long BootstrapNiche waits for the packages, and how often it looks.
  void setVendorWait(std::chrono::milliseconds limit, std::chrono::milliseconds interval) {
    vendorWait_ = limit;
    vendorPoll_ = interval;
  }

  const std::string& baseDir() const { return baseDir_; }

 private:
  std::string baseDir_;
  std::chrono::milliseconds vendorWait_ = std::chrono::minutes(6);
  std::chrono::milliseconds vendorPoll_ = std::chrono::seconds(5);
};

LaravelToolkit NewLaravelToolkit(const std::string& baseDir);

// Parses the text of "artisan migrate:status" (see GetMigrations). Exposed for tests.
std::vector<MigrationItem> parseMigrationStatus(std::string_view output);
// Whether the text holds one of Laravel's own lines of "artisan migrate:status" that are no
// rows: a table or list header, "Migration table not found", "No migrations found".
bool isMigrationStatusAnswer(std::string_view output);

}  // namespace tavrik::toolkits
