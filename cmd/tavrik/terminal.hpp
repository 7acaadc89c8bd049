#pragma once
// What the client needs from the console it runs in, one file per platform (chosen in CMake):
// its arguments as UTF-8, whether a stream is a terminal, colours switched on, and a shell.

#include <string>
#include <vector>

#include "cli/commands.hpp"

namespace tavrik::terminal {

// The command line after the program name, as UTF-8.
std::vector<std::string> arguments(int argc, char** argv);
// Whether standard input (0), output (1) or error (2) is a terminal.
bool isTerminal(int stream);
// Prepares the console for UTF-8 text and colour sequences; nothing to do on POSIX.
void prepareConsole();
// Runs the user's shell (PowerShell on Windows) in the site's folder with the stack's PHP and
// tools first on PATH and PHPRC set, and gives its exit status. On POSIX the shell replaces
// this process, so it returns only when it could not be started.
Result<int> runShell(const cli::ShellRequest& req);

}  // namespace tavrik::terminal
