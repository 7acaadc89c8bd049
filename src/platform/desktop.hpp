#pragma once
// Opening things on the developer's desktop: a folder in the file manager, and a console in a
// site's folder with the stack's PHP first on its search path. Both start a program and return
// once it has started, without waiting for it; a program that cannot be started is the error
// ("exec <program>: <reason>"). Any thread may call them.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::platform {

// What a site console needs.
struct SiteConsole {
  std::filesystem::path siteDir;  // where the console starts
  std::string siteName;           // shown in the greeting
  std::filesystem::path phpDir;   // first on the search path, and PHPRC (where php.ini lives)
  std::filesystem::path toolDir;  // second on the search path
};

// The two greeting lines of a site console.
std::string consoleGreeting(const SiteConsole& console);  // "🚀 Tavrik Server Terminal: <name>"
inline constexpr const char* kConsoleReady = "PHP & Composer active in session.";

// Shows the folder in the desktop's file manager (Explorer; xdg-open on POSIX).
Status openFolder(const std::filesystem::path& dir);

// Opens a new console window in the site's folder (PowerShell through cmd's start; on POSIX the
// desktop's terminal, x-terminal-emulator or else xdg-terminal-exec, running the user's shell).
Status openSiteConsole(const SiteConsole& console);

// ---- The exact commands of each platform, as texts (pure; tested on every platform) ----------

// Windows: explorer.exe with the folder as its only argument.
Command explorerCommand(const std::filesystem::path& dir);

// Windows: the PowerShell command text that prepares a site console: PHP folder, tool folder and
// the system-wide Composer folder first on PATH, PHPRC, the location, and the greeting in cyan
// and grey. Every value is a single-quoted PowerShell string.
std::string powerShellConsoleScript(const SiteConsole& console);

// Windows: cmd.exe /c start powershell.exe -NoExit -Command <script>, so that the console gets a
// window of its own and stays open.
Command windowsConsoleCommand(const SiteConsole& console);

// POSIX: the program that shows a folder.
Command xdgOpenCommand(const std::filesystem::path& dir);

// POSIX: the shell script a terminal runs for a site console. It takes the site folder, PHP
// folder, tool folder and the two greeting lines as its positional parameters $1 to $5, so no
// value is ever parsed as shell text, and ends by replacing itself with the user's shell.
extern const char* const kPosixConsoleScript;

// POSIX: `terminal` (a path to x-terminal-emulator or xdg-terminal-exec) started in the site's
// folder with PATH and PHPRC prepared, running kPosixConsoleScript through /bin/sh. `inherited`
// is the search path to extend.
Command posixConsoleCommand(const std::filesystem::path& terminal, const SiteConsole& console,
                            const std::string& inheritedPath);

}  // namespace tavrik::platform
