#pragma once
// Helpers for the installer tests: a temporary directory and zip archives built on the spot.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavrik::installers::testsupport {

using TempDir = tavrik::testing::TempDir;

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory entry
  std::string content;
};

// Writes a zip (entries stored uncompressed) and returns false on failure.
bool writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries);
std::string read(const std::filesystem::path& file);
void writeText(const std::filesystem::path& file, const std::string& text, unsigned mode = 0644);

}  // namespace tavrik::installers::testsupport
