#pragma once
// Shared libraries opened while the program runs, for what only some features need: the program
// starts without them and pays their memory on first use.

#include <string>
#include <utility>

#include "core/error.hpp"

namespace tavrik::platform {

// An opened library. It stays loaded for the life of the process (its code may keep threads,
// callbacks or global state), so copies share it and nothing closes it. Safe to use from any
// thread.
class SharedLibrary {
 public:
  // Opens a library by its file name ("libcurl.so.4"), searched for the system's way (on
  // Windows, never in the current directory). Its symbols are not made visible to libraries
  // loaded later. Error: "cannot load <name>: <reason>".
  static Result<SharedLibrary> Open(const std::string& name);

  // The address of an exported function or variable.
  // Error: "cannot load <name>: missing symbol <symbol>".
  Result<void*> Symbol(const std::string& symbol) const;

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

}  // namespace tavrik::platform
