#pragma once
// Keeps the list of sites in one JSON file, read once at start and rewritten whole after every
// change. The document is guarded by mu_: readers share it, writers hold it across the file
// write. Callers only ever get copies. Any thread may call any operation.

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::storage {

class Store {
 public:
  // Opens the store file, creating its directory. A missing file is written at once with the
  // empty document ("failed to initialize store: ..." when that fails). A file that exists but
  // cannot be read or parsed is moved aside under a name carrying the time, with a warning line,
  // and the store starts empty.
  static Result<std::unique_ptr<Store>> Open(const std::filesystem::path& filePath);

  Result<std::vector<domain::Site>> GetSites() const;
  // Replaces the first site with the same ID or the same domain, in place; else appends.
  Status SaveSite(domain::Site site);
  // Removes every site with this ID (never by name or domain) and rewrites the file.
  Status DeleteSite(const std::string& id);

  const std::filesystem::path& filePath() const { return filePath_; }

 private:
  explicit Store(std::filesystem::path filePath) : filePath_(std::move(filePath)) {}
  Status load();  // takes mu_
  Status save();  // requires mu_ held for writing

  const std::filesystem::path filePath_;
  mutable std::shared_mutex mu_;
  domain::DataSchema data_;  // guarded by mu_
};

// The constructor under its system name.
inline Result<std::unique_ptr<Store>> NewStore(const std::filesystem::path& filePath) {
  return Store::Open(filePath);
}

}  // namespace tavrik::storage
