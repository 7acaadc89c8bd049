/*
 * Tests the service manager and the layout helpers against a temporary base directory. Harness
 * builds a manager over that directory with a FakeRunner that records every command and answers
 * with scripted results. standIn puts a program at a path so the manager finds it there. The tests
 * check the lines the manager prints, the status rows and LastError it keeps, and the exact
 * arguments each program receives. The Layout tests call the generators (nginx and PHP
 * configuration, MySQL arguments, data directory set-up) directly, without a manager.
 */
#include "process/services.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/elevation.hpp"
#else
#include <unistd.h>
#endif

#include <filesystem>

#include "core/strings.hpp"
#include "platform/detached.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process_info.hpp"
#include "process/layout.hpp"
#include "process/services_harness.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using namespace tavrik::process::testing;
using tavrik::testing::TempDir;

TEST(ParseNginxVersion, ReadsTheVersionLine) {
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.22.1\n"), "1.22.1");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.25.3 (Ubuntu)"), "1.25.3");
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/1.27.4\nbuilt by gcc 12.2.0\n"), "1.27.4");
  EXPECT_EQ(parseNginxVersion("something else"), std::nullopt);
  EXPECT_EQ(parseNginxVersion("nginx version: nginx/\n"), std::nullopt);
  EXPECT_EQ(parseNginxVersion(""), std::nullopt);
}

// A program of someone else's on one of a service's ports is named, never taken for the
// service: the start is refused once with a line, the status names it, and no MySQL command
// reaches a server that is not ours.
TEST(ServiceManager, AnotherProgramOnAPortIsNamedAndLeftAlone) {
  // The test's own process plays the foreign program, so the expected name and pid are real values
  // the message must reproduce.
  const int self = platform::currentProcessId();
  const std::string me = platform::processImageName(self);
  ASSERT_FALSE(me.empty());
  struct Case {
    int port;
    const char* title;
    // Index into GetServicesStatus, whose rows come in a fixed order: nginx 0, php 1, mysql 2.
    size_t row;
    std::function<Status(ServiceManager&)> start;
  } cases[] = {
      {80, "Nginx Web Server", 0, [](ServiceManager& m) { return m.StartNginx(); }},
      {443, "Nginx Web Server", 0, [](ServiceManager& m) { return m.StartNginx(); }},
      {9083, "PHP 8.3 FastCGI Pool", 1,
       [](ServiceManager& m) { return m.StartPHPFastCGI("8.3", 9083); }},
      {3306, "Native MySQL Database", 2, [](ServiceManager& m) { return m.StartMySQL(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // The options hook replaces the port probe. Only the case's port reports a listener, and that
    // listener is this process. Every other port comes back empty.
    Harness h({exitWith(0)}, false, [&](ServiceOptions& o) {
      o.portListeners = [&](int port) {
        return port == c.port ? platform::PortListeners{true, {self}} : platform::PortListeners{};
      };
    });
    h.fakeMySQLClient();
    standIn(h.dir.path() / "nginx" / "nginx");
    standIn(h.dir.path() / "php" / "php-cgi");
    standIn(h.dir.path() / "mysql" / "bin" / "mysqld");
    const std::string held = "port " + std::to_string(c.port) +
                             " is held by another program: " + me + " (pid " +
                             std::to_string(self) + ")";
    // Two attempts must give the same error, while the check below allows a single printed line: a
    // repeat of the same refusal is not printed again.
    for (int round = 0; round < 2; ++round) {
      Status st = c.start(*h.mgr);
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message, held);
    }
    EXPECT_EQ(h.printed(), (std::vector<std::string>{"❌ [AUTO-START] " + std::string(c.title) +
                                                     " not started: " + held}));
    // The refusal leaves the service stopped with no pid, and the message is kept as LastError.
    auto rows = h.mgr->GetServicesStatus();
    EXPECT_EQ(rows[c.row].Status, "stopped");
    EXPECT_EQ(rows[c.row].PID, 0);
    EXPECT_EQ(rows[c.row].LastError, held);
    // Only a MySQL port needs the extra checks, because database commands would otherwise be sent
    // to whatever holds 3306.
    if (c.port == 3306) {
      const std::string untouched = held +
                                    "; it is not the stack's MySQL server, so nothing "
                                    "was changed on it";
      // Both calls run while the list is built, before the loop. Each must fail with the held
      // message plus the note that the server was not changed.
      for (auto& [what, st] :
           {std::pair<const char*, Status>{"create", h.mgr->CreateDatabase("shop")},
            {"drop", h.mgr->DropDatabase("shop")}}) {
        ASSERT_FALSE(st) << what;
        EXPECT_EQ(st.error().message, untouched) << what;
      }
      // The credential check has its own suffix, saying the root password was not touched.
      Status creds = h.mgr->EnsureMySQLCredentials();
      ASSERT_FALSE(creds);
      EXPECT_EQ(creds.error().message, held + "; its root password was left as it is");
      // Nothing was run against it (asking php-cgi its version is no business of the server's).
      for (const auto& cmd : h.runner.commands)
        EXPECT_EQ(cmd.program.stem(), fs::path("php-cgi")) << cmd.program;
    }
  }
}

TEST(ServiceManager, MissingProgramsAreReportedAndKeptAsLastErrors) {
  Harness h;
  fs::path base = h.dir.path();
  // Each message names the platform's program ("nginx.exe" on Windows) and the folder it is
  // expected in, so that a first start on a fresh installation says what to put where.
  auto missing = [](const char* program, const fs::path& dir) {
    // programFileName adds the platform's executable suffix. The folder is printed as UTF-8 so the
    // message reads the same on every platform.
    return platform::programFileName(program) + " not found in " + platform::pathToUtf8(dir);
  };
  auto m = h.mgr->StartMySQL();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, missing("mysqld", base / "mysql" / "bin"));
  auto n = h.mgr->StartNginx();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, missing("nginx", base / "nginx"));
  auto p = h.mgr->StartPHPFastCGI("8.3", 9083);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message, missing("php-cgi", base / "php"));
  auto c = h.mgr->StartMailpit();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, missing("mailpit", base / "bin"));

  // The rows keep their fixed order (nginx, php83, mysql, mailpit) even though the starts above
  // ran in the order mysql, nginx, php, mailpit.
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
      {"mailpit", "Mailpit Local SMTP & Webmail", "mailpit", 8025, c.error().message},
  };
  // Each row carries its default port (80, 9083, 3306, 8025), is stopped with pid 0, and holds its
  // own start error.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(st[i].ID, want[i].id);
    EXPECT_EQ(st[i].Name, want[i].name);
    EXPECT_EQ(st[i].Type, want[i].type);
    EXPECT_EQ(st[i].Port, want[i].port);
    EXPECT_EQ(st[i].Status, "stopped");
    EXPECT_EQ(st[i].PID, 0);
    EXPECT_EQ(st[i].LastError, want[i].lastError);
  }
  // The start-up lines say the same, once: a second attempt meeting the same gap is not news.
  EXPECT_FALSE(h.mgr->StartNginx());
  // Printed lines follow the order of the attempts, unlike the status rows, and the second nginx
  // failure adds nothing.
  EXPECT_EQ(h.printed(),
            (std::vector<std::string>{
                "❌ [AUTO-START] Native MySQL Database not started: " + want[2].lastError,
                "❌ [AUTO-START] Nginx Web Server not started: " + want[0].lastError,
                "❌ [AUTO-START] PHP 8.3 FastCGI Pool not started: " + want[1].lastError,
                "❌ [AUTO-START] Mailpit Local SMTP & Webmail not started: " + want[3].lastError,
            }));
}

// The first scripted command exits 1. Because the reload stops at the configuration test, that
// test is the only command run.
TEST(ReloadNginx, AFailedTestLeavesNginxAlone) {
  Harness h({exitWith(1, "nginx: [emerg] unknown directive")});
  standIn(h.dir.path() / "nginx" / "nginx");
  auto s = h.mgr->ReloadNginx();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "nginx configuration test failed: exit status 1");
  ASSERT_EQ(h.runner.commands.size(), 1u);
  fs::path nginx = h.dir.path() / "nginx";
  // -p sets the prefix, -c the main configuration and -e the error log, all under the base
  // directory. -t only tests the configuration.
  EXPECT_EQ(h.runner.commands[0].args,
            (std::vector<std::string>{"-p", nginx.string(), "-c",
                                      (nginx / "conf" / "nginx.conf").string(), "-e",
                                      (nginx / "logs" / "error.log").string(), "-t"}));
  // A failed test leaves no pid and prints nothing, so a bad virtual host cannot disturb a running
  // nginx.
  EXPECT_EQ(h.mgr->ServicePID("nginx"), 0);
  EXPECT_TRUE(h.printed().empty());
}

// ensureNginxLayout writes the configuration the quit signal needs. With nothing started, the only
// command is nginx's "-s quit".
TEST(StopAll, WithNothingStartedOnlyAsksNginxToQuit) {
  Harness h;
  standIn(h.dir.path() / "nginx" / "nginx");
  ASSERT_TRUE(ensureNginxLayout(h.mgr->paths()));
  h.mgr->StopAll();
  ASSERT_EQ(h.runner.commands.size(), 1u);
  auto& args = h.runner.commands[0].args;
  EXPECT_EQ(std::vector<std::string>(args.end() - 2, args.end()),
            (std::vector<std::string>{"-s", "quit"}));
}

// The second call is answered from the cache: one "-v" run in total.
TEST(NginxVersion, FoundOnceAndCached) {
  Harness h({exitWith(0, "nginx version: nginx/1.22.1\n")});
  standIn(h.dir.path() / "nginx" / "nginx");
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
  // Forward slashes on Windows too: nginx would read "\n" in "C:\TavrikServer\nginx" as a break.
  EXPECT_NE(
      conf.find("include \"" + (dir.path() / "nginx" / "vhosts").generic_string() + "/*.conf\";"),
      std::string::npos)
      << conf;
  EXPECT_NE(
      conf.find("pid \"" + (dir.path() / "nginx" / "logs").generic_string() + "/nginx.pid\";"),
      std::string::npos);
  EXPECT_NE(conf.find("client_body_temp_path \"" +
                      (dir.path() / "nginx" / "temp").generic_string() + "/client_body\";"),
            std::string::npos);
  // No backslash appears anywhere in the configuration, and no system path such as /var/ does
  // either.
  EXPECT_EQ(conf.find('\\'), std::string::npos);
  EXPECT_EQ(conf.find("/var/"), std::string::npos);
#ifdef _WIN32
  const bool root = platform::isElevated();
#else
  const bool root = ::geteuid() == 0;
#endif
  // The configuration starts with "user root;" exactly when the test runs as root, or elevated on
  // Windows.
  EXPECT_EQ(conf.rfind("user root;\n", 0) == 0, root);
  // nginxWorkerCount must be able to read the generated configuration, because a reload counts
  // workers from it.
  EXPECT_GE(nginxWorkerCount(conf).value_or(0), 1) << "a reload counts the workers it names";
  // An existing file is the user's: never overwritten.
  ASSERT_TRUE(files::writeFile(paths.phpIni, "; mine\n"));
  ASSERT_TRUE(ensurePhpLayout(paths));
  EXPECT_EQ(*files::readFile(paths.phpIni), "; mine\n");
}

TEST(Layout, EveryPathIsQuotedForItsReader) {
  TempDir dir("svc");
  // The base holds a space, an apostrophe and a non-ASCII letter, so each quoted path must survive
  // all three.
  const fs::path base = dir.path() / "My Sites" / fs::path(u8"O'Brien caf\u00e9");
  StackPaths paths(base, false);
  ASSERT_TRUE(ensureNginxLayout(paths));
  ASSERT_TRUE(ensurePhpLayout(paths));
  const std::string shown = base.generic_string();
  const std::string conf = *files::readFile(paths.nginxConf);
  for (const std::string& line :
       {"error_log \"" + shown + "/nginx/logs/error.log\";\n",
        "pid \"" + shown + "/nginx/logs/nginx.pid\";\n",
        "    access_log \"" + shown + "/nginx/logs/access.log\";\n",
        "    client_body_temp_path \"" + shown + "/nginx/temp/client_body\";\n",
        "    proxy_temp_path \"" + shown + "/nginx/temp/proxy\";\n",
        "    fastcgi_temp_path \"" + shown + "/nginx/temp/fastcgi\";\n",
        "    uwsgi_temp_path \"" + shown + "/nginx/temp/uwsgi\";\n",
        "    scgi_temp_path \"" + shown + "/nginx/temp/scgi\";\n",
        "    include \"" + shown + "/nginx/vhosts/*.conf\";\n"})
    EXPECT_NE(conf.find(line), std::string::npos) << line << conf;
  // The default server answers this machine only.
  EXPECT_NE(conf.find("        listen 127.0.0.1:80 default_server;\n"), std::string::npos) << conf;
  const std::string ini = *files::readFile(paths.phpIni);
  // php.ini gets native separators with each backslash doubled inside its quoted value, so C:\x is
  // written C:\\x.
  const std::string log =
      strings::replaceAll((paths.logsDir / "php_errors.log").string(), "\\", "\\\\");
  EXPECT_NE(ini.find("error_log = \"" + log + "\"\n"), std::string::npos) << ini;
}

TEST(Layout, ReadsTheWorkerCountOfAnNginxConfiguration) {
  // No directive means nginx's default of 1. "auto", 0 and a directive without a semicolon give
  // nullopt. A longer directive name that only starts the same is ignored.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"worker_processes 3;\nevents {}\n", 3},
      {"user root;\n  worker_processes\t12 ;\n", 12},
      {"events {}\n", 1},  // nginx's default
      {"worker_processes auto;\n", std::nullopt},
      {"worker_processes 0;\n", std::nullopt},
      {"worker_processes 2\n", std::nullopt},
      {"worker_processes_x 4;\n", 1},
  };
  for (const auto& [conf, want] : cases) EXPECT_EQ(nginxWorkerCount(conf), want) << conf;
}

// A reload starts a worker with the new configuration and ends the old one: one worker, whatever
// the number of cores, keeps that to one process each way.
TEST(Layout, NginxRunsOneWorker) {
  TempDir dir("svc");
  // With no user line and with "user root", the configuration holds exactly one worker.
  for (const char* user : {"", "root"}) {
    auto conf = nginxMainConfig(StackPaths(dir.path(), false), user);
    ASSERT_TRUE(conf) << conf.error().message;
    EXPECT_EQ(nginxWorkerCount(*conf), 1) << *conf;
    EXPECT_NE(conf->find("worker_processes 1;\n"), std::string::npos) << *conf;
  }
}

// The server reads no option file of the machine's, listens on this machine only, and is sized
// for one developer: small caches, no monitoring tables, no pages read back at start.
TEST(Layout, MySQLServerArguments) {
  TempDir dir("svc");
  StackPaths paths(dir.path(), false);
  // The port argument is passed through; 3307 shows it is not fixed at 3306.
  const std::vector<std::string> args = mysqlServerArgs(paths, 3307);
  ASSERT_FALSE(args.empty());
  // mysqld reads --no-defaults only as its first option, so its position is checked.
  EXPECT_EQ(args.front(), "--no-defaults");
  for (const std::string& want :
       {"--datadir=" + paths.mysqlData.string(), std::string("--port=3307"),
        std::string("--bind-address=127.0.0.1"), std::string("--innodb-buffer-pool-size=32M"),
        std::string("--innodb-log-buffer-size=2M"),
        std::string("--innodb-buffer-pool-load-at-startup=OFF"),
        std::string("--performance-schema=OFF")})
    EXPECT_NE(std::find(args.begin(), args.end(), want), args.end()) << want;
  // Exactly one --socket argument may appear.
  EXPECT_EQ(std::count_if(args.begin(), args.end(),
                          [](const std::string& a) { return a.starts_with("--socket="); }),
            1);
}

TEST(Layout, MySQLDataDirectoryIsInitialisedOnlyWhenEmpty) {
  TempDir dir("svc");
  standIn(dir.path() / "mysql" / "bin" / "mariadb-install-db");
  StackPaths paths(dir.path(), false);
  // The only scripted run exits 1 with "boom", and the error appends that output after the exit
  // status.
  FakeRunner fails({exitWith(1, "boom")});
  auto s = ensureMySQLLayout(paths, fails);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "failed to initialise mysql data directory: exit status 1: boom");
  ASSERT_EQ(fails.commands.size(), 1u);
  auto& args = fails.commands[0].args;
  // The PowerShell script kind marks Windows, where the install program gets the data directory
  // alone.
  if (platform::scriptKind() == platform::ScriptKind::kPowerShell) {
    // MariaDB's Windows install program takes none of the Unix script's options.
    EXPECT_EQ(args, std::vector<std::string>{"--datadir=" +
                                             platform::pathToUtf8(dir.path() / "mysql" / "data")});
  } else {
    EXPECT_EQ(args[0], "--no-defaults");
    EXPECT_EQ(args[1], "--datadir=" + (dir.path() / "mysql" / "data").string());
    EXPECT_EQ(args[2], "--auth-root-authentication-method=normal");
  }

  // A "mysql" directory inside data marks it as initialised, so the second call runs nothing.
  ASSERT_TRUE(files::makeDirs(dir.path() / "mysql" / "data" / "mysql"));
  FakeRunner untouched;
  EXPECT_TRUE(ensureMySQLLayout(paths, untouched));
  EXPECT_TRUE(untouched.commands.empty());
}

// A data directory without the server's own database (copied in by hand, or left by another
// server) may hold someone's databases: it is kept aside, named in a line, never removed.
TEST(Layout, ADataDirectoryWithoutSystemTablesIsKeptAsideNotRemoved) {
  TempDir dir("svc");
  standIn(dir.path() / "mysql" / "bin" / "mariadb-install-db");
  StackPaths paths(dir.path(), false);
  // A data directory holding a database but no "mysql" system directory must not be initialised in
  // place.
  ASSERT_TRUE(files::makeDirs(paths.mysqlData / "shop"));
  ASSERT_TRUE(files::writeFile(paths.mysqlData / "shop" / "orders.ibd", "rows"));
  FakeRunner runner;
  std::vector<std::string> notes;
  // The third argument receives the lines to show the user.
  ASSERT_TRUE(ensureMySQLLayout(paths, runner, [&](const std::string& l) { notes.push_back(l); }));
  // One command runs: the fresh initialisation, after the old directory was moved aside.
  ASSERT_EQ(runner.commands.size(), 1u);
  std::vector<fs::path> aside;
  // The old directory is renamed beside data with a "data.aside-" prefix, and its files are kept
  // intact.
  for (const auto& e : fs::directory_iterator(paths.mysqlDir))
    if (e.path().filename().string().starts_with("data.aside-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(*files::readFile(aside[0] / "shop" / "orders.ibd"), "rows");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_NE(notes[0].find(platform::pathToUtf8(aside[0])), std::string::npos) << notes[0];
}

// Oracle MySQL's folder holds the server but no install tool: the server initialises its data
// itself, and a failure leaves nothing of its own behind.
TEST(Layout, AServerWithoutInstallToolInitialisesTheDataItself) {
  TempDir dir("svc");
  const fs::path mysqld = standIn(dir.path() / "mysql" / "bin" / "mysqld");
  StackPaths paths(dir.path(), false);
  // With no install tool present, mysqlInstallDb is empty, which selects the server's own
  // initialisation.
  ASSERT_TRUE(paths.mysqlInstallDb().empty());
  FakeRunner runner({exitWith(1, "[ERROR] no room")});
  // Each run leaves a partial directory behind, to show that a failed initialisation removes the
  // whole data directory.
  runner.onRun = [&](const platform::Command&) {
    EXPECT_TRUE(files::makeDirs(paths.mysqlData / "half-made"));
  };
  auto s = ensureMySQLLayout(paths, runner);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "failed to initialise mysql data directory: exit status 1: [ERROR] no room");
  EXPECT_FALSE(fs::exists(paths.mysqlData));
  ASSERT_EQ(runner.commands.size(), 1u);
  EXPECT_EQ(runner.commands[0].program, mysqld);
  // The arguments must match mysqlInitializeArgs given the same platform and elevation flags. The
  // second of them asks for an initialisation without a root password.
  EXPECT_EQ(runner.commands[0].args,
            mysqlInitializeArgs(paths, mysqld,
                                platform::scriptKind() == platform::ScriptKind::kPowerShell,
                                platform::isElevated()));
  EXPECT_EQ(runner.commands[0].args[1], "--initialize-insecure");

  // With MariaDB's tool beside the server, the tool does it.
  const fs::path tool = standIn(dir.path() / "mysql" / "bin" / "mariadb-install-db");
  FakeRunner second;
  EXPECT_TRUE(ensureMySQLLayout(paths, second));
  ASSERT_EQ(second.commands.size(), 1u);
  EXPECT_EQ(second.commands[0].program, tool);
}
