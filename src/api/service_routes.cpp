// /api/services: the status of every service. Segments after "services" are ignored.

#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/engine.hpp"
#include "app/service_control.hpp"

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

// POST /api/services/php/restart: every started pool ended and started again.
void restartPools(Call& call) {
  auto pools = app::RestartPHPPools(call.ctx.engine);
  if (!pools) return writeError(call.res, 400, pools.error().message);
  domain::ordered_json list = domain::ordered_json::array();
  for (const auto& p : *pools) list.push_back(domain::toJson(p));
  domain::ordered_json body;
  body["pools"] = std::move(list);
  writeJSON(call.res, 200, body);
}

// POST /api/services/{id}/{start|stop|restart}: answers the status list after the change.
void controlService(Call& call) {
  if (auto st = app::ControlService(call.ctx.engine, call.param("id"), call.param("action")); !st)
    return writeError(call.res, 400, st.error().message);
  listServices(call);
}

}  // namespace

void addServiceRoutes(Routes& routes) {
  routes.add({"GET"}, "/api/services/**", listServices);
  routes.add({"POST"}, "/api/services/php/restart", restartPools);
  routes.add({"POST"}, "/api/services/{id}/{action}", controlService);
}

}  // namespace tavrik::api
