// A stand-in for the stack's Windows programs in tests under wine, which has none of them. What it
// does follows its own file name:
//   nginx.exe       "-v" prints a version; "-t", "-s quit" and "-s stop" succeed at once;
//                   "-s reload" tells the running server (the one whose id <prefix>\logs\nginx.pid
//                   holds, "-p <prefix>") through an event named after it, as nginx does on
//                   Windows, and fails when there is none. Each run is noted in the log. Anything
//                   else serves until it is ended: it writes its id into that pid file, answers
//                   HTTP on 127.0.0.1:80 by the Host asked for (200 for a name with a vhost file
//                   <prefix>\vhosts\<name>.conf, else 404 with the header of the main
//                   configuration's server for unclaimed names) and accepts on :443. It reads the
//                   vhost folder when it starts and again only when told to reload.
//   php-cgi.exe     "-v" prints a version; "-b <host>:<port>" accepts on that port until ended.
//   powershell.exe  notes its command line and ends.
// The log, when TAVRIK_STANDIN_LOG names one, gets one UTF-8 line per run: the program's name and
// its command line as Windows gave it.
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin_common.hpp"

namespace {

void note(const std::wstring& name) {
  standin::appendLine(L"TAVRIK_STANDIN_LOG",
                      standin::utf8(name) + " " + standin::utf8(::GetCommandLineW()));
}

// The names nginx serves: the vhost files it read last.
std::mutex namesMu;
std::vector<std::string> names;
std::wstring prefix;

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void readVHosts() {
  std::vector<std::string> found;
  WIN32_FIND_DATAW e;
  HANDLE h = ::FindFirstFileW((prefix + L"\\vhosts\\*.conf").c_str(), &e);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring file = e.cFileName;
      if (file.size() > 5 && _wcsicmp(file.c_str() + file.size() - 5, L".conf") == 0)
        found.push_back(lower(standin::utf8(file.substr(0, file.size() - 5))));
    } while (::FindNextFileW(h, &e));
    ::FindClose(h);
  }
  std::lock_guard lock(namesMu);
  names = found;
}

std::wstring reloadEventName(DWORD pid) {
  return L"tavrik-standin-nginx-reload-" + std::to_wstring(pid);
}

// Answers one HTTP request by its Host field, then closes the connection.
void answer(SOCKET c) {
  std::string head;
  char buf[2048];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    int n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  std::string host;
  const std::string low = lower(head);
  if (auto at = low.find("\r\nhost:"); at != std::string::npos) {
    size_t start = at + 7, end = low.find("\r\n", start);
    host = low.substr(start, end - start);
    host.erase(0, host.find_first_not_of(' '));
    host.erase(host.find_last_not_of(' ') + 1);
  }
  bool claimed;
  {
    std::lock_guard lock(namesMu);
    claimed = std::find(names.begin(), names.end(), host) != names.end();
  }
  const std::string reply = claimed ? "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"
                                    : "HTTP/1.0 404 Not Found\r\nX-Tavrik-No-Site: 1\r\n"
                                      "Content-Length: 0\r\n\r\n";
  ::send(c, reply.data(), static_cast<int>(reply.size()), 0);
  ::closesocket(c);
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
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == L"-p") prefix = args[i + 1];
    if (has(L"-t")) return 0;
    if (has(L"-s") && !has(L"reload")) return 0;
    if (has(L"-s")) {
      // The running server is the one whose id the pid file holds.
      FILE* f = ::_wfopen((prefix + L"\\logs\\nginx.pid").c_str(), L"rb");
      unsigned long pid = 0;
      if (f == nullptr || std::fscanf(f, "%lu", &pid) != 1) pid = 0;
      if (f != nullptr) std::fclose(f);
      HANDLE e =
          pid ? ::OpenEventW(EVENT_MODIFY_STATE, FALSE, reloadEventName(pid).c_str()) : nullptr;
      if (e == nullptr || !::SetEvent(e)) {
        std::fputs("nginx: [error] no running server to signal\n", stderr);
        return 1;
      }
      ::CloseHandle(e);
      return 0;
    }
    HANDLE reload =
        ::CreateEventW(nullptr, FALSE, FALSE, reloadEventName(::GetCurrentProcessId()).c_str());
    readVHosts();
    if (FILE* f = ::_wfopen((prefix + L"\\logs\\nginx.pid").c_str(), L"wb")) {
      std::fprintf(f, "%lu\n", ::GetCurrentProcessId());
      std::fclose(f);
    }
    std::thread([reload] {
      while (::WaitForSingleObject(reload, INFINITE) == WAIT_OBJECT_0) readVHosts();
    }).detach();
    std::thread([] { standin::serve(443); }).detach();
    standin::serve(80, answer);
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
