#pragma once
// For app tests: a zip archive's entries read back through libzip.

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrik::app::testing {

struct ZipEntry {
  std::string content;
  int method = -1;
  zip_uint32_t mode = 0;  // the Unix type and permissions from the external attributes
  time_t mtime = 0;
};

// Every entry of the archive, in archive order, read back through libzip.
inline std::vector<std::pair<std::string, ZipEntry>> readZip(const std::filesystem::path& archive) {
  std::vector<std::pair<std::string, ZipEntry>> out;
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (za == nullptr) {
    ADD_FAILURE() << "cannot open " << archive << ": " << err;
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, i, 0, &st);
    ZipEntry e;
    e.method = st.comp_method;
    e.mtime = st.mtime;
    zip_uint8_t opsys;
    zip_uint32_t attrs;
    zip_file_get_external_attributes(za, i, 0, &opsys, &attrs);
    e.mode = attrs >> 16;
    zip_file_t* f = zip_fopen_index(za, i, 0);
    char buf[4096];
    for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) e.content.append(buf, n);
    zip_fclose(f);
    out.emplace_back(st.name, e);
  }
  zip_close(za);
  return out;
}

}  // namespace tavrik::app::testing
