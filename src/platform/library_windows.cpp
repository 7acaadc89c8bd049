#include "platform/library.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  // The default directories only: the application's folder and the system's, never the current
  // directory or PATH, where anyone could have left a library of that name.
  HMODULE module =
      ::LoadLibraryExW(win32::toWide(name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) return fail("cannot load " + name + ": " + win32::lastErrorText());
  return SharedLibrary(module, name);
}

Result<void*> SharedLibrary::Symbol(const std::string& symbol) const {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), symbol.c_str());
  if (address == nullptr) return fail("cannot load " + name_ + ": missing symbol " + symbol);
  return reinterpret_cast<void*>(address);
}

}  // namespace tavrik::platform
