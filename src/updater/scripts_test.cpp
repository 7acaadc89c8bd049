#include "updater/scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  EXPECT_TRUE(text.ends_with("\n"));
  auto out = strings::split(text, '\n');
  out.pop_back();
  return out;
}

TEST(PsQuote, DoublesInnerQuotes) {
  EXPECT_EQ(psQuote(""), "''");
  EXPECT_EQ(psQuote("C:\\a b"), "'C:\\a b'");
  EXPECT_EQ(psQuote("it's"), "'it''s'");
  EXPECT_EQ(psQuote("''"), "''''''");
}

TEST(PowerShellUpdateScript, AllFlagsOn) {
  auto got = lines(
      powerShellUpdateScript("C:\\TavrikServer\\.update-stage\\", "C:\\TavrikServer", true, true));
  std::vector<std::string> want = {
      "$ErrorActionPreference = 'SilentlyContinue'",
      "Start-Sleep -Seconds 1",
      "Stop-Process -Name tavrikd -Force -ErrorAction SilentlyContinue",
      "Start-Sleep -Milliseconds 600",
      "$Backup = 'C:\\TavrikServer\\backups'",
      "if (-not (Test-Path -LiteralPath $Backup)) { New-Item -ItemType Directory -Path $Backup "
      "-Force | Out-Null }",
      "if (Test-Path -LiteralPath 'C:\\TavrikServer\\tavrikd.exe') { Copy-Item -LiteralPath "
      "'C:\\TavrikServer\\tavrikd.exe' -Destination 'C:\\TavrikServer\\backups\\tavrikd.bak.exe' "
      "-Force }",
      "if (Test-Path -LiteralPath 'C:\\TavrikServer\\launcher.exe') { Copy-Item -LiteralPath "
      "'C:\\TavrikServer\\launcher.exe' -Destination "
      "'C:\\TavrikServer\\backups\\launcher.bak.exe' -Force }",
      "Copy-Item -LiteralPath 'C:\\TavrikServer\\.update-stage\\tavrikd.exe' -Destination "
      "'C:\\TavrikServer\\tavrikd.exe' -Force",
      "Copy-Item -LiteralPath 'C:\\TavrikServer\\.update-stage\\launcher.exe' -Destination "
      "'C:\\TavrikServer\\launcher.exe' -Force",
      "if (Test-Path -LiteralPath 'C:\\TavrikServer\\.update-stage\\ui') {",
      "    Remove-Item -LiteralPath 'C:\\TavrikServer\\ui' -Recurse -Force -ErrorAction "
      "SilentlyContinue",
      "    Copy-Item -LiteralPath 'C:\\TavrikServer\\.update-stage\\ui' -Destination "
      "'C:\\TavrikServer\\ui' -Recurse -Force",
      "}",
      "Remove-Item -LiteralPath 'C:\\TavrikServer\\.update-stage' -Recurse -Force -ErrorAction "
      "SilentlyContinue",
      "Remove-Item -LiteralPath 'C:\\TavrikServer\\run-update.ps1' -Force -ErrorAction "
      "SilentlyContinue",
      "Start-Process -FilePath 'C:\\TavrikServer\\tavrikd.exe' -WorkingDirectory "
      "'C:\\TavrikServer' -WindowStyle Hidden",
  };
  EXPECT_EQ(got, want);
}

TEST(PowerShellUpdateScript, FlagsOffAndABaseWithAQuoteAndABlank) {
  const std::string base = "D:\\O'Brien Tools";
  auto got = lines(powerShellUpdateScript(base + "\\.update-stage", base, false, false));
  ASSERT_EQ(got.size(), 17u);
  EXPECT_EQ(got[4], "$Backup = 'D:\\O''Brien Tools\\backups'");
  EXPECT_EQ(got[8],
            "Copy-Item -LiteralPath 'D:\\O''Brien Tools\\.update-stage\\tavrikd.exe' -Destination "
            "'D:\\O''Brien Tools\\tavrikd.exe' -Force");
  EXPECT_EQ(got[9], "") << "the launcher is only backed up";
  EXPECT_TRUE(got[7].find("'D:\\O''Brien Tools\\backups\\launcher.bak.exe'") != std::string::npos);
  EXPECT_EQ(got[15],
            "Remove-Item -LiteralPath 'D:\\O''Brien Tools\\run-update.ps1' -Force -ErrorAction "
            "SilentlyContinue");
  EXPECT_EQ(got[16], "") << "no restart";
}

TEST(PowerShellRestartScript, FourLinesWithEachPathOneLiteral) {
  EXPECT_EQ(powerShellRestartScript("C:\\It's Mine"),
            "Stop-Process -Name tavrikd -Force -ErrorAction SilentlyContinue\n"
            "Start-Sleep -Milliseconds 800\n"
            "Start-Process -FilePath 'C:\\It''s Mine\\tavrikd.exe' -WorkingDirectory "
            "'C:\\It''s Mine' -WindowStyle Hidden\n"
            "Remove-Item -LiteralPath 'C:\\It''s Mine\\run-restart.ps1' -Force -ErrorAction "
            "SilentlyContinue\n");
}

TEST(DetachedPowerShellArgs, KeepTheScriptPathOneValue) {
  EXPECT_EQ(detachedPowerShellArgs("C:\\It's Mine\\run-update.ps1"),
            (std::vector<std::string>{
                "-NoProfile", "-Command",
                "Start-Process powershell.exe -ArgumentList '-NoProfile -ExecutionPolicy Bypass "
                "-File \"C:\\It''s Mine\\run-update.ps1\"' -WindowStyle Hidden"}));
}

TEST(LauncherCommands, InnerAndOuterTexts) {
  std::string inner = launcherInnerCommand("C:\\TavrikServer\\tavrikd.exe", "C:\\TavrikServer",
                                           "C:\\TavrikServer\\logs\\tavrikd.out.log",
                                           "C:\\TavrikServer\\logs\\tavrikd.err.log");
  EXPECT_EQ(inner,
            "Stop-Process -Name tavrikd, nginx -Force -ErrorAction SilentlyContinue; "
            "Start-Sleep -Milliseconds 500; Start-Process -FilePath "
            "'C:\\TavrikServer\\tavrikd.exe' -WorkingDirectory 'C:\\TavrikServer' "
            "-RedirectStandardOutput 'C:\\TavrikServer\\logs\\tavrikd.out.log' "
            "-RedirectStandardError 'C:\\TavrikServer\\logs\\tavrikd.err.log' -WindowStyle Hidden");
  EXPECT_EQ(launcherOuterCommand("Start-Process -FilePath 'C:\\x'"),
            "Start-Process powershell.exe -ArgumentList '-NoProfile -Command \"Start-Process "
            "-FilePath ''C:\\x''\"' -Verb RunAs -WindowStyle Hidden");
}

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

}  // namespace
}  // namespace tavrik::updater

namespace tavrik::updater {
namespace {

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

}  // namespace
}  // namespace tavrik::updater
