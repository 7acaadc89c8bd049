/*
 * Adapters that look up a site through the engine and hand its stored Path to a toolkit: the .env
 * manager, the WordPress toolkit or the Laravel toolkit. Each function checks the lookup first, so
 * a lookup error is passed on as-is and no toolkit runs. Otherwise the toolkit's own result,
 * success or error, is returned unchanged.
 */
#include "app/toolkits.hpp"

namespace tavrik::app {

Result<toolkits::EnvList> GetSiteEnv(const ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return toolkits::EnvManager().ReadEnv(site->Path);
}

Status SaveSiteEnv(const ServerEngine& engine, const std::string& id,
                   const std::map<std::string, std::string>& values,
                   const std::set<std::string>& remove) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return toolkits::EnvManager().SaveEnv(site->Path, values, remove);
}

Result<std::optional<std::vector<toolkits::WPPluginInfo>>> WPListPlugins(const ServerEngine& engine,
                                                                         const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  // The WordPress and Laravel toolkits are built per call from the engine's base directory; the
  // .env manager needs no argument.
  return toolkits::NewWordPressToolkit(engine.baseDir()).ListPlugins(site->Path);
}

Result<std::optional<std::vector<toolkits::MigrationItem>>> LVGetMigrations(
    const ServerEngine& engine, const std::string& id) {
  auto site = engine.GetSite(id);
  if (!site) return fail(site.error());
  return toolkits::NewLaravelToolkit(engine.baseDir()).GetMigrations(site->Path);
}

}  // namespace tavrik::app
