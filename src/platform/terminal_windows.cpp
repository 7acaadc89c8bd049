/*
 * Windows terminal helpers: arguments re-read from the wide command line, UTF-8 console output
 * with escape sequences enabled, and PowerShell run as a child whose exit status is waited for.
 */
#include <windows.h>
// After windows.h:
#include <io.h>
#include <process.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "platform/terminal.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

std::vector<std::string> commandLineArguments(int, char**) {
  int count = 0;
  // argv is ignored; element 0, the program, is skipped, and a failed parse gives no arguments.
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 1; wide && i < count; ++i) out.push_back(win32::toUtf8(wide[i]));
  if (wide) LocalFree(wide);
  return out;
}

bool isTerminal(int stream) { return _isatty(stream) != 0; }

void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    // A redirected stream is not a console, so GetConsoleMode fails and the stream is left alone.
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
      SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

Result<int> runInteractiveShell(const ShellStart& start) {
  if (!SetCurrentDirectoryW(start.dir.wstring().c_str()))
    return fail("cd " + win32::utf8Path(start.dir) + ": " + win32::lastErrorText());
  std::wstring path;
  for (const auto& dir : start.pathFirst) path += dir.wstring() + L";";
  if (const wchar_t* inherited = _wgetenv(L"PATH"); inherited && *inherited) path += inherited;
  // E.g. pathFirst {C:\a} with PATH "C:\Windows" gives "C:\a;C:\Windows".
  if (!path.empty() && path.back() == L';') path.pop_back();
  SetEnvironmentVariableW(L"PATH", path.c_str());
  for (const auto& [name, value] : start.env)
    SetEnvironmentVariableW(win32::toWide(name).c_str(), win32::toWide(value).c_str());
  if (!start.greeting.empty()) std::cerr << start.greeting << std::endl;
  // _P_WAIT blocks until PowerShell exits and returns its exit code, or -1 when it could not be
  // started.
  intptr_t code = _wspawnlp(_P_WAIT, L"powershell.exe", L"powershell.exe", L"-NoLogo", nullptr);
  if (code == -1) return fail("exec powershell.exe: it cannot be started");
  return static_cast<int>(code);
}

}  // namespace tavrik::platform
