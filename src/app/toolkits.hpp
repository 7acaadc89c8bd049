#pragma once
// The site tools that hand a site's directory to a toolkit: the .env editor, the WordPress plugin
// list and the Laravel migration status. Each resolves the site by ID or name first, so an
// unknown identifier is "site '<id>' not found", and returns the toolkit's result unchanged.
// Any thread may call them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/engine.hpp"
#include "core/error.hpp"
#include "toolkits/env.hpp"
#include "toolkits/laravel.hpp"
#include "toolkits/wordpress.hpp"

namespace tavrik::app {

Result<toolkits::EnvList> GetSiteEnv(const ServerEngine& engine, const std::string& id);
Status SaveSiteEnv(const ServerEngine& engine, const std::string& id,
                   const std::map<std::string, std::string>& values,
                   const std::set<std::string>& remove = {});
Result<std::optional<std::vector<toolkits::WPPluginInfo>>> WPListPlugins(const ServerEngine& engine,
                                                                         const std::string& id);
Result<std::optional<std::vector<toolkits::MigrationItem>>> LVGetMigrations(
    const ServerEngine& engine, const std::string& id);

}  // namespace tavrik::app
