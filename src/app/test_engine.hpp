#pragma once
// For app tests: an engine over a temporary directory that starts nothing (no stack, no
// watchdog) and keeps its hosts file beside the base directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/engine.hpp"

namespace tavrik::app::testing {

// The engine for "<dir>/base", or null after a failed assertion.
inline std::unique_ptr<ServerEngine> engineWithoutStack(const std::filesystem::path& dir) {
  EngineOptions o;
  o.startServices = false;
  o.hostsFile = dir / "hosts";
  auto engine = NewServerEngine((dir / "base").string(), o);
  EXPECT_TRUE(engine) << engine.error().message;
  return engine ? std::move(*engine) : nullptr;
}

}  // namespace tavrik::app::testing
