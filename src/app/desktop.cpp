/*
 * Looks up a site with GetSite, then opens its folder or a console in that folder given the
 * stack's php and bin directories under the base directory. Lookup errors are returned unchanged.
 */
#include "app/desktop.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"

namespace tavrik::app {

Status OpenSiteFolder(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return platform::openFolder(platform::utf8ToPath(site->Path));
}

Status OpenSiteTerminal(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  const std::filesystem::path base = platform::utf8ToPath(engine.baseDir());
  return platform::openSiteConsole(
      {platform::utf8ToPath(site->Path), site->Name, base / "php", base / "bin"});
}

}  // namespace tavrik::app
