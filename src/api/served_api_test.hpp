/*
 * Builds one engine and API server per suite over a temporary base directory and serves it on a
 * background thread bound to a free loopback port. Tests reach it through client() and check
 * refusals with expectError.
 */
#pragma once
// The API served on a loopback port by an engine that starts no services, over a base directory
// with a small dashboard: one server for every test of the suite.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "app/engine.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::api::served {

namespace fs = std::filesystem;

// The exact status body the tests compare against, its trailing newline included.
inline const std::string kStatus = R"({"product":"tavrik-server","status":"ok","version":"1.0.1"})"
                                   "\n";

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The dashboard files are written before the server is made, so they exist for its first
    // request.
    dir_ = new tavrik::testing::TempDir("api");
    base_ = dir_->path();
    fs::create_directories(base_ / "ui" / "assets");
    ASSERT_TRUE(
        files::writeFile(base_ / "ui" / "index.html", "<!doctype html><title>dash</title>"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "app.js", "console.log('hi');"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "NOTES", "plain words"));
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = base_ / "hosts";
    // The engine is released into a raw pointer so that it lives until TearDownTestSuite deletes
    // it.
    engine_ = std::move(*app::NewServerEngine(base_.string(), opts)).release();
    server_ = new api::Server(*engine_, base_.string(), (base_ / "ui").string());
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    // Serve blocks until Stop, so it runs on its own thread.
    thread_ = new std::thread([] { (void)server_->Serve(); });
  }
  static void TearDownTestSuite() {
    // Stop makes Serve return before the join. The server goes before the engine it refers to, and
    // the directory goes last.
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete engine_;
    delete dir_;
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }

  // A failed ASSERT_TRUE here returns only from this helper, not from the calling test.
  static void expectError(const httplib::Result& r, int status, const std::string& message) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    nlohmann::json expected;
    expected["error"] = message;
    EXPECT_EQ(r->body, domain::encodeCompact(expected));
  }

  static inline tavrik::testing::TempDir* dir_ = nullptr;
  static inline fs::path base_;
  static inline app::ServerEngine* engine_ = nullptr;
  static inline api::Server* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

}  // namespace tavrik::api::served
