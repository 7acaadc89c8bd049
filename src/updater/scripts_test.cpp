#include "updater/scripts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"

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

}  // namespace
}  // namespace tavrik::updater

namespace tavrik::updater {
namespace {

}  // namespace
}  // namespace tavrik::updater
