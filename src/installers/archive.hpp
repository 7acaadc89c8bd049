#pragma once
// Unpacking framework archives (zip) into a site directory. An entry whose path would land outside
// the site directory (".." elements, an absolute path, a sibling directory whose name begins with
// the site directory's name) is skipped silently; the rest is extracted.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::installers {

enum class ArchiveLayout {
  kWordPress,  // a leading "wordpress/" (or "wordpress\") is removed; failures end the extraction
  kLaravel,    // the first path component is always dropped; failures end the extraction
  kCakePHP,    // a first component beginning "app-" or "cakephp-" is dropped; entry failures skip
};

// The entry's path relative to the site directory; empty means "skip".
std::string archiveRelativePath(ArchiveLayout layout, std::string_view storedName);

// Called after a file entry is written: its 1-based position and the number of entries (1 for an
// empty archive).
using EntryWritten = std::function<void(int index, int total)>;

// Extracts in central-directory order. Errors: "open archive <path>: <reason>", and for the
// WordPress and Laravel layouts the first failure to create a directory or file or to copy an
// entry. Files written before a failure stay.
Status extractArchive(const std::filesystem::path& archive, const std::filesystem::path& siteDir,
                      ArchiveLayout layout, const EntryWritten& written = {});

}  // namespace tavrik::installers
