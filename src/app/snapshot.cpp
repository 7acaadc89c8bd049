#include "app/snapshot.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "app/dbsync.hpp"
#include "app/dump_rewrite.hpp"
#include "app/engine.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "process/services.hpp"
#include "zipfile/zip_api.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

// One entry met by walkSite: its path, its slash-separated name relative to the root, and its
// own type (links are not followed).
struct Entry {
  fs::path path;
  std::string rel;
  fs::file_status status;
};

// Visits the tree below `root` depth first, entries of each directory in byte order of their
// names, directories before their contents. Top-level names in `leaveOut` are passed over whole.
// A directory that cannot be listed or an entry that cannot be examined is reported to `failed`.
void walkSite(const fs::path& root, const std::vector<std::string>& leaveOut,
              const std::function<void(const Entry&)>& visit,
              const std::function<void(const std::string& rel, const std::error_code&)>& failed) {
  std::function<void(const fs::path&, const std::string&)> walkDir = [&](const fs::path& dir,
                                                                         const std::string& rel) {
    std::error_code ec;
    std::vector<fs::path> names;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path());
    if (ec) return failed(rel.empty() ? "." : rel, ec);
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
      return platform::pathToUtf8(a.filename()) < platform::pathToUtf8(b.filename());
    });
    for (const auto& p : names) {
      const std::string name = platform::pathToUtf8(p.filename());
      if (rel.empty() && std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end())
        continue;
      Entry e{p, rel.empty() ? name : rel + "/" + name, fs::symlink_status(p, ec)};
      if (ec) {
        failed(e.rel, ec);
        continue;
      }
      visit(e);
      if (fs::is_directory(e.status)) walkDir(p, e.rel);
    }
  };
  walkDir(root, "");
}

// A zip source that opens its file only when libzip reads it, so that a large site never holds
// more than one descriptor, and that remembers which file failed and why.
struct FileSource {
  const zipfile::ZipApi* zip;
  fs::path path;
  std::string rel;
  std::string* failure;  // the first read failure of the archive
  std::FILE* file = nullptr;
  zip_error_t error{};

  void fail(int zipCode, int err) {
    if (failure->empty()) *failure = "read " + rel + ": " + files::errnoText(err);
    zip->error_set(&error, zipCode, err);
  }
  void close() {
    if (file != nullptr) std::fclose(file);
    file = nullptr;
  }
};

zip_int64_t fileSourceCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<FileSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      errno = 0;
      s->file = files::openStream(s->path, "rb");
      if (s->file == nullptr) {
        s->fail(ZIP_ER_OPEN, errno != 0 ? errno : EIO);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      size_t n = std::fread(data, 1, static_cast<size_t>(len), s->file);
      if (n < len && std::ferror(s->file)) {
        s->fail(ZIP_ER_READ, errno != 0 ? errno : EIO);
        return -1;
      }
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      s->close();
      return 0;
    case ZIP_SOURCE_STAT: {
      // Size unknown in advance: libzip measures what it reads, so a file that grows or shrinks
      // while it is packed is stored as read.
      s->zip->stat_init(static_cast<zip_stat_t*>(data));
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return s->zip->error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      s->close();
      s->zip->error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return s->zip->source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                                ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                                -1);
    default:
      s->zip->error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The end-of-central-directory record alone: a valid archive with no entries.
constexpr char kEmptyZip[22] = {'P', 'K', 5, 6};

constexpr zip_uint32_t kTypeFile = 0100000;

// The file's modification time in seconds since 1970; a link gets its target's, or now when it
// points nowhere.
time_t modificationTime(const fs::path& path) {
  std::error_code ec;
  fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(t));
}
constexpr zip_uint32_t kTypeLink = 0120000;

}  // namespace

Status writeSnapshot(const fs::path& siteDir, const fs::path& archive,
                     const SnapshotExtras* extras) {
  const std::string archiveName = platform::pathToUtf8(archive);
  auto api = zipfile::zipApi();
  if (!api) return fail(wrap("write " + archiveName + ": ", api.error()));
  const zipfile::ZipApi& zip = **api;
  int zerr = 0;
  // libzip writes the archive under a temporary name in the same directory when it is closed and
  // renames it into place only once it is complete; it removes the temporary file on failure.
  zip_t* za = zip.open(archiveName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
  if (za == nullptr) {
    return fail("write " + archiveName + ": " + zipfile::errorCodeText(zip, zerr));
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(za, zip.discard);

  std::string failure;  // the first entry that could not be read
  int added = 0;
  auto addEntry = [&](const Entry& e, zip_source_t* src, zip_uint32_t mode, time_t mtime) {
    if (src == nullptr) {
      if (failure.empty()) failure = "read " + e.rel + ": " + zip.strerror(za);
      return;
    }
    zip_int64_t idx = zip.file_add(za, e.rel.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (idx < 0) {
      zip.source_free(src);
      if (failure.empty()) failure = "read " + e.rel + ": " + strings::toLower(zip.strerror(za));
      return;
    }
    auto i = static_cast<zip_uint64_t>(idx);
    zip.set_file_compression(za, i, ZIP_CM_DEFLATE, 0);
    zip.file_set_mtime(za, i, mtime, 0);
    zip.file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16);
    ++added;
  };
  auto addFile = [&](const Entry& e, zip_uint32_t perms) {
    auto* state = new FileSource{&zip, e.path, e.rel, &failure, nullptr, {}};
    zip.error_init(&state->error);
    zip_source_t* src = zip.source_function(za, fileSourceCallback, state);
    if (src == nullptr) delete state;
    addEntry(e, src, kTypeFile | perms, modificationTime(e.path));
  };
  const std::string folder(kSnapshotFolder);
  // A source holding a copy of `text`, which libzip frees with the source.
  auto textSource = [&](const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::copy(text.begin(), text.end(), copy);
    zip_source_t* src = zip.source_buffer(za, copy, text.size(), 1);
    if (src == nullptr) std::free(copy);
    return src;
  };
  auto addText = [&](std::string_view name, const std::string& text) {
    addEntry(Entry{{}, std::string(name), {}}, textSource(text), kTypeFile | 0600,
             std::time(nullptr));
  };
  if (extras != nullptr) {
    // The manifest and the dump come first, so that a listing finds them without reading the
    // whole central directory's names.
    addText(kSnapshotManifest, extras->manifest);
    if (!extras->dump.empty()) addFile(Entry{extras->dump, std::string(kSnapshotDump), {}}, 0600);
  }
  std::string folders;
  walkSite(
      siteDir, {"vendor", "node_modules", folder},
      [&](const Entry& e) {
        const auto perms = static_cast<zip_uint32_t>(e.status.permissions()) & 07777;
        if (fs::is_regular_file(e.status)) {
          addFile(e, perms);
        } else if (fs::is_symlink(e.status)) {
          std::error_code ec;
          fs::path target = fs::read_symlink(e.path, ec);
          if (ec) {
            if (failure.empty()) failure = "read " + e.rel + ": " + files::errorText(ec);
            return;
          }
          addEntry(e, textSource(platform::pathToUtf8(target)), kTypeLink | 0777,
                   modificationTime(e.path));
        }
        if (fs::is_directory(e.status) && e.rel.find('\n') == std::string::npos) {
          char mode[8];
          std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(perms));
          folders += std::string(mode) + " " + e.rel + "\n";
        }
        // Directories add no entry of their own; sockets, pipes and devices hold no data.
      },
      [&](const std::string& rel, const std::error_code& ec) {
        if (failure.empty()) failure = "read " + rel + ": " + files::errorText(ec);
      });
  if (!failure.empty()) return fail(failure);
  if (extras != nullptr) addText(kSnapshotFolders, folders);

  if (added == 0) {
    // libzip writes no file for an archive without entries; a snapshot of an empty site is
    // still an archive.
    guard.reset();
    if (auto st = files::writeFileAtomic(archive, std::string_view(kEmptyZip, sizeof kEmptyZip));
        !st)
      return fail("write " + archiveName + ": " + st.error().message);
    return {};
  }
  if (zip.close(za) != 0) {
    if (!failure.empty()) return fail(failure);
    return fail("write " + archiveName + ": " + strings::toLower(zip.strerror(za)));
  }
  guard.release();
  return {};
}

namespace {

// The stack's MySQL server, through its service manager.
class StackDatabase final : public SnapshotDatabase {
 public:
  explicit StackDatabase(process::ServiceManager& services) : services_(services) {}

  Result<std::optional<bool>> Exists(const std::string& db) override {
    // No server installed, or ours is not running: nothing to ask.
    if (services_.paths().mysqlClient().empty() || services_.ServicePID("mysql") == 0)
      return std::optional<bool>();
    auto out = services_.QueryMySQL(
        "SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '" +
        process::escapeStringLiteral(db) + "';");
    if (!out) return fail(out.error());
    return std::optional<bool>(strings::trim(*out) == "1");
  }
  Status Dump(const std::string& db, const fs::path& file) override {
    return services_.DumpDatabase(db, file);
  }
  Status LoadFresh(const std::string& db, const fs::path& file) override {
    const std::string name = process::quoteIdentifier(db);
    auto made = services_.QueryMySQL("DROP DATABASE IF EXISTS " + name + "; CREATE DATABASE " +
                                     name + " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;");
    if (!made) return fail(made.error());
    return services_.LoadDatabase(db, file);
  }
  Status SwapTables(const std::string& db, const std::string& fresh,
                    const std::string& previous) override {
    auto current = tables(db);
    if (!current) return fail(current.error());
    auto restored = tables(fresh);
    if (!restored) return fail(restored.error());
    auto q = [](const std::string& d, const std::string& t) {
      return process::quoteIdentifier(d) + "." + process::quoteIdentifier(t);
    };
    std::vector<std::string> moves;
    for (const auto& t : *current) moves.push_back(q(db, t) + " TO " + q(previous, t));
    for (const auto& t : *restored) moves.push_back(q(fresh, t) + " TO " + q(db, t));
    // One statement: the server renames all of the tables or none of them.
    std::string sql = "CREATE DATABASE IF NOT EXISTS " + process::quoteIdentifier(previous) +
                      " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci; CREATE DATABASE IF NOT "
                      "EXISTS " +
                      process::quoteIdentifier(db) +
                      " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;";
    if (!moves.empty()) sql += " RENAME TABLE " + strings::join(moves, ", ") + ";";
    auto out = services_.QueryMySQL(sql);
    if (!out) return fail(out.error());
    return {};
  }
  Result<bool> HasTables(const std::string& db) override {
    auto t = tables(db);
    if (!t) return fail(t.error());
    return !t->empty();
  }
  Result<bool> OnlyTables(const std::string& db) override {
    const std::string name = "'" + process::escapeStringLiteral(db) + "'";
    auto out = services_.QueryMySQL(
        "SELECT (SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + name +
        " AND TABLE_TYPE <> 'BASE TABLE') + (SELECT COUNT(*) FROM information_schema.TRIGGERS "
        "WHERE TRIGGER_SCHEMA = " +
        name +
        ") + (SELECT COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = " + name +
        ") + (SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = " + name + ");");
    if (!out) return fail(out.error());
    return strings::trim(*out) == "0";
  }
  Status Drop(const std::string& db) override { return services_.DropDatabase(db); }
  std::string ToolVersions() override { return services_.MySQLToolVersions(); }

 private:
  Result<std::vector<std::string>> tables(const std::string& db) {
    auto out = services_.QueryMySQL(
        "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
        process::escapeStringLiteral(db) + "';");
    if (!out) return fail(out.error());
    std::vector<std::string> names;
    for (auto& line : strings::split(*out, '\n')) {
      std::string name = strings::trim(line);
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }

  process::ServiceManager& services_;
};

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

}  // namespace

std::shared_ptr<SnapshotDatabase> snapshotDatabase(ServerEngine& engine) {
  if (engine.env().snapshotDatabase) return engine.env().snapshotDatabase;
  return std::make_shared<StackDatabase>(engine.services());
}

Result<std::string> createSnapshotAt(ServerEngine& engine, const domain::Site& site, int64_t when,
                                     const ProgressFunc& progress) {
  const fs::path backups = platform::utf8ToPath(engine.baseDir()) / "backups";
  if (auto st = files::makeDirs(backups); !st) return fail(st.error());
  const std::string fileName = site.Name + "_snapshot_" + std::to_string(when) + ".zip";
  const fs::path archive = backups / platform::utf8ToPath(fileName);

  auto database = snapshotDatabase(engine);
  SnapshotDatabase& db = *database;
  installers::report(progress, "snapshot", "Checking the database", 5);
  auto exists = db.Exists(site.Name);
  if (!exists) return fail(wrap("dump database " + site.Name + ": ", exists.error()));
  const bool withDatabase = exists->value_or(false);

  domain::ordered_json manifest;
  manifest["site"] = domain::toJson(site);
  manifest["framework"] = site.Framework;
  manifest["php"] = site.PHPVersion;
  manifest["database"] = withDatabase ? domain::ordered_json(site.Name) : domain::ordered_json();
  manifest["time"] = when;
  manifest["tools"] = withDatabase ? db.ToolVersions() : std::string();
  SnapshotExtras extras{manifest.dump(2) + "\n", {}};

  if (withDatabase) {
    installers::report(progress, "snapshot", "Dumping the database", 10);
    extras.dump = backups / platform::utf8ToPath("." + fileName + ".sql.part");
    if (auto st = db.Dump(site.Name, extras.dump); !st) {
      removeQuietly(extras.dump);
      return fail(wrap("dump database " + site.Name + ": ", st.error()));
    }
  }
  installers::report(progress, "snapshot", "Packing the files", 40);
  Status written = writeSnapshot(platform::utf8ToPath(site.Path), archive, &extras);
  if (!extras.dump.empty()) removeQuietly(extras.dump);
  if (!written) return fail(written.error());
  installers::report(progress, "snapshot", "Snapshot " + fileName + " taken", 100);
  return platform::pathToUtf8(archive);
}

Result<std::string> CreateSnapshot(ServerEngine& engine, const std::string& id,
                                   const ProgressFunc& progress) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return createSnapshotAt(engine, *site, unixNow(), progress);
}

Status copySiteFiles(const fs::path& from, const fs::path& to) {
  std::vector<std::string> failures;
  auto failed = [&](const std::string& rel, const std::error_code& ec) {
    failures.push_back("copy " + rel + ": " + files::errorText(ec));
  };
  // Removes what the fresh install put at `dest` when it is not of the wanted kind, so that
  // nothing is ever written through a link or onto a directory.
  auto clear = [](const fs::path& dest, fs::file_type keep, std::error_code& ec) {
    fs::file_status st = fs::symlink_status(dest, ec);
    if (ec == std::errc::no_such_file_or_directory) {
      ec.clear();
      return;
    }
    if (ec || st.type() == keep) return;
    fs::remove_all(dest, ec);
  };
  walkSite(
      from, {".git", "node_modules"},
      [&](const Entry& e) {
        const fs::path dest = to / platform::utf8ToPath(e.rel);
        std::error_code ec;
        switch (e.status.type()) {
          case fs::file_type::directory:
            clear(dest, fs::file_type::directory, ec);
            if (!ec && !fs::exists(fs::symlink_status(dest))) {
              fs::create_directory(dest, ec);
              if (!ec) fs::permissions(dest, e.status.permissions(), ec);
            }
            break;
          case fs::file_type::regular:
            clear(dest, fs::file_type::regular, ec);
            if (!ec) fs::copy_file(e.path, dest, fs::copy_options::overwrite_existing, ec);
            if (!ec) fs::permissions(dest, e.status.permissions(), ec);
            break;
          case fs::file_type::symlink:
            clear(dest, fs::file_type::not_found, ec);
            if (!ec) fs::copy_symlink(e.path, dest, ec);
            break;
          default:
            break;  // sockets, pipes and devices hold no data to copy
        }
        if (ec) failed(e.rel, ec);
      },
      failed);
  if (failures.empty()) return {};
  return fail(strings::join(failures, "; "));
}

Status copyDatabaseToStaging(ServerEngine& engine, const domain::Site& source,
                             const domain::Site& staging) {
  auto database = snapshotDatabase(engine);
  SnapshotDatabase& db = *database;
  auto exists = db.Exists(source.Name);
  if (!exists) return fail(exists.error());
  if (!exists->value_or(false)) return {};
  const fs::path backups = platform::utf8ToPath(engine.baseDir()) / "backups";
  if (auto st = files::makeDirs(backups); !st) return st;
  const fs::path dump = backups / ("." + staging.Name + ".clone.sql.part");
  const fs::path moved = backups / ("." + staging.Name + ".clone-moved.sql.part");
  Status st = db.Dump(source.Name, dump);
  const bool wordpress = files::isRegularFile(platform::utf8ToPath(staging.Path) / "wp-config.php");
  if (st && wordpress) {
    // The site's own address in options and content, serialized values kept readable.
    st = rewriteDumpFile(dump, moved, "//" + source.Domain, "//" + staging.Domain);
    if (st) {
      std::error_code ec;
      fs::rename(moved, dump, ec);
      if (ec) st = fail("write " + platform::pathToUtf8(dump) + ": " + files::errorText(ec));
    }
  }
  if (st) st = db.LoadFresh(staging.Name, dump);
  removeQuietly(dump);
  removeQuietly(moved);
  if (!st) return st;
  // The copied configuration names the source's database: the staging site gets its own. A site
  // with neither a wp-config.php nor a .env with database settings has nothing to point.
  const fs::path env = platform::utf8ToPath(staging.Path) / ".env";
  const bool configured =
      wordpress || (files::isRegularFile(env) &&
                    (staging.Framework == "laravel" ||
                     files::readFile(env).value_or("").find("DB_DATABASE") != std::string::npos));
  if (!configured) return {};
  if (auto synced = SyncDatabaseSettings(engine, staging.ID); !synced) return fail(synced.error());
  return {};
}

// Points the staging site's own configuration (WordPress's WP_HOME and WP_SITEURL, a .env's
// APP_URL) at its domain: "//<source domain>" becomes "//<staging domain>".
Status moveConfigurationAddress(const domain::Site& source, const domain::Site& staging) {
  for (const char* name : {"wp-config.php", ".env"}) {
    const fs::path file = platform::utf8ToPath(staging.Path) / name;
    if (!files::isRegularFile(file)) continue;
    auto lock = files::lockPath(file);
    auto text = files::readFile(file);
    if (!text) return fail(text.error());
    const std::string moved = rewriteDumpLine(*text, "//" + source.Domain, "//" + staging.Domain);
    if (moved == *text) continue;
    std::error_code ec;
    fs::perms mode = fs::status(file, ec).permissions();
    if (ec) mode = fs::perms(0644);
    if (auto st = files::writeSiteFile(staging.Path, name, moved, mode & fs::perms::all); !st)
      return st;
  }
  return {};
}

Result<domain::Site> CloneSiteToStaging(ServerEngine& engine, const std::string& id) {
  auto source = engine.GetSite(id);
  if (!source) return fail(source.error());
  CreateSiteRequest req;
  req.Name = source->Name + "-staging";
  req.Domain = req.Name + ".test";
  req.PHPVersion = source->PHPVersion;
  req.Framework = source->Framework;
  auto staging = engine.CreateSite(req);
  if (!staging) return fail(staging.error());
  if (auto st =
          copySiteFiles(platform::utf8ToPath(source->Path), platform::utf8ToPath(staging->Path));
      !st)
    return fail(wrap("staging site " + staging->Name + " created, but files were not copied: ",
                     st.error()));
  if (auto st = moveConfigurationAddress(*source, *staging); !st)
    return fail(wrap("staging site " + staging->Name + " created, but its address was not set: ",
                     st.error()));
  if (auto st = copyDatabaseToStaging(engine, *source, *staging); !st)
    return fail(
        wrap("staging site " + staging->Name + " created, but its database was not copied: ",
             st.error()));
  return staging;
}

}  // namespace tavrik::app
