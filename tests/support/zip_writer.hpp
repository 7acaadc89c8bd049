#pragma once
// Zip archives built on the spot for tests (libzip), entries stored uncompressed.

#include <zip.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrik::testing {

struct ZipEntry {
  std::string name;  // a name ending in "/" is a directory entry
  std::string content;
  unsigned mode = 0;  // Unix file type and permission bits (0120777: a link); 0: none stored
};

// Writes the archive and returns false on failure.
inline bool writeZip(const std::filesystem::path& file, const std::vector<ZipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (za == nullptr) return false;
  for (const auto& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
      if (idx < 0) zip_source_free(src);
      if (idx >= 0) zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    if (idx < 0) {
      zip_discard(za);
      return false;
    }
    if (e.mode != 0)
      zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.mode) << 16);
  }
  return zip_close(za) == 0;
}

}  // namespace tavrik::testing
