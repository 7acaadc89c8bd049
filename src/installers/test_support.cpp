#include "installers/test_support.hpp"

#include <zip.h>

#include <fstream>
#include <sstream>

namespace tavrik::installers::testsupport {

namespace fs = std::filesystem;

bool writeZip(const fs::path& file, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  for (const auto& e : entries) {
    if (!e.name.empty() && e.name.back() == '/') {
      if (zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) return false;
      continue;
    }
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip_source_free(src);
      return false;
    }
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
  }
  return zip_close(za) == 0;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeText(const fs::path& file, const std::string& text, unsigned mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, fs::perms(mode));
}

}  // namespace tavrik::installers::testsupport
