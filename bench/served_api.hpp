#pragma once
// The API server of an engine over a base directory, on a free loopback port, served on a thread
// of its own until stopped, for the benchmarks that load the front.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>

#include "api/server.hpp"
#include "app/engine.hpp"

namespace tavrik::bench {

struct ServedApi {
  std::unique_ptr<app::ServerEngine> engine;
  std::unique_ptr<api::Server> server;
  int port = 0;
  std::thread serving;

  void stop() {
    if (!serving.joinable()) return;
    server->Stop();
    serving.join();
  }
  ~ServedApi() { stop(); }
};

// Null, with the reason on standard error, when the engine cannot be built or the port bound.
inline std::unique_ptr<ServedApi> serveApi(const std::filesystem::path& base,
                                           app::EngineOptions opts = {}) {
  auto engine = app::NewServerEngine(base.string(), std::move(opts));
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().message.c_str());
    return nullptr;
  }
  auto served = std::make_unique<ServedApi>();
  served->engine = std::move(*engine);
  served->server =
      std::make_unique<api::Server>(*served->engine, base.string(), (base / "ui").string());
  auto port = served->server->Bind("127.0.0.1", 0);
  if (!port) {
    std::fprintf(stderr, "bind: %s\n", port.error().message.c_str());
    return nullptr;
  }
  served->port = *port;
  served->serving = std::thread([server = served->server.get()] { (void)server->Serve(); });
  return served;
}

}  // namespace tavrik::bench
