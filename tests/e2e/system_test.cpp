// The system routes with tavrikd as a process: update through the server, restart, shutdown,
// and the refusal of cross-site browser requests.

#include <gtest/gtest.h>

#include <thread>

#include "e2e/update_support.hpp"
#include "support/zip_writer.hpp"

using namespace tavrik::testing::updates;

namespace {

// Stops nginx and php-cgi left by an earlier server of this suite, which would hold the ports.
void clearStack() {
  for (const char* name : {"nginx", "php-cgi"})
    for (int pid : tavrik::testing::pidsOf(name)) ::kill(pid, SIGKILL);
  ASSERT_TRUE(eventually(
      [] {
        reapOrphans();
        return tavrik::testing::pidsOf("nginx").empty() &&
               tavrik::testing::pidsOf("php-cgi").empty();
      },
      std::chrono::seconds(30)));
}

bool mysqldRuns() {
  return !tavrik::testing::pidsOf("mariadbd").empty() || !tavrik::testing::pidsOf("mysqld").empty();
}

std::string sha256Of(const fs::path& file) {
  auto out = tavrik::platform::runCommand({"sha256sum", {file.string()}, {}, {}, {}});
  return out && out->exitCode == 0 ? out->out.substr(0, 64) : "";
}

// A custom site made through the API; true when the server could create its database, which
// needs the MySQL root password it was started with.
bool createsSiteWithDatabase(const std::string& name, const std::string& password) {
  httplib::Client c("127.0.0.1", 48120);
  c.set_read_timeout(180, 0);
  auto r = c.Post("/api/sites", json({{"name", name}, {"framework", "custom"}}).dump(),
                  "application/json");
  if (!r || r->status != 200) return false;
  auto dbs = tavrik::testing::mysqlQuery("SHOW DATABASES LIKE '" + name + "'", password);
  return dbs && *dbs == name + "\n";
}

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
                         {"download_url", fx_->url("/dl/tavrik-server-1.0.2-linux.zip")},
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
  EXPECT_EQ(updateLeftovers(base), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(base / "run-update.sh"));
  EXPECT_TRUE(fs::exists(base / "cache" / "tavrik-server-1.0.2-linux.zip"));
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
  clearStack();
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

// The way service managers and `kill` stop a program: the whole stack goes with the server.
TEST_F(UpdatesTest, SigtermShutsTheStackDown) {
  clearStack();
  fs::path base = freshBase("sigterm", "TavrikBase");
  Daemon d(base, env_);
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();
  ASSERT_FALSE(tavrik::testing::pidsOf("nginx", base.string()).empty()) << d.Output();
  ASSERT_TRUE(mysqldRuns()) << d.Output();
  EXPECT_EQ(d.Stop(SIGTERM), 0) << d.Output();
  EXPECT_NE(d.Output().find("Shutting down Tavrik Server"), std::string::npos) << d.Output();
  EXPECT_TRUE(eventually(
      [&] {
        reapOrphans();
        return tavrik::testing::pidsOf("nginx", base.string()).empty() &&
               tavrik::testing::pidsOf("php-cgi").empty() && !mysqldRuns();
      },
      std::chrono::seconds(10)));
}

// Started from a build folder (no tavrikd in the base directory) with a custom MySQL root
// password: the dashboard's restart and the launcher both bring that program back, with the
// password, so the new server still reaches MySQL.
TEST_F(UpdatesTest, RestartAndLauncherBringBackAServerFromElsewhereWithItsPassword) {
  clearStack();
  fs::path base = freshBase("elsewhere", "TavrikBase");
  ASSERT_FALSE(fs::exists(base / "tavrikd"));
  const std::string password = "e2e 'Pa$$\\word";
  auto env = env_;
  env.push_back({"TAVRIK_MYSQL_ROOT_PASSWORD", password});
  env.push_back({"CAROOT", (base.parent_path() / "caroot").string()});
  Daemon d(base, env, tavrik::testing::tavrikdPath());
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();
  ASSERT_TRUE(createsSiteWithDatabase("firstshop", password)) << d.Output();

  int status = 0;
  EXPECT_EQ(apiJSON("POST", "/api/system/restart", {}, &status),
            json({{"message", "restarting"}, {"ok", true}}));
  EXPECT_EQ(d.Wait(120), 0) << d.Output();
  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, d.pid()); }, kStartLimit))
      << readText(base / "logs" / "run-restart.sh.log")
      << readText(base / "logs" / "tavrikd.err.log");
  const int restarted = recordedPid(base);
  EXPECT_TRUE(fs::equivalent("/proc/" + std::to_string(restarted) + "/exe",
                             tavrik::testing::tavrikdPath()));
  EXPECT_TRUE(createsSiteWithDatabase("secondshop", password))
      << readText(base / "logs" / "tavrikd.out.log");

  std::vector<std::pair<std::string, std::string>> launcherEnv = env;
  launcherEnv.push_back({"TAVRIK_BASE_DIR", base.string()});
  fx_->Handle("/dl/version.json", Route{.body = R"({"latest_version":"1.0.1"})"});
  auto out = tavrik::platform::runCommand(
      {fs::path(TAVRIK_BINARY_DIR) / "cmd" / "launcher" / "launcher", {}, {}, launcherEnv, {}});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->out, "");
  ASSERT_TRUE(eventually([&] { return newServerAnswers(base, restarted); }, kStartLimit))
      << readText(base / "logs" / "tavrikd.err.log");
  EXPECT_FALSE(tavrik::testing::alive(restarted));
  EXPECT_TRUE(createsSiteWithDatabase("thirdshop", password))
      << readText(base / "logs" / "tavrikd.out.log");
  // The password reached the new server through its environment only.
  const int launched = recordedPid(base);
  EXPECT_EQ(readText("/proc/" + std::to_string(launched) + "/cmdline").find("Pa$$"),
            std::string::npos);
  stopRecordedServer(base);
}

// A package that cannot be installed is answered as an error while the server keeps running, and
// only one update runs at a time.
TEST_F(UpdatesTest, RefusedPackagesAndASecondUpdateLeaveTheServerRunning) {
  fs::path base = freshBase("refused");
  installServer(base);
  Daemon d(base, env_, base / "tavrikd");
  ASSERT_TRUE(d.WaitReady(180)) << d.Output();

  const fs::path dist = base.parent_path() / "dist";
  ASSERT_TRUE(tavrik::files::makeDirs(dist));
  auto publish = [&](const std::string& body, std::chrono::milliseconds delay) {
    ASSERT_TRUE(tavrik::files::writeFile(dist / "pkg.zip", body));
    fx_->Handle("/dl/version.json", Route{.body = json({{"latest_version", "1.0.2"},
                                                        {"download_url", fx_->url("/dl/pkg.zip")},
                                                        {"zip_sha256", sha256Of(dist / "pkg.zip")}})
                                                      .dump()});
    fx_->Handle("/dl/pkg.zip", Route{.body = body, .delay = delay});
  };
  const fs::path unsafe = dist / "unsafe.zip";
  ASSERT_TRUE(tavrik::testing::writeZip(unsafe, {{"tavrikd", "new"}, {"../evil.txt", "x"}}));
  const fs::path serverless = dist / "serverless.zip";
  ASSERT_TRUE(tavrik::testing::writeZip(serverless, {{"ui/index.html", "new page"}}));

  struct Case {
    std::string body;
    std::string error;
  };
  for (const Case& c :
       {Case{"not a zip at all", "update failed: could not unpack update: "},
        Case{readText(unsafe),
             "update failed: could not unpack update: unsafe "
             "path in archive: ../evil.txt"},
        Case{readText(serverless),
             "update failed: invalid update package: no tavrikd at its top level"}}) {
    publish(c.body, std::chrono::milliseconds(0));
    int status = 0;
    json answer = apiJSON("POST", "/api/system/update", {}, &status);
    EXPECT_EQ(status, 500) << answer;
    EXPECT_TRUE(answer.value("error", "").starts_with(c.error)) << answer;
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(apiJSON("GET", "/api").value("status", ""), "ok") << d.Output();
  EXPECT_EQ(recordedPid(base), d.pid());
  EXPECT_EQ(readText(base / "tavrikd"), oldServer_);
  EXPECT_FALSE(fs::exists(base.parent_path() / "evil.txt"));
  EXPECT_EQ(updateLeftovers(base), std::vector<std::string>{});

  // A second update while the first is still downloading is turned away; once the first has
  // ended, another may start.
  publish("still not a zip", std::chrono::milliseconds(3000));
  int firstStatus = 0;
  std::thread first([&] { apiJSON("POST", "/api/system/update", {}, &firstStatus); });
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  int status = 0;
  EXPECT_EQ(apiJSON("POST", "/api/system/update", {}, &status),
            json({{"error", "an update is already in progress"}}));
  EXPECT_EQ(status, 409);
  first.join();
  EXPECT_EQ(firstStatus, 500);
  apiJSON("POST", "/api/system/update", {}, &status);
  EXPECT_EQ(status, 500);
  EXPECT_EQ(d.Stop(SIGINT), 0) << d.Output();
}

}  // namespace
