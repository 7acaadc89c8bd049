// /api/php: what each PHP label really runs; and the site action that moves a site to another
// label.

#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/engine.hpp"
#include "app/site_php.hpp"

namespace tavrik::api {

namespace {

// GET /api/php: every label of the runtime table, oldest first, with the version its program
// reports and whether it has a program of its own or is served by the stack's.
void listVersions(Call& call) {
  domain::ordered_json list = domain::ordered_json::array();
  for (const app::PHPLabel& l : app::PHPLabels(call.ctx.engine)) {
    domain::ordered_json j;
    j["label"] = l.label;
    j["port"] = l.port;
    j["runtime_version"] = l.runtimeVersion;
    j["own_program"] = l.ownProgram;
    j["default"] = l.isDefault;
    list.push_back(std::move(j));
  }
  domain::ordered_json body;
  body["versions"] = std::move(list);
  writeJSON(call.res, 200, body);
}

// POST {"id", "php_version"}: the site moved to that label; answers the stored record.
void changeVersion(Call& call) {
  auto fields = decodeStringFields(call, "phpVersionRequest", {"id", "php_version"});
  if (!fields) return;
  auto site = call.ctx.engine.ChangeSitePHP((*fields)[0], (*fields)[1]);
  if (!site) return writeError(call.res, 400, site.error().message);
  domain::ordered_json body;
  body["site"] = domain::toJson(*site);
  writeJSON(call.res, 200, body);
}

}  // namespace

void addPHPRoutes(Routes& routes) {
  routes.add({"GET"}, "/api/php", listVersions);
  routes.fallback("/api/php/**", 404, "unknown PHP route");
}

void addPHPActions(SiteActions& actions) { actions.add("php-version", {"POST"}, changeVersion); }

}  // namespace tavrik::api
