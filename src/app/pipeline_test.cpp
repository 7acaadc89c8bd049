// Site creation driven end to end through a fake stack: no nginx, no MySQL, no mkcert.

#include "app/pipeline.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/create.hpp"
#include "app/engine.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

// Records each step it is asked for; a step named in `failing` fails with "<step> broke".
class FakeBackend final : public app::SiteBackend {
 public:
  // Every request made through call(), in order, as "<step> <arguments>"; Withdraw appends here
  // too, RecordDatabase does not.
  std::vector<std::string> calls;
  // Matched against the first word of a call: {"pool"} makes StartPool fail with "pool broke".
  std::set<std::string> failing;
  // Holds only sites whose SaveSite succeeded.
  std::vector<domain::Site> saved;

  Status CreateDatabase(const std::string& name) override { return call("database " + name); }
  Status GenerateCert(const std::string& domain) override { return call("cert " + domain); }
  Status AddHostsEntry(const std::string& domain) override { return call("hosts " + domain); }
  Status StartPool(const std::string& version, int port) override {
    return call("pool " + version + " " + std::to_string(port));
  }
  Status WriteVHost(int port, const domain::Site& site) override {
    return call("vhost " + std::to_string(port) + " " + site.Domain);
  }
  Status ApplyVHost(const domain::Site& site) override { return call("apply " + site.Domain); }
  Status SaveSite(const domain::Site& site) override {
    auto st = call("save " + site.Name);
    if (st) saved.push_back(site);
    return st;
  }
  // Bypasses call(), so it never fails and never shows in calls; tests read recorded instead.
  Status RecordDatabase(const domain::Site& site) override {
    recorded.push_back(site.Name + " of " + site.ID);
    return {};
  }
  // Logged in calls so tests can check that a withdrawal came last, and it cannot fail.
  void Withdraw(const std::string& name, const std::string& domain) override {
    calls.push_back("withdraw " + name + " " + domain);
  }
  std::vector<std::string> recorded;  // databases listed, after every call above

 private:
  Status call(const std::string& what) {
    calls.push_back(what);
    // "vhost 9081 shop.test" gives "vhost"; a call with no blank would give the whole string,
    // since substr up to npos takes everything.
    const std::string step = what.substr(0, what.find(' '));
    if (failing.contains(step)) return fail(step + " broke");
    return {};
  }
};

class FakeStackCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and test name keep runs apart, and remove_all clears what an earlier aborted
    // run left behind.
    dir_ = fs::temp_directory_path() /
           ("tavrik-pipeline-" + std::to_string(platform::currentProcessId()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    app::EngineOptions o;
    o.startServices = false;
    // Keeps hosts-file edits inside the temporary folder.
    o.hostsFile = dir_ / "hosts";
    // The engine shares the fake, so the test can inspect calls and saved after each operation.
    o.env.backend = backend_;
    // A fixed instant of 1700000000 seconds, which the first test reads back from CreatedAt.
    o.env.now = [] {
      return domain::Time{std::chrono::sys_seconds{std::chrono::seconds{1700000000}}};
    };
    o.env.newID = [] { return std::string("11111111-2222-3333-4444-555555555555"); };
    // Console lines land in lines_ under mu_ instead of on the console, so tests can assert the
    // exact warnings.
    o.env.print = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.emplace_back(line);
    };
    auto engine = app::NewServerEngine((dir_ / "base").string(), o);
    ASSERT_TRUE(engine) << engine.error().message;
    engine_ = std::move(*engine);
  }
  void TearDown() override {
    // The engine goes first, so that it no longer uses its base folder when that folder is
    // removed.
    engine_.reset();
    fs::remove_all(dir_);
  }

  Result<domain::Site> create(app::CreateSiteRequest req) {
    // Each entry reads "<stage> <percent> <message>", e.g. "php 80 Starting PHP-FPM pool for the
    // site...".
    progress_.clear();
    return engine_->CreateSite(
        req, [this](const std::string& stage, const std::string& message, int percent) {
          progress_.push_back(stage + " " + std::to_string(percent) + " " + message);
        });
  }

  fs::path dir_;
  std::shared_ptr<FakeBackend> backend_ = std::make_shared<FakeBackend>();
  std::unique_ptr<app::ServerEngine> engine_;
  std::mutex mu_;
  std::vector<std::string> lines_;  // guarded by mu_
  std::vector<std::string> progress_;
};

TEST_F(FakeStackCreation, PublishesEveryStepInOrderAndReportsDoneOnce) {
  // The port follows from the label, as the expected calls show: 8.1 gives 9081, and the domain is
  // the name plus ".test".
  auto site = create({.Name = "shop", .PHPVersion = "8.1", .Framework = "rails"});
  ASSERT_TRUE(site) << site.error().message;
  EXPECT_EQ(backend_->calls,
            (std::vector<std::string>{"database shop", "cert shop.test", "hosts shop.test",
                                      "pool 8.1 9081", "vhost 9081 shop.test", "apply shop.test",
                                      "save shop"}));
  // No installer stages appear between 20 and 62, since "rails" is installed as a custom site.
  EXPECT_EQ(progress_,
            (std::vector<std::string>{"database 20 Creating MySQL database 'shop'...",
                                      "ssl 62 Generating local SSL certificate for shop.test...",
                                      "hosts 72 Adding shop.test to the Windows hosts file...",
                                      "php 80 Starting PHP-FPM pool for the site...",
                                      "nginx 90 Writing nginx vhost and reloading...",
                                      "done 100 Site shop.test created successfully!"}));
  // With no CustomPath, the site folder is base/sites/<name>.
  const fs::path folder = dir_ / "base" / "sites" / "shop";
  EXPECT_EQ(site->ID, "11111111-2222-3333-4444-555555555555");
  EXPECT_EQ(site->Path, folder.string());
  EXPECT_EQ(site->Framework, "rails");  // stored as given, installed as a custom site
  EXPECT_EQ(site->PublicDir, "");
  EXPECT_EQ(site->PHPVersion, "8.1");
  EXPECT_TRUE(site->SSLEnabled);
  EXPECT_EQ(site->CreatedAt.utc.time_since_epoch().count(), 1700000000);
  EXPECT_TRUE(fs::exists(folder / "index.php"));  // the custom site's placeholder
  ASSERT_EQ(backend_->saved.size(), 1u);
  // The record saved is exactly the one returned to the caller.
  EXPECT_EQ(backend_->saved[0], *site);
  // The database made is listed once its site is stored.
  EXPECT_EQ(backend_->recorded,
            std::vector<std::string>{"shop of 11111111-2222-3333-4444-555555555555"});
  // A run with no failures prints no warning at all.
  EXPECT_TRUE(lines_.empty());
}

TEST_F(FakeStackCreation, IgnoredStepsAreLoggedAndTheSiteIsStillCreated) {
  // All three are ignorable steps, so the publication still completes.
  backend_->failing = {"database", "cert", "hosts"};
  // A folder below a file: the folder and Symfony's .env.local cannot be made either.
  ASSERT_TRUE(files::writeFile(dir_ / "blocker", "x"));
  // A path below a regular file, which the folder step and the Symfony installer cannot create.
  const std::string folder = (dir_ / "blocker" / "app").string();
  auto site = create({.Name = "api", .Framework = "symfony", .CustomPath = folder});
  ASSERT_TRUE(site) << site.error().message;
  EXPECT_EQ(site->PublicDir, "public");
  EXPECT_EQ(backend_->calls.back(), "save api");
  // CreateDatabase failed, so RecordDatabase is never called.
  EXPECT_TRUE(backend_->recorded.empty()) << "a database that was not made is listed";
  // Five warnings in run order: the folder, then the database, the installer, the certificate and
  // the hosts entry, each in the "⚠️  [tag] name: step failed (ignored): reason" shape.
  ASSERT_EQ(lines_.size(), 5u);
  EXPECT_TRUE(lines_[0].starts_with("⚠️  [CREATE] api: folder failed (ignored): "))
      << lines_[0];
  EXPECT_EQ(lines_[1], "⚠️  [CREATE] api: database failed (ignored): database broke");
  EXPECT_TRUE(lines_[2].starts_with("⚠️  [CREATE] api: installer failed (ignored): write "))
      << lines_[2];
  EXPECT_EQ(std::vector<std::string>(lines_.begin() + 3, lines_.end()),
            (std::vector<std::string>{
                "⚠️  [CREATE] api: certificate failed (ignored): cert broke",
                "⚠️  [CREATE] api: hosts entry failed (ignored): hosts broke"}));
}

// A site that could not be served or kept is an error, and a new one leaves nothing behind: what
// the steps made is withdrawn and the folder the creation made is gone.
TEST_F(FakeStackCreation, EndingStepsStopTheSequenceAndWithdrawTheSite) {
  // failing names the step that breaks, error is the expected message, and lastStep is the call
  // made just before the withdrawal.
  struct Case {
    std::string failing;
    std::string error;
    std::string lastStep;
  } cases[] = {
      {"pool", "failed to start the PHP pool: pool broke", "pool 8.3 9083"},
      {"vhost", "failed to generate nginx config: vhost broke", "vhost 9083 blog.test"},
      {"apply", "apply broke", "apply blog.test"},
      {"save", "failed to save site: save broke", "save blog"},
  };
  const fs::path folder = dir_ / "base" / "sites" / "blog";
  for (const auto& c : cases) {
    // Only calls is cleared; saved and recorded stay empty across cases because no case stores or
    // records anything.
    backend_->calls.clear();
    backend_->failing = {c.failing};
    auto site = create({.Name = "blog", .Framework = "drupal"});
    ASSERT_FALSE(site) << c.failing;
    EXPECT_EQ(site.error().message, c.error);
    ASSERT_GE(backend_->calls.size(), 2u);
    // The failing step is the last backend step made, proving that nothing after it ran.
    EXPECT_EQ(backend_->calls[backend_->calls.size() - 2], c.lastStep);
    EXPECT_TRUE(backend_->recorded.empty()) << "a withdrawn site's database is listed";
    EXPECT_EQ(backend_->calls.back(), "withdraw blog blog.test");
    // The last progress report is never "done" for a failed publication.
    EXPECT_NE(progress_.back().substr(0, 4), "done") << c.failing;
    // The folder the creation made is removed with the rest.
    EXPECT_FALSE(fs::exists(folder)) << c.failing;
  }
  EXPECT_TRUE(backend_->saved.empty());
}

// A site made again keeps its folder, files and everything provisioned when the new publication
// fails: its record still names them.
TEST_F(FakeStackCreation, AFailedRecreationWithdrawsNothing) {
  auto first = create({.Name = "blog", .Framework = "custom"});
  ASSERT_TRUE(first);
  // Storing the first record makes the second create a recreation of an existing site.
  ASSERT_TRUE(engine_->store().SaveSite(*first));  // the fake stack keeps no records itself
  const fs::path folder = dir_ / "base" / "sites" / "blog";
  ASSERT_TRUE(fs::exists(folder / "index.php"));
  backend_->calls.clear();
  backend_->failing = {"apply"};
  auto again = create({.Name = "blog", .Framework = "custom"});
  ASSERT_FALSE(again);
  // The failing apply is the last call, with no withdrawal after it.
  EXPECT_EQ(backend_->calls.back(), "apply blog.test");
  EXPECT_TRUE(fs::exists(folder / "index.php"));
  // A user's own folder given as the custom path is never removed either.
  const fs::path own = dir_ / "own";
  ASSERT_TRUE(files::makeDirs(own));
  ASSERT_TRUE(files::writeFile(own / "keep.php", "<?php"));
  backend_->calls.clear();
  // failing still holds "apply", so this creation fails at the same step.
  auto mine = create({.Name = "mine", .Framework = "custom", .CustomPath = own.string()});
  ASSERT_FALSE(mine);
  // The provisioned parts are withdrawn, but the user's folder and its file remain.
  EXPECT_EQ(backend_->calls.back(), "withdraw mine mine.test");
  EXPECT_TRUE(fs::exists(own / "keep.php"));
}

// Moving a site to another PHP label starts that label's pool and points the vhost at its port.
TEST_F(FakeStackCreation, AChangedPHPLabelMovesTheVHostToItsPool) {
  auto site = create({.Name = "shop", .PHPVersion = "8.1", .Framework = "custom"});
  ASSERT_TRUE(site);
  ASSERT_TRUE(engine_->store().SaveSite(*site));
  backend_->calls.clear();
  backend_->saved.clear();
  // The site is looked up by name here and by ID below; both are accepted.
  auto moved = engine_->ChangeSitePHP("shop", "7.4");
  ASSERT_TRUE(moved) << moved.error().message;
  // Only the pool, vhost, apply and store steps run; database, certificate and hosts are
  // untouched.
  EXPECT_EQ(backend_->calls, (std::vector<std::string>{"pool 7.4 9074", "vhost 9074 shop.test",
                                                       "apply shop.test", "save shop"}));
  EXPECT_EQ(moved->PHPVersion, "7.4");
  domain::Site expected = *site;
  expected.PHPVersion = "7.4";
  EXPECT_EQ(*moved, expected) << "nothing but the label changes";
  ASSERT_EQ(backend_->saved.size(), 1u);
  EXPECT_EQ(backend_->saved[0], expected);

  // The same label again changes nothing.
  backend_->calls.clear();
  auto same = engine_->ChangeSitePHP(site->ID, "8.1");
  ASSERT_TRUE(same);
  // No backend call is made when the label is unchanged.
  EXPECT_TRUE(backend_->calls.empty());
}

TEST_F(FakeStackCreation, AChangedPHPLabelIsRefusedOrUndoneWithoutTouchingTheRecord) {
  auto site = create({.Name = "shop", .PHPVersion = "8.1", .Framework = "custom"});
  ASSERT_TRUE(site);
  ASSERT_TRUE(engine_->store().SaveSite(*site));
  struct Case {
    std::string id, label, failing, message;
    std::vector<std::string> calls;
  };
  // The list of accepted labels that every unknown-label error ends with.
  const std::string labels = "choose one of 7.4, 8.0, 8.1, 8.2, 8.3, 8.4";
  const std::vector<Case> cases = {
      {"shop", "9.9", "", "unknown PHP version \"9.9\"; " + labels, {}},
      {"shop", "../8.3", "", "unknown PHP version \"../8.3\"; " + labels, {}},
      {"shop", "", "", "unknown PHP version \"\"; " + labels, {}},
      {"nosuch", "7.4", "", "site 'nosuch' not found", {}},
      {"shop", "7.4", "pool", "failed to start the PHP pool: pool broke", {"pool 7.4 9074"}},
      {"shop",
       "7.4",
       "vhost",
       "failed to generate nginx config: vhost broke",
       {"pool 7.4 9074", "vhost 9074 shop.test"}},
      // nginx refuses the new vhost: the old one is written back and served again.
      {"shop",
       "7.4",
       "apply",
       "apply broke",
       {"pool 7.4 9074", "vhost 9074 shop.test", "apply shop.test", "vhost 9081 shop.test",
        "apply shop.test"}},
      {"shop",
       "7.4",
       "save",
       "failed to save site: save broke",
       {"pool 7.4 9074", "vhost 9074 shop.test", "apply shop.test", "save shop",
        "vhost 9081 shop.test", "apply shop.test"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + c.failing);
    backend_->calls.clear();
    backend_->saved.clear();
    // A failing set of {""} matches no step, since every call begins with a non-empty word.
    backend_->failing = {c.failing};
    auto moved = engine_->ChangeSitePHP(c.id, c.label);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().message, c.message);
    EXPECT_EQ(backend_->calls, c.calls);
    // No case stores a record, whether it is refused before any call or undone after one.
    EXPECT_TRUE(backend_->saved.empty());
    // The stored record keeps label 8.1 after every case, including the ones rolled back.
    EXPECT_EQ(engine_->GetSite("shop")->PHPVersion, "8.1");
  }
}

// Checks the whole policy, four steps that end the publication and four that do not.
TEST(PublishPolicy, OnlyThePoolTheVHostItsApplyAndTheStoreEndThePublication) {
  using S = app::PublishStep;
  for (S s : {S::kDatabase, S::kInstall, S::kCertificate, S::kHosts})
    EXPECT_FALSE(app::endsPublication(s)) << app::stepName(s);
  for (S s : {S::kPool, S::kVHost, S::kApply, S::kStore})
    EXPECT_TRUE(app::endsPublication(s)) << app::stepName(s);
}

}  // namespace
