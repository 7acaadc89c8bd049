/*
 * Runs the two assistant operations against a stored site: the generated project's files are
 * written under the site's folder, and the review is asked of the site's path.
 */
#include "app/assistants.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "core/strings.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;

namespace tavrik::app {

Result<ai::GeneratedProject> AIGenerateLaravel(ServerEngine& engine, const std::string& siteId,
                                               const std::string& prompt) {
  auto project = engine.wavespeed().GenerateLaravelApp(siteId, prompt);
  if (!project) return project;
  auto site = engine.GetSite(siteId);
  // A failed site lookup is not an error here: the generated project is still answered, only
  // written nowhere.
  if (!site) return project;

  const fs::path root = platform::utf8ToPath(site->Path);
  for (const auto& file : project->Files) {
    fs::path target = root;
    // Generated paths use backslashes, so database\migrations\x.php becomes
    // root/database/migrations/x.php on every platform.
    for (const auto& part : strings::split(file.Path, '\\')) target /= platform::utf8ToPath(part);
    // Checked after joining, so a part such as .. that climbs out of the folder is skipped; case
    // is ignored where the platform's file names ignore it.
    if (!files::isStrictlyInside(target, root, platform::fileNamesIgnoreCase())) continue;
    (void)files::makeDirs(target.parent_path());
    // The developer's own file of that name stays; the answer still shows what was generated.
    (void)files::writeNewFile(target, file.Content);
  }
  return project;
}

Result<std::vector<ai::CodeReviewIssue>> AIReviewCode(ServerEngine& engine,
                                                      const std::string& siteId) {
  auto site = engine.GetSite(siteId);
  if (!site) return fail(site.error());
  return engine.wavespeed().ReviewProjectCode(site->Path);
}

}  // namespace tavrik::app
