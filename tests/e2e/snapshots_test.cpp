// Snapshots on the real stack: a WordPress site's post and files are snapshot together, brought
// back by a restore after they changed, and the safety snapshot the restore took brings the
// later state back again.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/daemon.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// Each path in the suite lives under this one temporary folder, which SetUpTestSuite removes first
// so every run starts from nothing. kCARoot is passed to the daemon as CAROOT, and httpsGet uses
// it to check the sites' certificates.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-snapshots";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";

// A single daemon serves every test in this suite on the same base directory, so each test uses
// its own site names (press, ledger, blog) to keep their data apart.
class SnapshotsTest : public ::testing::Test {
 protected:
  // The order matters: the base must be installed and the WordPress sources cached before the
  // daemon starts. Both download URLs point at port 9 on the loopback address, so the daemon never
  // fetches those files from the network.
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    installBase(kBase);
    ASSERT_TRUE(cacheDebianWordPress(kRoot / "wp-src", kBase));
    daemon_ =
        new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                           {"TAVRIK_WPCLI_URL", "https://127.0.0.1:9/wp-cli.phar"},
                           {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/laravel.zip"}});
    // The first start can take minutes. If it fails, the daemon's output is printed so the reason
    // can be seen.
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
  }
  // A SIGINT stop is expected to end the daemon with exit code 0. The object is deleted only after
  // that check.
  static void TearDownTestSuite() {
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  // Set once by SetUpTestSuite and read by every test for the daemon's output.
  static inline Daemon* daemon_ = nullptr;
};

// Puts the status in front of the body so one string carries both. A good answer reads "200
// [...]", which callers check with starts_with("200 ") and a search for the post title.
std::string page(const std::string& path) {
  int status = 0;
  std::string body = httpsGet(kCARoot, "press.test", path, &status);
  return std::to_string(status) + " " + body;
}

// The steps are: snapshot a known state, change it, restore by name, then restore again without a
// name, which picks the safety snapshot.
TEST_F(SnapshotsTest, RestoreBringsBackThePostAndTheFilesAndTheSafetySnapshotUndoesIt) {
  ApiAnswer launched =
      apiCall("POST", "/api/marketplace/launch", R"({"template_id":"wp-hotel","name":"press"})");
  ASSERT_EQ(launched.status, 200) << launched.body.dump() << daemon_->Output();
  const fs::path site = launched.body["site"]["path"].get<std::string>();

  // The marker post goes straight into the site's table as the MySQL root user. The second
  // argument of mysqlQuery is the root password this daemon uses.
  ASSERT_TRUE(mysqlQuery(
      "INSERT INTO press.wp_posts (post_author, post_date, post_date_gmt, post_content, "
      "post_title, post_excerpt, post_status, comment_status, ping_status, post_name, to_ping, "
      "pinged, post_modified, post_modified_gmt, post_content_filtered, guid, post_type) VALUES "
      "(1, NOW(), UTC_TIMESTAMP(), 'Kept by the snapshot.', 'Snapshot Marker Post', '', "
      "'publish', 'open', 'open', 'snapshot-marker', '', '', NOW(), UTC_TIMESTAMP(), '', '', "
      "'post')",
      "kwpz"));
  // The temporary stream is flushed and closed at the end of this statement, so the file holds
  // "before" when the snapshot is taken.
  std::ofstream(site / "marker.txt") << "before";
  EXPECT_NE(page("/?rest_route=/wp/v2/posts&slug=snapshot-marker").find("Snapshot Marker Post"),
            std::string::npos);

  ApiAnswer taken = apiCall("POST", "/api/sites/snapshot", R"({"id":"press"})");
  ASSERT_EQ(taken.status, 200) << taken.body.dump();
  // The snapshot's name is the last part of the returned path. Restoring by this name picks this
  // snapshot, not the safety one the restore adds.
  const std::string name = fs::path(taken.body["path"].get<std::string>()).filename().string();
  ApiAnswer list = apiCall("GET", "/api/sites/snapshots?id=press");
  // Exactly one snapshot exists at this point. After the restore, its safety snapshot becomes the
  // newest.
  ASSERT_EQ(list.body["snapshots"].size(), 1u) << list.body.dump();
  EXPECT_EQ(list.body["snapshots"][0]["has_database"], true);

  // Both halves are changed after the snapshot, so the restore must bring back the database and
  // the files together.
  ASSERT_TRUE(mysqlQuery("DELETE FROM press.wp_posts WHERE post_name = 'snapshot-marker'", "kwpz"));
  std::ofstream(site / "marker.txt") << "after";
  EXPECT_EQ(page("/?rest_route=/wp/v2/posts&slug=snapshot-marker").find("Snapshot Marker Post"),
            std::string::npos);

  ApiAnswer restored =
      apiCall("POST", "/api/sites/snapshot-restore", R"({"id":"press","name":")" + name + R"("})");
  ASSERT_EQ(restored.status, 200) << restored.body.dump() << daemon_->Output();
  EXPECT_EQ(readText(site / "marker.txt"), "before");
  EXPECT_EQ(
      mysqlQuery("SELECT COUNT(*) FROM press.wp_posts WHERE post_name = 'snapshot-marker'", "kwpz"),
      "1\n");
  const std::string shown = page("/?rest_route=/wp/v2/posts&slug=snapshot-marker");
  EXPECT_TRUE(shown.starts_with("200 ")) << shown.substr(0, 500);
  EXPECT_NE(shown.find("Snapshot Marker Post"), std::string::npos) << shown.substr(0, 2000);
  // Nothing of the restore is left: no folder beside the site, no extra database.
  for (const auto& e : fs::directory_iterator(site.parent_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with(".press.")) << e.path();
  // No database whose name starts with "press:" may be left once the restore ends.
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
                       "LIKE 'press:%'",
                       "kwpz"),
            "0\n");

  // The newest snapshot is the safety one: restoring it brings the later state back.
  ApiAnswer undone = apiCall("POST", "/api/sites/snapshot-restore", R"({"id":"press"})");
  // No name was given, so the newest snapshot is restored. The answer names it, and it must match
  // the safety snapshot reported by the first restore.
  ASSERT_EQ(undone.status, 200) << undone.body.dump();
  EXPECT_EQ(undone.body["restored"], restored.body["safety"]);
  EXPECT_EQ(readText(site / "marker.txt"), "after");
  EXPECT_EQ(
      mysqlQuery("SELECT COUNT(*) FROM press.wp_posts WHERE post_name = 'snapshot-marker'", "kwpz"),
      "0\n");
  EXPECT_EQ(page("/?rest_route=/wp/v2/posts&slug=snapshot-marker").find("Snapshot Marker Post"),
            std::string::npos);
}

// Tables with a trigger cannot be renamed into another database, and views, procedures and
// events are not tables at all: a database holding them comes back whole.
TEST_F(SnapshotsTest, ADatabaseWithATriggerAViewAProcedureAndAnEventIsRestoredWhole) {
  // A custom site whose database, named ledger, is filled below by hand.
  ApiAnswer made = apiCall("POST", "/api/sites", R"({"name":"ledger","framework":"custom"})");
  ASSERT_EQ(made.status, 200) << made.body.dump() << daemon_->Output();
  // Every statement runs after USE ledger, so the objects below are created in the site's
  // database.
  auto sql = [](const std::string& statements) {
    return mysqlQuery("USE ledger; " + statements, "kwpz");
  };
  // The CALL inserts (1, 40) through the procedure, and the trigger copies id 1 into audit. At
  // snapshot time, entries sums to 40 and audit has one row.
  ASSERT_TRUE(
      sql("CREATE TABLE entries (id INT PRIMARY KEY, amount INT); "
          "CREATE TABLE audit (entry INT); "
          "CREATE TRIGGER entries_audit AFTER INSERT ON entries FOR EACH ROW "
          "INSERT INTO audit VALUES (NEW.id); "
          "CREATE VIEW totals AS SELECT SUM(amount) AS total FROM entries; "
          "CREATE PROCEDURE add_entry(IN i INT, IN a INT) INSERT INTO entries VALUES (i, a); "
          "CREATE EVENT nightly ON SCHEDULE EVERY 1 DAY DISABLE DO DELETE FROM audit; "
          "CALL add_entry(1, 40);"));
  ApiAnswer taken = apiCall("POST", "/api/sites/snapshot", R"({"id":"ledger"})");
  ASSERT_EQ(taken.status, 200) << taken.body.dump();
  const std::string name = fs::path(taken.body["path"].get<std::string>()).filename().string();

  // The procedure adds (2, 2), which brings the sum to 42 and audit to two rows. Then every
  // non-table object is dropped, and that is the state the safety snapshot will hold.
  ASSERT_TRUE(
      sql("CALL add_entry(2, 2); DROP VIEW totals; DROP PROCEDURE add_entry; "
          "DROP TRIGGER entries_audit; DROP EVENT nightly;"));
  ApiAnswer restored =
      apiCall("POST", "/api/sites/snapshot-restore", R"({"id":"ledger","name":")" + name + R"("})");
  ASSERT_EQ(restored.status, 200) << restored.body.dump() << daemon_->Output();
  // 40 shows two things: the view exists again, and row 2 is gone.
  EXPECT_EQ(sql("SELECT total FROM totals;"), "40\n");
  // The trigger, the procedure and the event are back, working on the restored tables.
  ASSERT_TRUE(sql("CALL add_entry(3, 2);"));
  // After the restore, audit held 1 row. Adding (3, 2) makes the total 40 + 2 = 42, and the
  // trigger adds one audit row, which gives 2.
  EXPECT_EQ(sql("SELECT total FROM totals; SELECT COUNT(*) FROM audit;"), "42\n2\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = 'ledger';"),
            "1\n");
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME "
                       "LIKE 'ledger:%'",
                       "kwpz"),
            "0\n");

  // Undone by the safety snapshot: the later rows, and no view, trigger, procedure or event.
  ApiAnswer undone = apiCall("POST", "/api/sites/snapshot-restore", R"({"id":"ledger"})");
  // The safety snapshot holds the rows (1, 40) and (2, 2), which sum to 42, and none of the
  // dropped objects, so all four counts below add up to 0.
  ASSERT_EQ(undone.status, 200) << undone.body.dump() << daemon_->Output();
  EXPECT_EQ(sql("SELECT SUM(amount) FROM entries;"), "42\n");
  EXPECT_EQ(mysqlQuery("SELECT (SELECT COUNT(*) FROM information_schema.VIEWS WHERE "
                       "TABLE_SCHEMA = 'ledger') + (SELECT COUNT(*) FROM "
                       "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = 'ledger') + (SELECT "
                       "COUNT(*) FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'ledger') "
                       "+ (SELECT COUNT(*) FROM information_schema.EVENTS WHERE EVENT_SCHEMA = "
                       "'ledger')",
                       "kwpz"),
            "0\n");
}

// Shows that the clone gets its own database, its own addresses in the options table and its own
// served pages, while the source site keeps its own.
TEST_F(SnapshotsTest, AWordPressStagingCloneHasItsOwnDatabaseAtItsOwnAddress) {
  ApiAnswer launched =
      apiCall("POST", "/api/marketplace/launch", R"({"template_id":"wp-hotel","name":"blog"})");
  ASSERT_EQ(launched.status, 200) << launched.body.dump() << daemon_->Output();
  // A serialized value holding the address: its length must follow the new address.
  ASSERT_TRUE(
      mysqlQuery("INSERT INTO blog.wp_options (option_name, option_value, autoload) "
                 "VALUES ('clone_check', 'a:1:{s:3:\"url\";s:17:\"https://blog.test\";}', "
                 "'no')",
                 "kwpz"));

  // The answer's site path is the staging copy's folder, and its config and database are checked
  // next.
  ApiAnswer a = apiCall("POST", "/api/sites/clone-staging", R"({"id":"blog"})");
  ASSERT_EQ(a.status, 200) << a.body.dump() << daemon_->Output();
  const fs::path dir = a.body["site"]["path"].get<std::string>();
  EXPECT_NE(readText(dir / "wp-config.php").find("'DB_NAME', 'blog-staging'"), std::string::npos);
  EXPECT_EQ(mysqlQuery("SELECT option_value FROM `blog-staging`.wp_options WHERE option_name IN "
                       "('siteurl', 'home') ORDER BY option_name",
                       "kwpz"),
            "https://blog-staging.test\nhttps://blog-staging.test\n");
  EXPECT_EQ(mysqlQuery("SELECT option_value FROM `blog-staging`.wp_options WHERE option_name = "
                       "'clone_check'",
                       "kwpz"),
            "a:1:{s:3:\"url\";s:25:\"https://blog-staging.test\";}\n");
  // The source keeps its own address and data.
  EXPECT_EQ(
      mysqlQuery("SELECT option_value FROM blog.wp_options WHERE option_name = 'siteurl'", "kwpz"),
      "https://blog.test\n");
  int status = 0;
  // The staging address must answer with 200 and with pages that link only to the new address.
  std::string home = httpsGet(kCARoot, "blog-staging.test", "/", &status);
  EXPECT_EQ(status, 200) << home.substr(0, 2000);
  EXPECT_NE(home.find("https://blog-staging.test/"), std::string::npos) << home.substr(0, 2000);
  EXPECT_EQ(home.find("https://blog.test/"), std::string::npos) << home.substr(0, 2000);
}

}  // namespace
