// Site actions of the utilities family: Docker files, snapshots, staging clones, and opening a
// site's folder or a console in it.

#include "api/register.hpp"
#include "api/respond.hpp"
#include "api/routes.hpp"
#include "app/desktop.hpp"
#include "app/docker.hpp"
#include "app/engine.hpp"
#include "app/snapshot.hpp"

namespace tavrik::api {

namespace {

// The site named by "id" in the body; a body that cannot be read, or an "id" that is not a
// string, names no site.
std::string bodyID(const Call& call) {
  auto body = domain::parseJson(call.req.body);
  if (!body || !body->is_object()) return "";
  auto it = body->find("id");
  return it != body->end() && it->is_string() ? it->get<std::string>() : std::string();
}

void answerOK(Call& call) {
  nlohmann::json ok;
  ok["ok"] = true;
  writeJSON(call.res, 200, ok);
}

void handleDockerize(Call& call) {
  if (auto st = app::GenerateDocker(call.ctx.engine, bodyID(call)); !st)
    return writeError(call.res, 400, st.error().message);
  nlohmann::json body;
  body["message"] = "Dockerfile generated";
  body["ok"] = true;
  writeJSON(call.res, 200, body);
}

void handleSnapshot(Call& call) {
  auto path = app::CreateSnapshot(call.ctx.engine, bodyID(call));
  if (!path) return writeError(call.res, 400, path.error().message);
  nlohmann::json body;
  body["path"] = *path;
  writeJSON(call.res, 200, body);
}

void handleCloneStaging(Call& call) {
  auto site = app::CloneSiteToStaging(call.ctx.engine, bodyID(call));
  if (!site) return writeError(call.res, 400, site.error().message);
  domain::ordered_json body;
  body["site"] = domain::toJson(*site);
  writeJSON(call.res, 200, body);
}

void handleOpenFolder(Call& call) {
  if (auto st = app::OpenSiteFolder(call.ctx.engine, call.query("id")); !st)
    return writeError(call.res, 400, st.error().message);
  answerOK(call);
}

void handleOpenTerminal(Call& call) {
  if (auto st = app::OpenSiteTerminal(call.ctx.engine, call.query("id")); !st)
    return writeError(call.res, 400, st.error().message);
  answerOK(call);
}

}  // namespace

void addUtilityActions(SiteActions& actions) {
  actions.add("dockerize", {"POST"}, handleDockerize);
  actions.add("snapshot", {"POST"}, handleSnapshot);
  actions.add("clone-staging", {"POST"}, handleCloneStaging);
  // Any method, as the dashboard has always called them; the server's guard keeps other sites'
  // pages from reaching them.
  actions.add("open-folder", kAnyMethod, handleOpenFolder);
  actions.add("open-terminal", kAnyMethod, handleOpenTerminal);
}

}  // namespace tavrik::api
