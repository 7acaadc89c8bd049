// Site actions of the assistants and the Git import: "github-import" creates a site from a
// repository, "ai-review" reviews a site's configuration.

#include "ai/wavespeed.hpp"
#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/assistants.hpp"
#include "app/engine.hpp"
#include "app/import.hpp"

namespace tavrik::api {

namespace {

void githubImport(Call& call) {
  const auto fields = decodeStringFields(call, "importRequest", {"url", "name", "php_version"});
  if (!fields) return;
  auto site = app::ImportGitHub(call.ctx.engine, (*fields)[0], (*fields)[1], (*fields)[2]);
  if (!site) return writeError(call.res, 400, site.error().message);
  domain::ordered_json answer;
  answer["site"] = domain::toJson(*site);
  writeJSON(call.res, 200, answer);
}

// A body that cannot be read names no site, which then is not found.
void aiReview(Call& call) {
  const std::string id = stringFieldLenient(decodeBodyLenient(call), "id");
  auto issues = app::AIReviewCode(call.ctx.engine, id);
  if (!issues) return writeError(call.res, 400, issues.error().message);
  domain::ordered_json list = domain::ordered_json::array();
  for (const auto& issue : *issues) list.push_back(ai::toJson(issue));
  domain::ordered_json answer;
  answer["issues"] = std::move(list);
  writeJSON(call.res, 200, answer);
}

}  // namespace

void addAssistantActions(SiteActions& actions) {
  actions.add("github-import", {"POST"}, githubImport);
  actions.add("ai-review", {"POST"}, aiReview);
}

}  // namespace tavrik::api
