#include "installers/frameworks.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "installers/laravel.hpp"
#include "installers/test_support.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

InstallConfig config() {
  return {
      .SiteName = "shop", .SiteURL = "https://shop.test", .DBName = "shop", .DBPassword = "kwpz"};
}
std::string maskSalts(const std::string& text) {
  return std::regex_replace(text, std::regex("'[A-Za-z0-9+/]{64}'"), "'SALT'");
}

TEST(SymfonyTest, EnvText) {
  auto env = SymfonyInstaller::GenerateEnv(config());
  ASSERT_TRUE(env.has_value());
  std::regex secret("APP_SECRET=[0-9a-f]{32}\n");
  EXPECT_TRUE(std::regex_search(*env, secret));
  EXPECT_EQ(std::regex_replace(*env, secret, "APP_SECRET=S\n"), R"(###> symfony/framework-bundle ###
APP_ENV=dev
APP_SECRET=S
###< symfony/framework-bundle ###

###> doctrine/doctrine-bundle ###
DATABASE_URL="mysql://root:kwpz@127.0.0.1:3306/shop?serverVersion=8.0.32&charset=utf8mb4"
###< doctrine/doctrine-bundle ###

###> symfony/mailer ###
MAILER_DSN=smtp://127.0.0.1:1025
###< symfony/mailer ###
)");
  auto cfg = config();
  cfg.DBPassword = "";
  EXPECT_NE(SymfonyInstaller::GenerateEnv(cfg)->find("mysql://root:@127.0.0.1"), std::string::npos);
  EXPECT_NE(*SymfonyInstaller::GenerateAppSecret(), *SymfonyInstaller::GenerateAppSecret());
}

TEST(SymfonyTest, ProvisionKeepsExistingEntryPage) {
  TempDir tmp("installers");
  testsupport::writeText(tmp.path() / "public" / "index.php", "<?php // mine\n");
  ASSERT_TRUE(SymfonyInstaller{}.Provision(tmp.path().string(), config()).has_value());
  EXPECT_EQ(testsupport::read(tmp.path() / "public" / "index.php"), "<?php // mine\n");
  EXPECT_TRUE(fs::exists(tmp.path() / ".env.local"));
}

TEST(SymfonyTest, ProvisionFailsWhenEnvCannotBeWritten) {
  TempDir tmp("installers");
  fs::create_directories(tmp.path() / ".env.local");  // a directory in the way
  auto st = SymfonyInstaller{}.Provision(tmp.path().string(), config());
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message.starts_with("rename " + (tmp.path() / ".env.local.tmp").string() +
                                             " " + (tmp.path() / ".env.local").string() + ": "))
      << st.error().message;
  EXPECT_FALSE(fs::exists(tmp.path() / ".env.local.tmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "public" / "index.php"));
}

TEST(CodeIgniterTest, EnvText) {
  auto cfg = config();
  cfg.DBPassword = "";
  EXPECT_EQ(CodeIgniterInstaller::GenerateEnv(cfg),
            R"(#--------------------------------------------------------------------
# CodeIgniter 4 Environment Configuration (Tavrik Server)
#--------------------------------------------------------------------

CI_ENVIRONMENT = development

app.baseURL = 'https://shop.test/'
app.forceGlobalSecureRequests = true
app.sessionDriver = 'CodeIgniter\Session\Handlers\FileHandler'

database.default.hostname = 127.0.0.1
database.default.database = shop
database.default.username = root
database.default.password = 
database.default.DBDriver = MySQLi
database.default.DBPrefix = ''
database.default.port = 3306
)");
  TempDir tmp("installers");
  ASSERT_TRUE(CodeIgniterInstaller{}.Provision(tmp.path().string(), config()).has_value());
  EXPECT_TRUE(fs::exists(tmp.path() / ".env"));
  EXPECT_NE(
      testsupport::read(tmp.path() / "public" / "index.php").find("CodeIgniter 4 Provisioned"),
      std::string::npos);
}

TEST(DrupalTest, SettingsText) {
  TempDir tmp("installers");
  ASSERT_TRUE(DrupalInstaller{}.Provision(tmp.path().string(), config()).has_value());
  EXPECT_EQ(maskSalts(testsupport::read(tmp.path() / "web" / "sites" / "default" / "settings.php")),
            R"(<?php
/**
 * Auto-generated Drupal settings by Tavrik Server
 */
$databases['default']['default'] = array (
  'database' => 'shop',
  'username' => 'root',
  'password' => 'kwpz',
  'prefix' => '',
  'host' => '127.0.0.1',
  'port' => '3306',
  'namespace' => 'Drupal\\mysql\\Driver\\Database\\mysql',
  'driver' => 'mysql',
);

$settings['hash_salt'] = 'SALT';
$settings['update_free_access'] = FALSE;
$settings['container_yamls'][] = $app_root . '/' . $site_path . '/services.yml';
$settings['file_scan_ignore_directories'] = [
  'node_modules',
  'bower_components',
];
)");
  EXPECT_TRUE(fs::exists(tmp.path() / "web" / "index.php"));
}

TEST(JoomlaTest, ConfigurationText) {
  TempDir tmp("installers");
  fs::path site = tmp.path() / "shop";
  ASSERT_TRUE(JoomlaInstaller{}.Provision(site.string(), config()).has_value());
  // PHP reads the folders in the forward-slash form on every platform.
  std::string dir = site.generic_string();
  EXPECT_EQ(maskSalts(testsupport::read(site / "configuration.php")),
            "<?php\nclass JConfig {\n\tpublic $offline = false;\n\tpublic $sitename = 'shop';\n"
            "\tpublic $editor = 'tinymce';\n\tpublic $dbtype = 'mysqli';\n"
            "\tpublic $host = '127.0.0.1:3306';\n\tpublic $user = 'root';\n"
            "\tpublic $password = 'kwpz';\n\tpublic $db = 'shop';\n\tpublic $dbprefix = 'jos_';\n"
            "\tpublic $live_site = 'https://shop.test';\n\tpublic $secret = 'SALT';\n"
            "\tpublic $log_path = '" +
                dir + "/logs';\n\tpublic $tmp_path = '" + dir + "/tmp';\n}\n");
  EXPECT_TRUE(fs::is_directory(site / "logs"));
  EXPECT_TRUE(fs::is_directory(site / "tmp"));
  auto text = JoomlaInstaller::configurationFile("C:\\Sites\\shop", config());
  EXPECT_NE(text->find("public $log_path = 'C:/Sites/shop/logs';"), std::string::npos);
}

TEST(CakePHPTest, AppLocalText) {
  TempDir tmp("installers");
  auto inst = NewCakePHPInstaller((tmp.path() / "cache").string());
  auto cfg = config();
  cfg.DBPort = 0;
  ASSERT_TRUE(inst.Provision((tmp.path() / "site").string(), cfg).has_value());
  EXPECT_EQ(maskSalts(testsupport::read(tmp.path() / "site" / "config" / "app_local.php")), R"(<?php
/*
 * Local configuration file generated by Tavrik Server for shop
 */
return [
    'Security' => [
        'salt' => 'SALT',
    ],
    'Datasources' => [
        'default' => [
            'host' => '127.0.0.1',
            'port' => '3306',
            'username' => 'root',
            'password' => 'kwpz',
            'database' => 'shop',
            'url' => env('DATABASE_URL', null),
        ],
    ],
];
)");
  EXPECT_TRUE(fs::exists(tmp.path() / "site" / "webroot" / "index.php"));
}

TEST(CakePHPTest, CachedArchive) {
  TempDir tmp("installers");
  fs::path cache = tmp.path() / "cache";
  auto inst = NewCakePHPInstaller(cache.string());
  // Small: ignored.
  ASSERT_TRUE(testsupport::writeZip(cache / "cakephp-latest.zip", {{"cakephp-5/small.php", "s"}}));
  ASSERT_LE(fs::file_size(cache / "cakephp-latest.zip"), 1024u);
  ASSERT_TRUE(inst.Provision((tmp.path() / "a").string(), config()).has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "a" / "small.php"));
  // Large: unpacked, the entry page from the archive kept.
  ASSERT_TRUE(testsupport::writeZip(cache / "cakephp-latest.zip",
                                    {{"cakephp-5/webroot/index.php", "<?php // app\n"},
                                     {"other/keep.php", "k"},
                                     {"cakephp-5/pad.bin", std::string(4096, 'p')}}));
  ASSERT_TRUE(inst.Provision((tmp.path() / "b").string(), config()).has_value());
  EXPECT_EQ(testsupport::read(tmp.path() / "b" / "webroot" / "index.php"), "<?php // app\n");
  EXPECT_TRUE(fs::exists(tmp.path() / "b" / "other" / "keep.php"));
  EXPECT_TRUE(fs::exists(tmp.path() / "b" / "config" / "app_local.php"));
}

TEST(CustomTest, PlaceholderShowsDomainAndDirectory) {
  std::string page = CustomInstaller::placeholder("C:\\Sites\\demo", "demo", "demo.test");
  EXPECT_TRUE(page.starts_with("<?php\n/**\n * Custom PHP Application - Tavrik Server\n */\n"));
  EXPECT_NE(page.find("https://demo.test"), std::string::npos);
  EXPECT_NE(page.find("C:/Sites/demo"), std::string::npos);
  EXPECT_NE(page.find("max-width: 640px"), std::string::npos);
  EXPECT_NE(page.find("\U0001F680 demo"), std::string::npos);
  TempDir tmp("installers");
  testsupport::writeText(tmp.path() / "index.php", "<?php // own\n");
  ASSERT_TRUE(CustomInstaller{}.Provision(tmp.path().string(), "demo", "demo.test").has_value());
  EXPECT_EQ(testsupport::read(tmp.path() / "index.php"), "<?php // own\n");
}

TEST(ConfigFilesTest, FreshSaltOnEveryProvision) {
  TempDir tmp("installers");
  DrupalInstaller d;
  ASSERT_TRUE(d.Provision(tmp.path().string(), config()).has_value());
  std::string first = testsupport::read(tmp.path() / "web" / "sites" / "default" / "settings.php");
  ASSERT_TRUE(d.Provision(tmp.path().string(), config()).has_value());
  EXPECT_NE(first, testsupport::read(tmp.path() / "web" / "sites" / "default" / "settings.php"));
}

}  // namespace
}  // namespace tavrik::installers
