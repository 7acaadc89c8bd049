/*
 * Builds the texts of the update and restart helper scripts by rendering compiled-in templates
 * with path values, and builds the PowerShell command lines that launch them. Windows paths pass
 * through winClean and winJoin, and POSIX paths through normal, which normalizes them lexically
 * and converts them to UTF-8. The update and restart builders render the matching stop and start
 * fragments first and pass them in as template values, so each script carries its own stop and
 * start steps. Only the two PowerShell scripts get a UTF-8 byte-order mark in front; the shell
 * scripts are returned as rendered.
 */
#include "updater/scripts.hpp"

#include "platform/paths.hpp"
#include "text/escape.hpp"
#include "text/template.hpp"

namespace tavrik::updater {

namespace fs = std::filesystem;

namespace {

// A Windows path without trailing separators, joined with backslashes.
std::string winClean(std::string_view p) {
  // Only trailing backslashes or slashes are dropped, and inner separators are left as they are.
  // At least one character is always kept, and a separator right after a colon stays, so "C:\"
  // stays "C:\", "C:\a\\" becomes "C:\a" and a lone "\" is unchanged.
  std::string s(p);
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/') && s[s.size() - 2] != ':')
    s.pop_back();
  return s;
}

// A backslash is added only when dir is non-empty and does not already end in one. So "C:\a" plus
// "logs" gives "C:\a\logs", and an empty dir gives the bare name.
std::string winJoin(std::string_view dir, std::string_view name) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\') d += '\\';
  return d + std::string(name);
}

// Windows PowerShell reads a script without a byte-order mark in the ANSI code page, which would
// garble every non-ASCII letter of a path.
const std::string kUtf8Bom = "\xEF\xBB\xBF";

// A POSIX path as the scripts name it.
std::string normal(const fs::path& p) { return platform::pathToUtf8(p.lexically_normal()); }

}  // namespace

std::string psQuote(std::string_view s) { return text::powershellSingleQuoted(s); }

std::string shQuote(std::string_view s) { return text::shellSingleQuoted(s); }

std::string powerShellStopServer(int pid) {
  // A negative pid is passed as 0, the same value as no pid, so the template only ever sees a
  // positive pid or 0.
  return text::renderBuiltIn("updater/stop-server.ps1", {{"Pid", pid > 0 ? pid : 0}});
}

std::string powerShellStartServer(std::string_view base) {
  return text::renderBuiltIn("updater/start-server.ps1", {{"Base", winClean(base)}});
}

std::string powerShellUpdateScript(const UpdateScriptPaths& paths, int serverPid,
                                   bool replaceLauncher, bool restartServer) {
  // The three roots are cleaned once, before anything is joined, so every path joined below has
  // exactly one backslash at each join.
  const std::string base = winClean(platform::pathToUtf8(paths.base)),
                    stage = winClean(platform::pathToUtf8(paths.stage)),
                    kept = winClean(platform::pathToUtf8(paths.kept));
  // Derived from the cleaned base: "C:\TavrikServer\" becomes "C:\TavrikServer\backups". Both
  // backup file names and their temporary names are then joined onto it.
  const std::string backups = winJoin(base, "backups");
  // The mark goes in front of the rendered text. StopServer and StartServer are already-rendered
  // fragments that the template embeds, and RunningServer is converted but, unlike the roots, not
  // cleaned.
  return kUtf8Bom +
         text::renderBuiltIn("updater/run-update.ps1",
                             {{"StopServer", powerShellStopServer(serverPid)},
                              {"StartServer", powerShellStartServer(base)},
                              {"ServerPid", serverPid > 0 ? serverPid : 0},
                              {"Base", base},
                              {"Stage", stage},
                              {"Kept", kept},
                              {"Backups", backups},
                              {"Logs", winJoin(base, "logs")},
                              {"OutLog", winJoin(base, "logs\\tavrikd.out.log")},
                              {"Server", winJoin(base, "tavrikd.exe")},
                              {"ServerBackup", winJoin(backups, "tavrikd.bak.exe")},
                              {"ServerBackupTemp", winJoin(backups, "tavrikd.bak.exe.tmp")},
                              {"Launcher", winJoin(base, "launcher.exe")},
                              {"LauncherBackup", winJoin(backups, "launcher.bak.exe")},
                              {"LauncherBackupTemp", winJoin(backups, "launcher.bak.exe.tmp")},
                              {"UI", winJoin(base, "ui")},
                              {"Script", winClean(platform::pathToUtf8(paths.script))},
                              {"RunningServer", platform::pathToUtf8(paths.runningServer)},
                              {"StagedServer", winJoin(stage, "tavrikd.exe")},
                              {"StagedLauncher", winJoin(stage, "launcher.exe")},
                              {"StagedUI", winJoin(stage, "ui")},
                              {"KeptServer", winJoin(kept, "tavrikd.exe")},
                              {"KeptLauncher", winJoin(kept, "launcher.exe")},
                              {"KeptUI", winJoin(kept, "ui")},
                              {"ReplaceLauncher", replaceLauncher},
                              {"RestartServer", restartServer}});
}

std::string powerShellRestartScript(std::string_view baseDir, std::string_view server,
                                    int serverPid) {
  // Callers may pass a base that ends in a separator. Cleaning it keeps Script at
  // base\run-restart.ps1 with a single backslash.
  const std::string base = winClean(baseDir);
  return kUtf8Bom + text::renderBuiltIn("updater/run-restart.ps1",
                                        {{"StopServer", powerShellStopServer(serverPid)},
                                         {"StartServer", powerShellStartServer(base)},
                                         {"ServerPid", serverPid > 0 ? serverPid : 0},
                                         {"Server", std::string(server)},
                                         {"Script", winJoin(base, "run-restart.ps1")}});
}

std::vector<std::string> detachedPowerShellArgs(std::string_view script) {
  // Windows file names cannot hold a double quote, so double quotes keep the path one value for
  // the second PowerShell; the whole list is one verbatim literal for the first.
  std::string list = "-NoProfile -ExecutionPolicy Bypass -File \"" + std::string(script) + "\"";
  // For "C:\It's Mine\run-update.ps1", psQuote doubles the apostrophe inside the outer literal, so
  // the first PowerShell passes the list on with the original apostrophe intact.
  return {"-NoProfile", "-Command",
          "Start-Process powershell.exe -ArgumentList " + psQuote(list) + " -WindowStyle Hidden"};
}

std::string launcherInnerCommand(std::string_view server, std::string_view base,
                                 std::string_view outLog, std::string_view errLog, int serverPid) {
  // Only the server this base directory recorded: an nginx or a server of another installation
  // is never ours to stop. The new server ends what its predecessor left under the base.
  std::string stop;
  // A zero or negative pid adds no stop step. The half-second sleep and the start follow in both
  // cases.
  if (serverPid > 0)
    stop =
        "Stop-Process -Id " + std::to_string(serverPid) + " -Force -ErrorAction SilentlyContinue; ";
  return stop + "Start-Sleep -Milliseconds 500; Start-Process -FilePath " + psQuote(server) +
         " -WorkingDirectory " + psQuote(base) + " -RedirectStandardOutput " + psQuote(outLog) +
         " -RedirectStandardError " + psQuote(errLog) + " -WindowStyle Hidden";
}

std::string launcherOuterCommand(std::string_view inner) {
  // The inner text goes inside a single-quoted argument list that is itself wrapped in double
  // quotes. powershellSingleQuotedBody doubles its single quotes without adding outer quotes, so
  // 'C:\x' becomes ''C:\x''.
  return "Start-Process powershell.exe -ArgumentList '-NoProfile -Command \"" +
         text::powershellSingleQuotedBody(inner) + "\"' -Verb RunAs -WindowStyle Hidden";
}

// The same base/data/tavrikd.pid path is used both by shStopServer and by the tests that write the
// record.
fs::path serverPidFile(const fs::path& base) { return base / "data" / "tavrikd.pid"; }

std::string shStopServer(const fs::path& base) {
  // The shell stop fragment gets no pid. It reads this file when the script runs, so the pid
  // recorded at that moment is the one stopped.
  return text::renderBuiltIn("updater/stop-server.sh", {{"PidFile", normal(serverPidFile(base))}});
}

std::string shStartServer(const fs::path& base) {
  // All three log paths sit under base/logs, normalized the same way as the base.
  return text::renderBuiltIn("updater/start-server.sh",
                             {{"Base", normal(base)},
                              {"Logs", normal(base / "logs")},
                              {"OutLog", normal(base / "logs" / "tavrikd.out.log")},
                              {"ErrLog", normal(base / "logs" / "tavrikd.err.log")}});
}

std::string shUpdateScript(const UpdateScriptPaths& paths, bool replaceLauncher,
                           bool restartServer) {
  // Unlike the PowerShell form, no pid is passed in; the embedded stop fragment finds the server
  // through the pid file.
  return text::renderBuiltIn("updater/run-update.sh",
                             {{"StopServer", shStopServer(paths.base)},
                              {"StartServer", shStartServer(paths.base)},
                              {"Base", normal(paths.base)},
                              {"Backups", normal(paths.base / "backups")},
                              {"Stage", normal(paths.stage)},
                              {"Kept", normal(paths.kept)},
                              {"Script", normal(paths.script)},
                              {"RunningServer", normal(paths.runningServer)},
                              {"ReplaceLauncher", replaceLauncher},
                              {"RestartServer", restartServer}});
}

std::string shRestartScript(const fs::path& base) {
  // With no server given, the program restarted is base/tavrikd.
  return shRestartScript(base, base / "tavrikd");
}

std::string shRestartScript(const fs::path& base, const fs::path& server) {
  // Script always names base/run-restart.sh, wherever the server program lives, so the script
  // removes itself from the base.
  return text::renderBuiltIn("updater/run-restart.sh",
                             {{"StopServer", shStopServer(base)},
                              {"StartServer", shStartServer(base)},
                              {"Server", normal(server)},
                              {"Script", normal(base / "run-restart.sh")}});
}

}  // namespace tavrik::updater
