// The /api/system group: the running version, the update check and install, restart and
// shutdown. Update, restart and shutdown answer first and then end the process from a background
// task; a browser page on another site cannot reach them (the cross-site guard of the front).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "api/installed.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "api/routes.hpp"
#include "api/server.hpp"
#include "app/engine.hpp"
#include "core/console.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "updater/apply.hpp"
#include "updater/check.hpp"
#include "version/compare.hpp"
#include "version/version.hpp"

namespace tavrik::api {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr std::chrono::seconds kCheckRouteTimeout{8};
constexpr std::chrono::seconds kUpdateRouteTimeout{10};

// After `delay`: stop every service, then end the process with code 0. The answer has been
// written by then; `before` runs first (a failure of it never keeps the server up).
// A task of the engine, so that a shutdown already under way (which refuses new tasks) wins.
void endProcessAfter(Context& ctx, milliseconds delay, std::function<void()> before = {}) {
  (void)ctx.engine.tasks().Start(
      "server shutdown", [&ctx, delay, before = std::move(before)](const std::atomic<bool>&) {
        if (before) before();
        std::this_thread::sleep_for(delay);
        ctx.engine.Shutdown();
        std::fflush(nullptr);
        std::_Exit(0);
      });
}

void version(Call& call) {
  nlohmann::json body;
  body["base_dir"] = call.ctx.baseDir;
  body["installed"] = installedVersion(call.ctx.baseDir);
  body["product"] = version::kProduct;
  body["update_url"] = version::UpdateManifestURL();
  body["version"] = version::kVersion;
  writeJSON(call.res, 200, body);
}

void checkUpdate(Call& call) {
  auto info = updater::Check(version::UpdateManifestURL(), installedVersion(call.ctx.baseDir),
                             kCheckRouteTimeout);
  if (!info) {
    writeError(call.res, 502, "could not reach update server: " + info.error().message);
    return;
  }
  nlohmann::json body;
  body["current_version"] = info->Current;
  body["download_url"] = info->DownloadURL;
  body["latest_version"] = info->Latest;
  body["release_notes"] = info->ReleaseNotes;
  body["update_available"] = info->Available;
  writeJSON(call.res, 200, body);
}

// Set while an update is downloaded, checked and swapped in: one update at a time. It stays set
// once an update has been started, until the process ends.
std::atomic<bool> updating{false};

void update(Call& call) {
  if (updating.exchange(true)) {
    writeError(call.res, 409, "an update is already in progress");
    return;
  }
  bool started = false;
  struct Release {
    const bool& started;
    ~Release() {
      if (!started) updating = false;
    }
  } release{started};

  const std::string current = installedVersion(call.ctx.baseDir);
  auto info = updater::Check(version::UpdateManifestURL(), current, kUpdateRouteTimeout);
  if (!info) {
    writeError(call.res, 502, "update check failed: " + info.error().message);
    return;
  }
  nlohmann::json body;
  body["current_version"] = current;
  if (!info->Available) {
    body["message"] = "already up to date";
    body["update_available"] = false;
    writeJSON(call.res, 200, body);
    return;
  }
  auto package = updater::Download(&*info, platform::utf8ToPath(call.ctx.baseDir) / "cache");
  if (!package) {
    writeError(call.res, 500, "download failed: " + package.error().message);
    return;
  }
  // The package is unpacked and checked before anything stops, so that a refused one is answered
  // while this server keeps running.
  if (auto st = updater::Apply(*package, platform::utf8ToPath(call.ctx.baseDir), true, true); !st) {
    console::line("[UPDATE] apply error: " + st.error().message);
    writeError(call.res, 500, "update failed: " + st.error().message);
    return;
  }
  started = true;
  endProcessAfter(call.ctx, milliseconds(2000));
  body["latest_version"] = info->Latest;
  body["message"] = "update installed — Tavrik Server is restarting";
  body["update_available"] = true;
  writeJSON(call.res, 200, body);
}

void restart(Call& call) {
  // This very program comes back, wherever it was started from; it must still be there.
  const fs::path server = platform::currentProgramPath();
  std::error_code ec;
  if (server.empty() || !fs::is_regular_file(server, ec)) {
    writeError(call.res, 500,
               "cannot restart: the server program " + platform::pathToUtf8(server) + " is gone");
    return;
  }
  nlohmann::json body;
  body["message"] = "restarting";
  body["ok"] = true;
  writeJSON(call.res, 200, body);
  const fs::path base = platform::utf8ToPath(call.ctx.baseDir);
  // When the script cannot be written or started, the server still stops; nothing restarts it.
  endProcessAfter(call.ctx, milliseconds(1500),
                  [base, server] { (void)updater::startRestartScript(base, server); });
}

void shutdown(Call& call) {
  nlohmann::json body;
  body["message"] = "shutting down";
  body["ok"] = true;
  writeJSON(call.res, 200, body);
  endProcessAfter(call.ctx, milliseconds(500));
}

}  // namespace

void addSystemRoutes(Routes& routes) {
  routes.add(kAnyMethod, "/api/system/version/**", version);
  routes.add(kAnyMethod, "/api/system/check-update/**", checkUpdate);
  routes.add(kAnyMethod, "/api/system/update/**", update);
  routes.add(kAnyMethod, "/api/system/restart/**", restart);
  routes.add(kAnyMethod, "/api/system/shutdown/**", shutdown);
  routes.fallback("/api/system/**", 404, "unknown system route");
}

}  // namespace tavrik::api
