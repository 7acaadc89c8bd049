#include "platform/desktop.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::eventually;
using tavrik::testing::TempDir;

namespace {

TEST(DesktopWindows, ExplorerAndPowerShellConsoleCommands) {
  // The site folder holds a single quote, so one run checks both outputs: explorer gets the raw
  // path, and the PowerShell text gets the quote doubled.
  platform::SiteConsole c{"C:\\Users\\O'Neil\\shop", "shop", "C:\\TavrikServer\\php",
                          "C:\\TavrikServer\\bin"};
  auto explorer = platform::explorerCommand(c.siteDir);
  EXPECT_EQ(explorer.program, "explorer.exe");
  EXPECT_EQ(explorer.args, std::vector<std::string>{"C:\\Users\\O'Neil\\shop"});

  // The whole script is one argument after -Command, and the Composer folder comes third on PATH
  // although SiteConsole has no field for it.
  auto console = platform::windowsConsoleCommand(c);
  EXPECT_EQ(console.program, "cmd.exe");
  EXPECT_EQ(console.args,
            (std::vector<std::string>{
                "/c", "start", "powershell.exe", "-NoExit", "-Command",
                "$env:PATH = 'C:\\TavrikServer\\php;C:\\TavrikServer\\bin;"
                "C:\\ProgramData\\ComposerSetup\\bin;' + $env:PATH; "
                "$env:PHPRC = 'C:\\TavrikServer\\php'; "
                "Set-Location -Path 'C:\\Users\\O''Neil\\shop'; "
                "Write-Host '🚀 Tavrik Server Terminal: shop' -ForegroundColor Cyan; "
                "Write-Host 'PHP & Composer active in session.' -ForegroundColor Gray"}));

  // Quotes in every value are doubled, the site name's too.
  c.siteName = "it's";
  // The PHP folder appears twice in the script, in PATH and in PHPRC, so both places must show the
  // quote doubled.
  c.phpDir = "C:\\a'b\\php";
  const std::string script = platform::powerShellConsoleScript(c);
  EXPECT_NE(script.find("$env:PATH = 'C:\\a''b\\php;"), std::string::npos) << script;
  EXPECT_NE(script.find("$env:PHPRC = 'C:\\a''b\\php';"), std::string::npos) << script;
  EXPECT_NE(script.find("'🚀 Tavrik Server Terminal: it''s'"), std::string::npos) << script;
}

// Puts recording stand-ins for the desktop programs first on PATH for one test.
class DesktopPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    oldPath_ = platform::environmentValue("PATH");
    fs::create_directories(bin_);
    fs::create_directories(rec_);
    ::setenv("PATH", (bin_.string() + ":" + oldPath_).c_str(), 1);
    ::setenv("TAVRIK_TEST_RECORD", rec_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", oldPath_.c_str(), 1);
    ::unsetenv("TAVRIK_TEST_RECORD");
  }

  // A stand-in that records its arguments (NUL-separated), folder, PATH and PHPRC into
  // <record>/<name>.*, then runs `then`.
  void standIn(const std::string& name, const std::string& then = "") {
    // The record prefix comes from TAVRIK_TEST_RECORD when the script runs, so detached children
    // that inherit the environment still find it. ${PHPRC-unset} writes "unset" only when PHPRC is
    // absent, which tells absent apart from empty. `then` runs after the recording, so an early
    // exit still leaves a record.
    const std::string script =
        "#!/bin/sh\n"
        "r=\"$TAVRIK_TEST_RECORD/" +
        name +
        "\"\n"
        "printf '%s\\0' \"$@\" > \"$r.args\"\n"
        "pwd > \"$r.pwd\"\n"
        "printf '%s' \"$PATH\" > \"$r.path\"\n"
        "printf '%s' \"${PHPRC-unset}\" > \"$r.phprc\"\n" +
        then;
    ASSERT_TRUE(files::writeFile(bin_ / name, script, fs::perms(0755)));
  }
  std::string recorded(const std::string& file) {
    std::string text;
    eventually([&] {
      auto r = files::readFile(rec_ / file);
      if (r) text = *r;
      return r.has_value() && !text.empty();
    });
    return text;
  }
  std::vector<std::string> recordedArgs(const std::string& name) {
    // Each argument is followed by a NUL, so arguments with spaces or quotes survive. For example
    // "a\0b\0" splits into a, b and a trailing empty piece.
    std::vector<std::string> args = strings::split(recorded(name + ".args"), '\0');
    if (!args.empty()) args.pop_back();  // after the last NUL
    return args;
  }

  // TempDir must be declared first, because members are initialised in declaration order and bin_,
  // rec_ and site_ are built from it.
  TempDir tmp_{"desktop"};
  fs::path bin_ = tmp_.path() / "stand-ins";
  fs::path rec_ = tmp_.path() / "record";
  std::string oldPath_;
  // A site folder with a single quote and a space in its path.
  fs::path site_ = tmp_.path() / "O'Neil sites" / "shop";
};

TEST_F(DesktopPosix, OpenFolderStartsXdgOpenWithThePath) {
  standIn("xdg-open");
  fs::create_directories(site_);
  ASSERT_TRUE(platform::openFolder(site_));
  // The path holds a space and a quote, yet it must reach xdg-open as one argument.
  EXPECT_EQ(recordedArgs("xdg-open"), std::vector<std::string>{site_.string()});
}

// Without a desktop to open it on, xdg-open gives up at once: the folder was not opened.
TEST_F(DesktopPosix, AnOpenerThatGivesUpIsAFailure) {
  standIn("xdg-open", "exit 3\n");
  fs::create_directories(site_);
  Status st = platform::openFolder(site_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "xdg-open ended at once with exit status 3");
}

TEST_F(DesktopPosix, ConsoleRunsTheUsersShellInTheSiteWithTheStackFirstOnPath) {
  // The terminal runs what follows -e with a recording shell in place of the user's.
  standIn("x-terminal-emulator",
          "shift\nSHELL=\"$TAVRIK_TEST_RECORD/../stand-ins/user-shell\" \"$@\" > \"$r.out\"\n");
  standIn("user-shell");
  fs::create_directories(site_);
  const fs::path php = tmp_.path() / "base dir" / "php";
  const fs::path tool = tmp_.path() / "base dir" / "bin";
  platform::SiteConsole c{site_, "shop", php, tool};
  ASSERT_TRUE(platform::openSiteConsole(c));

  // "sh" becomes $0 of the script, so the site, PHP, tool and the two greeting lines land in $1 to
  // $5.
  EXPECT_EQ(
      recordedArgs("x-terminal-emulator"),
      (std::vector<std::string>{
          "-e", "/bin/sh", "-c", platform::kPosixConsoleScript, "sh", site_.string(), php.string(),
          tool.string(), "🚀 Tavrik Server Terminal: shop", "PHP & Composer active in session."}));
  // The inherited PATH already starts with bin_ from SetUp, and the PHP and tool folders go in
  // front of it.
  const std::string path =
      php.string() + ":" + tool.string() + ":" + bin_.string() + ":" + oldPath_;
  EXPECT_EQ(recorded("x-terminal-emulator.pwd"), site_.string() + "\n");
  EXPECT_EQ(recorded("x-terminal-emulator.path"), path);
  EXPECT_EQ(recorded("x-terminal-emulator.phprc"), php.string());
  // The shell starts in the site with the same search path (not extended twice) and PHPRC.
  EXPECT_EQ(recorded("user-shell.pwd"), site_.string() + "\n");
  // The same PATH here shows that the script does not prepend the folders a second time on top of
  // what the terminal inherited.
  EXPECT_EQ(recorded("user-shell.path"), path);
  EXPECT_EQ(recorded("user-shell.phprc"), php.string());
  // The greeting is printed in cyan (36) and the ready line in grey (90), and each line is
  // followed by a reset (0).
  EXPECT_EQ(recorded("x-terminal-emulator.out"),
            "\033[36m🚀 Tavrik Server Terminal: shop\033[0m\n"
            "\033[90mPHP & Composer active in session.\033[0m\n");
}

TEST_F(DesktopPosix, ConsoleFallsBackToXdgTerminalExec) {
  if (!platform::lookPath("x-terminal-emulator").empty())
    GTEST_SKIP() << "this machine has a real x-terminal-emulator";
  standIn("xdg-terminal-exec");
  fs::create_directories(site_);
  ASSERT_TRUE(platform::openSiteConsole({site_, "shop", "/php", "/bin"}));
  auto args = recordedArgs("xdg-terminal-exec");
  // Nine arguments: unlike x-terminal-emulator, xdg-terminal-exec gets no "-e". Index 4 is
  // therefore $1, the site folder, after /bin/sh, -c, the script and sh.
  ASSERT_EQ(args.size(), 9u);
  EXPECT_EQ(args[0], "/bin/sh");
  EXPECT_EQ(args[4], site_.string());
}

TEST_F(DesktopPosix, MissingProgramIsTheStartError) {
  fs::create_directories(site_);
  bool checked = false;
  if (platform::lookPath("xdg-open").empty()) {
    auto folder = platform::openFolder(site_);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "exec xdg-open: executable file not found in $PATH");
    checked = true;
  }
  // With neither terminal found, openSiteConsole still tries x-terminal-emulator, so the error
  // names that program.
  if (platform::lookPath("x-terminal-emulator").empty() &&
      platform::lookPath("xdg-terminal-exec").empty()) {
    auto console = platform::openSiteConsole({site_, "shop", "/php", "/bin"});
    ASSERT_FALSE(console);
    EXPECT_EQ(console.error().message,
              "exec x-terminal-emulator: executable file not found in $PATH");
    checked = true;
  }
  // The test skips only when neither case could be checked.
  if (!checked) GTEST_SKIP() << "this machine has every desktop program";
}

}  // namespace
