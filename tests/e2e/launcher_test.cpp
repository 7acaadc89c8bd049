// The launcher as a process: it installs a published update synchronously, then starts tavrikd
// for its base directory, detached, with its output in the two log files.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/update_support.hpp"

using namespace tavrik::testing::updates;

namespace {

// Runs the launcher binary from the build tree against a chosen base directory, with the fixture's
// environment plus TAVRIK_BASE_DIR.
class LauncherTest : public UpdatesTest {
 protected:
  tavrik::platform::Output runLauncher(const fs::path& base) {
    // A copy, so the base directory is added for this run only and env_ keeps its entries for
    // later runs.
    std::vector<std::pair<std::string, std::string>> env = env_;
    env.push_back({"TAVRIK_BASE_DIR", base.string()});
    auto out = tavrik::platform::runCommand(
        {fs::path(TAVRIK_BINARY_DIR) / "cmd" / "launcher" / "launcher", {}, {}, env, {}});
    // A launcher that cannot be run is a non-fatal failure; the default Output returned then makes
    // the caller's checks fail as well.
    EXPECT_TRUE(out) << out.error().message;
    return out.value_or(tavrik::platform::Output{});
  }
};

TEST_F(LauncherTest, InstallsTheUpdateThenStartsTheServer) {
  fs::path base = freshBase("launcher");
  installServer(base);
  // A launcher file with known contents, so the test can show afterwards that the update left it
  // alone.
  ASSERT_TRUE(tavrik::files::writeFile(base / "launcher", "old launcher", fs::perms(0755)));
  publishPackage();

  auto out = runLauncher(base);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.out,
            "Update available: 1.0.1 \u2192 1.0.2\n"
            "What's new: Faster & safer\n"
            "Update installed successfully.\n");
  // The installed server is now the freshly built tavrikd, and the one it replaced sits in
  // backups.
  EXPECT_EQ(readText(base / "tavrikd"), readText(tavrik::testing::tavrikdPath()));
  EXPECT_EQ(readText(base / "backups" / "tavrikd.bak"), oldServer_);
  EXPECT_EQ(readText(base / "launcher"), "old launcher") << "the launcher does not replace itself";
  EXPECT_EQ(updateLeftovers(base), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(base / "run-update-sync.sh"));

  // The server's error log is printed when nothing answers within kStartLimit.
  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, -1); }, kStartLimit))
      << readText(base / "logs" / "tavrikd.err.log");
  // The pid of this server, so the second run can be shown to have replaced the process.
  const int first = recordedPid(base);

  // A second run finds nothing newer (the package's server records 1.0.1), stops the running
  // server and starts it again.
  fx_->Handle("/dl/version.json", Route{.body = R"({"latest_version":"1.0.1"})"});
  // With nothing to install, the launcher prints nothing at all.
  auto again = runLauncher(base);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(eventually([&] { return newServerAnswers(base, first); }, kStartLimit));
  EXPECT_FALSE(tavrik::testing::alive(first));
  stopRecordedServer(base);
}

TEST_F(LauncherTest, ACheckThatTimesOutStillStartsTheServer) {
  fs::path base = freshBase("launcher-timeout");
  installServer(base);
  // Accepts connections and never answers them.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so bind picks a free loopback port, which getsockname then reads
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // The second environment entry is pointed at that port; the launcher's request then waits on a
  // connection that is accepted but never served.
  env_[1].second = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/version.json";

  auto out = runLauncher(base);
  ::close(fd);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(out.out.starts_with("Update check skipped: update server unreachable: ")) << out.out;
  EXPECT_TRUE(out.out.ends_with("\n"));
  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, -1); }, kStartLimit))
      << readText(base / "logs" / "tavrikd.err.log");
  // A check that fails leaves the installed server as it was.
  EXPECT_EQ(readText(base / "tavrikd"), oldServer_);
  stopRecordedServer(base);
}

}  // namespace
