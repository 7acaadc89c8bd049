/*
 * Answers the platform questions for POSIX: fixed locations and names, a base directory under the
 * user's home, and program lookup. Lookup searches PATH and then the usual bin and sbin
 * directories, and a candidate counts only when it is a regular file that this process may
 * execute.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/strings.hpp"
#include "platform/environment.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::platform {

namespace {
// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::string defaultBaseDir() {
  std::string home = platform::environmentValue("HOME");
  // When HOME is empty, the password database entry of the real user is used, and /root is the
  // last resort.
  if (home.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) home = "/root";
  return (fs::path(home) / "TavrikServer").string();
}

fs::path hostsFilePath() { return "/etc/hosts"; }

std::string programFileName(std::string_view name) { return std::string(name); }

char pathListSeparator() { return ':'; }

bool fileNamesIgnoreCase() { return false; }

std::optional<std::string> phpExtensionFileName(std::string_view) { return std::nullopt; }

fs::path lookPath(std::string_view name) {
  // A name with a slash is already a path, so it is checked as given and not searched for.
  if (name.find('/') != std::string_view::npos) {
    return isExecutableFile(fs::path(name)) ? fs::path(name) : fs::path();
  }
  std::vector<std::string> dirs = strings::split(platform::environmentValue("PATH"), ':');
  // These directories come after PATH, so a PATH entry wins and one listed twice is only checked
  // twice.
  for (const char* extra :
       {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    dirs.emplace_back(extra);
  for (const auto& d : dirs) {
    // An empty PATH entry, as in "a::b", is skipped rather than taken as the current directory.
    if (d.empty()) continue;
    fs::path candidate = fs::path(d) / std::string(name);
    if (isExecutableFile(candidate)) return candidate;
  }
  return {};
}

fs::path findProgram(const fs::path& preferred, std::string_view name) {
  if (!preferred.empty() && isExecutableFile(preferred)) return preferred;
  return lookPath(name);
}

}  // namespace tavrik::platform
