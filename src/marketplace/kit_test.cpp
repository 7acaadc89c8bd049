/*
 * Tests the Laravel kit generators on the built-in kits and on small hand-made schemas. PHP
 * outputs (migration, model, controller, routes, seeder) are compared in full, while Blade views
 * are passed through applyVars and compared with golden files from the source tree. Other tests
 * pin single pieces: column definitions and validation rules by type, seeder quoting, one-pass
 * placeholder substitution, indentation, navigation and form controls. The last test provisions
 * two kits through the engine to show that the shared products resource takes each kit's own
 * accent.
 */
#include "marketplace/kit.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "marketplace/engine.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::marketplace {
namespace {

namespace fs = std::filesystem;

// at() throws for an unknown kit id, so a typo stops the test instead of reading an empty schema.
const LvSchema& kit(const std::string& id) { return laravelKits().at(id); }
const LvResource& resource(const std::string& id, size_t i) { return kit(id).Resources.at(i); }

// Each accent matches its kit's Accent, so the golden files hold the colour the engine would
// write.
const KitVars kCrmVars{"crm", "crm.test", "indigo"};
const KitVars kPosVars{"pos", "pos.test", "amber"};

// TAVRIK_SOURCE_DIR points to the source tree. A missing golden file becomes "<missing name>",
// which shows up plainly in the failing comparison.
std::string golden(const std::string& name) {
  return files::readFile(fs::path(TAVRIK_SOURCE_DIR) / "src/marketplace/testdata" / name)
      .value_or("<missing " + name + ">");
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Two resources give 2 shared views + 3 views × 2 + routes + seeder + 3 PHP files × 2 = 16 paths,
// listed in writing order, not sorted.
TEST(KitFilesTest, CrmWritesItsSixteenFilesInOrder) {
  auto files = kitFiles(kit("lv-crm"));
  ASSERT_TRUE(files.has_value()) << files.error().message;
  std::vector<std::string> paths;
  for (const auto& f : *files) paths.push_back(f.first);
  EXPECT_EQ(
      paths,
      (std::vector<std::string>{
          "resources/views/layouts/app.blade.php", "resources/views/dashboard.blade.php",
          "resources/views/contacts/index.blade.php", "resources/views/contacts/create.blade.php",
          "resources/views/contacts/show.blade.php", "resources/views/deals/index.blade.php",
          "resources/views/deals/create.blade.php", "resources/views/deals/show.blade.php",
          "routes/web.php", "database/seeders/KitSeeder.php",
          "database/migrations/2026_09_02_100000_create_contacts_table.php",
          "app/Models/Contact.php", "app/Http/Controllers/ContactController.php",
          "database/migrations/2026_09_02_100010_create_deals_table.php", "app/Models/Deal.php",
          "app/Http/Controllers/DealController.php"}));
}

// Email and select columns are still nullable strings in the table. Only their validation rule
// differs, and only the required flag changes the first word of the rule.
TEST(KitColumnsTest, DefinitionAndRuleByType) {
  struct Case {
    LvField field;
    bool required;
    std::string def, rule;
  } cases[] = {
      {{"Stock", "stock", "int", {}},
       false,
       "$table->integer('stock')->default(0);",
       "'stock' => 'nullable|integer'"},
      {{"Price", "price", "number", {}},
       false,
       "$table->decimal('price', 12, 2)->default(0);",
       "'price' => 'nullable|numeric'"},
      {{"Name", "name", "text", {}},
       true,
       "$table->string('name')->nullable();",
       "'name' => 'required|string'"},
      {{"Notes", "notes", "textarea", {}},
       false,
       "$table->text('notes')->nullable();",
       "'notes' => 'nullable|string'"},
      {{"Email", "email", "email", {}},
       true,
       "$table->string('email')->nullable();",
       "'email' => 'required|email'"},
      {{"Stage", "stage", "select", {"lead", "prospect", "customer"}},
       false,
       "$table->string('stage')->nullable();",
       "'stage' => 'nullable|in:lead,prospect,customer'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lvColDef(c.field), c.def);
    EXPECT_EQ(lvValidation(c.field, c.required), c.rule);
  }
}

// Every contact column is text or select, so each becomes a nullable string between id() and
// timestamps().
TEST(KitPhpTest, MigrationOfContacts) {
  EXPECT_EQ(lvMigration(resource("lv-crm", 0)).value_or("<failed>"), R"(<?php

use Illuminate\Database\Migrations\Migration;
use Illuminate\Database\Schema\Blueprint;
use Illuminate\Support\Facades\Schema;

return new class extends Migration
{
    public function up(): void
    {
        Schema::create('contacts', function (Blueprint $table) {
            $table->id();
            $table->string('name')->nullable();
            $table->string('email')->nullable();
            $table->string('phone')->nullable();
            $table->string('company')->nullable();
            $table->string('stage')->nullable();
            $table->timestamps();
        });
    }

    public function down(): void
    {
        Schema::dropIfExists('contacts');
    }
};
)");
}

TEST(KitPhpTest, ModelOfContacts) {
  EXPECT_EQ(lvModel(resource("lv-crm", 0)).value_or("<failed>"), R"(<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Model;

class Contact extends Model
{
    protected $table = 'contacts';

    protected $fillable = ['name', 'email', 'phone', 'company', 'stage'];
}
)");
}

// Title is the first deal column, so it alone is required. The variable $deal comes from varName
// on the singular.
TEST(KitPhpTest, ControllerOfDeals) {
  EXPECT_EQ(lvController(resource("lv-crm", 1)).value_or("<failed>"), R"(<?php

namespace App\Http\Controllers;

use App\Models\Deal;
use Illuminate\Http\Request;

class DealController extends Controller
{
    public function index()
    {
        return view('deals.index', ['rows' => Deal::orderBy('id', 'desc')->get()]);
    }

    public function create()
    {
        return view('deals.create');
    }

    public function store(Request $request)
    {
        $data = $request->validate([
            'title' => 'required|string',
            'value' => 'nullable|numeric',
            'stage' => 'nullable|in:open,won,lost',
            'notes' => 'nullable|string'
        ]);
        Deal::create($data);
        return redirect()->route('deals.index')->with('ok', 'Deal created.');
    }

    public function show(Deal $deal)
    {
        return view('deals.show', ['row' => $deal]);
    }

    public function destroy(Deal $deal)
    {
        $deal->delete();
        return redirect()->route('deals.index')->with('ok', 'Deal deleted.');
    }
}
)");
}

// Each resource is limited to five actions, matching the five controller methods. The dashboard
// route is named 'home'.
TEST(KitPhpTest, RoutesOfTheCrm) {
  EXPECT_EQ(lvRoutes(kit("lv-crm")).value_or("<failed>"), R"(<?php

use Illuminate\Support\Facades\Route;

Route::get('/', function () {
    return view('dashboard');
})->name('home');

Route::resource('contacts', \App\Http\Controllers\ContactController::class)->only(['index','create','store','show','destroy']);
Route::resource('deals', \App\Http\Controllers\DealController::class)->only(['index','create','store','show','destroy']);
)");
}

// Each resource block truncates its table and then creates the rows one by one. Numeric seeds such
// as '18.00' stay quoted strings.
TEST(KitPhpTest, SeederOfThePointOfSale) {
  EXPECT_EQ(lvSeeder(kit("lv-pos")).value_or("<failed>"), R"(<?php

namespace Database\Seeders;

use Illuminate\Database\Seeder;
use App\Models\Product;
use App\Models\Sale;

class KitSeeder extends Seeder
{
    public function run(): void
    {
        Product::truncate();
        $product = [
            ['name' => 'Organic Tote', 'sku' => 'ACC-100', 'category' => 'Accessories', 'price' => '18.00', 'stock' => '80'],
            ['name' => 'Wireless Charger', 'sku' => 'ELC-210', 'category' => 'Electronics', 'price' => '39.99', 'stock' => '4'],
            ['name' => 'Reusable Bottle', 'sku' => 'ACC-110', 'category' => 'Accessories', 'price' => '14.00', 'stock' => '160'],
        ];
        foreach ($product as $attrs) { Product::create($attrs); }
        Sale::truncate();
        $sale = [
            ['customer' => 'Walk-in', 'total' => '57.99', 'status' => 'paid'],
            ['customer' => 'Invoice #0012', 'total' => '39.99', 'status' => 'pending'],
        ];
        foreach ($sale as $attrs) { Sale::create($attrs); }
    }
}
)");
}

TEST(KitPhpTest, SeederQuotesValuesAndCopesWithoutRows) {
  // Display "Demo", accent "rose", one resource, no stats and no seed rows yet.
  LvSchema s{"Demo", "rose", {{"notes", "Notes", "Note", {{"Body", "body", "text", {}}}}}, {}, {}};
  s.SeederRows["notes"] = {{{"body", "it's a \\ test"}}};
  // The second resource has no SeederRows entry, which exercises the empty-array branch of
  // lvSeeder.
  s.Resources.push_back({"tags", "Tags", "Tag", {{"Name", "name", "text", {}}}});
  auto text = lvSeeder(s).value_or("<failed>");
  EXPECT_TRUE(contains(text, R"(            ['body' => 'it\'s a \\ test'],)")) << text;
  EXPECT_TRUE(contains(text, "        $tag = [\n        ];\n        foreach ($tag as $attrs)"))
      << text;
}

TEST(ApplyVarsTest, EscapesSiteAndDomainAndReplacesInOnePass) {
  // The site value holds every character HTML escaping changes. The domain itself contains a
  // placeholder, which must survive as text.
  const KitVars vars{R"(Bob's "A&B" <shop>)", "{ACCENT}.test", "teal"};
  // Both {SITE} occurrences are replaced, "{ACCENT}" inside the domain value is not, and the
  // unknown {OTHER} passes through.
  EXPECT_EQ(applyVars("'{SITE}' {DOMAIN} text-{ACCENT}-400 {SITE}{OTHER}", vars),
            "'Bob&#39;s &quot;A&amp;B&quot; &lt;shop&gt;' {ACCENT}.test text-teal-400 "
            "Bob&#39;s &quot;A&amp;B&quot; &lt;shop&gt;{OTHER}");
}

TEST(KitViewsTest, IndentPadsEveryLine) {
  // Blanks go before the first line and after each line break. There is no trailing line break,
  // and n = 0 returns the text unchanged.
  EXPECT_EQ(indent("a\nb", 3), "   a\n   b");
  EXPECT_EQ(indent("one", 0), "one");
}

TEST(KitViewsTest, NavLinksOnePerLine) {
  // Dashboard comes first, then one link per resource. Each link keeps {ACCENT} for applyVars to
  // fill when the file is written.
  EXPECT_EQ(lvNav(kit("lv-inventory")),
            "<a href=\"/\" class=\"hover:text-{ACCENT}-300\">Dashboard</a>\n"
            "<a href=\"/products\" class=\"hover:text-{ACCENT}-300\">Products</a>\n"
            "<a href=\"/suppliers\" class=\"hover:text-{ACCENT}-300\">Suppliers</a>\n");
}

TEST(KitViewsTest, FormControlsByType) {
  const std::string cls =
      "class=\"w-full bg-slate-950 border border-slate-700 rounded-xl px-3 py-2 "
      "focus:outline-none focus:ring-2 focus:ring-{ACCENT}-500/50\"";
  // Number fields step by 0.01 with placeholder 0.00, while int fields step by 1 with placeholder
  // 0. Each control refills itself from old() after a failed validation.
  EXPECT_EQ(lvFieldInput({"Price", "price", "number", {}}),
            "<input type=\"number\" step=\"0.01\" name=\"price\" id=\"price\" value=\"{{ "
            "old('price') }}\" placeholder=\"0.00\" " +
                cls + ">");
  EXPECT_EQ(lvFieldInput({"Stock", "stock", "int", {}}),
            "<input type=\"number\" step=\"1\" name=\"stock\" id=\"stock\" value=\"{{ "
            "old('stock') }}\" placeholder=\"0\" " +
                cls + ">");
  EXPECT_EQ(lvFieldInput({"Email", "email", "email", {}}),
            "<input type=\"email\" name=\"email\" id=\"email\" value=\"{{ old('email') }}\" "
            "placeholder=\"Enter Email\" " +
                cls + ">");
  EXPECT_EQ(lvFieldInput({"Notes", "notes", "textarea", {}}),
            "<textarea name=\"notes\" id=\"notes\" rows=\"4\" placeholder=\"Enter Notes\" " + cls +
                ">{{ old('notes') }}</textarea>");
  // Select options are indented twenty blanks. A blank first option allows "no choice", and each
  // label capitalises its option, so lead becomes Lead.
  const std::string pad(20, ' ');
  EXPECT_EQ(
      lvFieldInput({"Stage", "stage", "select", {"lead", "prospect", "customer"}}),
      "<select name=\"stage\" id=\"stage\" " + cls + ">\n" + pad +
          "<option value=\"\">&mdash; select &mdash;</option>\n" + pad +
          "<option value=\"lead\" {{ old('stage') == 'lead' ? 'selected' : '' }}>Lead</option>\n" +
          pad +
          "<option value=\"prospect\" {{ old('stage') == 'prospect' ? 'selected' : '' "
          "}}>Prospect</option>\n" +
          pad +
          "<option value=\"customer\" {{ old('stage') == 'customer' ? 'selected' : '' "
          "}}>Customer</option>\n</select>");
}

TEST(KitViewsTest, LayoutOfTheCrm) {
  EXPECT_EQ(applyVars(lvLayout(kit("lv-crm")).value_or("<failed>"), kCrmVars),
            golden("crm-app.blade.php"));
}

TEST(KitViewsTest, DashboardOfTheCrm) {
  // The dashboard text already lacks {ACCENT} before applyVars, so it carries the kit's colour
  // directly.
  const std::string text = lvDashboard(kit("lv-crm")).value_or("<failed>");
  EXPECT_FALSE(contains(text, "{ACCENT}"));
  EXPECT_EQ(applyVars(text, kCrmVars), golden("crm-dashboard.blade.php"));
}

TEST(KitViewsTest, IndexOfContacts) {
  const std::string text = applyVars(lvIndex(resource("lv-crm", 0)).value_or("<failed>"), kCrmVars);
  EXPECT_EQ(text, golden("contacts-index.blade.php"));
  // Contacts have five columns, and the empty-state cell spans six.
  EXPECT_TRUE(contains(text,
                       "<td colspan=\"6\" class=\"px-4 py-8 text-center text-slate-500\">No "
                       "Contacts yet. Create the first one.</td>"));
}

TEST(KitViewsTest, CreateOfProducts) {
  const std::string text =
      applyVars(lvCreate(resource("lv-pos", 0)).value_or("<failed>"), kPosVars);
  EXPECT_EQ(text, golden("products-create.blade.php"));
  // The first control is the one marked required, and it comes first.
  const auto name = text.find("<label for=\"name\"");
  EXPECT_LT(name, text.find("<label for=\"sku\""));
  const auto required = text.find("placeholder=\"Enter Name\" class=\"w-full");
  ASSERT_NE(required, std::string::npos);
  EXPECT_EQ(text.find("> required\n"), text.find('>', required));
  // " required" occurs exactly once in the whole view, which ties it to the Name control only.
  EXPECT_EQ(text.find(" required"), text.rfind(" required"));
}

TEST(KitViewsTest, ShowOfSales) {
  EXPECT_EQ(applyVars(lvShow(resource("lv-pos", 1)).value_or("<failed>"), kPosVars),
            golden("sales-show.blade.php"));
}

// Products belong to both the POS and inventory kits, yet each written copy must show only its own
// kit's accent and no leftover placeholder.
TEST(KitViewsTest, SharedResourcesTakeTheAccentOfTheirKit) {
  testing::TempDir tmp("kit");
  auto engine = NewTemplateEngine(tmp.path().string());
  for (auto [id, accent, other] :
       {std::tuple{"lv-pos", "amber", "emerald"}, {"lv-inventory", "emerald", "amber"}}) {
    const fs::path site = tmp.path() / id;
    ASSERT_TRUE(engine.ProvisionTemplate(id, site.string(), "shop", "shop.test").has_value());
    for (const std::string view : {"index", "create", "show"}) {
      // The detail page carries no accent, so for it the expected presence of the kit's own colour
      // is false.
      const bool tinted = view != "show";  // the detail page has no accent of its own
      auto text = files::readFile(site / "resources/views/products" / (view + ".blade.php"));
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(contains(*text, std::string("-") + accent + "-"), tinted) << id << " " << view;
      EXPECT_FALSE(contains(*text, std::string("-") + other + "-")) << id << " " << view;
      EXPECT_FALSE(contains(*text, "{ACCENT}")) << id << " " << view;
    }
    auto layout = files::readFile(site / "resources/views/layouts/app.blade.php");
    ASSERT_TRUE(layout.has_value());
    // Both the page title and its suffix come from the site name passed to ProvisionTemplate.
    EXPECT_TRUE(contains(*layout, "<title>@yield('title', 'shop') — shop</title>"));
  }
}

}  // namespace
}  // namespace tavrik::marketplace
