#pragma once
// Decides which framework a directory of PHP code holds, and which sub-directory is its web root,
// from file-system tests and the "require" section of composer.json. Runs no program and reads no
// other file. Has no state; any thread may call it.

#include <string>

#include "domain/records.hpp"

namespace tavrik::ai {

struct DetectionResult {
  domain::SiteFramework Framework;  // "laravel", "wordpress", ..., "custom"
  std::string PublicDir;            // "public", "web", "webroot" or empty (the directory itself)
  std::string PHPVersion;           // always "8.3"
  bool Recognised = false;          // false for the fallback
  std::string Message;              // a note for the user, often empty
  bool operator==(const DetectionResult&) const = default;
};

class ProjectDetector {
 public:
  // Never fails: a missing or unreadable directory matches nothing and gets the fallback.
  DetectionResult Detect(const std::string& dir) const;
};

}  // namespace tavrik::ai
