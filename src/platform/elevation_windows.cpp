/*
 * Asks this process's token whether it is elevated; a token that cannot be opened or queried
 * counts as not elevated.
 */
#include "platform/elevation.hpp"
#include "platform/win32.hpp"

namespace tavrik::platform {

bool isElevated() {
  win32::Handle token;
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  // The Handle owns the token from here on, so it is released on both of the returns below.
  token.reset(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size))
    return false;
  return elevation.TokenIsElevated != 0;
}

Command elevatedCopyCommand(const std::filesystem::path& from, const std::filesystem::path& to) {
  return windowsElevatedCopyCommand(from, to);
}

}  // namespace tavrik::platform
