// Every PHP file the installers generate is accepted by the real PHP, also for a site name and a
// password holding quotes and backslashes.
#include <gtest/gtest.h>

#include "installers/frameworks.hpp"
#include "installers/laravel.hpp"
#include "installers/test_support.hpp"
#include "installers/wordpress.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;

// Parameterised by site name; each name runs through every generator.
class PhpLintTest : public ::testing::TestWithParam<std::string> {};

TEST_P(PhpLintTest, GeneratedFilesAreValidPHP) {
  // Fails rather than skips when no php is on the search path.
  fs::path php = platform::lookPath("php");
  ASSERT_FALSE(php.empty()) << "php is not installed";
  testsupport::TempDir tmp("installers");
  const std::string name = GetParam();
  InstallConfig cfg{
      .SiteName = name, .SiteURL = "https://shop.test", .DBName = name, .DBPassword = "p'w\\\"d*/"};
  fs::path site = tmp.path() / "site";
  auto wp = WordPressInstaller::GenerateWPConfig(
      {.DBName = name, .DBPassword = cfg.DBPassword, .SiteName = name});
  ASSERT_TRUE(wp.has_value());
  testsupport::writeText(site / "wp-config.php", *wp);
  LaravelInstaller::writeDefaultSkeleton(site.string(), cfg);
  // writeDefaultSkeleton leaves out the entry page, so it is written here from entryPage.
  testsupport::writeText(site / "public" / "index.php",
                         LaravelInstaller::entryPage(site.string(), cfg));
  ASSERT_TRUE(SymfonyInstaller{}.Provision((tmp.path() / "sf").string(), cfg).has_value());
  ASSERT_TRUE(CodeIgniterInstaller{}.Provision((tmp.path() / "ci").string(), cfg).has_value());
  ASSERT_TRUE(DrupalInstaller{}.Provision((tmp.path() / "dr").string(), cfg).has_value());
  ASSERT_TRUE(JoomlaInstaller{}.Provision((tmp.path() / "jm").string(), cfg).has_value());
  ASSERT_TRUE(NewCakePHPInstaller((tmp.path() / "cache").string())
                  .Provision((tmp.path() / "ck").string(), cfg)
                  .has_value());
  ASSERT_TRUE(
      CustomInstaller{}.Provision((tmp.path() / "cu").string(), name, "shop.test").has_value());

  const std::vector<fs::path> files = {
      site / "wp-config.php",
      site / "public" / "index.php",
      site / "bootstrap" / "app.php",
      site / "routes" / "web.php",
      site / "artisan",
      tmp.path() / "sf" / "public" / "index.php",
      tmp.path() / "ci" / "public" / "index.php",
      tmp.path() / "dr" / "web" / "index.php",
      tmp.path() / "dr" / "web" / "sites" / "default" / "settings.php",
      tmp.path() / "jm" / "index.php",
      tmp.path() / "jm" / "configuration.php",
      tmp.path() / "ck" / "webroot" / "index.php",
      tmp.path() / "ck" / "config" / "app_local.php",
      tmp.path() / "cu" / "index.php"};
  // "php -l" only parses the file and exits 0 when it is valid.
  for (const auto& f : files) {
    auto out = platform::runCommand({.program = php, .args = {"-l", f.string()}});
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(out->exitCode, 0) << f << "\n" << out->combined();
  }
  // The values come back as written.
  auto out = platform::runCommand(
      {.program = php,
       .args = {"-r",
                "include $argv[1]; echo $settings['hash_salt'] === '' ? 'no' : "
                "$databases['default']['default']['password'];",
                (tmp.path() / "dr" / "web" / "sites" / "default" / "settings.php").string()}});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->out, cfg.DBPassword);
  // The status page renders without the packages, showing the name escaped.
  auto page =
      platform::runCommand({.program = php, .args = {(site / "public" / "index.php").string()}});
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->exitCode, 0) << page->combined();
  EXPECT_NE(page->out.find("Laravel Ready"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, PhpLintTest, ::testing::Values("shop", "O'Brien \\ \"shop\" */"));

}  // namespace
}  // namespace tavrik::installers
