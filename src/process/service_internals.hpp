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

}  // namespace tavrik::process
