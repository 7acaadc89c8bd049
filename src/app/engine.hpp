#pragma once
// ServerEngine: the one object through which the HTTP front reaches everything else. Built once
// at start for a base directory; lays the directory out, opens the store, creates every manager
// and starts the stack. Its members are made during construction and never replaced, so it has
// no lock of its own: the store and each manager protect themselves. Any thread may call it.

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "domain/records.hpp"
#include "storage/store.hpp"

namespace tavrik::app {

// Seams for tests; the defaults are what tavrikd uses.
struct EngineOptions {
  std::filesystem::path hostsFile;  // empty: the system's hosts file
  bool startServices = true;        // false: build the engine without starting the stack
};

class ServerEngine {
 public:
  ~ServerEngine();
  ServerEngine(const ServerEngine&) = delete;
  ServerEngine& operator=(const ServerEngine&) = delete;

  // A copy of the first site whose ID or name equals `id` (never its domain);
  // "site '<id>' not found" otherwise.
  Result<domain::Site> GetSite(const std::string& id) const;

  // Stops every service, then closes the job that ties MySQL to this process. Callers exit the
  // process right after.
  void Shutdown();

  // The FastCGI port of a PHP version label; labels outside the table get 9083.
  int PoolPort(const std::string& version) const;

  const std::string& baseDir() const { return baseDir_; }
  storage::Store& store() const { return *store_; }
  const std::map<std::string, int>& phpPools() const { return phpPools_; }

 private:
  friend Result<std::unique_ptr<ServerEngine>> NewServerEngine(std::string baseDir,
                                                               EngineOptions options);
  ServerEngine() = default;

  std::string baseDir_;
  std::unique_ptr<storage::Store> store_;
  std::map<std::string, int> phpPools_;
};

// Builds the engine for `baseDir` (the platform's default when empty). Fails with
// "storage error: ..." when the store cannot be opened.
Result<std::unique_ptr<ServerEngine>> NewServerEngine(std::string baseDir,
                                                      EngineOptions options = {});

// 16 bytes from the secure random source as lower-case hex grouped 8-4-4-4-12.
std::string generateID();

}  // namespace tavrik::app
