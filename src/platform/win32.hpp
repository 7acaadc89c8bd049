#pragma once
// What the Windows sources of the platform layer share. Strings cross the platform seam as UTF-8
// and become UTF-16 here; only the wide ("W") system calls are used, since the narrow ones read
// the ANSI code page.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/process.hpp"

namespace tavrik::platform::win32 {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view wide);

// A path from UTF-8 text, and back.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8Path(const std::filesystem::path& p);

// The path as the system's file calls take it at any length: an absolute path too long for the
// plain form (MAX_PATH less room for a file name, the most a folder may have) gets the "\\?\"
// prefix ("\\?\UNC\" for a share), with its separators made backslashes and, on a drive, "."
// and ".." resolved, since the system does neither for such a path. Shorter paths stay as they
// are.
std::wstring systemPath(const std::filesystem::path& p);

// The system's text for an error code (GetLastError), lower-case first letter, no final period or
// line break.
std::string errorText(DWORD code);
inline std::string lastErrorText() { return errorText(::GetLastError()); }

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// The program to start: `cmd.program` itself when it names a directory, else found on the search
// path (".exe" added when it has no extension). Errors: "exec <program>: <reason>".
Result<std::filesystem::path> resolveProgram(const Command& cmd);

// Our environment with the command's entries added or replaced (names compare without regard to
// letter case, as Windows does), as a sorted UTF-16 environment block. Our secret settings are
// left out unless `withSecrets` (or the command gives them).
std::wstring environmentBlock(const Command& cmd, bool withSecrets);

// Everything CreateProcessW needs besides the flags and standard handles.
struct Launch {
  std::filesystem::path program;
  std::wstring commandLine;
  std::wstring environment;
  std::filesystem::path workDir;
};
Result<Launch> prepareLaunch(const Command& cmd, bool withSecrets);

// Serialises the windows of time in which handles meant for one child are inheritable, so that
// no other child started meanwhile inherits them.
std::mutex& inheritMutex();

// Opens `path` for appending, inheritable, or the null device when empty. Errors: "open <path>:
// <reason>".
Result<Handle> openForAppend(const std::filesystem::path& path);
Result<Handle> openNullDevice(bool write);

}  // namespace tavrik::platform::win32
