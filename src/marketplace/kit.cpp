// Laravel kits: the three kit schemas and the PHP files generated from them.

#include "marketplace/kit.hpp"

#include <fmt/format.h>

#include <functional>

#include "core/strings.hpp"
#include "domain/json.hpp"
#include "text/escape.hpp"
#include "text/template.hpp"

namespace tavrik::marketplace {

using domain::ordered_json;

namespace {

// Products share one column list between the inventory and POS kits. Name comes first, and
// lvController makes only the first column required.
std::vector<LvField> productColumns() {
  return {{"Name", "name", "text", {}},
          {"SKU", "sku", "text", {}},
          {"Category", "category", "text", {}},
          {"Price", "price", "number", {}},
          {"Stock", "stock", "int", {}}};
}

// The values stay strings in productColumns order, and lvSeeder writes every value as a quoted PHP
// string, numbers included.
LvRow productRow(const char* name, const char* sku, const char* category, const char* price,
                 const char* stock) {
  return {{"name", name}, {"sku", sku}, {"category", category}, {"price", price}, {"stock", stock}};
}

// Builds all three kit schemas. The map orders kits by id, so iteration runs lv-crm, lv-inventory,
// lv-pos. Within each kit, the order of Resources sets the order of views, navigation links,
// routes, seeder blocks and migration numbers.
std::map<std::string, LvSchema> buildKits() {
  std::map<std::string, LvSchema> kits;

  LvSchema crm;
  crm.Display = "Customer Relationship Manager";
  crm.Accent = "indigo";
  crm.Resources = {
      {"contacts",
       "Contacts",
       "Contact",
       {{"Name", "name", "text", {}},
        {"Email", "email", "email", {}},
        {"Phone", "phone", "text", {}},
        {"Company", "company", "text", {}},
        {"Stage", "stage", "select", {"lead", "prospect", "customer"}}}},
      {"deals",
       "Deals",
       "Deal",
       {{"Title", "title", "text", {}},
        {"Value", "value", "number", {}},
        {"Stage", "stage", "select", {"open", "won", "lost"}},
        {"Notes", "notes", "textarea", {}}}},
  };
  // The backslashes are doubled for C++, so the PHP text is \App\Models\Contact::count(). It is
  // inserted into the dashboard as PHP to be evaluated.
  crm.Stats = {{"Total Contacts", "\\App\\Models\\Contact::count()"},
               {"Pipeline Value", "\\App\\Models\\Deal::sum('value')"},
               {"Open Deals", "\\App\\Models\\Deal::where('stage','open')->count()"}};
  auto contact = [](const char* name, const char* email, const char* phone, const char* company,
                    const char* stage) -> LvRow {
    return {
        {"name", name}, {"email", email}, {"phone", phone}, {"company", company}, {"stage", stage}};
  };
  // SeederRows keys must equal a resource's Route. A mismatch is not an error: lvSeeder just
  // writes an empty array for that resource.
  crm.SeederRows["contacts"] = {
      contact("Ada Whitfield", "ada@example.com", "+1 555 0101", "Analytical Engines", "customer"),
      contact("Grace Holloway", "grace@example.com", "+1 555 0102", "Compiler Works", "prospect"),
      contact("Alan Mercer", "alan@example.com", "+1 555 0103", "Enigma Systems", "lead")};
  // Each row lists its (column, value) pairs in column order, and lvSeeder keeps that order in the
  // PHP array.
  crm.SeederRows["deals"] = {{{"title", "Annual License"},
                              {"value", "24000"},
                              {"stage", "open"},
                              {"notes", "Quarterly renewal pipeline."}},
                             {{"title", "Onboarding Retainer"},
                              {"value", "8000"},
                              {"stage", "won"},
                              {"notes", "Signed, 3-month term."}}};
  kits["lv-crm"] = std::move(crm);

  LvSchema inv;
  inv.Display = "ERP & Warehouse Inventory";
  inv.Accent = "emerald";
  // The inventory kit reuses the product columns and adds suppliers, so the two kits produce
  // identical product migrations and models.
  inv.Resources = {{"products", "Products", "Product", productColumns()},
                   {"suppliers",
                    "Suppliers",
                    "Supplier",
                    {{"Name", "name", "text", {}},
                     {"Contact", "contact", "text", {}},
                     {"Email", "email", "email", {}},
                     {"Phone", "phone", "text", {}}}}};
  // coalesce makes the stock value 0 instead of null when the products table is empty.
  inv.Stats = {
      {"Products", "\\App\\Models\\Product::count()"},
      {"Low Stock", "\\App\\Models\\Product::where('stock','<',10)->count()"},
      {"Stock Value",
       "\\App\\Models\\Product::selectRaw('coalesce(sum(price*stock),0) as v')->value('v')"}};
  inv.SeederRows["products"] = {
      productRow("Espresso Beans 1kg", "COF-001", "Coffee", "24.50", "120"),
      productRow("Ceramic Mug 350ml", "KIT-014", "Kitchen", "8.00", "6"),
      productRow("Cold Brew Pitcher", "BAR-022", "Bar", "32.00", "45")};
  inv.SeederRows["suppliers"] = {{{"name", "Bean Collective"},
                                  {"contact", "Maya"},
                                  {"email", "maya@example.com"},
                                  {"phone", "+1 555 0201"}},
                                 {{"name", "KitchenWare Wholesale"},
                                  {"contact", "Tom"},
                                  {"email", "tom@example.com"},
                                  {"phone", "+1 555 0202"}}};
  kits["lv-inventory"] = std::move(inv);

  LvSchema pos;
  pos.Display = "Retail Point of Sale";
  pos.Accent = "amber";
  // POS pairs the same product resource with sales. Status is a select field, so its three options
  // become an in: validation rule and the choices of a dropdown.
  pos.Resources = {{"products", "Products", "Product", productColumns()},
                   {"sales",
                    "Sales",
                    "Sale",
                    {{"Customer", "customer", "text", {}},
                     {"Total", "total", "number", {}},
                     {"Status", "status", "select", {"pending", "paid", "refunded"}}}}};
  pos.Stats = {{"Revenue", "\\App\\Models\\Sale::sum('total')"},
               {"Products", "\\App\\Models\\Product::count()"},
               {"Pending", "\\App\\Models\\Sale::where('status','pending')->count()"}};
  pos.SeederRows["products"] = {
      productRow("Organic Tote", "ACC-100", "Accessories", "18.00", "80"),
      productRow("Wireless Charger", "ELC-210", "Electronics", "39.99", "4"),
      productRow("Reusable Bottle", "ACC-110", "Accessories", "14.00", "160")};
  pos.SeederRows["sales"] = {
      {{"customer", "Walk-in"}, {"total", "57.99"}, {"status", "paid"}},
      {{"customer", "Invoice #0012"}, {"total", "39.99"}, {"status", "pending"}}};
  // Moving each finished schema into the map avoids copying its nested vectors. The local is not
  // used after the move.
  kits["lv-pos"] = std::move(pos);

  return kits;
}

// "$contact" for Contact.
std::string varName(const LvResource& r) { return "$" + strings::toLower(r.Singular); }

}  // namespace

Result<std::string> renderKitTemplate(std::string_view file, const domain::ordered_json& data) {
  auto source = text::embedded("marketplace/kit/" + std::string(file));
  if (!source) return fail(source.error());
  return text::render(file, *source, data);
}

// A function-local static is initialised once, on the first call. C++ makes that initialisation
// thread-safe, and afterwards the map is only read.
const std::map<std::string, LvSchema>& laravelKits() {
  static const std::map<std::string, LvSchema> kKits = buildKits();
  return kKits;
}

// Scans left to right just once. Substituted values are appended to `out` and never rescanned, so
// a domain such as "{ACCENT}.test" stays literal. Site and domain are HTML-escaped, while the
// accent is inserted raw. For example, site "A&B" turns "{SITE}" into "A&amp;B". Braces that start
// no known key, such as "{OTHER}", are copied one character at a time.
std::string applyVars(std::string_view in, const KitVars& vars) {
  const std::pair<std::string_view, std::string> table[] = {{"{SITE}", text::html(vars.site)},
                                                            {"{DOMAIN}", text::html(vars.domain)},
                                                            {"{ACCENT}", vars.accent}};
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    bool replaced = false;
    // Keys are compared only where a '{' begins, which keeps the common path to a single character
    // copy.
    if (in[i] == '{') {
      for (const auto& [key, value] : table) {
        // substr clamps at the end of the input, so a truncated key near the end, such as "{SIT",
        // just fails to match.
        if (in.substr(i, key.size()) == key) {
          out += value;
          i += key.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += in[i++];
  }
  return out;
}

// Only int, number and textarea get their own column types. Text, email, select and any other type
// fall through to a nullable string. For example, price becomes decimal('price', 12, 2) with
// default 0.
std::string lvColDef(const LvField& f) {
  if (f.Type == "int") return fmt::format("$table->integer('{}')->default(0);", f.Name);
  if (f.Type == "number") return fmt::format("$table->decimal('{}', 12, 2)->default(0);", f.Name);
  if (f.Type == "textarea") return fmt::format("$table->text('{}')->nullable();", f.Name);
  return fmt::format("$table->string('{}')->nullable();", f.Name);
}

// The first word is "required" or "nullable", and the type picks the second. Select joins its
// options with commas, so the deal stage gives 'stage' => 'nullable|in:open,won,lost'. Any
// unlisted type is checked as a string.
std::string lvValidation(const LvField& f, bool required) {
  const char* r = required ? "required" : "nullable";
  if (f.Type == "email") return fmt::format("'{}' => '{}|email'", f.Name, r);
  if (f.Type == "number") return fmt::format("'{}' => '{}|numeric'", f.Name, r);
  if (f.Type == "int") return fmt::format("'{}' => '{}|integer'", f.Name, r);
  if (f.Type == "select")
    return fmt::format("'{}' => '{}|in:{}'", f.Name, r, strings::join(f.Opts, ","));
  return fmt::format("'{}' => '{}|string'", f.Name, r);
}

Result<std::string> lvMigration(const LvResource& r) {
  ordered_json cols = ordered_json::array();
  // Each column's definition is wrapped as an object {"Def": ...} so the migration template can
  // loop over an array of columns.
  for (const auto& c : r.Columns) cols.push_back({{"Def", lvColDef(c)}});
  return renderKitTemplate("migration.php", {{"Route", r.Route}, {"Columns", std::move(cols)}});
}

Result<std::string> lvModel(const LvResource& r) {
  std::vector<std::string> names;
  // The fillable list is the quoted column names joined by ", ", for example 'name', 'email'.
  for (const auto& c : r.Columns) names.push_back("'" + c.Name + "'");
  return renderKitTemplate(
      "model.php",
      {{"Singular", r.Singular}, {"Route", r.Route}, {"Fillable", strings::join(names, ", ")}});
}

Result<std::string> lvController(const LvResource& r) {
  std::vector<std::string> rules;
  // Only column 0 is required. The rules are joined with a line break plus twelve spaces so that
  // each one lines up inside the generated validate([...]) array.
  for (size_t i = 0; i < r.Columns.size(); ++i) rules.push_back(lvValidation(r.Columns[i], i == 0));
  return renderKitTemplate("controller.php", {{"Singular", r.Singular},
                                              {"Route", r.Route},
                                              {"Var", varName(r)},
                                              {"Rules", strings::join(rules, ",\n            ")}});
}

Result<std::string> lvRoutes(const LvSchema& s) {
  ordered_json res = ordered_json::array();
  // Each resource gives one route entry, keyed by its Route and Singular, in schema order.
  for (const auto& r : s.Resources) res.push_back({{"Route", r.Route}, {"Singular", r.Singular}});
  return renderKitTemplate("routes.php", {{"Resources", std::move(res)}});
}

Result<std::string> lvSeeder(const LvSchema& s) {
  ordered_json res = ordered_json::array();
  for (const auto& r : s.Resources) {
    ordered_json rows = ordered_json::array();
    // A resource without seed rows still gets an entry with an empty Rows array, so the seeder
    // still truncates its table and loops over nothing.
    if (auto it = s.SeederRows.find(r.Route); it != s.SeederRows.end()) {
      for (const auto& row : it->second) {
        std::vector<std::string> pairs;
        for (const auto& [col, value] : row)
          pairs.push_back("'" + text::phpSingleQuotedBody(col) + "' => '" +
                          text::phpSingleQuotedBody(value) + "'");
        rows.push_back({{"Pairs", strings::join(pairs, ", ")}});
      }
    }
    res.push_back({{"Singular", r.Singular}, {"Var", varName(r)}, {"Rows", std::move(rows)}});
  }
  return renderKitTemplate("seeder.php", {{"Resources", std::move(res)}});
}

// Works in two phases. First it builds a plan of paths paired with generators, then it runs the
// generators in plan order. The first failure returns its error and no file list at all, so the
// caller never receives a partial kit. The lambdas hold references to `s` and its resources, which
// stay valid because the plan is fully consumed before returning.
Result<std::vector<std::pair<std::string, std::string>>> kitFiles(const LvSchema& s) {
  std::vector<std::pair<std::string, std::function<Result<std::string>()>>> plan;
  plan.emplace_back("resources/views/layouts/app.blade.php", [&s] { return lvLayout(s); });
  plan.emplace_back("resources/views/dashboard.blade.php", [&s] { return lvDashboard(s); });
  for (const auto& r : s.Resources) {
    const std::string dir = "resources/views/" + r.Route;
    plan.emplace_back(dir + "/index.blade.php", [&r] { return lvIndex(r); });
    plan.emplace_back(dir + "/create.blade.php", [&r] { return lvCreate(r); });
    plan.emplace_back(dir + "/show.blade.php", [&r] { return lvShow(r); });
  }
  // Routes and the seeder follow the views and come before the per-resource PHP classes, and
  // callers see this writing order.
  plan.emplace_back("routes/web.php", [&s] { return lvRoutes(s); });
  plan.emplace_back("database/seeders/KitSeeder.php", [&s] { return lvSeeder(s); });
  for (size_t i = 0; i < s.Resources.size(); ++i) {
    const auto& r = s.Resources[i];
    // The numbers are 100000 + 10·i, so the first resource gets 100000 and the second 100010.
    // Migrations therefore sort in resource order. Hyphens in the route become underscores in the
    // file name.
    plan.emplace_back(fmt::format("database/migrations/2026_09_02_{:06d}_create_{}_table.php",
                                  100000 + 10 * i, strings::replaceAll(r.Route, "-", "_")),
                      [&r] { return lvMigration(r); });
    plan.emplace_back("app/Models/" + r.Singular + ".php", [&r] { return lvModel(r); });
    plan.emplace_back("app/Http/Controllers/" + r.Singular + "Controller.php",
                      [&r] { return lvController(r); });
  }
  std::vector<std::pair<std::string, std::string>> files;
  for (auto& [path, generate] : plan) {
    auto text = generate();
    if (!text) return fail(text.error());
    // Moving the path out of the plan is fine because the plan is not read again after this loop.
    files.emplace_back(std::move(path), std::move(*text));
  }
  return files;
}

}  // namespace tavrik::marketplace
