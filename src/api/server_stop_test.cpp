// Stopping the server: Serve returns only once every connection thread has ended, so nothing
// runs against a server that its owner is about to destroy, and idle keep-alive connections are
// closed rather than kept forever.

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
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
                                            (dir_.path() / "ui").string(), cap(), deadlines());
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    serving_ = std::thread([this] { (void)server_->Serve(); });
  }
  virtual int cap() const { return api::kMaxConnections; }
  virtual api::Deadlines deadlines() const { return {}; }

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

// Probes are answered while hundreds of clients hold connections open: half of them trickle a
// request head a byte at a time, the other half send nothing.
TEST_F(ServerStopTest, ProbesAreAnsweredWhileManySlowClientsAreConnected) {
  std::vector<std::unique_ptr<RawConnection>> slow, silent;
  for (int i = 0; i < 300; ++i) {
    slow.push_back(connectRaw());
    silent.push_back(connectRaw());
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int round = 0; !done; ++round) {
      for (auto& conn : slow) (void)conn->sendAll(round == 0 ? "G" : "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(10);
    c.set_read_timeout(10);
    auto r = c.Get("/api");
    if (r && r->status == 200) ++answered;
  }
  done = true;
  trickle.join();
  EXPECT_EQ(answered, 10);
}

// Each part of a request has its deadline: a silent connection is closed at the idle deadline,
// and a head or a body that trickles in a byte at a time is cut off at its own, however steadily
// the bytes come.
class DeadlineTest : public ServerStopTest {
 protected:
  api::Deadlines deadlines() const override {
    using std::chrono::milliseconds;
    return {milliseconds(200), milliseconds(1000), milliseconds(1000)};
  }
};

TEST_F(DeadlineTest, ASilentConnectionIsClosedAtTheIdleDeadline) {
  auto conn = connectRaw();
  char c;
  EXPECT_EQ(conn->receive(&c, 1, 30000), 0);  // only a hang would reach the limit
  // Served ones too, once their answer is out.
  auto served = connectRaw();
  roundTrip(*served);
  EXPECT_EQ(served->receive(&c, 1, 30000), 0);
}

TEST_F(DeadlineTest, TrickledHeadsAndBodiesAreCutOffAtTheirDeadline) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string start;  // sent at once; then one byte at a time
    std::string part;
  } cases[] = {
      {"G", "request line"},
      {"GET /api HTTP/1.1\r\n" + host + "X-Slow: ", "head"},
      {"POST /api/sites HTTP/1.1\r\n" + host + "Content-Length: 100000\r\n\r\n{", "body"},
  };
  for (const auto& k : cases) {
    auto conn = connectRaw();
    ASSERT_TRUE(conn->sendAll(k.start));
    // Ten times the deadline of a byte every 20 ms: ended by the server, or the test fails.
    bool ended = false;
    std::string answer;
    char buf[4096];
    for (int i = 0; i < 500 && !ended; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      long n;
      while ((n = conn->receive(buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<size_t>(n));
      ended = n == 0 || !conn->sendAll("a");
    }
    EXPECT_TRUE(ended) << k.part;
    // What the server says, if anything, is a refusal.
    if (!answer.empty()) EXPECT_TRUE(answer.starts_with("HTTP/1.1 4")) << k.part << answer;
  }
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
