// Snapshots into a backups folder that cannot take them: a full disk and a read-only one, made
// with private mounts (the suite runs in its own mount namespace).

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/engine.hpp"
#include "app/snapshot.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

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
  std::mt19937 gen(7);
  for (auto& c : noise) c = static_cast<char>(gen());
  ASSERT_TRUE(files::writeFile(fs::path(site.Path) / "public" / "video.bin", noise));
  ASSERT_TRUE(files::writeFile(fs::path(site.Path) / "index.php", "<?php"));
  ASSERT_TRUE((*engine)->store().SaveSite(site));

  const fs::path backups = base / "backups";
  const std::string mount = "mount -t tmpfs -o " + std::string(GetParam().mountOptions) +
                            " tmpfs '" + backups.string() + "'";
  ASSERT_EQ(std::system(mount.c_str()), 0) << mount;

  auto path = app::CreateSnapshot(**engine, "shop");
  ASSERT_FALSE(path) << *path;
  const std::string& message = path.error().message;
  EXPECT_TRUE(message.starts_with("write " + backups.string() + "/shop_snapshot_")) << message;
  EXPECT_TRUE(message.ends_with(GetParam().reason)) << message;
  // Nothing at all is left behind: no archive, no half-written temporary file.
  EXPECT_TRUE(fs::is_empty(backups)) << fs::directory_iterator(backups)->path();

  ASSERT_EQ(std::system(("umount '" + backups.string() + "'").c_str()), 0);
  auto ok = app::CreateSnapshot(**engine, "shop");
  EXPECT_TRUE(ok) << ok.error().message;
}

INSTANTIATE_TEST_SUITE_P(Backups, SnapshotIntoBadBackups,
                         ::testing::Values(Case{"Full", "size=256k", "no space left on device"},
                                           Case{"ReadOnly", "ro", "read-only file system"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
