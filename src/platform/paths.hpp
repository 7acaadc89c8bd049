#pragma once
// Where things are on this platform: the default base directory, the hosts file, program names
// and the search path.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::platform {

// "C:\TavrikServer" on Windows; $HOME/TavrikServer on POSIX ("/root/TavrikServer" for root).
std::string defaultBaseDir();

// The system hosts file.
std::filesystem::path hostsFilePath();

// The platform's program file name: "nginx" becomes "nginx.exe" on Windows, stays on POSIX.
std::string programFileName(std::string_view name);

// Whether two file names that differ only in letter case name the same file (Windows: yes).
bool fileNamesIgnoreCase();

// Separator between entries of a search path: ';' on Windows, ':' on POSIX.
char pathListSeparator();

// Finds a program: `preferred` (a path under the base directory, without ".exe" on POSIX) when
// it is an executable file, else `name` on the search path (and /usr/sbin, /sbin on POSIX).
// Empty when neither exists.
std::filesystem::path findProgram(const std::filesystem::path& preferred, std::string_view name);

// Looks `name` up on PATH (plus the system directories on POSIX). Empty when not found.
std::filesystem::path lookPath(std::string_view name);

}  // namespace tavrik::platform
