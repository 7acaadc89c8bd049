// The POSIX shell forms of the update and restart steps, run by the real shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "updater/scripts.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;

TEST(ShQuote, SurvivesTheShell) {
  for (std::string s : {"plain", "a b", "it's", "$HOME `id` \"q\" \\n", "'", ""}) {
    auto out = platform::runCommand({"/bin/sh", {"-c", "printf %s " + shQuote(s)}});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(out->out, s);
  }
}

// The stop lines end the process whose pid the server recorded, and only while it is a tavrikd.
TEST(ShStopServer, StopsTheRecordedServerOnly) {
  tavrik::testing::TempDir tmp("updater-stop");
  const fs::path base = tmp.path() / "it's base";
  ASSERT_TRUE(files::makeDirs(base / "data"));
  const fs::path fake = tmp.path() / "tavrikd";
  fs::copy_file("/bin/sleep", fake);

  auto server = platform::startProcess({fake, {"60"}});
  auto other = platform::startProcess({"/bin/sleep", {"60"}});
  ASSERT_TRUE(server && other);

  // A recorded pid that belongs to another program is left alone.
  ASSERT_TRUE(files::writeFile(serverPidFile(base), std::to_string(*other) + "\n"));
  auto run = platform::runCommand({"/bin/sh", {"-c", shStopServer(base)}});
  ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error().message);
  EXPECT_TRUE(platform::isProcessAlive(*other));

  ASSERT_TRUE(files::writeFile(serverPidFile(base), std::to_string(*server) + "\n"));
  run = platform::runCommand({"/bin/sh", {"-c", shStopServer(base)}});
  ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error().message);
  EXPECT_TRUE(tavrik::testing::eventually([&] { return !platform::isProcessAlive(*server); }));
  EXPECT_TRUE(platform::isProcessAlive(*other));
  platform::killProcess(*other);

  // No record, or garbage in it: nothing to stop, and the lines still succeed.
  for (const char* content : {"", "12; rm -rf /", "abc"}) {
    ASSERT_TRUE(files::writeFile(serverPidFile(base), content));
    run = platform::runCommand({"/bin/sh", {"-c", shStopServer(base)}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0) << content;
  }
}

// The restart script, run for real: the recorded server gets its interrupt and ends, then the
// base's tavrikd starts again for that base, its output in the log files, and the script is gone.
TEST(ShRestartScript, StopsTheRecordedServerAndStartsTheBasesOwn) {
  tavrik::testing::TempDir tmp("updater-restart");
  const fs::path base = tmp.path() / "it's a base";
  ASSERT_TRUE(files::makeDirs(base / "data"));
  const fs::path running = tmp.path() / "tavrikd";
  fs::copy_file("/bin/sleep", running);
  auto old = platform::startProcess({running, {"60"}, {}, {}, {}});
  ASSERT_TRUE(old);
  ASSERT_TRUE(files::writeFile(serverPidFile(base), std::to_string(*old) + "\n"));
  ASSERT_TRUE(files::writeFile(base / "tavrikd",
                               "#!/bin/sh\necho \"started in $(pwd) for $TAVRIK_BASE_DIR\"\n"
                               "echo complaint >&2\n",
                               fs::perms(0755)));
  ASSERT_TRUE(files::writeFile(base / "run-restart.sh", shRestartScript(base), fs::perms(0755)));

  auto run = platform::runCommand({"/bin/sh", {(base / "run-restart.sh").string()}, {}, {}, {}});
  ASSERT_TRUE(run && run->exitCode == 0) << (run ? run->err : run.error().message);
  EXPECT_FALSE(platform::isProcessAlive(*old));
  EXPECT_FALSE(fs::exists(base / "run-restart.sh"));
  EXPECT_TRUE(tavrik::testing::eventually([&] {
    return files::readFile(base / "logs" / "tavrikd.err.log").value_or("") == "complaint\n";
  }));
  EXPECT_EQ(files::readFile(base / "logs" / "tavrikd.out.log").value_or(""),
            "started in " + base.string() + " for " + base.string() + "\n");
}

// A server started from elsewhere (a build folder) comes back from there; a program that is not
// there leaves the running server alone.
TEST(ShRestartScript, StartsTheGivenProgramAndChecksItFirst) {
  tavrik::testing::TempDir tmp("updater-restart-elsewhere");
  const fs::path base = tmp.path() / "base", build = tmp.path() / "it's a build";
  ASSERT_TRUE(files::makeDirs(base / "data"));
  ASSERT_TRUE(files::makeDirs(build));
  const fs::path running = tmp.path() / "tavrikd";
  fs::copy_file("/bin/sleep", running);
  ASSERT_TRUE(
      files::writeFile(build / "tavrikd", "#!/bin/sh\necho \"from the build\"\n", fs::perms(0755)));
  ASSERT_TRUE(files::writeFile(build / "not-a-program", "text", fs::perms(0644)));

  struct Case {
    fs::path server;
    int exitCode;
    bool stopped;
  };
  for (const Case& c : {Case{build / "gone", 1, false}, Case{build / "not-a-program", 1, false},
                        Case{build / "tavrikd", 0, true}}) {
    auto old = platform::startProcess({running, {"60"}, {}, {}, {}});
    ASSERT_TRUE(old);
    ASSERT_TRUE(files::writeFile(serverPidFile(base), std::to_string(*old) + "\n"));
    ASSERT_TRUE(files::writeFile(base / "run-restart.sh", shRestartScript(base, c.server),
                                 fs::perms(0755)));
    auto run = platform::runCommand({"/bin/sh", {(base / "run-restart.sh").string()}, {}, {}, {}});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, c.exitCode) << c.server << run->err;
    EXPECT_EQ(!platform::isProcessAlive(*old), c.stopped) << c.server;
    EXPECT_FALSE(fs::exists(base / "run-restart.sh"));
    if (!c.stopped) {
      EXPECT_EQ(run->err,
                "cannot restart: " + c.server.string() + " is not an executable program\n");
      platform::killProcess(*old);
    }
  }
  EXPECT_TRUE(tavrik::testing::eventually([&] {
    return files::readFile(base / "logs" / "tavrikd.out.log").value_or("") == "from the build\n";
  }));
}

}  // namespace
}  // namespace tavrik::updater
