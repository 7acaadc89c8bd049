#pragma once
// Lays down a Laravel 11 application: the skeleton archive (cached for a week, else downloaded),
// a minimal set of default files over it, .env and .env.example with a fresh application key, an
// entry page that shows a status page until the packages are installed, and a background
// `composer install` followed by `artisan migrate --force`.
//
// Holds only its directories, the skeleton address and the task owner its background runs are
// registered with; calls from several threads are safe. The background run touches only the site's
// directory.

#include <filesystem>
#include <mutex>
#include <string>

#include "core/error.hpp"
#include "core/keyed_lock.hpp"
#include "core/tasks.hpp"
#include "installers/common.hpp"
#include "platform/process.hpp"

namespace tavrik::installers {

inline constexpr char kLaravelURLSetting[] = "TAVRIK_LARAVEL_SKELETON_URL";
inline constexpr char kLaravelDefaultURL[] =
    "https://github.com/laravel/laravel/archive/refs/heads/11.x.zip";
inline constexpr char kLaravelUserAgent[] = "TavrikServer/1.0";
// Composer as installed system-wide by its Windows setup program. Used only where this is an
// absolute path (that is, on Windows).
inline constexpr char kComposerSetupScript[] = "C:\\ProgramData\\ComposerSetup\\bin\\composer.bat";

class LaravelInstaller {
 public:
  LaravelInstaller() = default;
  // `tasks` runs the background Composer install and must outlive the installer; without one,
  // Provision runs it on the calling thread.
  LaravelInstaller(std::string cacheDir, std::string baseDir, std::string url,
                   core::TaskOwner* tasks = nullptr)
      : cacheDir_(std::move(cacheDir)),
        baseDir_(std::move(baseDir)),
        url_(std::move(url)),
        tasks_(tasks) {}

  // Never fails: every step that cannot be done is skipped. Returns before composer has run
  // (with a task owner).
  Status Provision(const std::string& siteDir, const InstallConfig& cfg) const;

  // The .env text; every call draws a new application key.
  static Result<std::string> GenerateEnv(const InstallConfig& cfg);
  // "base64:" + 32 random bytes in padded base64 (51 characters).
  static Result<std::string> GenerateAppKey();

  // The skeleton archive: the cached "laravel-latest.zip" when younger than 7 days and larger
  // than 10,240 bytes, else a fresh download (an unreachable host falls back to any cached file).
  // Errors: "failed to download laravel skeleton: %w", "bad status downloading laravel: <status>",
  // or the refusal of a non-https address.
  Result<std::string> downloadLaravelZip() const;
  static Status extractZip(const std::string& archive, const std::string& siteDir);
  // bootstrap/app.php, routes/web.php, composer.json and artisan, with the directories Laravel
  // needs (storage and bootstrap/cache writable by all).
  static void writeDefaultSkeleton(const std::string& siteDir, const InstallConfig& cfg);
  // The entry page public/index.php.
  static std::string entryPage(const std::string& siteDir, const InstallConfig& cfg);

  // Runs composer install (then artisan migrate) in the site directory on the calling thread and
  // writes its output to storage/logs/composer.log. Provision runs it as a task of the owner.
  static void runComposerInstall(const std::string& baseDir, const std::string& siteDir);
  // The Composer that run picks: the system-wide setup's script, else "composer.phar" in the
  // base directory's "bin" run by its PHP, else "composer" on the search path; an unattended
  // "install --no-interaction --prefer-dist" in the site directory, with the base directory's
  // PHP and tools first on the search path, and "--no-security-blocking" when that Composer
  // knows it (its "install --help" names it; asked once per program, since older ones, such as
  // Debian 12's 2.5, refuse any install that passes it).
  static platform::Command composerInstallCommand(const std::string& baseDir,
                                                  const std::string& siteDir);

  const std::string& cacheDir() const { return cacheDir_; }
  const std::string& baseDir() const { return baseDir_; }

 private:
  std::string cacheDir_;
  std::string baseDir_;
  std::string url_;
  core::TaskOwner* tasks_ = nullptr;
};

// The stack's PHP CLI: "php/php" (php.exe on Windows) under the base directory, else "php" on the
// search path (the bare name when it is on neither, so that running it reports the failure).
std::filesystem::path stackPHP(const std::string& baseDir);

// Composer as the site tools run it, with `args`, in `siteDir`: Composer's Windows setup script
// when it is installed, else "bin/composer.phar" under the base directory run by the stack's PHP,
// else "composer" on the search path. Its environment puts the stack's "php" and "bin" directories
// (and the setup script's) first on PATH and points PHPRC at "php".
platform::Command composerCommand(const std::string& baseDir, const std::string& siteDir,
                                  const std::vector<std::string>& args);

// The environment entries that composer and artisan runs get (see composerCommand).
std::vector<std::pair<std::string, std::string>> stackPHPEnv(const std::string& baseDir);

// Holds `artisan migrate` on one site folder to one run at a time: the install's own migration
// after Composer and a kit's set-up both migrate, and two at once race on the migrations table
// ("Table 'migrations' already exists"). Folders are compared in their normal form.
KeyedLocks::Lock lockMigrations(const std::string& siteDir);

// cacheDir empty: the default cache, and the default base directory; otherwise the base
// directory is the cache's parent. Creates the cache (failure not reported); reads the skeleton
// address from TAVRIK_LARAVEL_SKELETON_URL. `tasks`: see the constructor.
LaravelInstaller NewLaravelInstaller(const std::string& cacheDir = "",
                                     core::TaskOwner* tasks = nullptr);

}  // namespace tavrik::installers
