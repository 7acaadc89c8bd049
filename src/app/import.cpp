// Git import. The URL only ever reaches Git as an operand after "--", so it cannot become an
// option; the clone gets no terminal to prompt on and a time-out, so a private repository or a
// silent server fails with a message instead of holding the request.

#include "app/import.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/create.hpp"
#include "app/engine.hpp"
#include "core/console.hpp"
#include "core/strings.hpp"
#include "domain/php.hpp"
#include "installers/laravel.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "process/supervisor.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

const char* const kProgramFilesGits[] = {
    "C:\\Program Files\\Git\\cmd\\git.exe",
    "C:\\Program Files\\Git\\bin\\git.exe",
    "C:\\Program Files (x86)\\Git\\cmd\\git.exe",
};

Status checkRepositoryURL(const std::string& url) {
  if (url.empty()) return fail("invalid repository URL \"\": the URL must not be empty");
  if (url.front() == '-')
    return fail("invalid repository URL \"" + url + "\": the URL must not begin with \"-\"");
  return {};
}

// The clone's failure as the user should read it. `gitPath` is what resolveGitPath gave.
Error cloneError(const std::string& gitPath, const Result<platform::Output>& run) {
  if (run && run->timedOut)
    return Error{
        "git clone failed: no answer within " + std::to_string(kCloneTimeout.count()) + " seconds",
        {}};
  if (gitPath == "git") {
    const std::string cause =
        run ? "exit status " + std::to_string(run->exitCode) : run.error().message;
    return Error{std::string("git clone failed: Git was not found on this system. Install Git "
                             "for Windows (") +
                     kGitForWindowsURL + ") and restart Tavrik Server, then try again. (" + cause +
                     ")",
                 {}};
  }
  std::string err = run ? run->err : run.error().message;
  while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
  return Error{"git clone failed: " + err, {}};
}

// Composer for the imported project, as a task of the engine's owner that touches only `dir`. Its
// output goes to storage/logs/composer.log when the project has that folder.
void installDependenciesInBackground(ServerEngine& engine, const std::string& dir) {
  (void)engine.tasks().Start("composer install in " + dir, [baseDir = engine.baseDir(),
                                                            dir](const std::atomic<bool>&) {
    auto out =
        platform::runCommand(installers::LaravelInstaller::composerInstallCommand(baseDir, dir));
    const fs::path log = fs::path("storage") / "logs" / "composer.log";
    if (!files::isDirectory(platform::utf8ToPath(dir) / log.parent_path())) return;
    auto st = files::writeSiteFile(platform::utf8ToPath(dir), log,
                                   out ? out->combined() : out.error().message + "\n");
    if (!st) console::line("⚠️  [IMPORT] composer log not written: " + st.error().message);
  });
}

// Runs Git as a member of the engine's job, so that it ends with the server however the server
// ends, with the clone's time-out; its output goes to `log` and comes back as the error text.
Result<platform::Output> runSupervised(ServerEngine& engine, const platform::Command& cmd,
                                       const fs::path& log) {
  process::JobSupervisor* job = engine.supervisor();
  const platform::StartOptions out{log, log, true};
  auto pid = job ? job->AttachCmd(cmd, out) : platform::startProcess(cmd, out);
  if (!pid) return fail(pid.error());
  platform::Output result;
  const auto deadline = std::chrono::steady_clock::now() + cmd.timeout;
  while (process::isProcessAlive(*pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::killProcessTree(*pid);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto code = platform::waitProcess(*pid);
  result.exitCode = code ? *code : -1;
  result.err = files::readFile(log).value_or("");
  return result;
}

fs::path importMarkers(const ServerEngine& engine) {
  return platform::utf8ToPath(engine.baseDir()) / "data" / "imports";
}

// Takes away a folder an unfinished import made, with its marker, unless a record uses it.
void removeUnfinishedImport(ServerEngine& engine, const fs::path& marker) {
  const fs::path sitesDir = platform::utf8ToPath(engine.baseDir()) / "sites";
  const std::string folder = files::readFile(marker).value_or("");
  bool used = false;
  if (auto sites = engine.store().GetSites())
    for (const auto& s : *sites)
      used |= !s.Path.empty() && platform::utf8ToPath(s.Path) == platform::utf8ToPath(folder);
  std::error_code ec;
  if (!folder.empty() && !used &&
      files::isStrictlyInside(platform::utf8ToPath(folder), sitesDir,
                              platform::fileNamesIgnoreCase()))
    (void)files::removeTree(platform::utf8ToPath(folder));
  fs::remove(marker, ec);
}

}  // namespace

void CleanUnfinishedImports(ServerEngine& engine) {
  std::error_code ec;
  for (fs::directory_iterator it(importMarkers(engine), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().extension() != kImportMarkerSuffix) continue;
    engine.env().Print("🧹 [IMPORT] removing what an unfinished import left: " +
                       files::readFile(it->path()).value_or(platform::pathToUtf8(it->path())));
    removeUnfinishedImport(engine, it->path());
  }
}

std::string importSiteName(const std::string& url, const std::string& name) {
  std::string result = name;
  if (result.empty()) {
    std::string trimmed = url;
    if (trimmed.size() >= 4 && trimmed.ends_with(".git")) trimmed.resize(trimmed.size() - 4);
    const auto parts = strings::split(trimmed, '/');
    result = parts.back();
    if (result.empty()) result = "imported-app";
  }
  return strings::toLower(strings::replaceAll(result, " ", "-"));
}

std::vector<std::string> gitCandidates(const std::string& localAppData,
                                       std::vector<std::string> desktopApps) {
  std::vector<std::string> out;
  if (!localAppData.empty()) {
    std::sort(desktopApps.begin(), desktopApps.end());
    for (const auto& app : desktopApps)
      out.push_back(localAppData + "\\GitHubDesktop\\" + app +
                    "\\resources\\app\\git\\cmd\\git.exe");
  }
  out.insert(out.end(), std::begin(kProgramFilesGits), std::end(kProgramFilesGits));
  return out;
}

std::string resolveGitPath() {
  if (auto found = platform::lookPath("git"); !found.empty()) return platform::pathToUtf8(found);
  // The fixed locations are Windows paths; elsewhere they are not even absolute.
  if (!fs::path(kProgramFilesGits[0]).is_absolute()) return "git";
  const std::string localAppData = platform::environmentValue("LOCALAPPDATA");
  std::vector<std::string> apps;
  if (!localAppData.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(platform::utf8ToPath(localAppData) / "GitHubDesktop", ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string entry = platform::pathToUtf8(it->path().filename());
      if (entry.starts_with("app-")) apps.push_back(entry);
    }
  }
  for (const auto& candidate : gitCandidates(localAppData, apps))
    if (files::exists(platform::utf8ToPath(candidate))) return candidate;
  return "git";
}

Result<domain::Site> ImportGitHub(ServerEngine& engine, const std::string& url,
                                  const std::string& name, const std::string& phpVersionIn) {
  const std::string phpVersion = domain::phpVersionOrDefault(phpVersionIn);
  if (auto st = checkRepositoryURL(url); !st) return fail(st.error());
  const std::string siteName = importSiteName(url, name);
  const std::string domain = siteName + ".test";
  const fs::path sitesDir = platform::utf8ToPath(engine.baseDir()) / "sites";
  const fs::path target = sitesDir / platform::utf8ToPath(siteName);
  const std::string dir = platform::pathToUtf8(target);
  auto claim = engine.ClaimNewSite(siteName, domain, dir);
  if (!claim) return fail(claim.error());
  // A marker beside the sites says, until the import completes, that the folder is the import's
  // own: an import that failed or was cut short by the server's end is taken away at the next
  // attempt (or start), never a folder of the user's.
  const fs::path markers = importMarkers(engine);
  const fs::path marker = markers / platform::utf8ToPath(siteName + kImportMarkerSuffix);
  if (files::exists(marker)) removeUnfinishedImport(engine, marker);
  if (files::exists(target)) return fail("directory already exists: " + dir);
  if (auto st = files::makeDirs(markers); !st) return fail(st.error());
  if (auto st = files::writeFileAtomic(marker, dir); !st) return fail(st.error());
  // Made here, exclusively, so that a failed clone can take away exactly what it left.
  (void)files::makeDirs(sitesDir);
  std::error_code ec;
  if (!fs::create_directory(target, ec)) {
    fs::remove(marker, ec);
    if (!ec) return fail("directory already exists: " + dir);
    return fail("failed to create " + dir + ": " + ec.message());
  }
  auto abandon = [&](Error err) -> Result<domain::Site> {
    removeUnfinishedImport(engine, marker);
    return fail(std::move(err));
  };

  const std::string git = resolveGitPath();
  platform::Command clone;
  clone.program = platform::utf8ToPath(git);
  // ext:: stays refused even when the user's configuration allows it.
  clone.args = {"-c", "protocol.ext.allow=never", "clone", "--", url, dir};
  clone.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  clone.timeout = kCloneTimeout;
  const fs::path log = markers / platform::utf8ToPath(siteName + ".git.log");
  auto run = runSupervised(engine, clone, log);
  fs::remove(log, ec);
  if (!run || run->exitCode != 0 || run->timedOut) return abandon(cloneError(git, run));

  const ai::DetectionResult detected = engine.detector().Detect(dir);

  Publication pub;
  pub.name = siteName;
  pub.domain = domain;
  pub.dir = dir;
  pub.phpVersion = phpVersion;
  pub.port = engine.PoolPort(phpVersion);
  pub.framework = detected.Framework;
  pub.publicDir = detected.PublicDir;
  pub.tag = "IMPORT";
  if (detected.Framework == "laravel" && !files::exists(target / ".env")) {
    pub.install = [&]() -> Status {
      auto env =
          installers::LaravelInstaller::GenerateEnv(engine.SiteInstallConfig(siteName, domain));
      if (!env) return fail(env.error());
      return files::writeSiteFile(target, ".env", *env);
    };
  }
  auto site = engine.Publish(pub);
  if (!site) return abandon(site.error());
  fs::remove(marker, ec);

  installDependenciesInBackground(engine, dir);
  return site;
}

}  // namespace tavrik::app
