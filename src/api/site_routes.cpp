// The /api/sites group: list, create (with progress under a token), delete, poll, and the
// per-site actions by name.

#include <cstdio>
#include <functional>
#include <string>

#include "api/progress.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/create.hpp"
#include "app/engine.hpp"
#include "app/site_state.hpp"
#include "domain/json.hpp"

namespace tavrik::api {

namespace {

// A tag of the list's content: equal answers have equal tags, so a client that polls the list
// sends its tag back (If-None-Match) and gets 304 with no body until the list changes.
std::string sitesTag(const std::string& answer) {
  char tag[48];
  std::snprintf(tag, sizeof tag, "\"%016llx-%llx\"",
                static_cast<unsigned long long>(std::hash<std::string>{}(answer)),
                static_cast<unsigned long long>(answer.size()));
  return tag;
}

// Beside the list, each site's state by its id ("site_states": {"<id>": {"state": ..., "detail":
// ...}}, the detail left out when empty): whether its packages are still being installed, failed,
// or it is ready; an empty list has none. Read afresh at every call, so the tag follows the
// states too.
std::string withStates(const std::string& answer, app::ServerEngine& engine) {
  auto sites = engine.store().GetSites();
  const size_t close = answer.rfind('}');
  if (!sites || sites->empty() || close == std::string::npos) return answer;
  const std::vector<std::string> running = engine.tasks().Running();
  nlohmann::json states = nlohmann::json::object();
  for (const domain::Site& site : *sites) {
    app::SiteState st = app::siteState(site, running);
    nlohmann::json& entry = states[site.ID];
    entry["state"] = st.state;
    if (!st.detail.empty()) entry["detail"] = st.detail;
  }
  std::string encoded = domain::encodeCompact(states);
  while (!encoded.empty() && encoded.back() == '\n') encoded.pop_back();
  return answer.substr(0, close) + ",\"site_states\":" + encoded + answer.substr(close);
}

// The store keeps the list encoded; the states are added to it.
void listSites(Call& call) {
  auto body = std::make_shared<const std::string>(
      withStates(*call.ctx.engine.store().SitesAnswer(), call.ctx.engine));
  const std::string tag = sitesTag(*body);
  call.res.set_header("ETag", tag);
  call.res.set_header("Cache-Control", "no-cache");
  if (call.req.get_header_value("If-None-Match") == tag) {
    call.res.status = 304;
    return;
  }
  call.res.status = 200;
  call.res.set_content_provider(body->size(), "application/json; charset=utf-8",
                                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                  return sink.write(body->data() + offset, length);
                                });
}

void createSite(Call& call) {
  auto parsed = app::parseCreateSiteRequest(call.req.body);
  if (!parsed) return writeError(call.res, 400, "invalid JSON body: " + parsed.error().message);
  std::shared_ptr<ProgressState> state;
  if (!parsed->ProgressToken.empty()) state = call.ctx.progress.Register(parsed->ProgressToken);
  app::ProgressFunc report;
  if (state) {
    report = [state](const std::string& stage, const std::string& message, int percent) {
      state->update(stage, message, percent);
    };
  }
  auto site = call.ctx.engine.CreateSite(*parsed, report);
  if (!site) {
    // The record carries the same text as the answer, cut the same way.
    std::string message = shortError(site.error().message);
    if (state) state->fail(message);
    return writeError(call.res, 400, message);
  }
  if (state) state->finish();  // the creation reported its "done" stage
  domain::ordered_json body;
  body["site"] = domain::toJson(*site);
  // A WordPress install finished with the creation: its administrator, shown this once here and
  // kept with the site's database details.
  if (std::string password =
          call.ctx.engine.store().GetSetting(app::wordPressPasswordKey(site->ID));
      !password.empty())
    body["wordpress"] = {{"admin_user", "admin"}, {"admin_password", password}};
  writeJSON(call.res, 200, body);
}

void deleteSite(Call& call) {
  if (auto st = call.ctx.engine.DeleteSite(call.param("id")); !st)
    return writeError(call.res, 404, st.error().message);
  nlohmann::json ok;
  ok["ok"] = true;
  writeJSON(call.res, 200, ok);
}

void siteProgress(Call& call) {
  auto state = call.ctx.progress.Find(call.param("token"));
  if (!state) return writeError(call.res, 404, "unknown progress token");
  writeJSON(call.res, 200, state->snapshot());
}

}  // namespace

void addSiteRoutes(Routes& routes, const SiteActions& actions) {
  routes.add({"GET"}, "/api/sites", listSites);
  routes.add({"POST"}, "/api/sites", createSite);
  routes.add({"DELETE"}, "/api/sites/{id}", deleteSite);
  routes.add(kAnyMethod, "/api/sites/{action}", [&actions](Call& call) {
    if (!actions.dispatch(call.param("action"), call))
      writeError(call.res, 404, "unknown site action");
  });
  routes.add({"GET"}, "/api/sites/progress/{token}", siteProgress);
  routes.add(kAnyMethod, "/api/sites/progress/{token}", answer(404, "unknown site route"));
  routes.fallback("/api/sites/**", 404, "unknown site route");
}

}  // namespace tavrik::api
