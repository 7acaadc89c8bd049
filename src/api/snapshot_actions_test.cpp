// The snapshot actions over a real listener: taken under a progress token, listed, downloaded
// as the archive's bytes, restored and deleted, and nothing outside the site's snapshots named.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "api/server.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "support/quiet_engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

// A failed request gives a null JSON value, and a body that is not JSON parses to a discarded
// value instead of throwing, so checks below fail rather than abort.
nlohmann::json parsed(const httplib::Result& r) {
  return r ? nlohmann::json::parse(r->body, nullptr, false) : nlohmann::json();
}

// The test runs one flow in order: take, list, download, restore, delete. Each step reads the
// archive name or the files that the earlier steps left behind.
TEST(SnapshotActions, TakeListDownloadRestoreAndDelete) {
  tavrik::testing::TempDir dir("api-snapshots");
  auto engine = tavrik::testing::quietEngine(dir.path());
  const fs::path site = dir.path() / "sites" / "shop";
  ASSERT_TRUE(files::makeDirs(site));
  ASSERT_TRUE(files::writeFile(site / "index.php", "<?php echo 'first';"));
  domain::Site s;
  s.ID = "id-shop";
  s.Name = "shop";
  s.Domain = "shop.test";
  s.Path = site.string();
  ASSERT_TRUE(engine->store().SaveSite(s));
  // A file beside the site folder, outside its snapshots. The traversal checks below must never
  // serve or delete it.
  ASSERT_TRUE(files::writeFile(dir.path() / "secret.txt", "not a snapshot"));

  api::Server server(*engine, dir.path().string(), (dir.path() / "ui").string());
  // Port 0 lets the system pick a free port; Bind returns the one chosen.
  auto port = server.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  // Serve blocks, so it runs on its own thread until Stop and join at the end.
  std::thread serving([&] { (void)server.Serve(); });
  httplib::Client client("127.0.0.1", *port);
  const std::string json = "application/json";

  // The body names the site by its Name "shop", not its ID "id-shop", and the action still finds
  // it.
  auto taken =
      client.Post("/api/sites/snapshot", R"({"id":"shop","progress_token":"snap-1"})", json);
  ASSERT_TRUE(taken);
  ASSERT_EQ(taken->status, 200) << taken->body;
  const fs::path archive = parsed(taken)["path"].get<std::string>();
  const std::string name = archive.filename().string();
  // Once the answer is back, the token's record already shows the finished "snapshot" stage at 100
  // percent.
  auto progress = parsed(client.Get("/api/sites/progress/snap-1"));
  EXPECT_EQ(progress["done"], true);
  EXPECT_EQ(progress["stage"], "snapshot");
  EXPECT_EQ(progress["percent"], 100);

  auto list = parsed(client.Get("/api/sites/snapshots?id=shop"));
  ASSERT_EQ(list["snapshots"].size(), 1u) << list.dump();
  EXPECT_EQ(list["snapshots"][0]["name"], name);
  EXPECT_EQ(list["snapshots"][0]["size"], fs::file_size(archive));
  EXPECT_EQ(list["snapshots"][0]["has_database"], false);
  // The archive name is a 14-character prefix, the time digits, and a 4-character suffix, so the
  // name's size minus 18 is the count of digits. For example, a 28-character name holds 10 digits
  // starting at offset 14.
  EXPECT_EQ(std::to_string(list["snapshots"][0]["time"].get<int64_t>()),
            name.substr(14, name.size() - 18));

  auto download = client.Get("/api/sites/snapshot-download?id=shop&name=" + name);
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->body, *files::readFile(archive));
  EXPECT_EQ(download->get_header_value("Content-Type"), "application/zip");
  EXPECT_EQ(download->get_header_value("Content-Disposition"),
            "attachment; filename=\"" + name + "\"");
  // Each name gets a 404 whose error starts with `no snapshot "`: a relative escape, its
  // URL-encoded form, an encoded absolute path, and an empty name.
  for (const std::string bad : {"../secret.txt", "..%2Fsecret.txt", "%2Fetc%2Fpasswd", ""}) {
    auto refused = client.Get("/api/sites/snapshot-download?id=shop&name=" + bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 404) << bad;
    EXPECT_EQ(parsed(refused)["error"].get<std::string>().rfind("no snapshot \"", 0), 0u)
        << refused->body;
  }

  // The file is changed after the snapshot, so the restore must bring back the first content.
  ASSERT_TRUE(files::writeFile(site / "index.php", "<?php echo 'second';"));
  // The restore names no snapshot, and the only one present is the one restored.
  auto restored = client.Post("/api/sites/snapshot-restore",
                              R"({"id":"shop","progress_token":"restore-1"})", json);
  ASSERT_TRUE(restored);
  ASSERT_EQ(restored->status, 200) << restored->body;
  EXPECT_EQ(parsed(restored)["restored"], name);
  // The restore also records a safety snapshot of the state it replaced. It is the one left in the
  // list after the original is deleted.
  const std::string safety = parsed(restored)["safety"];
  EXPECT_EQ(*files::readFile(site / "index.php"), "<?php echo 'first';");
  auto restoreProgress = parsed(client.Get("/api/sites/progress/restore-1"));
  EXPECT_EQ(restoreProgress["done"], true);
  EXPECT_EQ(restoreProgress["stage"], "restore");

  // Delete refuses a traversal name with 400, and the outside file must still exist.
  auto refusedDelete =
      client.Post("/api/sites/snapshot-delete", R"({"id":"shop","name":"../secret.txt"})", json);
  ASSERT_TRUE(refusedDelete);
  EXPECT_EQ(refusedDelete->status, 400);
  EXPECT_TRUE(fs::exists(dir.path() / "secret.txt"));
  auto deleted =
      client.Post("/api/sites/snapshot-delete", R"({"id":"shop","name":")" + name + R"("})", json);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->status, 200) << deleted->body;
  EXPECT_FALSE(fs::exists(archive));
  list = parsed(client.Get("/api/sites/snapshots?id=shop"));
  ASSERT_EQ(list["snapshots"].size(), 1u);
  EXPECT_EQ(list["snapshots"][0]["name"], safety);

  // A failed restore reports through its progress record too.
  auto failed =
      client.Post("/api/sites/snapshot-restore",
                  R"({"id":"shop","name":"nope.zip","progress_token":"restore-2"})", json);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 400);
  // The progress record carries the same error text as the failed answer.
  EXPECT_EQ(parsed(client.Get("/api/sites/progress/restore-2"))["error"],
            "no snapshot \"nope.zip\" for site shop");

  // Stop makes Serve return, so the join does not hang.
  server.Stop();
  serving.join();
}

}  // namespace
