// The swap itself, run by the real shell: what the package replaces, what is kept as a backup.
#include <gtest/gtest.h>

#include "updater/apply.hpp"
#include "updater/apply_test_fixture.hpp"

namespace tavrik::updater {
namespace {

// With false as the third argument the server and dashboard are swapped, and the launcher is only
// copied into backups, as the assertions below check.
TEST_F(ApplyTest, ApplySyncSwapsExecutablesAndDashboardAndKeepsBackups) {
  // The server entry is given a different mode from the launcher entry, which the run-bit check
  // below depends on. Nothing afterwards looks at the extra entry.
  makeZip(pkg_, {{"tavrikd", "new server", 0100644},
                 {"launcher", "new launcher", 0100755},
                 {"ui/index.html", "new page"},
                 {"extra/readme.txt", "unused"}});
  auto st = ApplySync(pkg_, base_, false);
  ASSERT_TRUE(st) << st.error().message;

  EXPECT_EQ(read(base_ / "tavrikd"), "new server");
  // The server's owner-execute bit must be set after the swap, even though its archive entry was
  // given a different mode.
  EXPECT_EQ(fs::status(base_ / "tavrikd").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec)
      << "the server keeps its run bit whatever the archive says";
  EXPECT_EQ(read(base_ / "backups" / "tavrikd.bak"), "old server");
  EXPECT_EQ(read(base_ / "launcher"), "old launcher") << "the launcher is only backed up";
  EXPECT_EQ(read(base_ / "backups" / "launcher.bak"), "old launcher");
  EXPECT_EQ(read(base_ / "ui" / "index.html"), "new page");
  // The fixture's ui/assets folder is gone, so the old dashboard folder was not merged with the
  // new one.
  EXPECT_FALSE(fs::exists(base_ / "ui" / "assets")) << "the dashboard is replaced as a whole";
  // Neither a stage folder nor the sync script may remain once the swap has returned.
  EXPECT_EQ(updateLeftovers(base_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(base_ / "run-update-sync.sh"));
  EXPECT_TRUE(fs::exists(pkg_)) << "the package stays where it was";
}

// With true as the third argument the launcher is replaced as well. A package with no ui entries
// leaves the installed dashboard and its assets as they were.
TEST_F(ApplyTest, APackageWithoutDashboardLeavesItAndCanReplaceTheLauncher) {
  makeZip(pkg_, {{"tavrikd", "new server", 0100755}, {"launcher", "new launcher", 0100755}});
  auto st = ApplySync(pkg_, base_, true);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_EQ(read(base_ / "launcher"), "new launcher");
  EXPECT_EQ(read(base_ / "backups" / "launcher.bak"), "old launcher");
  EXPECT_EQ(read(base_ / "ui" / "index.html"), "old page");
  EXPECT_EQ(read(base_ / "ui" / "assets" / "old.js"), "old script");
}

}  // namespace
}  // namespace tavrik::updater
