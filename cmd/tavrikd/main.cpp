// tavrikd: builds the engine, records the installed version and serves the API and the dashboard
// on 127.0.0.1:48120 until the console interrupt or SIGTERM, either of which shuts it down cleanly.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "api/installed.hpp"
#include "api/server.hpp"
#include "app/engine.hpp"
#include "core/console.hpp"
#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/interrupt.hpp"
#include "platform/paths.hpp"
#include "platform/terminal.hpp"
#include "updater/apply.hpp"
#include "version/version.hpp"

namespace {
constexpr const char* kListenHost = "127.0.0.1";
constexpr int kListenPort = 48120;
}  // namespace

int main() {
  // Before any thread exists, so that only the watcher ever receives the interrupt.
  tavrik::platform::blockInterrupt();
  tavrik::platform::ignoreBrokenPipes();
  tavrik::platform::prepareConsole();  // its lines hold emoji, arrows and paths in UTF-8

  std::string baseDir = tavrik::platform::environmentValue("TAVRIK_BASE_DIR");
  tavrik::console::line(std::string("🚀 Starting Tavrik Server Engine v") +
                        tavrik::version::kVersion);
  // Set by the swap script when it had to put the previous version back.
  if (std::string failed = tavrik::platform::environmentValue("TAVRIK_UPDATE_ERROR");
      !failed.empty()) {
    tavrik::console::line("⚠️  [UPDATE] the update failed and the previous version was kept: " +
                          failed);
    tavrik::platform::unsetEnvironment("TAVRIK_UPDATE_ERROR");
  }

  auto engine = tavrik::app::NewServerEngine(baseDir);
  if (!engine) {
    tavrik::console::line("FATAL: failed to initialize engine: " + engine.error().message);
    return 1;
  }
  tavrik::app::ServerEngine& eng = **engine;
  baseDir = eng.baseDir();
  tavrik::api::writeInstalledVersion(baseDir, tavrik::version::kVersion);

  tavrik::api::Server server(
      eng, baseDir, tavrik::platform::pathToUtf8(tavrik::platform::utf8ToPath(baseDir) / "ui"));

  std::thread([&eng] {
    tavrik::platform::waitForInterrupt();
    tavrik::console::line("👋 Shutting down Tavrik Server…");
    eng.Shutdown();
    std::fflush(nullptr);
    std::_Exit(0);
  }).detach();

  tavrik::console::line(std::string("⚡ Tavrik API + Dashboard → http://") + kListenHost + ":" +
                        std::to_string(kListenPort));
  auto bound = server.Bind(kListenHost, kListenPort);
  if (!bound) {
    tavrik::console::line("FATAL: " + bound.error().message);
    std::fflush(nullptr);
    std::_Exit(1);  // no Shutdown: the MySQL server ends with us, the rest keeps running
  }
  (void)tavrik::updater::recordServerPid(
      tavrik::platform::utf8ToPath(baseDir));  // how the update and restart scripts find us
  if (auto st = server.Serve(); !st) {
    tavrik::console::line("FATAL: " + st.error().message);
    std::fflush(nullptr);
    std::_Exit(1);
  }
  return 0;
}
