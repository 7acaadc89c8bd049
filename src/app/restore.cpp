// Listing, downloading, deleting and restoring a site's snapshots.

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "process/services.hpp"
#include "zipfile/reader.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

fs::path backupsDir(const ServerEngine& engine) {
  return platform::utf8ToPath(engine.baseDir()) / "backups";
}

// The time in a file name "<site>_snapshot_<digits>.zip"; nothing for any other name.
std::optional<int64_t> snapshotTime(const std::string& site, const std::string& file) {
  const std::string prefix = site + "_snapshot_";
  if (!file.starts_with(prefix) || !file.ends_with(".zip")) return std::nullopt;
  const std::string_view digits =
      std::string_view(file).substr(prefix.size(), file.size() - prefix.size() - 4);
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t t = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), t);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return t;
}

// Whether the archive holds a database dump: the writer puts it among the first entries.
bool holdsDatabase(const fs::path& archive) {
  auto reader = zipfile::Reader::Open(archive);
  if (!reader) return false;
  for (int64_t i = 0; i < std::min<int64_t>(reader->size(), 2); ++i) {
    zipfile::Entry e;
    if (reader->entry(i, e) && e.name == kSnapshotDump) return true;
  }
  return false;
}

void removeAllQuietly(const fs::path& p) { (void)files::removeTree(p); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The folders and databases of one site's restore.
struct RestorePlan {
  fs::path site;      // the site's folder
  fs::path staging;   // the snapshot unpacked, beside it
  fs::path previous;  // the site's files while the restored ones take their place
  fs::path journal;   // present while a restore is under way: "database" or "files"
  fs::path dump;      // the dump taken out of the archive
  fs::path current;   // a dump of the site's database while it is copied aside
  std::string db;     // the site's database
  std::string fresh;  // the restored database before its tables are swapped in
  std::string old;    // where the site's tables go when they are swapped out
};

// Names no site can take (a site's name holds no colon, and its database is named after it), so
// that nothing of another site is ever used or removed.
RestorePlan planFor(const ServerEngine& engine, const domain::Site& site) {
  RestorePlan p;
  p.site = platform::utf8ToPath(site.Path).lexically_normal();
  if (!p.site.has_filename()) p.site = p.site.parent_path();
  const std::string leaf = platform::pathToUtf8(p.site.filename());
  p.staging = p.site.parent_path() / platform::utf8ToPath("." + leaf + ".restoring");
  p.previous = p.site.parent_path() / platform::utf8ToPath("." + leaf + ".previous");
  p.journal = backupsDir(engine) / platform::utf8ToPath("." + site.Name + ".restore");
  p.dump = backupsDir(engine) / platform::utf8ToPath("." + site.Name + ".restore.sql.part");
  p.current = backupsDir(engine) / platform::utf8ToPath("." + site.Name + ".current.sql.part");
  p.db = site.Name;
  p.fresh = site.Name + ":restore";
  p.old = site.Name + ":previous";
  return p;
}

// A folder of the plan that is, holds or lies in another site's folder is not ours to use.
Status checkFoldersFree(const ServerEngine& engine, const domain::Site& site,
                        const RestorePlan& plan) {
  auto sites = engine.store().GetSites();
  if (!sites) return fail(sites.error());
  for (const auto& other : *sites) {
    if (other.ID == site.ID) continue;
    for (const fs::path& folder : {plan.staging, plan.previous})
      if (files::pathsOverlap(folder, platform::utf8ToPath(other.Path)))
        return fail("folder " + platform::pathToUtf8(folder) + " overlaps the folder of site \"" +
                    other.Name + "\"");
  }
  return {};
}

// Where a link stored at `at` (inside `root`) points, when that stays inside `root`.
bool linkStaysInside(const fs::path& root, const fs::path& at, const std::string& target) {
  if (target.empty() || target.front() == '/' || target.front() == '\\' ||
      (target.size() > 1 && target[1] == ':'))
    return false;
  const fs::path resolved =
      (at.parent_path() / platform::utf8ToPath(strings::replaceAll(target, "\\", "/")))
          .lexically_normal();
  const fs::path base = root.lexically_normal();
  return resolved == base || files::isStrictlyInside(resolved, base);
}

// Unpacks the snapshot's files into `dest` with their modes and times, the dump (when there is
// one) into `dump`; sets `hasDump`.
Status unpackSnapshot(const fs::path& archive, const fs::path& dest, const fs::path& dump,
                      bool& hasDump) {
  hasDump = false;
  std::string folders;  // "<mode> <path>" lines
  auto reader = zipfile::Reader::Open(archive);
  if (!reader) return fail(reader.error());
  const std::string reserved = std::string(kSnapshotFolder) + "/";
  for (int64_t idx = 0; idx < reader->size(); ++idx) {
    zipfile::Entry entry;
    if (!reader->entry(idx, entry)) return fail("entry #" + std::to_string(idx) + " has no name");
    if (entry.name.starts_with(reserved)) {
      if (entry.name == kSnapshotDump) {
        if (auto st = reader->copyTo(idx, dump); !st) return st;
        hasDump = true;
      } else if (entry.name == kSnapshotFolders) {
        auto list = reader->read(idx, 64 << 20);
        if (!list) return fail(list.error());
        folders = std::move(*list);
      }
      continue;
    }
    auto unsafe = [&] { return fail("unsafe path in archive: " + entry.name); };
    auto placed = zipfile::entryTarget(dest, entry.name);
    if (!placed) return unsafe();
    const fs::path& target = *placed;
    if (entry.isDir) {
      if (auto st = files::makeDirs(target); !st) return st;
      continue;
    }
    if (auto st = files::makeDirs(target.parent_path()); !st) return st;
    std::error_code ec;
    if (entry.isSymlink()) {
      // The link's target is the entry's content.
      auto text = reader->read(idx, 4096);
      if (!text) return fail(text.error());
      if (!linkStaysInside(dest, target, *text)) return unsafe();
      fs::create_symlink(platform::utf8ToPath(*text), target, ec);
      if (ec)
        return fail("create link " + platform::pathToUtf8(target) + ": " + files::errorText(ec));
      continue;
    }
    if (auto st = reader->copyTo(idx, target); !st) return st;
    if ((entry.mode & 07777) != 0) {
      fs::permissions(target, fs::perms(entry.mode & 07777), ec);
      if (ec)
        return fail("set mode of " + platform::pathToUtf8(target) + ": " + files::errorText(ec));
    }
    if (entry.mtime > 0) {
      const auto when = std::chrono::file_clock::from_sys(
          std::chrono::system_clock::from_time_t(static_cast<time_t>(entry.mtime)));
      fs::last_write_time(target, when, ec);
    }
  }
  // Folders last: empty ones are made, and a mode that forbids writing is set once the files
  // are in.
  for (const auto& line : strings::split(folders, '\n')) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string rel = line.substr(blank + 1);
    auto target = zipfile::entryTarget(dest, rel);
    if (!target) return fail("unsafe path in archive: " + rel);
    if (auto st = files::makeDirs(*target); !st) return st;
    unsigned mode = 0;
    auto [end, bad] = std::from_chars(line.data(), line.data() + blank, mode, 8);
    std::error_code ec;
    if (bad == std::errc() && end == line.data() + blank && mode != 0)
      fs::permissions(*target, fs::perms(mode & 07777), ec);
  }
  return {};
}

// The folders a snapshot leaves out, which stay with the site: its installed packages.
constexpr std::array<const char*, 2> kKeptFolders = {"vendor", "node_modules"};

// Moves the kept folders from one site folder to the other, where the other lacks them.
void carryKeptFolders(const fs::path& from, const fs::path& to) {
  for (const char* name : kKeptFolders) {
    if (!present(from / name) || present(to / name)) continue;
    std::error_code ec;
    fs::rename(from / name, to / name, ec);
  }
}

void report(const ProgressFunc& progress, const std::string& message, int percent) {
  installers::report(progress, "restore", message, percent);
}

// Copies the database `from` into `to` (made afresh) through a dump in `scratch`.
Status copyDatabase(SnapshotDatabase& db, const std::string& from, const std::string& to,
                    const fs::path& scratch) {
  Status st = db.Dump(from, scratch);
  if (st) st = db.LoadFresh(to, scratch);
  std::error_code ec;
  fs::remove(scratch, ec);
  return st;
}

// Views, triggers, routines and events cannot be renamed into another database, so a database
// holding any of them is swapped by copying: the site's database is first copied aside (from
// there an interrupted restore is put back), then loaded with the snapshot's dump; a failed load
// puts the copy back. Dropping the restored database marks the restore as taken effect, as the
// tables' move does for plain tables.
Status swapByCopy(SnapshotDatabase& db, const RestorePlan& plan,
                  const std::function<void(std::string_view)>& at) {
  auto exists = db.Exists(plan.db);
  if (!exists) return fail(exists.error());
  const bool had = exists->value_or(true);
  if (had) {
    if (auto st = copyDatabase(db, plan.db, plan.old, plan.current); !st) {
      (void)db.Drop(plan.old);
      return st;
    }
  }
  at("database copied aside");
  if (auto st = db.LoadFresh(plan.db, plan.dump); !st) {
    const Status back = had ? copyDatabase(db, plan.old, plan.db, plan.current) : db.Drop(plan.db);
    if (!back)
      return fail(st.error().message + "; the site's database could not be put back (" +
                  back.error().message + "): restore the safety snapshot to bring it back");
    return st;
  }
  at("database loaded");
  return db.Drop(plan.fresh);
}

}  // namespace

domain::ordered_json toJson(const SnapshotInfo& s) {
  domain::ordered_json j;
  j["name"] = s.Name;
  j["time"] = s.Time;
  j["size"] = s.Size;
  j["has_database"] = s.HasDatabase;
  return j;
}

Result<std::vector<SnapshotInfo>> ListSnapshots(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  std::vector<SnapshotInfo> out;
  std::error_code ec;
  for (fs::directory_iterator it(backupsDir(engine), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (!it->is_regular_file(sec)) continue;
    const std::string name = platform::pathToUtf8(it->path().filename());
    auto when = snapshotTime(site->Name, name);
    if (!when) continue;
    SnapshotInfo info;
    info.Name = name;
    info.Time = *when;
    info.Size = it->file_size(sec);
    info.HasDatabase = holdsDatabase(it->path());
    out.push_back(std::move(info));
  }
  std::sort(out.begin(), out.end(), [](const SnapshotInfo& a, const SnapshotInfo& b) {
    return a.Time != b.Time ? a.Time > b.Time : a.Name > b.Name;
  });
  return out;
}

Result<fs::path> SnapshotFile(ServerEngine& engine, const std::string& id,
                              const std::string& name) {
  auto list = ListSnapshots(engine, id);
  if (!list) return fail(list.error());
  for (const auto& s : *list)
    if (s.Name == name) return backupsDir(engine) / platform::utf8ToPath(s.Name);
  auto site = engine.GetSite(id);
  return fail("no snapshot \"" + name + "\" for site " + (site ? site->Name : id));
}

Status DeleteSnapshot(ServerEngine& engine, const std::string& id, const std::string& name) {
  auto file = SnapshotFile(engine, id, name);
  if (!file) return fail(file.error());
  std::error_code ec;
  if (!fs::remove(*file, ec) || ec)
    return fail("delete " + name + ": " + (ec ? files::errorText(ec) : "already gone"));
  return {};
}

Status RecoverInterruptedRestore(ServerEngine& engine, const domain::Site& site) {
  const RestorePlan plan = planFor(engine, site);
  if (!present(plan.journal)) return {};
  auto journal = files::readRegularFile(plan.journal, 64);
  if (!journal) return fail(journal.error());
  const bool database = strings::trim(*journal) == "database";
  if (auto st = checkFoldersFree(engine, site, plan); !st) return st;
  auto database_ = snapshotDatabase(engine);
  SnapshotDatabase& db = *database_;

  carryKeptFolders(plan.staging, present(plan.site) ? plan.site : plan.previous);
  removeAllQuietly(plan.staging);
  std::error_code ec;
  fs::remove(plan.dump, ec);
  fs::remove(plan.current, ec);
  if (present(plan.previous)) {
    bool committed = false;
    if (present(plan.site)) {
      // The folders were swapped; the restore took effect once the tables were swapped too.
      committed = true;
      if (database) {
        auto pending = db.HasTables(plan.fresh);
        if (!pending) return fail(wrap("finish interrupted restore: ", pending.error()));
        committed = !*pending;
      }
      if (!committed && database) {
        // Stopped while the database was being swapped by copying: its copy goes back.
        auto copied = db.HasTables(plan.old);
        if (!copied) return fail(wrap("undo interrupted restore: ", copied.error()));
        if (*copied)
          if (auto st = copyDatabase(db, plan.old, plan.db, plan.current); !st)
            return fail(wrap("undo interrupted restore: ", st.error()));
      }
      if (!committed) {
        carryKeptFolders(plan.site, plan.previous);
        if (auto st = files::removeTree(plan.site); !st)
          return fail("undo interrupted restore: " + st.error().message);
      }
    }
    if (committed) {
      if (auto st = files::removeTree(plan.previous); !st)
        return fail("finish interrupted restore: " + st.error().message);
    } else {
      fs::rename(plan.previous, plan.site, ec);
      if (ec) return fail("finish interrupted restore: " + files::errorText(ec));
    }
  }
  if (database) {
    if (auto st = db.Drop(plan.fresh); !st)
      return fail(wrap("finish interrupted restore: ", st.error()));
    if (auto st = db.Drop(plan.old); !st)
      return fail(wrap("finish interrupted restore: ", st.error()));
  }
  fs::remove(plan.journal, ec);
  return {};
}

Result<RestoreResult> RestoreSnapshot(ServerEngine& engine, const std::string& id,
                                      const std::string& name, const ProgressFunc& progress,
                                      const RestoreCheckpoint& checkpoint) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  auto at = [&](std::string_view point) {
    if (checkpoint) checkpoint(point);
  };
  const RestorePlan plan = planFor(engine, *site);
  // One restore of a site at a time: a second one waits for the first.
  auto lock = files::lockPath(plan.journal);
  if (auto st = checkFoldersFree(engine, *site, plan); !st) return fail(st.error());
  if (auto st = RecoverInterruptedRestore(engine, *site); !st) return fail(st.error());

  auto list = ListSnapshots(engine, id);
  if (!list) return fail(list.error());
  if (list->empty()) return fail("site " + site->Name + " has no snapshots");
  std::string chosen = name.empty() ? list->front().Name : name;
  auto archive = SnapshotFile(engine, id, chosen);
  if (!archive) return fail(archive.error());

  // The state before the restore, so that it can be undone; stamped after every snapshot there
  // is, so that it never replaces one and is the newest.
  report(progress, "Taking a safety snapshot", 5);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto safety = createSnapshotAt(engine, *site, std::max(now, list->front().Time + 1));
  if (!safety) return fail(wrap("safety snapshot: ", safety.error()));
  RestoreResult result{chosen, platform::pathToUtf8(platform::utf8ToPath(*safety).filename())};

  auto database_ = snapshotDatabase(engine);
  SnapshotDatabase& db = *database_;
  const bool withDatabase = holdsDatabase(*archive);
  if (withDatabase) {
    for (const std::string& n : {plan.fresh, plan.old})
      if (auto st = process::CheckDatabaseName(n); !st) return fail(st.error());
  }
  if (auto st = files::writeFileAtomic(plan.journal, withDatabase ? "database\n" : "files\n"); !st)
    return fail(st.error());
  std::error_code ec;
  // Everything made so far goes; the site's own folder and database were not touched.
  auto abandon = [&](Error why) -> Result<RestoreResult> {
    carryKeptFolders(plan.staging, plan.site);
    removeAllQuietly(plan.staging);
    std::error_code ignored;
    fs::remove(plan.dump, ignored);
    fs::remove(plan.current, ignored);
    if (withDatabase) (void)db.Drop(plan.fresh);
    fs::remove(plan.journal, ignored);
    return fail(std::move(why));
  };
  at("journal");

  report(progress, "Unpacking " + chosen, 30);
  removeAllQuietly(plan.staging);
  if (auto st = files::makeDirs(plan.staging); !st) return abandon(st.error());
  fs::permissions(plan.staging, fs::status(plan.site, ec).permissions(), ec);
  bool hasDump = false;
  if (auto st = unpackSnapshot(*archive, plan.staging, plan.dump, hasDump); !st) {
    if (st.error().message.starts_with("unsafe path in archive: ")) return abandon(st.error());
    return abandon(wrap("unpack " + chosen + ": ", st.error()));
  }
  at("unpacked");
  carryKeptFolders(plan.site, plan.staging);
  at("carried");

  if (hasDump) {
    report(progress, "Loading the database", 60);
    if (auto st = db.LoadFresh(plan.fresh, plan.dump); !st)
      return abandon(wrap("load database: ", st.error()));
  }
  at("loaded");

  report(progress, "Swapping the restored files in", 85);
  fs::rename(plan.site, plan.previous, ec);
  if (ec) return abandon(Error{"swap folders: " + files::errorText(ec), nullptr});
  at("site moved aside");
  fs::rename(plan.staging, plan.site, ec);
  if (ec) {
    const std::string why = "swap folders: " + files::errorText(ec);
    std::error_code back;
    fs::rename(plan.previous, plan.site, back);
    // Left for the next restore to put back when even that failed.
    if (back) return fail(why);
    return abandon(Error{why, nullptr});
  }
  at("folders swapped");

  if (hasDump) {
    auto plain = db.OnlyTables(plan.db);
    if (plain && *plain) plain = db.OnlyTables(plan.fresh);
    Status swapped = !plain   ? Status(fail(plain.error()))
                     : *plain ? db.SwapTables(plan.db, plan.fresh, plan.old)
                              : swapByCopy(db, plan, at);
    if (auto st = swapped; !st) {
      // No table moved: the restored files go and the site's own come back.
      auto why = wrap("swap database tables: ", st.error());
      carryKeptFolders(plan.site, plan.previous);
      std::error_code back;
      if (files::removeTree(plan.site))
        fs::rename(plan.previous, plan.site, back);
      else
        back = std::make_error_code(std::errc::directory_not_empty);
      if (back) return fail(std::move(why));  // the next restore puts them back
      (void)db.Drop(plan.old);
      return abandon(std::move(why));
    }
  }
  at("tables swapped");

  report(progress, "Cleaning up", 95);
  fs::remove(plan.dump, ec);
  removeAllQuietly(plan.previous);
  if (hasDump) {
    (void)db.Drop(plan.fresh);
    (void)db.Drop(plan.old);
  }
  fs::remove(plan.journal, ec);
  report(progress, "Restored " + chosen, 100);
  return result;
}

}  // namespace tavrik::app
