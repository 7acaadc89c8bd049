#pragma once
// Keeps the list of sites in one JSON file, read once at start and rewritten whole after every
// change; the list in memory changes only once the file is in place. The document is guarded by
// mu_: readers share it, writers hold it across the file write. Callers only ever get copies. Any
// thread may call any operation.

#include <filesystem>
#include <memory>
#include <mutex>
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
  // The encoded answer of the site list ({"sites":[...]} and a line feed). It is encoded when
  // first asked for after a change of the list and kept until the next change, so a write never
  // pays for it and the requests in between send it without encoding anything.
  std::shared_ptr<const std::string> SitesAnswer() const;
  // Replaces the first site with the same ID or the same domain, in place; else appends.
  Status SaveSite(domain::Site site);
  // Removes every site with this ID (never by name or domain), and the settings kept for it
  // (keys ending in ":<id>"), and rewrites the file.
  Status DeleteSite(const std::string& id);

  // The databases the system made for its sites, in the order they were made.
  Result<std::vector<domain::Database>> GetDatabases() const;
  // Replaces the record of the database with the same name, in place; else appends.
  Status SaveDatabase(domain::Database db);
  // Removes every record of a database of this name; without one, nothing is written.
  Status DeleteDatabase(const std::string& name);

  // The settings map: a value by key, empty when absent; setting one rewrites the file.
  std::string GetSetting(const std::string& key) const;
  Status SetSetting(const std::string& key, std::string value);

  const std::filesystem::path& filePath() const { return filePath_; }

 private:
  explicit Store(std::filesystem::path filePath);
  Status load();  // takes mu_
  // Writes `next` and only then makes it the document, so a failed write changes nothing.
  // Requires mu_ held for writing.
  Status save(domain::DataSchema next);

  const std::filesystem::path filePath_;
  mutable std::shared_mutex mu_;
  domain::DataSchema data_;  // guarded by mu_
  // data_.Sites encoded, or null until asked for. Reset by writers (mu_ held for writing); filled
  // by readers holding mu_ shared and then answerMu_.
  mutable std::mutex answerMu_;
  mutable std::shared_ptr<const std::string> sitesAnswer_;
};

// The constructor under its system name.
inline Result<std::unique_ptr<Store>> NewStore(const std::filesystem::path& filePath) {
  return Store::Open(filePath);
}

}  // namespace tavrik::storage
