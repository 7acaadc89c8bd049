// The /api/ai group: the error diagnoser on a pasted log, and Laravel module scaffolding.

#include "ai/wavespeed.hpp"
#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/assistants.hpp"
#include "app/engine.hpp"

namespace tavrik::api {

namespace {

// A body that cannot be read diagnoses an empty log.
void diagnose(Call& call) {
  const auto body = decodeBodyLenient(call);
  const std::string log = stringFieldLenient(body, "log");
  writeJSON(call.res, 200, domain::toJson(call.ctx.engine.errorAssistant().Diagnose(log)));
}

void scaffold(Call& call) {
  const auto fields = decodeStringFields(call, "scaffoldRequest", {"prompt", "site_id"});
  if (!fields) return;
  auto project = app::AIGenerateLaravel(call.ctx.engine, (*fields)[1], (*fields)[0]);
  if (!project) return writeError(call.res, 400, project.error().message);
  domain::ordered_json files = domain::ordered_json::array();
  for (const auto& f : project->Files) files.push_back(ai::toJson(f));
  domain::ordered_json answer;  // keys in ascending order, as every map-shaped answer
  answer["files"] = std::move(files);
  answer["project_name"] = project->ProjectName;
  writeJSON(call.res, 200, answer);
}

}  // namespace

void addAIRoutes(Routes& routes) {
  routes.add({"POST"}, "/api/ai/diagnose/**", diagnose);
  routes.add({"POST"}, "/api/ai/scaffold/**", scaffold);
  routes.fallback("/api/ai/**", 404, "unknown AI route");
}

}  // namespace tavrik::api
