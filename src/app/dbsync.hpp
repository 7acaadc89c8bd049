#pragma once
// Writing the local MySQL server's connection settings into a site's own configuration: the
// DB_* entries of a Laravel-style ".env", or the DB_* defines of WordPress's "wp-config.php".
// Only the values of those settings change; every other byte of the file stays as it was, line
// endings included. The file is replaced through a temporary file and a rename, keeping its mode,
// so a full disk leaves the old file whole. Pure text functions are separate from the file work
// so they can be tested on their own. Any thread may call them.

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "domain/json.hpp"

namespace tavrik::app {

class ServerEngine;

// The values a site should use to reach its database.
struct DBSettings {
  std::string Host = "127.0.0.1";
  int Port = 3306;
  std::string Database;
  std::string User = "root";
  std::string Password;
};

// One setting that was changed (or added, when it was missing).
struct DBSyncChange {
  std::string Key;
  std::string Old;  // the value as the file held it (unquoted); empty when added
  std::string New;
  bool Added = false;
  bool Secret = false;  // a password: never shown in clear
};

struct DBSyncResult {
  std::string File;  // full path of the file written (or left alone when nothing changed)
  std::vector<DBSyncChange> Changes;  // empty: the file already held these settings
};

// "file" and "changes" (each "key", "old", "new", "added"); a secret's values are masked as
// "********" (an empty old value stays empty), so the answer never carries a password.
domain::ordered_json toJson(const DBSyncResult& r);
inline constexpr const char* kMaskedValue = "********";

// The text of a .env with DB_HOST, DB_PORT, DB_DATABASE, DB_USERNAME and DB_PASSWORD set.
// Existing lines of those keys ("KEY=...", also with "export " or blanks around "=") get the new
// value, escaped for .env; missing keys are appended, in that order, with the file's line ending.
// `changes` receives what differs.
std::string syncEnvText(std::string_view text, const DBSettings& db,
                        std::vector<DBSyncChange>& changes);

// The text of a wp-config.php with the DB_NAME, DB_USER, DB_PASSWORD and DB_HOST defines set
// (values written as PHP single-quoted literals). Error "wp-config.php has no DB_NAME define"
// (etc.) when a define is missing: such a file is not one we know how to edit.
Result<std::string> syncWPConfigText(std::string_view text, const DBSettings& db,
                                     std::vector<DBSyncChange>& changes);

// The value of a .env line's right-hand side as dotenv reads it: quotes removed, escapes in
// double quotes undone, an unquoted value cut at " #".
std::string envLineValue(std::string_view rhs);

// Writes the local server's settings (127.0.0.1:3306, root and its password, the database named
// after the site) into the site found by ID or name: its wp-config.php when there is one, else its
// .env when the site is Laravel or the file already has DB_ settings. Errors: "site '<id>' not
// found", "site '<name>' has no wp-config.php or Laravel .env to update", read and write errors.
Result<DBSyncResult> SyncDatabaseSettings(ServerEngine& engine, const std::string& id);

}  // namespace tavrik::app
