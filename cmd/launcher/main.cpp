// launcher: installs a published update of Tavrik Server when there is one, then starts tavrikd
// for the base directory (the one installed there, else the program the last server ran from),
// detached, with our settings and its output in logs/tavrikd.out.log and logs/tavrikd.err.log.
// Every failure is reported on standard output; the exit code is always 0.

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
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
#include "platform/socket.hpp"
#include "platform/terminal.hpp"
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
  return base.empty() ? platform::utf8ToPath(platform::defaultBaseDir())
                      : platform::utf8ToPath(base);
}

std::string readInstalledVersion(const fs::path& base) {
  return api::installedVersion(platform::pathToUtf8(base));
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
    console::line("     Previous version left untouched (backups: " +
                  platform::pathToUtf8(base / "backups") + ").");
    return false;
  }
  console::line("Update installed successfully.");
  return true;
}

constexpr int kApiPort = 48120;
// Longer than the server's own start: it answers only once its stack is up, and it alone may wait
// half a minute for the MySQL server to take connections.
constexpr auto kAnswerLimit = std::chrono::seconds(60);
constexpr size_t kErrorLogLines = 20;

std::string recordedServerPid(const fs::path& base) {
  return strings::trim(files::readFile(updater::serverPidFile(base)).value_or(""));
}

// Whether a server started after `before` was recorded (it records its pid once it listens)
// answers GET /api within kAnswerLimit. The pid tells it from the server it replaces, which may
// still answer for a moment.
bool newServerAnswers(const fs::path& base, const std::string& before) {
  const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  for (;;) {
    const std::string now = recordedServerPid(base);
    if (!now.empty() && now != before && platform::canConnect("127.0.0.1", kApiPort)) {
      httplib::Client client("127.0.0.1", kApiPort);
      client.set_connection_timeout(2);
      client.set_read_timeout(5);
      if (auto res = client.Get("/api"); res && res->status == 200) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

// The last `n` lines of a text file; none when it is missing or empty.
std::vector<std::string> lastLines(const fs::path& file, size_t n) {
  std::vector<std::string> lines = strings::split(files::readFile(file).value_or(""), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

tavrik::Status startServer(const fs::path& base, const std::string& recordedPid) {
  // Checked before anything is stopped: a launcher that cannot start a server leaves the running
  // one alone.
  auto found = updater::installedServer(base, platform::currentProgramPath().parent_path());
  if (!found) return tavrik::fail(found.error());
  const fs::path server = *found;
  const fs::path outLog = base / "logs" / "tavrikd.out.log";
  const fs::path errLog = base / "logs" / "tavrikd.err.log";
  // The logs are redirected into this folder: a start into a missing one fails unseen.
  if (auto st = files::makeDirs(base / "logs"); !st) return st;
  if (platform::scriptKind() == platform::ScriptKind::kPowerShell) {
    // Windows: an elevated, hidden PowerShell stops the running server and starts the new one.
    // The recorded pid is stopped only while it is a server (an ended server's pid may have gone
    // to another program since).
    int pid = std::atoi(recordedPid.c_str());
    if (pid > 0 && platform::processImageName(pid) != platform::pathToUtf8(server.stem())) pid = 0;
    std::string outer = updater::launcherOuterCommand(updater::launcherInnerCommand(
        platform::pathToUtf8(server), platform::pathToUtf8(base), platform::pathToUtf8(outLog),
        platform::pathToUtf8(errLog), pid));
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
  // Started detached, the server gets our settings, the secret ones included, in its environment.
  auto pid = platform::startDetached(
      {server, {}, base, {{"TAVRIK_BASE_DIR", platform::pathToUtf8(base)}}, {}}, {outLog, errLog});
  if (!pid) return tavrik::fail(pid.error());
  return {};
}

}  // namespace

int main() {
  platform::prepareConsole();
  const fs::path base = baseDir();
  const bool updated = maybeApplyUpdate(base);
  const std::string before = recordedServerPid(base);
  if (auto st = startServer(base, before); !st) {
    console::line("Error launching daemon: " + st.error().message);
    return 1;
  }
  if (!newServerAnswers(base, before)) {
    const fs::path errLog = base / "logs" / "tavrikd.err.log";
    const std::vector<std::string> last = lastLines(errLog, kErrorLogLines);
    console::line(
        fmt::format("Error launching daemon: it did not answer on http://127.0.0.1:{} "
                    "within {} s; {}",
                    kApiPort, kAnswerLimit.count(),
                    last.empty() ? platform::pathToUtf8(errLog) + " holds nothing"
                                 : "the last lines of " + platform::pathToUtf8(errLog) + ":"));
    for (const std::string& line : last) console::line("  " + line);
    return 1;
  }
  if (updated) std::this_thread::sleep_for(std::chrono::seconds(3));
  return 0;
}
