#pragma once
// The archive download convention of the installers: where an archive comes from, one download
// of an archive at a time within the process, and the size check of a cached copy.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/keyed_lock.hpp"

namespace tavrik::installers {

// The address of a download: the setting `envName` when set, else `fallback`. Addresses that are
// not https are refused when used (see net::checkHTTPS).
std::string downloadURL(const char* envName, std::string_view fallback);

// Serialises downloads of one archive path within this process: two creations that need the same
// archive at once download it once (the second finds it cached after the first).
KeyedLocks::Lock lockArchive(const std::filesystem::path& archive);

// Size of a regular file, -1 when it is missing or not a regular file.
int64_t regularFileSize(const std::filesystem::path& p);

}  // namespace tavrik::installers
