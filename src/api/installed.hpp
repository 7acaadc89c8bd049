#pragma once
// The installed-version record "data/tavrik-installed.json", rewritten at every start and read by
// the launcher and the system routes.

#include <string>

namespace tavrik::api {

// Writes {"installed_version", "product", "updated_at"} with two-space indentation and no final
// line feed. Failures are ignored: the record is informative.
void writeInstalledVersion(const std::string& baseDir, const std::string& version);

// The recorded version, or the program's own when the record is missing, unreadable or empty.
std::string installedVersion(const std::string& baseDir);

}  // namespace tavrik::api
