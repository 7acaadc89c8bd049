#pragma once
// Copies of a site's files: zip snapshots in the backups directory, and staging clones, a second
// fully provisioned site that receives the source's files. Neither copies the database. Both run
// on the caller's thread and hold no lock; files that change meanwhile are copied as read.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "domain/records.hpp"

namespace tavrik::app {

class ServerEngine;

// Packs the site's files into "<backups>/<name>_snapshot_<unix seconds>.zip" and returns that
// path; a snapshot taken in the same second replaces the earlier one. Errors: GetSite's, and
// those of writeSnapshot.
Result<std::string> CreateSnapshot(ServerEngine& engine, const std::string& id);

// Creates "<name>-staging" at "<name>-staging.test" through the creation pipeline (same PHP
// version and framework), then copies the source's files over the fresh install. Errors:
// GetSite's and CreateSite's unchanged; when files could not be copied, an error naming them
// (the staging site stays).
Result<domain::Site> CloneSiteToStaging(ServerEngine& engine, const std::string& id);

// Writes every file below `siteDir` into `archive` (Deflate, names relative with forward
// slashes, lexical order, no directory entries, no modification times), leaving out the
// top-level "vendor" and "node_modules" folders. Symbolic links are stored as links, never
// followed; sockets, pipes and devices are left out. The zip is finished under a temporary name
// beside `archive` and renamed onto it, so a failure (a file that cannot be read, a full or
// read-only disk) leaves no archive of that name. Errors: "read <relative path>: <reason>",
// "write <archive>: <reason>".
Status writeSnapshot(const std::filesystem::path& siteDir, const std::filesystem::path& archive);

// Copies the tree below `from` over `to`, leaving out the top-level ".git" and "node_modules".
// Directories are made as needed with the source's permissions, files replace what is there
// with the source's content and permissions, symbolic links are recreated as links with the
// same target; sockets, pipes and devices are left out. Nothing is written through a link found
// at the destination. Every entry that
// cannot be copied is skipped and named in the error: "copy <relative path>: <reason>", more
// than one joined by "; ".
Status copySiteFiles(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tavrik::app
