#include <io.h>

#include <cerrno>

#include "platform/files.hpp"
#include "platform/rawfile.hpp"
#include "platform/win32.hpp"

namespace tavrik::files {

std::FILE* openStream(const fs::path& path, const char* mode) {
  return ::_wfopen(path.c_str(), platform::win32::toWide(mode).c_str());
}

}  // namespace tavrik::files

namespace tavrik::platform {

namespace {

// Writes `content` whole to `h`: ERROR_SUCCESS, or the code of the write that failed.
DWORD writeAll(HANDLE h, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    if (!::WriteFile(h, p, chunk, &n, nullptr)) return ::GetLastError();
    p += n;
    left -= n;
  }
  return ERROR_SUCCESS;
}

}  // namespace

Status writeWholeFile(const std::filesystem::path& path, std::string_view content,
                      std::filesystem::perms mode, bool sync) {
  auto failure = [&](DWORD code) {
    return fail("write " + win32::utf8Path(path) + ": " + win32::errorText(code));
  };
  const bool readOnly =
      (mode & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  win32::Handle h(::CreateFileW(
      path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      CREATE_ALWAYS, readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return failure(::GetLastError());
  if (DWORD code = writeAll(h.get(), content); code != ERROR_SUCCESS) return failure(code);
  if (sync && !::FlushFileBuffers(h.get())) return failure(::GetLastError());
  if (!::CloseHandle(h.release())) return failure(::GetLastError());
  return {};
}

Status createNewFile(const std::filesystem::path& path, std::string_view content) {
  win32::Handle h(::CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h)
    return fail("create " + win32::utf8Path(path) + ": " + win32::errorText(::GetLastError()));
  DWORD code = writeAll(h.get(), content);
  if (code == ERROR_SUCCESS && !::CloseHandle(h.release())) code = ::GetLastError();
  if (code != ERROR_SUCCESS)
    return fail("write " + win32::utf8Path(path) + ": " + win32::errorText(code));
  return {};
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A reader that holds `to` open without delete sharing (as the C++ streams do) makes the
  // replacement fail for as long as it reads; such readers are brief, so wait for them a while.
  DWORD code = ERROR_SUCCESS;
  for (int attempt = 0; attempt < 200; ++attempt) {
    if (::MoveFileExW(from.wstring().c_str(), to.wstring().c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    code = ::GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) break;
    ::Sleep(10);
  }
  return fail("rename " + win32::utf8Path(from) + " " + win32::utf8Path(to) + ": " +
              win32::errorText(code));
}

int syncStream(std::FILE* f) {
  if (std::fflush(f) != 0) return errno;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) return EIO;
  return 0;
}

}  // namespace tavrik::platform
