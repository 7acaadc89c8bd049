// A stand-in for the stack's Windows programs in tests under wine, which has none of them. What it
// does follows its own file name:
//   nginx.exe       "-v" prints a version, "-t" and "-s <signal>" succeed at once (each is noted
//                   in the log), anything else serves: it accepts on 127.0.0.1:80 and :443 until
//                   it is ended.
//   php-cgi.exe     "-v" prints a version; "-b <host>:<port>" accepts on that port until ended.
//   powershell.exe  notes its command line and ends.
// The log, when TAVRIK_STANDIN_LOG names one, gets one UTF-8 line per run: the program's name and
// its command line as Windows gave it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

void note(const std::wstring& name) {
  wchar_t log[4096];
  DWORD n = ::GetEnvironmentVariableW(L"TAVRIK_STANDIN_LOG", log, 4096);
  if (n == 0 || n >= 4096) return;
  FILE* f = ::_wfopen(log, L"ab");
  if (f == nullptr) return;
  std::string line = utf8(name) + " " + utf8(::GetCommandLineW()) + "\n";
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

// Accepts connections on 127.0.0.1:port and closes each at once, until the process is ended.
void serve(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<u_short>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s == INVALID_SOCKET || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s, 16) != 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
    std::exit(1);
  }
  for (;;) {
    SOCKET c = ::accept(s, nullptr, nullptr);
    if (c != INVALID_SOCKET) ::closesocket(c);
  }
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
    std::thread(serve, 443).detach();
    serve(80);
  }
  if (name == L"php-cgi") {
    if (has(L"-v")) {
      std::puts("PHP 8.3.14 (cgi-fcgi) (built: Nov 19 2024 15:14:35) (NTS Visual C++ 2019 x64)");
      return 0;
    }
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == L"-b") {
        const std::wstring& where = args[i + 1];
        serve(std::stoi(where.substr(where.rfind(L':') + 1)));
      }
  }
  std::fprintf(stderr, "stand-in: nothing to do as %s\n", utf8(name).c_str());
  return 2;
}
