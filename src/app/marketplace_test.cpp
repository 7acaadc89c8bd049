/*
 * Tests the launch sequence against recording fake steps, and the Laravel kit's background
 * bootstrap against a test engine. FakeSteps logs each step as a string and answers with
 * configured failures, so the order of steps, the framework chosen from the id prefix and the
 * failure rules can be checked without a stack. The LaravelKit tests save a site whose packages
 * are requested but absent. They then check that the bootstrap waits as an engine task, and that
 * it ends when the site is deleted or Composer has ended without the packages.
 */
#include "app/marketplace.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/engine.hpp"
#include "app/test_engine.hpp"
#include "core/console.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace tavrik::app {
namespace {

// Records every step a launch takes, answering with the configured outcomes.
struct FakeSteps {
  // The steps in call order, each with its arguments joined by spaces.
  std::vector<std::string> calls;
  // The request passed to the last createSite call.
  CreateSiteRequest request;
  bool createFails = false;
  bool provisionFails = false;
  std::string bootstrapError;  // non-empty: the bootstraps fail with it

  // The lambdas capture `this`, so the FakeSteps must outlive the steps it returns.
  TemplateLaunchSteps steps() {
    return {
        .createSite = [this](const CreateSiteRequest& req) -> Result<domain::Site> {
          calls.push_back("create");
          request = req;
          if (createFails) return fail("invalid site name \"a/b\": no slashes");
          domain::Site s;
          s.Name = req.Name;
          s.Domain = req.Domain;
          // The fake site path is "/sites/<name>", which the expected provision and bootstrap
          // strings rely on.
          s.Path = "/sites/" + req.Name;
          s.Framework = req.Framework;
          return s;
        },
        .provision = [this](const std::string& id, const std::string& dir, const std::string& name,
                            const std::string& domain) -> Status {
          calls.push_back("provision " + id + " " + dir + " " + name + " " + domain);
          if (provisionFails) return fail("disk full");
          return {};
        },
        .bootstrapWordPress = [this](const std::string& dir, const std::string& id,
                                     const std::string& title, const std::string& url) -> Status {
          calls.push_back("wordpress " + dir + " " + id + " " + title + " " + url);
          if (!bootstrapError.empty()) return fail(bootstrapError);
          return {};
        },
        .bootstrapLaravel = [this](const std::string& dir) -> Status {
          calls.push_back("laravel " + dir);
          if (!bootstrapError.empty()) return fail(bootstrapError);
          return {};
        },
    };
  }
};

TEST(LaunchTemplateTest, WordPressTemplateCreatesProvisionsAndBootstraps) {
  FakeSteps fake;
  console::Capture log;
  auto site = launchTemplate(fake.steps(), "wp-hotel", "cafe", "");
  ASSERT_TRUE(site.has_value());
  EXPECT_EQ(site->Name, "cafe");
  EXPECT_EQ(fake.request.Domain, "cafe.test");
  // An empty PHP version falls back to "8.3".
  EXPECT_EQ(fake.request.PHPVersion, "8.3");
  EXPECT_EQ(fake.request.Framework, "wordpress");
  EXPECT_EQ(fake.request.CustomPath, "");
  EXPECT_EQ(fake.request.ProgressToken, "");
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"create", "provision wp-hotel /sites/cafe cafe cafe.test",
                                      "wordpress /sites/cafe wp-hotel cafe https://cafe.test"}));
  // A launch in which every step succeeds prints nothing.
  EXPECT_TRUE(log.lines().empty());
}

// Prefixes are case sensitive and need their dash: "wp" and "WP-hotel" give "custom".
TEST(LaunchTemplateTest, FrameworkComesFromTheIdPrefix) {
  struct Case {
    std::string id, framework, bootstrap;
  } cases[] = {
      {"lv-crm", "laravel", "laravel /sites/shop"},
      {"lv-anything", "laravel", "laravel /sites/shop"},
      {"wp-blog", "wordpress", "wordpress /sites/shop wp-blog shop https://shop.test"},
      {"wp", "custom", ""},
      {"", "custom", ""},
      {"WP-hotel", "custom", ""},
      {"xx-crm", "custom", ""},
  };
  for (const auto& c : cases) {
    FakeSteps fake;
    console::Capture log;
    ASSERT_TRUE(launchTemplate(fake.steps(), c.id, "shop", "8.1").has_value()) << c.id;
    EXPECT_EQ(fake.request.Framework, c.framework) << c.id;
    EXPECT_EQ(fake.request.PHPVersion, "8.1") << c.id;
    // A custom template stops after create and provision; the others make a third, bootstrap call.
    ASSERT_EQ(fake.calls.size(), c.bootstrap.empty() ? 2u : 3u) << c.id;
    EXPECT_EQ(fake.calls[1], "provision " + c.id + " /sites/shop shop shop.test") << c.id;
    if (!c.bootstrap.empty()) EXPECT_EQ(fake.calls[2], c.bootstrap) << c.id;
  }
}

TEST(LaunchTemplateTest, CreationFailureIsReturnedAndNothingElseRuns) {
  FakeSteps fake;
  fake.createFails = true;
  console::Capture log;
  auto site = launchTemplate(fake.steps(), "lv-crm", "a/b", "");
  ASSERT_FALSE(site.has_value());
  EXPECT_EQ(site.error().message, "invalid site name \"a/b\": no slashes");
  // A failed creation stops the launch before provisioning.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"create"});
}

TEST(LaunchTemplateTest, TemplateAndBootstrapFailuresStillAnswerTheSite) {
  for (const std::string id : {"wp-saas", "lv-pos"}) {
    FakeSteps fake;
    fake.provisionFails = true;
    fake.bootstrapError = "artisan file not found in /sites/shop";
    console::Capture log;
    auto site = launchTemplate(fake.steps(), id, "shop", "");
    ASSERT_TRUE(site.has_value()) << id;
    EXPECT_EQ(site->Path, "/sites/shop");
    // A failed provision prints nothing; only the bootstrap failure gives a console line.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  id == "wp-saas" ? "[MARKETPLACE] niche bootstrap (non-fatal): artisan file "
                                    "not found in /sites/shop"
                                  : "[MARKETPLACE] laravel niche bootstrap (non-fatal): artisan "
                                    "file not found in /sites/shop"});
  }
}

// A kit's site "crm" in `site`, its packages asked for (composer.json) but not there.
void saveKitSite(ServerEngine& engine, const std::filesystem::path& site) {
  // composer.json is present but vendor/autoload.php is not, so the kit's bootstrap keeps waiting
  // for the packages.
  ASSERT_TRUE(files::makeDirs(site / "storage" / "logs"));
  ASSERT_TRUE(files::writeFile(site / "composer.json", "{}"));
  domain::Site record;
  record.ID = "id-crm";
  record.Name = "crm";
  record.Domain = "crm.test";
  record.Path = site.string();
  ASSERT_TRUE(engine.store().SaveSite(record));
}

// A kit's bootstrap waits for Composer in the background: the launch goes on at once, the site's
// log says what it waits for, and deleting the site ends the wait.
TEST(LaravelKit, BootstrapWaitsInTheBackgroundUntilTheSiteIsDeleted) {
  tavrik::testing::TempDir dir("lvkit");
  auto engine = testing::engineWithoutStack(dir.path(), /*refusePrograms=*/true);
  ASSERT_TRUE(engine);
  const std::filesystem::path site = dir.path() / "base" / "sites" / "crm";
  ASSERT_NO_FATAL_FAILURE(saveKitSite(*engine, site));

  std::mutex mu;
  std::vector<std::string> stages;
  std::optional<Status> ended;
  LaunchProgress progress{
      .update =
          [&](const std::string& stage, const std::string&, int percent) {
            std::lock_guard lock(mu);
            stages.push_back(stage + " " + std::to_string(percent));
          },
      .ended =
          [&](const Status& st) {
            std::lock_guard lock(mu);
            ended = st;
          },
  };
  // The start returns at once, while the bootstrap runs on as a named engine task.
  ASSERT_TRUE(startLaravelKit(*engine, site.string(), progress));
  const std::string task = "laravel kit bootstrap in " + site.string();
  EXPECT_EQ(engine->tasks().Running(), std::vector<std::string>{task});
  const std::filesystem::path log = site / "storage" / "logs" / "niche-bootstrap.log";
  // Polls for up to 1000 × 10 ms, about 10 s, for the bootstrap's log to appear.
  for (int i = 0; i < 1000 && !files::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(files::readFile(log).value_or(""),
            "[bootstrap] waiting for the packages (vendor/autoload.php)\n");
  // Waits for the first progress stage. While the bootstrap waits, "packages" at 85 % is the only
  // stage reported.
  for (int i = 0; i < 1000; ++i) {
    if (std::lock_guard lock(mu); !stages.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(stages, std::vector<std::string>{"packages 85"});
    EXPECT_FALSE(ended) << "the bootstrap still waits";
  }
  // Deleting the record makes the site-presence check fail, so the wait ends, and `ended` then
  // carries the toolkit's "stopped" error.
  ASSERT_TRUE(engine->DeleteSite("crm"));
  EXPECT_TRUE(engine->tasks().WaitIdle(std::chrono::seconds(30)));
  EXPECT_FALSE(files::exists(site));
  std::lock_guard lock(mu);
  ASSERT_TRUE(ended) << "the launch's record hears how the bootstrap ended";
  ASSERT_FALSE(*ended);
  EXPECT_EQ(ended->error().message, "stopped before the packages arrived");
}

// Once Composer has ended without the packages (its log is there, nothing installs any more), the
// kit's bootstrap stops waiting and says why, well before its time limit.
TEST(LaravelKit, BootstrapStopsWhenComposerEndedWithoutThePackages) {
  tavrik::testing::TempDir dir("lvkit-failed");
  auto engine = testing::engineWithoutStack(dir.path(), /*refusePrograms=*/true);
  ASSERT_TRUE(engine);
  const std::filesystem::path site = dir.path() / "base" / "sites" / "crm";
  ASSERT_NO_FATAL_FAILURE(saveKitSite(*engine, site));

  // Composer still runs when the kit starts, and fails a moment later.
  std::atomic<bool> release{false};
  ASSERT_TRUE(
      engine->tasks().Start("composer install in " + site.string(), [&](const std::atomic<bool>&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)files::writeFile(site / "storage" / "logs" / "composer.log",
                               "exec composer: not found\n");
      }));
  std::mutex mu;
  std::optional<Status> ended;
  LaunchProgress progress{.update = {}, .ended = [&](const Status& st) {
                            std::lock_guard lock(mu);
                            ended = st;
                          }};
  ASSERT_TRUE(startLaravelKit(*engine, site.string(), progress));
  // For 200 ms Composer still runs; the bootstrap must not end during that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard lock(mu);
    EXPECT_FALSE(ended) << "the bootstrap gave up while Composer still ran";
  }
  // The Composer task writes its failure log and ends, which lets the bootstrap see that the
  // packages will not come.
  release = true;
  ASSERT_TRUE(engine->tasks().WaitIdle(std::chrono::seconds(30)));
  std::lock_guard lock(mu);
  ASSERT_TRUE(ended);
  ASSERT_FALSE(*ended);
  // The toolkit's error is replaced by the Composer message.
  EXPECT_EQ(ended->error().message,
            "Composer could not install the packages (see storage/logs/composer.log)");
  // A failed bootstrap does not delete the site.
  EXPECT_TRUE(files::exists(site)) << "the site stays";
}

}  // namespace
}  // namespace tavrik::app
