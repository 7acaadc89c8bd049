#pragma once
// Private temporary files: a fresh name that no one else could have prepared, readable only by us.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::platform {

// Creates a new file in the system's temporary directory, named `prefix` plus a random part,
// with mode 0600, and writes `content` into it. The caller removes it. Errors:
// "create temporary file: <reason>", "write <path>: <reason>".
Result<std::filesystem::path> writeTempFile(std::string_view prefix, std::string_view content);

}  // namespace tavrik::platform
