/*
 * Creates the file under a random hex suffix with CREATE_NEW, tries a new suffix when the name is
 * taken, and deletes the file again when the write fails.
 */
#include "core/random.hpp"
#include "platform/tempfile.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

Result<std::filesystem::path> writeTempFile(std::string_view prefix, std::string_view content) {
  wchar_t dir[MAX_PATH + 2];
  // GetTempPathW returns the length without the final null, or a larger required size when the
  // path does not fit, which the check treats as an error.
  DWORD n = ::GetTempPathW(MAX_PATH + 2, dir);
  if (n == 0 || n > MAX_PATH + 1) return fail("create temporary file: " + win32::lastErrorText());
  for (int attempt = 0;; ++attempt) {
    auto suffix = random::hex(8);
    if (!suffix) return fail("create temporary file: " + suffix.error().message);
    std::filesystem::path name =
        std::filesystem::path(std::wstring(dir, n)) / win32::toWide(std::string(prefix) + *suffix);
    // CREATE_NEW: never opens a file someone else prepared under that name. The file inherits the
    // user's private temporary folder's access rights.
    win32::Handle h(::CreateFileW(win32::systemPath(name).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!h) {
      // Attempts 0 to 15 retry on a taken name, so at most 17 names are tried.
      if (::GetLastError() == ERROR_FILE_EXISTS && attempt < 16) continue;
      return fail("create temporary file: " + win32::lastErrorText());
    }
    DWORD written = 0;
    // A single WriteFile call; writing fewer bytes than asked counts as failure.
    if (!::WriteFile(h.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                     nullptr) ||
        written != content.size()) {
      std::string why = win32::lastErrorText();
      h.reset();
      ::DeleteFileW(win32::systemPath(name).c_str());
      return fail("write " + win32::utf8Path(name) + ": " + why);
    }
    return name;
  }
}

}  // namespace tavrik::platform
