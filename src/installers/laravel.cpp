#include "installers/laravel.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "core/random.hpp"
#include "core/strings.hpp"
#include "installers/archive.hpp"
#include "installers/download.hpp"
#include "net/client.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/escape.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kCacheMinBytes = 10240;                    // a cached skeleton must be larger
constexpr auto kCacheMaxAge = std::chrono::seconds(604800);  // and younger than 7 days

constexpr char kBootstrapApp[] = R"(<?php

use Illuminate\Foundation\Application;
use Illuminate\Foundation\Configuration\Exceptions;
use Illuminate\Foundation\Configuration\Middleware;

return Application::configure(basePath: dirname(__DIR__))
    ->withRouting(
        web: __DIR__.'/../routes/web.php',
        commands: __DIR__.'/../routes/console.php',
        health: '/up',
    )
    ->withMiddleware(function (Middleware $middleware) {
        //
    })
    ->withExceptions(function (Exceptions $exceptions) {
        //
    })->create();
)";

constexpr char kWebRoutes[] = R"(<?php

use Illuminate\Support\Facades\Route;

Route::get('/', function () {
    return view('welcome');
});
)";

constexpr char kArtisan[] = R"(#!/usr/bin/env php
<?php

define('LARAVEL_START', microtime(true));

if (file_exists(__DIR__.'/vendor/autoload.php')) {
    require __DIR__.'/vendor/autoload.php';
    $app = require_once __DIR__.'/bootstrap/app.php';
    $status = $app->handleCommand(new Symfony\Component\Console\Input\ArgvInput);
    exit($status);
}

echo "Laravel artisan initialized. Run 'composer install' to complete setup.\n";
exit(0);
)";

std::string composerJSON(const std::string& siteName) {
  nlohmann::ordered_json doc;
  doc["name"] = "tavrik/" + strings::toLower(siteName);
  doc["type"] = "project";
  doc["description"] = "Laravel 11 application auto-created by Tavrik Server.";
  doc["require"] = {{"php", "^8.2"}, {"laravel/framework", "^11.0"}};
  doc["autoload"] = {{"psr-4", {{"App\\", "app/"}}}};
  doc["config"] = {{"optimize-autoloader", true},
                   {"preferred-install", "dist"},
                   {"sort-packages", true},
                   {"audit", {{"block-insecure", false}}}};
  doc["minimum-stability"] = "stable";
  doc["prefer-stable"] = true;
  return doc.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool freshEnough(const fs::path& p) {
  if (regularFileSize(p) <= kCacheMinBytes) return false;
  std::error_code ec;
  auto mtime = fs::last_write_time(p, ec);
  if (ec) return false;
  return fs::file_time_type::clock::now() - mtime < kCacheMaxAge;
}

}  // namespace

LaravelInstaller NewLaravelInstaller(const std::string& cacheDir) {
  std::string cache = cacheDir, base;
  if (cache.empty()) {
    base = platform::defaultBaseDir();
    cache = (fs::path(base) / "cache").string();
  } else {
    base = fs::path(cache).lexically_normal().parent_path().string();
    if (fs::path(cache).lexically_normal().filename().empty())  // "x/cache/"
      base = fs::path(cache).lexically_normal().parent_path().parent_path().string();
  }
  makeDirsQuietly(cache);
  return LaravelInstaller(cache, base, downloadURL(kLaravelURLSetting, kLaravelDefaultURL));
}

Status LaravelInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir(siteDir);
  makeDirsQuietly(dir);
  if (auto archive = downloadLaravelZip(); archive && !archive->empty())
    (void)extractZip(*archive, siteDir);
  writeDefaultSkeleton(siteDir, cfg);
  if (auto env = GenerateEnv(cfg); env) {
    writeQuietly(dir / ".env", *env);
    writeQuietly(dir / ".env.example", *env);
  }
  writeQuietly(dir / "public" / "index.php", entryPage(siteDir, cfg));
  std::thread([base = baseDir_, site = siteDir] { runComposerInstall(base, site); }).detach();
  return {};
}

Result<std::string> LaravelInstaller::downloadLaravelZip() const {
  fs::path dest = fs::path(cacheDir_) / "laravel-latest.zip";
  if (freshEnough(dest)) return dest.string();
  if (auto st = net::checkHTTPS(url_); !st) return fail(st.error());

  auto lock = lockArchive(dest);
  if (freshEnough(dest)) return dest.string();  // fetched by a creation we waited for

  net::Request req;
  req.url = url_;
  req.headers = {{"User-Agent", kLaravelUserAgent}};
  req.timeout = std::chrono::seconds(120);
  req.maxRedirects = -1;
  auto head = net::DownloadToFile(req, dest);
  if (!head) {
    const std::string& m = head.error().message;
    if (m.starts_with("open ") || m.starts_with("write ")) return fail(head.error());
    if (files::isRegularFile(dest)) return dest.string();
    return fail(wrap("failed to download laravel skeleton: ", head.error()));
  }
  if (head->status != 200) return fail("bad status downloading laravel: " + head->statusText);
  return dest.string();
}

Status LaravelInstaller::extractZip(const std::string& archive, const std::string& siteDir) {
  return extractArchive(archive, siteDir, ArchiveLayout::kLaravel);
}

void LaravelInstaller::writeDefaultSkeleton(const std::string& siteDir, const InstallConfig& cfg) {
  fs::path dir(siteDir);
  for (const char* d : {"bootstrap", "routes", "app/Http/Controllers", "app/Models",
                        "app/Providers", "database/migrations", "public", "resources/views"})
    makeDirsQuietly(dir / d);
  for (const char* d : {"storage/framework/views", "storage/framework/cache",
                        "storage/framework/sessions", "storage/logs", "bootstrap/cache"}) {
    makeDirsQuietly(dir / d);
    std::error_code ec;
    fs::permissions(dir / d, fs::perms::all, ec);  // written by the web server's user too
  }
  writeQuietly(dir / "bootstrap" / "app.php", kBootstrapApp);
  writeQuietly(dir / "routes" / "web.php", kWebRoutes);
  writeQuietly(dir / "composer.json", composerJSON(cfg.SiteName));
  if (files::writeFile(dir / "artisan", kArtisan, fs::perms(0755))) {
    std::error_code ec;  // the skeleton's own artisan may have been unpacked without the x bits
    fs::permissions(dir / "artisan", fs::perms(0755), ec);
  }
}

Result<std::string> LaravelInstaller::GenerateAppKey() {
  auto b = random::bytes(32);
  if (!b) return fail(b.error());
  return "base64:" + random::base64(*b, true);
}

Result<std::string> LaravelInstaller::GenerateEnv(const InstallConfig& in) {
  InstallConfig cfg = withDefaults(in);
  auto key = GenerateAppKey();
  if (!key) return fail(key.error());
  std::string out;
  out += "APP_NAME=\"" + text::envDoubleQuotedBody(cfg.SiteName) + "\"\n";
  out += "APP_ENV=local\n";
  out += "APP_KEY=" + *key + "\n";
  out += "APP_DEBUG=true\n";
  out += "APP_TIMEZONE=UTC\n";
  out += "APP_URL=" + text::envValue(cfg.SiteURL) + "\n\n";
  out += "LOG_CHANNEL=stack\nLOG_DEPRECATIONS_CHANNEL=null\nLOG_LEVEL=debug\n\n";
  out += "DB_CONNECTION=mysql\n";
  out += "DB_HOST=" + text::envValue(cfg.DBHost) + "\n";
  out += "DB_PORT=" + std::to_string(cfg.DBPort) + "\n";
  out += "DB_DATABASE=" + text::envValue(cfg.DBName) + "\n";
  out += "DB_USERNAME=" + text::envValue(cfg.DBUser) + "\n";
  out += "DB_PASSWORD=" + text::envValue(cfg.DBPassword) + "\n\n";
  out +=
      "SESSION_DRIVER=file\nSESSION_LIFETIME=120\nSESSION_ENCRYPT=false\nSESSION_PATH=/\n"
      "SESSION_DOMAIN=null\n\n";
  out += "BROADCAST_CONNECTION=log\nFILESYSTEM_DISK=local\nQUEUE_CONNECTION=sync\n\n";
  out += "CACHE_STORE=file\nCACHE_PREFIX=\n\n";
  out += "MEMCACHED_HOST=127.0.0.1\n\n";
  out += "REDIS_CLIENT=phpredis\nREDIS_HOST=127.0.0.1\nREDIS_PASSWORD=null\nREDIS_PORT=6379\n\n";
  out +=
      "MAIL_MAILER=smtp\nMAIL_SCHEME=null\nMAIL_HOST=127.0.0.1\nMAIL_PORT=1025\n"
      "MAIL_USERNAME=null\nMAIL_PASSWORD=null\n";
  out += "MAIL_FROM_ADDRESS=\"hello@tavrik.test\"\n";
  out += "MAIL_FROM_NAME=\"${APP_NAME}\"\n";
  return out;
}

std::string LaravelInstaller::entryPage(const std::string& siteDir, const InstallConfig& cfg) {
  std::string out = R"(<?php

use Illuminate\Http\Request;

define('LARAVEL_START', microtime(true));

if (file_exists(__DIR__.'/../vendor/autoload.php')) {
    require __DIR__.'/../vendor/autoload.php';
    $app = require_once __DIR__.'/../bootstrap/app.php';
    $app->handleRequest(Request::capture());
    exit;
}

)";
  out += "$appName = '" + text::phpSingleQuotedBody(cfg.SiteName) + "';\n";
  out += "$appUrl = '" + text::phpSingleQuotedBody(cfg.SiteURL) + "';\n";
  out += "$dbName = '" + text::phpSingleQuotedBody(cfg.DBName) + "';\n";
  out += "$siteDir = '" + text::phpSingleQuotedBody(forwardSlashes(siteDir)) + "';\n";
  out += R"($phpVersion = PHP_VERSION;
$e = fn ($s) => htmlspecialchars($s, ENT_QUOTES, 'UTF-8');
?><!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><?= $e($appName) ?> - Laravel Ready</title>
<script src="https://cdn.tailwindcss.com"></script>
</head>
<body class="bg-slate-950 text-slate-100 min-h-screen flex items-center justify-center">
<div class="max-w-lg w-full mx-4 p-8 rounded-2xl bg-slate-900 border border-slate-800 shadow-2xl text-center">
<h1 class="text-3xl font-bold mb-3"><?= $e($appName) ?></h1>
<span class="inline-block px-3 py-1 mb-4 rounded-full text-xs font-semibold bg-emerald-500/20 text-emerald-300">SSL &amp; Hosts Active</span>
<p class="mb-2"><a class="text-sky-400 hover:underline" href="<?= $e($appUrl) ?>"><?= $e($appUrl) ?></a></p>
<p class="text-sm text-slate-400">DB: <?= $e($dbName) ?> (MySQL 3306)</p>
<p class="text-sm text-slate-400">PHP: <?= $phpVersion ?></p>
<p class="mt-4 text-sm text-slate-500">Laravel structure provisioned. Vendor packages install automatically via Tavrik Server.</p>
</div>
</body>
</html>
)";
  return out;
}

fs::path stackPHP(const std::string& baseDir) {
  const std::string name = platform::programFileName("php");
  fs::path php = platform::findProgram(fs::path(baseDir) / "php" / name, "php");
  return php.empty() ? fs::path(name) : php;
}

std::vector<std::pair<std::string, std::string>> stackPHPEnv(const std::string& baseDir) {
  fs::path phpDir = fs::path(baseDir) / "php";
  fs::path setup(kComposerSetupScript);
  const char sep = platform::pathListSeparator();
  std::string path = phpDir.string() + sep + (fs::path(baseDir) / "bin").string() + sep;
  if (setup.is_absolute()) path += setup.parent_path().string() + sep;
  path += platform::environmentValue("PATH");
  return {{"PATH", path}, {"PHPRC", phpDir.string()}};
}

platform::Command composerCommand(const std::string& baseDir, const std::string& siteDir,
                                  const std::vector<std::string>& args) {
  fs::path phar = fs::path(baseDir) / "bin" / "composer.phar";
  fs::path setup(kComposerSetupScript);
  platform::Command cmd;
  if (setup.is_absolute() && files::isRegularFile(setup)) {
    cmd.program = setup;
    cmd.args = args;
  } else if (files::exists(phar)) {
    cmd.program = stackPHP(baseDir);
    cmd.args = {phar.string()};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  } else {
    fs::path composer = platform::lookPath("composer");
    cmd.program = composer.empty() ? fs::path("composer") : composer;
    cmd.args = args;
  }
  cmd.workDir = siteDir;
  cmd.env = stackPHPEnv(baseDir);
  return cmd;
}

namespace {

// Whether `composer` (a command without its own arguments yet) lists `option` in the help of its
// install command. The answer of a run is kept for the life of the process; a Composer that
// cannot be run is asked again next time.
bool composerInstallKnows(const platform::Command& composer, const std::string& option) {
  static std::mutex mu;
  static std::map<std::string, bool> known;  // guarded by mu
  std::string key = composer.program.string();
  for (const auto& a : composer.args) key += '\0' + a;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(key); it != known.end()) return it->second;
  }
  platform::Command help = composer;
  help.args.insert(help.args.end(), {"install", "--help", "--no-interaction"});
  help.timeout = std::chrono::seconds(60);
  auto out = platform::runCommand(help);
  if (!out || out->timedOut || out->exitCode != 0) return false;
  const bool knows = out->combined().find(option) != std::string::npos;
  std::lock_guard lock(mu);
  known[key] = knows;
  return knows;
}

}  // namespace

KeyedLocks::Lock lockMigrations(const std::string& siteDir) {
  static KeyedLocks* perSite = new KeyedLocks;  // never destroyed: detached threads may hold one
  fs::path key = fs::path(siteDir).lexically_normal();
  if (!key.has_filename() && key.has_relative_path()) key = key.parent_path();  // "site/"
  return perSite->acquire(key.generic_string());
}

platform::Command LaravelInstaller::composerInstallCommand(const std::string& baseDir,
                                                           const std::string& siteDir) {
  platform::Command cmd = composerCommand(baseDir, siteDir, {});
  const bool canSkipBlocking = composerInstallKnows(cmd, "--no-security-blocking");
  cmd.args.insert(cmd.args.end(), {"install", "--no-interaction", "--prefer-dist"});
  if (canSkipBlocking) cmd.args.push_back("--no-security-blocking");
  return cmd;
}

void LaravelInstaller::runComposerInstall(const std::string& baseDir, const std::string& siteDir) {
  const platform::Command cmd = composerInstallCommand(baseDir, siteDir);
  fs::path php =
      platform::findProgram(fs::path(baseDir) / "php" / platform::programFileName("php"), "php");
  auto out = platform::runCommand(cmd);
  // The site may have been deleted while Composer ran; writing its log would bring the folder
  // back.
  if (!files::isDirectory(siteDir)) return;
  std::string log = out ? out->combined() : out.error().message + "\n";
  makeDirsQuietly(fs::path(siteDir) / "storage" / "logs");
  writeQuietly(fs::path(siteDir) / "storage" / "logs" / "composer.log", log);

  if (!files::exists(fs::path(siteDir) / "artisan") || php.empty()) return;
  platform::Command migrate;
  migrate.program = php;
  migrate.args = {"artisan", "migrate", "--force"};
  migrate.workDir = siteDir;
  migrate.env = cmd.env;
  auto held = lockMigrations(siteDir);
  (void)platform::runCommand(migrate);
}

}  // namespace tavrik::installers
