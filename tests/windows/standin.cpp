// A stand-in for the stack's Windows programs in tests under wine, which has none of them. What it
// does follows its own file name:
//   nginx.exe       "-v" prints a version, "-t" and "-s <signal>" succeed at once (each is noted
//                   in the log), anything else serves: it accepts on 127.0.0.1:80 and :443 until
//                   it is ended.
//   php-cgi.exe     "-v" prints a version; "-b <host>:<port>" accepts on that port until ended.
//   powershell.exe  notes its command line and ends.
// The log, when TAVRIK_STANDIN_LOG names one, gets one UTF-8 line per run: the program's name and
// its command line as Windows gave it.
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "standin_common.hpp"

namespace {

void note(const std::wstring& name) {
  standin::appendLine(L"TAVRIK_STANDIN_LOG",
                      standin::utf8(name) + " " + standin::utf8(::GetCommandLineW()));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring name = argv[0];
  if (auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos)
    name = name.substr(slash + 1);
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0)
    name.resize(name.size() - 4);
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  std::vector<std::wstring> args(argv + 1, argv + argc);
  auto has = [&](const wchar_t* flag) {
    for (const auto& a : args)
      if (a == flag) return true;
    return false;
  };
  note(name);
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  if (name == L"powershell") return 0;
  if (name == L"nginx") {
    if (has(L"-v")) {
      std::fputs("nginx version: nginx/1.26.2\n", stderr);
      return 0;
    }
    if (has(L"-t") || has(L"-s")) return 0;
    std::thread(standin::serve, 443).detach();
    standin::serve(80);
  }
  if (name == L"php-cgi") {
    if (has(L"-v")) {
      std::puts("PHP 8.3.14 (cgi-fcgi) (built: Nov 19 2024 15:14:35) (NTS Visual C++ 2019 x64)");
      return 0;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == L"-b") {
        const std::wstring& where = args[i + 1];
        standin::serve(std::stoi(where.substr(where.rfind(L':') + 1)));
      }
  }
  std::fprintf(stderr, "stand-in: nothing to do as %s\n", standin::utf8(name).c_str());
  return 2;
}
