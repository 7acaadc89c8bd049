/*
 * Tests WordPressInstaller against a local HTTPS fixture that serves the release archive, with the
 * CA bundle and the archive address set through environment settings for each test. The fixture
 * class records every progress report, so tests can compare exact sequences of stage, message and
 * percent. It also keeps the cache and the site inside a temporary directory. Cases cover how a
 * local package is chosen, the size threshold, extraction and download progress, error messages, a
 * single download for concurrent provisioning, and the text of wp-config.php.
 */
#include "installers/wordpress.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "installers/test_support.hpp"
#include "platform/environment.hpp"
#include "net/testing/https_fixture.hpp"

namespace tavrik::installers {
namespace {

namespace fs = std::filesystem;
using net::testing::HttpsFixture;
using net::testing::Route;
using testsupport::TempDir;

// One recorded progress call; the defaulted equality lets EXPECT_EQ compare whole vectors of
// reports.
struct Report {
  std::string stage, message;
  int percent;
  bool operator==(const Report&) const = default;
};
// Lets gtest print a mismatched report as stage|message|percent.
std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << r.stage << "|" << r.message << "|" << r.percent;
}

// Test packages carry an entry of kTenMiB+1 bytes, so the zip file itself is over the installer's
// threshold.
constexpr int64_t kTenMiB = 10 * 1024 * 1024;

class WordPressTest : public ::testing::Test {
 protected:
  // The settings must be in place before NewWordPressInstaller runs, because the installer reads
  // the archive address when it is constructed.
  void SetUp() override {
    auto fx = HttpsFixture::Start();
    // An ASSERT in SetUp stops the test when the fixture cannot start.
    ASSERT_TRUE(fx.has_value()) << fx.error().message;
    fx_ = std::move(*fx);
    // Points the CA bundle setting at the fixture's CA file for the HTTPS download.
    platform::setEnvironment("TAVRIK_CA_BUNDLE", fx_->caFile().c_str());
    platform::setEnvironment("TAVRIK_WORDPRESS_URL", fx_->url("/latest.zip").c_str());
    cache_ = tmp_.path() / "cache";
    site_ = tmp_.path() / "sites" / "blog";
  }
  // Both settings are removed so the next test does not inherit this fixture's address.
  void TearDown() override {
    platform::unsetEnvironment("TAVRIK_CA_BUNDLE");
    platform::unsetEnvironment("TAVRIK_WORDPRESS_URL");
  }
  // Appends each call to reports_ in arrival order.
  ProgressFunc recorder() {
    return [this](const std::string& s, const std::string& m, int p) {
      reports_.push_back({s, m, p});
    };
  }
  // Keeps the reports of one stage, in their original order.
  std::vector<Report> stage(const std::string& name) const {
    std::vector<Report> out;
    for (const auto& r : reports_)
      if (r.stage == name) out.push_back(r);
    return out;
  }
  // Builds the zip in the temporary directory and returns its bytes, ready to serve as a response
  // body; each call overwrites the same "built.zip".
  static std::string zipBytes(const TempDir& tmp, const std::vector<testsupport::ZipEntry>& e) {
    fs::path p = tmp.path() / "built.zip";
    EXPECT_TRUE(testsupport::writeZip(p, e));
    return testsupport::read(p);
  }

  // Declared before cache_ and site_, so the temporary directory exists when SetUp derives those
  // paths.
  TempDir tmp_{"installers"};
  fs::path cache_, site_;
  std::unique_ptr<HttpsFixture> fx_;
  std::vector<Report> reports_;
};

// Every field is filled, so none of GenerateWPConfig's defaults apply.
WordPressConfig config() {
  return {.DBName = "blog",
          .DBUser = "root",
          .DBPassword = "kwpz",
          .DBHost = "127.0.0.1",
          .SiteName = "blog",
          .Domain = "blog.test"};
}

// Both packages are over the threshold; archive.zip wins because it is checked first, and the
// fixture sees no request.
TEST_F(WordPressTest, LocalPackageOfMoreThanTenMiBIsUsedFirst) {
  auto inst = NewWordPressInstaller(cache_.string());
  ASSERT_TRUE(testsupport::writeZip(
      cache_ / "archive.zip",
      {{"wordpress/from-archive.php", "a"}, {"wordpress/big.bin", std::string(kTenMiB + 1, 'z')}}));
  ASSERT_TRUE(testsupport::writeZip(
      cache_ / "wordpress-latest.zip",
      {{"wordpress/from-latest.php", "l"}, {"wordpress/big.bin", std::string(kTenMiB + 1, 'z')}}));
  auto path = inst.downloadWordPressZip(recorder());
  ASSERT_TRUE(path.has_value()) << path.error().message;
  EXPECT_EQ(*path, (cache_ / "archive.zip").string());
  EXPECT_EQ(reports_,
            (std::vector<Report>{
                {"local", "Using local WordPress package archive.zip — no download needed", 15}}));
  EXPECT_EQ(fx_->requests("/latest.zip"), 0);
}

// A file of exactly kTenMiB bytes is not larger than the threshold, so wordpress-latest.zip is
// used; a directory named archive.zip is skipped the same way, and no download happens.
TEST_F(WordPressTest, PackageOfExactlyTenMiBOrADirectoryIsIgnored) {
  auto inst = NewWordPressInstaller(cache_.string());
  testsupport::writeText(cache_ / "archive.zip", std::string(kTenMiB, 'x'));
  ASSERT_TRUE(testsupport::writeZip(cache_ / "wordpress-latest.zip",
                                    {{"wordpress/big.bin", std::string(kTenMiB + 1, 'z')}}));
  auto path = inst.downloadWordPressZip(recorder());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (cache_ / "wordpress-latest.zip").string());

  fs::remove(cache_ / "archive.zip");
  fs::create_directories(cache_ / "archive.zip");
  path = inst.downloadWordPressZip(recorder());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, (cache_ / "wordpress-latest.zip").string());
  EXPECT_EQ(fx_->requests("/latest.zip"), 0);
}

// With 4 entries the step is 4/200+1 = 1; the progress reports are 72, 81 and 90, as 2, 3 and 4 of
// 4 map to 17, 26 and 35 plus 55.
TEST_F(WordPressTest, ProgressWithLocalPackage) {
  auto inst = NewWordPressInstaller(cache_.string());
  ASSERT_TRUE(testsupport::writeZip(cache_ / "archive.zip",
                                    {{"wordpress/", ""},
                                     {"wordpress/index.php", "<?php // index\n"},
                                     {"wordpress/wp-admin/admin.php", "<?php\n"},
                                     {"wordpress/big.bin", std::string(kTenMiB + 1, 'z')}}));
  ASSERT_TRUE(inst.Provision(site_.string(), config(), recorder()).has_value());
  EXPECT_EQ(reports_,
            (std::vector<Report>{
                {"start", "Starting WordPress provisioning...", 5},
                {"local", "Using local WordPress package archive.zip — no download needed", 15},
                {"extract", "Extracting WordPress files to disk... 72% (2 / 4 files)", 72},
                {"extract", "Extracting WordPress files to disk... 81% (3 / 4 files)", 81},
                {"extract", "Extracting WordPress files to disk... 90% (4 / 4 files)", 90},
                {"extract", "WordPress files extracted from local package", 90},
                {"config", "Writing auto-configured wp-config.php with secure salts...", 95},
                {"config", "WordPress provisioning complete", 100}}));
  EXPECT_EQ(testsupport::read(site_ / "index.php"), "<?php // index\n");
  EXPECT_TRUE(fs::exists(site_ / "wp-admin" / "admin.php"));
  // The leading "wordpress/" folder is stripped, so files land directly in the site directory.
  EXPECT_FALSE(fs::exists(site_ / "wordpress"));
  EXPECT_TRUE(fs::exists(site_ / "wp-config.php"));
}

// With 1000 entries the step is 6. That gives 166 reports, for i = 6 through 996, plus the closing
// report, 167 in all. The first report is 6/1000*35 = 0.21, truncated to 0, plus 55.
TEST_F(WordPressTest, ExtractionReportsEveryStepthEntry) {
  std::vector<testsupport::ZipEntry> entries;
  for (int i = 0; i < 1000; ++i) entries.push_back({"wordpress/f" + std::to_string(i), "x"});
  ASSERT_TRUE(testsupport::writeZip(tmp_.path() / "many.zip", entries));
  ASSERT_TRUE(WordPressInstaller::extractZip((tmp_.path() / "many.zip").string(), site_.string(),
                                             recorder())
                  .has_value());
  auto ex = stage("extract");
  ASSERT_EQ(ex.size(), 1000u / 6 + 1);
  EXPECT_EQ(ex[0].message, "Extracting WordPress files to disk... 55% (6 / 1000 files)");
  EXPECT_EQ(ex.back().percent, 90);
}

TEST_F(WordPressTest, DownloadWithDeclaredLengthReportsRisingPercent) {
  // A 3 MiB pad makes the declared total show as "3 MB" after integer division by 1048576.
  std::string body = zipBytes(tmp_, {{"wordpress/index.php", "<?php\n"},
                                     {"wordpress/pad.bin", std::string(3 * 1024 * 1024, 'p')}});
  fx_->Handle("/latest.zip", Route{.body = body});
  auto inst = NewWordPressInstaller(cache_.string());
  ASSERT_TRUE(inst.Provision(site_.string(), config(), recorder()).has_value());
  auto dl = stage("download");
  ASSERT_GE(dl.size(), 3u);
  EXPECT_EQ(dl.front(),
            (Report{"download",
                    "No local package found — downloading WordPress from the internet...", 10}));
  EXPECT_EQ(dl.back(),
            (Report{"download", "WordPress download complete — proceeding with install", 55}));
  int last = 0;
  // The downloaded amount is matched as a single digit, which covers 0 to 3 MB.
  std::regex line(R"(Downloading WordPress from the internet\.\.\. (\d+)% \((\d) MB / 3 MB\))");
  for (size_t i = 1; i + 1 < dl.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(dl[i].message, m, line)) << dl[i].message;
    EXPECT_EQ(std::stoi(m[1]), dl[i].percent);
    EXPECT_GT(dl[i].percent, last);
    EXPECT_LE(dl[i].percent, 55);
    last = dl[i].percent;
  }
  EXPECT_EQ(last, 55);
  EXPECT_EQ(testsupport::read(site_ / "index.php"), "<?php\n");
  // The body is kept in the cache under "wordpress-latest.zip", and no ".tmp" file is left behind.
  EXPECT_EQ(testsupport::read(cache_ / "wordpress-latest.zip"), body);
  EXPECT_FALSE(fs::exists(cache_ / "wordpress-latest.zip.tmp"));
}

// A chunked response declares no length, so only the 10 and 55 download reports appear.
TEST_F(WordPressTest, DownloadWithoutDeclaredLengthReportsOnlyStartAndEnd) {
  fx_->Handle("/latest.zip",
              Route{.body = zipBytes(tmp_, {{"wordpress/index.php", "<?php\n"},
                                            {"wordpress/pad.bin", std::string(512 * 1024, 'p')}}),
                    .chunked = true});
  auto inst = NewWordPressInstaller(cache_.string());
  ASSERT_TRUE(inst.Provision(site_.string(), config(), recorder()).has_value());
  auto dl = stage("download");
  ASSERT_EQ(dl.size(), 2u);
  EXPECT_EQ(dl[0].percent, 10);
  EXPECT_EQ(dl[1].percent, 55);
  EXPECT_TRUE(fs::exists(site_ / "index.php"));
}

// A 404 leaves nothing in the cache. Provision still succeeds with no extract reports and ends at
// 100.
TEST_F(WordPressTest, OtherStatusSkipsExtractionButWritesConfig) {
  fx_->Handle("/latest.zip", Route{.status = 404, .body = "gone"});
  auto inst = NewWordPressInstaller(cache_.string());
  auto path = inst.downloadWordPressZip({});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().message, "bad status downloading wordpress: 404 Not Found");
  EXPECT_FALSE(fs::exists(cache_ / "wordpress-latest.zip"));
  EXPECT_FALSE(fs::exists(cache_ / "wordpress-latest.zip.tmp"));

  ASSERT_TRUE(inst.Provision(site_.string(), config(), recorder()).has_value());
  EXPECT_TRUE(stage("extract").empty());
  EXPECT_TRUE(fs::exists(site_ / "wp-config.php"));
  EXPECT_EQ(reports_.back().percent, 100);
}

// The address is changed before the installer is created, since it is read at construction.
TEST_F(WordPressTest, PlainHttpAddressIsRefused) {
  platform::setEnvironment("TAVRIK_WORDPRESS_URL", "http://127.0.0.1:1/latest.zip");
  auto inst = NewWordPressInstaller(cache_.string());
  auto path = inst.downloadWordPressZip({});
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(
      path.error().message,
      "failed to download wordpress: refusing non-https address \"http://127.0.0.1:1/latest.zip\"");
}

// With the fixture stopped the connection fails. The wrapped message keeps a "get <url>: " prefix,
// and the original error is kept as the cause.
TEST_F(WordPressTest, UnreachableHostIsWrapped) {
  fx_->Stop();
  auto inst = NewWordPressInstaller(cache_.string());
  auto path = inst.downloadWordPressZip({});
  ASSERT_FALSE(path.has_value());
  EXPECT_TRUE(path.error().message.starts_with("failed to download wordpress: get " +
                                               fx_->url("/latest.zip") + ": "))
      << path.error().message;
  ASSERT_NE(path.error().cause, nullptr);
}

// Both threads share one installer and cache. The second thread to take the lock finds the
// downloaded archive, which is over 10 MiB, and uses it, so the fixture counts exactly one
// request.
TEST_F(WordPressTest, ConcurrentCreationsDownloadOnce) {
  fx_->Handle(
      "/latest.zip",
      Route{.body = zipBytes(tmp_, {{"wordpress/index.php", "<?php\n"},
                                    {"wordpress/big.bin", std::string(kTenMiB + 1, 'b')}})});
  auto inst = NewWordPressInstaller(cache_.string());
  Status a, b;
  std::thread t1([&] { a = inst.Provision((tmp_.path() / "one").string(), config()); });
  std::thread t2([&] { b = inst.Provision((tmp_.path() / "two").string(), config()); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a.has_value());
  EXPECT_TRUE(b.has_value());
  EXPECT_EQ(fx_->requests("/latest.zip"), 1);
  EXPECT_TRUE(fs::exists(tmp_.path() / "one" / "index.php"));
  EXPECT_TRUE(fs::exists(tmp_.path() / "two" / "index.php"));
}

// Replaces each quoted 64-character run of letters, digits, "+" and "/" with 'SALT', so the random
// salts do not stop an exact text comparison.
std::string maskSalts(const std::string& text) {
  return std::regex_replace(text, std::regex("'[A-Za-z0-9+/]{64}'"), "'SALT'");
}

TEST(WPConfigTest, Text) {
  auto text = WordPressInstaller::GenerateWPConfig(config());
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(maskSalts(*text), R"(<?php
/**
 * Auto-configured by Tavrik Server for blog
 */

define( 'DB_NAME', 'blog' );
define( 'DB_USER', 'root' );
define( 'DB_PASSWORD', 'kwpz' );
define( 'DB_HOST', '127.0.0.1' );
define( 'DB_CHARSET', 'utf8mb4' );
define( 'DB_COLLATE', '' );

define( 'AUTH_KEY',         'SALT' );
define( 'SECURE_AUTH_KEY',  'SALT' );
define( 'LOGGED_IN_KEY',    'SALT' );
define( 'NONCE_KEY',        'SALT' );
define( 'AUTH_SALT',        'SALT' );
define( 'SECURE_AUTH_SALT', 'SALT' );
define( 'LOGGED_IN_SALT',   'SALT' );
define( 'NONCE_SALT',       'SALT' );

$table_prefix = 'wp_';

define( 'WP_DEBUG', true );
define( 'WP_DEBUG_LOG', true );
define( 'WP_DEBUG_DISPLAY', false );

// Fix cookie/session handling when served through nginx HTTPS
if ( isset( $_SERVER['HTTP_X_FORWARDED_PROTO'] ) && $_SERVER['HTTP_X_FORWARDED_PROTO'] === 'https' ) {
    $_SERVER['HTTPS'] = 'on';
}

// Force WordPress to use the correct site URL (prevents login redirect loops)
define( 'WP_HOME', 'https://blog.test' );
define( 'WP_SITEURL', 'https://blog.test' );

if ( ! defined( 'ABSPATH' ) ) {
	define( 'ABSPATH', __DIR__ . '/' );
}

require_once ABSPATH . 'wp-settings.php';
)");
}

// DBUser, DBHost and Domain are left empty to exercise the defaults, and two calls differ only
// through their fresh salts. The password it's\x comes out as it\'s\\x, with the quote and the
// backslash escaped for PHP.
TEST(WPConfigTest, DefaultsEscapingAndFreshSalts) {
  WordPressConfig cfg{.DBName = "shop", .DBPassword = "", .SiteName = "shop"};
  auto a = WordPressInstaller::GenerateWPConfig(cfg);
  auto b = WordPressInstaller::GenerateWPConfig(cfg);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->find("define( 'WP_HOME', 'https://shop.test' );"), std::string::npos);
  EXPECT_NE(a->find("define( 'DB_USER', 'root' );"), std::string::npos);
  EXPECT_NE(a->find("define( 'DB_HOST', '127.0.0.1' );"), std::string::npos);
  EXPECT_NE(a->find("define( 'DB_PASSWORD', '' );"), std::string::npos);
  EXPECT_NE(*a, *b);

  cfg.DBPassword = R"(it's\x)";
  auto c = WordPressInstaller::GenerateWPConfig(cfg);
  EXPECT_NE(c->find(R"(define( 'DB_PASSWORD', 'it\'s\\x' );)"), std::string::npos);
}

}  // namespace
}  // namespace tavrik::installers
