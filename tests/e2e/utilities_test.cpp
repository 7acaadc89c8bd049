// Site utilities through HTTP against tavrikd and the real stack: snapshots, a staging clone of a
// Laravel site served over verified HTTPS, Docker files, and the folder and terminal launchers
// (recording stand-ins first on the daemon's PATH), including a cross-site request that must
// start nothing.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/sites.hpp"
#include "text/escape.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// The suite's whole tree is wiped at suite start, so records and sites from earlier runs never
// leak in.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-utilities";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";
// Recording scripts named after the desktop programs. They are put first on the daemon's PATH, so
// launches reach them instead of real programs.
const fs::path kStandIns = kRoot / "stand-ins";
const fs::path kRecord = kRoot / "record";

// An API request with extra headers (those of a browser).
ApiAnswer callWith(const std::string& path, const httplib::Headers& headers) {
  // Talks to the daemon's fixed port like apiCall, but with headers chosen by the caller.
  httplib::Client cli("127.0.0.1", 48120);
  cli.set_read_timeout(60, 0);
  auto r = cli.Get(path, headers);
  // With no response at all, the answer is a default ApiAnswer.
  if (!r) return {};
  // Parsing with exceptions off turns a non-JSON body into a discarded value instead of throwing.
  return {r->status, json::parse(r->body, nullptr, false)};
}

// Binds the suite's CA root so tests pass only the host and the path.
std::string httpsGet(const std::string& host, const std::string& path) {
  return tavrik::testing::httpsGet(kCARoot, host, path);
}

// Creates the parent directories first. The stream is a temporary, so it is flushed and closed at
// the end of the statement.
void put(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

// Lines the stand-in for `program` recorded, one per start: its arguments joined by " | ".
std::vector<std::string> starts(const std::string& program) {
  // A missing log reads as empty, so a program that never started gives no lines.
  std::istringstream in(readText(kRecord / (program + ".log")));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One daemon and one Laravel site named shop serve all tests. The site's JSON is kept behind a
// static pointer because gtest's suite hooks are static.
class UtilitiesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    installBase(kBase);
    fs::create_directories(kStandIns);
    fs::create_directories(kRecord);
    for (const char* program : {"xdg-open", "x-terminal-emulator"}) {
      put(kStandIns / program,
          std::string("#!/bin/sh\n{ printf '%s' \"$1\"; shift; for a; do printf ' | %s' \"$a\"; "
                      "done; } | tr '\\n' ' ' >> ") +
              tavrik::text::shellSingleQuoted((kRecord / program).string() + ".log") +
              "\necho >> " +
              tavrik::text::shellSingleQuoted((kRecord / program).string() + ".log") + "\n");
      // Marked executable so a PATH lookup runs it.
      fs::permissions(kStandIns / program, fs::perms(0755));
    }
    const std::string path = kStandIns.string() + ":" + std::getenv("PATH");
    daemon_ =
        new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                           {"PATH", path},
                           {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/laravel.zip"}});
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
    // Created once, and every test here works on this shop site.
    ApiAnswer created = apiCall("POST", "/api/sites", R"({"name":"shop","framework":"laravel"})");
    ASSERT_EQ(created.status, 200) << created.body.dump() << daemon_->Output();
    site_ = new json(created.body["site"]);
  }
  static void TearDownTestSuite() {
    // Runs before the daemon stops. The copy is independent of the daemon.
    delete site_;
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  static fs::path sitePath() { return (*site_)["path"].get<std::string>(); }
  static inline Daemon* daemon_ = nullptr;
  static inline json* site_ = nullptr;
};

// Lenient decoding: a body that is not JSON reads as having no id, so it answers site-not-found
// like an unknown id instead of a parse error of its own.
TEST_F(UtilitiesTest, SnapshotAnswersTheArchivePathAndDecodesBodiesLeniently) {
  ApiAnswer a = apiCall("POST", "/api/sites/snapshot", R"({"id":"shop"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const fs::path archive = a.body["path"].get<std::string>();
  // Snapshots land in the base's backups directory, named after the site.
  EXPECT_EQ(archive.parent_path(), kBase / "backups");
  EXPECT_TRUE(archive.filename().string().starts_with("shop_snapshot_"));
  EXPECT_GT(fs::file_size(archive), 22u);

  const std::vector<std::tuple<std::string, std::string, int, json>> cases = {
      {"POST", "not json", 400, {{"error", "site '' not found"}}},
      {"POST", R"({"id":"nope"})", 400, {{"error", "site 'nope' not found"}}},
      {"GET", "", 405, {{"error", "method not allowed"}}},
  };
  for (const auto& [method, body, status, answer] : cases) {
    ApiAnswer r = apiCall(method, "/api/sites/snapshot", body);
    EXPECT_EQ(r.status, status) << method << " " << body;
    EXPECT_EQ(r.body, answer) << method << " " << body;
  }
}

TEST_F(UtilitiesTest, StagingCloneIsServedWithTheSourcesFiles) {
  // Source files the clone must treat differently: .gitignore is copied, while .git and
  // node_modules are left out.
  put(sitePath() / "public" / "index.php", "<?php echo 'staging-marker';");
  put(sitePath() / ".gitignore", "/vendor\n/node_modules\n");
  put(sitePath() / ".git" / "HEAD", "ref: refs/heads/main\n");
  put(sitePath() / "node_modules" / "left-pad" / "index.js", "module.exports = 1;");
  // A line appended to the source's .env must reach the clone's .env.
  std::ofstream(sitePath() / ".env", std::ios::app) << "STAGING_CHECK=from-source\n";
  // A migrated table with rows, and a page that reads it through the site's own settings.
  ASSERT_TRUE(
      mysqlQuery("CREATE TABLE shop.visits (id INT PRIMARY KEY, page VARCHAR(40))", "kwpz"));
  ASSERT_TRUE(mysqlQuery("INSERT INTO shop.visits VALUES (1, 'home'), (2, 'about')", "kwpz"));
  // The page reads the DB_* settings from the .env one level above public, so it reports whichever
  // database the serving site's own .env names.
  put(sitePath() / "public" / "rows.php", R"php(<?php
function setting($name) {
  preg_match('/^' . $name . '=(.*)$/m', file_get_contents(__DIR__ . '/../.env'), $m);
  return trim($m[1] ?? '', "\"' \r");
}
$db = new PDO('mysql:host=127.0.0.1;port=3306;dbname=' . setting('DB_DATABASE'),
              setting('DB_USERNAME'), setting('DB_PASSWORD'));
foreach ($db->query('SELECT id, page FROM visits ORDER BY id') as $row)
  echo $row['id'], ':', $row['page'], ' ';
echo 'from ', setting('DB_DATABASE');
)php");
  // A baseline read on the source site before cloning.
  EXPECT_EQ(httpsGet("shop.test", "/rows.php"), "1:home 2:about from shop");

  ApiAnswer a = apiCall("POST", "/api/sites/clone-staging", R"({"id":"shop"})");
  ASSERT_EQ(a.status, 200) << a.body.dump() << daemon_->Output();
  const json staging = a.body["site"];
  EXPECT_EQ(staging["name"], "shop-staging");
  EXPECT_EQ(staging["domain"], "shop-staging.test");
  EXPECT_EQ(staging["framework"], "laravel");
  // The staging site uses the same PHP version as the source.
  EXPECT_EQ(staging["php_version"], (*site_)["php_version"]);
  const fs::path dir = staging["path"].get<std::string>();
  EXPECT_EQ(dir, kBase / "sites" / "shop-staging");

  // The clone serves the copied public/index.php under its own domain.
  EXPECT_EQ(httpsGet("shop-staging.test", "/"), "staging-marker");
  // The source's settings, but for its own database, which holds the copied rows.
  const std::string env = readText(dir / ".env");
  EXPECT_NE(env.find("\nSTAGING_CHECK=from-source\n"), std::string::npos) << env;
  // DB_DATABASE is rewritten to the staging site's name, while other settings come from the
  // source.
  EXPECT_NE(env.find("\nDB_DATABASE=shop-staging\n"), std::string::npos) << env;
  EXPECT_EQ(httpsGet("shop-staging.test", "/rows.php"), "1:home 2:about from shop-staging");
  // A row added to the source after cloning never appears in the copy, which shows the databases
  // are separate.
  ASSERT_TRUE(mysqlQuery("INSERT INTO shop.visits VALUES (3, 'later')", "kwpz"));
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM `shop-staging`.visits", "kwpz"), "2\n");
  EXPECT_EQ(httpsGet("shop-staging.test", "/rows.php"), "1:home 2:about from shop-staging");
  // .gitignore is copied verbatim, but .git and node_modules are not copied at all.
  EXPECT_EQ(readText(dir / ".gitignore"), "/vendor\n/node_modules\n");
  EXPECT_FALSE(fs::exists(dir / ".git"));
  EXPECT_FALSE(fs::exists(dir / "node_modules"));

  // [] is valid JSON but not an object, so it yields no id and answers site-not-found.
  ApiAnswer again = apiCall("POST", "/api/sites/clone-staging", "[]");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, json({{"error", "site '' not found"}}));
}

TEST_F(UtilitiesTest, DockerizeWritesBothFiles) {
  ApiAnswer a = apiCall("POST", "/api/sites/dockerize", R"({"id":"shop"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body, json::parse(R"({"message":"Dockerfile generated","ok":true})"));
  // The Dockerfile starts from this base image, and the compose file names its database container
  // after the site.
  EXPECT_TRUE(readText(sitePath() / "Dockerfile").starts_with("FROM php:8.3-fpm-alpine\n"));
  EXPECT_NE(readText(sitePath() / "docker-compose.yml").find("container_name: shop_db\n"),
            std::string::npos);
  // GET is refused with 405.
  EXPECT_EQ(apiCall("GET", "/api/sites/dockerize").status, 405);
}

TEST_F(UtilitiesTest, LaunchersStartTheDesktopProgramsButNeverForAnotherSite) {
  const std::string id = (*site_)["id"];
  // Without an id there is no site to open, so the answer is 400.
  ApiAnswer none = apiCall("GET", "/api/sites/open-folder");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, json({{"error", "site '' not found"}}));

  // A page on another site, through an image or a link: refused, nothing started.
  ApiAnswer cross = callWith("/api/sites/open-terminal?id=" + id,
                             {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}});
  // Sec-Fetch-Site set to cross-site marks a browser request from another origin. It gets 403 and
  // must start nothing, which the terminal count below confirms once the records settle.
  EXPECT_EQ(cross.status, 403) << cross.body.dump();

  // Any method opens the terminal; the folder follows, and once it has been recorded the
  // terminal's record is complete too.
  ApiAnswer terminal = apiCall("PUT", "/api/sites/open-terminal?id=" + id);
  EXPECT_EQ(terminal.status, 200) << terminal.body.dump();
  EXPECT_EQ(terminal.body, json({{"ok", true}}));
  ApiAnswer folder = apiCall("GET", "/api/sites/open-folder?id=shop");
  EXPECT_EQ(folder.body, json({{"ok", true}}));
  // The programs may start after the answer is sent, so the test polls the record files.
  ASSERT_TRUE(eventually([] { return starts("xdg-open").size() == 1; }));
  ASSERT_TRUE(eventually([] { return !starts("x-terminal-emulator").empty(); }));
  // xdg-open receives the site's path as its only argument.
  EXPECT_EQ(starts("xdg-open")[0], sitePath().string());
  const auto terminals = starts("x-terminal-emulator");
  // A single terminal start means the cross-site request added no line.
  ASSERT_EQ(terminals.size(), 1u) << "the cross-site request started a terminal";
  // The terminal runs /bin/sh -c with a script. Going by sh's rules, the trailing words become $0
  // (sh), the site path, the base's php and bin directories, and the banner text.
  EXPECT_TRUE(terminals[0].starts_with("-e | /bin/sh | -c | ")) << terminals[0];
  EXPECT_TRUE(terminals[0].ends_with(" | sh | " + sitePath().string() + " | " +
                                     (kBase / "php").string() + " | " + (kBase / "bin").string() +
                                     " | 🚀 Tavrik Server Terminal: shop | PHP & Composer "
                                     "active in session."))
      << terminals[0];
}

}  // namespace
