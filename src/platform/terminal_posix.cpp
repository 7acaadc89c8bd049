/*
 * POSIX terminal helpers; the interactive shell replaces this process through exec once its folder
 * and environment are set.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "platform/terminal.hpp"

namespace tavrik::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  // With argc of 0 there is no program name to skip, and the result is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

bool isTerminal(int stream) { return ::isatty(stream) == 1; }

void prepareConsole() {}

Result<int> runInteractiveShell(const ShellStart& start) {
  if (::chdir(start.dir.c_str()) != 0)
    return fail("cd " + start.dir.string() + ": " + std::strerror(errno));
  std::string path;
  // E.g. pathFirst {/a, /b} with PATH=/usr/bin gives "/a:/b:/usr/bin"; with no PATH the trailing
  // ':' is dropped, giving "/a:/b".
  for (const auto& dir : start.pathFirst) path += dir.string() + ":";
  const char* inherited = std::getenv("PATH");
  if (inherited && *inherited) path += inherited;
  if (!path.empty() && path.back() == ':') path.pop_back();
  ::setenv("PATH", path.c_str(), 1);
  for (const auto& [name, value] : start.env) ::setenv(name.c_str(), value.c_str(), 1);
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) shell = "/bin/sh";
  if (!start.greeting.empty()) std::cerr << start.greeting << std::endl;
  ::execlp(shell, shell, static_cast<char*>(nullptr));
  // Only reached when exec failed; the folder and environment changes stay in effect.
  return fail(std::string("exec ") + shell + ": " + std::strerror(errno));
}

}  // namespace tavrik::platform
