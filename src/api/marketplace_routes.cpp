// The /api/marketplace group: the template catalogue and the launch of a site from a template.
// Only the second path segment counts; further segments are ignored.

#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/engine.hpp"
#include "app/marketplace.hpp"
#include "marketplace/engine.hpp"

namespace tavrik::api {

namespace {

void listTemplates(Call& call) {
  domain::ordered_json list = domain::ordered_json::array();
  for (const auto& t : marketplace::NewTemplateEngine(call.ctx.engine.baseDir()).ListTemplates())
    list.push_back(marketplace::toJson(t));
  domain::ordered_json body;
  body["templates"] = std::move(list);
  writeJSON(call.res, 200, body);
}

void launchTemplate(Call& call) {
  const auto fields =
      decodeStringFields(call, "LaunchRequest", {"template_id", "name", "php_version"});
  if (!fields) return;
  auto site = app::CreateFromTemplate(call.ctx.engine, (*fields)[0], (*fields)[1], (*fields)[2]);
  if (!site) return writeError(call.res, 400, site.error().message);
  domain::ordered_json answer;
  answer["site"] = domain::toJson(*site);
  writeJSON(call.res, 200, answer);
}

}  // namespace

void addMarketplaceRoutes(Routes& routes) {
  routes.add({"GET"}, "/api/marketplace/templates/**", listTemplates);
  routes.add({"POST"}, "/api/marketplace/launch/**", launchTemplate);
  routes.fallback("/api/marketplace/**", 404, "unknown marketplace route");
}

}  // namespace tavrik::api
