// The system routes with tavrikd as a process: update through the server, restart, shutdown,
// and the refusal of cross-site browser requests.

#include <gtest/gtest.h>

#include "e2e/update_support.hpp"

using namespace tavrik::testing::updates;

namespace {

TEST_F(UpdatesTest, UpdateThroughTheServerSwapsAndRestartsIt) {
  fs::path base = freshBase("update");
  installServer(base);
  publishPackage();
  ASSERT_TRUE(tavrik::files::writeFile(base / "ui" / "stale.js", "old"));

  Daemon d(base, env_, base / "tavrikd");
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();

  json version = apiJSON("GET", "/api/system/version");
  EXPECT_EQ(version["installed"], "1.0.1");
  EXPECT_EQ(version["update_url"], fx_->url("/dl/version.json")) << "the setting is trimmed";

  json check = apiJSON("GET", "/api/system/check-update");
  EXPECT_EQ(check, json({{"current_version", "1.0.1"},
                         {"download_url", fx_->url("/dl/tavrik-server-1.0.2.zip")},
                         {"latest_version", "1.0.2"},
                         {"release_notes", "Faster & safer"},
                         {"update_available", true}}));

  int status = 0;
  json answer = apiJSON("POST", "/api/system/update", {}, &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(answer, json({{"current_version", "1.0.1"},
                          {"latest_version", "1.0.2"},
                          {"message", "update installed — Tavrik Server is restarting"},
                          {"update_available", true}}));
  EXPECT_EQ(d.Wait(120), 0) << d.Output();

  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, d.pid()); }, kStartLimit))
      << readText(base / "logs" / "run-update.sh.log")
      << readText(base / "logs" / "tavrikd.err.log");
  EXPECT_EQ(readText(base / "tavrikd"), readText(tavrik::testing::tavrikdPath()));
  EXPECT_EQ(readText(base / "backups" / "tavrikd.bak"), oldServer_);
  EXPECT_EQ(readText(base / "launcher"),
            readText(fs::path(TAVRIK_BINARY_DIR) / "cmd" / "launcher" / "launcher"));
  EXPECT_EQ(readText(base / "ui" / "index.html"),
            readText(fs::path(TAVRIK_SOURCE_DIR) / "ui" / "index.html"));
  EXPECT_FALSE(fs::exists(base / "ui" / "stale.js"));
  EXPECT_FALSE(fs::exists(base / ".update-stage"));
  EXPECT_FALSE(fs::exists(base / "run-update.sh"));
  EXPECT_TRUE(fs::exists(base / "cache" / "tavrik-server-1.0.2.zip"));
  EXPECT_NE(readText(base / "logs" / "tavrikd.out.log").find("Starting Tavrik Server Engine"),
            std::string::npos);
  stopRecordedServer(base);
}

TEST_F(UpdatesTest, RestartBringsUpANewProcessOnTheSameBase) {
  fs::path base = freshBase("restart");
  installServer(base);
  Daemon d(base, env_, base / "tavrikd");
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();
  int status = 0;
  EXPECT_EQ(apiJSON("POST", "/api/system/restart", {}, &status),
            json({{"message", "restarting"}, {"ok", true}}));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(d.Wait(120), 0) << d.Output();
  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, d.pid()); }, kStartLimit))
      << readText(base / "logs" / "run-restart.sh.log")
      << readText(base / "logs" / "tavrikd.err.log");
  EXPECT_FALSE(fs::exists(base / "run-restart.sh"));
  stopRecordedServer(base);
}

TEST_F(UpdatesTest, ShutdownStopsTheServicesAndExitsZero) {
  // A stack left by an earlier server of this suite would hold the ports this one needs.
  for (const char* name : {"nginx", "php-cgi"})
    for (int pid : tavrik::testing::pidsOf(name)) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually(
      [] {
        reapOrphans();
        return tavrik::testing::pidsOf("nginx").empty() &&
               tavrik::testing::pidsOf("php-cgi").empty();
      },
      std::chrono::seconds(30)));
  // The whole stack must come up here to show that shutdown ends it: MySQL and nginx do not
  // start yet from a base directory whose path holds a quote, so this one has none.
  fs::path base = freshBase("shutdown", "TavrikBase");
  Daemon d(base, env_);
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();
  ASSERT_FALSE(tavrik::testing::pidsOf("nginx", base.string()).empty()) << d.Output();
  ASSERT_FALSE(tavrik::testing::pidsOf("mariadbd").empty() &&
               tavrik::testing::pidsOf("mysqld").empty())
      << d.Output();

  // Routes that answer without ending anything.
  int status = 0;
  EXPECT_EQ(apiJSON("GET", "/api/system", {}, &status), json({{"error", "unknown system route"}}));
  EXPECT_EQ(status, 404);
  fx_->Stop();
  json check = apiJSON("GET", "/api/system/check-update", {}, &status);
  EXPECT_EQ(status, 502);
  EXPECT_TRUE(check.value("error", "").starts_with("could not reach update server: ")) << check;

  // A page on another site cannot stop the server through the browser.
  for (const char* site : {"cross-site", "same-site"}) {
    for (const char* route :
         {"/api/system/shutdown", "/api/system/restart", "/api/system/update"}) {
      apiJSON("POST", route, {{"Sec-Fetch-Site", site}}, &status);
      EXPECT_EQ(status, 403) << route << " " << site;
      apiJSON("GET", route, {{"Sec-Fetch-Site", site}, {"Origin", "https://evil.test"}}, &status);
      EXPECT_EQ(status, 403) << route << " " << site;
    }
  }
  EXPECT_EQ(apiJSON("GET", "/api/system/version").value("version", ""), "1.0.1");

  // Any method, from a client that is not a browser.
  EXPECT_EQ(apiJSON("GET", "/api/system/shutdown", {}, &status),
            json({{"message", "shutting down"}, {"ok", true}}));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(d.Wait(120), 0) << d.Output();
  EXPECT_TRUE(tavrik::testing::pidsOf("nginx", base.string()).empty());
  EXPECT_TRUE(tavrik::testing::pidsOf("mariadbd").empty());
  EXPECT_TRUE(tavrik::testing::pidsOf("mysqld").empty());
}

}  // namespace
