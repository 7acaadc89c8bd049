#pragma once
// The one list of the API's route groups and site-action families. A new group or family is one
// line in register.cpp plus its own file.

#include "api/routes.hpp"

namespace tavrik::api {

// Each group, in its own `<group>_routes.cpp`.
void addStatusRoutes(Routes& routes);
void addServiceRoutes(Routes& routes);
void addSiteRoutes(Routes& routes, const SiteActions& actions);
void addSystemRoutes(Routes& routes);
void addMarketplaceRoutes(Routes& routes);
void addAIRoutes(Routes& routes);
void addPHPRoutes(Routes& routes);
void addLogRoutes(Routes& routes);
void addDatabaseRoutes(Routes& routes);

// Site-action families, each in its own `<family>_actions.cpp`.
void addUtilityActions(SiteActions& actions);
void addToolkitActions(SiteActions& actions);
void addAssistantActions(SiteActions& actions);
void addPHPActions(SiteActions& actions);       // in php_routes.cpp, beside its route
void addLogActions(SiteActions& actions);       // in logs_routes.cpp, beside its route
void addDatabaseActions(SiteActions& actions);  // in database_routes.cpp, beside its route

// Every site action, by family.
void addAllActions(SiteActions& actions);
// Every route group; the sites group hands its actions to `actions`.
void addAllRoutes(Routes& routes, const SiteActions& actions);

}  // namespace tavrik::api
