// tavrikd with the real stack, from an empty base directory: services reported with their real
// processes, the watchdog, the database manager site, and what survives which kind of stop.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

const fs::path kBase = fs::temp_directory_path() / "tavrik-e2e-stack";
const std::vector<std::pair<std::string, std::string>> kEnv = {
    {"TAVRIK_MYSQL_ROOT_PASSWORD", "e2e 'Pa$$\\word"}};

// Whether the local MySQL server lets root in with this password.
bool mysqlAccepts(const std::string& password) {
  return mysqlQuery("SELECT 1", password).has_value();
}

json services() {
  std::string body = apiGet("/api/services");
  json j = json::parse(body, nullptr, false);
  std::map<std::string, json> byID;
  json out = json::object();
  if (j.is_object() && j.contains("services"))
    for (const auto& s : j["services"]) out[s["id"].get<std::string>()] = s;
  return out;
}

// Waits until the service reports running with a pid other than `not`; returns that pid or 0.
int waitRunning(const std::string& id, int notPid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    json s = services();
    if (s.contains(id) && s[id]["status"] == "running" && s[id]["pid"].get<int>() != notPid)
      return s[id]["pid"].get<int>();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return 0;
}

int countLines(const fs::path& file, const std::string& needle) {
  std::ifstream in(file);
  std::string line;
  int n = 0;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

class StackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(kBase);
    installBase(kBase);
  }
};

TEST_F(StackTest, ServicesRunWithTheirRealProcessesAndTheWatchdogRestartsThem) {
  Daemon d(kBase, kEnv);
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();
  json s = services();
  ASSERT_EQ(s.size(), 4u) << s.dump();
  // The mail catcher's program takes a while to start; the others are up once the API answers.
  eventually([&] { return services()["mailpit"]["status"] == "running"; },
             std::chrono::seconds(60));
  s = services();
  for (const char* id : {"nginx", "php83", "mysql", "mailpit"}) {
    ASSERT_EQ(s[id]["status"], "running") << s.dump() << d.Output();
    int pid = s[id]["pid"].get<int>();
    EXPECT_TRUE(alive(pid)) << id;
    EXPECT_GT(s[id]["memory_mb"].get<double>(), 0.0) << id;
  }
  EXPECT_EQ(processName(s["nginx"]["pid"].get<int>()), "nginx");
  EXPECT_EQ(processName(s["php83"]["pid"].get<int>()), "php-cgi");
  EXPECT_TRUE(processName(s["mysql"]["pid"].get<int>()) == "mariadbd" ||
              processName(s["mysql"]["pid"].get<int>()) == "mysqld");
  EXPECT_EQ(processName(s["mailpit"]["pid"].get<int>()), "node");
  EXPECT_TRUE(mysqlAccepts(kEnv[0].second));
  EXPECT_FALSE(mysqlAccepts(""));
  EXPECT_FALSE(mysqlAccepts("kwpz"));

  for (const char* id : {"mysql", "php83"}) {
    int old = s[id]["pid"].get<int>();
    ASSERT_EQ(::kill(old, SIGKILL), 0);
    int now = waitRunning(id, old, 20);
    EXPECT_NE(now, 0) << id << " did not come back\n" << d.Output();
  }

  // The database manager answers through nginx and the pool, under its own name.
  // The restarted pool may still be coming up when its new pid is reported.
  httplib::Client db("db.test", 80);
  db.set_read_timeout(30, 0);
  int code = 0;
  std::string body;
  eventually(
      [&] {
        auto r = db.Get("/");
        if (!r) return false;
        code = r->status;
        body = r->body;
        return code == 200;
      },
      std::chrono::seconds(20));
  ASSERT_NE(code, 0) << "db.test did not answer\n" << d.Output();
  EXPECT_EQ(code, 200);
  EXPECT_NE(body.find("Adminer"), std::string::npos);
  EXPECT_NE(body.find("name=\"auth[password]\""), std::string::npos);

  std::string out = d.Output();
  EXPECT_NE(
      out.find("✅ [ADMINER] Adminer bundle found at " + (kBase / "adminer" / "index.php").string()),
      std::string::npos);
  EXPECT_NE(out.find("🌐 [ADMINER] Database Manager available at http://db.test"),
            std::string::npos);

  EXPECT_EQ(out.find(kEnv[0].second), std::string::npos) << "the password was printed";

  // Ctrl+C stops every service of this base directory.
  EXPECT_EQ(d.Stop(SIGINT), 0);
  EXPECT_TRUE(pidsOf("nginx", kBase.string()).empty());
  EXPECT_TRUE(pidsOf("php-cgi", kBase.string()).empty());
  EXPECT_TRUE(pidsOf("node", kBase.string()).empty());
  EXPECT_TRUE(pidsOf("mariadbd").empty() && pidsOf("mysqld").empty());
}

TEST_F(StackTest, RestartsKeepOneHostsEntryAndAKilledServerTakesOnlyMySQLDown) {
  for (int round = 0; round < 2; ++round) {
    Daemon d(kBase, kEnv);
    ASSERT_TRUE(d.WaitReady(240)) << d.Output();
    EXPECT_EQ(d.Stop(SIGINT), 0);
  }
  EXPECT_EQ(countLines("/etc/hosts", "db.test"), 1);

  Daemon d(kBase, kEnv);
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();
  json s = services();
  int mysql = s["mysql"]["pid"].get<int>(), nginx = s["nginx"]["pid"].get<int>(),
      pool = s["php83"]["pid"].get<int>();
  ASSERT_TRUE(alive(mysql) && alive(nginx) && alive(pool)) << s.dump();
  EXPECT_EQ(d.Stop(SIGKILL), 128 + SIGKILL);
  for (int i = 0; i < 100 && alive(mysql); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(alive(mysql));
  EXPECT_TRUE(alive(nginx));
  EXPECT_TRUE(alive(pool));
  ::kill(nginx, SIGKILL);
  ::kill(pool, SIGKILL);
  EXPECT_EQ(countLines("/etc/hosts", "db.test"), 1);
}

// A site on another version than the stack's own pool answers after the server stops and
// starts, and its pool, killed, comes back like the stack's own.
TEST_F(StackTest, EveryPoolAStoredSiteUsesRunsAfterARestart) {
  const fs::path caRoot = kBase.parent_path() / "tavrik-e2e-stack-ca";
  std::vector<std::pair<std::string, std::string>> env = kEnv;
  env.emplace_back("CAROOT", caRoot.string());
  {
    Daemon d(kBase, env);
    ASSERT_TRUE(d.WaitReady(240)) << d.Output();
    const ApiAnswer made = apiCall("POST", "/api/sites",
                                   R"({"name":"legacy","framework":"custom","php_version":"7.4"})");
    ASSERT_EQ(made.status, 200) << made.body.dump() << d.Output();
    EXPECT_EQ(d.Stop(SIGINT), 0);
  }
  EXPECT_TRUE(pidsOf("php-cgi", "9074").empty());
  Daemon d(kBase, env);
  ASSERT_TRUE(d.WaitReady(240)) << d.Output();
  auto answers = [&] {
    int status = 0;
    const std::string page = httpsGet(caRoot, "legacy.test", "/", &status);
    return status == 200 && page.find("legacy") != std::string::npos;
  };
  EXPECT_TRUE(eventually(answers, std::chrono::seconds(20))) << d.Output();
  const std::vector<int> pool = pidsOf("php-cgi", "127.0.0.1:9074");
  ASSERT_FALSE(pool.empty()) << d.Output();
  for (int pid : pool) ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually(
      [&] {
        const auto now = pidsOf("php-cgi", "127.0.0.1:9074");
        return !now.empty() && std::find(pool.begin(), pool.end(), now[0]) == pool.end();
      },
      std::chrono::seconds(20)))
      << d.Output();
  EXPECT_TRUE(eventually(answers, std::chrono::seconds(20))) << d.Output();
  EXPECT_EQ(apiCall("DELETE", "/api/sites/legacy").status, 200);
  EXPECT_EQ(d.Stop(SIGINT), 0);
}

}  // namespace
