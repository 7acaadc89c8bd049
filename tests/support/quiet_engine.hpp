#pragma once
// An engine over a test's base directory for tests of the HTTP front: it starts no services and
// keeps its hosts file inside the directory.

#include <filesystem>
#include <memory>
#include <utility>

#include "app/engine.hpp"

namespace tavrik::testing {

inline std::unique_ptr<app::ServerEngine> quietEngine(const std::filesystem::path& base) {
  app::EngineOptions opts;
  opts.startServices = false;
  opts.hostsFile = base / "hosts";
  return std::move(*app::NewServerEngine(base.string(), opts));
}

}  // namespace tavrik::testing
