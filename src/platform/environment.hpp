#pragma once
// This process's own environment: its values as UTF-8, and changes to it, seen by getenv and by
// the children started after.

#include <optional>
#include <string>
#include <string_view>

namespace tavrik::platform {

// The value of `name` as UTF-8 (Windows reads the wide environment, so no letter is lost to the
// ANSI code page); nullopt when it is not set.
std::optional<std::string> environmentVariable(const std::string& name);

// The value of `name`, or `fallback` when it is unset or empty.
inline std::string environmentValue(const std::string& name, std::string_view fallback = "") {
  std::optional<std::string> v = environmentVariable(name);
  return v && !v->empty() ? *v : std::string(fallback);
}

// Sets `name` to `value` (UTF-8), replacing any value it had. Windows keeps no empty variables:
// there an empty value removes the name.
void setEnvironment(const std::string& name, const std::string& value);

// Removes `name`; nothing happens when it is not set.
void unsetEnvironment(const std::string& name);

}  // namespace tavrik::platform
