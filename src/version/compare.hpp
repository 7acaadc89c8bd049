#pragma once
// Version texts as the update manifest and the installed-version record write them
// ("1.2.3", "v1.2.3", "1.2.3-beta"), compared by their numbers only.

#include <array>
#include <string>
#include <string_view>

namespace tavrik::version {

// Major, minor and patch: surrounding blanks and one leading lower-case "v" are dropped, and
// anything from the first "-" on; a piece that is not a decimal number counts as 0, missing
// pieces are 0 and pieces after the third are ignored.
std::array<long long, 3> numericParts(std::string_view v);

// 1 when a is newer than b, -1 when b is newer, 0 when their numbers are equal.
int Compare(std::string_view a, std::string_view b);

// The address of the update manifest: TAVRIK_UPDATE_URL without its surrounding blanks when
// that is not empty, else the published manifest on the download host.
std::string UpdateManifestURL();

inline constexpr const char* kDefaultUpdateManifestURL =
    "https://downloads.tavrik-server.dev/dl/tavrik-server/version.json";

}  // namespace tavrik::version
