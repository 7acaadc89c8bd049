#include "app/site_state.hpp"

#include <filesystem>

#include "app/logs.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tavrik::app {

namespace fs = std::filesystem;

namespace {

constexpr size_t kComposerLines = 6;
constexpr std::string_view kComposerTask = "composer install in ";
constexpr uint64_t kComposerTail = 8 << 10;

// The task works on this folder: its name ends in " in <folder>", the folder as the record has
// it or in its normal form. (Folder names may hold " in " themselves, so the name is matched
// from its end, never split.)
bool worksOn(const std::string& task, const std::string& path, const fs::path& normal) {
  for (const std::string& form : {path, platform::pathToUtf8(normal)})
    for (const char* end : {"", "/"})
      if (!form.empty() && task.ends_with(" in " + form + end)) return true;
  return false;
}

// Composer ends a failed command with the command's usage ("install [--prefer-source] ..."),
// which says nothing about the failure: the lines before it do.
std::string_view withoutUsage(std::string_view log) {
  const size_t usage = log.rfind("\ninstall [--");
  return usage == std::string_view::npos ? log : log.substr(0, usage + 1);
}

fs::path composerLog(const fs::path& dir) { return dir / "storage" / "logs" / "composer.log"; }

}  // namespace

std::string lastLines(std::string_view text, size_t count) {
  std::vector<std::string_view> kept;
  while (!text.empty() && kept.size() < count) {
    size_t cut = text.find_last_of('\n', text.size() - 1);
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) kept.push_back(line);
  }
  std::string out;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (!out.empty()) out += '\n';
    out += *it;
  }
  return out;
}

SiteState siteState(const domain::Site& site, const std::vector<std::string>& running) {
  const fs::path dir = platform::utf8ToPath(site.Path).lexically_normal();
  for (const std::string& task : running) {
    if (!worksOn(task, site.Path, dir)) continue;
    if (task.starts_with(kComposerTask))
      return {kSiteInstalling, "Composer is installing the site's packages."};
    return {kSiteInstalling, "The site is being set up."};
  }
  if (!files::isRegularFile(dir / "composer.json") ||
      files::isRegularFile(dir / "vendor" / "autoload.php"))
    return {kSiteReady, ""};
  std::string detail = "The site's Composer packages are not installed.";
  auto log = ReadLog(composerLog(dir), std::nullopt, kComposerTail);
  if (log && !log->text.empty())
    if (std::string tail = lastLines(withoutUsage(log->text), kComposerLines); !tail.empty())
      detail += " Composer's last lines:\n" + tail;
  return {kSiteFailed, detail};
}

bool packagesFailed(const domain::Site& site, const std::vector<std::string>& running) {
  std::vector<std::string> installs;
  for (const std::string& task : running)
    if (task.starts_with(kComposerTask)) installs.push_back(task);
  return siteState(site, installs).state == kSiteFailed &&
         files::isRegularFile(composerLog(platform::utf8ToPath(site.Path)));
}

}  // namespace tavrik::app
