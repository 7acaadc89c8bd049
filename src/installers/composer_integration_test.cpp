// The background dependency install with the Composer the machine has (Debian's, on the search
// path), on a project that needs nothing from the network.

#include <gtest/gtest.h>

#include "installers/laravel.hpp"
#include "installers/test_support.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;
using namespace tavrik::installers;

TEST(ComposerInstall, RunsWithTheComposerOfTheMachine) {
  ASSERT_FALSE(tavrik::platform::lookPath("composer").empty()) << "composer is not installed";
  testsupport::TempDir tmp("composer");
  const fs::path base = tmp.path() / "base";  // no composer.phar, no PHP of its own
  const fs::path site = tmp.path() / "site";
  testsupport::writeText(site / "composer.json", R"({"name": "tavrik/check", "require": {},)"
                                                 R"( "repositories": [{"packagist.org": false}]})");
  LaravelInstaller::runComposerInstall(base.string(), site.string());
  const std::string log = testsupport::read(site / "storage" / "logs" / "composer.log");
  EXPECT_EQ(log.find("does not exist"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(site / "vendor" / "autoload.php")) << log;
}
