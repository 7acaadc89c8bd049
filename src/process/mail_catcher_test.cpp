/*
 * Tests how the mail catcher is chosen and started: mailCatcher's choice between mailpit under the
 * base directory and maildev under mailDevDir, and the node settings put before a maildev script.
 * Through the services Harness, it also checks how StartMailpit supervises and reports the
 * catcher, clears its relay environment, and ends a catcher that an earlier server left running.
 * The catchers are small shell scripts written with writeScript. The process tests use setenv,
 * /bin/sh and /proc, so they need a POSIX system with procfs.
 */
#include "process/mail_catcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "process/services_harness.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::process;
using namespace tavrik::process::testing;
using tavrik::testing::eventually;
using tavrik::testing::TempDir;

// searchPath is off so only files written here count; when both are installed mailpit wins, and a
// case with empty args expects no catcher.
TEST(MailCatcher, MailpitFirstElseMailDevOnLoopbackElseNone) {
  struct Case {
    const char* what;
    bool mailpit, maildev;
    std::vector<std::string> args;  // empty: no catcher
    std::string title;              // the services list's name for it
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
        "--mail-directory", store},
       "MailDev Local SMTP & Webmail"},
      {"both",
       true,
       true,
       {"--smtp-auth-allow-insecure", "--listen", "127.0.0.1:8025", "--smtp", "127.0.0.1:1025"},
       "Mailpit Local SMTP & Webmail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case starts from an empty temporary directory so that the previous case's scripts
    // cannot change the choice; a failed removal is ignored.
    fs::remove_all(dir.path(), ec);
    if (c.mailpit) writeScript(base / "bin" / "mailpit", "exit 0");
    if (c.maildev) writeScript(prefix / "node_modules" / ".bin" / "maildev", "exit 0");
    StackPaths paths(base, /*searchPath=*/false);
    // Set by hand: without searchPath there is no maildev prefix.
    paths.mailDevDir = prefix;
    auto catcher = mailCatcher(paths);
    ASSERT_EQ(catcher.has_value(), !c.args.empty());
    if (!catcher) continue;
    EXPECT_EQ(catcher->cmd.program,
              c.mailpit ? base / "bin" / "mailpit" : prefix / "node_modules" / ".bin" / "maildev");
    EXPECT_EQ(catcher->cmd.args, c.args);
    EXPECT_EQ(catcher->cmd.workDir, base);
    EXPECT_EQ(catcher->title, c.title);
    // The announced line contains the title's first word followed by " Email Inspector", e.g.
    // "MailDev Email Inspector".
    EXPECT_NE(catcher->line.find(c.title.substr(0, c.title.find(' ')) + " Email Inspector"),
              std::string::npos)
        << catcher->line;
  }
}

// A catcher that node runs is started through node itself, with settings for a program that
// idles: its script comes right after them, then the catcher's own arguments. Any other
// program starts as it is.
TEST(MailCatcher, ANodeCatcherStartsThroughNodeWithIdleSettings) {
  // The script's first line names node, so runByNode sends it through node; the test then fails if
  // node is not on the search path.
  TempDir dir("catcher");
  fs::path base = dir.path() / "base", prefix = dir.path() / "maildev";
  fs::path script = prefix / "node_modules" / ".bin" / "maildev";
  ASSERT_TRUE(files::makeDirs(script.parent_path()));
  ASSERT_TRUE(
      files::writeFile(script, "#!/usr/bin/env node\nrequire('../lib');\n", fs::perms(0755)));
  StackPaths paths(base, /*searchPath=*/false);
  paths.mailDevDir = prefix;
  auto catcher = mailCatcher(paths);
  ASSERT_TRUE(catcher);
  const fs::path node = platform::lookPath("node");
  ASSERT_FALSE(node.empty()) << "node is not installed";
  EXPECT_EQ(catcher->cmd.program, node);
  const std::vector<std::string> want = {"--max-semi-space-size=1",
                                         "--lite-mode",
                                         script.string(),
                                         "--smtp",
                                         "1025",
                                         "--ip",
                                         "127.0.0.1",
                                         "--web",
                                         "8025",
                                         "--web-ip",
                                         "127.0.0.1",
                                         "--mail-directory",
                                         (base / "mail").string()};
  EXPECT_EQ(catcher->cmd.args, want);
  // A maildev catcher left behind shows up under the process name "node".
  EXPECT_EQ(catcher->leftoverImage, "node");
}

// RelayEnvironment sets two relay variables for the whole test and removes them at the end, so the
// script can show that the catcher sees them empty.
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
  // The script records both variables and its working directory, then execs sleep so that it stays
  // alive under the same pid.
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
  // Both variables are empty, and the working directory is the harness's base directory.
  EXPECT_EQ(strings::trim(files::readFile(seen).value_or("")),
            "[][][" + h.dir.path().string() + "]");

  domain::Service row;
  // Row 3 is the catcher's; the wait lasts until its memory has been measured.
  ASSERT_TRUE(eventually([&] {
    row = h.mgr->GetServicesStatus()[3];
    return row.MemoryMB > 0.0;
  }));
  EXPECT_EQ(row.ID, "mailpit");
  // The row keeps the id "mailpit" but shows the title of the program that actually runs.
  EXPECT_EQ(row.Name, "MailDev Local SMTP & Webmail");  // what runs, under the row's usual id
  EXPECT_EQ(row.Status, "running");
  EXPECT_EQ(row.PID, pid);
  EXPECT_GE(row.Uptime, 0);
  EXPECT_EQ(row.Port, 8025);

  // After an outside kill the row shows stopped, pid 0 and no memory; nothing restarts it.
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
  // Linking /bin/sh as "node" makes these processes carry the process name a left-behind maildev
  // has.
  fs::create_symlink("/bin/sh", node);
  auto nodeNaming = [&](const fs::path& dir) {
    // With sh -c, "x" becomes $0 and the rest become positional arguments that sh ignores, so each
    // command line carries "--mail-directory <dir>".
    auto pid = platform::startProcess({node, {"-c", "sleep 120", "x", "--mail-directory", dir}});
    EXPECT_TRUE(pid) << pid.error().message;
    return pid.value_or(0);
  };
  fs::path base = h.dir.path();
  // Only base/mail is this base directory's mail store; base/sites/mail and base/mailbox merely
  // resemble it in part and must be left running.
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
