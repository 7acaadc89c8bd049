// A stand-in for one of the stack's third-party programs (nginx, php-cgi, MariaDB, mkcert, Mailpit)
// in the installer's test. One-shot uses (a version or configuration question, a signal, mkcert
// and the database's install tool) end at once with 0; otherwise it stays up like a server until
// it is ended, for ten minutes at most.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* name = argv[0];
  for (const char* p = argv[0]; *p != '\0'; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (std::strstr(name, "install-db") != nullptr || std::strstr(name, "mkcert") != nullptr) return 0;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "-v") || !std::strcmp(a, "-V") || !std::strcmp(a, "-t") ||
        !std::strcmp(a, "-s") || !std::strcmp(a, "--version")) {
      std::printf("%s stand-in 0.0\n", name);
      return 0;
    }
  }
  Sleep(10 * 60 * 1000);
  return 0;
}
