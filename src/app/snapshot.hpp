#pragma once
// Copies of a site: zip snapshots in the backups directory, which hold the site's files and,
// when the site has a database, a dump of it, and which can be listed, downloaded, deleted and
// restored; and staging clones, a second fully provisioned site that receives the source's files
// and a copy of its database. All run on the caller's thread; files that change meanwhile are
// copied as read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/create.hpp"
#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::app {

class ServerEngine;

// The folder inside a snapshot archive that holds what is not one of the site's files: the
// manifest and the database dump. A top-level entry of the site of that name is left out.
inline constexpr std::string_view kSnapshotFolder = ".tavrik-snapshot";
inline constexpr std::string_view kSnapshotManifest = ".tavrik-snapshot/manifest.json";
inline constexpr std::string_view kSnapshotDump = ".tavrik-snapshot/database.sql";
// Every folder of the site with its mode, one "<octal mode> <relative path>" a line, so that
// empty folders and folder modes come back too; written after the files.
inline constexpr std::string_view kSnapshotFolders = ".tavrik-snapshot/folders";

// What snapshots and restores do to the MySQL server. The stack's own implementation runs the
// server's dump program and client; tests put their own in the engine's Environment.
class SnapshotDatabase {
 public:
  virtual ~SnapshotDatabase() = default;
  // Whether the database exists; nothing when no server can be asked (none installed or none
  // running), so that a site without a server is snapshot without a database.
  virtual Result<std::optional<bool>> Exists(const std::string& db) = 0;
  // Writes the consistent dump of `db` into `file`.
  virtual Status Dump(const std::string& db, const std::filesystem::path& file) = 0;
  // Makes `db` afresh (dropping one of that name) and loads the dump `file` into it.
  virtual Status LoadFresh(const std::string& db, const std::filesystem::path& file) = 0;
  // Swaps the tables of `fresh` into `db` in one step, the tables `db` held going to `previous`;
  // either all move or none. `fresh` is left empty.
  virtual Status SwapTables(const std::string& db, const std::string& fresh,
                            const std::string& previous) = 0;
  // Whether `db` exists and holds at least one table.
  virtual Result<bool> HasTables(const std::string& db) = 0;
  // Whether all that `db` holds is plain tables, which renaming can move to another database:
  // no views, triggers, stored routines or events (a missing database holds nothing else).
  virtual Result<bool> OnlyTables(const std::string& db) = 0;
  virtual Status Drop(const std::string& db) = 0;
  // Names and versions of the dump program and client, for the manifest.
  virtual std::string ToolVersions() = 0;
};

// The engine's: its Environment's, else the stack's server.
std::shared_ptr<SnapshotDatabase> snapshotDatabase(ServerEngine& engine);

// Packs the site's files, and its database when it has one, into
// "<backups>/<name>_snapshot_<unix seconds>.zip" and returns that path; a snapshot taken in the
// same second replaces the earlier one. The manifest and the dump come first in the archive.
// Errors: GetSite's, "dump database <name>: <why>", and those of writeSnapshot. The dump is made
// in a temporary file beside the archive that is removed in every case.
Result<std::string> CreateSnapshot(ServerEngine& engine, const std::string& id,
                                   const ProgressFunc& progress = nullptr);
// The same for a site already looked up, stamped `when` (seconds since 1970).
Result<std::string> createSnapshotAt(ServerEngine& engine, const domain::Site& site, int64_t when,
                                     const ProgressFunc& progress = nullptr);

// One snapshot of a site, as listed.
struct SnapshotInfo {
  std::string Name;  // the archive's file name
  int64_t Time = 0;  // when it was taken, in seconds since 1970 (UTC)
  uintmax_t Size = 0;
  bool HasDatabase = false;
};
domain::ordered_json toJson(const SnapshotInfo& s);

// The site's snapshots in "backups", newest first: exactly the files named
// "<name>_snapshot_<digits>.zip". Errors: GetSite's.
Result<std::vector<SnapshotInfo>> ListSnapshots(ServerEngine& engine, const std::string& id);

// The full path of the site's snapshot called `name`, which must be one that ListSnapshots
// lists: "no snapshot <name> for site <site>" otherwise; no path from `name` is used as given.
Result<std::filesystem::path> SnapshotFile(ServerEngine& engine, const std::string& id,
                                           const std::string& name);

// Removes one of the site's snapshots, found as SnapshotFile finds it.
Status DeleteSnapshot(ServerEngine& engine, const std::string& id, const std::string& name);

struct RestoreResult {
  std::string Restored;  // the snapshot put back
  std::string Safety;    // the snapshot of the state before the restore
};

// Named points of a restore, for tests that end the process at one of them.
using RestoreCheckpoint = std::function<void(std::string_view point)>;

// Puts the site back as the snapshot `name` holds it (empty: the newest); one restore of a site
// runs at a time, a second waiting for the first. First it finishes or
// undoes a restore of this site that was interrupted, then takes a safety snapshot of the
// current state; then it unpacks the archive into a new folder beside the site (entries are
// checked: no absolute or drive paths, nothing that climbs out, no link that points out of the
// site), loads the dump into a fresh database, and only when both succeeded swaps the folders
// and then the tables. Anything that fails before the swap leaves files and database as they
// were, and a failed table swap puts the folders back. Errors: SnapshotFile's, "safety snapshot:
// <why>", "unpack <name>: <why>", "unsafe path in archive: <name>", "load database: <why>",
// "swap folders: <why>", "swap database tables: <why>".
Result<RestoreResult> RestoreSnapshot(ServerEngine& engine, const std::string& id,
                                      const std::string& name,
                                      const ProgressFunc& progress = nullptr,
                                      const RestoreCheckpoint& checkpoint = nullptr);

// Finishes or undoes a restore of the site that ended half-way (the process was ended): when the
// folders and tables were both swapped the restored state stays, otherwise the state before it
// is put back; the half-made folder and database are removed. Nothing when none was under way.
Status RecoverInterruptedRestore(ServerEngine& engine, const domain::Site& site);

// Creates "<name>-staging" at "<name>-staging.test" through the creation pipeline (same PHP
// version and framework), then copies the source's files over the fresh install and, when the
// source has a database, its dump into the staging site's own database (WordPress's address
// "//<domain>" rewritten to the staging domain, serialized values kept valid); the staging
// site's .env or wp-config.php is then pointed at its own database, and the source's address in
// them ("//<domain>": WP_HOME, WP_SITEURL, APP_URL) becomes the staging domain. Errors: GetSite's
// and CreateSite's unchanged; when files or data could not be copied, an error naming them (the
// staging site stays).
Result<domain::Site> CloneSiteToStaging(ServerEngine& engine, const std::string& id);

// What a snapshot holds besides the site's files.
struct SnapshotExtras {
  std::string manifest;        // the manifest's text
  std::filesystem::path dump;  // the database dump, empty when there is none
};

// Writes every file below `siteDir` into `archive` (Deflate, names relative with forward
// slashes, lexical order, no directory entries, each entry with its file's modification time and
// mode), leaving out the top-level "vendor", "node_modules" and ".tavrik-snapshot" folders, and
// with `extras` first under ".tavrik-snapshot/" and, with them, the list of folders last. Files are
// read and compressed in pieces as the archive is written. Symbolic links are stored as links,
// never followed; sockets, pipes and devices are left out. The zip is finished under a temporary
// name beside `archive` and renamed onto it, so a failure (a file that cannot be read, a full or
// read-only disk) leaves no archive of that name. Errors: "read <relative path>: <reason>", "write
// <archive>: <reason>".
Status writeSnapshot(const std::filesystem::path& siteDir, const std::filesystem::path& archive,
                     const SnapshotExtras* extras = nullptr);

// Copies the tree below `from` over `to`, leaving out the top-level ".git" and "node_modules".
// Directories are made as needed with the source's permissions, files replace what is there
// with the source's content and permissions, symbolic links are recreated as links with the
// same target; sockets, pipes and devices are left out. Nothing is written through a link found
// at the destination. Every entry that
// cannot be copied is skipped and named in the error: "copy <relative path>: <reason>", more
// than one joined by "; ".
Status copySiteFiles(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrik::app
