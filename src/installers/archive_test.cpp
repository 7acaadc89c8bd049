/*
 * Checks that entry names map to site-relative paths for each layout, and that extraction skips
 * entries leaving the site directory. It also checks that open failures are reported and that only
 * the CakePHP layout carries on past entries it cannot write.
 */
#include "installers/archive.hpp"

#include <gtest/gtest.h>

#include "installers/test_support.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// Backslashes survive the WordPress prefix removal but become slashes before the Laravel and
// CakePHP layouts split the name; a CakePHP name with a single component is kept whole.
TEST(ArchiveTest, RelativePaths) {
  struct Case {
    ArchiveLayout layout;
    std::string stored, want;
  } cases[] = {
      {ArchiveLayout::kWordPress, "wordpress/index.php", "index.php"},
      {ArchiveLayout::kWordPress, "wordpress\\wp-admin\\a.php", "wp-admin\\a.php"},
      {ArchiveLayout::kWordPress, "wordpress/", ""},
      {ArchiveLayout::kWordPress, "other/index.php", "other/index.php"},
      {ArchiveLayout::kLaravel, "laravel-11.x/app/Models/User.php", "app/Models/User.php"},
      {ArchiveLayout::kLaravel, "anything\\artisan", "artisan"},
      {ArchiveLayout::kLaravel, "README.md", ""},
      {ArchiveLayout::kLaravel, "laravel-11.x/", ""},
      {ArchiveLayout::kCakePHP, "cakephp-5.0/webroot/index.php", "webroot/index.php"},
      {ArchiveLayout::kCakePHP, "app-5.x/config/app.php", "config/app.php"},
      {ArchiveLayout::kCakePHP, "myapp/config/app.php", "myapp/config/app.php"},
      {ArchiveLayout::kCakePHP, "cakephp-5.0", "cakephp-5.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(archiveRelativePath(c.layout, c.stored), c.want) << c.stored;
}

TEST(ArchiveTest, SkipsEntriesLeavingTheSiteDirectory) {
  TempDir tmp("installers");
  fs::path site = tmp.path() / "site";
  fs::path zip = tmp.path() / "a.zip";
  // "../site-evil/x.php" normalises to a sibling whose name begins with "site", and "/abs.php"
  // replaces the site directory when joined. "sub/../inner.php" normalises back inside, so it is
  // the only dotted entry kept.
  ASSERT_TRUE(testsupport::writeZip(zip, {{"wordpress/ok.php", "ok"},
                                          {"wordpress/../../escape.php", "x"},
                                          {"../site-evil/x.php", "x"},
                                          {"/abs.php", "x"},
                                          {"wordpress/sub/../inner.php", "in"}}));
  ASSERT_TRUE(extractArchive(zip, site, ArchiveLayout::kWordPress).has_value());
  EXPECT_EQ(testsupport::read(site / "ok.php"), "ok");
  EXPECT_EQ(testsupport::read(site / "inner.php"), "in");
  EXPECT_FALSE(fs::exists(tmp.path() / "escape.php"));
  EXPECT_FALSE(fs::exists(tmp.path() / "site-evil"));
  EXPECT_FALSE(fs::exists("/abs.php"));
}

TEST(ArchiveTest, OpenFailure) {
  TempDir tmp("installers");
  auto st = extractArchive(tmp.path() / "none.zip", tmp.path() / "site", ArchiveLayout::kLaravel);
  ASSERT_FALSE(st.has_value());
  // Only the prefix is compared, since the reason comes from the zip library.
  EXPECT_TRUE(
      st.error().message.starts_with("open archive " + (tmp.path() / "none.zip").string() + ": "))
      << st.error().message;
}

TEST(ArchiveTest, CakePHPSkipsUnwritableEntriesAndGoesOn) {
  TempDir tmp("installers");
  fs::path site = tmp.path() / "site";
  // A directory at the target path makes copying that entry fail.
  fs::create_directories(site / "blocked.php");  // a directory where a file should go
  fs::path zip = tmp.path() / "c.zip";
  ASSERT_TRUE(
      testsupport::writeZip(zip, {{"cakephp-5/blocked.php", "x"}, {"cakephp-5/b.php", "b"}}));
  EXPECT_TRUE(extractArchive(zip, site, ArchiveLayout::kCakePHP).has_value());
  EXPECT_EQ(testsupport::read(site / "b.php"), "b");

  fs::path zip2 = tmp.path() / "l.zip";
  ASSERT_TRUE(testsupport::writeZip(zip2, {{"top/blocked.php", "x"}, {"top/b2.php", "b"}}));
  // The Laravel layout stops at the same failure, before b2.php, which follows it in the archive.
  EXPECT_FALSE(extractArchive(zip2, site, ArchiveLayout::kLaravel).has_value());
  EXPECT_FALSE(fs::exists(site / "b2.php"));
}

}  // namespace
}  // namespace tavrik::installers
