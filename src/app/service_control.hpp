#pragma once
// Starting, stopping and restarting single services of the stack, and restarting the PHP pools,
// through the service manager's own starts and the process ids it records. Any thread may call
// them; the service manager serialises the starts.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::app {

class ServerEngine;

// Ends every PHP pool that was started (the default pool always counts) and starts each again
// on its port. Returns the pools as they now run: version, program, port, whether it answers, new
// process id. A pool that cannot be started makes the error "php <version>: <reason>" after the
// others have been restarted.
Result<std::vector<domain::PHPVersionInfo>> RestartPHPPools(ServerEngine& engine);

// `action` is "start", "stop" or "restart"; `id` a service of the status list ("nginx",
// "mysql", "mailpit", "php83", or "php" and the digits of another pool's version).
// Errors: "unknown service \"<id>\"", "unknown service action \"<action>\"", the start's error,
// and "<id> is started again by the watchdog when it ends; restart it instead" for stopping the
// database or the default pool, which the stack keeps running.
Status ControlService(ServerEngine& engine, const std::string& id, const std::string& action);

}  // namespace tavrik::app
