// The platform-neutral half of the desktop launchers: the exact commands of each platform as
// texts, so that every platform's tests can check them.

#include "platform/desktop.hpp"

#include "core/strings.hpp"
#include "platform/paths.hpp"
#include "text/escape.hpp"

namespace tavrik::platform {

namespace {

// A PowerShell verbatim string: single quotes around, inner single quotes doubled.
Command programWith(std::filesystem::path program, std::vector<std::string> args) {
  // Only the program and the arguments are set; workDir and env keep their defaults.
  Command cmd;
  cmd.program = std::move(program);
  cmd.args = std::move(args);
  return cmd;
}

std::string psQuote(std::string_view s) { return text::powershellSingleQuoted(s); }

}  // namespace

std::string consoleGreeting(const SiteConsole& console) {
  return "🚀 Tavrik Server Terminal: " + console.siteName;
}

Command explorerCommand(const std::filesystem::path& dir) {
  return programWith("explorer.exe", {pathToUtf8(dir)});
}

std::string powerShellConsoleScript(const SiteConsole& c) {
  // Entries are joined with ';', and the trailing ';' keeps a separator before the inherited
  // $env:PATH that the script appends after it.
  const std::string paths =
      pathToUtf8(c.phpDir) + ";" + pathToUtf8(c.toolDir) + ";C:\\ProgramData\\ComposerSetup\\bin;";
  return "$env:PATH = " + psQuote(paths) +
         " + $env:PATH; $env:PHPRC = " + psQuote(pathToUtf8(c.phpDir)) + "; Set-Location -Path " +
         psQuote(pathToUtf8(c.siteDir)) + "; Write-Host " + psQuote(consoleGreeting(c)) +
         " -ForegroundColor Cyan; Write-Host " + psQuote(kConsoleReady) + " -ForegroundColor Gray";
}

Command windowsConsoleCommand(const SiteConsole& c) {
  // start opens a new console window, and -NoExit keeps PowerShell open after the script has run,
  // so the user lands in the prepared session.
  return programWith("cmd.exe", {"/c", "start", "powershell.exe", "-NoExit", "-Command",
                                 powerShellConsoleScript(c)});
}

Command xdgOpenCommand(const std::filesystem::path& dir) {
  return programWith("xdg-open", {pathToUtf8(dir)});
}

// Arguments arrive as $1 site directory, $2 PHP directory, $3 tool directory, $4 greeting and $5
// ready text; the case adds $2:$3 to PATH only when that pair is not already in it, and exec
// replaces sh with the user's shell.
const char* const kPosixConsoleScript =
    "cd -- \"$1\" || exit 1\n"
    "case \":$PATH:\" in *\":$2:$3:\"*) ;; *) PATH=\"$2:$3:$PATH\" ;; esac\n"
    "PHPRC=\"$2\"\n"
    "export PATH PHPRC\n"
    "printf '\\033[36m%s\\033[0m\\n\\033[90m%s\\033[0m\\n' \"$4\" \"$5\"\n"
    "exec \"${SHELL:-/bin/sh}\"\n";

Command posixConsoleCommand(const std::filesystem::path& terminal, const SiteConsole& c,
                            const std::string& inheritedPath) {
  Command cmd;
  cmd.program = terminal;
  // x-terminal-emulator takes the command after -e; xdg-terminal-exec takes it as it is.
  if (terminal.filename() != "xdg-terminal-exec") cmd.args.push_back("-e");
  // "sh" fills $0, so the values after it become $1 to $5; passing the paths as arguments rather
  // than inside the script text keeps spaces or quotes in them from changing the script.
  for (std::string a : {std::string("/bin/sh"), std::string("-c"), std::string(kPosixConsoleScript),
                        std::string("sh"), pathToUtf8(c.siteDir), pathToUtf8(c.phpDir),
                        pathToUtf8(c.toolDir), consoleGreeting(c), std::string(kConsoleReady)})
    cmd.args.push_back(std::move(a));
  cmd.workDir = c.siteDir;
  std::string path = pathToUtf8(c.phpDir) + ":" + pathToUtf8(c.toolDir);
  // The inherited PATH is appended only when it is not empty, so no trailing ':' is added.
  if (!inheritedPath.empty()) path += ":" + inheritedPath;
  cmd.env = {{"PATH", path}, {"PHPRC", pathToUtf8(c.phpDir)}};
  return cmd;
}

}  // namespace tavrik::platform
