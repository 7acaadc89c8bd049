#include "app/service_control.hpp"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/engine.hpp"
#include "domain/php.hpp"
#include "platform/paths.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"

namespace tavrik::app {

namespace {

// Ended workers can hold their listening socket for a moment: a service started again at once
// would find its port taken by its own predecessor. Waits up to 10 s (a loaded machine) for the
// port to be let go, or for `startedAgain` (the watchdog brought the service back itself); false
// when the port is still held then.
bool awaitPortFree(int port, const std::function<bool()>& startedAgain) {
  for (int i = 0; i < 200; ++i) {
    if (!platform::loopbackListeners(port).listening || (startedAgain && startedAgain()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Ends the recorded process of a service key with its workers (nothing when none was started:
// a stranger on its ports is the start's to report) and waits until its ports are let go, so
// that a new process can start on them. A service brought back meanwhile (the watchdog keeps
// some) counts as started again. Errors: "port <n> is still held after <name> was ended".
Status endService(ServerEngine& engine, const std::string& key, const std::string& name,
                  const std::vector<int>& ports) {
  auto& services = engine.services();
  const int before = services.ServicePID(key);
  if (before <= 0) return {};
  platform::killProcessTree(before);
  auto startedAgain = [&services, &key, before] {
    const int now = services.ServicePID(key);
    return now > 0 && now != before && platform::isProcessAlive(now);
  };
  for (int port : ports)
    if (!awaitPortFree(port, startedAgain))
      return fail("port " + std::to_string(port) + " is still held after " + name + " was ended");
  return {};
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
    Status st = endService(engine, key, "the pool", {rt.port});
    if (st) st = services.StartPHPFastCGI(rt.label, rt.port);
    if (!st && firstError) firstError = fail("php " + rt.label + ": " + st.error().message);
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
  std::vector<int> ports;  // what the service listens on
  bool watched = false;    // started again by the watchdog when it ends
  if (id == "nginx") {
    key = "nginx";
    ports = {80, 443};
    start = [&services] { return services.StartNginx(); };
  } else if (id == "mysql") {
    key = "mysql";
    ports = {3306};
    watched = true;
    start = [&services] { return services.StartMySQL(); };
  } else if (id == "mailpit") {
    key = "mailpit";
    ports = {8025, 1025};
    start = [&services] { return services.StartMailpit(); };
  } else {
    for (const process::PHPRuntime& rt : services.phpRuntimes().all()) {
      if (rt.statusID() != id) continue;
      key = rt.serviceKey();
      ports = {rt.port};
      watched = rt.withStack;
      start = [&services, rt] { return services.StartPHPFastCGI(rt.label, rt.port); };
    }
  }
  if (!start) return fail("unknown service \"" + id + "\"");
  if (action == "stop" && watched)
    return fail(id + " is started again by the watchdog when it ends; restart it instead");
  if (action != "start")
    if (Status st = endService(engine, key, id, ports); !st)
      return fail(st.error().message + (action == "stop" ? "; something still runs there"
                                                         : "; it was not started again"));
  if (action == "stop") return {};
  return start();
}

}  // namespace tavrik::app
