/*
 * Tests the site-tool adapters against a real engine in a temporary directory with services off.
 * The engine holds one stored site whose folder exists but is empty. The tests check that lookups
 * work by ID and by name, that an unknown identifier fails before any file is written, and how
 * each toolkit answers for a folder holding nothing.
 */
#include "app/toolkits.hpp"

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::app {
namespace {

namespace fs = std::filesystem;

class SiteToolsTest : public ::testing::Test {
 protected:
  // The folder is created before the site record is saved, so every test starts with an existing
  // but empty site directory. A failed assertion here ends SetUp early, and gtest then skips the
  // test body.
  void SetUp() override {
    EngineOptions o;
    o.startServices = false;
    o.hostsFile = tmp_.path() / "hosts";
    auto e = NewServerEngine((tmp_.path() / "base").string(), o);
    ASSERT_TRUE(e) << e.error().message;
    engine_ = std::move(*e);
    site_.ID = "id-shop";
    site_.Name = "shop";
    site_.Path = (tmp_.path() / "shop").string();
    fs::create_directories(site_.Path);
    ASSERT_TRUE(engine_->store().SaveSite(site_));
  }

  // Declared before engine_, so the engine is destroyed before the temporary directory it lives
  // in.
  testing::TempDir tmp_{"sitetools"};
  std::unique_ptr<ServerEngine> engine_;
  domain::Site site_;
};

TEST_F(SiteToolsTest, EnvOfASiteByIdOrName) {
  ASSERT_TRUE(SaveSiteEnv(*engine_, "id-shop", {{"APP_NAME", "Shop"}}));
  EXPECT_EQ(files::readFile(fs::path(site_.Path) / ".env").value_or(""), "APP_NAME=Shop\n");
  auto vars = GetSiteEnv(*engine_, "shop");
  ASSERT_TRUE(vars) << vars.error().message;
  ASSERT_TRUE(vars->has_value());
  ASSERT_EQ((*vars)->size(), 1u);
  EXPECT_EQ((**vars)[0].Value, "Shop");
}

TEST_F(SiteToolsTest, AnUnknownSiteIsNotFoundAndNoFileChanges) {
  // Using the site's Path as the identifier shows that a folder path is not a lookup key: it fails
  // like any other unknown name.
  const std::string want = "site '" + site_.Path + "' not found";
  auto save = SaveSiteEnv(*engine_, site_.Path, {{"A", "1"}});
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, want);
  // The failed save leaves no .env behind, because the lookup fails before the manager is ever
  // called.
  EXPECT_FALSE(fs::exists(fs::path(site_.Path) / ".env"));
  auto env = GetSiteEnv(*engine_, site_.Path);
  ASSERT_FALSE(env);
  EXPECT_EQ(env.error().message, want);
  auto plugins = WPListPlugins(*engine_, "nope");
  ASSERT_FALSE(plugins);
  EXPECT_EQ(plugins.error().message, "site 'nope' not found");
  auto migrations = LVGetMigrations(*engine_, "");
  ASSERT_FALSE(migrations);
  EXPECT_EQ(migrations.error().message, "site '' not found");
}

TEST_F(SiteToolsTest, PluginsAndMigrationsLookInTheSitesDirectory) {
  auto plugins = WPListPlugins(*engine_, "shop");
  ASSERT_TRUE(plugins) << plugins.error().message;
  // An empty folder is not a WordPress install, and the plugin list answers with success and no
  // value rather than an error.
  EXPECT_FALSE(plugins->has_value());
  auto migrations = LVGetMigrations(*engine_, "id-shop");
  ASSERT_FALSE(migrations);
  // The Laravel toolkit fails instead and names the folder it searched, which shows that the
  // site's Path reached it.
  EXPECT_EQ(migrations.error().message, "artisan file not found in " + site_.Path);
}

}  // namespace
}  // namespace tavrik::app
