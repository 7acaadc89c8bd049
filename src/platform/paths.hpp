#pragma once
// Where things are on this platform: the default base directory, the hosts file, program names
// and the search path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik::platform {

// A path from UTF-8 text, and a path as UTF-8 text, alike on every platform: the narrow
// conversions of std::filesystem::path go through the ANSI code page on Windows and garble
// letters such as "ë".
inline std::filesystem::path utf8ToPath(std::string_view text) {
  return std::filesystem::path(
      std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}
inline std::string pathToUtf8(const std::filesystem::path& p) {
  const std::u8string text = p.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The path in generic form (forward slashes) as UTF-8 text.
inline std::string pathToGenericUtf8(const std::filesystem::path& p) {
  const std::u8string text = p.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// "C:\TavrikServer" on Windows; $HOME/TavrikServer on POSIX ("/root/TavrikServer" for root).
std::string defaultBaseDir();

// The system hosts file.
std::filesystem::path hostsFilePath();

// The platform's program file name: "nginx" becomes "nginx.exe" on Windows, stays on POSIX.
std::string programFileName(std::string_view name);

// The file of PHP extension `name` where php.ini must name each extension it loads
// ("php_mysqli.dll" in PHP's "ext" folder on Windows); none where the system's PHP loads its
// extensions from its own configuration (POSIX).
std::optional<std::string> phpExtensionFileName(std::string_view name);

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
