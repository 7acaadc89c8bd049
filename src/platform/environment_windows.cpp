#include <cstdlib>

#include "platform/environment.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

std::optional<std::string> environmentVariable(const std::string& name) {
  const wchar_t* v = ::_wgetenv(win32::toWide(name).c_str());
  if (v == nullptr) return std::nullopt;
  return win32::toUtf8(v);
}

// The C runtime keeps its own copy of the environment for getenv; _wputenv_s changes it and the
// process's own block that children inherit. An empty value removes the name.
void setEnvironment(const std::string& name, const std::string& value) {
  ::_wputenv_s(win32::toWide(name).c_str(), win32::toWide(value).c_str());
}

void unsetEnvironment(const std::string& name) { ::_wputenv_s(win32::toWide(name).c_str(), L""); }

}  // namespace tavrik::platform
