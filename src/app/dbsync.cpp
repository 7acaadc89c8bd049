/*
 * Rewrites the database settings in a site's .env or wp-config.php text and writes the result
 * back. SyncDatabaseSettings picks the file, locks it, reads it and hands the text to syncEnvText
 * or syncWPConfigText. Those two edit only the value part of matching lines or defines and record
 * each difference through noteChange. The file is written only when something changed. On the .env
 * path, each line is parsed with parseEnvLine and its current value is compared as envLineValue
 * reads it, so an equal value that is only quoted differently stays untouched.
 */
#include "app/dbsync.hpp"

#include <array>
#include <cctype>
#include <filesystem>
#include <regex>

#include "app/engine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "text/escape.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The line ending the file already uses, so appended lines match it.
std::string_view lineEnding(std::string_view text) {
  return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

// A .env line split at its "=": where the value begins, and the key; no key when the line is a
// comment, blank or not an assignment.
struct EnvLine {
  std::string_view key;
  size_t valueAt = 0;
};

EnvLine parseEnvLine(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  // The i + 6 < size test plus a required blank means "exported=1" is read as the key "exported".
  // A bare "export" is read as a key with no "=", so it is not an assignment.
  if (line.substr(i).starts_with("export") && i + 6 < line.size() && isBlank(line[i + 6])) {
    i += 6;
    while (i < line.size() && isBlank(line[i])) ++i;
  }
  size_t start = i;
  // Keys are letters, digits, '_' and '.'. For example, "  DB_HOST = x" gives key DB_HOST and
  // valueAt 12, the index of x.
  while (i < line.size() &&
         (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '.'))
    ++i;
  if (i == start) return {};
  std::string_view key = line.substr(start, i - start);
  while (i < line.size() && isBlank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return {};
  ++i;
  while (i < line.size() && isBlank(line[i])) ++i;
  return {key, i};
}

// The body of a quoted literal starting at text[0] (the quote), backslash escapes undone.
std::string unquote(std::string_view text) {
  const char quote = text[0];
  std::string out;
  // Stops at the first unescaped closing quote and ignores what follows. With no closing quote,
  // the rest of the text is taken.
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) break;
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      if (quote == '"' && next == 'n') {
        out += '\n';
      } else if (next == '\\' || next == quote || (quote == '"' && next == '$')) {
        out += next;
      } else {
        out += '\\';
        out += next;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

void noteChange(std::vector<DBSyncChange>& changes, const std::string& key, std::string old,
                const std::string& now, bool added) {
  for (const auto& c : changes)
    if (c.Key == key) return;  // a key written twice in the file is reported once
  // Any key containing PASSWORD is marked secret, which makes toJson mask its values.
  const bool secret = key.find("PASSWORD") != std::string::npos;
  changes.push_back({key, std::move(old), now, added, secret});
}

}  // namespace

std::string envLineValue(std::string_view rhs) {
  while (!rhs.empty() && isBlank(rhs.front())) rhs.remove_prefix(1);
  if (!rhs.empty() && (rhs.front() == '"' || rhs.front() == '\'')) return unquote(rhs);
  // A '#' starts a comment only at the start or after a blank. So "a#b" stays whole, while "wrong
  // # old one" gives "wrong" once the trailing blanks go.
  for (size_t i = 0; i < rhs.size(); ++i)
    if (rhs[i] == '#' && (i == 0 || isBlank(rhs[i - 1]))) {
      rhs = rhs.substr(0, i);
      break;
    }
  while (!rhs.empty() && (isBlank(rhs.back()) || rhs.back() == '\r')) rhs.remove_suffix(1);
  return std::string(rhs);
}

std::string syncEnvText(std::string_view text, const DBSettings& db,
                        std::vector<DBSyncChange>& changes) {
  const std::array<std::pair<std::string, std::string>, 5> wanted{{
      {"DB_HOST", db.Host},
      {"DB_PORT", std::to_string(db.Port)},
      {"DB_DATABASE", db.Database},
      {"DB_USERNAME", db.User},
      {"DB_PASSWORD", db.Password},
  }};
  std::array<bool, wanted.size()> seen{};
  std::string out;
  out.reserve(text.size() + 128);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(pos, next - pos);
    std::string_view body = line;
    if (body.ends_with('\n')) body.remove_suffix(1);
    if (body.ends_with('\r')) body.remove_suffix(1);
    std::string_view eol = line.substr(body.size());
    pos = next;

    EnvLine parsed = parseEnvLine(body);
    size_t which = wanted.size();
    for (size_t k = 0; k < wanted.size(); ++k)
      if (!parsed.key.empty() && parsed.key == wanted[k].first) which = k;
    // Lines with other keys, comments and blank lines are copied byte for byte, including their
    // line ending.
    if (which == wanted.size()) {
      out += line;
      continue;
    }
    seen[which] = true;
    const auto& [key, value] = wanted[which];
    std::string old = envLineValue(body.substr(parsed.valueAt));
    if (old == value) {
      out += line;
      continue;
    }
    noteChange(changes, key, old, value, false);
    // The prefix up to the value (any "export", the key, the blanks and "=") is kept. The old
    // value and any trailing comment are replaced, and the line's own ending is put back.
    out += body.substr(0, parsed.valueAt);
    out += text::envValue(value);
    out += eol;
  }
  // One line ending is chosen for the whole file: "\r\n" if it appears anywhere.
  const std::string_view eol = lineEnding(text);
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (seen[k]) continue;
    // A last line without a newline is ended first, so an appended key never joins it.
    if (!out.empty() && out.back() != '\n') out += eol;
    out += wanted[k].first + "=" + text::envValue(wanted[k].second);
    out += eol;
    noteChange(changes, wanted[k].first, "", wanted[k].second, true);
  }
  return out;
}

Result<std::string> syncWPConfigText(std::string_view text, const DBSettings& db,
                                     std::vector<DBSyncChange>& changes) {
  const std::string host = db.Port == 3306 ? db.Host : db.Host + ":" + std::to_string(db.Port);
  const std::array<std::pair<std::string, std::string>, 4> wanted{{
      {"DB_NAME", db.Database},
      {"DB_USER", db.User},
      {"DB_PASSWORD", db.Password},
      {"DB_HOST", host},
  }};
  std::string out(text);
  for (const auto& [key, value] : wanted) {
    // define( 'KEY', 'value' ) with either quote kind and any blanks; the value literal alone is
    // replaced.
    const std::regex define(R"(define\s*\(\s*(['"]))" + key +
                            R"(\1\s*,\s*('(?:[^'\\]|\\[\s\S])*'|"(?:[^"\\]|\\[\s\S])*"))");
    std::smatch m;
    if (!std::regex_search(out, m, define)) return fail("wp-config.php has no " + key + " define");
    std::string old = unquote(m.str(2));
    if (old == value) continue;
    noteChange(changes, key, old, value, false);
    // The literal is always written single-quoted, so a double-quoted value changes quote kind.
    // Each later key is searched in the already edited text.
    out.replace(static_cast<size_t>(m.position(2)), static_cast<size_t>(m.length(2)),
                "'" + text::phpSingleQuotedBody(value) + "'");
  }
  return out;
}

domain::ordered_json toJson(const DBSyncResult& r) {
  domain::ordered_json j;
  j["file"] = r.File;
  j["changes"] = domain::ordered_json::array();
  for (const auto& c : r.Changes) {
    auto shown = [&c](const std::string& v) {
      // Only non-empty values of a secret are masked, so an added password's empty old value shows
      // as empty.
      return c.Secret && !v.empty() ? std::string(kMaskedValue) : v;
    };
    j["changes"].push_back(
        {{"key", c.Key}, {"old", shown(c.Old)}, {"new", shown(c.New)}, {"added", c.Added}});
  }
  return j;
}

Result<DBSyncResult> SyncDatabaseSettings(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  DBSettings db;
  db.Database = site->Name;
  db.Password = engine.services().MySQLRootPassword();

  const fs::path wpConfig = platform::utf8ToPath(site->Path) / "wp-config.php";
  const fs::path env = platform::utf8ToPath(site->Path) / ".env";
  // When both files exist, wp-config.php is the one edited.
  const bool wordpress = files::isRegularFile(wpConfig);
  const fs::path file = wordpress ? wpConfig : env;
  if (!wordpress && !files::isRegularFile(env))
    return fail("site '" + site->Name + "' has no wp-config.php or Laravel .env to update");

  // The lock is held until return, covering the read, the edit and the write.
  auto lock = files::lockPath(file);
  auto text = files::readFile(file);
  if (!text) return fail(text.error());
  DBSyncResult result;
  result.File = platform::pathToUtf8(file);
  std::string updated;
  if (wordpress) {
    auto out = syncWPConfigText(*text, db, result.Changes);
    if (!out) return fail(out.error());
    updated = std::move(*out);
  } else {
    updated = syncEnvText(*text, db, result.Changes);
    // Only a .env that holds database settings (or a Laravel site's) is ours to extend.
    size_t added = 0;
    for (const auto& c : result.Changes) added += c.Added ? 1 : 0;
    if (site->Framework != "laravel" && added == 5)
      return fail("site '" + site->Name + "' has no wp-config.php or Laravel .env to update");
  }
  // Nothing differs, so nothing is written, and the result carries the file name with no changes.
  if (result.Changes.empty()) return result;
  std::error_code ec;
  // The file's current permission bits are reused, with 0644 when its status cannot be read.
  fs::perms mode = fs::status(file, ec).permissions();
  if (ec) mode = fs::perms(0644);
  if (auto st =
          files::writeSiteFile(file.parent_path(), file.filename(), updated, mode & fs::perms::all);
      !st)
    return fail(st.error());
  return result;
}

}  // namespace tavrik::app
