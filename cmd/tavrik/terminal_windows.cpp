/*
 * Windows versions of the terminal helpers. They rebuild the arguments as UTF-8 from the wide
 * command line and test whether a stream is a console. They switch console output to UTF-8 with
 * escape-sequence processing. They also open an interactive PowerShell in a site directory, with
 * the bundled PHP and tool folders placed first on PATH. narrow is the shared wide-to-UTF-8
 * converter.
 */
#include <windows.h>
// After windows.h:
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "platform/win32.hpp"
#include "terminal.hpp"

namespace tavrik::terminal {

namespace {

// Calls WideCharToMultiByte twice. The first call, with no buffer, gets the byte count including
// the terminator, since the length is -1. The second call fills the string. A count of 0 (failure)
// or 1 (empty text) gives "". For example, L"é" gives 3, so the string holds 2 bytes.
std::string narrow(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return "";
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// argv is ignored. The wide command line is re-split and each argument is converted to UTF-8.
// Index 1 skips the program name. If the split fails, the result is empty.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; wide && i < count; ++i) out.push_back(narrow(wide[i]));
  // The array from CommandLineToArgvW must be released with LocalFree.
  if (wide) LocalFree(wide);
  return out;
}

bool isTerminal(int stream) { return _isatty(stream) != 0; }

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // GetConsoleMode fails on a redirected handle, so only real consoles get escape processing.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

Result<int> runShell(const cli::ShellRequest& req) {
  // This changes the directory of the whole process, and the spawned shell starts there.
  if (!SetCurrentDirectoryW(req.siteDir.wstring().c_str()))
    return fail("cd " + platform::win32::utf8Path(req.siteDir) + ": the folder cannot be entered");
  // The PHP folder comes first, then the tools, then the inherited PATH, so the bundled php is
  // found before any other.
  std::wstring path = req.phpDir.wstring() + L";" + req.toolDir.wstring();
  // An unset or empty PATH is not appended, which avoids a trailing ';'.
  if (const wchar_t* inherited = _wgetenv(L"PATH"); inherited && *inherited)
    path += std::wstring(L";") + inherited;
  SetEnvironmentVariableW(L"PATH", path.c_str());
  // PHPRC points PHP at the bundled folder when it looks for php.ini.
  SetEnvironmentVariableW(L"PHPRC", req.phpDir.wstring().c_str());
  std::cerr << "Tavrik Server shell for " << req.siteName << " in "
            << platform::win32::utf8Path(req.siteDir) << " (exit to leave)" << std::endl;
  // _P_WAIT blocks until the user leaves the shell. The return value is the shell's exit code, or
  // -1 when it cannot start.
  intptr_t code = _wspawnlp(_P_WAIT, L"powershell.exe", L"powershell.exe", L"-NoLogo", nullptr);
  if (code == -1) return fail("exec powershell.exe: it cannot be started");
  return static_cast<int>(code);
}

}  // namespace tavrik::terminal
