// Snapshots with their database, their listing, and restores: through an engine without a stack
// whose database side is a folder per database and a file per table, so that it outlives a
// process ended half-way through a restore.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "app/test_engine.hpp"
#include "app/test_zip.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::app::testing::readZip;
using tavrik::testing::TempDir;

namespace {

// Writes `content` to `file` with `mode`, creating any missing parent folders first. A failed
// write is reported, but under gtest's rules the assertion only ends this helper, not the calling
// test.
void put(const fs::path& file, const std::string& content, fs::perms mode = fs::perms(0644)) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(files::writeFile(file, content, mode));
}

// A database is a folder below `root`, a table a file in it holding its rows. A dump is one
// "<table>=<rows>" line per table.
class FolderDatabase final : public app::SnapshotDatabase {
 public:
  // The root is created at once so that `databases()` can list it before any database exists.
  explicit FolderDatabase(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

  // A stopped server gives an empty optional, meaning unknown. The snapshot test treats that as a
  // site without a database, and its manifest records `database` as null.
  Result<std::optional<bool>> Exists(const std::string& db) override {
    if (!serverRunning) return std::optional<bool>();
    return std::optional<bool>(fs::is_directory(dir(db)));
  }
  Status Dump(const std::string& db, const fs::path& file) override {
    // Leaves a partial file behind before failing, so a test can check that the snapshot removes
    // its temporary dump file as well as the archive.
    if (!dumpFailure.empty()) {
      files::writeFile(file, "half a dump");
      return fail(dumpFailure);
    }
    std::string text;
    for (const auto& [table, rows] : tables(db)) text += table + "=" + rows + "\n";
    return files::writeFile(file, text);
  }
  // Replaces `db` entirely: its folder is removed and recreated, then each "<table>=<rows>" line
  // becomes a file. Every call is recorded in `loaded`.
  Status LoadFresh(const std::string& db, const fs::path& file) override {
    loaded.push_back(db);
    // Fails only the first load into `failLoadInto`, since the name is cleared before returning.
    // The database is left holding one half-written table, which the restore has to put back from
    // its own copy.
    if (db == failLoadInto) {
      failLoadInto.clear();
      fs::remove_all(dir(db));
      fs::create_directories(dir(db));
      files::writeFile(dir(db) / "wp_posts", "half");
      return fail("ERROR 1064 at line 20");
    }
    fs::remove_all(dir(db));
    fs::create_directories(dir(db));
    auto text = files::readFile(file);
    if (!text) return fail(text.error());
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      auto eq = line.find('=');
      // A line without '=' stops the load with the tables read so far already written. The "dump
      // not loadable" case relies on this error text.
      if (eq == std::string::npos) return fail("bad dump line: " + line);
      files::writeFile(dir(db) / line.substr(0, eq), line.substr(eq + 1));
    }
    // This failure comes after every table is written, so the database looks fully loaded even
    // though the call fails.
    if (!loadFailure.empty()) return fail(loadFailure);
    return {};
  }
  // Every call is recorded as "<db> <fresh> <previous>" before anything can fail. The restore test
  // expects exactly one call: "shop shop:restore shop:previous".
  Status SwapTables(const std::string& db, const std::string& fresh,
                    const std::string& previous) override {
    swaps.push_back(db + " " + fresh + " " + previous);
    if (!swapFailure.empty()) return fail(swapFailure);
    // As the server refuses to rename a table with a trigger into another database.
    if (!*OnlyTables(db) || !*OnlyTables(fresh)) return fail("Trigger in wrong schema");
    fs::create_directories(dir(previous));
    fs::create_directories(dir(db));
    // The current tables are moved to `previous` first, then the fresh ones into `db`. Doing it in
    // the other order would rename fresh tables over current ones that share their names.
    for (const auto& [table, rows] : tables(db)) fs::rename(dir(db) / table, dir(previous) / table);
    for (const auto& [table, rows] : tables(fresh)) fs::rename(dir(fresh) / table, dir(db) / table);
    return {};
  }
  // A database folder that is missing has no tables, because `tables` returns an empty map for it.
  Result<bool> HasTables(const std::string& db) override { return !tables(db).empty(); }
  // A table named "trigger.<name>" stands for a trigger.
  Result<bool> OnlyTables(const std::string& db) override {
    for (const auto& [table, rows] : tables(db))
      if (table.starts_with("trigger.")) return false;
    return true;
  }
  Status Drop(const std::string& db) override {
    fs::remove_all(dir(db));
    return {};
  }
  // This text is copied into the manifest's "tools" field.
  std::string ToolVersions() override { return "folder-dump 1.0"; }

  // Maps each file name in the database folder to its content. The error_code overloads make a
  // missing folder give an empty map instead of throwing.
  std::map<std::string, std::string> tables(const std::string& db) const {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir(db), ec), end; !ec && it != end; it.increment(ec))
      out[it->path().filename().string()] = files::readFile(it->path()).value_or("");
    return out;
  }
  // Returns the folder names under the root, sorted. `expectNoLeftovers` uses this to check that
  // scratch databases such as "shop:restore" and "shop:previous" are gone.
  std::vector<std::string> databases() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The fields below are set by tests to steer how the next calls behave; an empty failure string
  // means the call succeeds.
  bool serverRunning = true;
  std::string dumpFailure, loadFailure, swapFailure;
  std::string failLoadInto;  // a database whose next load fails half-way
  std::vector<std::string> loaded, swaps;

 private:
  fs::path dir(const std::string& db) const { return root_ / db; }
  fs::path root_;
};

// Every entry below `root`: a file's content and mode, a link's target.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to `root` in generic form, and folders get a trailing '/'. Comparing
  // two trees therefore compares the layout, contents, modes and link targets together.
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // symlink_status keeps links from being followed, so "home.php" is recorded as "-> index.php"
    // rather than as a copy of its target.
    auto st = it->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (fs::is_regular_file(st)) {
      std::ostringstream mode;
      // Modes are written in octal, for example "644 <?php echo 'home';" for index.php.
      mode << std::oct << static_cast<int>(st.permissions());
      out[rel] = mode.str() + " " + files::readFile(it->path()).value_or("<unreadable>");
    } else if (fs::is_directory(st)) {
      std::ostringstream mode;
      mode << std::oct << static_cast<int>(st.permissions());
      out[rel + "/"] = mode.str();
    }
  }
  return out;
}

// Each test gets its own temporary base, site folder, folder database and engine, so no state
// passes between tests or between cases of a loop.
struct Fixture {
  TempDir tmp{"restore"};
  std::shared_ptr<FolderDatabase> db = std::make_shared<FolderDatabase>(tmp.path() / "mysql");
  std::unique_ptr<app::ServerEngine> engine;
  domain::Site site;
  fs::path siteDir;
  fs::path backups;

  Fixture() {
    app::EngineOptions o;
    // No services are started, and the hosts file sits inside the temporary folder. The engine
    // then touches nothing outside `tmp`.
    o.startServices = false;
    o.hostsFile = tmp.path() / "hosts";
    // The folder database is shared by the engine and the test, so tests can read its tables and
    // set its failure fields directly.
    o.env.snapshotDatabase = db;
    auto made = app::NewServerEngine((tmp.path() / "base").string(), o);
    EXPECT_TRUE(made) << made.error().message;
    engine = std::move(*made);
    site.ID = "id-shop";
    site.Name = "shop";
    site.Domain = "shop.test";
    site.Framework = "wordpress";
    site.PHPVersion = "8.3";
    // A folder name with a blank, an apostrophe and a letter outside ASCII.
    siteDir = tmp.path() / "sites" / "Zoë's shop";
    site.Path = siteDir.string();
    backups = tmp.path() / "base" / "backups";
    put(siteDir / "index.php", "<?php echo 'home';");
    // The explicit length of 6 keeps the embedded zero byte, which a plain string literal would
    // cut off.
    put(siteDir / "wp-content" / "uploads" / "logo.png", std::string("\x89PNG\0\1", 6));
    // An executable mode, checked later to survive a snapshot and a restore.
    put(siteDir / "bin" / "tool", "#!/bin/sh\n", fs::perms(0755));
    fs::create_directories(siteDir / "empty");
    fs::create_directories(siteDir / "private");
    // A folder mode other than the default; the snapshot has to record it in its folders entry.
    fs::permissions(siteDir / "private", fs::perms(0750));
    // Installed packages are not in snapshots and stay with the site through a restore.
    put(siteDir / "vendor" / "autoload.php", "<?php // packages");
    // A relative link, which is what a snapshot must keep as a link rather than resolve.
    fs::create_symlink("index.php", siteDir / "home.php");
    fs::create_directories(tmp.path() / "mysql" / "shop");
    put(tmp.path() / "mysql" / "shop" / "wp_posts", "1:Hello");
    put(tmp.path() / "mysql" / "shop" / "wp_options", "siteurl:https://shop.test");
    // The site has to be stored before the engine can find "shop" by name or by ID.
    EXPECT_TRUE(engine->store().SaveSite(site));
  }

  // Returns only the archive's file name, or "" after a failed assertion. Callers pass this name
  // back to the restore and listing calls.
  std::string snapshot() {
    auto path = app::CreateSnapshot(*engine, "shop");
    EXPECT_TRUE(path) << path.error().message;
    return path ? fs::path(*path).filename().string() : "";
  }
  // The changes made after the snapshot: a post deleted, a file changed, one added, one gone.
  void changeEverything() {
    fs::remove(tmp.path() / "mysql" / "shop" / "wp_posts");
    put(tmp.path() / "mysql" / "shop" / "wp_comments", "1:spam");
    put(siteDir / "index.php", "<?php echo 'changed';");
    put(siteDir / "new.txt", "new");
    fs::remove(siteDir / "wp-content" / "uploads" / "logo.png");
  }
  // Nothing of a restore is left beside the site or in the backups folder.
  void expectNoLeftovers() {
    // Any staging or put-aside copy that a restore makes next to the site must be gone; only the
    // site folder itself may remain.
    for (const auto& e : fs::directory_iterator(siteDir.parent_path()))
      EXPECT_EQ(e.path(), siteDir) << "left beside the site: " << e.path();
    for (const auto& e : fs::directory_iterator(backups))
      EXPECT_TRUE(e.path().filename().string().starts_with("shop_snapshot_"))
          << "left in backups: " << e.path();
    // Only the site's own database may remain, which rules out scratch databases left from loading
    // or swapping.
    EXPECT_EQ(db->databases(), std::vector<std::string>{"shop"});
  }
};

TEST(SnapshotEntries, KeepTheirFilesModificationTimesAndModesAndARestorePutsThemBack) {
  Fixture f;
  // An even number of seconds: a zip entry's time has a two-second step.
  const auto when = std::chrono::sys_seconds(std::chrono::seconds(1614834368));  // 2021-03-04
  // Sets the time on the file itself, which the snapshot must store in the zip entry and the
  // restore must put back.
  fs::last_write_time(f.siteDir / "bin" / "tool", std::chrono::file_clock::from_sys(when));
  const std::string name = f.snapshot();
  bool found = false;
  for (const auto& [entry, e] : readZip(f.backups / name)) {
    if (entry != "bin/tool") continue;
    found = true;
    EXPECT_EQ(e.mtime, std::chrono::system_clock::to_time_t(when));
    // The expected value is the regular-file type bits plus permission 0755.
    EXPECT_EQ(e.mode, 0100755u);
  }
  EXPECT_TRUE(found);

  // The file is deleted so that its time and mode can only come from the archive.
  fs::remove(f.siteDir / "bin" / "tool");
  auto restored = app::RestoreSnapshot(*f.engine, "shop", name);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(std::chrono::file_clock::to_sys(fs::last_write_time(f.siteDir / "bin" / "tool")), when);
  EXPECT_EQ(fs::status(f.siteDir / "bin" / "tool").permissions(), fs::perms(0755));
}

TEST(SnapshotDatabase, DumpAndManifestComeFirstAndThePasswordlessDumpFileGoes) {
  Fixture f;
  const std::string name = f.snapshot();
  auto entries = readZip(f.backups / name);
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, ".tavrik-snapshot/manifest.json");
  EXPECT_EQ(entries[1].first, ".tavrik-snapshot/database.sql");
  // The dump is stored exactly as written, with tables in name order.
  EXPECT_EQ(entries[1].second.content, "wp_options=siteurl:https://shop.test\nwp_posts=1:Hello\n");
  auto manifest = domain::parseJson(entries[0].second.content);
  ASSERT_TRUE(manifest) << entries[0].second.content;
  EXPECT_EQ((*manifest)["site"]["id"], "id-shop");
  EXPECT_EQ((*manifest)["framework"], "wordpress");
  EXPECT_EQ((*manifest)["php"], "8.3");
  EXPECT_EQ((*manifest)["database"], "shop");
  EXPECT_EQ((*manifest)["tools"], "folder-dump 1.0");
  // The archive name is "shop_snapshot_" (14 characters), then the time, then ".zip" (4
  // characters). For "shop_snapshot_123.zip", 21 characters long, substr(14, 3) gives "123", which
  // must equal the manifest's time.
  EXPECT_EQ(std::to_string((*manifest)["time"].get<int64_t>()), name.substr(14, name.size() - 18));
  // The site's own files follow, the folders with their modes last, and the dump's temporary
  // file is gone.
  EXPECT_EQ(entries[2].first, "bin/tool");
  EXPECT_EQ(entries.back().first, ".tavrik-snapshot/folders");
  std::string folders;
  // Builds the expected folders entry from the site's actual folder modes, in sorted path order,
  // each as four octal digits followed by the path.
  for (const char* dir : {"bin", "empty", "private", "wp-content", "wp-content/uploads"}) {
    char line[64];
    std::snprintf(line, sizeof line, "%04o %s\n",
                  static_cast<unsigned>(fs::status(f.siteDir / dir).permissions()), dir);
    folders += line;
  }
  EXPECT_NE(folders.find("0750 private\n"), std::string::npos);
  EXPECT_EQ(entries.back().second.content, folders);
  // After a successful snapshot, the archive is the only file in the backups folder; the dump's
  // temporary file is gone.
  for (const auto& e : fs::directory_iterator(f.backups))
    EXPECT_EQ(e.path().filename(), name) << e.path();

  // A site whose server is not running is snapshot without a database, and says so.
  f.db->serverRunning = false;
  // Sleeps past one second so the second snapshot's name, which carries the time in seconds,
  // differs from the first.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string filesOnly = f.snapshot();
  auto plain = readZip(f.backups / filesOnly);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(plain[0].first, ".tavrik-snapshot/manifest.json");
  EXPECT_EQ((*domain::parseJson(plain[0].second.content))["database"], nullptr);
  for (const auto& [entry, e] : plain) EXPECT_NE(entry, ".tavrik-snapshot/database.sql");

  auto list = app::ListSnapshots(*f.engine, "shop");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  // Snapshots are listed newest first, so the files-only snapshot made second comes first.
  EXPECT_EQ((*list)[0].Name, filesOnly);
  EXPECT_FALSE((*list)[0].HasDatabase);
  EXPECT_EQ((*list)[1].Name, name);
  EXPECT_TRUE((*list)[1].HasDatabase);
  EXPECT_EQ((*list)[1].Size, fs::file_size(f.backups / name));
}

TEST(SnapshotDatabase, AFailedDumpFailsTheSnapshotAndLeavesNothing) {
  Fixture f;
  // The expected message adds "dump database shop: " in front of this text.
  f.db->dumpFailure = "exit status 2: Access denied";
  auto path = app::CreateSnapshot(*f.engine, "shop");
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().message, "dump database shop: exit status 2: Access denied");
  EXPECT_TRUE(fs::is_empty(f.backups));
}

TEST(SnapshotList, TakesOnlyTheSitesOwnArchivesAndNamesNothingElse) {
  Fixture f;
  fs::create_directories(f.backups);
  // Only "shop_snapshot_<digits>.zip" files in the backups folder count. A non-numeric or empty
  // time, another site's prefix, a second "_snapshot_", a ".part" suffix, a folder and a file
  // outside backups are all skipped.
  for (const char* name :
       {"shop_snapshot_100.zip", "shop_snapshot_200.zip", "shop_snapshot_x.zip",
        "shop_snapshot_.zip", "shopx_snapshot_5.zip", "shop_snapshot_1_snapshot_5.zip",
        "shop_snapshot_300.zip.part", "other_snapshot_400.zip"})
    put(f.backups / name, "PK");
  fs::create_directories(f.backups / "shop_snapshot_500.zip");
  put(f.tmp.path() / "shop_snapshot_600.zip", "outside");

  // The list is asked for by site ID here, where other tests use the site name.
  auto list = app::ListSnapshots(*f.engine, "id-shop");
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> names;
  for (const auto& s : *list) names.push_back(s.Name);
  // Sorted by time, highest first.
  EXPECT_EQ(names, (std::vector<std::string>{"shop_snapshot_200.zip", "shop_snapshot_100.zip"}));
  EXPECT_EQ((*list)[0].Time, 200);

  auto found = app::SnapshotFile(*f.engine, "shop", "shop_snapshot_100.zip");
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, f.backups / "shop_snapshot_100.zip");
  const std::string outside = (f.tmp.path() / "shop_snapshot_600.zip").string();
  // Each name is refused with the same message, even "./shop_snapshot_100.zip", which points at a
  // real archive. Only the exact listed name is accepted, and deletion refuses the same names.
  for (const std::string& bad :
       {std::string("other_snapshot_400.zip"), std::string("../shop_snapshot_600.zip"), outside,
        std::string("shop_snapshot_500.zip"), std::string("shop_snapshot_x.zip"),
        std::string("./shop_snapshot_100.zip"), std::string("")}) {
    auto refused = app::SnapshotFile(*f.engine, "shop", bad);
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "no snapshot \"" + bad + "\" for site shop");
    EXPECT_FALSE(app::DeleteSnapshot(*f.engine, "shop", bad)) << bad;
  }
  // The refused deletes removed nothing, whether inside or outside the backups folder.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(f.backups / "other_snapshot_400.zip"));

  ASSERT_TRUE(app::DeleteSnapshot(*f.engine, "shop", "shop_snapshot_200.zip"));
  EXPECT_FALSE(fs::exists(f.backups / "shop_snapshot_200.zip"));
  EXPECT_TRUE(fs::exists(f.backups / "shop_snapshot_100.zip"));
  EXPECT_FALSE(app::SnapshotFile(*f.engine, "shop", "shop_snapshot_200.zip"));
  EXPECT_EQ(app::ListSnapshots(*f.engine, "nope").error().message, "site 'nope' not found");
}

TEST(Restore, BringsFilesAndTablesBackAndTheSafetySnapshotUndoesIt) {
  Fixture f;
  const auto before = tree(f.siteDir);
  const auto tablesBefore = f.db->tables("shop");
  const std::string name = f.snapshot();
  f.changeEverything();
  const auto later = tree(f.siteDir);
  const auto tablesLater = f.db->tables("shop");
  ASSERT_NE(later, before);

  std::vector<std::string> stages;
  // An empty name restores the newest snapshot.
  auto restored = app::RestoreSnapshot(
      *f.engine, "shop", "",
      [&](const std::string& stage, const std::string& message, int percent) {
        // Each progress report is recorded as "<stage> <percent> <message>", which the checks
        // below take apart.
        stages.push_back(stage + " " + std::to_string(percent) + " " + message);
      });
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->Restored, name);
  EXPECT_EQ(tree(f.siteDir), before);
  EXPECT_EQ(f.db->tables("shop"), tablesBefore);
  // The snapshot's dump is loaded into "shop:restore" and swapped in with a single call, which
  // puts the current tables into "shop:previous".
  EXPECT_EQ(f.db->swaps, std::vector<std::string>{"shop shop:restore shop:previous"});
  f.expectNoLeftovers();
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), "restore 100 Restored " + name);
  int last = -1;
  for (const auto& s : stages) {
    if (!s.starts_with("restore ")) continue;
    // Skips the "restore " prefix (8 characters) and reads the number that follows. The
    // percentages of the restore stage must never go down.
    const int percent = std::stoi(s.substr(8));
    EXPECT_GE(percent, last) << s;
    last = percent;
  }

  // The safety snapshot is now the newest: restoring it brings the later state back.
  auto list = app::ListSnapshots(*f.engine, "shop");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The restore made a safety snapshot of the changed state first, and it now lists as the newest.
  EXPECT_EQ((*list)[0].Name, restored->Safety);
  auto undone = app::RestoreSnapshot(*f.engine, "shop", "");
  ASSERT_TRUE(undone) << undone.error().message;
  EXPECT_EQ(undone->Restored, restored->Safety);
  EXPECT_EQ(tree(f.siteDir), later);
  EXPECT_EQ(f.db->tables("shop"), tablesLater);
  f.expectNoLeftovers();
}

// A zip written entry by entry: name, content and Unix mode.
void writeZip(const fs::path& archive,
              const std::vector<std::tuple<std::string, std::string, zip_uint32_t>>& entries) {
  int err = 0;
  // ZIP_TRUNCATE replaces any archive already at the path.
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const auto& [name, content, mode] : entries) {
    // With its last argument 1, libzip takes ownership of the duplicated buffer and frees it.
    zip_source_t* src = zip_source_buffer(za, strdup(content.c_str()), content.size(), 1);
    zip_int64_t i = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0) << name;
    // A Unix mode is stored in the upper 16 bits of the external attributes, so 0120777 makes the
    // entry a link whose content is its target.
    zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, mode << 16);
  }
  ASSERT_EQ(zip_close(za), 0);
}

TEST(Restore, RefusesUnsafeAndDamagedArchivesAndLeavesTheSiteAsItWas) {
  struct Case {
    const char* what;
    std::vector<std::tuple<std::string, std::string, zip_uint32_t>> entries;
    const char* error;  // the start of the message
  };
  // Every case either points outside the site, by path or through a link, or carries a dump that
  // cannot be loaded. In each one the site and its tables must stay as they were.
  const std::vector<Case> cases = {
      {"climbs out",
       {{"a.txt", "a", 0100644}, {"../escaped.txt", "x", 0100644}},
       "unsafe path in archive: ../escaped.txt"},
      {"climbs out midway",
       {{"a/../../escaped.txt", "x", 0100644}},
       "unsafe path in archive: a/../../escaped.txt"},
      {"absolute",
       {{"/tmp/escaped.txt", "x", 0100644}},
       "unsafe path in archive: /tmp/escaped.txt"},
      {"drive", {{"C:/escaped.txt", "x", 0100644}}, "unsafe path in archive: C:/escaped.txt"},
      {"link out", {{"up", "../..", 0120777}}, "unsafe path in archive: up"},
      {"absolute link", {{"passwd", "/etc/passwd", 0120777}}, "unsafe path in archive: passwd"},
      {"dump not loadable",
       {{".tavrik-snapshot/database.sql", "no equals sign", 0100600}, {"a.txt", "a", 0100644}},
       "load database: bad dump line: no equals sign"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, so that one case's debris cannot pass or fail the next.
    Fixture f;
    const auto before = tree(f.siteDir);
    const auto tablesBefore = f.db->tables("shop");
    fs::create_directories(f.backups);
    writeZip(f.backups / "shop_snapshot_100.zip", c.entries);
    auto restored = app::RestoreSnapshot(*f.engine, "shop", "shop_snapshot_100.zip");
    ASSERT_FALSE(restored) << c.what;
    EXPECT_TRUE(restored.error().message.starts_with(c.error))
        << c.what << ": " << restored.error().message;
    EXPECT_EQ(tree(f.siteDir), before) << c.what;
    EXPECT_EQ(f.db->tables("shop"), tablesBefore) << c.what;
    EXPECT_FALSE(fs::exists(f.tmp.path() / "escaped.txt")) << c.what;
    EXPECT_FALSE(fs::exists(f.siteDir.parent_path().parent_path() / "escaped.txt")) << c.what;
    f.expectNoLeftovers();
  }

  // An archive damaged in the middle: its entries fail their checksum when read.
  Fixture f;
  std::string big;
  // 20000 varied lines make the archive large enough that its middle falls inside compressed entry
  // data. Multiplying by 7919 modulo 10007 keeps the lines from repeating in order.
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i * 7919 % 10007) + "\n";
  put(f.siteDir / "big.txt", big);
  const std::string name = f.snapshot();
  // Changing the site after the snapshot means a partial restore would show up as a difference
  // from `before`.
  f.changeEverything();
  const auto before = tree(f.siteDir);
  const auto tablesBefore = f.db->tables("shop");
  {
    std::fstream file(f.backups / name, std::ios::in | std::ios::out | std::ios::binary);
    const auto size = fs::file_size(f.backups / name);
    // Overwrites 8 bytes in the middle of the archive, which must make the unpack fail before
    // anything is touched.
    file.seekp(static_cast<std::streamoff>(size / 2));
    file.write("\xde\xad\xbe\xef\xde\xad\xbe\xef", 8);
  }
  auto restored = app::RestoreSnapshot(*f.engine, "shop", name);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().message.starts_with("unpack " + name + ": "))
      << restored.error().message;
  EXPECT_EQ(tree(f.siteDir), before);
  EXPECT_EQ(f.db->tables("shop"), tablesBefore);
  f.expectNoLeftovers();

  // A well-formed name with no archive behind it is reported as missing.
  EXPECT_EQ(app::RestoreSnapshot(*f.engine, "shop", "shop_snapshot_1.zip").error().message,
            "no snapshot \"shop_snapshot_1.zip\" for site shop");
}

TEST(Restore, AFailedTableSwapPutsTheFoldersBack) {
  Fixture f;
  f.snapshot();
  f.changeEverything();
  const auto before = tree(f.siteDir);
  const auto tablesBefore = f.db->tables("shop");
  // The swap fails after the dump has been loaded, so the restore must put the site's folders and
  // tables back.
  f.db->swapFailure = "exit status 1: Trigger in wrong schema";
  auto restored = app::RestoreSnapshot(*f.engine, "shop", "");
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().message,
            "swap database tables: exit status 1: Trigger in wrong schema");
  EXPECT_EQ(tree(f.siteDir), before);
  EXPECT_EQ(f.db->tables("shop"), tablesBefore);
  f.expectNoLeftovers();
}

// Ends a restore in a child process at `point`, as a kill would, and returns how it ended.
int restoreKilledAt(Fixture& f, const std::string& name, const std::string& point) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The hook is called with the name of each point the restore reaches. Killing the process
    // there skips all cleanup and destructors, as a real kill would.
    auto r = app::RestoreSnapshot(*f.engine, "shop", name, nullptr, [&](std::string_view at) {
      if (at == point) ::kill(::getpid(), SIGKILL);
    });
    ::_exit(r ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(Restore, KilledHalfWayIsUndoneOrFinishedByTheNextRestore) {
  struct Case {
    const char* point;
    bool restored;  // whether the restore had taken effect
    bool trigger;   // the database holds a trigger, so it is swapped by copying
  };
  // Points up to "folders swapped" must be undone by recovery, and "tables swapped" must be
  // finished. The cases with a trigger pass through the copy points instead of the rename.
  for (const Case c :
       {Case{"journal", false, false}, Case{"unpacked", false, false}, Case{"loaded", false, false},
        Case{"carried", false, false}, Case{"site moved aside", false, false},
        Case{"folders swapped", false, false}, Case{"tables swapped", true, false},
        Case{"database copied aside", false, true}, Case{"database loaded", false, true},
        Case{"tables swapped", true, true}}) {
    Fixture f;
    // The trigger is added before the snapshot, so the snapshot's tables include it and the
    // restore takes the copy path.
    if (c.trigger) put(f.tmp.path() / "mysql" / "shop" / "trigger.stock", "AFTER INSERT");
    const auto snapshotFiles = tree(f.siteDir);
    const auto snapshotTables = f.db->tables("shop");
    const std::string name = f.snapshot();
    f.changeEverything();
    const auto before = tree(f.siteDir);
    const auto tablesBefore = f.db->tables("shop");

    const int status = restoreKilledAt(f, name, c.point);
    // Checks that the child really died at the point. If the point was never reached, the child
    // exits with 0 or 1 instead.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point << " " << status;

    auto site = f.engine->GetSite("shop");
    ASSERT_TRUE(site);
    // Recovery reads what the killed restore left on disk and either undoes it or finishes it.
    // Afterwards no staging folders or scratch databases may remain.
    auto st = app::RecoverInterruptedRestore(*f.engine, *site);
    ASSERT_TRUE(st) << c.point << ": " << st.error().message;
    EXPECT_EQ(tree(f.siteDir), c.restored ? snapshotFiles : before) << c.point;
    EXPECT_EQ(f.db->tables("shop"), c.restored ? snapshotTables : tablesBefore) << c.point;
    f.expectNoLeftovers();

    // The next restore works as usual.
    auto again = app::RestoreSnapshot(*f.engine, "shop", name);
    ASSERT_TRUE(again) << c.point << ": " << again.error().message;
    EXPECT_EQ(tree(f.siteDir), snapshotFiles) << c.point;
    EXPECT_EQ(f.db->tables("shop"), snapshotTables) << c.point;
  }
}

// A database holding a trigger (or a view, a routine, an event) cannot have its tables renamed
// into another: it is copied in instead, and a load that fails half-way puts it back.
TEST(Restore, ADatabaseWithATriggerIsCopiedInAndAFailedLoadPutsItBack) {
  Fixture f;
  put(f.tmp.path() / "mysql" / "shop" / "trigger.stock", "AFTER INSERT ON wp_posts");
  const auto snapshotFiles = tree(f.siteDir);
  const auto snapshotTables = f.db->tables("shop");
  const std::string name = f.snapshot();
  f.changeEverything();
  const auto before = tree(f.siteDir);
  const auto tablesBefore = f.db->tables("shop");

  // The load straight into "shop" fails once, leaving a half-written table. The error is reported
  // under the swap step.
  f.db->failLoadInto = "shop";
  auto failed = app::RestoreSnapshot(*f.engine, "shop", name);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "swap database tables: ERROR 1064 at line 20");
  EXPECT_EQ(tree(f.siteDir), before);
  EXPECT_EQ(f.db->tables("shop"), tablesBefore);
  f.expectNoLeftovers();

  // `failLoadInto` was cleared by the first load, so this restore loads normally and must succeed.
  auto restored = app::RestoreSnapshot(*f.engine, "shop", name);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(tree(f.siteDir), snapshotFiles);
  EXPECT_EQ(f.db->tables("shop"), snapshotTables);
  f.expectNoLeftovers();
}

}  // namespace
