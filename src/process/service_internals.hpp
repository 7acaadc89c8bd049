#pragma once
// What the service manager's source files share and nobody else uses.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace tavrik::process {

inline constexpr const char* kMySQLKey = "mysql";
inline constexpr int kMySQLPort = 3306;
// How long a start waits for the MySQL server to accept connections (a first start initialises
// its files first).
inline constexpr std::chrono::seconds kMySQLReadyTimeout{30};
// The longest database name the server takes, in characters.
inline constexpr size_t kMaxIdentifierChars = 64;
inline constexpr const char* kNginxKey = "nginx";
inline constexpr const char* kNginxTitle = "Nginx Web Server";

// "<file> not found in <folder>": what a first start on a fresh installation tells the user to
// put where.
inline std::string notFound(std::string_view program, const std::filesystem::path& dir) {
  return platform::programFileName(program) + " not found in " + platform::pathToUtf8(dir);
}

}  // namespace tavrik::process
