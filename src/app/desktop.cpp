#include "app/desktop.hpp"

#include <filesystem>

#include "app/engine.hpp"
#include "platform/desktop.hpp"

namespace tavrik::app {

Status OpenSiteFolder(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return platform::openFolder(site->Path);
}

Status OpenSiteTerminal(ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  const std::filesystem::path base(engine.baseDir());
  return platform::openSiteConsole({site->Path, site->Name, base / "php", base / "bin"});
}

}  // namespace tavrik::app
