// The Windows implementation of the platform layer, run for real (under wine on the build
// machine). The test program doubles as the child it starts: with TAVRIK_TEST_CHILD set it does
// one small job and exits before any test runs.

// shellapi.h needs windows.h first.
// clang-format off
#include "platform/win32.hpp"
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/detached.hpp"
#include "platform/elevation.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/interrupt.hpp"
#include "platform/interrupt_windows.hpp"
#include "platform/job.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/process_info.hpp"
#include "platform/process_table.hpp"
#include "platform/win32.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::platform;
using tavrik::testing::eventually;
using tavrik::testing::TempDir;

namespace {

std::vector<std::wstring> ownArguments() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::wstring> out(argv, argv + argc);
  ::LocalFree(argv);
  return out;
}

void writeStdout(const std::string& text) {
  DWORD w = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &w,
              nullptr);
}

// Whether the handle `h` of this process is open on the file `path`.
bool holdsFile(HANDLE h, const std::wstring& path) {
  win32::Handle own(::CreateFileW(path.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  return own && ::GetFileInformationByHandle(h, &a) &&
         ::GetFileInformationByHandle(own.get(), &b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The child's jobs: "env" prints its environment block, one entry a line; "args" prints its raw
// command line and then each argument on a line of its own to standard output, "err" to standard
// error, and exits with 7; "sleep" sleeps for a minute; "stdin" copies its standard input to its
// standard output; "holds <handle> <path> [stay]" prints "holds" when the handle (a number) is
// open in it on the file, else "free", then sleeps for a minute when "stay" is given.
const bool kChild = [] {
  const char* role = std::getenv("TAVRIK_TEST_CHILD");
  if (role == nullptr) return false;
  const std::string r = role;
  if (r == "sleep") {
    ::Sleep(60000);
    std::exit(0);
  }
  if (r == "holds") {
    const std::vector<std::wstring> args = ownArguments();
    if (args.size() < 3) std::exit(2);
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::stoull(args[1])));
    writeStdout(holdsFile(h, args[2]) ? "holds\n" : "free\n");
    if (args.size() > 3 && args[3] == L"stay") ::Sleep(60000);
    std::exit(0);
  }
  if (r == "env") {
    std::string text;
    if (wchar_t* env = ::GetEnvironmentStringsW()) {
      for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) text += win32::toUtf8(e) + "\n";
      ::FreeEnvironmentStringsW(env);
    }
    DWORD w = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &w,
                nullptr);
    std::exit(0);
  }
  if (r == "stdin") {
    char buf[4096];
    DWORD n = 0;
    HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE), out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) {
      DWORD w = 0;
      ::WriteFile(out, buf, n, &w, nullptr);
    }
    std::exit(0);
  }
  const std::vector<std::wstring> args = ownArguments();
  std::string text = win32::toUtf8(::GetCommandLineW()) + "\n";
  for (size_t i = 1; i < args.size(); ++i) text += win32::toUtf8(args[i]) + "\n";
  writeStdout(text);
  DWORD w = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), "err", 3, &w, nullptr);
  std::exit(7);
}();

fs::path self() {
  wchar_t buf[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, buf, 32768);
  return fs::path(std::wstring(buf, n));
}

Command child(const std::string& role, std::vector<std::string> args = {}) {
  Command cmd;
  cmd.program = self();
  cmd.args = std::move(args);
  cmd.env = {{"TAVRIK_TEST_CHILD", role}};
  return cmd;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(WindowsProcess, HiddenChildOutputAndExitCodeAreCaptured) {
  auto out = runCommand(child("args", {"one"}));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->exitCode, 7);
  EXPECT_EQ(out->err, "err");
  ASSERT_EQ(lines(out->out).size(), 2u) << out->out;
  EXPECT_EQ(lines(out->out)[1], "one");
  EXPECT_FALSE(out->timedOut);

  Command echo = child("stdin");
  echo.input = std::string(300000, 'x') + "end";  // more than a pipe holds
  auto copied = runCommand(echo);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(copied->out, echo.input);

  auto missing = runCommand({"C:\\no\\such\\program.exe", {}, {}, {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message.rfind("exec C:\\no\\such\\program.exe: ", 0), 0u)
      << missing.error().message;
}

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  const std::vector<std::string> args = {"plain",
                                         "with blank",
                                         "",
                                         "\"quoted\"",
                                         "trailing\\",
                                         "C:\\dir with blank\\",
                                         "back\\\\\"slash",
                                         "tab\there",
                                         "ünïcödé ✓",
                                         "a'b",
                                         "%PATH%",
                                         "x & y | z"};
  auto out = runCommand(child("args", args));
  ASSERT_TRUE(out) << out.error().message;
  std::vector<std::string> got = lines(out->out);
  ASSERT_EQ(got.size(), args.size() + 1) << out->out;
  EXPECT_EQ(got[0], windowsCommandLine(self(), args));
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(got[i + 1], args[i]) << "argument " << i;
}

// The Windows commands of the desktop launchers and the hosts elevation, handed to a stand-in
// program in place of cmd.exe and powershell.exe (absent here): the stand-in receives exactly the
// command line built for them, and reads back exactly their arguments.
TEST(WindowsProcess, DesktopAndElevationCommandLinesReachTheProgram) {
  SiteConsole console{"C:\\Users\\O'Neil\\my shop", "shop", "C:\\TavrikServer\\php",
                      "C:\\TavrikServer\\bin"};
  const std::vector<Command> commands = {
      windowsConsoleCommand(console), explorerCommand(console.siteDir),
      windowsElevatedCopyCommand("C:\\Temp\\tavrik_hosts.tmp",
                                 "C:\\Windows\\System32\\drivers\\etc\\hosts")};
  for (const Command& cmd : commands) {
    auto out = runCommand(child("args", cmd.args));
    ASSERT_TRUE(out) << out.error().message;
    std::vector<std::string> got = lines(out->out);
    ASSERT_EQ(got.size(), cmd.args.size() + 1) << out->out;
    EXPECT_EQ(got[0], windowsCommandLine(self(), cmd.args));
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), cmd.args);
  }
}

// Folders whose names hold letters outside the ANSI code page reach Explorer and the console
// exactly as written.
TEST(WindowsProcess, DesktopCommandsKeepNonAsciiFolderNames) {
  const std::string site = "C:\\Users\\J\u00f6rg \u00d6'Brien\\\u0141\u00f3d\u017a \u6771\u4eac";
  const std::string base = "C:\\Users\\J\u00f6rg \u00d6'Brien\\Tavrik Server";
  const SiteConsole console{utf8ToPath(site), "\u0142\u00f3d\u017a", utf8ToPath(base + "\\php"),
                            utf8ToPath(base + "\\bin")};
  const Command explorer = explorerCommand(console.siteDir);
  EXPECT_EQ(explorer.args, std::vector<std::string>{site});
  const std::string quotedBase = "C:\\Users\\J\u00f6rg \u00d6''Brien\\Tavrik Server";
  EXPECT_EQ(
      powerShellConsoleScript(console),
      "$env:PATH = '" + quotedBase + "\\php;" + quotedBase +
          "\\bin;C:\\ProgramData\\ComposerSetup\\bin;' + $env:PATH; $env:PHPRC = '" + quotedBase +
          "\\php'; Set-Location -Path 'C:\\Users\\J\u00f6rg \u00d6''Brien\\\u0141\u00f3d\u017a "
          "\u6771\u4eac'; Write-Host '\U0001F680 Tavrik Server Terminal: \u0142\u00f3d\u017a' "
          "-ForegroundColor Cyan; Write-Host 'PHP & Composer active in session.' "
          "-ForegroundColor Gray");
  for (const Command& cmd : {explorer, windowsConsoleCommand(console)}) {
    auto out = runCommand(child("args", cmd.args));
    ASSERT_TRUE(out) << out.error().message;
    std::vector<std::string> got = lines(out->out);
    ASSERT_EQ(got.size(), cmd.args.size() + 1) << out->out;
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), cmd.args);
  }
}

// Children never inherit the secret settings from us, whichever way they are started; one the
// command gives is passed all the same, and names compare without regard to letter case.
TEST(WindowsProcess, ChildrenDoNotInheritSecretSettings) {
  const char* secrets[] = {"TAVRIK_MYSQL_ROOT_PASSWORD", "TAVRIK_WP_ADMIN_PASSWORD",
                           "TAVRIK_DOCKER_DB_PASSWORD", "WAVESPEED_API_KEY"};
  for (const char* s : secrets) ::SetEnvironmentVariableW(win32::toWide(s).c_str(), L"leaked");
  ::SetEnvironmentVariableW(L"Tavrik_Plain_Setting", L"kept");
  TempDir dir("win");
  Command cmd = child("env");
  cmd.env.push_back({"tavrik_wp_admin_password", "given"});
  auto viaJob = [&]() -> std::string {
    Job job;
    auto pid = job.Start(cmd, {dir.path() / "job.log", {}});
    if (!pid || !waitProcess(*pid)) return "start failed";
    return files::readFile(dir.path() / "job.log").value_or("");
  };
  auto viaStart = [&]() -> std::string {
    auto pid = startProcess(cmd, {dir.path() / "start.log", {}});
    if (!pid || !waitProcess(*pid)) return "start failed";
    return files::readFile(dir.path() / "start.log").value_or("");
  };
  auto viaRun = [&]() -> std::string {
    auto out = runCommand(cmd);
    return out ? out->out : "start failed";
  };
  const std::pair<const char*, std::function<std::string()>> starters[] = {
      {"runCommand", viaRun}, {"startProcess", viaStart}, {"Job::Start", viaJob}};
  for (const auto& [how, start] : starters) {
    const std::string env = "\n" + start();
    EXPECT_EQ(env.find("leaked"), std::string::npos) << how << env;
    EXPECT_NE(env.find("\nTavrik_Plain_Setting=kept\n"), std::string::npos) << how << env;
    EXPECT_NE(env.find("\ntavrik_wp_admin_password=given\n"), std::string::npos) << how << env;
  }
  for (const char* s : secrets) ::SetEnvironmentVariableW(win32::toWide(s).c_str(), nullptr);
  ::SetEnvironmentVariableW(L"Tavrik_Plain_Setting", nullptr);
}

// Settings are read from the wide environment: letters outside the ANSI code page (1252 under
// wine) come back as the UTF-8 they were set to, and a child sees the same value.
TEST(WindowsEnvironment, NonAsciiValuesReadBackAsUtf8) {
  const std::string value = "C:\\Users\\J\u00f6rg \u0141ukasz \u6771\u4eac";
  setEnvironment("TAVRIK_TEST_WIDE", value);
  EXPECT_EQ(environmentVariable("TAVRIK_TEST_WIDE"), value);
  EXPECT_EQ(environmentValue("TAVRIK_TEST_WIDE", "fallback"), value);
  auto out = runCommand(child("env"));
  ASSERT_TRUE(out);
  EXPECT_NE(("\n" + out->out).find("\nTAVRIK_TEST_WIDE=" + value + "\n"), std::string::npos)
      << out->out;
  unsetEnvironment("TAVRIK_TEST_WIDE");
  EXPECT_EQ(environmentVariable("TAVRIK_TEST_WIDE"), std::nullopt);
  EXPECT_EQ(environmentValue("TAVRIK_TEST_WIDE", "fallback"), "fallback");
}

TEST(WindowsProcess, TimeOutEndsTheChild) {
  Command sleeper = child("sleep");
  sleeper.timeout = std::chrono::milliseconds(300);
  auto out = runCommand(sleeper);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timedOut);
  EXPECT_NE(out->exitCode, 0);
}

TEST(WindowsProcess, StartedChildIsWaitedForAndKilled) {
  TempDir dir("win");
  StartOptions opts;
  opts.stdoutFile = dir.path() / "out.log";
  auto pid = startProcess(child("args", {"logged"}), opts);
  ASSERT_TRUE(pid) << pid.error().message;
  auto code = waitProcess(*pid);
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 7);
  EXPECT_FALSE(isProcessAlive(*pid));
  EXPECT_EQ(lines(files::readFile(opts.stdoutFile).value_or("")).back(), "logged");

  auto sleeper = startProcess(child("sleep"));
  ASSERT_TRUE(sleeper) << sleeper.error().message;
  EXPECT_TRUE(isProcessAlive(*sleeper));
  EXPECT_EQ(processImageName(*sleeper), self().stem().string());
  killProcessTree(*sleeper);
  EXPECT_FALSE(isProcessAlive(*sleeper));
  EXPECT_FALSE(isProcessAlive(0));
  EXPECT_FALSE(isProcessAlive(-1));
}

// The table of started children holds a child, with its handles, only until it and the
// processes of its own job have ended; then only the last few exit codes are kept.
TEST(WindowsProcess, ChildTableDoesNotGrowWithChildrenThatEnded) {
  constexpr size_t kRemembered = ChildTable<int>::kRememberedEnds;
  const auto before = detail::childTableCounts();
  Job job;
  int last = 0;
  for (size_t i = 0; i < kRemembered + 16; ++i) {
    auto pid = i % 2 ? startProcess(child("args")) : job.Start(child("args"));
    ASSERT_TRUE(pid) << i << ": " << pid.error().message;
    // The one before may still be kept for a moment: its console host can outlive it.
    EXPECT_LE(detail::childTableCounts().running, before.running + 2) << i;
    if (i % 4 < 2) {
      auto code = waitProcess(*pid);
      ASSERT_TRUE(code) << code.error().message;
      EXPECT_EQ(*code, 7);
    } else {
      killProcessTree(*pid);
    }
    last = *pid;
  }
  // Every wait looks for children that have finished meanwhile (those of earlier tests too).
  EXPECT_TRUE(eventually([&] {
    EXPECT_TRUE(waitProcess(last));  // its exit code is still known
    return detail::childTableCounts().running <= before.running;
  })) << detail::childTableCounts().running
      << " kept, " << before.running << " before";
  EXPECT_LE(detail::childTableCounts().ended, kRemembered);
  job.Close();
}

// A child inherits only the standard handles it is given. A file another thread holds open
// while the child starts, through our streams or through an inheritable handle a library opened,
// stays ours: once closed it can be replaced the way the store writes and removed while the child
// still runs. The child's standard output still reaches its file or our pipe.
TEST(WindowsProcess, ChildrenInheritNoFileHeldOpenMeanwhile) {
  TempDir dir("win");
  const fs::path f = dir.path() / "tavrik.json";
  const fs::path log = dir.path() / "child.log";
  struct Opened {
    HANDLE handle = nullptr;
    std::function<void()> close;
  };
  const std::pair<const char*, std::function<Opened()>> openers[] = {
      {"a stream of ours",
       [&] {
         std::FILE* s = files::openStream(f, "rb");
         if (s == nullptr) return Opened{};
         return Opened{reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(s))),
                       [s] { std::fclose(s); }};
       }},
      {"an inheritable handle without delete sharing",
       [&] {
         SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
         HANDLE h = ::CreateFileW(f.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         if (h == INVALID_HANDLE_VALUE) return Opened{};
         return Opened{h, [h] { ::CloseHandle(h); }};
       }},
  };
  // Each starts the child that checks whether it holds `h`, and returns what it printed and the
  // id of the child still running (0 when it has ended).
  auto holds = [&](HANDLE h, bool stay) {
    return child("holds", {std::to_string(reinterpret_cast<uintptr_t>(h)), win32::utf8Path(f),
                           stay ? "stay" : "done"});
  };
  auto printed = [&]() -> std::string {
    std::string text;
    eventually([&] { return !(text = files::readFile(log).value_or("")).empty(); });
    return text;
  };
  Job job;
  const std::pair<const char*, std::function<std::pair<std::string, int>(HANDLE)>> starters[] = {
      {"runCommand",
       [&](HANDLE h) -> std::pair<std::string, int> {
         auto out = runCommand(holds(h, false));
         return {out ? out->out : out.error().message, 0};
       }},
      {"startProcess",
       [&](HANDLE h) -> std::pair<std::string, int> {
         auto pid = startProcess(holds(h, true), {log, {}});
         if (!pid) return {pid.error().message, 0};
         return {printed(), *pid};
       }},
      {"Job::Start",
       [&](HANDLE h) -> std::pair<std::string, int> {
         auto pid = job.Start(holds(h, true), {log, {}});
         if (!pid) return {pid.error().message, 0};
         return {printed(), *pid};
       }},
      {"startDetached",
       [&](HANDLE h) -> std::pair<std::string, int> {
         auto pid = startDetached(holds(h, true), {log, {}});
         if (!pid) return {pid.error().message, 0};
         return {printed(), *pid};
       }},
  };
  for (const auto& [how, open] : openers) {
    for (const auto& [by, start] : starters) {
      SCOPED_TRACE(std::string(how) + ", " + by);
      std::error_code ec;
      fs::remove(log, ec);
      ASSERT_TRUE(files::writeFileAtomic(f, "old"));
      Opened opened = open();
      ASSERT_NE(opened.handle, nullptr);
      auto [text, pid] = start(opened.handle);
      opened.close();
      EXPECT_EQ(text, "free\n");
      auto written = files::writeFileAtomic(f, "new");
      EXPECT_TRUE(written) << written.error().message;
      EXPECT_EQ(files::readFile(f).value_or(""), "new");
      EXPECT_TRUE(fs::remove(f, ec)) << ec.message();
      if (pid > 0) {
        EXPECT_TRUE(isProcessAlive(pid)) << "the child ended before the file was replaced";
        killProcessTree(pid);
        EXPECT_TRUE(killProcess(pid));
        EXPECT_TRUE(eventually([&] { return !isProcessAlive(pid); }));
      }
    }
  }
  job.Close();
}

TEST(WindowsJob, MembersEndWhenTheJobIsClosed) {
  Job job;
  auto member = job.Start(child("sleep"));
  ASSERT_TRUE(member) << member.error().message;
  ASSERT_TRUE(isProcessAlive(*member));
  job.Close();
  EXPECT_TRUE(job.closed());
  EXPECT_TRUE(eventually([&] { return !isProcessAlive(*member); }));
  job.Close();  // a second call does nothing

  // After Close a command still starts, outside any job.
  auto after = job.Start(child("sleep"));
  ASSERT_TRUE(after) << after.error().message;
  EXPECT_TRUE(isProcessAlive(*after));
  killProcessTree(*after);
}

TEST(WindowsFiles, AtomicReplaceIsNeverSeenHalfWritten) {
  TempDir dir("win");
  const fs::path f = dir.path() / "tavrik.json";
  const std::string a(200000, 'a'), b(100, 'b');
  ASSERT_TRUE(files::writeFileAtomic(f, a));
  std::atomic<bool> done{false};
  std::atomic<int> failedWrites{0};
  std::thread writer([&] {
    // A reader holding the file open only delays a replacement; it never fails one.
    for (int i = 0; i < 200; ++i)
      if (!files::writeFileAtomic(f, i % 2 ? a : b, false)) ++failedWrites;
    done = true;
  });
  int seen = 0;
  while (!done) {
    auto content = files::readFile(f);
    if (!content) continue;  // caught between the old file and the new one
    ++seen;
    ASSERT_TRUE(*content == a || *content == b) << "a read of " << content->size() << " bytes";
    // Readers come and go: one that reopened the file without a pause could hold every
    // replacement off for as long as it ran.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  writer.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_GT(seen, 0);
  EXPECT_FALSE(fs::exists(dir.path() / "tavrik.json.tmp"));
}

// A new file is created once; what is already there, a file or a folder, is never replaced.
TEST(WindowsFiles, NewFileNeverReplacesAnExistingOne) {
  TempDir dir("win");
  const fs::path f = dir.path() / "Customer.php";
  ASSERT_TRUE(files::writeNewFile(f, "mine"));
  EXPECT_EQ(files::readFile(f).value_or(""), "mine");
  auto again = files::writeNewFile(f, "generated");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            "create " + win32::utf8Path(f) + ": " + win32::errorText(ERROR_FILE_EXISTS));
  EXPECT_EQ(files::readFile(f).value_or(""), "mine");
  ASSERT_TRUE(files::makeDirs(dir.path() / "d"));
  EXPECT_FALSE(files::writeNewFile(dir.path() / "d", "x"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "d"));
}

TEST(WindowsFiles, NonAsciiUtf8PathRoundTrips) {
  TempDir dir("win");
  const std::string name = "Ünïcödé Привет 日本";
  const fs::path sub = dir.path() / fs::path(std::u8string(name.begin(), name.end()));
  ASSERT_TRUE(files::makeDirs(sub));
  const fs::path f = sub / u8"файл.txt";
  ASSERT_TRUE(files::writeFileAtomic(f, "content"));
  EXPECT_EQ(files::readFile(f).value_or(""), "content");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.push_back(win32::utf8Path(e.path().filename()));
  EXPECT_EQ(names, std::vector<std::string>{name});
  EXPECT_EQ(win32::utf8Path(win32::pathFromUtf8(name)), name);
}

// A base folder deep enough that its paths pass MAX_PATH (260 characters): the file helpers lay
// out, write, read, replace and remove its files as anywhere else, a child's output goes to a log
// there, and what cannot be removed is named.
TEST(WindowsFiles, PathsLongerThanMaxPathWork) {
  TempDir dir("win");
  fs::path base = dir.path() / u8"J\u00f6rg \u00d6'Brien";
  for (char c = 'a'; c < 'f'; ++c) base /= std::string(48, c);
  const fs::path site = base / "sites" / u8"\u0142\u00f3d\u017a";
  ASSERT_GT(site.wstring().size(), size_t{MAX_PATH});
  ASSERT_TRUE(files::makeDirs(site / "public"));
  ASSERT_TRUE(files::makeDirs(base / "logs"));

  ASSERT_TRUE(files::writeSiteFile(site, "public/index.php", "<?php echo 1;"));
  EXPECT_EQ(files::readFile(site / "public" / "index.php").value_or(""), "<?php echo 1;");
  ASSERT_TRUE(files::writeFileAtomic(base / "tavrik.json", "{}"));
  ASSERT_TRUE(files::writeFileAtomic(base / "tavrik.json", "{\"Sites\":[]}"));
  EXPECT_EQ(files::readRegularFile(base / "tavrik.json", 100).value_or(""), "{\"Sites\":[]}");
  EXPECT_FALSE(fs::exists(base / "tavrik.json.tmp"));
  ASSERT_TRUE(files::writeNewFile(site / "README", "mine"));
  EXPECT_FALSE(files::writeNewFile(site / "README", "again"));
  ASSERT_TRUE(files::writeFile(site / "locked.txt", "x", fs::perms(0444)));

  std::FILE* s = files::openStream(site / "download.zip", "w+b");
  ASSERT_NE(s, nullptr) << errno;
  EXPECT_EQ(std::fwrite("PK", 1, 2, s), 2u);
  std::rewind(s);
  char back[3] = {};
  EXPECT_EQ(std::fread(back, 1, 2, s), 2u);
  std::fclose(s);
  EXPECT_EQ(std::string(back), "PK");

  auto pid = startProcess(child("args", {"logged"}), {base / "logs" / "child.log", {}});
  ASSERT_TRUE(pid) << pid.error().message;
  EXPECT_TRUE(waitProcess(*pid));
  EXPECT_EQ(lines(files::readFile(base / "logs" / "child.log").value_or("")).back(), "logged");

  // A file held open without delete sharing stays, and the message names it; the rest goes.
  const fs::path held = site / "public" / "index.php";
  win32::Handle h(::CreateFileW(win32::systemPath(held).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(h);
  auto kept = files::removeTree(base);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message.rfind("remove " + win32::utf8Path(held) + ": ", 0), 0u)
      << kept.error().message;
  EXPECT_EQ(::GetFileAttributesW(win32::systemPath(base / "tavrik.json").c_str()),
            INVALID_FILE_ATTRIBUTES);
  h.reset();
  auto removed = files::removeTree(base);
  EXPECT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(::GetFileAttributesW(win32::systemPath(base).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(files::removeTree(base)) << "nothing there is no error";
}

// The long form: only for paths too long for the plain one, cleaned, shares as "\\?\UNC\".
TEST(WindowsPaths, LongPathsGetTheLongForm) {
  const std::wstring deep = L"C:\\base\\" + std::wstring(300, L'x');
  const struct {
    std::wstring in, out;
  } cases[] = {
      {L"C:\\TavrikServer\\tavrik.json", L"C:\\TavrikServer\\tavrik.json"},
      {L"C:/base/./skip/../" + std::wstring(300, L'x'), L"\\\\?\\" + deep},
      {deep, L"\\\\?\\" + deep},
      {L"\\\\?\\" + deep, L"\\\\?\\" + deep},
      {L"\\\\server\\share\\" + std::wstring(300, L'y'),
       L"\\\\?\\UNC\\server\\share\\" + std::wstring(300, L'y')},
  };
  for (const auto& c : cases)
    EXPECT_EQ(win32::systemPath(fs::path(c.in)), c.out) << win32::toUtf8(c.in);
}

TEST(WindowsPaths, BaseDirHostsFileAndProgramNames) {
  EXPECT_EQ(defaultBaseDir(), "C:\\TavrikServer");
  EXPECT_EQ(programFileName("nginx"), "nginx.exe");
  EXPECT_EQ(pathListSeparator(), ';');
  EXPECT_TRUE(fileNamesIgnoreCase());
  const fs::path hosts = hostsFilePath();
  EXPECT_TRUE(files::isStrictlyInside(hosts, fs::path(std::getenv("SystemRoot")), true))
      << hosts.string();
  EXPECT_EQ(hosts.filename(), "hosts");
  EXPECT_FALSE(lookPath("cmd").empty());  // cmd.exe on the system's search path
}

// Closing the console window, logging off and shutting down stop the server as Ctrl+C does, and
// the handler holds the process while the stop runs (Windows ends it once the handler returns);
// other events are left to the next handler.
TEST(WindowsInterrupt, ConsoleEventsThatEndTheSessionStopTheServer) {
  const struct {
    DWORD type;
    bool stop;
    bool holds;
  } cases[] = {
      {CTRL_C_EVENT, true, false},       {CTRL_BREAK_EVENT, true, false},
      {CTRL_CLOSE_EVENT, true, true},    {CTRL_LOGOFF_EVENT, true, true},
      {CTRL_SHUTDOWN_EVENT, true, true}, {7, false, false},
  };
  for (const auto& c : cases) {
    const win32::ConsoleEventAnswer answer = win32::answerConsoleEvent(c.type);
    EXPECT_EQ(answer.stop, c.stop) << c.type;
    EXPECT_EQ(answer.holdMs > 0, c.holds) << c.type;
    EXPECT_LT(answer.holdMs, 5000u) << "Windows ends the process after five seconds";
  }
}

TEST(WindowsInterrupt, ClosingTheConsoleWindowIsAStopRequest) {
  blockInterrupt();
  std::atomic<bool> stopped = false;
  std::thread waiter([&] {
    waitForInterrupt();
    stopped = true;
  });
  std::thread handler([] { win32::onConsoleEvent(CTRL_CLOSE_EVENT); });
  EXPECT_TRUE(eventually([&] { return stopped.load(); }, std::chrono::seconds(3)))
      << "the stop began while the handler still held the process";
  waiter.join();
  handler.join();
}

}  // namespace
