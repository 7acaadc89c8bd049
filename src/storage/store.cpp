/*
 * Every change follows one path: the writer takes mu_ exclusively, copies data_, edits the copy
 * and passes it to save, which writes the whole file and only then swaps the copy in and drops the
 * cached site-list answer. Readers take mu_ shared, and SitesAnswer alone keeps a cache, filled
 * lazily under answerMu_. Open builds the store and, before returning it, loads the file, sets an
 * unreadable one aside, or writes the empty document.
 */
#include "storage/store.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <system_error>

#include "core/console.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::storage {

namespace {

// "<file>.unreadable-20261215T015950Z", with "-2", "-3", ... when a copy set aside in the same
// second is already there: kept beside the store so nothing the user had is lost.
fs::path asideName(const fs::path& file) {
  // Only the first 19 characters of the formatted time are used, with each '-' and ':' removed,
  // and a 'Z' is appended after them.
  std::string stamp = domain::formatTime(domain::Time::nowUTC());
  std::string compact;
  for (char c : stamp.substr(0, 19))
    if (c != '-' && c != ':') compact += c;
  fs::path base = file;
  base += ".unreadable-" + compact + "Z";
  fs::path p = base;
  // A symlink counts as taken even when its target is gone. The first clash tries suffix -2, then
  // -3, and so on until a free name turns up.
  for (int n = 2; files::exists(p) || fs::is_symlink(p); ++n) {
    p = base;
    p += "-" + std::to_string(n);
  }
  return p;
}

}  // namespace

Store::Store(fs::path filePath) : filePath_(std::move(filePath)) {}

Result<std::unique_ptr<Store>> Store::Open(const fs::path& filePath) {
  (void)files::makeDirs(filePath.parent_path());  // a failure shows up in the first write
  // The constructor is private, so std::make_unique cannot reach it; new is called here, inside
  // the class's own scope.
  std::unique_ptr<Store> store(new Store(filePath));
  bool existed = files::exists(filePath);
  if (existed) {
    if (auto st = store->load(); !st) {
      fs::path aside = asideName(filePath);
      std::error_code ec;
      fs::rename(filePath, aside, ec);
      if (ec) {
        // The file cannot be moved out of the way; refuse to start rather than overwrite it.
        return fail("store file " + platform::pathToUtf8(filePath) + " is unreadable (" +
                    st.error().message + ") and cannot be moved aside: " + files::errorText(ec));
      }
      console::line("⚠️  store file " + platform::pathToUtf8(filePath) + " was unreadable (" +
                    st.error().message + "); kept as " + platform::pathToUtf8(aside) +
                    ", starting with an empty store");
      // Treating the file as absent leads into the initial write below, which puts a fresh empty
      // document at the original path.
      existed = false;
    }
  }
  if (!existed) {
    // save requires mu_ held exclusively; no other thread can reach the store yet, but the rule is
    // kept anyway.
    std::unique_lock lock(store->mu_);
    if (auto st = store->save(store->data_); !st)
      return fail(wrap("failed to initialize store: ", st.error()));
  }
  return store;
}

Status Store::load() {
  auto text = files::readFile(filePath_);
  if (!text) return fail(text.error());
  auto j = domain::parseJson(*text);
  if (!j) return fail(j.error());
  auto doc = domain::dataSchemaFromJson(*j);
  if (!doc) return fail(doc.error());
  {
    std::unique_lock lock(mu_);
    data_ = std::move(*doc);
    // Any cached answer encodes the previous list, so it is dropped along with that list.
    sitesAnswer_.reset();
  }
  // The document tree and the file text are gone; hand their pages back.
  text->clear();
  text->shrink_to_fit();
  *j = nullptr;
  platform::releaseFreeMemory();
  return {};
}

Status Store::save(domain::DataSchema next) {
  // The time is set on the candidate before encoding, so the file and the document in memory carry
  // the same UpdatedAt.
  next.UpdatedAt = domain::Time::nowLocal();
  std::string text = domain::encodeStoreFile(next);
  // The settings hold secrets (a WordPress site's generated administrator password): only the
  // owner may read the file.
  if (auto st = files::writeFileAtomic(filePath_, text, /*sync=*/true,
                                       fs::perms::owner_read | fs::perms::owner_write);
      !st)
    return st;
  // This is reached only once the file is in place. A failed write returns above and leaves both
  // data_ and the cached answer untouched.
  sitesAnswer_.reset();
  data_ = std::move(next);
  return {};
}

Result<std::vector<domain::Site>> Store::GetSites() const {
  std::shared_lock lock(mu_);
  return data_.Sites;
}

std::shared_ptr<const std::string> Store::SitesAnswer() const {
  std::shared_lock lock(mu_);
  // Holding mu_ shared keeps writers from resetting the cache. answerMu_ lets one reader fill it
  // while the others wait, so every caller between two changes shares one string. A caller's
  // pointer keeps its answer alive after a later reset.
  std::lock_guard answer(answerMu_);
  if (!sitesAnswer_)
    sitesAnswer_ = std::make_shared<const std::string>(domain::encodeSitesAnswer(data_.Sites));
  return sitesAnswer_;
}

Status Store::SaveSite(domain::Site site) {
  std::unique_lock lock(mu_);
  // Edits go to a copy, so a failed save leaves data_ as it was.
  domain::DataSchema next = data_;
  bool replaced = false;
  for (auto& existing : next.Sites) {
    // The first record matching either key is replaced at its index. With sites 1, 2, 3, saving ID
    // 9 with site 2's domain puts the new record at index 1.
    if (existing.ID == site.ID || existing.Domain == site.Domain) {
      existing = std::move(site);
      replaced = true;
      break;
    }
  }
  if (!replaced) next.Sites.push_back(std::move(site));
  return save(std::move(next));
}

Status Store::DeleteSite(const std::string& id) {
  std::unique_lock lock(mu_);
  domain::DataSchema next = data_;
  // Unlike DeleteDatabase, the file is rewritten even when no site has this ID.
  std::erase_if(next.Sites, [&id](const domain::Site& s) { return s.ID == id; });
  const std::string suffix = ":" + id;
  // For ID 1, keys such as secret:1 go, while secret:2 and theme stay.
  std::erase_if(next.Settings, [&](const auto& kv) { return kv.first.ends_with(suffix); });
  return save(std::move(next));
}

Result<std::vector<domain::Database>> Store::GetDatabases() const {
  std::shared_lock lock(mu_);
  return data_.Databases;
}

Status Store::SaveDatabase(domain::Database db) {
  std::unique_lock lock(mu_);
  domain::DataSchema next = data_;
  auto same = std::find_if(next.Databases.begin(), next.Databases.end(),
                           [&db](const domain::Database& d) { return d.Name == db.Name; });
  if (same != next.Databases.end())
    *same = std::move(db);
  else
    next.Databases.push_back(std::move(db));
  return save(std::move(next));
}

Status Store::DeleteDatabase(const std::string& name) {
  std::unique_lock lock(mu_);
  domain::DataSchema next = data_;
  // erase_if returns how many records it removed. Zero means the document is unchanged, so the
  // call succeeds without a write.
  if (std::erase_if(next.Databases,
                    [&name](const domain::Database& d) { return d.Name == name; }) == 0)
    return {};
  return save(std::move(next));
}

std::string Store::GetSetting(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = data_.Settings.find(key);
  // An absent key and a key stored with an empty value give the same result.
  return it == data_.Settings.end() ? "" : it->second;
}

Status Store::SetSetting(const std::string& key, std::string value) {
  std::unique_lock lock(mu_);
  domain::DataSchema next = data_;
  next.Settings[key] = std::move(value);
  return save(std::move(next));
}

}  // namespace tavrik::storage
