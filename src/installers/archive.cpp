/*
 * Maps zip entry names to paths under a site directory according to the framework layout, then
 * extracts entry by entry. For each name, extractArchive calls archiveRelativePath and normalises
 * the result against the site directory. It drops anything outside it, then creates parent
 * directories, copies the entry, sets its permissions and reports progress.
 */
#include "installers/archive.hpp"

#include <system_error>
#include <vector>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "zipfile/reader.hpp"

namespace tavrik::installers {

namespace fs = std::filesystem;

namespace {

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
      // "wordpress/" is ten characters long; the bare "wordpress/" entry becomes empty and is
      // skipped.
      if (strings::hasPrefix(name, "wordpress/")) return std::string(name.substr(10));
      if (strings::hasPrefix(name, "wordpress\\")) return std::string(name.substr(10));
      return std::string(name);
    case ArchiveLayout::kLaravel: {
      auto parts = strings::split(slashed(name), '/');
      // A top-level file such as "README.md" has no component to drop and is skipped.
      // "laravel-11.x/" splits into a name and an empty part, so it also ends up empty.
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
  auto reader = zipfile::Reader::Open(archive);
  if (!reader) return fail(reader.error());

  const bool lenient = layout == ArchiveLayout::kCakePHP;
  fs::path root = siteDir.lexically_normal();
  int64_t count = reader->size();
  // total never falls to 0 and counts skipped entries too, so the positions passed to written can
  // have gaps.
  int total = count > 0 ? static_cast<int>(count) : 1;

  for (int64_t idx = 0; idx < count; ++idx) {
    zipfile::Entry entry;
    if (!reader->entry(idx, entry)) continue;
    std::string rel = archiveRelativePath(layout, entry.name);
    if (rel.empty()) continue;
    fs::path target = (siteDir / platform::utf8ToPath(rel)).lexically_normal();
    // A target equal to root itself is let through, as for an entry naming the top directory.
    if (target != root && !files::isStrictlyInside(target, root)) continue;

    if (entry.isDir) {
      (void)files::makeDirs(target);
      continue;
    }
    if (target.has_parent_path()) {
      if (auto st = files::makeDirs(target.parent_path()); !st) return st;
    }
    if (auto copied = reader->copyTo(idx, target); !copied) {
      if (lenient) continue;
      return copied;
    }
    // Only the nine permission bits of the stored mode are used; a mode without any gets 0644, and
    // a failure to set them is ignored.
    fs::perms perms = (entry.mode & 0777) != 0 ? fs::perms(entry.mode & 0777) : fs::perms(0644);
    std::error_code ec;
    fs::permissions(target, perms, ec);
    if (written) written(static_cast<int>(idx) + 1, total);
  }
  return {};
}

}  // namespace tavrik::installers
