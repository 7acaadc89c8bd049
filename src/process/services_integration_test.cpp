// The real stack (MariaDB, php-cgi, nginx) from an empty base directory. Runs isolated: private
// network and process namespaces, so the ports are ours and every process ends with the suite.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "process/services.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "text/escape.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using tavrik::testing::TempDir;

using tavrik::testing::eventually;

namespace {

// Runs a statement with the real client, the password in its environment.
Result<platform::Output> sql(const std::string& statement, const std::string& password = "kwpz") {
  // The client is run with --no-defaults so no option file on the machine changes its host, port
  // or user, and with -N so the output has no column names. The password travels in MYSQL_PWD. The
  // default "kwpz" is the password the manager falls back to when neither its option nor
  // TAVRIK_MYSQL_ROOT_PASSWORD supplies one.
  return platform::runCommand(
      {"mysql",
       {"--no-defaults", "-h", "127.0.0.1", "-P", "3306", "-u", "root", "-N", "-e", statement},
       {},
       {{"MYSQL_PWD", password}},
       {}});
}

// This counts only a client that ran and exited with 0, so a client that failed to launch reads
// the same as a server that refuses the login.
bool sqlWorks() {
  auto r = sql("SELECT 1;");
  return r && r->exitCode == 0;
}

// An HTTP status from nginx, or -1.
int httpStatus() {
  // No Host header is sent, so the main configuration's server for unclaimed names answers. The
  // tests expect its 404 while nginx is up, and -1 once nothing listens.
  httplib::Client c("127.0.0.1", 80);
  c.set_connection_timeout(2);
  auto r = c.Get("/");
  return r ? r->status : -1;
}

// True when something accepts connections on the port (php-cgi speaks FastCGI, not HTTP, so
// any answer other than a refused connection will do).
bool portAccepts(int port) {
  // A read error or timeout still proves that something accepted the connection. Only
  // httplib::Error::Connection means the port is closed. The one-second timeouts keep each probe
  // short inside eventually().
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1);
  c.set_read_timeout(1);
  auto r = c.Get("/");
  return r || r.error() != httplib::Error::Connection;
}

// The messages the mail catcher holds (its HTTP API), or null when it does not answer.
nlohmann::json caughtMail() {
  // parse is called with exceptions off, so a body that is not JSON gives a discarded value. Its
  // is_array() is false, just as for the null returned when the catcher does not answer.
  httplib::Client c("127.0.0.1", 8025);
  c.set_connection_timeout(1);
  auto r = c.Get("/email");
  if (!r || r->status != 200) return nullptr;
  return nlohmann::json::parse(r->body, nullptr, false);
}

// A GET of `path` from the site `host` on nginx's port 80; {-1, ""} when nothing answers.
std::pair<int, std::string> get(const std::string& host, const std::string& path,
                                int readTimeoutSeconds = 5) {
  // The read timeout can be set per call so that a request kept busy by PHP (the three-second
  // sleep of slow.php) can outlive the default of five seconds.
  httplib::Client c("127.0.0.1", 80);
  c.set_connection_timeout(2);
  c.set_read_timeout(readTimeoutSeconds);
  auto r = c.Get(path, {{"Host", host}});
  if (!r) return {-1, ""};
  return {r->status, r->body};
}

// A plain-HTTP site of `host` whose PHP runs on the default pool, serving `root`; it listens as
// the generated vhosts do.
std::string plainVHost(const std::string& host, const fs::path& root) {
  // The root goes through nginxQuoted so that a base directory containing a space (the "cmd
  // reload" temp directory) stays one nginx token. 9083 is the stack's default pool, so PHP here
  // needs that pool to be up.
  return "server {\n    listen 127.0.0.1:80;\n    server_name " + host + ";\n    root " +
         text::nginxQuoted(root.string()) +
         ";\n    location ~ \\.php$ {\n        include fastcgi_params;\n"
         "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
         "        fastcgi_pass 127.0.0.1:9083;\n        fastcgi_read_timeout 60;\n    }\n}\n";
}

// A vhost of `host` nginx refuses as a whole: its certificate is not there.
std::string refusedVHost(const std::string& host, const fs::path& base) {
  // The file parses, but its certificate and key paths under ssl/ do not exist, so nginx's
  // configuration test fails when it tries to load them. This is the case the manager sets aside
  // as a whole vhost.
  return "server {\n    listen 443 ssl;\n    server_name " + host +
         ";\n"
         "    ssl_certificate \"" +
         (base / "ssl" / "missing.pem").string() +
         "\";\n"
         "    ssl_certificate_key \"" +
         (base / "ssl" / "missing-key.pem").string() + "\";\n}\n";
}

// Lines printed by the managers of this suite, so tests can look for a warning.
struct PrintedLines {
  // The manager prints from its watchdog thread as well as from the test thread, so every access
  // goes through this mutex.
  std::mutex mu;
  std::vector<std::string> lines;
  void add(std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    // Each line is also echoed to standard output and flushed, so the progress of the stack shows
    // in the test log as it happens.
    std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  }
  // This is an exact match on a whole line, emoji and double spaces included.
  bool contains(const std::string& line) {
    std::lock_guard lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// One collector serves every manager in the suite and is never cleared. A contains() check can
// therefore also see a line that an earlier test printed.
PrintedLines printed;

// SIGKILL gives the process no chance to clean up, so only the watchdog can notice that it is
// gone.
void killFromOutside(int pid) {
  auto r = platform::runCommand({"kill", {"-9", std::to_string(pid)}});
  ASSERT_TRUE(r && r->exitCode == 0);
}

}  // namespace

// The whole suite shares one real stack, started once, so the tests depend on each other's
// leftovers and on running in declaration order. The two tests that call StopAll come last among
// the Stack tests.
class Stack : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    base_ = new TempDir("stack");
    // The shared supervisor is held on the heap so the manager and the teardown both keep it until
    // TearDownTestSuite.
    supervisor_ = new std::shared_ptr<JobSupervisor>(*NewJobSupervisor());
    ServiceOptions opts;
    opts.print = [](std::string_view line) { printed.add(line); };
    // release() hands ownership to the raw static pointer, which TearDownTestSuite deletes after
    // StopAll.
    mgr_ = NewServiceManager(base_->path().string(), *supervisor_, opts).release();
    mgr_->StartAll();
  }
  static void TearDownTestSuite() {
    // The order matters here: the services are stopped before the supervisor is closed, and both
    // happen before the manager and the base directory the programs run from are deleted.
    mgr_->StopAll();
    (*supervisor_)->Close();
    delete mgr_;
    delete supervisor_;
    delete base_;
  }
  static TempDir* base_;
  static std::shared_ptr<JobSupervisor>* supervisor_;
  static ServiceManager* mgr_;
};

TempDir* Stack::base_ = nullptr;
std::shared_ptr<JobSupervisor>* Stack::supervisor_ = nullptr;
ServiceManager* Stack::mgr_ = nullptr;

TEST_F(Stack, StartAllBringsTheStackUpFromAnEmptyBaseDirectory) {
  // The presence of mysql/data/mysql shows that StartAll initialised an empty data directory, not
  // just that it laid out configuration files.
  EXPECT_TRUE(fs::exists(base_->path() / "mysql" / "data" / "mysql"));
  EXPECT_TRUE(fs::exists(base_->path() / "nginx" / "conf" / "nginx.conf"));
  EXPECT_TRUE(fs::exists(base_->path() / "php" / "php.ini"));

  ASSERT_TRUE(eventually(sqlWorks)) << "mysql does not accept the configured password";
  // An empty password must now fail: StartAll set the root credentials rather than leaving the
  // fresh server's passwordless root.
  auto wrong = sql("SELECT 1;", "");
  ASSERT_TRUE(wrong);
  EXPECT_NE(wrong->exitCode, 0) << "root must no longer log in without a password";
  EXPECT_TRUE(eventually([] { return portAccepts(9083); }));
  EXPECT_TRUE(eventually([] { return httpStatus() == 404; }));

  // The mail catcher (setup installs it) is up once its web view answers.
  EXPECT_TRUE(eventually([] { return caughtMail().is_array(); }, std::chrono::seconds(60)));

  auto st = mgr_->GetServicesStatus();
  // The four rows come in the manager's fixed order, nginx, the default pool, MySQL, then the
  // catcher, matched here against the service keys.
  ASSERT_EQ(st.size(), 4u);
  const char* keys[] = {"nginx", "php_8.3", "mysql", "mailpit"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(st[i].Status, "running") << st[i].ID << " " << st[i].LastError;
    EXPECT_EQ(st[i].PID, mgr_->ServicePID(keys[i]));
    // A memory figure above zero shows that the row describes a live process and not only a
    // recorded pid.
    EXPECT_GT(st[i].MemoryMB, 0.0);
    EXPECT_TRUE(st[i].LastError.empty());
  }
}

TEST_F(Stack, WatchdogRestartsMySQLAndThePoolKilledFromOutside) {
  // Both processes are killed at once, so one watchdog tick must restart two services.
  int mysqld = mgr_->ServicePID("mysql"), pool = mgr_->ServicePID("php_8.3");
  ASSERT_GT(mysqld, 0);
  ASSERT_GT(pool, 0);
  killFromOutside(mysqld);
  killFromOutside(pool);
  // A new pid that is alive proves a restart. A respawn that reused the old pid would not count.
  EXPECT_TRUE(eventually([&] {
    int now = mgr_->ServicePID("mysql");
    return now != mysqld && isProcessAlive(now);
  }));
  EXPECT_TRUE(eventually(sqlWorks));
  EXPECT_TRUE(eventually([&] {
    int now = mgr_->ServicePID("php_8.3");
    return now != pool && isProcessAlive(now);
  }));
  EXPECT_TRUE(eventually([] { return portAccepts(9083); }));
}

TEST_F(Stack, PoolsOfOtherVersionsStartThroughTheRuntimeTable) {
  const PHPRuntimes& php = mgr_->phpRuntimes();
  const PHPRuntime& v82 = php.For("8.2");
  // The 8.2 label resolves through the runtime table to a program that must exist in this stack.
  fs::path program = php.Binary(v82);
  ASSERT_FALSE(program.empty());
  // What the program is, told by a script it runs rather than by its "-v" banner.
  fs::path script = base_->path() / "version.php";
  ASSERT_TRUE(files::writeFile(script, "<?php echo PHP_VERSION;"));
  // -n skips php.ini and -q drops the CGI headers, so the output is exactly PHP_VERSION.
  auto ran = platform::runCommand({program, {"-n", "-q", script.string()}, {}, {}, {}});
  ASSERT_TRUE(ran && ran->exitCode == 0);
  ASSERT_FALSE(ran->out.empty());
  EXPECT_EQ(php.Version(v82), ran->out);
  EXPECT_EQ(php.Version(php.For("8.3")), ran->out) << "the same program serves every label";

  // The path-like second label must not make the call fail. Only the pool for "8.2" is checked
  // afterwards.
  ASSERT_TRUE(mgr_->StartPHPPools({"8.2", "../../8.2"}));
  int pool = mgr_->ServicePID("php_8.2");
  EXPECT_TRUE(isProcessAlive(pool));
  EXPECT_TRUE(portAccepts(9082));
  EXPECT_TRUE(printed.contains("✅ [AUTO-START] PHP 8.2 FastCGI Pool active on 127.0.0.1:9082"));
  // The started pool is reported beside the stack's, with the version its program really is.
  auto rows = mgr_->GetServicesStatus();
  // There are five rows now: nginx, php82, php83, mysql and mailpit, with the pools in table
  // order, so 8.2 comes before 8.3. Row IDs drop the underscore and dot of the service keys
  // ("php_8.2" is "php82").
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[1].ID, "php82");
  EXPECT_EQ(rows[1].Name, "PHP 8.2 FastCGI Pool");
  EXPECT_EQ(rows[1].Status, "running");
  EXPECT_EQ(rows[1].PID, pool);
  EXPECT_EQ(rows[1].RuntimeVersion, ran->out);
  EXPECT_EQ(rows[2].ID, "php83");
  EXPECT_EQ(rows[2].RuntimeVersion, ran->out);
  EXPECT_EQ(rows[3].ID, "mysql");
  EXPECT_TRUE(fs::exists(base_->path() / "logs" / "php-8.2.log"));
}

TEST_F(Stack, CreatesAndDropsDatabasesWithAwkwardNames) {
  ASSERT_TRUE(eventually(sqlWorks));
  // The names cover a hyphen, a backtick (quoted as `we``ird`) and an attempted statement break.
  // Each name is created twice to show that creating an existing database succeeds.
  for (const std::string name : {"shop-2", "we`ird", "x`; DROP DATABASE mysql; --"}) {
    ASSERT_TRUE(mgr_->CreateDatabase(name)) << name;
    ASSERT_TRUE(mgr_->CreateDatabase(name)) << "creating an existing database succeeds: " << name;
    auto shown = sql("SHOW DATABASES;");
    ASSERT_TRUE(shown);
    auto lines = strings::split(shown->out, '\n');
    EXPECT_NE(std::find(lines.begin(), lines.end(), name), lines.end()) << shown->out;
    ASSERT_TRUE(mgr_->DropDatabase(name)) << name;
    shown = sql("SHOW DATABASES;");
    lines = strings::split(shown->out, '\n');
    EXPECT_EQ(std::find(lines.begin(), lines.end(), name), lines.end()) << shown->out;
  }
  EXPECT_TRUE(mgr_->DropDatabase("never-created"));
  // mysql.user is still queryable, so the "DROP DATABASE mysql" inside the third name was never
  // run as a statement.
  auto mysqlDb = sql("SELECT COUNT(*) FROM mysql.user;");
  ASSERT_TRUE(mysqlDb);
  EXPECT_EQ(mysqlDb->exitCode, 0);
}

TEST_F(Stack, ReloadNginxRestartsOnlyAfterAPassingTest) {
  ASSERT_TRUE(mgr_->ReloadNginx());
  int good = mgr_->ServicePID("nginx");
  EXPECT_TRUE(eventually([] { return httpStatus() == 404; }));
  fs::path bad = base_->path() / "nginx" / "vhosts" / "broken.conf";
  // An unknown directive makes nginx -t exit with 1, and that exit status is the whole error text
  // expected below.
  ASSERT_TRUE(files::writeFile(bad, "server { listen 80; no_such_directive on; }\n"));
  auto s = mgr_->ReloadNginx();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "nginx configuration test failed: exit status 1");
  // The refused reload leaves the same master alive, still on its old configuration.
  EXPECT_EQ(mgr_->ServicePID("nginx"), good);
  EXPECT_TRUE(isProcessAlive(good));
  // The broken file is removed so that later tests, which share this nginx, can reload.
  fs::remove(bad);
  auto version = mgr_->NginxVersion();
  ASSERT_TRUE(version) << version.error().message;
  // A version such as "1.22.1" has three dot-separated parts.
  EXPECT_EQ(strings::split(*version, '.').size(), 3u) << *version;
}

TEST_F(Stack, ReloadLetsARequestInFlightFinishAndServesTheNewSite) {
  ASSERT_TRUE(mgr_->StartNginx());
  fs::path slow = base_->path() / "sites" / "slow", other = base_->path() / "sites" / "other";
  ASSERT_TRUE(files::makeDirs(slow) && files::makeDirs(other));
  ASSERT_TRUE(files::writeFile(slow / "slow.php",
                               "<?php touch(__DIR__ . '/started'); sleep(3); echo 'finished';"));
  ASSERT_TRUE(files::writeFile(other / "index.html", "other site"));
  fs::path vhosts = base_->path() / "nginx" / "vhosts";
  ASSERT_TRUE(files::writeFile(vhosts / "slow.test.conf", plainVHost("slow.test", slow)));
  ASSERT_TRUE(mgr_->ReloadNginx());
  // slow.php needs the default pool, which an earlier test may have had restarted by the watchdog.
  ASSERT_TRUE(eventually([] { return portAccepts(9083); }));
  int master = mgr_->ServicePID("nginx");

  std::pair<int, std::string> longRequest;
  // A 30-second read timeout covers the three-second sleep plus the reload.
  std::thread client([&] { longRequest = get("slow.test", "/slow.php", 30); });
  bool started = eventually([&] { return fs::exists(slow / "started"); });
  // The reload is only attempted once PHP has really started the long request, which the file
  // touched by slow.php shows. Otherwise the request would not be in flight during the reload.
  if (started) {
    ASSERT_TRUE(files::writeFile(vhosts / "other.test.conf", plainVHost("other.test", other)));
    auto reloaded = mgr_->ReloadNginx();
    EXPECT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(get("other.test", "/index.html"), std::make_pair(200, std::string("other site")))
        << "the new site answers as soon as the reload returns";
  }
  // The thread is joined before any ASSERT can return from the test, because destroying a joinable
  // std::thread calls std::terminate.
  client.join();
  ASSERT_TRUE(started) << "the long request never reached PHP";
  // The long request finishing with 200 shows that the old worker was allowed to complete it
  // across the reload.
  EXPECT_EQ(longRequest, std::make_pair(200, std::string("finished")));
  EXPECT_EQ(mgr_->ServicePID("nginx"), master) << "a reload keeps the running master";
  fs::remove(vhosts / "slow.test.conf");
  fs::remove(vhosts / "other.test.conf");
}

// Right after a start a worker may still be coming up; it belongs to the old configuration as
// much as one that serves, so no connection may reach the old configuration once a reload returns.
TEST_F(Stack, AReloadRightAfterAStartServesTheNewSiteOnEveryConnection) {
  fs::path fresh = base_->path() / "sites" / "fresh";
  ASSERT_TRUE(files::makeDirs(fresh));
  ASSERT_TRUE(files::writeFile(fresh / "index.html", "fresh site"));
  fs::path vhost = base_->path() / "nginx" / "vhosts" / "fresh.test.conf";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Removing the vhost before StartNginx means the fresh nginx starts without it, so the reload
    // right after must be the thing that brings it in.
    fs::remove(vhost);
    ASSERT_TRUE(mgr_->StartNginx());
    ASSERT_TRUE(files::writeFile(vhost, plainVHost("fresh.test", fresh)));
    ASSERT_TRUE(mgr_->ReloadNginx());
    // All eight connections must reach the new site. A single one answered by a still-starting old
    // worker would fail the round.
    for (int i = 0; i < 8; ++i)
      ASSERT_EQ(get("fresh.test", "/index.html"), std::make_pair(200, std::string("fresh site")))
          << "connection " << i;
  }
  fs::remove(vhost);
}

TEST_F(Stack, ARefusedVHostIsSetAsideAndTheOthersKeepServing) {
  ASSERT_TRUE(mgr_->StartNginx());
  fs::path good = base_->path() / "sites" / "good";
  ASSERT_TRUE(files::makeDirs(good));
  ASSERT_TRUE(files::writeFile(good / "index.html", "good site"));
  fs::path vhosts = base_->path() / "nginx" / "vhosts";
  ASSERT_TRUE(files::writeFile(vhosts / "good.test.conf", plainVHost("good.test", good)));
  ASSERT_TRUE(mgr_->ApplyVHost(vhosts / "good.test.conf"));
  ASSERT_EQ(get("good.test", "/index.html").first, 200);
  int master = mgr_->ServicePID("nginx");

  const std::string broken = refusedVHost("broken.test", base_->path());
  struct Case {
    std::string name;
    std::function<Status(const fs::path&)> apply;
  };
  // The same broken vhost is tried two ways: applied as a new site, where the error is returned,
  // and picked up by a plain start, which succeeds after setting it aside with a warning.
  const std::vector<Case> cases = {
      {"creation", [](const fs::path& v) { return mgr_->ApplyVHost(v); }},
      {"start", [](const fs::path&) { return mgr_->StartNginx(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path bad = vhosts / ("broken-" + c.name + ".test.conf");
    // The aside name is the file name plus ".invalid", so "broken-start.test.conf" becomes
    // "broken-start.test.conf.invalid".
    fs::path aside = vhosts / ("broken-" + c.name + ".test.conf.invalid");
    ASSERT_TRUE(files::writeFile(bad, broken));
    Status s = c.apply(bad);
    if (c.name == "creation") {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().message, "nginx configuration test failed: exit status 1");
      EXPECT_EQ(mgr_->ServicePID("nginx"), master) << "nginx keeps its configuration";
    } else {
      EXPECT_TRUE(s) << s.error().message;
      EXPECT_TRUE(
          printed.contains("⚠️  [NGINX] broken-start.test.conf fails nginx's "
                           "configuration test; set aside as "
                           "broken-start.test.conf.invalid"));
    }
    EXPECT_FALSE(fs::exists(bad));
    // The set-aside file keeps the exact text that was refused.
    EXPECT_EQ(files::readFile(aside).value_or(""), broken) << "kept for inspection";
    EXPECT_TRUE(isProcessAlive(mgr_->ServicePID("nginx")));
    // In both cases the good site keeps serving its content.
    EXPECT_EQ(get("good.test", "/index.html"), std::make_pair(200, std::string("good site")));
    EXPECT_TRUE(mgr_->ReloadNginx()) << "later reloads go on without it";
    fs::remove(aside);
  }
  fs::remove(vhosts / "good.test.conf");
}

// A vhost nginx refuses, written since its last reload (by hand, or by another program), is
// what gets set aside when a new site is applied: the new site is served, not taken for it.
TEST_F(Stack, AVHostBrokenSinceTheLastReloadIsSetAsideRatherThanTheNewSite) {
  ASSERT_TRUE(mgr_->StartNginx());
  const fs::path vhosts = base_->path() / "nginx" / "vhosts";
  const std::string broken = refusedVHost("hand.test", base_->path());
  // The broken file is written before the new site, so both are new to nginx when ApplyVHost runs.
  ASSERT_TRUE(files::writeFile(vhosts / "hand.test.conf", broken));
  fs::path late = base_->path() / "sites" / "late";
  ASSERT_TRUE(files::makeDirs(late));
  ASSERT_TRUE(files::writeFile(late / "index.html", "late site"));
  ASSERT_TRUE(files::writeFile(vhosts / "late.test.conf", plainVHost("late.test", late)));

  Status s = mgr_->ApplyVHost(vhosts / "late.test.conf");
  EXPECT_TRUE(s) << s.error().message;
  EXPECT_TRUE(fs::exists(vhosts / "late.test.conf"));
  EXPECT_FALSE(fs::exists(vhosts / "late.test.conf.invalid"));
  // The earlier broken vhost is the one renamed, and the newly applied late.test.conf is served.
  EXPECT_FALSE(fs::exists(vhosts / "hand.test.conf"));
  EXPECT_EQ(files::readFile(vhosts / "hand.test.conf.invalid").value_or(""), broken);
  EXPECT_TRUE(printed.contains(
      "⚠️  [NGINX] hand.test.conf fails nginx's configuration test; set aside as "
      "hand.test.conf.invalid"));
  EXPECT_EQ(get("late.test", "/index.html"), std::make_pair(200, std::string("late site")));
  fs::remove(vhosts / "hand.test.conf.invalid");
  fs::remove(vhosts / "late.test.conf");
}

TEST_F(Stack, StopAllStopsEverything) {
  mgr_->StopAll();
  // Every row reads "stopped" and every recorded pid is dead, so none is left to the watchdog.
  for (const auto& s : mgr_->GetServicesStatus()) EXPECT_EQ(s.Status, "stopped") << s.ID;
  for (const char* key : {"nginx", "php_8.3", "mysql", "mailpit"})
    EXPECT_FALSE(isProcessAlive(mgr_->ServicePID(key))) << key;
  EXPECT_TRUE(eventually([] { return httpStatus() == -1 && !portAccepts(9083); }));
  // 1025 and 8025 are the catcher's SMTP and HTTP ports, checked closed as well.
  EXPECT_TRUE(eventually([] { return !portAccepts(1025) && !portAccepts(8025); }));
}

TEST_F(Stack, KillingTheServerEndsMySQLButNotNginxOrThePool) {
  // The suite's own stack is stopped first so the helper's stack can take the ports.
  mgr_->StopAll();
  fs::path out = base_->path() / "helper.out";
  auto helper =
      platform::startProcess({TAVRIK_DEATH_HELPER, {base_->path().string()}}, {out, out, true});
  ASSERT_TRUE(helper) << helper.error().message;
  ASSERT_TRUE(eventually([&] {
    return files::readFile(out).value_or("").find("ready") != std::string::npos;
  })) << files::readFile(out).value_or("");
  std::map<std::string, int> pids;
  for (const auto& line : strings::split(*files::readFile(out), '\n')) {
    auto parts = strings::split(line, ' ');
    if (parts.size() == 2) pids[parts[0]] = std::stoi(parts[1]);
  }
  // The "pid" line is the helper's own pid, and must match the process just started.
  ASSERT_EQ(pids["pid"], *helper);
  for (const char* k : {"mysql", "nginx", "php"}) ASSERT_TRUE(isProcessAlive(pids[k])) << k;

  // Killing the helper must take MySQL down with it. nginx and the pool survive as leftovers after
  // half a second.
  ASSERT_TRUE(platform::killProcess(*helper));
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(pids["mysql"]); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(isProcessAlive(pids["nginx"]));
  EXPECT_TRUE(isProcessAlive(pids["php"]));

  // The next start ends what the killed server left, and supervises what it starts itself.
  auto sup = NewJobSupervisor();
  ASSERT_TRUE(sup);
  ServiceOptions opts;
  opts.print = [](std::string_view line) { printed.add(line); };
  opts.watchdogInterval = std::chrono::milliseconds(50);
  // A new manager on the same base directory, with ticks every 50 ms, ends those leftovers in its
  // first StartAll before starting its own.
  auto next = NewServiceManager(base_->path().string(), *sup, opts);
  next->StartAll();
  EXPECT_FALSE(isProcessAlive(pids["nginx"]));
  EXPECT_FALSE(isProcessAlive(pids["php"]));
  int pool = next->ServicePID("php_8.3");
  EXPECT_TRUE(isProcessAlive(pool));
  EXPECT_TRUE(portAccepts(9083));
  EXPECT_EQ(httpStatus(), 404);
  // Several watchdog ticks later the same pool still serves: nothing failed on a taken port.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(next->ServicePID("php_8.3"), pool);
  EXPECT_TRUE(isProcessAlive(pool));
  next->StopAll();
  (*sup)->Close();
  // Killing the leftover trees keeps the survivors from outliving the test should the new manager
  // not have ended them.
  platform::killProcessTree(pids["nginx"]);
  platform::killProcessTree(pids["php"]);
}

// The reload by nginx's own control command, the way of a system that shows no process titles:
// a new site answers as soon as the reload returns, a withdrawn one no longer does, a refused
// vhost is set aside, and nginx is never restarted: its master stays the one it wrote down.
TEST(CommandReload, ServesAndWithdrawsSitesWithTheSameMaster) {
  // The space in the directory name exercises path quoting in the generated configuration and
  // commands.
  TempDir base("cmd reload");
  ServiceOptions opts;
  opts.print = [](std::string_view line) { printed.add(line); };
  opts.watchdog = false;
  // Forcing the control-command reload tests that way on any platform.
  opts.nginxReload = platform::ReloadWay::kCommand;
  auto mgr = NewServiceManager(base.path().string(), nullptr, opts);
  ASSERT_TRUE(mgr->StartNginx());
  const int master = mgr->ServicePID("nginx");
  const fs::path pidFile = base.path() / "nginx" / "logs" / "nginx.pid";
  // nginx writes its pid file a little after starting, so the test waits until it names the
  // recorded master.
  ASSERT_TRUE(eventually([&] {
    return strings::trim(files::readFile(pidFile).value_or("")) == std::to_string(master);
  }));
  auto sameMaster = [&] {
    EXPECT_EQ(mgr->ServicePID("nginx"), master);
    EXPECT_TRUE(isProcessAlive(master));
    EXPECT_EQ(strings::trim(files::readFile(pidFile).value_or("")), std::to_string(master));
  };

  const fs::path vhosts = base.path() / "nginx" / "vhosts";
  for (const std::string name : {"one", "two"}) {
    SCOPED_TRACE(name);
    const fs::path site = base.path() / "sites" / name;
    ASSERT_TRUE(files::makeDirs(site));
    ASSERT_TRUE(files::writeFile(site / "index.html", name + " site"));
    const fs::path vhost = vhosts / (name + ".test.conf");
    ASSERT_TRUE(files::writeFile(vhost, plainVHost(name + ".test", site)));
    auto applied = mgr->ApplyVHost(vhost);
    ASSERT_TRUE(applied) << applied.error().message;
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(get(name + ".test", "/index.html"), std::make_pair(200, name + " site"))
          << "connection " << i;
    sameMaster();
  }

  const fs::path broken = vhosts / "broken.test.conf";
  // An unknown directive fails the test of this vhost on its own, so the error is returned and the
  // file is set aside.
  ASSERT_TRUE(files::writeFile(broken, "server { listen 127.0.0.1:80; no_such_directive on; }\n"));
  auto refused = mgr->ApplyVHost(broken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "nginx configuration test failed: exit status 1");
  EXPECT_TRUE(fs::exists(vhosts / "broken.test.conf.invalid"));
  sameMaster();

  // The file is removed first, as WithdrawVHost expects a vhost that is already gone.
  ASSERT_TRUE(fs::remove(vhosts / "one.test.conf"));
  auto withdrawn = mgr->WithdrawVHost(vhosts / "one.test.conf");
  ASSERT_TRUE(withdrawn) << withdrawn.error().message;
  for (int i = 0; i < 4; ++i) {
    // The withdrawn name now falls to the server for unclaimed names, hence 404, while two.test
    // keeps serving.
    EXPECT_EQ(get("one.test", "/index.html").first, 404) << "connection " << i;
    EXPECT_EQ(get("two.test", "/index.html"), std::make_pair(200, std::string("two site")));
  }
  sameMaster();
  mgr->StopAll();
  // After StopAll nothing must answer on port 80 any more.
  EXPECT_TRUE(eventually([] { return httpStatus() == -1; }));
}

// The first start on an empty base directory, with a watchdog that ticks while the data
// directory is still being initialised: no second server may race the initialisation.
TEST(FirstStart, WatchdogWaitsForTheDataDirectoryToBeInitialised) {
  TempDir base("first");
  auto sup = NewJobSupervisor();
  ASSERT_TRUE(sup);
  ServiceOptions opts;
  opts.print = [](std::string_view line) { printed.add(line); };
  // A 5 ms interval makes the watchdog tick many times while the data directory is still being
  // initialised.
  opts.watchdogInterval = std::chrono::milliseconds(5);
  auto mgr = NewServiceManager(base.path().string(), *sup, opts);
  mgr->StartAll();
  EXPECT_TRUE(eventually(sqlWorks));
  std::string log = files::readFile(base.path() / "logs" / "mysql.log").value_or("");
  // This message in the MySQL log would mean a second server had opened the same data directory
  // during initialisation.
  EXPECT_EQ(log.find("Can't lock aria control file"), std::string::npos) << log;
  mgr->StopAll();
  (*sup)->Close();
}
