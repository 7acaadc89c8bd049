// A stand-in for one of the stack's third-party programs (nginx, php-cgi, MariaDB, mkcert, Mailpit)
// in the installer's test. One-shot uses (a version or configuration question, a signal, mkcert
// and the database's install tool) end at once with 0; otherwise it stays up like a server until
// it is ended, for ten minutes at most, accepting connections where the real program listens
// (nginx on 80 and 443, php-cgi on "-b <host>:<port>", the database on "--port=<port>", the mail
// catcher on "--listen" and "--smtp" <host>:<port>), so that the server finds it ready as soon as
// the real one would be.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "standin_common.hpp"

namespace {

DWORD WINAPI serve(void* port) {
  standin::serve(static_cast<int>(reinterpret_cast<INT_PTR>(port)));
}

void listenOn(int port) {
  if (port > 0 && port < 65536)
    ::CreateThread(nullptr, 0, serve, reinterpret_cast<void*>(static_cast<INT_PTR>(port)), 0,
                   nullptr);
}

// The port of "<host>:<port>".
int portOf(const char* where) {
  const char* colon = std::strrchr(where, ':');
  return std::atoi(colon != nullptr ? colon + 1 : where);
}

}  // namespace

int main(int argc, char** argv) {
  const char* name = argv[0];
  for (const char* p = argv[0]; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (std::strstr(name, "install-db") != nullptr || std::strstr(name, "mkcert") != nullptr)
    return 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-v") || !std::strcmp(a, "-V") || !std::strcmp(a, "-t") ||
        !std::strcmp(a, "-s") || !std::strcmp(a, "--version")) {
      std::printf("%s stand-in 0.0\n", name);
      return 0;
    }
  }
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  if (std::strstr(name, "nginx") != nullptr) {
    listenOn(80);
    listenOn(443);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strncmp(a, "--port=", 7)) listenOn(std::atoi(a + 7));
    if (i + 1 < argc &&
        (!std::strcmp(a, "-b") || !std::strcmp(a, "--listen") || !std::strcmp(a, "--smtp")))
      listenOn(portOf(argv[i + 1]));
  }
  Sleep(10 * 60 * 1000);
  return 0;
}
