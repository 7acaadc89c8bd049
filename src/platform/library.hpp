#pragma once
// Shared libraries opened while the program runs, for what only some features need: the program
// starts without them and pays their memory on first use.

#include <map>
#include <mutex>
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

  // Points `fn` at the exported function `symbol`, which must have the type F.
  template <class F>
  Status Function(const std::string& symbol, F& fn) const {
    auto address = Symbol(symbol);
    if (!address) return fail(address.error());
    fn = reinterpret_cast<F>(*address);
    return {};
  }

  const std::string& name() const { return name_; }

 private:
  SharedLibrary(void* handle, std::string name) : handle_(handle), name_(std::move(name)) {}

  void* handle_;
  std::string name_;
};

// A table of a library's functions, filled on first use: `bind` fills an Api from the opened
// library (and does the library's global initialisation). A library that cannot be loaded or
// bound fails that call and is tried again on the next one (it may have been installed since).
// Safe to use from any thread; a filled table lives as long as the process.
template <class Api>
class LazyLibrary {
 public:
  using Binder = Result<Api> (*)(const SharedLibrary&);
  LazyLibrary(std::string name, Binder bind) : name_(std::move(name)), bind_(bind) {}

  Result<const Api*> Get() {
    std::lock_guard lock(mu_);
    if (auto it = loaded_.find(name_); it != loaded_.end()) return &it->second;
    auto lib = SharedLibrary::Open(name_);
    if (!lib) return fail(lib.error());
    auto api = bind_(*lib);
    if (!api) return fail(api.error());
    return &loaded_.emplace(name_, std::move(*api)).first->second;
  }

  // Sets the library that later calls open, for tests, and returns the previous one.
  std::string Use(std::string name) {
    std::lock_guard lock(mu_);
    return std::exchange(name_, std::move(name));
  }

 private:
  std::mutex mu_;
  std::string name_;  // guarded by mu_
  const Binder bind_;
  std::map<std::string, Api> loaded_;  // by library name; guarded by mu_, never shrinks
};

}  // namespace tavrik::platform
