// A site's database for the dashboard, and signing the database manager in without the password
// in any address: the site action "database" (GET ?id=) answers the settings, "db-login" (POST
// {"id"}) a one-time sign-in address, and POST /api/db-login {"ticket"} is how the manager's
// sign-in page exchanges that ticket for the login, once.

#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "app/create.hpp"
#include "app/database_login.hpp"
#include "app/engine.hpp"

namespace tavrik::api {

namespace {

nlohmann::json databaseJSON(const app::SiteDatabase& db) {
  nlohmann::json j;
  j["name"] = db.name;
  j["username"] = db.username;
  j["password"] = db.password;
  j["host"] = db.host;
  j["port"] = db.port;
  return j;
}

// The settings, and the WordPress administrator when its install was finished with the site.
void siteDatabase(Call& call) {
  auto db = app::SiteDatabaseOf(call.ctx.engine, call.query("id"));
  if (!db) return writeError(call.res, 400, db.error().message);
  nlohmann::json body = databaseJSON(*db);
  auto site = call.ctx.engine.GetSite(call.query("id"));
  if (std::string password =
          site ? call.ctx.engine.store().GetSetting(app::wordPressPasswordKey(site->ID)) : "";
      !password.empty())
    body["wordpress"] = {{"admin_user", "admin"}, {"admin_password", password}};
  writeJSON(call.res, 200, body);
}

void issueLogin(Call& call) {
  auto fields = decodeStringFields(call, "dbLoginRequest", {"id"});
  if (!fields) return;
  auto db = app::SiteDatabaseOf(call.ctx.engine, (*fields)[0]);
  if (!db) return writeError(call.res, 400, db.error().message);
  nlohmann::json body;
  body["url"] = std::string("http://db.test/") + app::kDatabaseSignInPage +
                "?ticket=" + call.ctx.engine.loginTickets().Issue(*db);
  writeJSON(call.res, 200, body);
}

void redeemLogin(Call& call) {
  auto fields = decodeStringFields(call, "dbTicket", {"ticket"});
  if (!fields) return;
  auto db = call.ctx.engine.loginTickets().Redeem((*fields)[0]);
  if (!db) return writeError(call.res, 410, "sign-in ticket unknown, used or expired");
  writeJSON(call.res, 200, databaseJSON(*db));
}

}  // namespace

void addDatabaseRoutes(Routes& routes) { routes.add({"POST"}, "/api/db-login", redeemLogin); }

void addDatabaseActions(SiteActions& actions) {
  actions.add("database", {"GET"}, siteDatabase);
  actions.add("db-login", {"POST"}, issueLogin);
}

}  // namespace tavrik::api
