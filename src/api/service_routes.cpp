// /api/services: the status of every service. Segments after "services" are ignored.

#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/engine.hpp"

namespace tavrik::api {

namespace {

void listServices(Call& call) {
  domain::ordered_json list = domain::ordered_json::array();
  for (const auto& svc : call.ctx.engine.services().GetServicesStatus())
    list.push_back(domain::toJson(svc));
  domain::ordered_json body;
  body["services"] = std::move(list);
  writeJSON(call.res, 200, body);
}

}  // namespace

void addServiceRoutes(Routes& routes) { routes.add({"GET"}, "/api/services/**", listServices); }

}  // namespace tavrik::api
