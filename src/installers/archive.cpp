#include "installers/archive.hpp"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "core/files.hpp"
#include "core/strings.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeDir = 0040000;

std::string slashed(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace

std::string archiveRelativePath(ArchiveLayout layout, std::string_view name) {
  switch (layout) {
    case ArchiveLayout::kWordPress:
      if (strings::hasPrefix(name, "wordpress/")) return std::string(name.substr(10));
      if (strings::hasPrefix(name, "wordpress\\")) return std::string(name.substr(10));
      return std::string(name);
    case ArchiveLayout::kLaravel: {
      auto parts = strings::split(slashed(name), '/');
      if (parts.size() < 2) return "";
      parts.erase(parts.begin());
      return strings::join(parts, "/");
    }
    case ArchiveLayout::kCakePHP: {
      auto parts = strings::split(slashed(name), '/');
      if (parts.size() >= 2 &&
          (strings::hasPrefix(parts[0], "app-") || strings::hasPrefix(parts[0], "cakephp-"))) {
        parts.erase(parts.begin());
        return strings::join(parts, "/");
      }
      return std::string(name);
    }
  }
  return "";
}

Status extractArchive(const fs::path& archive, const fs::path& siteDir, ArchiveLayout layout,
                      const EntryWritten& written) {
  int zerr = 0;
  zip_t* za = zip_open(archive.string().c_str(), ZIP_RDONLY, &zerr);
  if (za == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, zerr);
    std::string why = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return fail("open archive " + archive.string() + ": " + strings::toLower(why));
  }
  struct Closer {
    zip_t* za;
    ~Closer() { zip_discard(za); }
  } closer{za};

  const bool lenient = layout == ArchiveLayout::kCakePHP;
  fs::path root = siteDir.lexically_normal();
  zip_int64_t count = zip_get_num_entries(za, 0);
  int total = count > 0 ? static_cast<int>(count) : 1;
  std::vector<char> buf(64 * 1024);

  for (zip_int64_t idx = 0; idx < count; ++idx) {
    const char* stored = zip_get_name(za, static_cast<zip_uint64_t>(idx), ZIP_FL_ENC_GUESS);
    if (stored == nullptr) continue;
    std::string name = stored;
    std::string rel = archiveRelativePath(layout, name);
    if (rel.empty()) continue;
    fs::path target = (siteDir / fs::path(rel)).lexically_normal();
    if (target != root && !files::isStrictlyInside(target, root)) continue;

    zip_uint8_t opsys = 0;
    zip_uint32_t attrs = 0;
    zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(idx), 0, &opsys, &attrs);
    uint32_t mode = opsys == ZIP_OPSYS_UNIX ? (attrs >> 16) : 0;
    bool isDir = (mode & kTypeMask) == kTypeDir || name.back() == '/' || name.back() == '\\';
    if (isDir) {
      (void)files::makeDirs(target);
      continue;
    }
    if (target.has_parent_path()) {
      if (auto st = files::makeDirs(target.parent_path()); !st) return st;
    }
    std::FILE* out = std::fopen(target.string().c_str(), "wb");
    if (out == nullptr) {
      if (lenient) continue;
      return fail("create " + target.string() + ": " + files::errnoText(errno));
    }
    fs::perms perms = (mode & 0777) != 0 ? fs::perms(mode & 0777) : fs::perms(0644);
    std::error_code ec;
    fs::permissions(target, perms, ec);

    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(idx), 0);
    if (zf == nullptr) {
      std::fclose(out);
      if (lenient) continue;
      return fail("open entry " + name + ": " +
                  strings::toLower(zip_error_strerror(zip_get_error(za))));
    }
    Status copied;
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
      if (n < 0) {
        copied = fail("read entry " + name + ": " +
                      strings::toLower(zip_error_strerror(zip_file_get_error(zf))));
        break;
      }
      if (n == 0) break;
      if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
        copied = fail("write " + target.string() + ": " + files::errnoText(errno));
        break;
      }
    }
    zip_fclose(zf);
    if (std::fclose(out) != 0 && copied)
      copied = fail("write " + target.string() + ": " + files::errnoText(errno));
    if (!copied && !lenient) return copied;
    if (written) written(static_cast<int>(idx) + 1, total);
  }
  return {};
}

}  // namespace tavrik::installers
