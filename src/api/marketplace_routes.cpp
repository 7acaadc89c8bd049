// The /api/marketplace group: the template catalogue and the launch of a site from a template.
// Only the second path segment counts; further segments are ignored.

#include "api/body.hpp"
#include "api/progress.hpp"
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
  const auto fields = decodeStringFields(call, "LaunchRequest",
                                         {"template_id", "name", "php_version", "progress_token"});
  if (!fields) return;
  // Under a progress token the launch reports like a creation, and its record stays open while a
  // kit's bootstrap still runs after the answer.
  app::LaunchProgress progress;
  std::shared_ptr<ProgressState> state;
  if (!(*fields)[3].empty()) {
    state = call.ctx.progress.Register((*fields)[3]);
    progress.update = [state](const std::string& stage, const std::string& message, int percent) {
      state->update(stage, message, percent);
    };
    progress.ended = [state](const Status& st) {
      if (st)
        state->finish();
      else
        state->fail("the site is up, but its sample data could not be set up: " +
                    shortError(st.error().message));
    };
  }
  auto site =
      app::CreateFromTemplate(call.ctx.engine, (*fields)[0], (*fields)[1], (*fields)[2], progress);
  if (!site) {
    std::string message = shortError(site.error().message);
    if (state) state->fail(message);
    return writeError(call.res, 400, message);
  }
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
