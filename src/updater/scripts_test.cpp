/*
 * Checks the rendered PowerShell texts line by line without running them, along with the quoting
 * helpers and the launcher commands. psLines checks for and strips the byte-order mark and splits
 * the text into lines. indexOf, indexAtTop and indexHolding find lines by trimmed equality, exact
 * equality or substring. blockAt cuts out a brace-delimited block, counting braces through
 * withoutLiterals so that braces inside verbatim literals are ignored. Most checks compare line
 * indexes to prove the order of steps; windowsPaths and kBases supply installations, some with
 * quotes, non-ASCII letters and characters PowerShell would expand.
 */
#include "updater/scripts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/strings.hpp"
#include "platform/paths.hpp"

namespace tavrik::updater {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string& text) {
  // The final newline leaves an empty last piece that pop_back drops. Without that newline the
  // last real line would be lost, which this expectation reports.
  EXPECT_TRUE(text.ends_with("\n"));
  auto out = strings::split(text, '\n');
  out.pop_back();
  return out;
}

TEST(PsQuote, DoublesInnerQuotes) {
  // Each inner quote is doubled inside the outer pair: the input '' yields 2 outer plus 4 inner
  // quotes.
  EXPECT_EQ(psQuote(""), "''");
  EXPECT_EQ(psQuote("C:\\a b"), "'C:\\a b'");
  EXPECT_EQ(psQuote("it's"), "'it''s'");
  EXPECT_EQ(psQuote("''"), "''''''");
}

// A Windows installation as the update route sees it.
UpdateScriptPaths windowsPaths(const std::string& base) {
  auto path = [](const std::string& text) { return platform::utf8ToPath(text); };
  // Stage and kept sit beside each other under the base, with kept being the stage name plus
  // ".previous". runningServer is on another drive, so the fallback to it shows up as a distinct
  // literal.
  return {path(base), path(base + "\\.update-stage-ab12"),
          path(base + "\\.update-stage-ab12.previous"), path(base + "\\run-update.ps1"),
          path("D:\\Elsewhere\\tavrikd.exe")};
}

const std::string kBom = "\xEF\xBB\xBF";

// The script's lines, without its byte-order mark.
std::vector<std::string> psLines(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kBom)) << "Windows PowerShell would read it in the ANSI code page";
  // When the mark is missing, the expectation fails but the whole text is still split, so the
  // other checks still run.
  return lines(script.substr(script.starts_with(kBom) ? kBom.size() : 0));
}

// A line with its PowerShell verbatim literals ('...', '' inside) taken out; unbalanced quotes
// stay visible as a lone quote.
std::string withoutLiterals(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\'') {
      out += line[i];
      continue;
    }
    // Scans from the opening quote to the first lone quote, stepping over each doubled quote in
    // one move. So "a 'it''s' b" becomes "a <lit> b", and a quote that ends the line counts as
    // closing.
    size_t j = i + 1;
    while (j < line.size() && !(line[j] == '\'' && (j + 1 >= line.size() || line[j + 1] != '\'')))
      j += line[j] == '\'' ? 2 : 1;
    // With no closing quote, the rest of the line from the opening quote is kept verbatim, so the
    // unbalanced quote stays visible to later checks.
    if (j >= line.size()) return out + line.substr(i);
    out += "<lit>";
    i = j;
  }
  return out;
}

// The index of the first line equal to `want` (after leading blanks), or -1.
int indexOf(const std::vector<std::string>& got, const std::string& want, int from = 0) {
  // Only the searched line is trimmed, so want must be given without indentation.
  for (int i = from; i < static_cast<int>(got.size()); ++i)
    if (strings::trim(got[i]) == want) return i;
  return -1;
}

// The index of the first line equal to `want` without any indentation, or -1.
int indexAtTop(const std::vector<std::string>& got, const std::string& want, int from = 0) {
  // Exact matching tells a top-level "try {" or "} catch {" apart from indented ones inside the
  // helper functions.
  for (int i = from; i < static_cast<int>(got.size()); ++i)
    if (got[i] == want) return i;
  return -1;
}

// Where the swap itself begins: the first top-level try after the helper functions.
int swapBody(const std::vector<std::string>& got) {
  // Searching from the Write-Failure definition skips any top-level try that comes before the
  // helper functions.
  return indexAtTop(got, "try {", indexOf(got, "function Write-Failure([string]$message) {"));
}

// The index of the first line holding `part`, or -1.
int indexHolding(const std::vector<std::string>& got, const std::string& part, int from = 0) {
  for (int i = from; i < static_cast<int>(got.size()); ++i)
    if (got[i].find(part) != std::string::npos) return i;
  return -1;
}

// The lines of the block that opens on line `open` up to its closing brace.
std::vector<std::string> blockAt(const std::vector<std::string>& got, int open) {
  std::vector<std::string> out;
  int depth = 0;
  // The bound check i >= 0 makes a not-found open index of -1 return an empty block.
  for (int i = open; i >= 0 && i < static_cast<int>(got.size()); ++i) {
    out.push_back(got[i]);
    // The braces of a line are counted after it is added, so the returned block includes its
    // closing line. A line with no brace leaves depth at 0 and comes back alone.
    for (char c : withoutLiterals(got[i])) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
    if (depth == 0) break;
  }
  return out;
}

TEST(PowerShellUpdateScript, StopsTheServerByItsPidAndNeverByName) {
  auto got = psLines(powerShellUpdateScript(windowsPaths("C:\\TavrikServer"), 4242, true, true));
  const std::string text = strings::join(got, "\n");
  // No "-Name" anywhere means no process is looked up or stopped by name.
  EXPECT_EQ(text.find("-Name"), std::string::npos);
  EXPECT_EQ(text.find("SilentlyContinue'"), std::string::npos) << "errors are never all ignored";
  // The error preference has to be set before the script reaches this sleep.
  EXPECT_LT(indexOf(got, "$ErrorActionPreference = 'Stop'"),
            indexOf(got, "Start-Sleep -Seconds 1"));

  // The stop fragment for pid 4242 must be these five consecutive lines: look up the process,
  // check its name, wait 30 s, stop it by force, then wait 10 s and record whether it still runs.
  const int found = indexOf(got, "$running = Get-Process -Id 4242 -ErrorAction SilentlyContinue");
  ASSERT_GE(found, 0) << text;
  EXPECT_EQ(strings::trim(got[found + 1]),
            "if ($running -and $running.ProcessName -eq 'tavrikd') {");
  EXPECT_EQ(strings::trim(got[found + 2]), "if (-not $running.WaitForExit(30000)) {")
      << "it may end by itself first";
  EXPECT_EQ(strings::trim(got[found + 3]),
            "Stop-Process -Id 4242 -Force -ErrorAction SilentlyContinue");
  EXPECT_EQ(strings::trim(got[found + 4]), "$serverRunning = -not $running.WaitForExit(10000)");
  // After the forced stop, no other Stop-Process line may appear in the script.
  EXPECT_EQ(indexHolding(got, "Stop-Process", found + 4), -1);
  // A server that would not stop keeps everything in place and is not started twice.
  const int tried = indexAtTop(got, "try {", found + 5);
  ASSERT_GT(tried, found);
  // The first step of the swap refuses to go on when the server still runs, so nothing is replaced
  // under a live process.
  EXPECT_EQ(strings::trim(got[tried + 1]),
            "if ($serverRunning) { throw 'the running server (pid 4242) did not stop' }");
  // The restart is skipped by exiting when the server still runs, so a second server is never
  // started.
  EXPECT_GT(indexOf(got, "if ($serverRunning) { exit $status }"), tried);

  // Without a pid there is nothing to stop, and no process is looked up at all.
  auto none = strings::join(
      psLines(powerShellUpdateScript(windowsPaths("C:\\TavrikServer"), 0, false, true)), "\n");
  // With pid 0 the fragment only sets $serverRunning to false.
  EXPECT_EQ(none.find("Get-Process"), std::string::npos);
  EXPECT_EQ(none.find("Stop-Process"), std::string::npos);
  EXPECT_NE(none.find("$serverRunning = $false"), std::string::npos);
}

TEST(PowerShellUpdateScript, BacksUpAndChecksTheCopiesBeforeAnythingIsMoved) {
  auto got = psLines(powerShellUpdateScript(windowsPaths("C:\\TavrikServer"), 7, true, true));
  // The backup copies to a temporary name, compares the hashes and only then renames.
  auto backup = blockAt(got, indexOf(got,
                                     "function Backup-Program([string]$from, [string]$temp, "
                                     "[string]$copy) {"));
  // Requires more than three lines, so that an empty block from a missing function fails here
  // rather than in the index checks.
  ASSERT_GT(backup.size(), 3u);
  const int copied = indexOf(backup, "Copy-Item -LiteralPath $from -Destination $temp -Force");
  const int hashed = indexHolding(backup, "(Get-FileHash -LiteralPath $temp -Algorithm SHA256)");
  const int renamed = indexOf(backup, "Move-Item -LiteralPath $temp -Destination $copy -Force");
  EXPECT_GE(copied, 0);
  EXPECT_GT(hashed, copied);
  EXPECT_GT(renamed, hashed);
  EXPECT_NE(backup[hashed].find("-ne $want) {"), std::string::npos) << backup[hashed];
  // rfind with position 0 tests whether the line begins with "throw ".
  EXPECT_EQ(strings::trim(backup[hashed + 1]).rfind("throw ", 0), 0u) << "a differing copy stops";
  EXPECT_GT(indexOf(backup, "Remove-Item -LiteralPath $temp -Force -ErrorAction SilentlyContinue"),
            renamed);

  // In the swap itself every backup comes before the first rename into the installation; the
  // server program moves in last.
  const std::vector<std::string> order = {
      "Backup-Program 'C:\\TavrikServer\\tavrikd.exe' "
      "'C:\\TavrikServer\\backups\\tavrikd.bak.exe.tmp' "
      "'C:\\TavrikServer\\backups\\tavrikd.bak.exe'",
      "Backup-Program 'C:\\TavrikServer\\launcher.exe' "
      "'C:\\TavrikServer\\backups\\launcher.bak.exe.tmp' "
      "'C:\\TavrikServer\\backups\\launcher.bak.exe'",
      "Move-In 'C:\\TavrikServer\\.update-stage-ab12\\launcher.exe' "
      "'C:\\TavrikServer\\launcher.exe' "
      "'C:\\TavrikServer\\.update-stage-ab12.previous\\launcher.exe'",
      "Move-In 'C:\\TavrikServer\\.update-stage-ab12\\ui' 'C:\\TavrikServer\\ui' "
      "'C:\\TavrikServer\\.update-stage-ab12.previous\\ui'",
      "Move-In 'C:\\TavrikServer\\.update-stage-ab12\\tavrikd.exe' "
      "'C:\\TavrikServer\\tavrikd.exe' "
      "'C:\\TavrikServer\\.update-stage-ab12.previous\\tavrikd.exe'",
  };
  const int body = swapBody(got);
  ASSERT_GT(body, 0);
  int at = body;
  // Each step is searched from the previous step's index and must come strictly later. A missing
  // step gives -1, fails, and leaves at unchanged so that the steps after it are still checked.
  for (const auto& step : order) {
    const int next = indexOf(got, step, at);
    EXPECT_GT(next, at) << step;
    at = std::max(at, next);
  }
  // Outside the functions nothing is moved, copied or removed before the swap has ended.
  const int caught = indexAtTop(got, "} catch {", body);
  ASSERT_GT(caught, body);
  // The copy, move and remove verbs live only inside Backup-Program and Move-In, which are defined
  // before the swap body. The body between the top-level try and catch only calls them.
  for (int i = body; i < caught; ++i) {
    for (const char* verb : {"Move-Item", "Copy-Item", "Remove-Item"})
      EXPECT_EQ(got[i].find(verb), std::string::npos) << got[i];
  }

  // A replaced item is moved aside before the staged one takes its name.
  auto moveIn = blockAt(
      got, indexOf(got, "function Move-In([string]$new, [string]$target, [string]$aside) {"));
  const int aside = indexHolding(moveIn, "Move-Item -LiteralPath $target -Destination $aside");
  // Insert(0, …) puts the latest swap first in $swapped, so a loop over it from the front undoes
  // the swaps in reverse order.
  const int recorded = indexOf(moveIn, "$swapped.Insert(0, @($target, $aside))");
  const int in = indexOf(moveIn, "Move-Item -LiteralPath $new -Destination $target");
  EXPECT_GT(aside, 0);
  EXPECT_GT(recorded, aside);
  EXPECT_GT(in, recorded) << "what was moved aside is put back even when the move in fails";
}

TEST(PowerShellUpdateScript, AFailurePutsEverythingBackReportsItAndRestartsThePrevious) {
  auto got = psLines(powerShellUpdateScript(windowsPaths("C:\\TavrikServer"), 7, false, true));
  const int body = swapBody(got);
  const int caught = indexAtTop(got, "} catch {", body);
  ASSERT_GT(caught, body);
  EXPECT_EQ(strings::trim(got[caught + 1]), "$failure = $_.Exception.Message");
  // With replaceLauncher false, the staged launcher must not be moved in at all.
  EXPECT_EQ(indexHolding(got, "Move-In 'C:\\TavrikServer\\.update-stage-ab12\\launcher.exe'"), -1)
      << "the launcher is only backed up";

  auto failed = blockAt(got, indexOf(got, "if ($failure) {", caught));
  ASSERT_GT(failed.size(), 3u);
  // The put-back runs before the report, so the message can include $left, what could not be put
  // back.
  const int putBack = indexOf(failed, "$left = Restore-Previous");
  const int reported = indexOf(failed,
                               "Write-Failure ('update failed, the previous version is "
                               "kept: ' + $failure + $left)");
  EXPECT_GT(putBack, 0);
  EXPECT_GT(reported, putBack);
  EXPECT_GE(indexOf(failed, "$status = 1"), 0);

  auto restore = blockAt(got, indexOf(got, "function Restore-Previous {"));
  // Restore-Previous removes whatever now holds each target name, then moves the item kept aside
  // back into its place.
  const int removed = indexHolding(restore, "Remove-Item -LiteralPath $item[0] -Recurse -Force");
  EXPECT_GT(indexHolding(restore, "Move-Item -LiteralPath $item[1] -Destination $item[0]"),
            removed);
  EXPECT_GT(removed, indexOf(restore, "foreach ($item in $swapped) {"));

  auto report = blockAt(got, indexOf(got, "function Write-Failure([string]$message) {"));
  EXPECT_GE(indexOf(report, "[Console]::Error.WriteLine($message)"), 0);
  EXPECT_GE(indexOf(report,
                    "[System.IO.File]::AppendAllText('C:\\TavrikServer\\logs\\"
                    "tavrikd.out.log', '[UPDATE] ' + $message + \"`n\")"),
            0);

  // The stage and the script go in every case, after the put-back.
  const int stageGone = indexOf(got,
                                "Remove-Item -LiteralPath 'C:\\TavrikServer\\.update-stage-ab12' "
                                "-Recurse -Force -ErrorAction SilentlyContinue");
  const int scriptGone = indexOf(got,
                                 "Remove-Item -LiteralPath 'C:\\TavrikServer\\run-update.ps1' "
                                 "-Force -ErrorAction SilentlyContinue");
  // caught plus the size of the failure block is a lower bound on where that block ends. The
  // cleanup must come after it.
  EXPECT_GT(stageGone, caught + static_cast<int>(failed.size()));
  EXPECT_GT(scriptGone, stageGone);

  // The previous (or new) server learns of the failure from its environment.
  const int restarting = indexOf(got, "if ($serverRunning) { exit $status }", scriptGone);
  ASSERT_GT(restarting, scriptGone);
  // Only the lines after the last exit check are searched, so matches in the helper functions are
  // not counted.
  const std::vector<std::string> restart(got.begin() + restarting, got.end());
  const int told = indexOf(restart, "if ($failure) { $env:TAVRIK_UPDATE_ERROR = $failure }");
  const int started = indexHolding(restart, "[void][System.Diagnostics.Process]::Start($start)");
  EXPECT_GT(told, 0);
  EXPECT_GT(started, told);
  // The program defaults to the base's tavrikd.exe. The next check switches to runningServer when
  // that file is missing.
  EXPECT_GE(indexOf(restart, "$program = 'C:\\TavrikServer\\tavrikd.exe'"), 0);
  EXPECT_GT(indexOf(restart, "if ($startError) {"), started);
  EXPECT_GE(indexOf(restart,
                    "if (-not (Test-Path -LiteralPath $program -PathType Leaf)) { "
                    "$program = 'D:\\Elsewhere\\tavrikd.exe' }"),
            0);
  EXPECT_EQ(got.back(), "exit $status");

  auto quiet = strings::join(
      psLines(powerShellUpdateScript(windowsPaths("C:\\TavrikServer"), 7, false, false)), "\n");
  // With restartServer false, the script neither sets the error variable nor starts a process, but
  // it still ends by exiting with its status.
  EXPECT_EQ(quiet.find("TAVRIK_UPDATE_ERROR"), std::string::npos);
  EXPECT_EQ(quiet.find("Process]::Start"), std::string::npos);
  EXPECT_TRUE(quiet.ends_with("\nexit $status"));
}

// Bases with a quote, non-ASCII letters and characters PowerShell would otherwise expand.
struct QuotedBase {
  // quoted is the expected start of any literal holding a path under the base: an opening quote,
  // then the base with its inner quotes doubled. It has no closing quote, so it also matches
  // longer paths under the base.
  std::string base, quoted;
};
// "$env:X" and "`n" would be expanded inside a double-quoted PowerShell string, and "[x]" would be
// read as a wildcard by parameters that take patterns.
const std::vector<QuotedBase> kBases = {
    {"C:\\TavrikServer", "'C:\\TavrikServer"},
    {"D:\\O'Brien Tools", "'D:\\O''Brien Tools"},
    {"C:\\Users\\Zo\u00eb\\T\u00e4vrik \u00d1 $env:X",
     "'C:\\Users\\Zo\u00eb\\T\u00e4vrik \u00d1 $env:X"},
    {"E:\\it's [x] `n", "'E:\\it''s [x] `n"},
};

// Every path is one verbatim literal: taking the literals out of each line leaves no quote, no
// part of a path and balanced braces. Returns how many literals begin with the base.
int expectPathsAreLiterals(const std::vector<std::string>& got, const QuotedBase& c) {
  int depth = 0, literals = 0;
  for (const auto& line : got) {
    // Comment lines are skipped, since they may mention paths outside any literal.
    if (strings::trim(line).starts_with("#")) continue;
    const std::string rest = withoutLiterals(line);
    EXPECT_EQ(rest.find('\''), std::string::npos) << c.base << ": " << line;
    // substr(3) drops the drive prefix such as "C:\", which also appears in other, unrelated
    // paths, so only the distinctive rest of the base is looked for outside literals.
    EXPECT_EQ(rest.find(c.base.substr(3)), std::string::npos) << c.base << ": " << line;
    for (char ch : rest) depth += ch == '{' ? 1 : ch == '}' ? -1 : 0;
    // Brace depth may never drop below zero on any line, and it must end at 0.
    EXPECT_GE(depth, 0) << line;
    // Searching again from at + 1 counts every occurrence of the prefix, including several on one
    // line.
    for (size_t at = line.find(c.quoted); at != std::string::npos; at = line.find(c.quoted, at + 1))
      ++literals;
  }
  EXPECT_EQ(depth, 0) << c.base;
  return literals;
}

TEST(PowerShellUpdateScript, EveryPathIsOneLiteral) {
  for (const auto& c : kBases) {
    UpdateScriptPaths paths = windowsPaths(c.base);
    // The script and the running server are moved under the base, so their literals also carry the
    // base's special characters.
    paths.script = platform::utf8ToPath(c.base + "\\run-update-sync.ps1");
    paths.runningServer = platform::utf8ToPath(c.base + "\\bin\\tavrikd.exe");
    auto got = psLines(powerShellUpdateScript(paths, 99, true, true));
    EXPECT_GE(expectPathsAreLiterals(got, c), 20) << c.base;
    EXPECT_GE(indexOf(got, "Remove-Item -LiteralPath " + c.quoted +
                               "\\run-update-sync.ps1' -Force -ErrorAction SilentlyContinue"),
              0)
        << c.base << ": the script removes itself by its own name";
    EXPECT_GE(indexOf(got, "$env:TAVRIK_BASE_DIR = " + c.quoted + "'"), 0) << c.base;
  }
}

TEST(PowerShellStopServer, NamesThePidOnlyWhenThereIsOne) {
  struct Case {
    int pid;
    bool stops;
  };
  // The pids 1 and 31337 produce stop lines, while 0 and -4 produce none. The -4 case shows that
  // negative pids are clamped to no pid.
  for (const Case& c : std::vector<Case>{{1, true}, {31337, true}, {0, false}, {-4, false}}) {
    const std::string text = powerShellStopServer(c.pid);
    EXPECT_TRUE(text.starts_with("#")) << text;
    EXPECT_NE(text.find("$serverRunning = $false\n"), std::string::npos);
    // The trailing space keeps "-Id 1 " from matching a longer pid such as "-Id 12".
    const std::string id = "-Id " + std::to_string(c.pid) + " ";
    EXPECT_EQ(text.find("Get-Process " + id) != std::string::npos, c.stops) << c.pid;
    EXPECT_EQ(text.find("Stop-Process " + id + "-Force") != std::string::npos, c.stops) << c.pid;
    EXPECT_EQ(text.find("Process -Name"), std::string::npos);
  }
}

TEST(PowerShellRestartScript, ChecksTheProgramThenStopsTheServerByItsPidAndStartsIt) {
  for (const auto& c : kBases) {
    // The base is passed with a trailing backslash, so the script path still has to come out as
    // base\run-restart.ps1 with a single separator.
    auto got = psLines(powerShellRestartScript(c.base + "\\", c.base + "\\bin\\tavrikd.exe", 512));
    EXPECT_GE(expectPathsAreLiterals(got, c), 5) << c.base;
    const std::string text = strings::join(got, "\n");
    EXPECT_EQ(text.find("-Name"), std::string::npos);
    const int program = indexOf(got, "$program = " + c.quoted + "\\bin\\tavrikd.exe'");
    const int checked =
        indexOf(got, "if (-not (Test-Path -LiteralPath $program -PathType Leaf)) {");
    const int stopped = indexOf(got, "Stop-Process -Id 512 -Force -ErrorAction SilentlyContinue");
    const int refused = indexOf(got, "if ($serverRunning) {");
    const int started = indexHolding(got, "[void][System.Diagnostics.Process]::Start($start)");
    const int removed = indexOf(got,
                                "Remove-Item -LiteralPath " + c.quoted +
                                    "\\run-restart.ps1' -Force -ErrorAction SilentlyContinue",
                                started);
    EXPECT_GE(program, 0) << c.base;
    EXPECT_GT(checked, program);
    // The program check comes before the stop, so a missing program leaves the running server
    // alone.
    EXPECT_GT(stopped, checked) << "a missing program leaves the running server alone";
    EXPECT_GT(refused, stopped);
    EXPECT_GT(started, refused);
    EXPECT_GT(removed, started);
    EXPECT_GE(indexOf(got, "$env:TAVRIK_BASE_DIR = " + c.quoted + "'"), 0) << c.base;
    // Each early end removes the script first.
    for (int from : {checked, refused}) {
      auto block = blockAt(got, from);
      ASSERT_GE(block.size(), 3u);
      // In each early-exit block the last line is the closing brace, "exit 1" comes before it, and
      // the script's own removal comes before that.
      EXPECT_EQ(strings::trim(block[block.size() - 2]), "exit 1");
      EXPECT_NE(block[block.size() - 3].find("Remove-Item -LiteralPath " + c.quoted),
                std::string::npos)
          << block[block.size() - 3];
    }
  }
}

TEST(DetachedPowerShellArgs, KeepTheScriptPathOneValue) {
  // The doubled apostrophe belongs to the outer verbatim literal, while the double quotes keep the
  // path one -File value for the second PowerShell.
  EXPECT_EQ(detachedPowerShellArgs("C:\\It's Mine\\run-update.ps1"),
            (std::vector<std::string>{
                "-NoProfile", "-Command",
                "Start-Process powershell.exe -ArgumentList '-NoProfile -ExecutionPolicy Bypass "
                "-File \"C:\\It''s Mine\\run-update.ps1\"' -WindowStyle Hidden"}));
}

TEST(LauncherCommands, InnerAndOuterTexts) {
  // The recorded server is stopped by its pid; nothing is stopped by name, so another
  // installation's server or an nginx of the user's keeps running.
  const std::string start =
      "Start-Sleep -Milliseconds 500; Start-Process -FilePath "
      "'C:\\TavrikServer\\tavrikd.exe' -WorkingDirectory 'C:\\TavrikServer' "
      "-RedirectStandardOutput 'C:\\TavrikServer\\logs\\tavrikd.out.log' "
      "-RedirectStandardError 'C:\\TavrikServer\\logs\\tavrikd.err.log' -WindowStyle Hidden";
  auto inner = [](int pid) {
    return launcherInnerCommand("C:\\TavrikServer\\tavrikd.exe", "C:\\TavrikServer",
                                "C:\\TavrikServer\\logs\\tavrikd.out.log",
                                "C:\\TavrikServer\\logs\\tavrikd.err.log", pid);
  };
  // With a pid, the stop step is prepended before the same start text; with 0, the text is the
  // start text alone.
  EXPECT_EQ(inner(4242), "Stop-Process -Id 4242 -Force -ErrorAction SilentlyContinue; " + start);
  EXPECT_EQ(inner(0), start);
  // The inner single quotes are doubled, because the inner command sits inside the outer
  // single-quoted argument list.
  EXPECT_EQ(launcherOuterCommand("Start-Process -FilePath 'C:\\x'"),
            "Start-Process powershell.exe -ArgumentList '-NoProfile -Command \"Start-Process "
            "-FilePath ''C:\\x''\"' -Verb RunAs -WindowStyle Hidden");
}

}  // namespace
}  // namespace tavrik::updater
