// Stopping the server: Serve returns only once every connection thread has ended, so nothing
// runs against a server that its owner is about to destroy, and idle keep-alive connections are
// closed rather than kept forever.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/server.hpp"
#include "support/eventually.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;
using tavrik::testing::RawConnection;

namespace {

class ServerStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = dir_.path() / "hosts";
    engine_ = std::move(*app::NewServerEngine(dir_.path().string(), opts));
    server_ = std::make_unique<api::Server>(*engine_, dir_.path().string(),
                                            (dir_.path() / "ui").string(), cap());
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  virtual int cap() const { return api::kMaxConnections; }

  void TearDown() override {
    if (serving_.joinable()) {
      server_->Stop();
      serving_.join();
    }
  }

  std::unique_ptr<RawConnection> connectRaw() {
    auto conn = std::make_unique<RawConnection>(port_);
    EXPECT_TRUE(conn->connected());
    return conn;
  }

  // Sends one whole request on a keep-alive connection and reads its answer.
  void roundTrip(RawConnection& conn) {
    std::string req = "GET /api HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    ASSERT_TRUE(conn.sendAll(req));
    std::string got;
    char buf[4096];
    while (got.find("\"version\":\"1.0.1\"}\n") == std::string::npos) {
      long n = conn.receive(buf, sizeof buf, 30000);  // only a hang would reach the limit
      ASSERT_GT(n, 0) << got;
      got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  }

  // Whether the server has closed its end: reading what it left there, if anything, reaches the
  // end of the stream without waiting.
  static bool closedByServer(RawConnection& conn) {
    char buf[4096];
    for (;;) {
      long n = conn.receive(buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;  // nothing there yet: the connection is still open
    }
  }

  void stop() {
    server_->Stop();
    serving_.join();
  }

  tavrik::testing::TempDir dir_{"api-stop"};
  std::unique_ptr<app::ServerEngine> engine_;
  std::unique_ptr<api::Server> server_;
  std::thread serving_;
  int port_ = 0;
};

TEST_F(ServerStopTest, ServeReturnsOnlyAfterEveryConnectionHasEnded) {
  auto idle = connectRaw();  // answered once, then silent on a kept-alive connection
  roundTrip(*idle);
  auto reading = connectRaw();  // a request whose head never ends
  ASSERT_TRUE(reading->sendAll("GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  auto probe = connectRaw();  // once this is answered, the server has taken both earlier ones
  roundTrip(*probe);
  probe->close();

  stop();
  EXPECT_TRUE(closedByServer(*idle));
  EXPECT_TRUE(closedByServer(*reading));
}

TEST_F(ServerStopTest, AnIdleKeepAliveConnectionIsClosedAfterAFewSeconds) {
  auto conn = connectRaw();
  roundTrip(*conn);
  char c;
  EXPECT_EQ(conn->receive(&c, 1, 30000),
            0);  // far longer than the idle time; only a hang would reach it
}

// The connection threads stay bounded: with more connections than the cap, the ones over it wait
// (accepted, or in the listen queue) until a thread ends, and are then answered.
class ConnectionCapTest : public ServerStopTest {
 protected:
  int cap() const override { return 3; }
};

TEST_F(ConnectionCapTest, ConnectionsOverTheCapWaitForAThreadAndAreAnsweredInTurn) {
  using tavrik::testing::eventually;
  // Three connections hold every thread with request heads that never end.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < cap(); ++i) {
    held.push_back(connectRaw());
    ASSERT_TRUE(held.back()->sendAll("GET /api HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return server_->Connections().live == cap(); }));
  // Five more whole requests: one is accepted and waits for a thread, the rest stay queued.
  std::vector<std::unique_ptr<RawConnection>> queued;
  for (int i = 0; i < 5; ++i) queued.push_back(connectRaw());
  ASSERT_TRUE(eventually([&] { return server_->Connections().waiting == 1; }));
  EXPECT_EQ(server_->Connections().live, cap());
  // Each held connection that ends lets the waiting ones through, one thread at a time.
  for (auto& conn : held) conn->close();
  for (auto& conn : queued) {
    roundTrip(*conn);
    conn->close();
  }
  api::Server::ConnectionCounts after = server_->Connections();
  EXPECT_EQ(after.peak, cap());
  EXPECT_EQ(after.waiting, 0);
}

}  // namespace
