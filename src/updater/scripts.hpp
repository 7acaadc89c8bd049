#pragma once
// The texts of the helper scripts that swap in an update and restart the server. They run outside
// tavrikd, as plain text files started detached, and stop the server by its pid before they touch
// its files. The PowerShell texts are the Windows scripts; the POSIX texts do the same steps with
// /bin/sh. The scripts
// are compiled-in templates (src/updater/templates), where every path is quoted for the language
// it lands in. Pure functions, safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::updater {

// A PowerShell verbatim string literal: the text in single quotes, inner single quotes doubled.
std::string psQuote(std::string_view s);

// Where an update script finds and puts things. On Windows these hold Windows paths.
struct UpdateScriptPaths {
  std::filesystem::path base;
  std::filesystem::path stage;          // the unpacked package, beside the installation
  std::filesystem::path kept;           // an empty folder for what is replaced, until the end
  std::filesystem::path script;         // the script itself, removed at its end
  std::filesystem::path runningServer;  // started when base/tavrikd is not a program after all
};

// ---- Windows (PowerShell) ---------------------------------------------------------------------

// PowerShell lines that stop the server whose pid is `pid` (nothing when it is 0), only while
// that process is still a tavrikd: it has up to 30 s to end by itself, then it is stopped by
// force and given 10 s more. They leave $serverRunning true when it still runs.
std::string powerShellStopServer(int pid);

// The Windows swap script of an update (UTF-8 with a byte-order mark, so that Windows PowerShell
// reads non-ASCII paths as written): stop the server `serverPid`; copy tavrikd.exe and
// launcher.exe to backups\<name>.bak.exe through a temporary name and compare the copies' hashes;
// then move the staged launcher.exe (when asked), ui and tavrikd.exe into place by renames, each
// replaced item kept aside in `kept`. Any failure, a server that would not stop included, puts
// back everything replaced so far, is written to standard error and to logs\tavrikd.out.log and
// handed to the restarted server as TAVRIK_UPDATE_ERROR; the script then exits 1. The stage, the
// kept items (unless one could not be put back) and the script are removed either way, and the
// server (base\tavrikd.exe, else `runningServer`) started when asked and the old one has ended.
std::string powerShellUpdateScript(const UpdateScriptPaths& paths, int serverPid,
                                   bool replaceLauncher, bool restartServer);

// PowerShell lines that start the program named by $program for `base`, hidden, in the base
// directory and with the script's environment; they leave $startError set when it cannot start.
std::string powerShellStartServer(std::string_view base);

// "run-restart.ps1" (UTF-8 with a byte-order mark): check that `server` is a program file, stop
// the server `serverPid` as powerShellStopServer does, start `server` for `base`, delete itself.
// Any failure is written to standard error and ends it with exit code 1, the script removed.
std::string powerShellRestartScript(std::string_view base, std::string_view server, int serverPid);

// The arguments of "powershell.exe" that start `script` hidden in a second PowerShell which
// outlives the first; the script path reaches it as the one value of -File.
std::vector<std::string> detachedPowerShellArgs(std::string_view script);

// The launcher's two commands: the inner one stops the running server the base directory
// recorded (`serverPid`, 0 when none; the caller makes sure that process is that server) and
// starts the server hidden with its output in the two log files; the outer one runs the inner
// one in an elevated, hidden PowerShell ("powershell.exe -ExecutionPolicy Bypass -Command
// <outer>").
std::string launcherInnerCommand(std::string_view server, std::string_view base,
                                 std::string_view outLog, std::string_view errLog, int serverPid);
std::string launcherOuterCommand(std::string_view inner);

// ---- POSIX (/bin/sh) --------------------------------------------------------------------------

// A POSIX shell single-quoted literal.
std::string shQuote(std::string_view s);

// Where tavrikd records its pid, so that scripts and the launcher stop exactly that process.
std::filesystem::path serverPidFile(const std::filesystem::path& base);

// Shell lines that stop the tavrikd of `base`: the recorded pid, only while that process is
// still a tavrikd, gets an interrupt (its clean shutdown), up to 30 s to end, then SIGKILL.
// Nothing happens when no server runs.
std::string shStopServer(const std::filesystem::path& base);

// Shell lines that start the program named by the shell variable `server` for `base`, in a session
// of its own, its output appended to logs/tavrikd.out.log and logs/tavrikd.err.log. It inherits
// the script's environment, the secret settings included.
std::string shStartServer(const std::filesystem::path& base);

// The swap script of an update: stop the server; copy tavrikd and launcher to
// backups/<name>.bak through a temporary name and compare the copies; then move the staged ui,
// tavrikd (and, when asked, launcher) into place by renames. Any failure puts back everything
// replaced so far, is printed on standard error, appended to logs/tavrikd.out.log and handed to
// the restarted server as TAVRIK_UPDATE_ERROR; the script then exits 1. The stage, the kept
// files and the script are removed either way, and the server started when asked.
std::string shUpdateScript(const UpdateScriptPaths& paths, bool replaceLauncher,
                           bool restartServer);

// "run-restart.sh": check that base/tavrikd (or `server`) is a program, stop the running server,
// start that program, delete itself.
std::string shRestartScript(const std::filesystem::path& base);
std::string shRestartScript(const std::filesystem::path& base, const std::filesystem::path& server);

}  // namespace tavrik::updater
