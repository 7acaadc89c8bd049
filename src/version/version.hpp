#pragma once
// What this program is and which version it is: shown at start, in the API's status answer and
// in the installed-version record.

namespace tavrik::version {

inline constexpr const char* kVersion = "1.0.1";
inline constexpr const char* kProduct = "tavrik-server";

}  // namespace tavrik::version
