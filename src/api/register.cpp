/*
 * Lists every site-action family and route group in one place. Routes are tried in the order
 * added, so a group listed earlier wins over a later group's matching pattern.
 */
#include "api/register.hpp"

namespace tavrik::api {

void addAllActions(SiteActions& actions) {
  addUtilityActions(actions);
  addToolkitActions(actions);
  addAssistantActions(actions);
  addPHPActions(actions);
  addLogActions(actions);
  addDatabaseActions(actions);
}

void addAllRoutes(Routes& routes, const SiteActions& actions) {
  addStatusRoutes(routes);
  addServiceRoutes(routes);
  addSiteRoutes(routes, actions);
  addMarketplaceRoutes(routes);
  addAIRoutes(routes);
  addPHPRoutes(routes);
  addLogRoutes(routes);
  addDatabaseRoutes(routes);
  addSystemRoutes(routes);
}

}  // namespace tavrik::api
