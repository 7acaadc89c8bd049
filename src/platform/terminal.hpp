#pragma once
// What a console program needs from the terminal it runs in: its arguments as UTF-8, whether a
// stream is a terminal, colour sequences switched on, and an interactive shell.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tavrik::platform {

// The command line after the program name, as UTF-8 (on Windows read from the wide command line,
// so letters outside the ANSI code page survive).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Whether standard input (0), output (1) or error (2) is a terminal.
bool isTerminal(int stream);

// Prepares the console for UTF-8 text and colour sequences; nothing to do on POSIX.
void prepareConsole();

struct ShellStart {
  std::filesystem::path dir;                     // the folder it starts in
  std::vector<std::filesystem::path> pathFirst;  // put before the inherited PATH, in this order
  std::vector<std::pair<std::string, std::string>> env;  // further settings (UTF-8)
  std::string greeting;                                  // printed on standard error first
};

// Runs the user's shell (PowerShell on Windows) interactively and gives its exit status. On
// POSIX the shell replaces this process, so it returns only when it could not be started.
Result<int> runInteractiveShell(const ShellStart& start);

}  // namespace tavrik::platform
