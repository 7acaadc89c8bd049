// tavrikd as a process: start, answer, stop on the interrupt, and fail cleanly when the port is
// taken.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/process_info.hpp"
#include "support/daemon.hpp"

namespace fs = std::filesystem;
using tavrik::testing::Daemon;

namespace {

// A per-test path under the temp directory, removed first so no earlier run's files remain; it is
// not created here.
fs::path freshBase(const char* tag) {
  fs::path p = fs::temp_directory_path() / (std::string("tavrik-e2e-") + tag);
  fs::remove_all(p);
  return p;
}

TEST(Lifecycle, ServesTheDashboardAndStopsOnInterrupt) {
  fs::path base = freshBase("lifecycle");
  tavrik::testing::installBase(base);
  Daemon d(base);
  // The daemon's output is printed if it does not become ready.
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();
  // 48120 is the API and dashboard port that the daemon announces on its output, which is checked
  // below.
  httplib::Client c("127.0.0.1", 48120);
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>Tavrik Server</title>"), std::string::npos);
  EXPECT_TRUE(fs::exists(base / "data" / "tavrik-installed.json"));
  EXPECT_TRUE(fs::exists(base / "data" / "tavrik.json"));

  // An interrupt must end the daemon with exit code 0 and its shutdown line.
  EXPECT_EQ(d.Stop(SIGINT), 0);
  std::string out = d.Output();
  EXPECT_TRUE(out.starts_with("🚀 Starting Tavrik Server Engine v1.0.1\n")) << out;
  EXPECT_NE(out.find("⚡ Tavrik API + Dashboard → http://127.0.0.1:48120\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("👋 Shutting down Tavrik Server…\n"), std::string::npos) << out;
}

TEST(Lifecycle, EngineFailureEndsWithExitCodeOne) {
  fs::path base = freshBase("nostore");
  fs::create_directories(base);
  // A regular file stands where the data directory would go, so writing the store's temporary file
  // beneath it fails with ENOTDIR, which is the "not a directory" in the expected message.
  std::ofstream(base / "data") << "a file where the data directory belongs";
  Daemon d(base);
  EXPECT_EQ(d.Wait(60), 1);
  EXPECT_EQ(d.Output(),
            "🚀 Starting Tavrik Server Engine v1.0.1\n"
            "FATAL: failed to initialize engine: storage error: failed to initialize "
            "store: write " +
                (base / "data" / "tavrik.json.tmp").string() + ": not a directory\n");
}

TEST(Lifecycle, PortTakenEndsWithExitCodeOne) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // the daemon must not inherit it
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(48120);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  ASSERT_EQ(::listen(fd, 1), 0);
  fs::path base = freshBase("porttaken");
  Daemon d(base);
  // Wait returns the daemon's exit code.
  EXPECT_EQ(d.Wait(180), 1);
  // After retrying for a few seconds, naming what holds the port: this test.
  const std::string holder =
      tavrik::platform::processImageName(::getpid()) + " (pid " + std::to_string(::getpid()) + ")";
  EXPECT_NE(d.Output().find("FATAL: listen tcp 127.0.0.1:48120: bind: address already in use; "
                            "held by " +
                            holder + "\n"),
            std::string::npos)
      << d.Output();
  ::close(fd);
}

}  // namespace
