// Site tools that hand a site to a toolkit: "env" (read and save its .env), "wp-plugins" and
// "laravel-migrations". The site is named by the query's "id" or "site_path" (a site ID or name,
// never a directory), or by the body's "id" when saving.

#include <set>

#include "api/body.hpp"
#include "api/register.hpp"
#include "api/respond.hpp"
#include "api/routes.hpp"
#include "app/dbsync.hpp"
#include "app/toolkits.hpp"

namespace tavrik::api {

namespace {

constexpr char kEnvRequest[] = "envSaveRequest";

// A toolkit's list as JSON: null when it found nothing.
template <class T>
domain::ordered_json nullableList(const std::optional<std::vector<T>>& items) {
  if (!items) return nullptr;
  domain::ordered_json list = domain::ordered_json::array();
  for (const auto& item : *items) list.push_back(toolkits::toJson(item));
  return list;
}

void readEnv(Call& call) {
  auto vars = app::GetSiteEnv(call.ctx.engine, call.query("id"));
  if (!vars) return writeError(call.res, 400, vars.error().message);
  domain::ordered_json body;
  body["variables"] = nullableList(*vars);
  writeJSON(call.res, 200, body);
}

// A string member: absent or null reads as empty; another type is an error.
Result<std::string> stringMember(const domain::ordered_json& object, const char* key,
                                 const char* type) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string())
    return fail(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + type +
                "." + key + " of type string");
  return it->get<std::string>();
}

// The values to save: "key" to "value" of each entry of "variables", in order, the later entry
// of a key winning; entries with an empty key are dropped.
Result<std::map<std::string, std::string>> envValues(const domain::ordered_json& request) {
  std::map<std::string, std::string> values;
  auto it = request.find("variables");
  if (it == request.end() || it->is_null()) return values;
  if (!it->is_array())
    return fail(std::string("json: cannot unmarshal ") + it->type_name() + " into field " +
                kEnvRequest + ".variables of type []toolkits.EnvVariable");
  for (const auto& entry : *it) {
    if (entry.is_null()) continue;
    if (!entry.is_object())
      return fail(std::string("json: cannot unmarshal ") + entry.type_name() +
                  " into Go value of type toolkits.EnvVariable");
    auto key = stringMember(entry, "key", "EnvVariable");
    if (!key) return fail(key.error());
    auto value = stringMember(entry, "value", "EnvVariable");
    if (!value) return fail(value.error());
    if (!key->empty()) values[*key] = *value;
  }
  return values;
}

// The keys to take out of the file: "remove", a list of names.
Result<std::set<std::string>> envRemovals(const domain::ordered_json& request) {
  std::set<std::string> keys;
  auto it = request.find("remove");
  if (it == request.end() || it->is_null()) return keys;
  if (!it->is_array())
    return fail(std::string("json: cannot unmarshal ") + it->type_name() + " into field " +
                kEnvRequest + ".remove of type []string");
  for (const auto& key : *it) {
    if (!key.is_string())
      return fail(std::string("json: cannot unmarshal ") + key.type_name() + " into field " +
                  kEnvRequest + ".remove of type string");
    keys.insert(key.get<std::string>());
  }
  return keys;
}

void saveEnv(Call& call) {
  auto request = domain::parseJson(call.req.body);
  if (request && !request->is_object())
    request = fail(std::string("json: cannot unmarshal ") + request->type_name() +
                   " into Go value of type " + kEnvRequest);
  if (!request) return writeError(call.res, 400, "invalid JSON body: " + request.error().message);
  auto id = stringMember(*request, "id", kEnvRequest);
  if (!id) return writeError(call.res, 400, "invalid JSON body: " + id.error().message);
  auto values = envValues(*request);
  if (!values) return writeError(call.res, 400, "invalid JSON body: " + values.error().message);
  auto remove = envRemovals(*request);
  if (!remove) return writeError(call.res, 400, "invalid JSON body: " + remove.error().message);
  if (auto st = app::SaveSiteEnv(call.ctx.engine, *id, *values, *remove); !st)
    return writeError(call.res, 400, st.error().message);
  nlohmann::json ok;
  ok["ok"] = true;
  writeJSON(call.res, 200, ok);
}

void env(Call& call) {
  if (call.req.method == "GET") return readEnv(call);
  saveEnv(call);
}

void wpPlugins(Call& call) {
  auto plugins = app::WPListPlugins(call.ctx.engine, call.query("site_path"));
  if (!plugins) return writeError(call.res, 400, plugins.error().message);
  domain::ordered_json body;
  body["plugins"] = nullableList(*plugins);
  writeJSON(call.res, 200, body);
}

void laravelMigrations(Call& call) {
  auto items = app::LVGetMigrations(call.ctx.engine, call.query("site_path"));
  if (!items) return writeError(call.res, 400, items.error().message);
  domain::ordered_json rows = domain::ordered_json::array();
  if (*items)
    for (const auto& m : **items)
      rows.push_back({{"name", m.Migration}, {"status", m.Ran ? "done" : "pending"}});
  domain::ordered_json body;
  body["migrations"] = std::move(rows);
  writeJSON(call.res, 200, body);
}

// POST {"id"}: the local database settings written into the site's .env or wp-config.php; the
// answer names the file and the changed keys, passwords masked.
void dbSync(Call& call) {
  auto fields = decodeStringFields(call, "dbSyncRequest", {"id"});
  if (!fields) return;
  auto result = app::SyncDatabaseSettings(call.ctx.engine, (*fields)[0]);
  if (!result) return writeError(call.res, 400, result.error().message);
  writeJSON(call.res, 200, app::toJson(*result));
}

}  // namespace

void addToolkitActions(SiteActions& actions) {
  actions.add("env", {"GET", "POST"}, env);
  actions.add("wp-plugins", kAnyMethod, wpPlugins);
  actions.add("laravel-migrations", kAnyMethod, laravelMigrations);
  actions.add("db-sync", {"POST"}, dbSync);
}

}  // namespace tavrik::api
