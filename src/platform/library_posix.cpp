#include <dlfcn.h>

#include "platform/library.hpp"

namespace tavrik::platform {

Result<SharedLibrary> SharedLibrary::Open(const std::string& name) {
  // Lazy binding: of a large library we touch only the functions we call.
  void* handle = ::dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    std::string reason = why != nullptr ? why : "unknown error";
    // The loader's text starts with the name we asked for; say it once.
    if (reason.starts_with(name + ": ")) reason.erase(0, name.size() + 2);
    return fail("cannot load " + name + ": " + reason);
  }
  return SharedLibrary(handle, name);
}

Result<void*> SharedLibrary::Symbol(const std::string& symbol) const {
  ::dlerror();
  void* address = ::dlsym(handle_, symbol.c_str());
  if (address == nullptr) return fail("cannot load " + name_ + ": missing symbol " + symbol);
  return address;
}

}  // namespace tavrik::platform
