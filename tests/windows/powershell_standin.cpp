// A stand-in for powershell.exe under wine, whose own PowerShell does nothing. It runs the few
// statements the launcher's start of the server is made of, the way Windows PowerShell runs them:
//   powershell.exe [-NoProfile] [-ExecutionPolicy <policy>] -Command <statements>
// with statements separated by ";":
//   Start-Process [-FilePath] <program> [-ArgumentList <text>] [-WorkingDirectory <folder>]
//                 [-RedirectStandardOutput <file>] [-RedirectStandardError <file>]
//                 [-Verb RunAs] [-WindowStyle Hidden]
//       starts the program and does not wait for it; "powershell.exe" is this program again. An
//       elevated start (-Verb RunAs) is made outside the caller's job, as Windows does.
//   Stop-Process -Name <name>[, <name>...] | -Id <pid>[, <pid>...] [-Force]
//                [-ErrorAction SilentlyContinue]
//   Start-Sleep -Milliseconds <n> | -Seconds <n>
//   Get-Process -Id <pid>
//       prints "<pid> <name>" of a running process; an error when none runs with that id.
// Texts are bare words, '...' (a quote inside doubled) or "..." (without variables). A failed
// statement prints its error and the rest still run; the exit status is then 1. A statement it
// does not know is such an error, so that a change in what the launcher asks shows up.
// The log, when TAVRIK_POWERSHELL_LOG names one, gets each -Command text as one UTF-8 line.
#include "standin_common.hpp"
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdio>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

namespace {

using standin::utf8;

void note(const std::wstring& command) {
  standin::appendLine(L"TAVRIK_POWERSHELL_LOG", utf8(command));
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool failed = false;

void error(const std::wstring& text) {
  std::fprintf(stderr, "%s\n", utf8(text).c_str());
  failed = true;
}

struct Token {
  enum Kind { kWord, kText, kComma, kEnd } kind;
  std::wstring text;
};

// The statements of a -Command text, each as its tokens.
std::vector<std::vector<Token>> parse(const std::wstring& s) {
  std::vector<std::vector<Token>> statements(1);
  size_t i = 0;
  while (i < s.size()) {
    wchar_t c = s[i];
    if (std::iswspace(c)) {
      ++i;
    } else if (c == L';') {
      statements.emplace_back();
      ++i;
    } else if (c == L',') {
      statements.back().push_back({Token::kComma, L","});
      ++i;
    } else if (c == L'\'' || c == L'"') {
      std::wstring text;
      for (++i;; ++i) {
        if (i >= s.size()) {
          error(L"The string is missing the terminator: " + std::wstring(1, c));
          return {};
        }
        if (s[i] == c) {
          if (i + 1 < s.size() && s[i + 1] == c) {
            text += c;
            ++i;
            continue;
          }
          ++i;
          break;
        }
        if (c == L'"' && s[i] == L'$') {
          error(L"stand-in: variables are not understood: " + s.substr(i));
          return {};
        }
        text += s[i];
      }
      statements.back().push_back({Token::kText, text});
    } else {
      size_t start = i;
      while (i < s.size() && !std::iswspace(s[i]) && s[i] != L';' && s[i] != L',') ++i;
      statements.back().push_back({Token::kWord, s.substr(start, i - start)});
    }
  }
  return statements;
}

// A statement's parameters by lower-case name (a list for "a, b"), its positional values under
// "", and the switches without value under their name with an empty list.
using Params = std::map<std::wstring, std::vector<std::wstring>>;

const std::vector<std::wstring> kSwitches = {L"-force", L"-wait", L"-passthru"};

Params params(const std::vector<Token>& tokens) {
  Params p;
  for (size_t i = 1; i < tokens.size();) {
    std::wstring name;
    if (tokens[i].kind == Token::kWord && tokens[i].text.size() > 1 && tokens[i].text[0] == L'-') {
      name = lower(tokens[i].text);
      ++i;
      bool isSwitch = false;
      for (const auto& s : kSwitches) isSwitch = isSwitch || s == name;
      if (isSwitch) {
        p[name];
        continue;
      }
    }
    std::vector<std::wstring>& values = p[name];
    while (i < tokens.size() && tokens[i].kind != Token::kComma) {
      values.push_back(tokens[i++].text);
      if (i < tokens.size() && tokens[i].kind == Token::kComma) {
        ++i;  // a list goes on after a comma
        continue;
      }
      break;
    }
  }
  return p;
}

std::wstring one(const Params& p, const std::wstring& name) {
  auto it = p.find(name);
  return it == p.end() || it->second.empty() ? std::wstring() : it->second.front();
}

std::wstring quoteArg(const std::wstring& s) {
  return s.find_first_of(L" \t\"") == std::wstring::npos ? s : L"\"" + s + L"\"";
}

// An inheritable handle on a file, made anew for writing.
HANDLE openFile(const std::wstring& file, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(file.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void startProcess(const Params& p) {
  std::wstring program = one(p, L"-filepath");
  if (program.empty()) program = one(p, L"");
  if (program.empty()) return error(L"Start-Process: no -FilePath");
  if (lower(program) == L"powershell.exe" || lower(program) == L"powershell") {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    program = self;
  }
  std::wstring commandLine = quoteArg(program);
  if (auto it = p.find(L"-argumentlist"); it != p.end())
    for (const auto& a : it->second) commandLine += L" " + a;
  std::wstring dir = one(p, L"-workingdirectory");
  std::wstring out = one(p, L"-redirectstandardoutput"), err = one(p, L"-redirectstandarderror");
  // Like PowerShell, it hands the program none of its own handles: what is not redirected goes
  // to the null device.
  HANDLE in = openFile(L"NUL", false), outFile = openFile(out.empty() ? L"NUL" : out, true),
         errFile = openFile(err.empty() ? L"NUL" : err, true);
  auto close = [&] {
    for (HANDLE h : {in, outFile, errFile})
      if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  };
  if (in == INVALID_HANDLE_VALUE || outFile == INVALID_HANDLE_VALUE ||
      errFile == INVALID_HANDLE_VALUE) {
    close();
    return error(L"Start-Process: cannot open " + (out.empty() ? err : out));
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = outFile;
  si.hStdError = errFile;
  const bool hidden = lower(one(p, L"-windowstyle")) == L"hidden";
  const bool elevated = lower(one(p, L"-verb")) == L"runas";
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (hidden ? CREATE_NO_WINDOW : 0);
  PROCESS_INFORMATION pi{};
  BOOL ok = FALSE;
  for (DWORD extra : {elevated ? CREATE_BREAKAWAY_FROM_JOB : 0UL, 0UL}) {
    std::wstring line = commandLine;
    ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags | extra,
                          nullptr, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    if (ok || extra == 0) break;
  }
  close();
  if (!ok) return error(L"Start-Process: cannot start " + program);
  if (p.count(L"-wait")) ::WaitForSingleObject(pi.hProcess, INFINITE);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

// Calls `visit(pid, image name)` for every running process.
template <typename Visit>
void eachProcess(Visit visit) {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e))
    visit(e.th32ProcessID, std::wstring(e.szExeFile));
  ::CloseHandle(snap);
}

std::wstring bareName(std::wstring image) {
  image = lower(image);
  if (image.size() > 4 && image.compare(image.size() - 4, 4, L".exe") == 0)
    image.resize(image.size() - 4);
  return image;
}

bool alive(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (h == nullptr) return false;
  bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  ::CloseHandle(h);
  return running;
}

void stopProcess(const Params& p) {
  const bool quiet = lower(one(p, L"-erroraction")) == L"silentlycontinue";
  auto stop = [&](DWORD pid) {
    HANDLE h = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return;
    ::TerminateProcess(h, 0xFFFFFFFF);
    ::WaitForSingleObject(h, 5000);
    ::CloseHandle(h);
  };
  if (auto it = p.find(L"-name"); it != p.end()) {
    for (const auto& name : it->second) {
      bool any = false;
      eachProcess([&](DWORD pid, const std::wstring& image) {
        if (bareName(image) == lower(name) && pid != ::GetCurrentProcessId()) {
          any = true;
          stop(pid);
        }
      });
      if (!any && !quiet) error(L"Cannot find a process with the name \"" + name + L"\".");
    }
    return;
  }
  if (auto it = p.find(L"-id"); it != p.end()) {
    for (const auto& id : it->second) {
      DWORD pid = static_cast<DWORD>(std::wcstoul(id.c_str(), nullptr, 10));
      if (!alive(pid)) {
        if (!quiet) error(L"Cannot find a process with the process identifier " + id + L".");
        continue;
      }
      stop(pid);
    }
    return;
  }
  error(L"Stop-Process: no -Name or -Id");
}

void getProcess(const Params& p) {
  std::wstring id = one(p, L"-id");
  if (id.empty()) return error(L"Get-Process: only -Id is understood");
  DWORD pid = static_cast<DWORD>(std::wcstoul(id.c_str(), nullptr, 10));
  std::wstring name;
  eachProcess([&](DWORD each, const std::wstring& image) {
    if (each == pid) name = bareName(image);
  });
  if (name.empty() || !alive(pid))
    return error(L"Cannot find a process with the process identifier " + id + L".");
  std::printf("%lu %s\n", static_cast<unsigned long>(pid), utf8(name).c_str());
}

void startSleep(const Params& p) {
  std::wstring ms = one(p, L"-milliseconds"), s = one(p, L"-seconds");
  if (s.empty()) s = one(p, L"");
  DWORD wait = !ms.empty() ? std::wcstoul(ms.c_str(), nullptr, 10)
                           : 1000 * std::wcstoul(s.c_str(), nullptr, 10);
  ::Sleep(wait);
}

void run(const std::vector<Token>& statement) {
  if (statement.empty()) return;
  const std::wstring command = lower(statement.front().text);
  const Params p = params(statement);
  if (command == L"start-process") return startProcess(p);
  if (command == L"stop-process") return stopProcess(p);
  if (command == L"start-sleep") return startSleep(p);
  if (command == L"get-process") return getProcess(p);
  error(L"stand-in: \"" + statement.front().text + L"\" is not understood");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // What it starts gets only the handles given to it, never the caller's pipes.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  std::wstring command;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = lower(argv[i]);
    if (a == L"-noprofile" || a == L"-noninteractive") continue;
    if (a == L"-executionpolicy" || a == L"-windowstyle") {
      ++i;
      continue;
    }
    if (a == L"-command") {
      for (++i; i < argc; ++i) command += (command.empty() ? L"" : L" ") + std::wstring(argv[i]);
      break;
    }
    error(L"stand-in: the argument \"" + std::wstring(argv[i]) + L"\" is not understood");
    return 1;
  }
  note(command);
  for (const auto& statement : parse(command)) run(statement);
  return failed ? 1 : 0;
}
