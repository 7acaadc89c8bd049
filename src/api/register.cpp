#include "api/register.hpp"

namespace tavrik::api {

void addAllActions(SiteActions& actions) {
  addUtilityActions(actions);
  addToolkitActions(actions);
}

void addAllRoutes(Routes& routes, const SiteActions& actions) {
  addStatusRoutes(routes);
  addServiceRoutes(routes);
  addSiteRoutes(routes, actions);
  addSystemRoutes(routes);
}

}  // namespace tavrik::api
