#pragma once
// Reading zip archives (libzip): the entries in archive order and their content copied into
// files. Shared by the framework installers and the updater, which decide themselves where an
// entry may land. A Reader belongs to one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik::zipfile {

struct Entry {
  std::string name;    // as stored
  uint32_t mode = 0;   // Unix file type and permission bits, 0 when the archive has none
  bool isDir = false;  // a directory entry (by its mode or a name ending in a separator)
  int64_t mtime = 0;   // modification time in seconds since 1970 (UTC), 0 when unknown
  bool isSymlink() const { return (mode & 0170000) == 0120000; }
};

// Where an entry named `name` lands when unpacked below `root`: names are taken with either
// separator, and a name that is absolute, carries a drive letter, begins with two dots or climbs
// out through ".." has no place (nothing is returned). A link's own target is not looked at.
std::optional<std::filesystem::path> entryTarget(const std::filesystem::path& root,
                                                 std::string_view name);

class Reader {
 public:
  // Errors: "open archive <path>: <reason>".
  static Result<Reader> Open(const std::filesystem::path& archive);
  ~Reader();
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) = delete;

  int64_t size() const;  // number of entries
  // The entry at `index`; false when the archive has no readable name for it.
  bool entry(int64_t index, Entry& out) const;
  // Copies the entry's content into `target` (created or truncated, mode 0666 before the umask).
  // Errors: "open entry <name>: ...", "open <target>: ...", "read entry <name>: ...",
  // "write <target>: ...".
  Status copyTo(int64_t index, const std::filesystem::path& target) const;
  // The entry's content, when it holds at most `limit` bytes. Errors: "open entry <name>: ...",
  // "read entry <name>: ...", "entry <name> is larger than <limit> bytes".
  Result<std::string> read(int64_t index, size_t limit) const;

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik::zipfile
