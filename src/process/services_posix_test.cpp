// The service manager with stand-in programs that really run: shell scripts that record their
// process ids and sleep, started, watched and stopped through the manager and the job.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "process/services.hpp"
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

namespace {

// A loopback port that nothing listens on.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

}  // namespace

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

  // Each pool has its row, whatever the order in which they were started.
  auto row = [&](const std::string& id) {
    for (const auto& s : h.mgr->GetServicesStatus())
      if (s.ID == id) return s;
    ADD_FAILURE() << "no status row " << id;
    return domain::Service{};
  };
  EXPECT_EQ(row("php83").Status, "running");
  EXPECT_EQ(row("php83").PID, p83);
  EXPECT_EQ(row("php82").PID, p82);
  // Read while the child is still between fork and exec, its memory can round to zero.
  EXPECT_TRUE(eventually([&] { return row("php83").MemoryMB > 0.0; }));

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
    const char* ended;  // the end of the start's error
  } cases[] = {
      {"pool", "php/php-cgi", 1, [&](ServiceManager& m) { return m.StartPHPFastCGI("8.3", port); },
       "php-cgi ended right after starting; see "},
      {"nginx", "nginx/nginx", 0, [](ServiceManager& m) { return m.StartNginx(); },
       "nginx ended right after starting; see "},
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
    // A program that ends before it serves was not started: the start says so.
    Status started = start.get();
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().message.starts_with(c.ended)) << started.error().message;
    auto rows = status.get();
    ASSERT_EQ(rows.size(), 4u);
    if (answered) {
      EXPECT_EQ(rows[c.row].Status, "running");
      EXPECT_EQ(rows[c.row].PID, pid);
    }
  }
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

TEST(ServiceManager, AForeignLabelStartsOrKeepsTheDefaultPoolOnly) {
  Harness h;
  fs::path base = h.dir.path();
  writeScript(base / "php" / "php-cgi", "echo \"$@\" >> \"$PHPRC/calls\"; exec sleep 60");
  ASSERT_TRUE(h.mgr->StartPHPFastCGI("../../x", 9083));
  int pool = h.mgr->ServicePID("php_8.3");
  ASSERT_GT(pool, 0);
  for (const char* label : {"8.3/../..", "5.6", "", "8.3\n"}) {
    EXPECT_TRUE(h.mgr->StartPHPFastCGI(label, 9083)) << label;
    EXPECT_EQ(h.mgr->ServicePID("php_8.3"), pool) << label << ": alive, nothing new";
  }
  EXPECT_EQ(h.printed(), std::vector<std::string>{
                             "✅ [AUTO-START] PHP 8.3 FastCGI Pool active on 127.0.0.1:9083"});
  std::vector<std::string> logs;
  for (const auto& e : fs::directory_iterator(base / "logs")) logs.push_back(e.path().filename());
  EXPECT_EQ(logs, std::vector<std::string>{"php-8.3.log"});
  EXPECT_EQ(h.mgr->GetServicesStatus()[1].PID, pool);
  h.mgr->StopAll();
  EXPECT_FALSE(isProcessAlive(pool));
}

TEST(ServiceManager, StartPHPPoolsStartsEachServingEntryOnceOnItsPort) {
  Harness h;
  fs::path base = h.dir.path();
  writeScript(base / "php" / "php-cgi", "echo \"$2\" >> \"$PHPRC/calls\"; exec sleep 60");
  ASSERT_TRUE(h.mgr->StartPHPPools({"8.4", "8.2", "../8.4", "8.2"}));
  for (const char* key : {"php_8.2", "php_8.3", "php_8.4"})
    EXPECT_TRUE(isProcessAlive(h.mgr->ServicePID(key))) << key;
  auto calls = [&] {
    auto lines =
        strings::split(strings::trim(files::readFile(base / "php" / "calls").value_or("")), '\n');
    std::sort(lines.begin(), lines.end());  // the pools start side by side
    return lines;
  };
  ASSERT_TRUE(eventually([&] { return calls().size() == 3; })) << calls().size();
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"127.0.0.1:9082", "127.0.0.1:9083", "127.0.0.1:9084"}));
  auto lines = h.printed();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "✅ [AUTO-START] PHP 8.2 FastCGI Pool active on 127.0.0.1:9082",
                       "✅ [AUTO-START] PHP 8.3 FastCGI Pool active on 127.0.0.1:9083",
                       "✅ [AUTO-START] PHP 8.4 FastCGI Pool active on 127.0.0.1:9084"}));
  h.mgr->StopAll();
}

// A listening socket that no process is seen to hold (one whose processes are ending) does not
// refuse a start when it goes within a moment; one that stays does.
TEST(ServiceManager, ASocketOfEndingProcessesIsWaitedFor) {
  const std::string held = "port 9083 is held by another program";
  struct Case {
    int heldLooks;  // how many looks see the socket
    std::string line;
  } cases[] = {
      {3, "✅ [AUTO-START] PHP 8.3 FastCGI Pool active on 127.0.0.1:9083"},
      {1000, "❌ [AUTO-START] PHP 8.3 FastCGI Pool not started: " + held},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heldLooks);
    int looks = 0;
    Harness h({exitWith(0)}, false, [&](ServiceOptions& o) {
      o.portListeners = [&](int port) {
        const bool listening = port == 9083 && looks++ < c.heldLooks;
        return platform::PortListeners{listening, {}};
      };
    });
    writeScript(h.dir.path() / "php" / platform::programFileName("php-cgi"), "sleep 5");
    Status st = h.mgr->StartPHPFastCGI("8.3", 9083);
    EXPECT_EQ(h.printed(), std::vector<std::string>{c.line});
    if (c.heldLooks < 1000) {
      EXPECT_TRUE(st) << st.error().message;
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, held);
    }
    h.mgr->StopAll();
  }
}

// The real client reads back from the option file exactly the password it was given, however
// awkward its characters.
TEST(ClientOptionFile, TheRealClientReadsThePasswordBack) {
  const fs::path client = platform::lookPath("mysql");
  if (client.empty()) GTEST_SKIP() << "no mysql client on the search path";
  TempDir dir("optfile");
  for (const std::string password :
       {"kwpz", "s3cr'et\\", "a\"b # c;d", " pad ", "tab\there", "semi;colon=equals", "\\n"}) {
    const fs::path file = dir.path() / "client.cnf";
    ASSERT_TRUE(files::writeFile(file, clientOptionFile(password), fs::perms(0600)));
    auto out =
        platform::runCommand({client, {"--defaults-file=" + file.string(), "--print-defaults"}});
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_EQ(out->exitCode, 0) << out->combined();
    EXPECT_NE(out->out.find("\n--password=" + password + " \n"), std::string::npos)
        << password << ": " << out->out;
  }
}
