/*
 * Converts between UTF-8 and UTF-16, turns paths into forms the wide file calls accept at any
 * length, and words system error codes. It also prepares what CreateProcessW takes: the resolved
 * program, the command line, an environment block and inheritable standard handles. Each
 * conversion asks the system for the length first, then fills a buffer of exactly that size.
 */
#include "platform/win32.hpp"

#include <algorithm>
#include <cwctype>
#include <map>
#include <vector>

#include "platform/paths.hpp"

namespace tavrik::platform::win32 {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(toWide(utf8));
}

std::string utf8Path(const std::filesystem::path& p) { return toUtf8(p.wstring()); }

std::wstring systemPath(const std::filesystem::path& p) {
  std::wstring plain = p.wstring();
  // Below MAX_PATH - 12, that is 248 characters, or already in a prefixed form, the path is
  // returned as it is.
  if (plain.size() < MAX_PATH - 12 || plain.starts_with(L"\\\\?\\") ||
      plain.starts_with(L"\\\\.\\"))
    return plain;
  std::replace(plain.begin(), plain.end(), L'/', L'\\');
  // E.g. \\server\share\dir becomes \\?\UNC\server\share\dir, with no resolving of "." or "..".
  if (plain.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + plain.substr(2);  // a share
  std::error_code ec;
  // A relative path is made absolute against the current folder; when that fails, the backslashed
  // plain form is returned.
  std::filesystem::path full = p.is_absolute() ? p : std::filesystem::absolute(p, ec);
  if (ec) return plain;
  std::wstring w = full.lexically_normal().make_preferred().wstring();
  if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  return plain;
}

std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<LPWSTR>(&buf),
      0, nullptr);
  // When no English text exists, the default language is tried; with neither, the text is "error
  // <code>".
  if (n == 0)
    n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
  std::string text = n ? toUtf8(std::wstring_view(buf, n)) : "error " + std::to_string(code);
  if (buf) ::LocalFree(buf);
  // E.g. "Access is denied.\r\n" ends as "access is denied".
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Result<std::filesystem::path> resolveProgram(const Command& cmd) {
  const std::filesystem::path& program = cmd.program;
  // A program with any folder part is used as given, without a search.
  if (program.has_parent_path()) return program;
  std::filesystem::path found = lookPath(utf8Path(program));
  if (found.empty())
    return fail("exec " + utf8Path(program) + ": executable file not found in %PATH%");
  return found;
}

namespace {

std::wstring upper(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), [](wchar_t c) { return std::towupper(c); });
  return s;
}

}  // namespace

std::wstring environmentBlock(const Command& cmd, bool withSecrets) {
  // Keyed by the upper-case name; the value keeps the entry as written.
  std::map<std::wstring, std::wstring> entries;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      std::wstring entry(e);
      // Entries such as "=C:=C:\dir" start with '='; their name runs to the second '='.
      size_t eq = entry.find(L'=', 1);
      std::wstring name = entry.substr(0, eq);
      // The secret check takes the upper-case name, so any spelling of a secret name is left out.
      if (!withSecrets && isSecretSetting(toUtf8(upper(name)))) continue;
      // Names that differ only in case, like Path and PATH, share one key, and the later entry
      // replaces the earlier one.
      entries[upper(name)] = entry;
    }
    ::FreeEnvironmentStringsW(env);
  }
  // A command entry replaces ours whatever its case, and is not checked for secrets.
  for (const auto& [k, v] : cmd.env) entries[upper(toWide(k))] = toWide(k) + L"=" + toWide(v);
  std::wstring block;
  // Map order gives the entries sorted by upper-case name; each ends with a null, and the extra
  // null below ends the block.
  for (const auto& [key, entry] : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

Result<Launch> prepareLaunch(const Command& cmd, bool withSecrets) {
  auto program = resolveProgram(cmd);
  if (!program) return fail(program.error());
  Launch l;
  l.program = *program;
  // The command line is built from cmd.program as written, not from the resolved path.
  l.commandLine = toWide(windowsCommandLine(cmd.program, cmd.args));
  l.environment = environmentBlock(cmd, withSecrets);
  l.workDir = cmd.workDir;
  return l;
}

std::mutex& inheritMutex() {
  static std::mutex mu;
  return mu;
}

namespace {

SECURITY_ATTRIBUTES inheritable() {
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  return sa;
}

}  // namespace

Result<Handle> openNullDevice(bool write) {
  SECURITY_ATTRIBUTES sa = inheritable();
  HANDLE h = ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open NUL: " + lastErrorText());
  return Handle(h);
}

Result<Handle> openForAppend(const std::filesystem::path& path) {
  if (path.empty()) return openNullDevice(true);
  SECURITY_ATTRIBUTES sa = inheritable();
  // Append-only access puts every write at the end, and OPEN_ALWAYS creates a missing file. Delete
  // sharing lets the file be renamed or removed while a child writes.
  HANDLE h = ::CreateFileW(systemPath(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail("open " + utf8Path(path) + ": " + lastErrorText());
  return Handle(h);
}

}  // namespace tavrik::platform::win32
