#pragma once
// The Laravel business kits: a declarative schema per kit and the generators of every file a
// kit writes (migrations, models, controllers, routes, seeder and the Blade views). Generated
// texts keep the placeholders "{SITE}", "{DOMAIN}" and "{ACCENT}", which applyVars fills when
// the file is written. The kit table is built once and only read afterwards.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "domain/json.hpp"

namespace tavrik::marketplace {

struct LvField {
  std::string Label;
  std::string Name;
  std::string Type;  // "text", "email", "number", "int", "select" or "textarea"
  std::vector<std::string> Opts;
};

struct LvResource {
  std::string Route;     // URL segment, table and view folder
  std::string Title;     // plural display name
  std::string Singular;  // model and controller class stem
  std::vector<LvField> Columns;
};

struct LvStat {
  std::string Label;
  std::string Expr;  // PHP evaluated in the dashboard
};

// A seed row: (column, value) pairs in column order.
using LvRow = std::vector<std::pair<std::string, std::string>>;

struct LvSchema {
  std::string Display;
  std::string Accent;  // Tailwind colour name
  std::vector<LvResource> Resources;
  std::vector<LvStat> Stats;
  std::map<std::string, std::vector<LvRow>> SeederRows;  // by resource route
};

// The kits by id ("lv-crm", "lv-inventory", "lv-pos").
const std::map<std::string, LvSchema>& laravelKits();

// Placeholder to value; "{SITE}" and "{DOMAIN}" are HTML-escaped by applyVars itself.
struct KitVars {
  std::string site;
  std::string domain;
  std::string accent;
};
// Replaces every placeholder in one pass, so a value that holds a placeholder stays as it is.
std::string applyVars(std::string_view text, const KitVars& vars);

std::string lvColDef(const LvField& f);
std::string lvValidation(const LvField& f, bool required);

Result<std::string> lvMigration(const LvResource& r);
Result<std::string> lvModel(const LvResource& r);
Result<std::string> lvController(const LvResource& r);
Result<std::string> lvRoutes(const LvSchema& s);
Result<std::string> lvSeeder(const LvSchema& s);

// Views.
std::string lvNav(const LvSchema& s);
Result<std::string> lvLayout(const LvSchema& s);
Result<std::string> lvDashboard(const LvSchema& s);
Result<std::string> lvIndex(const LvResource& r);
Result<std::string> lvCreate(const LvResource& r);
Result<std::string> lvShow(const LvResource& r);
std::string lvFieldInput(const LvField& f);
// `n` blanks before the first line and after every line break.
std::string indent(std::string_view text, int n);

// Renders the kit template "kit/<file>.tmpl" with `data`.
Result<std::string> renderKitTemplate(std::string_view file, const domain::ordered_json& data);

// The kit's files in writing order: path relative to the site (with "/") and text before
// applyVars.
Result<std::vector<std::pair<std::string, std::string>>> kitFiles(const LvSchema& s);

}  // namespace tavrik::marketplace
