#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "platform/files.hpp"
#include "platform/rawfile.hpp"
#include "platform/win32.hpp"

namespace tavrik::files {

namespace {

// The C library's number for a system error code, for callers that read errno.
int errnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

}  // namespace

// Opened through CreateFileW rather than _wfopen: the C library's handles are inheritable, so
// every child started while the stream is open would hold the file, and they do not share
// deletion, so the file could not be replaced while a stream reads it.
std::FILE* openStream(const fs::path& path, const char* mode) {
  const std::string_view m(mode);
  const bool plus = m.find('+') != std::string_view::npos;
  DWORD access = 0, disposition = 0;
  int flags = m.find('b') != std::string_view::npos ? _O_BINARY : _O_TEXT;
  switch (m.empty() ? '\0' : m[0]) {
    case 'r':
      access = GENERIC_READ | (plus ? GENERIC_WRITE : 0);
      disposition = OPEN_EXISTING;
      flags |= plus ? _O_RDWR : _O_RDONLY;
      break;
    case 'w':
      access = GENERIC_WRITE | (plus ? GENERIC_READ : 0);
      disposition = m.find('x') != std::string_view::npos ? CREATE_NEW : CREATE_ALWAYS;
      flags |= plus ? _O_RDWR : _O_WRONLY;
      break;
    case 'a':
      access = FILE_APPEND_DATA | SYNCHRONIZE | (plus ? GENERIC_READ : 0);
      disposition = OPEN_ALWAYS;
      flags |= _O_APPEND | (plus ? _O_RDWR : _O_WRONLY);
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  HANDLE h = ::CreateFileW(platform::win32::systemPath(path).c_str(), access,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = errnoOf(::GetLastError());
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), flags);
  if (fd < 0) {
    ::CloseHandle(h);
    errno = EMFILE;
    return nullptr;
  }
  std::string streamMode;  // the letters _fdopen knows
  for (char c : m)
    if (c == 'r' || c == 'w' || c == 'a' || c == '+' || c == 'b' || c == 't') streamMode += c;
  std::FILE* f = ::_fdopen(fd, streamMode.c_str());
  if (f == nullptr) {
    const int err = errno;
    ::_close(fd);
    errno = err;
  }
  return f;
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
      win32::systemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
      CREATE_ALWAYS, readOnly ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return failure(::GetLastError());
  if (DWORD code = writeAll(h.get(), content); code != ERROR_SUCCESS) return failure(code);
  if (sync && !::FlushFileBuffers(h.get())) return failure(::GetLastError());
  if (!::CloseHandle(h.release())) return failure(::GetLastError());
  return {};
}

Status createNewFile(const std::filesystem::path& path, std::string_view content) {
  win32::Handle h(::CreateFileW(win32::systemPath(path).c_str(), GENERIC_WRITE,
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
    if (::MoveFileExW(win32::systemPath(from).c_str(), win32::systemPath(to).c_str(),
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
    DWORD attrs = ::GetFileAttributesW(win32::systemPath(p).c_str());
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
        win32::systemPath(tmp).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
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
    DWORD attrs = ::GetFileAttributesW(win32::systemPath(tmp).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return failure(code);
    ::SetFileAttributesW(win32::systemPath(tmp).c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!::DeleteFileW(win32::systemPath(tmp).c_str())) return failure(::GetLastError());
    h = create();
    if (!h) return failure(::GetLastError());
  }
  DWORD code = writeAll(h.get(), content);
  if (code == ERROR_SUCCESS && sync && !::FlushFileBuffers(h.get())) code = ::GetLastError();
  if (!::CloseHandle(h.release()) && code == ERROR_SUCCESS) code = ::GetLastError();
  if (code != ERROR_SUCCESS) {
    ::DeleteFileW(win32::systemPath(tmp).c_str());
    return failure(code);
  }
  if (auto st = replaceFile(tmp, target); !st) {
    ::SetFileAttributesW(win32::systemPath(tmp).c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(win32::systemPath(tmp).c_str());
    return st;
  }
  return {};
}

namespace {

// Opens `path` for reading, shared every way (a writer may replace or remove it meanwhile) and
// not inheritable. Errors: "open <path>: <reason>".
Result<win32::Handle> openForReading(const std::filesystem::path& path) {
  win32::Handle h(::CreateFileW(win32::systemPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return fail("open " + win32::utf8Path(path) + ": " + win32::errorText(::GetLastError()));
  return h;
}

// Reads at most `limit` bytes from `h`, the file `path`.
Result<std::string> readOpened(HANDLE h, const std::filesystem::path& path, size_t limit) {
  std::string out;
  char buf[8192];
  while (out.size() < limit) {
    DWORD want =
        static_cast<DWORD>(limit - out.size() < sizeof buf ? limit - out.size() : sizeof buf);
    DWORD n = 0;
    if (!::ReadFile(h, buf, want, &n, nullptr))
      return fail("read " + win32::utf8Path(path) + ": " + win32::errorText(::GetLastError()));
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace

Result<std::string> readWholeFile(const std::filesystem::path& path) {
  auto h = openForReading(path);
  if (!h) return fail(h.error());
  return readOpened(h->get(), path, std::string().max_size());
}

Result<std::string> readRegularFile(const std::filesystem::path& path, size_t limit) {
  auto h = openForReading(path);
  if (!h) return fail(h.error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h->get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h->get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail("read " + win32::utf8Path(path) + ": not a regular file");
  return readOpened(h->get(), path, limit);
}

namespace {

// Removes `p` and what is in it, going on past what cannot be removed: ERROR_SUCCESS, or the code
// of the first failure, whose entry goes to `failedAt`. std::filesystem cannot list a folder whose
// path is longer than MAX_PATH here, so the folders are listed through the long form.
DWORD removeEntry(const std::filesystem::path& p, std::filesystem::path& failedAt) {
  const std::wstring at = win32::systemPath(p);
  auto failed = [&](DWORD code, const std::filesystem::path& where) {
    if (failedAt.empty()) failedAt = where;
    return code;
  };
  const DWORD attrs = ::GetFileAttributesW(at.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return ERROR_SUCCESS;
    return failed(code, p);
  }
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0)
    ::SetFileAttributesW(at.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return ::DeleteFileW(at.c_str()) ? ERROR_SUCCESS : failed(::GetLastError(), p);
  DWORD first = ERROR_SUCCESS;
  // A link to a folder (junction or symbolic link) goes itself; what it points to stays.
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found{};
    HANDLE find = ::FindFirstFileExW(win32::systemPath(p / L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return failed(::GetLastError(), p);
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const DWORD code = removeEntry(p / found.cFileName, failedAt);
      if (first == ERROR_SUCCESS) first = code;
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
  }
  // A file deleted while another process still holds it open (with delete sharing) leaves its
  // folder only once that handle closes: such holders are brief, so wait for them a while.
  for (int attempt = 0; !::RemoveDirectoryW(at.c_str()); ++attempt) {
    const DWORD code = ::GetLastError();
    if (first != ERROR_SUCCESS || code != ERROR_DIR_NOT_EMPTY || attempt == 100)
      return first != ERROR_SUCCESS ? first : failed(code, p);
    ::Sleep(10);
  }
  return first;
}

}  // namespace

Status removeTree(const std::filesystem::path& path) {
  std::filesystem::path failedAt;
  if (DWORD code = removeEntry(path, failedAt); code != ERROR_SUCCESS)
    return fail("remove " + win32::utf8Path(failedAt) + ": " + win32::errorText(code));
  return {};
}

int syncStream(std::FILE* f) {
  if (std::fflush(f) != 0) return errno;
  HANDLE h = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(f)));
  if (h == INVALID_HANDLE_VALUE || !::FlushFileBuffers(h)) return EIO;
  return 0;
}

}  // namespace tavrik::platform
