/*
 * Test helpers that build zip archives through the shared testing zip writer, read a whole file as
 * bytes, and write a text file with chosen permission bits, creating its parent directories first.
 */
#include "installers/test_support.hpp"

#include <fstream>
#include <sstream>

#include "support/zip_writer.hpp"

namespace tavrik::installers::testsupport {

namespace fs = std::filesystem;

bool writeZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  std::vector<tavrik::testing::ZipEntry> all;
  // Each entry's name and content carry over unchanged into the testing library's own entry type.
  for (const auto& e : entries) all.push_back({e.name, e.content});
  return tavrik::testing::writeZip(file, all);
}

std::string read(const fs::path& file) {
  // Binary mode keeps the bytes as they are, so zip bytes read back compare equal to what was
  // served or written.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const fs::path& file, const std::string& text, unsigned mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  // Permissions are set after the stream has written and closed the file, so the file exists; the
  // default mode 0644 is read-write for the owner and read-only for others.
  fs::permissions(file, fs::perms(mode));
}

}  // namespace tavrik::installers::testsupport
