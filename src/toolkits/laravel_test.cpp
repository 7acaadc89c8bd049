/*
 * Tests the parsing of migrate:status text and drives LaravelToolkit against a fake PHP. The
 * fixture writes a shell script at base/php/php that appends its arguments to $CALLS and its PATH,
 * PHPRC and working directory to $CALLS.env. It then acts according to its second argument, which
 * is the artisan command or Composer's subcommand. Environment variables set by each test choose
 * what the script prints and its exit codes. A missing calls file, read as "<unreadable>", shows
 * that no child ran.
 */
#include "toolkits/laravel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::toolkits {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A missing or unreadable file reads as the marker text "<unreadable>", so tests can assert that
// something was never written.
std::string read(const fs::path& p) { return files::readFile(p).value_or("<unreadable>"); }
// Creates parent directories first. The mode defaults to 0644; 0755 makes the fake php and artisan
// executable. The ASSERT only returns from this helper, not from the test that called it.
void write(const fs::path& p, const std::string& s, unsigned mode = 0644) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(files::writeFile(p, s, fs::perms(mode)));
}

using Rows = std::vector<std::tuple<bool, std::string, std::string>>;
// Converts items to tuples so EXPECT_EQ can compare whole lists and print the difference.
Rows rows(const std::vector<MigrationItem>& items) {
  Rows out;
  for (const auto& m : items) out.emplace_back(m.Ran, m.Migration, m.Batch);
  return out;
}

// What "artisan migrate:status" printed in Laravel 8 (the table) and in Laravel 10 (dotted
// lines), both with a mix of run and pending migrations.
constexpr char kLaravel8Status[] =
    "+------+------------------------------------------------+-------+\n"
    "| Ran? | Migration                                      | Batch |\n"
    "+------+------------------------------------------------+-------+\n"
    "| Yes  | 2014_10_12_000000_create_users_table           | 1     |\n"
    "| Yes  | 2019_08_19_000000_create_failed_jobs_table     | 2     |\n"
    "| No   | 2024_01_01_000000_create_posts_table           |       |\n"
    "+------+------------------------------------------------+-------+\n";
// The leading and trailing spaces and the blank lines check that lines are trimmed and that the
// header is not taken for a row.
constexpr char kLaravel10Status[] =
    "\n"
    "  Migration name .............................................................. Batch / "
    "Status  \n"
    "  2014_10_12_000000_create_users_table ............................................. [1] "
    "Ran  \n"
    "  2019_08_19_000000_create_failed_jobs_table ....................................... [2] "
    "Ran  \n"
    "  2024_01_01_000000_create_posts_table ............................................. "
    "Pending  \n"
    "\n";

// Each case pairs printed text with the exact rows expected. An empty list means every line,
// including pipe-less words, errors and Laravel's messages, must be rejected.
TEST(MigrationStatusTest, ParsesEveryForm) {
  const Rows mixed = {{true, "2014_10_12_000000_create_users_table", "1"},
                      {true, "2019_08_19_000000_create_failed_jobs_table", "2"},
                      {false, "2024_01_01_000000_create_posts_table", ""}};
  struct Case {
    const char* name;
    std::string output;
    Rows want;
  };
  const std::vector<Case> cases = {
      {"Laravel 8 table", kLaravel8Status, mixed},
      {"Laravel 10 dotted lines", kLaravel10Status, mixed},
      {"notices around Laravel's rows are not rows",
       std::string("Deprecated: Return type of Foo::bar() in /x.php on line 3\n") +
           kLaravel10Status + "PHP Warning:  something odd\n",
       mixed},
      {"plain words are no rows", "Ran? Migration Batch\nYes m1 1\nNo m2\nRan m4\nlonely\n\n", {}},
      {"a refused connection is no rows",
       "\n   Illuminate\\Database\\QueryException \n\n  SQLSTATE[HY000] [1045] Access denied for "
       "user "
       "'root'@'localhost' (using password: YES) (Connection: mysql, SQL: select * from "
       "information_schema.tables)\n\n  at vendor/laravel/framework/src/Illuminate/Database/"
       "Connection.php:822\n    818▕ $this->getName(), $query, $this->prepareBindings($bindings), "
       "$e\n",
       {}},
      {"PHP without the packages is no rows",
       "PHP Warning:  require(/srv/shop/vendor/autoload.php): Failed to open stream: No such file "
       "or directory in /srv/shop/artisan on line 18\n",
       {}},
      {"messages of Laravel are no rows",
       "Migration table not found.\n  ERROR  Migration table not found.  \nNo migrations found\n"
       "   INFO  No migrations found.  \n",
       {}},
  };
  // The case name is attached to each failure so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(rows(parseMigrationStatus(c.output)), c.want) << c.name;
}

// A base directory whose php/php is a shell script standing in for PHP: it records its
// arguments and environment, and plays artisan and composer as the test's variables say.
class LaravelToolkitTest : public ::testing::Test {
 protected:
  // Artisan calls arrive as "artisan-path command ..." and Composer calls as "composer.phar
  // dump-autoload ...", so $2 is always the step. Each exit code defaults to 0 through ${VAR:-0}.
  void SetUp() override {
    write(base_ / "php" / "php",
          "#!/bin/sh\n"
          "echo \"$*\" >> \"$CALLS\"\n"
          "echo \"PATH=$PATH PHPRC=$PHPRC PWD=$(pwd)\" >> \"$CALLS.env\"\n"
          "case \"$2\" in\n"
          "  migrate:status) printf '%s' \"$STATUS_OUT\"; exit ${STATUS_EXIT:-0} ;;\n"
          "  migrate) echo 'Migrated: 2014_create_users'; exit ${MIGRATE_EXIT:-0} ;;\n"
          "  db:seed) echo 'Seeding: KitSeeder'; exit ${SEED_EXIT:-0} ;;\n"
          "  dump-autoload) exit ${COMPOSER_EXIT:-0} ;;\n"
          "esac\n",
          0755);
    // The expected calls show this path passed as PHP's first argument for Composer runs.
    write(base_ / "bin" / "composer.phar", "phar");
    write(site_ / "artisan", "<?php\n", 0755);
    ::setenv("CALLS", (tmp_.path() / "calls").c_str(), 1);
    // The environment is shared by the whole process, so this clears the variables that an earlier
    // test set.
    for (const char* v :
         {"STATUS_OUT", "STATUS_EXIT", "MIGRATE_EXIT", "SEED_EXIT", "COMPOSER_EXIT"})
      ::unsetenv(v);
  }
  std::string calls() { return read(tmp_.path() / "calls"); }

  // Members are initialized in declaration order, so tmp_ must come before base_ and site_, and
  // tk_ must come after base_.
  TempDir tmp_{"lvtk"};
  fs::path base_ = tmp_.path() / "base";
  fs::path site_ = tmp_.path() / "site";
  LaravelToolkit tk_{base_.string()};
};

TEST_F(LaravelToolkitTest, RunArtisanSplitsWordsAndPutsTheStackFirstOnPath) {
  // The extra spaces and the tab check that words() collapses white space.
  RunOutput r = tk_.RunArtisan(site_.string(), "  migrate   --force\t--no-interaction ");
  ASSERT_TRUE(r.status) << r.status.error().message;
  EXPECT_EQ(r.output, "Migrated: 2014_create_users\n");
  EXPECT_EQ(calls(), (site_ / "artisan").string() + " migrate --force --no-interaction\n");
  const std::string env = read(tmp_.path() / "calls.env");
  // PATH must start with the stack's php directory and then its bin directory. PHPRC and the
  // working directory are checked in the same recorded line.
  EXPECT_TRUE(
      env.starts_with("PATH=" + (base_ / "php").string() + ":" + (base_ / "bin").string() + ":"))
      << env;
  EXPECT_NE(env.find(" PHPRC=" + (base_ / "php").string() + " PWD=" + site_.string()),
            std::string::npos)
      << env;
}

TEST_F(LaravelToolkitTest, WithoutArtisanNothingRuns) {
  fs::remove(site_ / "artisan");
  RunOutput r = tk_.RunArtisan(site_.string(), "migrate");
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message, "artisan file not found in " + site_.string());
  // GetMigrations passes RunArtisan's error through unchanged, because nothing was printed.
  auto m = tk_.GetMigrations(site_.string());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message, "artisan file not found in " + site_.string());
  EXPECT_EQ(calls(), "<unreadable>");
}

// What artisan printed besides Laravel's rows and messages is its answer, never rows: a refused
// database login, PHP without the packages, anything else.
TEST_F(LaravelToolkitTest, GetMigrationsAnswersArtisansTextWhenItPrintsNoRows) {
  // A database login error and a PHP warning are not Laravel notices, so they must appear in the
  // error text instead of being read as rows.
  const std::string refused =
      "SQLSTATE[HY000] [1045] Access denied for user 'root'@'localhost' (using password: YES)\n"
      "  at vendor/laravel/framework/src/Illuminate/Database/Connection.php:822";
  const std::string noVendor =
      "PHP Warning:  require(/srv/shop/vendor/autoload.php): Failed to open stream in "
      "/srv/shop/artisan on line 18";
  struct Case {
    std::string out, exit;
    std::string error;  // empty: no rows and no error
  } cases[] = {
      {refused + "\n", "1", "artisan migrate:status failed (exit status 1): " + refused},
      {noVendor + "\n", "255", "artisan migrate:status failed (exit status 255): " + noVendor},
      {refused + "\n", "0", "artisan migrate:status printed no migrations: " + refused},
      {"Deprecated: something\n   INFO  No migrations found.  \n", "0", ""},
      {"\n", "0", ""},
  };
  for (const auto& c : cases) {
    ::setenv("STATUS_OUT", c.out.c_str(), 1);
    ::setenv("STATUS_EXIT", c.exit.c_str(), 1);
    auto m = tk_.GetMigrations(site_.string());
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.out << m.error().message;
      EXPECT_FALSE(m->has_value()) << c.out;
    } else {
      ASSERT_FALSE(m) << c.out;
      EXPECT_EQ(m.error().message, c.error);
    }
  }
}

TEST_F(LaravelToolkitTest, GetMigrationsKeepsRowsOfAFailedRunAndOtherwiseItsError) {
  ::setenv("STATUS_OUT", kLaravel8Status, 1);
  ::setenv("STATUS_EXIT", "1", 1);
  // The Laravel 8 table with exit 1 still gives its three rows.
  auto rowsOfFailure = tk_.GetMigrations(site_.string());
  ASSERT_TRUE(rowsOfFailure) << rowsOfFailure.error().message;
  ASSERT_TRUE(rowsOfFailure->has_value());
  EXPECT_EQ((*rowsOfFailure)->size(), 3u);

  ::setenv("STATUS_OUT", "Migration table not found.\n", 1);
  // The same notice that would be accepted after a successful run becomes part of the error here,
  // because the run failed.
  auto failure = tk_.GetMigrations(site_.string());
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error().message,
            "artisan migrate:status failed (exit status 1): Migration table not found.");

  ::setenv("STATUS_OUT", "", 1);
  // Empty output from a failed run leaves only the bare "exit status 1".
  auto silent = tk_.GetMigrations(site_.string());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "exit status 1");

  ::setenv("STATUS_EXIT", "0", 1);
  ::setenv("STATUS_OUT", "No migrations found\n", 1);
  auto none = tk_.GetMigrations(site_.string());
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
}

TEST_F(LaravelToolkitTest, SeederMappingIsAddedOnceWithSortedKeysAndFourSpaces) {
  struct Case {
    const char* name;
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"no autoload", R"({"name":"a/b","require":{"php":"^8.2"}})",
       "{\n    \"autoload\": {\n        \"psr-4\": {\n            \"Database\\\\Seeders\\\\\": "
       "\"database/seeders/\"\n        }\n    },\n    \"name\": \"a/b\",\n    \"require\": {\n"
       "        \"php\": \"^8.2\"\n    }\n}"},
      {"an existing mapping stays", R"({"z":1,"autoload":{"psr-4":{"Database\\Seeders\\":"x/"}}})",
       "{\n    \"autoload\": {\n        \"psr-4\": {\n            \"Database\\\\Seeders\\\\\": "
       "\"x/\"\n        }\n    },\n    \"z\": 1\n}"},
      {"autoload of the wrong type is replaced; <>& escaped",
       R"({"autoload":[1],"description":"<a> & b"})",
       "{\n    \"autoload\": {\n        \"psr-4\": {\n            \"Database\\\\Seeders\\\\\": "
       "\"database/seeders/\"\n        }\n    },\n    \"description\": \"\\u003ca\\u003e \\u0026 "
       "b\"\n}"},
  };
  for (const auto& c : cases) {
    write(site_ / "composer.json", c.before);
    ASSERT_TRUE(LaravelToolkit::ensureSeederAutoload(site_.string())) << c.name;
    EXPECT_EQ(read(site_ / "composer.json"), c.after) << c.name;
  }
}

TEST_F(LaravelToolkitTest, SeederMappingFailures) {
  // Without composer.json, the error is the one files::readFile reports.
  auto missing = LaravelToolkit::ensureSeederAutoload(site_.string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + (site_ / "composer.json").string() + ": no such file or directory");
  // Both a JSON array and invalid text are rejected, and the file must keep its old content.
  for (const char* text : {"[1, 2]", "{not json"}) {
    write(site_ / "composer.json", text);
    EXPECT_FALSE(LaravelToolkit::ensureSeederAutoload(site_.string())) << text;
    EXPECT_EQ(read(site_ / "composer.json"), text);
  }
}

TEST_F(LaravelToolkitTest, BootstrapMigratesSeedsAndLogs) {
  write(site_ / "vendor" / "autoload.php", "<?php\n");
  write(site_ / "composer.json", "{}");
  std::vector<std::string> steps;
  // The report lambda also checks that every step comes with a message for a person.
  ASSERT_TRUE(tk_.BootstrapNiche(site_.string(), nullptr,
                                 [&](const std::string& stage, const std::string& message) {
                                   EXPECT_FALSE(message.empty()) << stage;
                                   steps.push_back(stage);
                                 }));
  // There is no "packages" step because vendor/autoload.php already existed at the first look.
  EXPECT_EQ(steps, (std::vector<std::string>{"migrate", "seed"})) << "the packages were there";
  const std::string artisan = (site_ / "artisan").string();
  // The order is fixed: dump-autoload, then migrate, then the seeder.
  EXPECT_EQ(calls(),
            (base_ / "bin" / "composer.phar").string() + " dump-autoload --no-interaction\n" +
                artisan + " migrate --force --no-interaction\n" + artisan +
                " db:seed --class=Database\\Seeders\\KitSeeder --force --no-interaction\n");
  EXPECT_EQ(read(site_ / "storage" / "logs" / "niche-bootstrap.log"),
            "Migrated: 2014_create_users\n\nSeeding: KitSeeder\n\n");
  EXPECT_NE(read(site_ / "composer.json").find("database/seeders/"), std::string::npos);
}

TEST_F(LaravelToolkitTest, AFailedSeedingIsLoggedAndIsNoError) {
  write(site_ / "vendor" / "autoload.php", "<?php\n");
  write(site_ / "composer.json", "{}");
  ::setenv("SEED_EXIT", "3", 1);
  // A seed exit of 3 still counts as success; only the log shows it.
  ASSERT_TRUE(tk_.BootstrapNiche(site_.string()));
  EXPECT_EQ(
      read(site_ / "storage" / "logs" / "niche-bootstrap.log"),
      "Migrated: 2014_create_users\n\n[seed] Seeding: KitSeeder\n\n[seed err] exit status 3\n");
}

TEST_F(LaravelToolkitTest, BootstrapStopsAtTheFirstFailingStep) {
  struct Case {
    const char* name;
    bool vendor;
    std::string composerJson;
    const char* failVar;
    std::string want;
  };
  // Each failure variable makes its step exit with 2, which is where "exit status 2" comes from.
  const std::vector<Case> cases = {
      {"no packages", false, "{}", nullptr,
       "vendor/autoload.php not present after 6m (composer install may have failed)"},
      {"composer.json broken", true, "[]", nullptr,
       "ensure seeder autoload: parse " + (site_ / "composer.json").string() +
           ": not a JSON object"},
      {"dump-autoload fails", true, "{}", "COMPOSER_EXIT", "composer dump-autoload: exit status 2"},
      {"migrate fails", true, "{}", "MIGRATE_EXIT", "artisan migrate: exit status 2"},
  };
  // A 30 ms limit with 10 ms looks makes the "no packages" case end quickly, while the message
  // text stays the same.
  tk_.setVendorWait(std::chrono::milliseconds(30), std::chrono::milliseconds(10));
  for (const auto& c : cases) {
    // vendor is removed and then written again per case, so only the "no packages" case has to
    // wait.
    fs::remove_all(site_ / "vendor");
    if (c.vendor) write(site_ / "vendor" / "autoload.php", "<?php\n");
    write(site_ / "composer.json", c.composerJson);
    if (c.failVar) ::setenv(c.failVar, "2", 1);
    auto st = tk_.BootstrapNiche(site_.string());
    // The variable is unset right away so the next case's steps succeed.
    if (c.failVar) ::unsetenv(c.failVar);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.want) << c.name;
    // The failure is the log's last line; the migration's output comes before it.
    const std::string log = read(site_ / "storage" / "logs" / "niche-bootstrap.log");
    EXPECT_TRUE(log.ends_with("[bootstrap err] " + c.want + "\n")) << c.name << ": " << log;
    // Only a failed migration puts step output into the log before the error line.
    if (c.failVar && std::string_view(c.failVar) == "MIGRATE_EXIT")
      EXPECT_TRUE(log.starts_with("Migrated: 2014_create_users\n")) << log;
    // storage is removed so each case's log starts empty.
    fs::remove_all(site_ / "storage");
  }
}

// While it waits for the packages the log says so; a site deleted meanwhile, or a server that
// stops, ends the wait at the next look and leaves no log in a folder that is gone.
TEST_F(LaravelToolkitTest, BootstrapWaitsVisiblyAndStopsWhenTold) {
  // A one-minute limit makes sure the stop comes from keepGoing, not from the deadline.
  tk_.setVendorWait(std::chrono::minutes(1), std::chrono::milliseconds(10));
  write(site_ / "composer.json", "{}");
  int looks = 0;
  auto st = tk_.BootstrapNiche(site_.string(), [&] {
    // At the third look, the waiting line written at the first look is checked. The site is then
    // deleted, so the stop has no folder to log into.
    if (++looks == 3) {
      EXPECT_EQ(read(site_ / "storage" / "logs" / "niche-bootstrap.log"),
                "[bootstrap] waiting for the packages (vendor/autoload.php)\n");
      fs::remove_all(site_);
      return false;
    }
    return true;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "stopped before the packages arrived");
  // keepGoing is asked once per look, and the third answer ends the wait.
  EXPECT_EQ(looks, 3);
  EXPECT_FALSE(fs::exists(site_));
  EXPECT_EQ(calls(), "<unreadable>");  // neither Composer nor artisan ran
}

}  // namespace
}  // namespace tavrik::toolkits
