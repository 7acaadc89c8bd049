#pragma once
// Shared by the end-to-end suites of updates, the launcher and the system routes: fresh base
// directories, a package of this build made by scripts/make-package.sh and published as 1.0.2 over
// loopback HTTPS by a test authority, and servers that outlive the tavrikd a test started.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "net/testing/https_fixture.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/socket.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/update_leftovers.hpp"

namespace tavrik::testing::updates {

namespace fs = std::filesystem;
using nlohmann::json;
using tavrik::net::testing::HttpsFixture;
using tavrik::net::testing::Route;
using tavrik::testing::Daemon;
using tavrik::testing::eventually;
using tavrik::testing::readText;
using tavrik::testing::updateLeftovers;

inline constexpr auto kStartLimit = std::chrono::seconds(180);

inline fs::path freshBase(const std::string& tag, const std::string& leaf = "Tavrik O'Base") {
  fs::path p = fs::temp_directory_path() / ("tavrik-e2e-update-" + tag) / leaf;
  fs::remove_all(p.parent_path());
  tavrik::testing::installBase(p);
  return p;
}

// This test runs as the first process of its namespace, so servers that outlive the tavrikd we
// started become our children: reap whatever has ended.
inline void reapOrphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

inline int recordedPid(const fs::path& base) {
  std::string text = readText(base / "data" / "tavrikd.pid");
  return text.empty() ? -1 : std::atoi(text.c_str());
}

inline json apiJSON(const std::string& method, const std::string& path,
                    httplib::Headers headers = {}, int* status = nullptr) {
  // Only once something listens: polling a port nobody holds can leave the client connected to
  // itself, holding the server's port.
  if (!tavrik::platform::canConnect("127.0.0.1", 48120)) {
    if (status) *status = -1;
    return json();
  }
  httplib::Client c("127.0.0.1", 48120);
  c.set_read_timeout(60, 0);
  auto r = method == "POST" ? c.Post(path, headers, "", "application/json") : c.Get(path, headers);
  if (status) *status = r ? r->status : -1;
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

// A server of `base` other than `oldPid` runs and answers.
inline bool newServerAnswers(const fs::path& base, int oldPid) {
  reapOrphans();
  json status = apiJSON("GET", "/api");
  int pid = recordedPid(base);
  return status.is_object() && status.value("status", "") == "ok" && pid > 0 && pid != oldPid &&
         tavrik::testing::alive(pid);
}

// Stops a server we did not start ourselves, by its recorded pid.
inline void stopRecordedServer(const fs::path& base) {
  int pid = recordedPid(base);
  if (pid <= 0 || !tavrik::testing::alive(pid)) return;
  ::kill(pid, SIGINT);
  EXPECT_TRUE(eventually(
      [&] {
        reapOrphans();
        return !tavrik::testing::alive(pid);
      },
      std::chrono::seconds(60)));
}

class UpdatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fx = HttpsFixture::Start();
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
    env_ = {{"TAVRIK_CA_BUNDLE", fx_->caFile()},
            {"TAVRIK_UPDATE_URL", "  " + fx_->url("/dl/version.json") + " "}};
  }

  // The server as installed in the base directory: this build's tavrikd with a marker appended,
  // so that the installed and the packaged executables differ.
  void installServer(const fs::path& base) {
    fs::copy_file(tavrik::testing::tavrikdPath(), base / "tavrikd",
                  fs::copy_options::overwrite_existing);
    std::string bytes = readText(base / "tavrikd") + "previous build";
    ASSERT_TRUE(tavrik::files::writeFile(base / "tavrikd", bytes, fs::perms(0755)));
    oldServer_ = bytes;
  }

  // Builds the package of this build with scripts/make-package.sh and publishes it as 1.0.2.
  void publishPackage() {
    const fs::path out = fs::temp_directory_path() / "tavrik-e2e-update-dist";
    fs::remove_all(out);
    auto run =
        tavrik::platform::runCommand({fs::path(TAVRIK_SOURCE_DIR) / "scripts" / "make-package.sh",
                                      {"1.0.2", fx_->url("/dl/"), out.string(), TAVRIK_BINARY_DIR},
                                      {},
                                      {{"TAVRIK_RELEASE_NOTES", "Faster & safer"}},
                                      {}});
    ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error().message);
    fx_->Handle("/dl/version.json", Route{.body = readText(out / "version.json")});
    // Every package the script made, under its own name (one per platform).
    for (const auto& e : fs::directory_iterator(out))
      if (e.path().extension() == ".zip")
        fx_->Handle("/dl/" + e.path().filename().string(), Route{.body = readText(e.path())});
  }

  std::unique_ptr<HttpsFixture> fx_;
  std::vector<std::pair<std::string, std::string>> env_;
  std::string oldServer_;
};

}  // namespace tavrik::testing::updates
