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
#include "text/template.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kCacheMinBytes = 10240;                    // a cached skeleton must be larger
constexpr auto kCacheMaxAge = std::chrono::seconds(604800);  // and younger than 7 days

// A Laravel file from the compiled-in templates.
std::string laravelFile(std::string_view name, const nlohmann::ordered_json& data = {}) {
  return text::renderBuiltIn("installers/laravel/" + std::string(name), data);
}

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

LaravelInstaller NewLaravelInstaller(const std::string& cacheDir, core::TaskOwner* tasks) {
  std::string cache = cacheDir, base;
  if (cache.empty()) {
    base = platform::defaultBaseDir();
    cache = platform::pathToUtf8(platform::utf8ToPath(base) / "cache");
  } else {
    base = platform::pathToUtf8(platform::utf8ToPath(cache).lexically_normal().parent_path());
    if (platform::utf8ToPath(cache).lexically_normal().filename().empty())  // "x/cache/"
      base = platform::pathToUtf8(
          platform::utf8ToPath(cache).lexically_normal().parent_path().parent_path());
  }
  makeDirsQuietly(platform::utf8ToPath(cache));
  return LaravelInstaller(cache, base, downloadURL(kLaravelURLSetting, kLaravelDefaultURL), tasks);
}

Status LaravelInstaller::Provision(const std::string& siteDir, const InstallConfig& cfg) const {
  fs::path dir = platform::utf8ToPath(siteDir);
  makeDirsQuietly(dir);
  if (auto archive = downloadLaravelZip(); archive && !archive->empty())
    (void)extractZip(*archive, siteDir);
  writeDefaultSkeleton(siteDir, cfg);
  if (auto env = GenerateEnv(cfg); env) {
    writeQuietly(dir / ".env", *env);
    writeQuietly(dir / ".env.example", *env);
  }
  writeQuietly(dir / "public" / "index.php", entryPage(siteDir, cfg));
  auto install = [base = baseDir_, site = siteDir](const std::atomic<bool>&) {
    runComposerInstall(base, site);
  };
  if (tasks_) {
    (void)tasks_->Start("composer install in " + siteDir, install);  // refused only at shutdown
  } else {
    const std::atomic<bool> running{false};
    install(running);
  }
  return {};
}

Result<std::string> LaravelInstaller::downloadLaravelZip() const {
  fs::path dest = platform::utf8ToPath(cacheDir_) / "laravel-latest.zip";
  if (freshEnough(dest)) return platform::pathToUtf8(dest);
  if (auto st = net::checkHTTPS(url_); !st) return fail(st.error());

  auto lock = lockArchive(dest);
  if (freshEnough(dest)) return platform::pathToUtf8(dest);  // fetched by a creation we waited for

  net::Request req;
  req.url = url_;
  req.headers = {{"User-Agent", kLaravelUserAgent}};
  req.timeout = std::chrono::seconds(120);
  req.maxRedirects = -1;
  auto head = net::DownloadToFile(req, dest);
  if (!head) {
    const std::string& m = head.error().message;
    if (m.starts_with("open ") || m.starts_with("write ")) return fail(head.error());
    if (files::isRegularFile(dest)) return platform::pathToUtf8(dest);
    return fail(wrap("failed to download laravel skeleton: ", head.error()));
  }
  if (head->status != 200) return fail("bad status downloading laravel: " + head->statusText);
  return platform::pathToUtf8(dest);
}

Status LaravelInstaller::extractZip(const std::string& archive, const std::string& siteDir) {
  return extractArchive(archive, platform::utf8ToPath(siteDir), ArchiveLayout::kLaravel);
}

void LaravelInstaller::writeDefaultSkeleton(const std::string& siteDir, const InstallConfig& cfg) {
  fs::path dir = platform::utf8ToPath(siteDir);
  for (const char* d : {"bootstrap", "routes", "app/Http/Controllers", "app/Models",
                        "app/Providers", "database/migrations", "public", "resources/views"})
    makeDirsQuietly(dir / d);
  for (const char* d : {"storage/framework/views", "storage/framework/cache",
                        "storage/framework/sessions", "storage/logs", "bootstrap/cache"}) {
    makeDirsQuietly(dir / d);
    std::error_code ec;
    fs::permissions(dir / d, fs::perms::all, ec);  // written by the web server's user too
  }
  writeQuietly(dir / "bootstrap" / "app.php", laravelFile("bootstrap-app.php"));
  writeQuietly(dir / "routes" / "web.php", laravelFile("web.php"));
  writeQuietly(dir / "composer.json", composerJSON(cfg.SiteName));
  if (files::writeFile(dir / "artisan", laravelFile("artisan"), fs::perms(0755))) {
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
  auto data = templateData(cfg);
  data["AppKey"] = *key;
  return text::renderEmbedded("installers/laravel/env", data);
}

std::string LaravelInstaller::entryPage(const std::string& siteDir, const InstallConfig& cfg) {
  auto data = templateData(cfg);
  data["SiteDir"] = forwardSlashes(siteDir);
  return laravelFile("index.php", data);
}

fs::path stackPHP(const std::string& baseDir) {
  const std::string name = platform::programFileName("php");
  fs::path php = platform::findProgram(platform::utf8ToPath(baseDir) / "php" / name, "php");
  return php.empty() ? platform::utf8ToPath(name) : php;
}

std::vector<std::pair<std::string, std::string>> stackPHPEnv(const std::string& baseDir) {
  fs::path phpDir = platform::utf8ToPath(baseDir) / "php";
  fs::path setup(kComposerSetupScript);
  const char sep = platform::pathListSeparator();
  std::string path = platform::pathToUtf8(phpDir) + sep +
                     platform::pathToUtf8(platform::utf8ToPath(baseDir) / "bin") + sep;
  if (setup.is_absolute()) path += platform::pathToUtf8(setup.parent_path()) + sep;
  path += platform::environmentValue("PATH");
  return {{"PATH", path}, {"PHPRC", platform::pathToUtf8(phpDir)}};
}

platform::Command composerCommand(const std::string& baseDir, const std::string& siteDir,
                                  const std::vector<std::string>& args) {
  fs::path phar = platform::utf8ToPath(baseDir) / "bin" / "composer.phar";
  fs::path setup(kComposerSetupScript);
  platform::Command cmd;
  if (setup.is_absolute() && files::isRegularFile(setup)) {
    cmd.program = setup;
    cmd.args = args;
  } else if (files::exists(phar)) {
    cmd.program = stackPHP(baseDir);
    cmd.args = {platform::pathToUtf8(phar)};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
  } else {
    fs::path composer = platform::lookPath("composer");
    cmd.program = composer.empty() ? fs::path("composer") : composer;
    cmd.args = args;
  }
  cmd.workDir = platform::utf8ToPath(siteDir);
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
  std::string key = platform::pathToUtf8(composer.program);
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
  fs::path key = platform::utf8ToPath(siteDir).lexically_normal();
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
  fs::path php = platform::findProgram(
      platform::utf8ToPath(baseDir) / "php" / platform::programFileName("php"), "php");
  auto out = platform::runCommand(cmd);
  // The site may have been deleted while Composer ran; writing its log would bring the folder
  // back.
  if (!files::isDirectory(platform::utf8ToPath(siteDir))) return;
  std::string log = out ? out->combined() : out.error().message + "\n";
  makeDirsQuietly(platform::utf8ToPath(siteDir) / "storage" / "logs");
  writeQuietly(platform::utf8ToPath(siteDir) / "storage" / "logs" / "composer.log", log);

  if (!files::exists(platform::utf8ToPath(siteDir) / "artisan") || php.empty()) return;
  platform::Command migrate;
  migrate.program = php;
  migrate.args = {"artisan", "migrate", "--force"};
  migrate.workDir = platform::utf8ToPath(siteDir);
  migrate.env = cmd.env;
  auto held = lockMigrations(siteDir);
  (void)platform::runCommand(migrate);
}

}  // namespace tavrik::installers
