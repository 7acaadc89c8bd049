/*
 * Answers the same platform questions for Windows: a fixed base directory, the hosts file under
 * SystemRoot, ".exe" program names and "php_<name>.dll" extension files. Program lookup adds
 * ".exe" to a name without an extension and searches the PATH entries in order, where any regular
 * file counts.
 */
#include <system_error>

#include "core/strings.hpp"
#include "platform/paths.hpp"
#include "platform/win32.hpp"

namespace fs = std::filesystem;

namespace tavrik::platform {

namespace {

std::wstring environmentVariable(const wchar_t* name) {
  // Called without a buffer, the function reports the size needed including the terminating null,
  // and zero means the variable is unset or empty.
  DWORD n = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(name, value.data(), n);
  // The second call returns the length without the null, so "C:\Windows" first needs 11 characters
  // and is then cut to 10.
  value.resize(n);
  return value;
}

bool isProgramFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::string defaultBaseDir() { return "C:\\TavrikServer"; }

fs::path hostsFilePath() {
  std::wstring root = environmentVariable(L"SystemRoot");
  if (root.empty()) root = L"C:\\Windows";
  return fs::path(root) / L"System32" / L"drivers" / L"etc" / L"hosts";
}

std::string programFileName(std::string_view name) { return std::string(name) + ".exe"; }

char pathListSeparator() { return ';'; }

bool fileNamesIgnoreCase() { return true; }

std::optional<std::string> phpExtensionFileName(std::string_view name) {
  return "php_" + std::string(name) + ".dll";
}

fs::path lookPath(std::string_view name) {
  fs::path program = win32::pathFromUtf8(name);
  // "nginx" becomes "nginx.exe", while "php.bat" keeps its own extension.
  if (!program.has_extension()) program += L".exe";
  // A name with a directory part is only checked where it points and is never searched on PATH.
  if (program.has_parent_path()) return isProgramFile(program) ? program : fs::path();
  for (const auto& dir : strings::split(win32::toUtf8(environmentVariable(L"PATH")), ';')) {
    if (dir.empty()) continue;
    // Blanks around a PATH entry are trimmed before the entry is joined with the program name.
    fs::path candidate = win32::pathFromUtf8(strings::trim(dir)) / program;
    if (isProgramFile(candidate)) return candidate;
  }
  return {};
}

fs::path findProgram(const fs::path& preferred, std::string_view name) {
  if (!preferred.empty()) {
    fs::path exe = preferred;
    if (!exe.has_extension()) exe += L".exe";
    if (isProgramFile(exe)) return exe;
  }
  return lookPath(name);
}

}  // namespace tavrik::platform
