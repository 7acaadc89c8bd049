/*
 * Reads and changes the environment through the C library, passing the bytes through unchanged;
 * setEnvironment always overwrites an existing value.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace tavrik::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void setEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unsetEnvironment(const std::string& name) { ::unsetenv(name.c_str()); }

}  // namespace tavrik::platform
