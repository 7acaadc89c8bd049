#include "app/service_control.hpp"

#include <chrono>
#include <functional>
#include <thread>

#include "app/engine.hpp"
#include "domain/php.hpp"
#include "platform/paths.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"

namespace tavrik::app {

namespace {

// The recorded process of a service key ended with its workers; nothing when none was started.
void endService(ServerEngine& engine, const std::string& key) {
  if (int pid = engine.services().ServicePID(key); pid > 0) platform::killProcessTree(pid);
}

// Ended workers can hold their listening socket for a moment: a pool started again at once
// would find its port taken by its own predecessor. Waits up to 10 s (a loaded machine) for the
// port to be let go.
void awaitPortFree(int port) {
  for (int i = 0; i < 200 && platform::loopbackListeners(port).listening; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

Result<std::vector<domain::PHPVersionInfo>> RestartPHPPools(ServerEngine& engine) {
  auto& services = engine.services();
  std::vector<domain::PHPVersionInfo> pools;
  Status firstError;
  const auto& runtimes = services.phpRuntimes();
  for (const process::PHPRuntime& rt : runtimes.all()) {
    const std::string key = rt.serviceKey();
    if (!rt.withStack && services.ServicePID(key) <= 0) continue;
    endService(engine, key);
    awaitPortFree(rt.port);
    if (auto st = services.StartPHPFastCGI(rt.label, rt.port); !st && firstError)
      firstError = fail("php " + rt.label + ": " + st.error().message);
    domain::PHPVersionInfo info;
    info.Version = rt.label;
    info.Path = platform::pathToUtf8(runtimes.Binary(rt));
    info.Port = rt.port;
    info.PID = services.ServicePID(key);
    info.IsActive = info.PID > 0 && platform::isProcessAlive(static_cast<int>(info.PID));
    pools.push_back(std::move(info));
  }
  if (!firstError) return fail(firstError.error());
  return pools;
}

Status ControlService(ServerEngine& engine, const std::string& id, const std::string& action) {
  if (action != "start" && action != "stop" && action != "restart")
    return fail("unknown service action \"" + action + "\"");
  auto& services = engine.services();
  std::string key;
  std::function<Status()> start;
  bool watched = false;  // started again by the watchdog when it ends
  if (id == "nginx") {
    key = "nginx";
    start = [&services] { return services.StartNginx(); };
  } else if (id == "mysql") {
    key = "mysql";
    watched = true;
    start = [&services] { return services.StartMySQL(); };
  } else if (id == "mailpit") {
    key = "mailpit";
    start = [&services] { return services.StartMailpit(); };
  } else {
    for (const process::PHPRuntime& rt : services.phpRuntimes().all()) {
      if (rt.statusID() != id) continue;
      key = rt.serviceKey();
      watched = rt.withStack;
      start = [&services, rt] { return services.StartPHPFastCGI(rt.label, rt.port); };
    }
  }
  if (!start) return fail("unknown service \"" + id + "\"");
  if (action == "stop" && watched)
    return fail(id + " is started again by the watchdog when it ends; restart it instead");
  if (action != "start") endService(engine, key);
  if (action == "stop") return {};
  return start();
}

}  // namespace tavrik::app
