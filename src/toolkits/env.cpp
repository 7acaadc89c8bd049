#include "toolkits/env.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "core/strings.hpp"
#include "platform/files.hpp"

namespace tavrik::toolkits {

namespace fs = std::filesystem;

namespace {

constexpr char kQuotes[] = "\"'";

// The lines of a file without their terminators (a carriage return before a line feed is
// dropped as well). `missing` is set, with no error, when the file does not exist.
Result<std::vector<std::string>> readLines(const fs::path& path, bool* missing = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int err = errno;
    if (missing && err == ENOENT) {
      *missing = true;
      return std::vector<std::string>{};
    }
    return fail("open " + path.string() + ": " + files::errnoText(err));
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail("read " + path.string() + ": " + files::errnoText(errno));
  const std::string text = ss.str();

  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string::npos ? text.size() : nl;
    // A line must fit the line buffer with its terminator; an unterminated last line must
    // leave room for one too.
    if (end - pos >= kEnvMaxLine) return fail("read " + path.string() + ": line too long");
    std::string line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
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

std::string stripQuotes(std::string_view v) {
  size_t b = v.find_first_not_of(kQuotes);
  if (b == std::string_view::npos) return "";
  size_t e = v.find_last_not_of(kQuotes);
  return std::string(v.substr(b, e - b + 1));
}

std::string quoted(const std::string& v) {
  if (v.find(' ') != std::string::npos && !strings::hasPrefix(v, "\"")) return "\"" + v + "\"";
  return v;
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
  fs::path file = fs::path(siteDir) / ".env";
  if (missingFile(file)) {
    file = fs::path(siteDir) / ".env.example";
    if (missingFile(file)) return EnvList(std::vector<EnvVariable>{});
  }
  auto lines = readLines(file);
  if (!lines) return fail(lines.error());

  std::vector<EnvVariable> vars;
  std::string comment;
  for (const std::string& raw : *lines) {
    std::string line = strings::trim(raw);
    if (line.empty()) {
      comment.clear();
      continue;
    }
    if (line[0] == '#') {
      comment = line.substr(1);
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    EnvVariable v;
    v.Key = strings::trim(std::string_view(line).substr(0, eq));
    v.Value = stripQuotes(strings::trim(std::string_view(line).substr(eq + 1)));
    v.Category = categorizeKey(v.Key);
    v.IsSecret = isSecretKey(v.Key);
    v.Comment = strings::trim(comment);
    vars.push_back(std::move(v));
    comment.clear();
  }
  if (vars.empty()) return EnvList(std::nullopt);
  return EnvList(std::move(vars));
}

Status EnvManager::SaveEnv(const std::string& siteDir,
                           const std::map<std::string, std::string>& values) const {
  const fs::path file = fs::path(siteDir) / ".env";
  auto lock = files::lockPath(file);

  // Only a file that is not there starts the new one from nothing; any other failure to read
  // the old file would lose its lines, so it ends the save.
  bool missing = false;
  auto lines = readLines(file, &missing);
  if (!lines) return fail(lines.error());

  std::vector<std::string> out;
  out.reserve(lines->size() + values.size());
  std::map<std::string, bool> seen;
  for (const std::string& line : *lines) {
    std::string t = strings::trim(line);
    size_t eq = line.find('=');
    if (t.empty() || t[0] == '#' || eq == std::string::npos) {
      out.push_back(line);
      continue;
    }
    std::string key = strings::trim(std::string_view(line).substr(0, eq));
    seen[key] = true;
    auto it = values.find(key);
    out.push_back(it == values.end() ? line : key + "=" + quoted(it->second));
  }
  for (const auto& [key, value] : values)
    if (!seen.count(key)) out.push_back(key + "=" + quoted(value));

  return files::writeFileAtomic(file, strings::join(out, "\n") + "\n", true);
}

}  // namespace tavrik::toolkits
