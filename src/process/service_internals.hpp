#pragma once
// What the service manager's source files share and nobody else uses.

#include <chrono>
#include <cstddef>

namespace tavrik::process {

inline constexpr const char* kMySQLKey = "mysql";
inline constexpr int kMySQLPort = 3306;
// How long a start waits for the MySQL server to accept connections (a first start initialises
// its files first).
inline constexpr std::chrono::seconds kMySQLReadyTimeout{30};
// The longest database name the server takes, in characters.
inline constexpr size_t kMaxIdentifierChars = 64;

// A started server is only of use once it accepts connections: callers go on to send it
// requests (a site creation opens the site right after its reload). Waits a bounded time and
// gives up early when the process has ended; true when the port answers.
bool waitListening(int pid, int port, std::chrono::milliseconds timeout);

}  // namespace tavrik::process
