// Snapshots into a backups folder that cannot take them: a full disk and a read-only one, made
// with private mounts (the suite runs in its own mount namespace).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "app/test_engine.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

// One parameter: `name` becomes the test's suffix, `mountOptions` are the tmpfs options for the
// backups folder, and `reason` is the expected tail of the error.
struct Case {
  const char* name;
  const char* mountOptions;
  const char* reason;  // the end of the error message
};

class SnapshotIntoBadBackups : public ::testing::TestWithParam<Case> {};

TEST_P(SnapshotIntoBadBackups, FailsAndLeavesNoArchive) {
  TempDir tmp("snapshot-mount");
  const fs::path base = tmp.path() / "base";
  app::EngineOptions opts;
  // No services are started, and the hosts file is kept in the temporary folder.
  opts.startServices = false;
  opts.hostsFile = tmp.path() / "hosts";
  auto engine = app::NewServerEngine(base.string(), opts);
  ASSERT_TRUE(engine) << engine.error().message;

  domain::Site site;
  site.ID = "id-shop";
  site.Name = "shop";
  site.Domain = "shop.test";
  site.Path = (base / "sites" / "shop").string();
  fs::create_directories(fs::path(site.Path) / "public");
  // Random bytes do not compress, so the archive is as large as the file.
  std::string noise(1 << 20, '\0');
  // A fixed seed gives the same 1 MiB, and so the same archive size, on every run.
  std::mt19937 gen(7);
  for (auto& c : noise) c = static_cast<char>(gen());
  ASSERT_TRUE(files::writeFile(fs::path(site.Path) / "public" / "video.bin", noise));
  ASSERT_TRUE(files::writeFile(fs::path(site.Path) / "index.php", "<?php"));
  ASSERT_TRUE((*engine)->store().SaveSite(site));

  const fs::path backups = base / "backups";
  // size=256k cannot hold the roughly 1 MiB archive, and ro refuses any write; mounting needs the
  // right to mount, which the private namespace supplies.
  const std::string mount = "mount -t tmpfs -o " + std::string(GetParam().mountOptions) +
                            " tmpfs '" + backups.string() + "'";
  ASSERT_EQ(std::system(mount.c_str()), 0) << mount;

  // The site is found by its name "shop", not by its ID "id-shop", as the successful call after
  // unmounting shows.
  auto path = app::CreateSnapshot(**engine, "shop");
  ASSERT_FALSE(path) << *path;
  const std::string& message = path.error().message;
  // Only the prefix is checked, because the seconds in the name depend on when the call ran.
  EXPECT_TRUE(message.starts_with("write " + backups.string() + "/shop_snapshot_")) << message;
  EXPECT_TRUE(message.ends_with(GetParam().reason)) << message;
  // Nothing at all is left behind: no archive, no half-written temporary file.
  EXPECT_TRUE(fs::is_empty(backups)) << fs::directory_iterator(backups)->path();

  // Unmounting uncovers the original folder, and a second snapshot then succeeds, so the failed
  // one left the engine usable.
  ASSERT_EQ(std::system(("umount '" + backups.string() + "'").c_str()), 0);
  auto ok = app::CreateSnapshot(**engine, "shop");
  EXPECT_TRUE(ok) << ok.error().message;
}

INSTANTIATE_TEST_SUITE_P(Backups, SnapshotIntoBadBackups,
                         ::testing::Values(Case{"Full", "size=256k", "no space left on device"},
                                           Case{"ReadOnly", "ro", "read-only file system"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same seed always gives the same incompressible bytes; seeds 1 and 2 give different content
// for the snapshot and for the later state.
std::string randomBytes(size_t n, unsigned seed) {
  std::string out(n, '\0');
  std::mt19937 gen(seed);
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// A restore that runs out of room while unpacking beside the site leaves the site as it was.
TEST(RestoreOntoAFullDisk, LeavesTheSiteAsItWas) {
  TempDir tmp("restore-full");
  const fs::path base = tmp.path() / "base";
  auto engine = app::testing::engineWithoutStack(tmp.path());
  ASSERT_TRUE(engine);

  const fs::path sites = tmp.path() / "sites";
  fs::create_directories(sites);
  // The snapshot holds 600 KiB; once the site holds 300 KiB, unpacking beside it needs about 900
  // KiB, more than the 768 KiB mount allows.
  const std::string mount = "mount -t tmpfs -o size=768k tmpfs '" + sites.string() + "'";
  ASSERT_EQ(std::system(mount.c_str()), 0) << mount;
  const fs::path dir = sites / "shop";
  domain::Site site;
  site.ID = "id-shop";
  site.Name = "shop";
  site.Domain = "shop.test";
  site.Path = dir.string();
  ASSERT_TRUE(files::makeDirs(dir / "media"));
  ASSERT_TRUE(files::writeFile(dir / "media" / "video.bin", randomBytes(600 << 10, 1)));
  ASSERT_TRUE(files::writeFile(dir / "index.php", "<?php echo 'then';"));
  ASSERT_TRUE(engine->store().SaveSite(site));
  // The archive goes to base/backups, outside the mount, so it fits.
  auto archive = app::CreateSnapshot(*engine, "shop");
  ASSERT_TRUE(archive) << archive.error().message;
  const std::string name = fs::path(*archive).filename().string();

  // The site now: 300 KiB of other data, which with the snapshot's 600 KiB does not fit.
  fs::remove(dir / "media" / "video.bin");
  const std::string now = randomBytes(300 << 10, 2);
  ASSERT_TRUE(files::writeFile(dir / "media" / "other.bin", now));
  ASSERT_TRUE(files::writeFile(dir / "index.php", "<?php echo 'now';"));

  // The safety snapshot is also written to backups and succeeds; it is the unpack into the mount
  // that runs out of room.
  auto restored = app::RestoreSnapshot(*engine, "shop", name);
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().message.starts_with("unpack " + name + ": "))
      << restored.error().message;
  EXPECT_TRUE(restored.error().message.ends_with("no space left on device"))
      << restored.error().message;
  EXPECT_EQ(*files::readFile(dir / "index.php"), "<?php echo 'now';");
  EXPECT_EQ(*files::readFile(dir / "media" / "other.bin"), now);
  EXPECT_FALSE(fs::exists(dir / "media" / "video.bin"));
  // Only the site's folder is left in sites, so the half-unpacked folder beside it was removed.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(sites)) beside.push_back(e.path());
  EXPECT_EQ(beside, std::vector<fs::path>{dir});
  // Backups holds only shop's snapshots, the one taken and the safety one, and nothing else.
  for (const auto& e : fs::directory_iterator(base / "backups"))
    EXPECT_TRUE(e.path().filename().string().starts_with("shop_snapshot_")) << e.path();

  ASSERT_EQ(std::system(("umount '" + sites.string() + "'").c_str()), 0);
}

}  // namespace
