#pragma once
// Changes to this process's own environment, seen by getenv and by the children started after.

#include <string>

namespace tavrik::platform {

// Sets `name` to `value` (UTF-8), replacing any value it had. Windows keeps no empty variables:
// there an empty value removes the name.
void setEnvironment(const std::string& name, const std::string& value);

// Removes `name`; nothing happens when it is not set.
void unsetEnvironment(const std::string& name);

}  // namespace tavrik::platform
