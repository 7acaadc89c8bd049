#include "process/services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "process/layout.hpp"
#include "process/services_harness.hpp"
#include "process/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using namespace tavrik::process::testing;
using tavrik::testing::eventually;
using tavrik::testing::TempDir;

TEST(ParseNginxVersion, ReadsTheVersionLine) {
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.22.1\n"), "1.22.1");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.25.3 (Ubuntu)"), "1.25.3");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.27.4\nbuilt by gcc 12.2.0\n"), "1.27.4");
  EXPECT_EQ(parseNginxVersion("something else"), std::nullopt);
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/\n"), std::nullopt);
  EXPECT_EQ(parseNginxVersion(""), std::nullopt);
}

TEST(ServiceManager, MissingProgramsAreReportedAndKeptAsLastErrors) {
  Harness h;
  fs::path base = h.dir.path();
  auto m = h.mgr->StartMySQL();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "mysqld not found in " + (base / "mysql").string());
  auto n = h.mgr->StartNginx();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "nginx not found in " + (base / "nginx").string());
  auto p = h.mgr->StartPHPFastCGI("8.3", 9083);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, "php-cgi not found in " + (base / "php").string());
  EXPECT_TRUE(h.mgr->StartMailpit());  // optional

  auto st = h.mgr->GetServicesStatus();
  ASSERT_EQ(st.size(), 4u);
  struct Want {
    const char *id, *name, *type;
    int64_t port;
    std::string lastError;
  } want[] = {
      {"nginx", "Nginx Web Server", "nginx", 80, n.error().message},
      {"php83", "PHP 8.3 FastCGI Pool", "php", 9083, p.error().message},
      {"mysql", "Native MySQL Database", "mysql", 3306, m.error().message},
      {"mailpit", "Mailpit Local SMTP & Webmail", "mailpit", 8025, ""},
  };
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(st[i].ID, want[i].id);
    EXPECT_EQ(st[i].Name, want[i].name);
    EXPECT_EQ(st[i].Type, want[i].type);
    EXPECT_EQ(st[i].Port, want[i].port);
    EXPECT_EQ(st[i].Status, "stopped");
    EXPECT_EQ(st[i].PID, 0);
    EXPECT_EQ(st[i].LastError, want[i].lastError);
  }
  EXPECT_TRUE(h.printed().empty());
}

TEST(ServiceManager, PoolsOfTwoVersionsAreSeparateAndRestartedByTheWatchdog) {
  Harness h({exitWith(0)}, /*watchdog=*/true);
  fs::path base = h.dir.path();
  // A stand-in for php-cgi that records its arguments and environment, then stays up.
  writeScript(base / "php" / "php-cgi",
              "echo \"$@|$PHP_FCGI_CHILDREN|$PHP_FCGI_MAX_REQUESTS|$PHPRC\" >> \"$PHPRC/calls\"; "
              "exec sleep 60");
  ASSERT_TRUE(h.mgr->StartPHPFastCGI("8.2", 9082));
  ASSERT_TRUE(h.mgr->StartPHPFastCGI("8.3", 9083));
  int p82 = h.mgr->ServicePID("php_8.2"), p83 = h.mgr->ServicePID("php_8.3");
  EXPECT_NE(p82, p83);
  EXPECT_TRUE(h.mgr->StartPHPFastCGI("8.3", 9083));  // alive: nothing new
  EXPECT_EQ(h.mgr->ServicePID("php_8.3"), p83);
  EXPECT_TRUE(fs::exists(base / "php" / "php.ini"));
  auto calls = [&] {
    auto lines =
        strings::split(strings::trim(files::readFile(base / "php" / "calls").value_or("")), '\n');
    std::sort(lines.begin(), lines.end());  // the two pools write in either order
    return lines;
  };
  ASSERT_TRUE(eventually([&] { return calls().size() == 2; }));
  std::string php = base.string() + "/php";
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"-b 127.0.0.1:9082 -c " + php + "/php.ini|8|1000|" + php,
                                      "-b 127.0.0.1:9083 -c " + php + "/php.ini|8|1000|" + php}));

  auto st = h.mgr->GetServicesStatus();
  EXPECT_EQ(st[1].Status, "running");
  EXPECT_EQ(st[1].PID, p83);
  // Read while the child is still between fork and exec, its memory can round to zero.
  EXPECT_TRUE(eventually([&] { return h.mgr->GetServicesStatus()[1].MemoryMB > 0.0; }));

  ASSERT_TRUE(platform::killProcess(p83));  // killed from outside
  ASSERT_TRUE(eventually([&] {
    int now = h.mgr->ServicePID("php_8.3");
    return now != p83 && isProcessAlive(now);
  }));
  EXPECT_EQ(h.mgr->ServicePID("php_8.2"), p82);  // other pools are not watched, nor touched
  auto lines = h.printed();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "✅ [AUTO-START] PHP 8.3 FastCGI Pool active on 127.0.0.1:9083"),
            2);
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "✅ [AUTO-START] PHP 8.2 FastCGI Pool active on 127.0.0.1:9082"),
            1);

  h.mgr->StopAll();
  EXPECT_FALSE(isProcessAlive(h.mgr->ServicePID("php_8.2")));
  EXPECT_FALSE(isProcessAlive(h.mgr->ServicePID("php_8.3")));
  std::this_thread::sleep_for(
      std::chrono::milliseconds(300));  // the paused watchdog starts nothing
  EXPECT_FALSE(isProcessAlive(h.mgr->ServicePID("php_8.3")));
}

TEST(Watchdog, ATickOvertakenByStopAllStartsNothing) {
  // The tick has looked at the pause flag and is about to start the services when StopAll stops
  // everything; a pool it started now would outlive the server.
  Gate tick;
  Harness h({exitWith(0)}, /*watchdog=*/true,
            [&](ServiceOptions& o) { o.onWatchdogTick = [&] { tick.wait(); }; });
  fs::path pools = h.dir.path() / "php" / "pools";
  writeScript(h.dir.path() / "php" / "php-cgi", "echo $$ >> \"$PHPRC/pools\"; exec sleep 60");
  ASSERT_TRUE(tick.reached());
  h.mgr->StopAll();
  tick.release();
  h.mgr.reset();  // joins the watchdog once its tick is over
  auto lines = h.printed();
  EXPECT_EQ(lines, std::vector<std::string>{}) << "started after StopAll";
  if (!lines.empty()) {  // leave no pool behind
    EXPECT_TRUE(eventually([&] { return !pidsIn(pools).empty(); }));
    for (int pid : pidsIn(pools)) platform::killProcessTree(pid);
  }
}

TEST(ServiceManager, StatusAnswersWhileAStartWaitsForItsPort) {
  // Stand-ins that never listen keep their start waiting for the port. A status report must not
  // wait behind it, and already shows the new process. (The nginx case shows nothing when the
  // machine's own port 80 is taken: the wait then ends at once.)
  const int port = freePort();
  ASSERT_GT(port, 0);
  struct Case {
    const char* what;
    const char* program;
    size_t row;
    std::function<Status(ServiceManager&)> start;
  } cases[] = {
      {"pool", "php/php-cgi", 1, [&](ServiceManager& m) { return m.StartPHPFastCGI("8.3", port); }},
      {"nginx", "nginx/nginx", 0, [](ServiceManager& m) { return m.StartNginx(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h({exitWith(0)}, false,
              [](ServiceOptions& o) { o.readyTimeout = std::chrono::minutes(2); });
    fs::path pidFile = h.dir.path() / "started.pid";
    writeScript(h.dir.path() / c.program, "echo $$ > '" + pidFile.string() + "'; exec sleep 120");
    auto start = std::async(std::launch::async, [&] { return c.start(*h.mgr); });
    ASSERT_TRUE(eventually([&] { return pidsIn(pidFile).size() == 1; }));
    int pid = pidsIn(pidFile)[0];
    auto status = std::async(std::launch::async, [&] { return h.mgr->GetServicesStatus(); });
    bool answered = status.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the status report waited for the start";
    ASSERT_TRUE(platform::killProcess(pid));  // ends the wait for the port
    EXPECT_TRUE(start.get());
    auto rows = status.get();
    ASSERT_EQ(rows.size(), 4u);
    if (answered) {
      EXPECT_EQ(rows[c.row].Status, "running");
      EXPECT_EQ(rows[c.row].PID, pid);
    }
  }
}

TEST(ReloadNginx, AFailedTestLeavesNginxAlone) {
  Harness h({exitWith(1, "nginx: [emerg] unknown directive")});
  writeScript(h.dir.path() / "nginx" / "nginx", "exit 0");
  auto s = h.mgr->ReloadNginx();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "nginx configuration test failed: exit status 1");
  ASSERT_EQ(h.runner.commands.size(), 1u);
  fs::path nginx = h.dir.path() / "nginx";
  EXPECT_EQ(h.runner.commands[0].args,
            (std::vector<std::string>{"-p", nginx.string(), "-c",
                                      (nginx / "conf" / "nginx.conf").string(), "-e",
                                      (nginx / "logs" / "error.log").string(), "-t"}));
  EXPECT_EQ(h.mgr->ServicePID("nginx"), 0);
  EXPECT_TRUE(h.printed().empty());
}

TEST(StopAll, WithNothingStartedOnlyAsksNginxToQuit) {
  Harness h;
  writeScript(h.dir.path() / "nginx" / "nginx", "exit 0");
  ASSERT_TRUE(ensureNginxLayout(h.mgr->paths()));
  h.mgr->StopAll();
  ASSERT_EQ(h.runner.commands.size(), 1u);
  auto& args = h.runner.commands[0].args;
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"-s", "quit"}));
}

TEST(NginxVersion, FoundOnceAndCached) {
  Harness h({exitWith(0, "nginx version: nginx/1.22.1\n")});
  writeScript(h.dir.path() / "nginx" / "nginx", "exit 0");
  EXPECT_EQ(h.mgr->NginxVersion().value_or("?"), "1.22.1");
  EXPECT_EQ(h.mgr->NginxVersion().value_or("?"), "1.22.1");
  ASSERT_EQ(h.runner.commands.size(), 1u);
  EXPECT_EQ(h.runner.commands[0].args, (std::vector<std::string>{"-v"}));
}

TEST(Layout, NginxConfigurationStaysInsideTheBaseDirectory) {
  TempDir dir("svc");
  StackPaths paths(dir.path(), false);
  ASSERT_TRUE(ensureNginxLayout(paths));
  ASSERT_TRUE(ensurePhpLayout(paths));
  for (const char* f :
       {"nginx/conf/nginx.conf", "nginx/conf/fastcgi_params", "nginx/conf/mime.types", "nginx/logs",
        "nginx/temp", "nginx/vhosts", "php/php.ini"})
    EXPECT_TRUE(fs::exists(dir.path() / f)) << f;
  std::string conf = *files::readFile(paths.nginxConf);
  EXPECT_NE(conf.find("include " + (dir.path() / "nginx" / "vhosts").string() + "/*.conf;"),
            std::string::npos);
  EXPECT_NE(conf.find("pid " + (dir.path() / "nginx" / "logs").string() + "/nginx.pid;"),
            std::string::npos);
  EXPECT_EQ(conf.find("/var/"), std::string::npos);
  EXPECT_EQ(conf.rfind("user root;\n", 0) == 0, ::geteuid() == 0);
  // An existing file is the user's: never overwritten.
  ASSERT_TRUE(files::writeFile(paths.phpIni, "; mine\n"));
  ASSERT_TRUE(ensurePhpLayout(paths));
  EXPECT_EQ(*files::readFile(paths.phpIni), "; mine\n");
}

TEST(Layout, MySQLDataDirectoryIsInitialisedOnlyWhenEmpty) {
  TempDir dir("svc");
  writeScript(dir.path() / "mysql" / "bin" / "mariadb-install-db", "exit 0");
  StackPaths paths(dir.path(), false);
  FakeRunner fails({exitWith(1, "boom")});
  auto s = ensureMySQLLayout(paths, fails);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to initialise mysql data directory: exit status 1: boom");
  ASSERT_EQ(fails.commands.size(), 1u);
  auto& args = fails.commands[0].args;
  EXPECT_EQ(args[0], "--no-defaults");
  EXPECT_EQ(args[1], "--datadir=" + (dir.path() / "mysql" / "data").string());
  EXPECT_EQ(args[2], "--auth-root-authentication-method=normal");

  ASSERT_TRUE(files::makeDirs(dir.path() / "mysql" / "data" / "mysql"));
  FakeRunner untouched;
  EXPECT_TRUE(ensureMySQLLayout(paths, untouched));
  EXPECT_TRUE(untouched.commands.empty());
}

TEST(JobSupervisor, CloseTwiceAndAttachAfterClose) {
  auto sup = NewJobSupervisor();
  ASSERT_TRUE(sup);
  auto member = (*sup)->AttachCmd({"sleep", {"60"}});
  ASSERT_TRUE(member);
  (*sup)->Close();
  EXPECT_FALSE(isProcessAlive(*member));
  (*sup)->Close();
  auto outside = (*sup)->AttachCmd({"sleep", {"60"}});
  ASSERT_TRUE(outside);
  EXPECT_TRUE(isProcessAlive(*outside));
  platform::killProcessTree(*outside);
}

TEST(JobSupervisor, MissingProgramIsTheStartError) {
  auto sup = NewJobSupervisor();
  ASSERT_TRUE(sup);
  auto r = (*sup)->AttachCmd({"/nonexistent/mysqld", {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "exec /nonexistent/mysqld: no such file or directory");
}

TEST(IsProcessAlive, NonPositiveAndExitedIdsAreNotAlive) {
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
  auto pid = platform::startProcess({"/bin/true", {}});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(*pid); }));
}
