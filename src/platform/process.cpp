// The platform-neutral half of running programs.

#include "platform/process.hpp"

#include <array>

#include "platform/environment.hpp"

namespace tavrik::platform {

namespace {

// One argument as the C runtime's parser reads it back: plain when it has no blank or quote,
// otherwise in double quotes, where a run of backslashes is doubled before a quote (and before
// the closing quote) and a quote itself is escaped.
void appendQuoted(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

}  // namespace

std::string windowsCommandLine(const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
  std::string line;
  const std::u8string name = program.u8string();
  appendQuoted(line, std::string(name.begin(), name.end()));
  for (const auto& a : args) {
    line += ' ';
    appendQuoted(line, a);
  }
  return line;
}

namespace {
constexpr std::array<std::string_view, 4> kSecrets = {
    "TAVRIK_MYSQL_ROOT_PASSWORD", "TAVRIK_WP_ADMIN_PASSWORD", "TAVRIK_DOCKER_DB_PASSWORD",
    "WAVESPEED_API_KEY"};
}  // namespace

bool isSecretSetting(std::string_view name) {
  for (auto s : kSecrets)
    if (name == s) return true;
  return false;
}

std::vector<std::pair<std::string, std::string>> secretSettings() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto s : kSecrets)
    if (auto v = environmentVariable(std::string(s)); v && !v->empty())
      out.emplace_back(std::string(s), *v);
  return out;
}

}  // namespace tavrik::platform
