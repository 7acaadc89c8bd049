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

Status replaceFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                        std::string_view content, std::filesystem::perms mode, bool sync,
                        bool refuseLinks) {
  const std::filesystem::path target = root / relative;
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  auto refused = [](const std::filesystem::path& link) {
    return fail("refusing to write through the link " + win32::utf8Path(link));
  };
  auto isReparsePoint = [](const std::filesystem::path& p) {
    DWORD attrs = ::GetFileAttributesW(p.wstring().c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  };
  std::filesystem::path at = root;
  size_t count = 0;
  for (const auto& part : relative) {
    const std::wstring name = part.wstring();
    if (name.empty() || name == L"." || part.has_root_name() || part.has_root_directory()) continue;
    if (name == L"..") return fail("write " + win32::utf8Path(target) + ": not below its folder");
    at /= part;
    ++count;
    if (refuseLinks && isReparsePoint(at)) return refused(at);
  }
  if (count == 0) return fail("write " + win32::utf8Path(target) + ": no file name");

  auto failure = [&](DWORD code) {
    return fail("write " + win32::utf8Path(tmp) + ": " + win32::errorText(code));
  };
  const bool readOnly =
      (mode & std::filesystem::perms::owner_write) == std::filesystem::perms::none;
  auto create = [&] {
    // CREATE_NEW never opens what is there; FILE_FLAG_OPEN_REPARSE_POINT keeps a link from being
    // followed should one appear between the check and the call.
    return win32::Handle(::CreateFileW(
        tmp.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        CREATE_NEW,
        (readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL) | FILE_FLAG_OPEN_REPARSE_POINT,
        nullptr));
  };
  win32::Handle h = create();
  if (!h) {
    DWORD code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return failure(code);
    if (isReparsePoint(tmp)) return refused(tmp);
    // A leftover of a run that ended half-way is ours to remove.
    DWORD attrs = ::GetFileAttributesW(tmp.wstring().c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return failure(code);
    ::SetFileAttributesW(tmp.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileW(tmp.wstring().c_str())) return failure(::GetLastError());
    h = create();
    if (!h) return failure(::GetLastError());
  }
  DWORD code = writeAll(h.get(), content);
  if (code == ERROR_SUCCESS && sync && !::FlushFileBuffers(h.get())) code = ::GetLastError();
  if (!::CloseHandle(h.release()) && code == ERROR_SUCCESS) code = ::GetLastError();
  if (code != ERROR_SUCCESS) {
    ::DeleteFileW(tmp.wstring().c_str());
    return failure(code);
  }
  if (auto st = replaceFile(tmp, target); !st) {
    ::SetFileAttributesW(tmp.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(tmp.wstring().c_str());
    return st;
  }
  return {};
}

Result<std::string> readRegularFile(const std::filesystem::path& path, size_t limit) {
  win32::Handle h(::CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail("open " + win32::utf8Path(path) + ": " + win32::errorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail("read " + win32::utf8Path(path) + ": not a regular file");
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    DWORD want =
        static_cast<DWORD>(limit - out.size() < sizeof buf ? limit - out.size() : sizeof buf);
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, want, &n, nullptr))
      return fail("read " + win32::utf8Path(path) + ": " + win32::errorText(::GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

int syncStream(std::FILE* f) {
  if (std::fflush(f) != 0) return errno;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) return EIO;
  return 0;
}

}  // namespace tavrik::platform
