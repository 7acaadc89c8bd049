// The tavrik client as a user runs it, against tavrikd and the real stack: a site created with its
// progress shown to 100 %, listed as a table and as JSON, a Laravel site (Debian's Laravel 8
// framework) whose wrong database password db:sync fixes so its page connects, the PHP pools
// restarted with new processes, removal of everything creation made, wrong usage, and the
// message when no server runs.

#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/files.hpp"
#include "platform/process.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/laravel_app.hpp"
#include "support/laravel_web.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// Every path of the suite lies under this temp folder, which SetUpTestSuite removes first, so a
// rerun starts from nothing.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-cli";
const fs::path kBase = kRoot / "base";
// Passed to the daemon as CAROOT; httpsGet uses the same folder to verify the site's certificate.
const fs::path kCARoot = kRoot / "ca";

// code stays -1 when the client could not be run at all, and err then holds runCommand's error
// message.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the built tavrik client with args, feeding input to its standard input for prompts such as
// rm's confirmation; the ten-minute timeout leaves room for site creation.
Outcome cli(std::vector<std::string> args, std::string input = "") {
  tavrik::platform::Command cmd{fs::path(TAVRIK_BINARY_DIR) / "cmd" / "tavrik" / "tavrik",
                                std::move(args)};
  cmd.input = std::move(input);
  cmd.timeout = std::chrono::minutes(10);
  auto r = tavrik::platform::runCommand(cmd);
  if (!r) return {-1, "", r.error().message};
  return {r->exitCode, r->out, r->err};
}

// Splits on newlines without keeping them, and a trailing newline adds no empty last line, so
// "a\nb\n" gives two lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A domain counts as listed when a space or a tab comes right before it, as it does after the
// address on a hosts line.
bool hostsLists(const std::string& domain) {
  return readText("/etc/hosts").find(" " + domain) != std::string::npos ||
         readText("/etc/hosts").find("\t" + domain) != std::string::npos;
}

// The pid that /api/services reports for the service whose id is php83, or 0 when no such service
// is listed.
int poolPid() {
  const json services = json::parse(apiGet("/api/services"));
  for (const auto& s : services["services"])
    if (s["id"] == "php83") return s["pid"].get<int>();
  return 0;
}

}  // namespace

// Runs before the suite below starts its server.
TEST(CliWithoutServer, SaysTheServerIsNotRunningAndHowToStartIt) {
  // No tavrikd has been started yet, so the client finds nothing answering and must exit 1, with
  // the whole message on stderr and nothing on stdout.
  Outcome r = cli({"sites"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "tavrik: Tavrik Server is not running (nothing answers on http://127.0.0.1:48120); "
            "start it with the launcher, or run tavrikd\n");
}

// One tavrikd serves every test in this suite: it is started before the first test and stopped
// after the last, so the tests share its sites, databases and PHP pool.
class CliTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The Laravel test lays its app on the framework Debian installs, so the suite stops at once
    // when that package is missing.
    ASSERT_FALSE(debianLaravelAutoload().empty()) << "php-laravel-framework is not installed";
    fs::remove_all(kRoot);
    installBase(kBase);
    // The daemon's environment gives it the CA folder under kRoot and a Laravel skeleton URL on
    // loopback.
    daemon_ = new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                                 {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/l.zip"}});
    // On failure the daemon's output is printed to show why it never became ready.
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
  }
  static void TearDownTestSuite() {
    // SIGINT asks for an orderly stop, which must end with exit code 0.
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  static inline Daemon* daemon_ = nullptr;
};

TEST_F(CliTest, WrongUsageExitsTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
  };
  // Each wrong usage must exit 2 with an empty stdout; only the first line of stderr is compared,
  // so any usage text after it may change.
  const Case cases[] = {
      {{"new"}, "tavrik new: missing arguments"},
      {{"frobnicate"}, "tavrik: unknown command \"frobnicate\" (see `tavrik help`)"},
      {{"sites", "--bogus"}, "tavrik sites: unknown option --bogus"},
      {{"rm", "a", "b"}, "tavrik rm: too many arguments"},
  };
  for (const auto& c : cases) {
    Outcome r = cli(c.args);
    EXPECT_EQ(r.code, 2) << c.args[0];
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(lines(r.err).empty());
    EXPECT_EQ(lines(r.err)[0], c.firstLine);
  }
}

TEST_F(CliTest, CreateListAndRemoveASite) {
  Outcome made = cli({"new", "clishop"});
  ASSERT_EQ(made.code, 0) << made.err << daemon_->Output();
  // Not a terminal: one line per progress report, rising to 100 %.
  std::vector<std::string> progress = lines(made.err);
  // Progress goes to stderr, so the last stderr line is the final report.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "100% Site clishop.test created successfully!");
  int last = -1;
  for (const auto& l : progress) {
    // stoi reads the number at the start of the first three characters, so "100% Site ..." gives
    // 100; a line that does not start with a number makes stoi throw, which fails the test.
    int pct = std::stoi(l.substr(0, 3));
    // Non-decreasing rather than strictly rising, so a repeated percentage passes.
    EXPECT_GE(pct, last) << made.err;
    last = pct;
  }
  // No escape character appears, so without a terminal nothing is redrawn in place.
  EXPECT_EQ(made.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(made.out, "Created clishop: https://clishop.test (custom, PHP 8.3)\n  " +
                          (kBase / "sites" / "clishop").string() + "\n");

  Outcome table = cli({"sites"});
  ASSERT_EQ(table.code, 0) << table.err;
  std::vector<std::string> rows = lines(table.out);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_TRUE(rows[0].starts_with("NAME ")) << table.out;
  bool listed = false;
  // The prefix "clishop " with its space keeps a site whose name only begins with clishop from
  // counting.
  for (const auto& row : rows)
    listed |= row.starts_with("clishop ") && row.find("https://clishop.test") != std::string::npos;
  EXPECT_TRUE(listed) << table.out;

  Outcome asJson = cli({"sites", "--json"});
  ASSERT_EQ(asJson.code, 0);
  json list = json::parse(asJson.out);
  json site;
  // Keeps the last entry named clishop; site stays null, not an object, when there is none.
  for (const auto& s : list)
    if (s["name"] == "clishop") site = s;
  ASSERT_TRUE(site.is_object()) << asJson.out;
  EXPECT_EQ(site["domain"], "clishop.test");
  EXPECT_EQ(site["framework"], "custom");

  // Each piece creation made is checked before removal, so the checks after removal prove that
  // something went away.
  const fs::path dir = kBase / "sites" / "clishop";
  ASSERT_TRUE(fs::exists(dir));
  ASSERT_TRUE(databaseExists("clishop"));
  ASSERT_TRUE(hostsLists("clishop.test"));

  // Asked, and refused: nothing is removed.
  Outcome refused = cli({"rm", "clishop"}, "n\n");
  EXPECT_EQ(refused.code, 1);
  // The prompt names what would be removed, here the database and the folder, before asking.
  EXPECT_NE(refused.err.find("database \"clishop\", and its folder " + dir.string()),
            std::string::npos)
      << refused.err;
  EXPECT_TRUE(fs::exists(dir));

  // Removes by domain rather than by name, and --yes skips the prompt.
  Outcome removed = cli({"rm", "--yes", "clishop.test"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_TRUE(removed.out.ends_with("Removed clishop.\n")) << removed.out;
  EXPECT_FALSE(fs::exists(dir));
  // Every piece creation made must be gone: vhost, certificate, database and hosts entry.
  EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / "clishop.test.conf"));
  EXPECT_FALSE(fs::exists(kBase / "ssl" / "clishop.test.pem"));
  EXPECT_FALSE(databaseExists("clishop"));
  EXPECT_FALSE(hostsLists("clishop.test"));
  Outcome after = cli({"sites", "--json"});
  EXPECT_EQ(after.out.find("clishop"), std::string::npos) << after.out;

  // A second removal finds no site and exits 1 with the not-found message.
  Outcome again = cli({"rm", "--yes", "clishop"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "tavrik: site 'clishop' not found\n");
}

TEST_F(CliTest, DbSyncFixesALaravelSitesPasswordSoItsPageConnects) {
  Outcome made = cli({"new", "lvsync"});
  ASSERT_EQ(made.code, 0) << made.err << daemon_->Output();
  const fs::path site = kBase / "sites" / "lvsync";
  // The app is laid with a wrong database password, so its page must fail until db:sync corrects
  // it.
  ASSERT_TRUE(layLaravelApp(site, {.database = "lvsync", .password = "wrong"}));
  ASSERT_TRUE(addLaravelWeb(site));
  // A custom site serves its folder: the root entry hands over to Laravel's front controller.
  ASSERT_TRUE(tavrik::files::writeFile(site / "index.php",
                                       "<?php\nrequire __DIR__ . '/public/index.php';\n"));
  // A route that queries the database, so the page text proves both the database name and a
  // working connection.
  ASSERT_TRUE(tavrik::files::makeDirs(site / "routes"));
  ASSERT_TRUE(tavrik::files::writeFile(site / "routes" / "web.php", R"(<?php
use Illuminate\Support\Facades\DB;
use Illuminate\Support\Facades\Route;
Route::get('/', function () {
    return 'connected to ' . DB::connection()->getDatabaseName() . ': ' . DB::select('select 6 * 7 as n')[0]->n;
});
)"));
  // Kept so that the later check can show db:sync changed the password line and nothing else.
  const std::string envBefore = readText(site / ".env");

  int status = 0;
  // Before the sync the app cannot connect, so Laravel answers 500 and the route's text is absent.
  std::string page = httpsGet(kCARoot, "lvsync.test", "/", &status);
  EXPECT_EQ(status, 500) << page.substr(0, 2000);
  EXPECT_EQ(page.find("connected to"), std::string::npos);

  Outcome synced = cli({"db:sync", "lvsync"});
  ASSERT_EQ(synced.code, 0) << synced.err;
  // Both values are masked, so the table shows that the password changed without showing either
  // one.
  EXPECT_EQ(synced.out, "Updated " + (site / ".env").string() +
                            ":\n"
                            "  KEY          WAS           NOW\n"
                            "  DB_PASSWORD  ********  ->  ********\n");
  // Neither the new password nor the old one may appear anywhere in the output.
  EXPECT_EQ(synced.out.find("kwpz"), std::string::npos);
  EXPECT_EQ(synced.out.find("wrong"), std::string::npos);
  // Only the password's line changed.
  std::string expected = envBefore;
  // 17 is the length of "DB_PASSWORD=wrong"; the expected file swaps in the local password that
  // the sync writes.
  expected.replace(expected.find("DB_PASSWORD=wrong"), 17, "DB_PASSWORD=kwpz");
  EXPECT_EQ(readText(site / ".env"), expected);

  page = httpsGet(kCARoot, "lvsync.test", "/", &status);
  EXPECT_EQ(status, 200) << page.substr(0, 2000);
  // The route's query computes 6 * 7 = 42, and the connection reports the database lvsync.
  EXPECT_EQ(page, "connected to lvsync: 42");

  // A second sync finds nothing to change, says so, and still exits 0.
  Outcome again = cli({"db:sync", "lvsync"});
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out, (site / ".env").string() + " already has the local database settings.\n");

  Outcome env = cli({"env", "lvsync", "DB_DATABASE"});
  EXPECT_EQ(env.code, 0) << env.err;
  EXPECT_EQ(env.out, "lvsync\n");

  // Removed so that the shared daemon keeps no lvsync leftovers for the other tests.
  EXPECT_EQ(cli({"rm", "--yes", "lvsync"}).code, 0);
}

TEST_F(CliTest, PhpRestartStartsNewPoolProcesses) {
  // The php83 pool's pid before the restart; it must be positive, which means the service is
  // listed.
  const int before = poolPid();
  ASSERT_GT(before, 0) << apiGet("/api/services");
  Outcome r = cli({"php:restart", "--json"});
  ASSERT_EQ(r.code, 0) << r.err << daemon_->Output();
  json pools = json::parse(r.out);
  // Exactly one pool, PHP 8.3 on port 9083, in this installation.
  ASSERT_EQ(pools.size(), 1u) << r.out;
  EXPECT_EQ(pools[0]["version"], "8.3");
  EXPECT_EQ(pools[0]["port"], 9083);
  EXPECT_EQ(pools[0]["is_active"], true);
  const int after = pools[0]["pid"];
  EXPECT_NE(after, before);
  EXPECT_TRUE(alive(after));
  // The old process must be gone and the new one running, and the services API must report the new
  // pid too.
  EXPECT_FALSE(alive(before));
  EXPECT_EQ(poolPid(), after);

  Outcome status = cli({"status"});
  ASSERT_EQ(status.code, 0) << status.err;
  // The status row for php83 must say running and show the new pid as a word of its own, with
  // spaces on both sides, so a longer number that contains it does not match.
  bool shown = false;
  for (const auto& l : lines(status.out))
    shown |= l.starts_with("php83 ") && l.find(" running ") != std::string::npos &&
             l.find(" " + std::to_string(after) + " ") != std::string::npos;
  EXPECT_TRUE(shown) << status.out;
}
