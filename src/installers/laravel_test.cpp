/*
 * Tests the Laravel installer against a local HTTPS fixture that serves a generated skeleton zip,
 * with a fake PHP and composer.phar under a temporary base directory so no real tools run. SetUp
 * points the skeleton address setting and the CA bundle at the fixture before any installer is
 * built, since NewLaravelInstaller reads the address at construction. The cases cover the cache's
 * size and age limits, download errors and redirects, what Provision lays down with and without
 * network, which Composer is picked and when it gets the security option, the per-site migration
 * lock, a site deleted mid-install, and the .env text.
 */
#include "installers/laravel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "installers/test_support.hpp"
#include "net/testing/https_fixture.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;
using net::testing::HttpsFixture;
using net::testing::Route;
using testsupport::TempDir;

// The path of kLaravelDefaultURL; routes, request counts and headers on the fixture are all looked
// up by it.
constexpr char kSkeletonPath[] = "/laravel/laravel/archive/refs/heads/11.x.zip";

// SiteName "Shop" is what the .env's APP_NAME, the entry page's $appName and composer.json's
// lower-cased "tavrik/shop" are checked against.
InstallConfig config() {
  return {.SiteName = "Shop",
          .SiteURL = "https://shop.test",
          .DBName = "Shop",
          .DBUser = "root",
          .DBPassword = "kwpz",
          .DBHost = "127.0.0.1",
          .DBPort = 3306};
}

// What a fake Composer answers to "install --help": a Composer that knows the option that
// lets an install go past security advisories, or an older one (Debian 12's) that does not.
std::string fakeHelp(bool knowsNoSecurityBlocking) {
  // Any argument list holding "install" and later "--help" prints an options list and exits 0, so
  // the installer's probe sees --no-security-blocking only when asked for; every other call falls
  // through to the lines the caller appends.
  return std::string("case \"$*\" in *install*--help*) echo '  --prefer-dist'; ") +
         (knowsNoSecurityBlocking ? "echo '  --no-security-blocking'; " : "") + "exit 0;; esac\n";
}

// A fake PHP that records its arguments, and a fake composer.phar beside it, so that the
// background install never runs real programs.
void fakeToolchain(const fs::path& base) {
  // Besides answering the probe, it echoes its arguments (that output is what lands in
  // composer.log) and appends them to storage/logs/php-calls.log under its working directory, the
  // site, so tests can read which calls ran and in what order.
  testsupport::writeText(base / "php" / "php",
                         "#!/bin/sh\n" + fakeHelp(true) +
                             "echo \"fake php $*\"\nmkdir -p storage/logs\n"
                             "echo \"$*\" >> storage/logs/php-calls.log\n",
                         0755);
  // The phar is never run itself, only passed to the fake PHP; its existence is what makes the
  // installer choose it over a composer on the search path.
  testsupport::writeText(base / "bin" / "composer.phar", "phar");
}

// Checks up to 1000 times, 10 ms apart (about 10 seconds), and reports the final state, so a
// background run that never writes the file fails the test instead of hanging it.
bool waitFor(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

class LaravelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = HttpsFixture::Start();
    // On failure the assertion returns from SetUp and the test body is skipped.
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
    ::setenv("TAVRIK_CA_BUNDLE", fx_->caFile().c_str(), 1);
    ::setenv("TAVRIK_LARAVEL_SKELETON_URL", fx_->url(kSkeletonPath).c_str(), 1);
    // The cache sits directly under the base directory, so NewLaravelInstaller, which takes the
    // cache's parent as the base, arrives at base_.
    base_ = tmp_.path() / "base";
    cache_ = base_ / "cache";
    fakeToolchain(base_);
  }
  void TearDown() override {
    ::unsetenv("TAVRIK_CA_BUNDLE");
    ::unsetenv("TAVRIK_LARAVEL_SKELETON_URL");
  }
  // Entries sit under one top folder as in the published archive; Provision's test reads
  // site/config/app.php, so extraction drops that folder. The original artisan, routes, bootstrap
  // and composer.json let the overwrite by defaults be seen.
  std::string skeleton() {
    std::vector<testsupport::ZipEntry> e = {
        {"laravel-11.x/", ""},
        {"laravel-11.x/composer.json", "{\"name\":\"laravel/laravel\"}"},
        {"laravel-11.x/artisan", "original artisan"},
        {"laravel-11.x/routes/web.php", "original routes"},
        {"laravel-11.x/bootstrap/app.php", "original app"},
        {"laravel-11.x/config/app.php", "<?php return [];\n"},
        {"laravel-11.x/pad.bin", std::string(20000, 'p')}};
    EXPECT_TRUE(testsupport::writeZip(tmp_.path() / "sk.zip", e));
    return testsupport::read(tmp_.path() / "sk.zip");
  }

  TempDir tmp_{"installers"};
  fs::path base_, cache_;
  std::unique_ptr<HttpsFixture> fx_;
};

// The cache directory does not exist yet (fakeToolchain made only php and bin), so the last check
// shows construction creates it.
TEST_F(LaravelTest, ConstructorDerivesBaseDirectory) {
  auto inst = NewLaravelInstaller(cache_.string());
  EXPECT_EQ(inst.cacheDir(), cache_.string());
  EXPECT_EQ(inst.baseDir(), base_.string());
  EXPECT_TRUE(fs::is_directory(cache_));
}

// Each case overwrites the cached zip with `size` bytes and backdates it; `expected` counts
// fixture requests cumulatively. For example, 10241 bytes at one hour old is used as is (no
// request), while exactly 10240 bytes downloads because the size must exceed 10,240, and seven
// days old downloads because the age must be under seven days.
TEST_F(LaravelTest, CacheRules) {
  struct Case {
    const char* name;
    size_t size;
    std::chrono::hours age;
    bool downloads;
  } cases[] = {
      {"fresh and large", 10241, std::chrono::hours(1), false},
      {"exactly 10240 bytes", 10240, std::chrono::hours(1), true},
      {"seven days old", 20000, std::chrono::hours(24 * 7), true},
  };
  fx_->Handle(kSkeletonPath, Route{.body = skeleton()});
  auto inst = NewLaravelInstaller(cache_.string());
  int expected = 0;
  for (const auto& c : cases) {
    fs::path zip = cache_ / "laravel-latest.zip";
    testsupport::writeText(zip, std::string(c.size, 'c'));
    fs::last_write_time(zip, fs::file_time_type::clock::now() - c.age);
    auto path = inst.downloadLaravelZip();
    ASSERT_TRUE(path.has_value()) << c.name << ": " << path.error().message;
    EXPECT_EQ(*path, zip.string()) << c.name;
    if (c.downloads) ++expected;
    EXPECT_EQ(fx_->requests(kSkeletonPath), expected) << c.name;
    // A download replaces the file, so its size differs from the written one exactly when a
    // request was made.
    EXPECT_EQ(testsupport::read(zip).size() != c.size, c.downloads) << c.name;
  }
  EXPECT_EQ(fx_->lastHeader(kSkeletonPath, "User-Agent"), "TavrikServer/1.0");
}

// No cache and no host: the error carries the "failed to download laravel skeleton: get <url>: "
// prefix. A 3-byte, 30-day-old file is then accepted, since neither limit applies when the host
// cannot be reached.
TEST_F(LaravelTest, NetworkDownUsesAnyCachedArchive) {
  auto inst = NewLaravelInstaller(cache_.string());
  fx_->Stop();
  fs::path zip = cache_ / "laravel-latest.zip";
  auto none = inst.downloadLaravelZip();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().message.starts_with("failed to download laravel skeleton: get " +
                                               fx_->url(kSkeletonPath) + ": "))
      << none.error().message;

  testsupport::writeText(zip, "old");
  fs::last_write_time(zip, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
  auto old = inst.downloadLaravelZip();
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, zip.string());
}

// A reachable host with a bad status is an error even with a cached file, and the cached file
// keeps its old content rather than the "oops" body.
TEST_F(LaravelTest, BadStatusIgnoresStaleCache) {
  fx_->Handle(kSkeletonPath, Route{.status = 500, .body = "oops"});
  testsupport::writeText(cache_ / "laravel-latest.zip", "old");
  auto inst = NewLaravelInstaller(cache_.string());
  auto path = inst.downloadLaravelZip();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "bad status downloading laravel: 500 Internal Server Error");
  EXPECT_EQ(testsupport::read(cache_ / "laravel-latest.zip"), "old");
}

// Set before the installer is built, since the address is read at construction; TearDown restores
// the environment.
TEST_F(LaravelTest, PlainHttpAddressIsRefused) {
  ::setenv("TAVRIK_LARAVEL_SKELETON_URL", "http://127.0.0.1:1/x.zip", 1);
  testsupport::writeText(cache_ / "laravel-latest.zip", "old");
  auto inst = NewLaravelInstaller(cache_.string());
  auto path = inst.downloadLaravelZip();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "refusing non-https address \"http://127.0.0.1:1/x.zip\"");
}

// The redirect target must receive the same User-Agent as the first request.
TEST_F(LaravelTest, FollowsRedirectsWithUserAgent) {
  fx_->Handle(kSkeletonPath, Route{.redirectTo = "/codeload/11.x.zip"});
  fx_->Handle("/codeload/11.x.zip", Route{.body = skeleton()});
  auto inst = NewLaravelInstaller(cache_.string());
  ASSERT_TRUE(inst.downloadLaravelZip().has_value());
  EXPECT_EQ(fx_->lastHeader("/codeload/11.x.zip", "User-Agent"), "TavrikServer/1.0");
}

// Provision returns before the background install; WaitIdle then lets the log and migration checks
// see its results.
TEST_F(LaravelTest, ProvisionLaysDefaultsOverTheSkeleton) {
  fx_->Handle(kSkeletonPath, Route{.body = skeleton()});
  core::TaskOwner tasks;
  auto inst = NewLaravelInstaller(cache_.string(), &tasks);
  fs::path site = base_ / "sites" / "Shop";
  ASSERT_TRUE(inst.Provision(site.string(), config()).has_value());
  // Files the defaults do not cover keep the archive's content, while artisan, routes, bootstrap
  // and composer.json are replaced.
  EXPECT_EQ(testsupport::read(site / "config" / "app.php"), "<?php return [];\n");
  EXPECT_NE(testsupport::read(site / "artisan"), "original artisan");
  EXPECT_TRUE(testsupport::read(site / "artisan").starts_with("#!/usr/bin/env php\n"));
  EXPECT_EQ((fs::status(site / "artisan").permissions() & fs::perms::owner_exec),
            fs::perms::owner_exec);
  EXPECT_NE(testsupport::read(site / "routes" / "web.php"), "original routes");
  EXPECT_NE(testsupport::read(site / "bootstrap" / "app.php"), "original app");
  EXPECT_EQ(testsupport::read(site / "composer.json"), R"({
    "name": "tavrik/shop",
    "type": "project",
    "description": "Laravel 11 application auto-created by Tavrik Server.",
    "require": {
        "php": "^8.2",
        "laravel/framework": "^11.0"
    },
    "autoload": {
        "psr-4": {
            "App\\": "app/"
        }
    },
    "config": {
        "optimize-autoloader": true,
        "preferred-install": "dist",
        "sort-packages": true,
        "audit": {
            "block-insecure": false
        }
    },
    "minimum-stability": "stable",
    "prefer-stable": true
})");
  // Equal files mean .env.example carries the same application key, not a second GenerateEnv draw,
  // which would hold a new key.
  EXPECT_EQ(testsupport::read(site / ".env"), testsupport::read(site / ".env.example"));
  EXPECT_NE(testsupport::read(site / ".env").find("APP_NAME=\"Shop\"\n"), std::string::npos);
  EXPECT_NE(testsupport::read(site / "public" / "index.php").find("$appName = 'Shop';"),
            std::string::npos);
  // Writable by all: all nine permission bits are set.
  EXPECT_EQ(fs::status(site / "storage" / "logs").permissions() & fs::perms::all, fs::perms::all);
  // The background install writes its log once the (fake) composer has run.
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(site / "storage" / "logs" / "composer.log"));
  EXPECT_NE(testsupport::read(site / "storage" / "logs" / "php-calls.log").find("migrate"),
            std::string::npos);
}

// With the host down and an empty cache the download fails, yet Provision still reports success,
// writes every default file and starts the background install.
TEST_F(LaravelTest, ProvisionWithoutNetworkStillLaysTheSkeleton) {
  fx_->Stop();
  core::TaskOwner tasks;
  auto inst = NewLaravelInstaller(cache_.string(), &tasks);
  fs::path site = base_ / "sites" / "Shop";
  ASSERT_TRUE(inst.Provision(site.string(), config()).has_value());
  for (const char* f : {".env", ".env.example", "public/index.php", "composer.json", "artisan",
                        "bootstrap/app.php", "routes/web.php"})
    EXPECT_TRUE(fs::exists(site / f)) << f;
  ASSERT_TRUE(tasks.WaitIdle(std::chrono::seconds(60)));
  EXPECT_TRUE(fs::exists(site / "storage" / "logs" / "composer.log"));
}

// Without a task owner the run is synchronous. composer.log holds only the install call's output,
// not the probe's, and migrate runs as "artisan migrate --force" in the site, found through the
// default skeleton's artisan.
TEST_F(LaravelTest, ComposerFromPharThenMigrate) {
  fs::path site = tmp_.path() / "site";
  LaravelInstaller::writeDefaultSkeleton(site.string(), config());
  LaravelInstaller::runComposerInstall(base_.string(), site.string());
  std::string phar = (base_ / "bin" / "composer.phar").string();
  EXPECT_EQ(
      testsupport::read(site / "storage" / "logs" / "composer.log"),
      "fake php " + phar + " install --no-interaction --prefer-dist --no-security-blocking\n");
  EXPECT_EQ(testsupport::read(site / "storage" / "logs" / "php-calls.log"),
            phar +
                " install --no-interaction --prefer-dist --no-security-blocking\n"
                "artisan migrate --force\n");
}

// A kit's set-up migrating the same site holds the install's own migration back until it ends;
// another site's migration holds nothing up.
TEST_F(LaravelTest, MigratesOnlyWhenNoOtherMigrationOfTheSiteRuns) {
  fs::path site = tmp_.path() / "site";
  LaravelInstaller::writeDefaultSkeleton(site.string(), config());
  // The folder is spelled with "." and a trailing separator, so blocking the install shows lock
  // keys are compared in normal form; the lock on "other" must block nothing.
  auto held = lockMigrations((tmp_.path() / "." / "site" / "").string());
  auto other = lockMigrations((tmp_.path() / "other").string());
  auto install = std::async(std::launch::async, [&] {
    LaravelInstaller::runComposerInstall(base_.string(), site.string());
  });
  // composer.log is written before migrate takes the lock, so once it exists the run should be
  // waiting on the held lock.
  ASSERT_TRUE(waitFor(site / "storage" / "logs" / "composer.log"));
  // Still unfinished after 300 ms, with no migrate call logged, shows the wait.
  EXPECT_EQ(install.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  std::string phar = (base_ / "bin" / "composer.phar").string();
  const std::string composerCall =
      phar + " install --no-interaction --prefer-dist --no-security-blocking\n";
  EXPECT_EQ(testsupport::read(site / "storage" / "logs" / "php-calls.log"), composerCall);
  held.unlock();
  install.get();
  EXPECT_EQ(testsupport::read(site / "storage" / "logs" / "php-calls.log"),
            composerCall + "artisan migrate --force\n");
}

// The option that lets an install go past security advisories goes only to a Composer whose
// install help names it.
TEST_F(LaravelTest, ComposerFromSearchPathWhenNoPhar) {
  // Without the phar, and with the setup script's path absolute only on Windows, the search path's
  // composer is chosen.
  fs::remove(base_ / "bin" / "composer.phar");
  for (bool knows : {true, false}) {
    // Separate directories make two distinct programs, so the once-per-program probe is asked of
    // each.
    fs::path tools = tmp_.path() / (knows ? "tools-new" : "tools-old");
    testsupport::writeText(
        tools / "composer",
        "#!/bin/sh\n" + fakeHelp(knows) + "echo \"fake composer $*\"\necho \"PHPRC=$PHPRC\"\n",
        0755);
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (tools.string() + ":" + oldPath).c_str(), 1);
    fs::path site = tmp_.path() / (knows ? "site-new" : "site-old");
    fs::create_directories(site);
    LaravelInstaller::runComposerInstall(base_.string(), site.string());
    ::setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(testsupport::read(site / "storage" / "logs" / "composer.log"),
              std::string("fake composer install --no-interaction --prefer-dist") +
                  (knows ? " --no-security-blocking" : "") + "\nPHPRC=" + (base_ / "php").string() +
                  "\n")
        << knows;
    // No artisan in the site: no migrate.
    EXPECT_FALSE(fs::exists(site / "storage" / "logs" / "php-calls.log"));
  }
}

// A site deleted while its background install runs stays deleted: the install writes no log
// into it (which would make its folder again) and runs no migration.
TEST_F(LaravelTest, SiteDeletedDuringTheInstallIsNotBroughtBack) {
  fs::path site = tmp_.path() / "site";
  LaravelInstaller::writeDefaultSkeleton(site.string(), config());
  // This PHP answers the probe normally, so the site is removed during the install call itself.
  testsupport::writeText(base_ / "php" / "php",
                         "#!/bin/sh\n" + fakeHelp(true) + "rm -rf \"" + site.string() + "\"\n",
                         0755);
  LaravelInstaller::runComposerInstall(base_.string(), site.string());
  EXPECT_FALSE(fs::exists(site));
}

TEST(LaravelEnvTest, Text) {
  auto env = LaravelInstaller::GenerateEnv(InstallConfig{
      .SiteName = "Shop", .SiteURL = "https://shop.test", .DBName = "Shop", .DBPassword = "kwpz"});
  ASSERT_TRUE(env.has_value());
  // 32 bytes in padded base64 are 43 characters plus "=".
  std::regex key("APP_KEY=base64:[A-Za-z0-9+/]{43}=\n");
  EXPECT_TRUE(std::regex_search(*env, key));
  EXPECT_EQ(std::regex_replace(*env, key, "APP_KEY=KEY\n"), R"(APP_NAME="Shop"
APP_ENV=local
APP_KEY=KEY
APP_DEBUG=true
APP_TIMEZONE=UTC
APP_URL=https://shop.test

LOG_CHANNEL=stack
LOG_DEPRECATIONS_CHANNEL=null
LOG_LEVEL=debug

DB_CONNECTION=mysql
DB_HOST=127.0.0.1
DB_PORT=3306
DB_DATABASE=Shop
DB_USERNAME=root
DB_PASSWORD=kwpz

SESSION_DRIVER=file
SESSION_LIFETIME=120
SESSION_ENCRYPT=false
SESSION_PATH=/
SESSION_DOMAIN=null

BROADCAST_CONNECTION=log
FILESYSTEM_DISK=local
QUEUE_CONNECTION=sync

CACHE_STORE=file
CACHE_PREFIX=

MEMCACHED_HOST=127.0.0.1

REDIS_CLIENT=phpredis
REDIS_HOST=127.0.0.1
REDIS_PASSWORD=null
REDIS_PORT=6379

MAIL_MAILER=smtp
MAIL_SCHEME=null
MAIL_HOST=127.0.0.1
MAIL_PORT=1025
MAIL_USERNAME=null
MAIL_PASSWORD=null
MAIL_FROM_ADDRESS="hello@tavrik.test"
MAIL_FROM_NAME="${APP_NAME}"
)");
  auto other = LaravelInstaller::GenerateEnv(InstallConfig{.SiteName = "Shop"});
  // Both texts open with the same APP_NAME and APP_ENV lines (30 characters), "APP_KEY=base64:"
  // takes 15 more, so the first 80 characters include 35 key characters and differ only there.
  EXPECT_NE(env->substr(0, 80), other->substr(0, 80));
}

// Double quotes, the backslash and "$" are escaped inside the quoted name, the single quote is
// not; "$" matters since the file itself uses ${APP_NAME} in MAIL_FROM_NAME. A password holding a
// space, quote or "#" gets quoted.
TEST(LaravelEnvTest, QuotesAndBackslashesAreEscaped) {
  auto env = LaravelInstaller::GenerateEnv(
      InstallConfig{.SiteName = R"(Bob's "best" \ $shop)", .DBPassword = R"(p a"ss#)"});
  ASSERT_TRUE(env.has_value());
  EXPECT_NE(env->find(R"(APP_NAME="Bob's \"best\" \\ \$shop")"), std::string::npos) << *env;
  EXPECT_NE(env->find(R"(DB_PASSWORD="p a\"ss#")"), std::string::npos) << *env;
}

}  // namespace
}  // namespace tavrik::installers
