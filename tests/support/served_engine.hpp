#pragma once
// For tests of the HTTP front that need a store of their own: an engine without services (see
// quiet_engine.hpp) served by the API on a free loopback port until Stop() or destruction.

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "api/server.hpp"
#include "support/quiet_engine.hpp"

namespace tavrik::testing {

class ServedEngine {
 public:
  explicit ServedEngine(const std::filesystem::path& base)
      : engine(quietEngine(base)), server(*engine, base.string(), (base / "ui").string()) {
    auto bound = server.Bind("127.0.0.1", 0);
    if (!bound) return;  // port stays 0: the test's requests fail
    port = *bound;
    serving_ = std::thread([this] { (void)server.Serve(); });
  }
  ~ServedEngine() { Stop(); }
  ServedEngine(const ServedEngine&) = delete;
  ServedEngine& operator=(const ServedEngine&) = delete;

  void Stop() {
    if (!serving_.joinable()) return;
    server.Stop();
    serving_.join();
  }
  httplib::Client client() const { return httplib::Client("127.0.0.1", port); }

  std::unique_ptr<app::ServerEngine> engine;
  api::Server server;
  int port = 0;

 private:
  std::thread serving_;
};

}  // namespace tavrik::testing
