// What the Windows stand-in programs of the tests under wine share.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace standin {

inline std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// Appends the line and a line break to the file the environment variable `var` names, if any.
inline void appendLine(const wchar_t* var, const std::string& line) {
  wchar_t log[4096];
  DWORD n = ::GetEnvironmentVariableW(var, log, 4096);
  if (n == 0 || n >= 4096) return;
  FILE* f = ::_wfopen(log, L"ab");
  if (f == nullptr) return;
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// Accepts connections on 127.0.0.1:port and closes each at once (or hands each to `handle`, on a
// thread of its own, which closes it), until the process is ended; a port it cannot listen on
// ends the process with status 1. Needs WSAStartup first.
[[noreturn]] inline void serve(int port, void (*handle)(SOCKET) = nullptr) {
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
    if (c == INVALID_SOCKET) continue;
    if (handle != nullptr)
      std::thread(handle, c).detach();
    else
      ::closesocket(c);
  }
}

}  // namespace standin
