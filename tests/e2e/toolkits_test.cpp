// Site toolkits against the real stack that tavrikd runs: a real Laravel application (Debian's
// Laravel 8 framework) migrated, seeded and reported on in MariaDB, and a WordPress site from
// Debian's package finished as a restaurant site through its own WordPress, then served by nginx
// and the PHP pool over HTTPS.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/files.hpp"
#include "support/daemon.hpp"
#include "support/laravel_app.hpp"
#include "support/sites.hpp"
#include "toolkits/laravel.hpp"
#include "toolkits/wordpress.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;
using tavrik::toolkits::LaravelToolkit;
using tavrik::toolkits::MigrationItem;

namespace {

// Everything the suite writes lives under this one temporary tree. SetUpTestSuite removes it
// first, so leftovers from an earlier run never reach the daemon.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-toolkits";
const fs::path kBase = kRoot / "base";
// Given to the daemon as CAROOT and to httpsGet, so the test's HTTPS requests check certificates
// against the same authority the daemon uses.
const fs::path kCARoot = kRoot / "ca";
// Root password for the MariaDB client. query hands it to mysqlQuery, which passes it through the
// child's environment.
constexpr char kPassword[] = "kwpz";
// Nothing listens there: WP-CLI cannot be had, as on a machine without internet.
constexpr char kNoWPCLI[] = "https://127.0.0.1:9/wp-cli.phar";

using Rows = std::vector<std::tuple<bool, std::string, std::string>>;
// Flattens migration items into (ran, name, batch) tuples, so whole lists compare with one
// EXPECT_EQ and print readably when they differ. An empty optional gives an empty list.
Rows rows(const std::optional<std::vector<MigrationItem>>& items) {
  Rows out;
  if (items)
    for (const auto& m : *items) out.emplace_back(m.Ran, m.Migration, m.Batch);
  return out;
}

std::string query(const std::string& sql) {
  return mysqlQuery(sql, kPassword).value_or("<failed>");
}

// One daemon serves every test in the suite. It is started once in SetUpTestSuite, shared through
// a static pointer, and stopped with SIGINT at the end. Each test makes its own database or site
// under a distinct name, so tests never share rows.
class ToolkitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Stops the whole suite early when the Debian Laravel framework is missing, since every
    // Laravel test lays its application over it.
    ASSERT_FALSE(debianLaravelAutoload().empty()) << "php-laravel-framework is not installed";
    fs::remove_all(kRoot);
    installBase(kBase);
    // WordPress is prepared from Debian's package before the daemon starts, because WP-CLI's
    // download is made unreachable just below.
    ASSERT_TRUE(cacheDebianWordPress(kRoot / "wp-src", kBase));
    ::setenv("TAVRIK_WPCLI_URL", kNoWPCLI, 1);
    // The daemon gets the same unreachable WP-CLI URL in its own environment, plus a Laravel
    // skeleton URL on the same dead port, so nothing falls back to a network fetch. The setenv
    // above covers toolkits that run inside the test process itself, such as the WordPress
    // toolkit.
    daemon_ = new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                                 {"TAVRIK_WPCLI_URL", kNoWPCLI},
                                 {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/l.zip"}});
    // Allows up to 240 seconds for the stack to come up. WaitReady also gives up at once if the
    // daemon exits, and the daemon's log is printed either way.
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
  }
  static void TearDownTestSuite() {
    // SIGINT asks for an orderly shutdown. Exit code 0 confirms it, and otherwise the log is
    // printed.
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }

  // A Laravel application over its own new database.
  static fs::path laravelApp(const std::string& name) {
    // An empty result means the CREATE succeeded and printed nothing. The name serves as both the
    // database and the app directory, so each test must pass a unique one.
    EXPECT_EQ(query("CREATE DATABASE `" + name + "`"), "");
    fs::path site = kRoot / "apps" / name;
    // Points the application's database settings at the database just created.
    EXPECT_TRUE(layLaravelApp(site, {.database = name}));
    return site;
  }

  // Declared static inline so the static suite hooks and every test see the one instance.
  static inline Daemon* daemon_ = nullptr;
  // Each test gets a fresh toolkit over the same base directory the daemon runs from.
  LaravelToolkit lv_{kBase.string()};
};

// Takes one app through three states and checks GetMigrations against artisan's own output in
// each: no migrations table, an installed table with nothing run, and migrated plus one new
// pending migration.
TEST_F(ToolkitsTest, MigrationStatusOfARealArtisanBeforeAndAfterMigrate) {
  const fs::path site = laravelApp("lvstatus");
  const std::string users = "2014_10_12_000000_create_users_table";
  const std::string jobs = "2019_08_19_000000_create_failed_jobs_table";

  // Before anything ran, Laravel has no migration table: its message is no row.
  auto fresh = lv_.GetMigrations(site.string());
  // With no migrations table, GetMigrations must fail rather than report an empty list.
  ASSERT_FALSE(fresh) << ::testing::PrintToString(rows(*fresh));
  // The error carries artisan's exit status followed by Laravel's own text, so the two parts are
  // checked separately.
  EXPECT_TRUE(fresh.error().message.starts_with("artisan migrate:status failed (exit status 1): "))
      << fresh.error().message;
  EXPECT_NE(fresh.error().message.find("Migration table not found."), std::string::npos)
      << fresh.error().message;
  // Raw artisan prints the same message, which shows it comes from Laravel itself.
  auto raw = lv_.RunArtisan(site.string(), "migrate:status");
  EXPECT_NE(raw.output.find("Migration table not found."), std::string::npos) << raw.output;

  // migrate:install creates only the migrations table, so both shipped migrations now read as
  // pending with an empty batch.
  auto install = lv_.RunArtisan(site.string(), "migrate:install");
  ASSERT_TRUE(install.status) << install.output;
  auto pending = lv_.GetMigrations(site.string());
  ASSERT_TRUE(pending) << pending.error().message;
  EXPECT_EQ(rows(*pending), (Rows{{false, users, ""}, {false, jobs, ""}}));

  // --force and --no-interaction keep artisan from prompting. This run puts both migrations in
  // batch 1.
  auto migrate = lv_.RunArtisan(site.string(), "migrate --force --no-interaction");
  ASSERT_TRUE(migrate.status) << migrate.output;
  // A migration added after migrating stays pending and is listed after the two that ran.
  ASSERT_TRUE(addMigration(site, "2024_01_01_000000", "posts"));
  auto mixed = lv_.GetMigrations(site.string());
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(rows(*mixed), (Rows{{true, users, "1"},
                                {true, jobs, "1"},
                                {false, "2024_01_01_000000_create_posts_table", ""}}));
  // The rows are Laravel 8's table, which the plain word rule alone would misread.
  raw = lv_.RunArtisan(site.string(), "migrate:status");
  // Laravel 8 prints a bordered table with Yes/No cells. This check pins that layout, which
  // GetMigrations parsed correctly above.
  EXPECT_NE(raw.output.find("| Yes  | " + users), std::string::npos) << raw.output;
}

// BootstrapNiche on an app that has a kit seeder: composer.json gains the seeders namespace, the
// autoloader is regenerated, and the database ends migrated and seeded.
TEST_F(ToolkitsTest, LaravelKitBootstrapMigratesAndSeedsTheRealDatabase) {
  const fs::path site = laravelApp("lvkit");
  // The seeder's user row is the one read back from lvkit.users below.
  ASSERT_TRUE(writeKitSeeder(site));
  auto st = lv_.BootstrapNiche(site.string());
  ASSERT_TRUE(st) << st.error().message;

  // composer dump-autoload ran for real and kept the application loadable with the seeders.
  const std::string composer = tavrik::files::readFile(site / "composer.json").value_or("");
  // The exact indentation and order show composer.json was rewritten with the Database\Seeders
  // mapping placed after App in psr-4.
  EXPECT_NE(composer.find("\n        \"psr-4\": {\n            \"App\\\\\": \"app/\",\n"
                          "            \"Database\\\\Seeders\\\\\": \"database/seeders/\"\n"),
            std::string::npos)
      << composer;
  // The generated psr-4 map shows dump-autoload actually ran.
  EXPECT_TRUE(fs::exists(site / "vendor" / "composer" / "autoload_psr4.php"));

  EXPECT_EQ(query("SELECT name, email FROM lvkit.users"), "Kit Owner\towner@kit.test\n");
  // Two rows, for the two migrations the app ships and nothing more.
  EXPECT_EQ(query("SELECT COUNT(*) FROM lvkit.migrations"), "2\n");
  const std::string log =
      tavrik::files::readFile(site / "storage" / "logs" / "niche-bootstrap.log").value_or("");
  EXPECT_NE(log.find("2014_10_12_000000_create_users_table"), std::string::npos) << log;
  // A successful seed leaves no error line in the bootstrap log.
  EXPECT_EQ(log.find("[seed err]"), std::string::npos) << log;
}

// A seeder that fails does not fail the bootstrap. Its output and exit status end the log, and no
// user is inserted.
TEST_F(ToolkitsTest, AFailingKitSeederIsLoggedAndTheBootstrapSucceeds) {
  const fs::path site = laravelApp("lvfail");
  ASSERT_TRUE(writeKitSeeder(site, /*fail=*/true));
  auto st = lv_.BootstrapNiche(site.string());
  ASSERT_TRUE(st) << st.error().message;
  const std::string log =
      tavrik::files::readFile(site / "storage" / "logs" / "niche-bootstrap.log").value_or("");
  // The seeder's output is logged under a "[seed] " prefix on its own line.
  EXPECT_NE(log.find("\n[seed] "), std::string::npos) << log;
  EXPECT_NE(log.find("kit seeding failed on purpose"), std::string::npos) << log;
  // The log must end with the error status line, so nothing was logged after the failed seed.
  EXPECT_TRUE(log.ends_with("\n[seed err] exit status 1\n")) << log;
  // The count query itself succeeds, so migrations created the table before the seeder failed,
  // leaving it empty.
  EXPECT_EQ(query("SELECT COUNT(*) FROM lvfail.users"), "0\n");
}

// Creates a WordPress site through the API, gives it a minimal theme, and finishes it as a
// restaurant through WordPress itself. It then checks pages over HTTPS and the options, users and
// pages in the database.
TEST_F(ToolkitsTest, RestaurantSiteIsFinishedThroughItsOwnWordPress) {
  ApiAnswer created = apiCall("POST", "/api/sites", R"({"name":"bistro","framework":"wordpress"})");
  ASSERT_EQ(created.status, 200) << created.body.dump();
  // The daemon chooses the site path, and the test reads it back from the answer.
  const fs::path site = created.body["site"]["path"].get<std::string>();
  // The theme the marketplace lays down, reduced to what shows a page's title and content.
  const fs::path theme = site / "wp-content" / "themes" / "tavrik-restaurant";
  fs::create_directories(theme);
  // WordPress takes the theme's name from this header comment.
  ASSERT_TRUE(
      tavrik::files::writeFile(theme / "style.css", "/*\nTheme Name: Tavrik Restaurant\n*/\n"));
  // Holds only the loop, the entry title and the restaurant body class, which are exactly what the
  // page checks below look for.
  ASSERT_TRUE(tavrik::files::writeFile(
      theme / "index.php",
      "<!DOCTYPE html><html><body class=\"restaurant\">\n<?php while (have_posts()) : the_post(); "
      "?>\n<h1 class=\"entry-title\"><?php the_title(); ?></h1>\n<?php the_content(); ?>\n<?php "
      "endwhile; ?>\n</body></html>\n"));

  auto wp = tavrik::toolkits::NewWordPressToolkit(kBase.string());
  auto st = wp.BootstrapNiche(site.string(), "wp-restaurant", "bistro", "http://bistro.test");
  ASSERT_TRUE(st) << st.error().message;

  int status = 0;
  // /menu/ resolves only with pretty permalinks set, which the options query below confirms as
  // /%postname%/.
  std::string menu = httpsGet(kCARoot, "bistro.test", "/menu/", &status);
  EXPECT_EQ(status, 200) << menu.substr(0, 2000);
  EXPECT_NE(menu.find("<h1 class=\"entry-title\">The Menu</h1>"), std::string::npos)
      << menu.substr(0, 2000);
  // Menu content the niche wrote into the page body.
  EXPECT_NE(menu.find("<strong>Truffle Risotto</strong>"), std::string::npos);
  EXPECT_NE(menu.find("<body class=\"restaurant\">"), std::string::npos);

  // The root serves the Home page, so a static page is set as the front page.
  std::string front = httpsGet(kCARoot, "bistro.test", "/", &status);
  EXPECT_EQ(status, 200) << front.substr(0, 2000);
  EXPECT_NE(front.find("<h1 class=\"entry-title\">Home</h1>"), std::string::npos)
      << front.substr(0, 2000);

  // Rows come out ordered by option name: permalink_structure, show_on_front, template.
  EXPECT_EQ(query("SELECT option_value FROM bistro.wp_options WHERE option_name IN "
                  "('permalink_structure', 'show_on_front', 'template') ORDER BY option_name"),
            "/%postname%/\npage\ntavrik-restaurant\n");
  // page_on_front holds the ID of the page whose slug is home.
  EXPECT_EQ(query("SELECT p.post_name FROM bistro.wp_posts p JOIN bistro.wp_options o ON "
                  "o.option_name = 'page_on_front' AND o.option_value = p.ID"),
            "home\n");
  // Exactly one user, the administrator created by the first run.
  EXPECT_EQ(query("SELECT user_login, user_email FROM bistro.wp_users"),
            "admin\tadmin@bistro.test\n");
  // The niche's five published pages in creation order, leaving out WordPress's sample page.
  EXPECT_EQ(query("SELECT post_name FROM bistro.wp_posts WHERE post_type = 'page' AND "
                  "post_status = 'publish' AND post_name <> 'sample-page' ORDER BY ID"),
            "menu\nbook-a-table\nabout\ncontact\nhome\n");

  // A second run finds WordPress installed and keeps its administrator.
  ASSERT_TRUE(wp.BootstrapNiche(site.string(), "wp-restaurant", "other", "http://x.test"));
  // Still the first administrator and address, so the second run's other name and URL did not
  // reinstall anything.
  EXPECT_EQ(query("SELECT user_login, user_email FROM bistro.wp_users"),
            "admin\tadmin@bistro.test\n");
}

// Runs the env and migration routes through the API for a custom site with a Laravel app laid in.
// It covers reading .env, saving it, rejecting bad methods and bodies, and looking up migrations
// by site but not by filesystem path.
TEST_F(ToolkitsTest, SiteActionsReadAndSaveEnvAndReportMigrations) {
  ApiAnswer created = apiCall("POST", "/api/sites", R"({"name":"lvroute","framework":"custom"})");
  ASSERT_EQ(created.status, 200) << created.body.dump();
  const std::string id = created.body["site"]["id"];
  const fs::path site = created.body["site"]["path"].get<std::string>();
  ASSERT_TRUE(layLaravelApp(site, {.database = "lvroute"}));

  ApiAnswer env = apiCall("GET", "/api/sites/env?id=lvroute");
  ASSERT_EQ(env.status, 200) << env.body.dump();
  // Each variable carries a category and a secret flag besides its key and value.
  EXPECT_EQ(env.body["variables"][0],
            json::parse(R"({"key":"APP_NAME","value":"Fixture","category":"Application",
                            "is_secret":false})"));
  // APP_NAME appears twice and the later value is the one saved. The entry with an empty key is
  // dropped.
  ApiAnswer saved = apiCall("POST", "/api/sites/env",
                            json{{"id", id},
                                 {"variables",
                                  {{{"key", "APP_NAME"}, {"value", "First"}},
                                   {{"key", "APP_NAME"}, {"value", "Route Shop"}},
                                   {{"key", ""}, {"value", "dropped"}}}}}
                                .dump());
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(saved.body, json::parse(R"({"ok":true})"));
  const std::string text = tavrik::files::readFile(site / ".env").value_or("");
  // The saved value is written quoted, and the following APP_ENV line is left in place.
  EXPECT_TRUE(text.starts_with("APP_NAME=\"Route Shop\"\nAPP_ENV=local\n")) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  // PUT is refused with 405.
  EXPECT_EQ(apiCall("PUT", "/api/sites/env?id=lvroute").status, 405);
  // A body that is not JSON gets 400, with the parser's message after the fixed prefix.
  ApiAnswer badBody = apiCall("POST", "/api/sites/env", "not json");
  EXPECT_EQ(badBody.status, 400);
  EXPECT_TRUE(badBody.body["error"].get<std::string>().starts_with("invalid JSON body: "));

  ASSERT_TRUE(lv_.RunArtisan(site.string(), "migrate:install").status);
  // site_path here takes the site's id from the creation answer.
  ApiAnswer pending = apiCall("GET", "/api/sites/laravel-migrations?site_path=" + id);
  ASSERT_EQ(pending.status, 200) << pending.body.dump();
  EXPECT_EQ(pending.body, json::parse(R"({"migrations":[
      {"name":"2014_10_12_000000_create_users_table","status":"pending"},
      {"name":"2019_08_19_000000_create_failed_jobs_table","status":"pending"}]})"));
  ASSERT_TRUE(lv_.RunArtisan(site.string(), "migrate --force").status);
  // POST answers just like GET. The migrations were run by artisan just above.
  ApiAnswer done = apiCall("POST", "/api/sites/laravel-migrations?site_path=lvroute");
  ASSERT_EQ(done.status, 200) << done.body.dump();
  EXPECT_EQ(done.body, json::parse(R"({"migrations":[
      {"name":"2014_10_12_000000_create_users_table","status":"done"},
      {"name":"2019_08_19_000000_create_failed_jobs_table","status":"done"}]})"));
  // A filesystem path is not accepted as site_path: the answer is 400 with the path quoted in the
  // message.
  ApiAnswer byPath = apiCall("GET", "/api/sites/laravel-migrations?site_path=" + site.string());
  EXPECT_EQ(byPath.status, 400);
  EXPECT_EQ(byPath.body["error"], "site '" + site.string() + "' not found");

  // A site without plugins answers null.
  ApiAnswer plugins = apiCall("GET", "/api/sites/wp-plugins?site_path=lvroute");
  // A site with no plugins answers plugins as null, not as an empty list.
  ASSERT_EQ(plugins.status, 200) << plugins.body.dump();
  EXPECT_EQ(plugins.body, json::parse(R"({"plugins":null})"));
}

}  // namespace
