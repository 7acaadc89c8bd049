#include "process/services.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "core/files.hpp"
#include "core/strings.hpp"
#include "process/layout.hpp"
#include "process/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using tavrik::testing::TempDir;

using tavrik::testing::eventually;

namespace {

void writeScript(const fs::path& path, const std::string& body) {
  ASSERT_TRUE(files::makeDirs(path.parent_path()));
  ASSERT_TRUE(files::writeFile(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755)));
}

// Records every command and answers with the scripted outputs in turn (the last one repeats).
class FakeRunner : public platform::Runner {
 public:
  explicit FakeRunner(std::vector<platform::Output> answers = {platform::Output{0, "", ""}})
      : answers_(std::move(answers)) {}
  Result<platform::Output> Run(const platform::Command& cmd) override {
    std::lock_guard lock(mu_);
    commands.push_back(cmd);
    size_t i = std::min(next_++, answers_.size() - 1);
    return answers_[i];
  }
  std::vector<platform::Command> commands;

 private:
  std::mutex mu_;
  std::vector<platform::Output> answers_;
  size_t next_ = 0;
};

platform::Output exitWith(int code, std::string err = "") {
  return platform::Output{code, "", std::move(err)};
}

struct Harness {
  TempDir dir{"svc"};
  FakeRunner runner;
  std::vector<std::string> lines;
  std::mutex linesMu;
  std::unique_ptr<ServiceManager> mgr;

  explicit Harness(std::vector<platform::Output> answers = {exitWith(0)}, bool watchdog = false,
                   const std::function<void(ServiceOptions&)>& adjust = {})
      : runner(std::move(answers)) {
    ServiceOptions o;
    o.runner = &runner;
    o.searchPath = false;
    o.mysqlRootPassword = "s3cr'et\\";
    o.watchdog = watchdog;
    o.watchdogInterval = std::chrono::milliseconds(100);
    o.readyTimeout = std::chrono::milliseconds(0);  // the stand-in programs never listen
    o.print = [this](std::string_view l) {
      std::lock_guard lock(linesMu);
      lines.emplace_back(l);
    };
    if (adjust) adjust(o);
    mgr = NewServiceManager(dir.path().string(), nullptr, o);
  }
  std::vector<std::string> printed() {
    std::lock_guard lock(linesMu);
    return lines;
  }
  void fakeMySQLClient() { writeScript(dir.path() / "mysql" / "bin" / "mysql", "exit 0"); }
};

// Holds a thread at wait() until release(); reached() tells whether one got there.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  bool reached() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return reached_; });
  }
  void release() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// The process ids a stand-in program wrote into `file`, one a line.
std::vector<int> pidsIn(const fs::path& file) {
  std::vector<int> out;
  for (const auto& line : strings::split(files::readFile(file).value_or(""), '\n'))
    if (!strings::trim(line).empty()) out.push_back(std::stoi(line));
  return out;
}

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

std::string envOf(const platform::Command& c, const std::string& key) {
  for (auto& [k, v] : c.env)
    if (k == key) return v;
  return "<unset>";
}

}  // namespace

TEST(QuoteIdentifier, BackticksAroundAndDoubledInside) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"shop", "`shop`"},
               {"shop-2", "`shop-2`"},
               {"a`b", "`a``b`"},
               {"`; DROP", "```; DROP`"},
               {"", "``"}};
  for (const auto& c : cases) EXPECT_EQ(quoteIdentifier(c.in), c.want) << c.in;
}

TEST(CheckDatabaseName, TakesWhatTheServerTakes) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  std::string e64, e65;
  for (int i = 0; i < 64; ++i) e64 += e;
  e65 = e64 + e;
  struct Case {
    std::string name;
    const char* why;  // nullptr: accepted
  } cases[] = {
      {"shop", nullptr},
      {"shop-2 copy", nullptr},
      {std::string(64, 'a'), nullptr},
      {e64, nullptr},
      {"", "the name must not be empty"},
      {std::string(65, 'a'), "longer than 64 characters"},
      {e65, "longer than 64 characters"},
      {"shop ", "the name must not end with a space"},
      {std::string("a\0b", 3), "the name must not contain NUL"},
  };
  for (const auto& c : cases) {
    auto st = CheckDatabaseName(c.name);
    if (!c.why) {
      EXPECT_TRUE(st) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_TRUE(st.error().message.starts_with("invalid database name \""));
      EXPECT_TRUE(st.error().message.ends_with(std::string("\": ") + c.why)) << st.error().message;
    }
  }
}

TEST(EscapeStringLiteral, DoublesQuotesAndBackslashes) {
  EXPECT_EQ(escapeStringLiteral("kwpz"), "kwpz");
  EXPECT_EQ(escapeStringLiteral("it's\\x"), "it''s\\\\x");
}

TEST(ParseNginxVersion, ReadsTheVersionLine) {
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.22.1\n"), "1.22.1");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.25.3 (Ubuntu)"), "1.25.3");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.27.4\nbuilt by gcc 12.2.0\n"), "1.27.4");
  EXPECT_EQ(parseNginxVersion("something else"), std::nullopt);
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/\n"), std::nullopt);
  EXPECT_EQ(parseNginxVersion(""), std::nullopt);
}

TEST(CreateDatabase, SendsTheQuotedStatementWithThePasswordInTheEnvironment) {
  Harness h;
  h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->CreateDatabase("shop`2"));
  ASSERT_EQ(h.runner.commands.size(), 1u);  // mysqld is not installed, so no install tool ran
  const auto& c = h.runner.commands[0];
  EXPECT_EQ(c.program, h.dir.path() / "mysql" / "bin" / "mysql");
  EXPECT_EQ(c.args, (std::vector<std::string>{
                        "--no-defaults", "-h", "127.0.0.1", "-P", "3306", "-u", "root", "-e",
                        "CREATE SCHEMA IF NOT EXISTS `shop``2` CHARACTER SET utf8mb4 "
                        "COLLATE utf8mb4_unicode_ci;"}));
  EXPECT_EQ(envOf(c, "MYSQL_PWD"), "s3cr'et\\");
  for (const auto& a : c.args) EXPECT_EQ(a.find("s3cr"), std::string::npos) << a;
}

TEST(CreateDatabase, GivesUpAfterFiveAttemptsWithTheLastError) {
  Harness h({exitWith(1)});
  h.fakeMySQLClient();
  auto s = h.mgr->CreateDatabase("shop");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 1");
  EXPECT_EQ(h.runner.commands.size(), 5u);
}

TEST(DropDatabase, RunsOnceWithTheQuotedName) {
  Harness h({exitWith(1)});
  h.fakeMySQLClient();
  auto s = h.mgr->DropDatabase("shop-2");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 1");
  ASSERT_EQ(h.runner.commands.size(), 1u);
  EXPECT_EQ(h.runner.commands[0].args.back(), "DROP DATABASE IF EXISTS `shop-2`;");
  EXPECT_EQ(envOf(h.runner.commands[0], "MYSQL_PWD"), "s3cr'et\\");
}

TEST(MySQLAdministration, MissingClient) {
  Harness h;
  auto c = h.mgr->CreateDatabase("shop");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "mysql client not found");
  auto d = h.mgr->DropDatabase("shop");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "mysql client not found");
  EXPECT_TRUE(h.runner.commands.empty());
}

TEST(EnsureMySQLCredentials, SetsThePasswordOnAFreshServerOnce) {
  // configured password refused, empty password accepted, change accepted
  Harness h({exitWith(1), exitWith(0), exitWith(0)});
  h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->EnsureMySQLCredentials());
  ASSERT_EQ(h.runner.commands.size(), 3u);
  EXPECT_EQ(envOf(h.runner.commands[0], "MYSQL_PWD"), "s3cr'et\\");
  EXPECT_EQ(h.runner.commands[0].args.back(), "SELECT 1;");
  EXPECT_EQ(envOf(h.runner.commands[1], "MYSQL_PWD"), "");
  EXPECT_EQ(h.runner.commands[2].input,
            "ALTER USER 'root'@'localhost' IDENTIFIED BY 's3cr''et\\\\'; FLUSH PRIVILEGES;");
  EXPECT_EQ(envOf(h.runner.commands[2], "MYSQL_PWD"), "");
  // The new password is on no command line.
  for (const auto& c : h.runner.commands)
    for (const auto& a : c.args) EXPECT_EQ(a.find("s3cr"), std::string::npos) << a;
  EXPECT_EQ(h.printed(),
            (std::vector<std::string>{
                "🔐 [MYSQL] Root password set; native MySQL now requires authentication"}));
}

TEST(EnsureMySQLCredentials, AcceptedPasswordChangesNothing) {
  Harness h({exitWith(0)});
  h.fakeMySQLClient();
  ASSERT_TRUE(h.mgr->EnsureMySQLCredentials());
  EXPECT_EQ(h.runner.commands.size(), 1u);
  EXPECT_TRUE(h.printed().empty());
}

TEST(EnsureMySQLCredentials, ReturnsTheLastRefusedChange) {
  // Each pass: configured refused, empty accepted, change refused.
  std::vector<platform::Output> script;
  for (int i = 0; i < 6; ++i) script.insert(script.end(), {exitWith(1), exitWith(0), exitWith(2)});
  Harness h(script);
  h.fakeMySQLClient();
  auto s = h.mgr->EnsureMySQLCredentials();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "exit status 2");
  EXPECT_EQ(h.runner.commands.size(), 18u);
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

TEST(MailCatcher, MailpitFirstElseMailDevOnLoopbackElseNone) {
  struct Case {
    const char* what;
    bool mailpit, maildev;
    std::vector<std::string> args;  // empty: no catcher
  };
  TempDir dir("catcher");
  fs::path base = dir.path() / "base", prefix = dir.path() / "maildev";
  std::string store = (base / "mail").string();
  const Case cases[] = {
      {"nothing installed", false, false, {}},
      {"maildev only",
       false,
       true,
       {"--smtp", "1025", "--ip", "127.0.0.1", "--web", "8025", "--web-ip", "127.0.0.1",
        "--mail-directory", store}},
      {"both",
       true,
       true,
       {"--smtp-auth-allow-insecure", "--listen", "127.0.0.1:8025", "--smtp", "127.0.0.1:1025"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir.path(), ec);
    if (c.mailpit) writeScript(base / "bin" / "mailpit", "exit 0");
    if (c.maildev) writeScript(prefix / "node_modules" / ".bin" / "maildev", "exit 0");
    StackPaths paths(base, /*searchPath=*/false);
    paths.mailDevDir = prefix;
    auto catcher = mailCatcher(paths);
    ASSERT_EQ(catcher.has_value(), !c.args.empty());
    if (!catcher) continue;
    EXPECT_EQ(catcher->cmd.program,
              c.mailpit ? base / "bin" / "mailpit" : prefix / "node_modules" / ".bin" / "maildev");
    EXPECT_EQ(catcher->cmd.args, c.args);
    EXPECT_EQ(catcher->cmd.workDir, base);
  }
}

TEST(StartMailpit, TheCatcherIsSupervisedReportedAndNeverRelays) {
  // maildev also reads relay settings from its environment: ours must not make it deliver.
  struct RelayEnvironment {
    RelayEnvironment() {
      ::setenv("MAILDEV_OUTGOING_HOST", "smtp.example.com", 1);
      ::setenv("MAILDEV_AUTO_RELAY", "everyone@example.com", 1);
    }
    ~RelayEnvironment() {
      ::unsetenv("MAILDEV_OUTGOING_HOST");
      ::unsetenv("MAILDEV_AUTO_RELAY");
    }
  } relay;
  TempDir prefix("maildev");
  Harness h({exitWith(0)}, false, [&](ServiceOptions& o) { o.mailDevDir = prefix.path(); });
  fs::path seen = h.dir.path() / "seen";
  writeScript(prefix.path() / "node_modules" / ".bin" / "maildev",
              "echo \"[$MAILDEV_OUTGOING_HOST][$MAILDEV_AUTO_RELAY][$(pwd)]\" >> '" +
                  seen.string() + "'; exec sleep 120");
  ASSERT_TRUE(h.mgr->StartMailpit());
  int pid = h.mgr->ServicePID("mailpit");
  ASSERT_TRUE(h.mgr->StartMailpit());  // alive: nothing new
  EXPECT_EQ(h.mgr->ServicePID("mailpit"), pid);
  EXPECT_EQ(h.printed(), std::vector<std::string>{"✅ [AUTO-START] MailDev Email Inspector active "
                                                  "on http://127.0.0.1:8025 (SMTP :1025)"});
  ASSERT_TRUE(eventually([&] { return files::exists(seen); }));
  EXPECT_EQ(strings::trim(files::readFile(seen).value_or("")),
            "[][][" + h.dir.path().string() + "]");

  domain::Service row;
  ASSERT_TRUE(eventually([&] {
    row = h.mgr->GetServicesStatus()[3];
    return row.MemoryMB > 0.0;
  }));
  EXPECT_EQ(row.ID, "mailpit");
  EXPECT_EQ(row.Status, "running");
  EXPECT_EQ(row.PID, pid);
  EXPECT_GE(row.Uptime, 0);
  EXPECT_EQ(row.Port, 8025);

  ASSERT_TRUE(platform::killProcess(pid));  // killed from outside: reported, not restarted
  row = h.mgr->GetServicesStatus()[3];
  EXPECT_EQ(row.Status, "stopped");
  EXPECT_EQ(row.PID, 0);
  EXPECT_EQ(row.MemoryMB, 0.0);

  ASSERT_TRUE(h.mgr->StartMailpit());  // started again on demand
  int again = h.mgr->ServicePID("mailpit");
  EXPECT_NE(again, pid);
  EXPECT_EQ(h.mgr->GetServicesStatus()[3].Status, "running");
  h.mgr->StopAll();
  EXPECT_FALSE(isProcessAlive(again));
  EXPECT_EQ(h.mgr->GetServicesStatus()[3].Status, "stopped");
}

TEST(StartMailpit, ACatcherLeftByAnEarlierServerIsEndedFirst) {
  // A server that was killed leaves its catcher holding the ports. It runs as "node" with this
  // base directory's mail store on its command line; other node programs are not ours to end.
  TempDir prefix("maildev");
  Harness h({exitWith(0)}, false, [&](ServiceOptions& o) { o.mailDevDir = prefix.path(); });
  writeScript(prefix.path() / "node_modules" / ".bin" / "maildev", "exec sleep 120");
  fs::path node = prefix.path() / "node";
  fs::create_symlink("/bin/sh", node);
  auto nodeNaming = [&](const fs::path& dir) {
    auto pid = platform::startProcess({node, {"-c", "sleep 120", "x", "--mail-directory", dir}});
    EXPECT_TRUE(pid) << pid.error().message;
    return pid.value_or(0);
  };
  fs::path base = h.dir.path();
  int leftover = nodeNaming(base / "mail");
  int siteTool = nodeNaming(base / "sites" / "mail");
  int neighbour = nodeNaming(base / "mailbox");
  // Once exec'd, the kernel knows it by the link's name.
  ASSERT_TRUE(eventually([&] {
    auto comm = files::readFile("/proc/" + std::to_string(leftover) + "/comm");
    return comm && strings::trim(*comm) == "node";
  }));

  ASSERT_TRUE(h.mgr->StartMailpit());
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(leftover); }));
  EXPECT_TRUE(isProcessAlive(siteTool));
  EXPECT_TRUE(isProcessAlive(neighbour));
  EXPECT_TRUE(isProcessAlive(h.mgr->ServicePID("mailpit")));
  for (int pid : {leftover, siteTool, neighbour}) platform::killProcessTree(pid);
  h.mgr->StopAll();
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
