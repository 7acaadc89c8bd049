#include "toolkits/env.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrik::toolkits {

namespace fs = std::filesystem;

namespace {

// One physical line: its text and its terminator ("\n", "\r\n", or "" for an unterminated last
// line), so that lines nobody changes are written back byte for byte.
struct Line {
  std::string text;
  std::string end;
};

// The lines of a file. `missing` is set, with no error, when the file does not exist.
Result<std::vector<Line>> readLines(const fs::path& path, bool* missing = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (missing && err == ENOENT) {
      *missing = true;
      return std::vector<Line>{};
    }
    return fail("open " + platform::pathToUtf8(path) + ": " + files::errnoText(err));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail("read " + platform::pathToUtf8(path) + ": " + files::errnoText(errno));
  const std::string text = ss.str();

  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // A line must fit the line buffer with its terminator; an unterminated last line must
    // leave room for one too.
    if (end - pos >= kEnvMaxLine)
      return fail("read " + platform::pathToUtf8(path) + ": line too long");
    Line line{text.substr(pos, end - pos), nl == std::string::npos ? "" : "\n"};
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end = nl == std::string::npos ? "\r" : "\r\n";
    }
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return lines;
}

bool missingFile(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  return st.type() == fs::file_type::not_found;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// An assignment as the file holds it: lines [first, last], the key, the value as a program
// reading the file sees it, and what surrounds the value (kept when only the value changes).
struct Assignment {
  size_t first = 0, last = 0;
  std::string exported;  // "export " when the line starts with it
  std::string key;
  std::string value;
  std::string trailer;  // a comment after the value, with the blanks before it
  std::string comment;  // the comment line directly above
};

// The value of a double-quoted escape: \" \\ \n \r \t \f \v; any other pair (\$ included,
// which keeps "${" from being expanded) stays as written.
std::string unescapeDouble(char c) {
  switch (c) {
    case '"':
      return "\"";
    case '\\':
      return "\\";
    case 'n':
      return "\n";
    case 'r':
      return "\r";
    case 't':
      return "\t";
    case 'f':
      return "\f";
    case 'v':
      return "\v";
    default:
      return std::string("\\") + c;
  }
}

// Reads a quoted value that starts at `lines[first].text[pos]`; a double-quoted one may run over
// several lines.
// On success sets the value, the last line and the trailer; a value that is not closed, or is
// followed by anything but blanks and a comment, is no quoted value.
bool readQuoted(const std::vector<Line>& lines, size_t first, size_t pos, Assignment* a) {
  const char quote = lines[first].text[pos];
  std::string value;
  size_t i = first;
  size_t p = pos + 1;
  for (;;) {
    const std::string& text = lines[i].text;
    while (p < text.size()) {
      char c = text[p];
      if (c == quote) {
        std::string rest = text.substr(p + 1);
        std::string t = strings::trim(rest);
        if (!t.empty() && t[0] != '#') return false;
        a->value = std::move(value);
        a->last = i;
        a->trailer = t.empty() ? "" : rest;
        return true;
      }
      if (quote == '"' && c == '\\' && p + 1 < text.size()) {
        value += unescapeDouble(text[p + 1]);
        p += 2;
        continue;
      }
      value += c;
      ++p;
    }
    // Only a double-quoted value runs over several lines.
    if (quote != '"' || ++i >= lines.size()) return false;
    value += '\n';
    p = 0;
  }
}

// The assignments of a file, in order. Lines that are not assignments (blank lines, comments,
// text without "=") belong to none.
std::vector<Assignment> parseAssignments(const std::vector<Line>& lines) {
  std::vector<Assignment> out;
  std::string comment;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    std::string t = strings::trim(text);
    if (t.empty()) {
      comment.clear();
      continue;
    }
    if (t[0] == '#') {
      comment = t.substr(1);
      continue;
    }
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    Assignment a;
    a.first = a.last = i;
    std::string lhs = strings::trim(std::string_view(text).substr(0, eq));
    if (lhs.size() > 7 && strings::hasPrefix(lhs, "export") && isBlank(lhs[6])) {
      a.exported = "export ";
      lhs = strings::trim(std::string_view(lhs).substr(7));
    }
    a.key = std::move(lhs);
    size_t v = eq + 1;
    while (v < text.size() && isBlank(text[v])) ++v;
    const bool quoted = v < text.size() && (text[v] == '"' || text[v] == '\'');
    if (!quoted || !readQuoted(lines, i, v, &a)) {
      std::string_view rest = std::string_view(text).substr(v);
      // As Laravel's reader has it, a "#" ends a bare value, blank before it or not.
      const size_t hash = quoted ? rest.find(" #") : rest.find('#');
      std::string value = strings::trim(rest.substr(0, hash));
      if (hash != std::string_view::npos) {
        size_t valueEnd =
            hash == 0 ? std::string_view::npos : rest.find_last_not_of(" \t", hash - 1);
        a.trailer = std::string(rest.substr(valueEnd == std::string_view::npos ? 0 : valueEnd + 1));
      }
      // A quote that is not closed where it should be: the text between the outer quotes.
      if (quoted && value.size() >= 2 && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      a.value = std::move(value);
    }
    a.comment = strings::trim(comment);
    comment.clear();
    i = a.last;
    out.push_back(std::move(a));
  }
  return out;
}

// The value as it is written after "=": bare when nothing in it needs quoting, else in double
// quotes with \\ \" and the line breaks escaped, so that it reads back as exactly this one value.
std::string encodeValue(std::string_view v) {
  bool bare = true;
  for (unsigned char c : v)
    if (c <= ' ' || c == 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '`')
      bare = false;
  if (bare) return std::string(v);
  std::string out = "\"";
  for (size_t i = 0; i < v.size(); ++i) {
    switch (char c = v[i]) {
      case '\\':
        // "\$" is kept as it stands: it is how a literal "${" is written, and it was read so.
        out += i + 1 < v.size() && v[i + 1] == '$' ? "\\" : "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// Names that dotenv readers accept: letters, digits, "_" and ".".
bool validKey(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (!std::isalnum(c) && c != '_' && c != '.') return false;
  return true;
}

}  // namespace

nlohmann::ordered_json toJson(const EnvVariable& v) {
  nlohmann::ordered_json j;
  j["key"] = v.Key;
  j["value"] = v.Value;
  j["category"] = v.Category;
  if (!v.Comment.empty()) j["comment"] = v.Comment;
  j["is_secret"] = v.IsSecret;
  return j;
}

std::string categorizeKey(std::string_view key) {
  struct Group {
    std::vector<const char*> prefixes;
    const char* category;
  };
  static const std::vector<Group> kGroups = {
      {{"APP_"}, "Application"},
      {{"DB_"}, "Database"},
      {{"MAIL_"}, "Mail & SMTP"},
      {{"REDIS_", "CACHE_", "SESSION_", "QUEUE_"}, "Cache & Queue"},
      {{"AWS_", "S3_"}, "Cloud & Storage"},
      {{"VITE_", "MIX_"}, "Frontend"},
  };
  std::string upper(key);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const auto& g : kGroups)
    for (const char* p : g.prefixes)
      if (strings::hasPrefix(upper, p)) return g.category;
  return "General";
}

bool isSecretKey(std::string_view key) {
  std::string lower = strings::toLower(key);
  for (const char* word : {"secret", "password", "key", "token"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

Result<EnvList> EnvManager::ReadEnv(const std::string& siteDir) const {
  fs::path file = platform::utf8ToPath(siteDir) / ".env";
  if (missingFile(file)) {
    file = platform::utf8ToPath(siteDir) / ".env.example";
    if (missingFile(file)) return EnvList(std::vector<EnvVariable>{});
  }
  auto lines = readLines(file);
  if (!lines) return fail(lines.error());

  std::vector<EnvVariable> vars;
  for (Assignment& a : parseAssignments(*lines)) {
    EnvVariable v;
    v.Category = categorizeKey(a.key);
    v.IsSecret = isSecretKey(a.key);
    v.Key = std::move(a.key);
    v.Value = std::move(a.value);
    v.Comment = std::move(a.comment);
    vars.push_back(std::move(v));
  }
  if (vars.empty()) return EnvList(std::nullopt);
  return EnvList(std::move(vars));
}

Status EnvManager::SaveEnv(const std::string& siteDir,
                           const std::map<std::string, std::string>& values,
                           const std::set<std::string>& remove) const {
  const fs::path file = platform::utf8ToPath(siteDir) / ".env";
  for (const std::string& key : remove)
    if (!validKey(key))
      return fail("invalid variable name \"" + key + "\": use letters, digits, \"_\" and \".\"");
  for (const auto& [key, value] : values)
    if (!validKey(key))
      return fail("invalid variable name \"" + key + "\": use letters, digits, \"_\" and \".\"");
  auto lock = files::lockPath(file);

  // Only a file that is not there starts the new one from nothing; any other failure to read
  // the old file would lose its lines, so it ends the save.
  bool missing = false;
  auto lines = readLines(file, &missing);
  if (!lines) return fail(lines.error());

  const std::string eol =
      !lines->empty() && !lines->front().end.empty() ? lines->front().end : "\n";
  const std::vector<Assignment> assignments = parseAssignments(*lines);
  std::map<size_t, const Assignment*> changed;  // by first line
  std::set<std::string> present;
  std::map<size_t, size_t> dropped;  // first line to last line of each removed assignment
  for (const Assignment& a : assignments) {
    present.insert(a.key);
    if (remove.contains(a.key)) {
      dropped[a.first] = a.last;
      continue;
    }
    auto it = values.find(a.key);
    if (it != values.end() && it->second != a.value) changed[a.first] = &a;
  }

  std::string out;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (auto d = dropped.find(i); d != dropped.end()) {
      i = d->second;
      continue;
    }
    auto it = changed.find(i);
    if (it == changed.end()) {
      out += (*lines)[i].text + (*lines)[i].end;
      continue;
    }
    const Assignment& a = *it->second;
    const std::string& end = (*lines)[a.last].end;
    out += a.exported + a.key + "=" + encodeValue(values.at(a.key)) + a.trailer +
           (end.empty() ? eol : end);
    i = a.last;
  }
  for (const auto& [key, value] : values) {
    if (present.count(key) || remove.contains(key)) continue;
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out += eol;
    out += key + "=" + encodeValue(value) + eol;
  }
  if (out.empty()) out = "\n";
  return files::writeSiteFile(platform::utf8ToPath(siteDir), ".env", out);
}

}  // namespace tavrik::toolkits
