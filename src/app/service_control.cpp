#include "app/service_control.hpp"

#include <algorithm>
#include <functional>

#include "app/engine.hpp"
#include "domain/php.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"

namespace tavrik::app {

namespace {

std::string poolKey(const std::string& version) { return "php_" + version; }

// "php83" for "8.3".
std::string poolID(std::string version) {
  version.erase(std::remove(version.begin(), version.end(), '.'), version.end());
  return "php" + version;
}

// The recorded process of a service key ended with its workers; nothing when none was started.
void endService(ServerEngine& engine, const std::string& key) {
  if (int pid = engine.services().ServicePID(key); pid > 0) platform::killProcessTree(pid);
}

}  // namespace

Result<std::vector<domain::PHPVersionInfo>> RestartPHPPools(ServerEngine& engine) {
  auto& services = engine.services();
  std::vector<domain::PHPVersionInfo> pools;
  Status firstError;
  for (const auto& [version, port] : engine.phpPools()) {
    const std::string key = poolKey(version);
    if (version != domain::kDefaultPHPVersion && services.ServicePID(key) <= 0) continue;
    endService(engine, key);
    if (auto st = services.StartPHPFastCGI(version, port); !st && firstError)
      firstError = fail("php " + version + ": " + st.error().message);
    domain::PHPVersionInfo info;
    info.Version = version;
    info.Path = services.paths().phpCgi().string();
    info.Port = port;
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
  if (id == "nginx") {
    key = "nginx";
    start = [&services] { return services.StartNginx(); };
  } else if (id == "mysql") {
    key = "mysql";
    start = [&services] { return services.StartMySQL(); };
  } else if (id == "mailpit") {
    key = "mailpit";
    start = [&services] { return services.StartMailpit(); };
  } else {
    for (const auto& [version, port] : engine.phpPools()) {
      if (poolID(version) != id) continue;
      key = poolKey(version);
      start = [&services, version, port] { return services.StartPHPFastCGI(version, port); };
    }
  }
  if (!start) return fail("unknown service \"" + id + "\"");
  const bool watched = key == "mysql" || key == poolKey(domain::kDefaultPHPVersion);
  if (action == "stop" && watched)
    return fail(id + " is started again by the watchdog when it ends; restart it instead");
  if (action != "start") endService(engine, key);
  if (action == "stop") return {};
  return start();
}

}  // namespace tavrik::app
