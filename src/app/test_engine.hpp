#pragma once
// For app tests: an engine over a temporary directory that starts nothing (no stack, no
// watchdog) and keeps its hosts file beside the base directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/engine.hpp"
#include "platform/process.hpp"

namespace tavrik::app::testing {

// Answers every program the engine runs through its runner (mysql, nginx -t and -s, mkcert) with
// a failure, so that a test that deletes a site never reaches a real server or starts nginx.
class RefusingRunner final : public platform::Runner {
 public:
  Result<platform::Output> Run(const platform::Command&) override {
    return platform::Output{1, "", "refused in tests"};
  }
};
inline platform::Runner& refusingRunner() {
  static RefusingRunner runner;
  return runner;
}

// The engine for "<dir>/base", or null after a failed assertion. With `refusePrograms`, every
// program run through the engine's runner fails (see RefusingRunner).
inline std::unique_ptr<ServerEngine> engineWithoutStack(const std::filesystem::path& dir,
                                                        bool refusePrograms = false) {
  EngineOptions o;
  o.startServices = false;
  o.hostsFile = dir / "hosts";
  if (refusePrograms) o.env.runner = &refusingRunner();
  auto engine = NewServerEngine((dir / "base").string(), o);
  EXPECT_TRUE(engine) << engine.error().message;
  return engine ? std::move(*engine) : nullptr;
}

}  // namespace tavrik::app::testing
