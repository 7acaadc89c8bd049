#include "api/register.hpp"

namespace tavrik::api {

void addAllActions(SiteActions& actions) {
  addUtilityActions(actions);
  addToolkitActions(actions);
  addAssistantActions(actions);
}

void addAllRoutes(Routes& routes, const SiteActions& actions) {
  addStatusRoutes(routes);
  addServiceRoutes(routes);
  addSiteRoutes(routes, actions);
  addMarketplaceRoutes(routes);
  addAIRoutes(routes);
  addSystemRoutes(routes);
}

}  // namespace tavrik::api
