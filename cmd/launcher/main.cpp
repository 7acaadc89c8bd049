// launcher: installs a published update of Tavrik Server when there is one, then starts tavrikd
// for the base directory (the one installed there, else the program the last server ran from),
// detached, with our settings and its output in logs/tavrikd.out.log and logs/tavrikd.err.log.
// Every failure is reported on standard output; the exit code is always 0.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "api/installed.hpp"
#include "core/console.hpp"
#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "updater/apply.hpp"
#include "updater/check.hpp"
#include "updater/scripts.hpp"
#include "version/compare.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrik;

constexpr std::chrono::seconds kCheckTimeout{4};

// The server's own base directory: TAVRIK_BASE_DIR, else the platform's default.
fs::path baseDir() {
  std::string base = platform::environmentValue("TAVRIK_BASE_DIR");
  return base.empty() ? fs::path(platform::defaultBaseDir()) : fs::path(base);
}

std::string readInstalledVersion(const fs::path& base) {
  return api::installedVersion(base.string());
}

// True when an update was installed in this run.
bool maybeApplyUpdate(const fs::path& base) {
  const std::string current = readInstalledVersion(base);
  auto info = updater::Check(version::UpdateManifestURL(), current, kCheckTimeout);
  if (!info) {
    console::line("Update check skipped: " + info.error().message);
    return false;
  }
  if (!info->Available) return false;
  console::line("Update available: " + current + " \u2192 " + info->Latest);
  if (!info->ReleaseNotes.empty()) console::line("What's new: " + info->ReleaseNotes);
  auto package = updater::Download(&*info, base / "cache");
  if (!package) {
    console::line("Update download failed: " + package.error().message);
    return false;
  }
  if (auto st = updater::ApplySync(*package, base, false); !st) {
    console::line("Update failed: " + st.error().message);
    console::line("     Previous version left untouched (backups: " + (base / "backups").string() +
                  ").");
    return false;
  }
  console::line("Update installed successfully.");
  return true;
}

tavrik::Status startServer(const fs::path& base) {
  // Checked before anything is stopped: a launcher that cannot start a server leaves the running
  // one alone.
  auto found = updater::installedServer(base, platform::currentProgramPath().parent_path());
  if (!found) return tavrik::fail(found.error());
  const fs::path server = *found;
  const fs::path outLog = base / "logs" / "tavrikd.out.log";
  const fs::path errLog = base / "logs" / "tavrikd.err.log";
  if (platform::scriptKind() == platform::ScriptKind::kPowerShell) {
    // Windows: an elevated, hidden PowerShell stops the running server and starts the new one.
    std::string outer = updater::launcherOuterCommand(updater::launcherInnerCommand(
        server.string(), base.string(), outLog.string(), errLog.string()));
    auto out = platform::runCommand(
        {"powershell.exe", {"-ExecutionPolicy", "Bypass", "-Command", outer}, {}, {}, {}});
    if (!out) return tavrik::fail(out.error());
    if (out->exitCode != 0) return tavrik::fail("exit status " + std::to_string(out->exitCode));
    return {};
  }
  // Setup gives the server what it needs, so there is no elevation step here. The running
  // server of this base directory is the one whose pid it recorded.
  auto stopped = platform::runCommand({"/bin/sh", {"-c", updater::shStopServer(base)}, {}, {}, {}});
  if (!stopped) return tavrik::fail(stopped.error());
  if (auto st = files::makeDirs(base / "logs"); !st) return st;
  // Started detached, the server gets our settings, the secret ones included, in its environment.
  auto pid = platform::startDetached({server, {}, base, {{"TAVRIK_BASE_DIR", base.string()}}, {}},
                                     {outLog, errLog});
  if (!pid) return tavrik::fail(pid.error());
  return {};
}

}  // namespace

int main() {
  const fs::path base = baseDir();
  const bool updated = maybeApplyUpdate(base);
  if (auto st = startServer(base); !st)
    console::line("Error launching daemon: " + st.error().message);
  if (updated) std::this_thread::sleep_for(std::chrono::seconds(3));
  return 0;
}
