// The /api/sites group: list, create (with progress under a token), delete, poll, and the
// per-site actions.

#include <httplib.h>

#include "api/respond.hpp"
#include "api/server.hpp"
#include "app/create.hpp"

namespace tavrik::api {

// Routes by segment count, where seg[1] and seg[2] are the parts after the first: one segment is
// the list or a create, two is a delete or a named action, and three is a progress poll. For
// example, GET /api/sites/progress/t1 has three segments and reads token t1.
void Server::handleSites(const httplib::Request& req, httplib::Response& res, const Segments& seg) {
  if (seg.size() == 1) {
    if (req.method == "GET") {
      auto sites = engine_.store().GetSites();
      // A store read failure is answered as 500, not as an empty list.
      if (!sites) return writeError(res, 500, sites.error().message);
      domain::ordered_json list = domain::ordered_json::array();
      for (const auto& s : *sites) list.push_back(domain::toJson(s));
      domain::ordered_json body;
      body["sites"] = std::move(list);
      return writeJSON(res, 200, body);
    }
    // Any method other than GET or POST on the bare group gets 405, not 404.
    if (req.method == "POST") return handleCreateSite(req, res);
    return writeError(res, 405, "method not allowed");
  }
  if (seg.size() == 2) {
    // DELETE is checked first, so a DELETE with any second segment is taken as a site id and never
    // reaches the actions.
    if (req.method == "DELETE") {
      if (auto st = engine_.DeleteSite(seg[1]); !st)
        return writeError(res, 404, st.error().message);
      nlohmann::json ok;
      ok["ok"] = true;
      return writeJSON(res, 200, ok);
    }
    return handleSiteAction(req, res, seg[1]);
  }
  // Only GET polls progress; any other method or shape falls through to the 404 below.
  if (seg.size() == 3 && seg[1] == "progress" && req.method == "GET") {
    auto state = progress_.Find(seg[2]);
    if (!state) return writeError(res, 404, "unknown progress token");
    return writeJSON(res, 200, state->snapshot());
  }
  writeError(res, 404, "unknown site route");
}

void Server::handleCreateSite(const httplib::Request& req, httplib::Response& res) {
  auto parsed = app::parseCreateSiteRequest(req.body);
  if (!parsed) return writeError(res, 400, "invalid JSON body: " + parsed.error().message);
  std::shared_ptr<ProgressState> state;
  // Without a token no record is made and `report` stays empty, so the creation runs with no
  // progress callback.
  if (!parsed->ProgressToken.empty()) state = progress_.Register(parsed->ProgressToken);
  app::ProgressFunc report;
  if (state) {
    report = [state](const std::string& stage, const std::string& message, int percent) {
      state->update(stage, message, percent);
    };
  }
  auto site = engine_.CreateSite(*parsed, report);
  if (!site) {
    // The progress record gets the same message as the 400 answer, so a poller sees the failure
    // text.
    if (state) state->fail(site.error().message);
    return writeError(res, 400, site.error().message);
  }
  if (state) {
    // The "done" stage at 100 is written before finish(), so a poll after the answer reads a
    // complete record.
    state->update("done", "Site " + site->Domain + " created successfully!", 100);
    state->finish();
  }
  domain::ordered_json body;
  body["site"] = domain::toJson(*site);
  writeJSON(res, 200, body);
}

void Server::handleSiteAction(const httplib::Request&, httplib::Response& res,
                              const std::string& action) {
  // Each tool of a site lands here as it is built; until then the action is unknown.
  (void)action;
  writeError(res, 404, "unknown site action");
}

}  // namespace tavrik::api
