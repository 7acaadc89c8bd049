/*
 * POSIX side of the client's console needs: arguments pass through as they are, the terminal check
 * asks isatty, and the shell is started by changing this process's directory and environment and
 * then replacing it with exec.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "terminal.hpp"

namespace tavrik::terminal {

std::vector<std::string> arguments(int argc, char** argv) {
  // Skips the program name; with argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

void prepareConsole() {}

Result<int> runShell(const cli::ShellRequest& req) {
  if (::chdir(req.siteDir.c_str()) != 0)
    return fail("cd " + req.siteDir.string() + ": " + std::strerror(errno));
  const char* inherited = std::getenv("PATH");
  std::string path = req.phpDir.string() + ":" + req.toolDir.string();
  // The inherited PATH goes last so the stack's PHP and tools are found first.
  if (inherited && *inherited) path += std::string(":") + inherited;
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("PHPRC", req.phpDir.c_str(), 1);
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  std::cerr << "Tavrik Server shell for " << req.siteName << " in " << req.siteDir.string()
            << " (exit to leave)" << std::endl;
  ::execlp(shell, shell, static_cast<char*>(nullptr));
  // Reached only when exec fails.
  return fail(std::string("exec ") + shell + ": " + std::strerror(errno));
}

}  // namespace tavrik::terminal
