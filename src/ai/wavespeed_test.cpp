/*
 * Checks the canned Laravel assistant of ai::WavespeedClient against exact expected output.
 * GenerateLaravelApp turns a site name, a free-text prompt and a time into three files: a model, a
 * migration and a controller. The entity comes from keywords in the prompt, and the migration name
 * takes a stamp from the local time. ReviewProjectCode reads a directory's .env and composer.json
 * and returns its findings in a fixed order, or one health-check entry when there are none. The
 * toJson encodings are pinned key by key.
 */
#include "ai/wavespeed.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace tavrik;

namespace {

// 2026-03-04 22:05:09 UTC, taken at +02:00: just after midnight local time.
domain::Time lateEvening() {
  // Only utc and offset reach the migration stamp: 22:05:09 UTC plus the two-hour offset gives
  // 00:05:09 on the next local day, hence "000509" in the expected file name; the 250 ms fraction
  // is dropped.
  domain::Time t;
  t.utc = sys_days{2026y / March / 4} + 22h + 5min + 9s;
  t.fraction = 250ms;
  t.offset = 2h;
  return t;
}

// Expected model file, compared byte for byte including the trailing newline left by the raw
// string.
const char kCustomerModel[] = R"(<?php

namespace App\Models;

use Illuminate\Database\Eloquent\Factories\HasFactory;
use Illuminate\Database\Eloquent\Model;

class Customer extends Model
{
    use HasFactory;

    protected $guarded = [];
}
)";

// Expected migration: the table name is the plural of the entity, and `customers` appears both in
// `create` and `dropIfExists`.
const char kCustomerMigration[] = R"(<?php

use Illuminate\Database\Migrations\Migration;
use Illuminate\Database\Schema\Blueprint;
use Illuminate\Support\Facades\Schema;

return new class extends Migration
{
    public function up(): void
    {
        Schema::create('customers', function (Blueprint $table) {
            $table->id();
            $table->string('name');
            $table->string('email')->nullable();
            $table->string('status')->default('active');
            $table->text('notes')->nullable();
            $table->timestamps();
        });
    }

    public function down(): void
    {
        Schema::dropIfExists('customers');
    }
};
)";

// Expected controller: the index variable is named after the table and store always uses `$item`,
// whatever the entity.
const char kCustomerController[] = R"(<?php

namespace App\Http\Controllers;

use App\Models\Customer;
use Illuminate\Http\Request;

class CustomerController extends Controller
{
    public function index()
    {
        $customers = Customer::latest()->paginate(15);

        return response()->json($customers);
    }

    public function store(Request $request)
    {
        $validated = $request->validate([
            'name' => 'required|string|max:255',
            'status' => 'nullable|string',
        ]);

        $item = Customer::create($validated);

        return response()->json($item, 201);
    }
}
)";

// "CRM" and "clients" lead to the Customer entity; the project name is the site name passed in,
// not anything from the prompt.
TEST(GenerateLaravelApp, CrmModuleWithItsThreeFiles) {
  auto p =
      ai::WavespeedClient().GenerateLaravelApp("site-1", "A CRM for my clients", lateEvening());
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->ProjectName, "site-1");
  EXPECT_EQ(p->Framework, "laravel");
  EXPECT_EQ(p->Summary,
            "AI Laravel Builder: Generated Eloquent Model, Migration schema, and REST Controller "
            "for 'Customer'.");
  // Paths use backslash separators. The migration stamp is the local time from lateEvening, not
  // the UTC one, which would still fall on the previous day.
  const std::vector<ai::GeneratedFile> want = {
      {"app\\Models\\Customer.php", "Eloquent Model", kCustomerModel},
      {"database\\migrations\\2026_03_05_000509_create_customers_table.php", "Database Migration",
       kCustomerMigration},
      {"app\\Http\\Controllers\\CustomerController.php", "Resource Controller",
       kCustomerController},
  };
  // GeneratedFile equality is compared in order, so the model, migration, controller sequence is
  // part of what is checked.
  EXPECT_EQ(p->Files, want);
}

TEST(GenerateLaravelApp, KeywordsPickTheEntityByFirstRow) {
  const struct {
    const char* prompt;
    const char* model;
    const char* table;
  } cases[] = {
      {"Build a hotel booking system with rooms", "Booking", "bookings"},
      {"stock of client orders", "Customer", "customers"},
      {"CUSTOMER portal", "Customer", "customers"},
      {"warehouse INVENTORY", "Product", "products"},
      {"school register", "Student", "students"},
      {"a hospital ward", "Patient", "patients"},
      {"", "Item", "items"},
      {"a todo list", "Item", "items"},
  };
  // One client serves every case, so any state a call left behind would show up in later cases.
  ai::WavespeedClient client;
  for (const auto& c : cases) {
    auto p = client.GenerateLaravelApp("x", c.prompt, lateEvening());
    ASSERT_TRUE(p) << p.error().message;
    const std::string model = c.model, table = c.table;
    ASSERT_EQ(p->Files.size(), 3u);
    EXPECT_EQ(p->Files[0].Path, "app\\Models\\" + model + ".php") << c.prompt;
    EXPECT_EQ(p->Files[1].Path,
              "database\\migrations\\2026_03_05_000509_create_" + table + "_table.php")
        << c.prompt;
    EXPECT_EQ(p->Files[2].Path, "app\\Http\\Controllers\\" + model + "Controller.php") << c.prompt;
    // Checks the entity inside the contents too, not just in the paths; e.g. "school register"
    // must yield "class Student extends Model".
    EXPECT_NE(p->Files[0].Content.find("class " + model + " extends Model"), std::string::npos);
    EXPECT_NE(p->Files[1].Content.find("Schema::create('" + table + "'"), std::string::npos);
    // For "Build a hotel booking system with rooms" this looks for "$bookings =
    // Booking::latest()->paginate(15);".
    EXPECT_NE(p->Files[2].Content.find("$" + table + " = " + model + "::latest()->paginate(15);"),
              std::string::npos)
        << p->Files[2].Content;
    EXPECT_NE(p->Files[2].Content.find("$item = " + model + "::create($validated);"),
              std::string::npos);
  }
}

// The stamp is the UTC time shifted by the offset, printed as date then six-digit time. Five hours
// west gives 18:59:59 on the same day. An offset of zero leaves 23:59:59. One hour east rolls past
// midnight into the next year.
TEST(GenerateLaravelApp, TimeStampIsLocalWithSixDigitTime) {
  domain::Time t;
  t.utc = sys_days{2025y / December / 31} + 23h + 59min + 59s;
  t.offset = -5h;
  EXPECT_EQ(ai::migrationTimeStamp(t), "2025_12_31_185959");
  t.offset = 0s;
  EXPECT_EQ(ai::migrationTimeStamp(t), "2025_12_31_235959");
  t.offset = 1h;
  EXPECT_EQ(ai::migrationTimeStamp(t), "2026_01_01_005959");
}

TEST(GenerateLaravelApp, FileJsonInFieldOrder) {
  EXPECT_EQ(domain::encodeCompact(ai::toJson(ai::GeneratedFile{"a\\b.php", "d", "<?php"})),
            "{\"path\":\"a\\\\b.php\",\"description\":\"d\",\"content\":\"\\u003c?php\"}\n");
}

// ---- review ----

const ai::CodeReviewIssue kDebugInProduction{
    "Critical",
    "APP_DEBUG is enabled in Production Environment",
    ".env",
    0,
    "Having APP_DEBUG=true in production exposes full stack traces and environment secrets to "
    "visitors.",
    "Set APP_DEBUG=false or change APP_ENV=local for development."};
const ai::CodeReviewIssue kEmptyKey{
    "Critical",
    "Laravel APP_KEY is Empty",
    ".env",
    0,
    "Cookies and user sessions cannot be encrypted without an application key.",
    "Run 'php artisan key:generate' to generate a 32-byte cipher key."};
const ai::CodeReviewIssue kDebugbar{
    "Warning",
    "Laravel Debugbar in main require block",
    "composer.json",
    0,
    "Debugbar should only be in require-dev to avoid memory overhead on live servers.",
    "Move barryvdh/laravel-debugbar to require-dev in composer.json."};

// The single entry returned when nothing is found; its file field is the reviewed directory itself
// rather than a file name.
ai::CodeReviewIssue healthy(const fs::path& dir) {
  return {"Info",
          "Codebase Health Check Passed",
          dir.string(),
          0,
          "No critical misconfigurations detected in environment and dependencies.",
          "Maintain regular Composer dependency audits with 'composer audit'."};
}

// Findings come in the order .env debug, .env key, composer.json. A lower-case setting raises
// nothing, so the keys are matched as written. A missing file raises nothing of its own.
TEST(ReviewProjectCode, FindingsInOrder) {
  const std::string kDebugbarInRequire = R"({"require":{"barryvdh/laravel-debugbar":"^3"}})";
  const struct {
    const char* what;
    const char* env;                        // nullptr: no .env
    const char* composer;                   // nullptr: no composer.json
    std::vector<ai::CodeReviewIssue> want;  // empty: the health check
  } cases[] = {
      {"all three",
       "APP_ENV=production\nAPP_DEBUG=true\nAPP_KEY=\n",
       kDebugbarInRequire.c_str(),
       {kDebugInProduction, kEmptyKey, kDebugbar}},
      {"debug in production",
       "APP_DEBUG=true\nAPP_ENV=production\nAPP_KEY=base64:x\n",
       nullptr,
       {kDebugInProduction}},
      {"debug locally", "APP_DEBUG=true\nAPP_ENV=local\n", nullptr, {}},
      {"lower-case setting", "app_debug=true\napp_env=production\n", nullptr, {}},
      {"key empty at the end of the file", "APP_NAME=x\nAPP_KEY=", nullptr, {kEmptyKey}},
      {"key empty before a line feed", "APP_KEY=\nAPP_NAME=x\n", nullptr, {kEmptyKey}},
      {"key only white space to the end", "APP_NAME=x\nAPP_KEY=  \n\t", nullptr, {kEmptyKey}},
      {"key empty before a Windows line end", "APP_KEY=\r\nAPP_NAME=x\r\n", nullptr, {}},
      {"key set", "APP_KEY=base64:abc\n", nullptr, {}},
      {"debugbar in require-dev",
       nullptr,
       R"({"require-dev":{"barryvdh/laravel-debugbar":"^3"}})",
       {}},
      {"debugbar in require beside some require-dev",
       nullptr,
       R"({"require":{"barryvdh/laravel-debugbar":"^3"},"require-dev":{}})",
       {}},
      {"debugbar in require", nullptr, kDebugbarInRequire.c_str(), {kDebugbar}},
      {"neither file", nullptr, nullptr, {}},
  };
  ai::WavespeedClient client;
  for (const auto& c : cases) {
    // A fresh directory per case, so files from one case never reach the next.
    tavrik::testing::TempDir dir("review");
    if (c.env) ASSERT_TRUE(files::writeFile(dir.path() / ".env", c.env));
    if (c.composer) ASSERT_TRUE(files::writeFile(dir.path() / "composer.json", c.composer));
    // An empty expectation stands for the health-check entry, which depends on this case's
    // directory path.
    auto want = c.want.empty() ? std::vector{healthy(dir.path())} : c.want;
    EXPECT_EQ(client.ReviewProjectCode(dir.path().string()), want) << c.what;
  }
}

// A Line of 0 leaves the "line" key out entirely; any other value is written as a number.
TEST(ReviewProjectCode, IssueJsonLeavesOutLineZero) {
  EXPECT_EQ(domain::encodeCompact(ai::toJson(kDebugbar)),
            R"({"severity":"Warning","title":"Laravel Debugbar in main require block",)"
            R"("file":"composer.json","description":"Debugbar should only be in require-dev to )"
            R"(avoid memory overhead on live servers.","fix":"Move barryvdh/laravel-debugbar to )"
            R"(require-dev in composer.json."})"
            "\n");
  ai::CodeReviewIssue withLine = kDebugbar;
  withLine.Line = 7;
  EXPECT_EQ(ai::toJson(withLine)["line"], 7);
}

}  // namespace
