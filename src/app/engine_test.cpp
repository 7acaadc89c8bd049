#include "app/engine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "app/import.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

fs::path freshDir(const char* tag) {
  fs::path d = fs::temp_directory_path() /
               ("tavrik-engine-" + std::to_string(platform::currentProcessId()) + "-" + tag);
  fs::remove_all(d);
  return d;
}

app::EngineOptions noStack() {
  app::EngineOptions o;
  o.startServices = false;
  o.hostsFile =
      fs::temp_directory_path() / ("tavrik-hosts-" + std::to_string(platform::currentProcessId()));
  return o;
}

TEST(Engine, LaysOutTheBaseDirectoryAndOpensTheStore) {
  fs::path base = freshDir("layout");
  auto engine = app::NewServerEngine(base.string(), noStack());
  ASSERT_TRUE(engine) << engine.error().message;
  for (const char* d :
       {"bin", "cache", "data", "sites", "ssl", "logs", "backups", "nginx/vhosts", "php", "mysql"})
    EXPECT_TRUE(fs::is_directory(base / d)) << d;
  EXPECT_TRUE(fs::exists(base / "data" / "tavrik.json"));
  EXPECT_EQ((*engine)->PoolPort("7.4"), 9074);
  EXPECT_EQ((*engine)->PoolPort("8.4"), 9084);
  EXPECT_EQ((*engine)->PoolPort("5.6"), 9083);
  fs::remove_all(base);
}

TEST(Engine, StoreThatCannotBeWrittenFailsConstruction) {
  fs::path base = freshDir("nostore");
  fs::create_directories(base);
  ASSERT_TRUE(files::writeFile(base / "data", "not a directory"));
  auto engine = app::NewServerEngine(base.string(), noStack());
  ASSERT_FALSE(engine);
  // The reason is the system's own words for writing below a file.
  auto direct = files::writeFileAtomic(base / "data" / "tavrik.json", "{}");
  ASSERT_FALSE(direct);
  EXPECT_EQ(engine.error().message,
            "storage error: failed to initialize store: " + direct.error().message);
  EXPECT_TRUE(direct.error().message.starts_with(
      "write " + (base / "data" / "tavrik.json.tmp").string() + ": "))
      << direct.error().message;
#ifndef _WIN32
  EXPECT_TRUE(direct.error().message.ends_with(": not a directory")) << direct.error().message;
#endif
  fs::remove_all(base);
}

TEST(Engine, GetSiteByIdOrNameButNotDomain) {
  fs::path base = freshDir("getsite");
  auto engine = std::move(*app::NewServerEngine(base.string(), noStack()));
  domain::Site a;
  a.ID = "id-a";
  a.Name = "alpha";
  a.Domain = "alpha.test";
  domain::Site b = a;
  b.ID = "alpha";  // an ID equal to another site's name: store order decides
  b.Name = "beta";
  b.Domain = "beta.test";
  ASSERT_TRUE(engine->store().SaveSite(a));
  ASSERT_TRUE(engine->store().SaveSite(b));
  EXPECT_EQ(engine->GetSite("id-a")->Name, "alpha");
  EXPECT_EQ(engine->GetSite("alpha")->ID, "id-a");
  EXPECT_EQ(engine->GetSite("beta")->ID, "alpha");
  auto missing = engine->GetSite("alpha.test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "site 'alpha.test' not found");
  fs::remove_all(base);
}

// A new site is refused before anything exists when a later step would refuse or mishandle it;
// the message is that step's own.
TEST(Engine, CheckNewSiteRunsTheRulesOfEveryLaterStep) {
  fs::path base = freshDir("checknew");
  auto engine = std::move(*app::NewServerEngine(base.string(), noStack()));
  domain::Site shop;
  shop.ID = "id-shop";
  shop.Name = "shop";
  shop.Domain = "shop.test";
  ASSERT_TRUE(engine->store().SaveSite(shop));
  const std::string sites = (base / "sites").string() + "/";
  const std::string sitesInNginx = (base / "sites").generic_string() + "/";  // as the vhost has it
  const std::string label63(63, 'a');
  struct Case {
    std::string name, domain, dir, error;  // dir empty: <base>/sites/<name>; error empty: accepted
  } cases[] = {
      {"blog", "blog.test", "", ""},
      {"shop", "shop.test", "", ""},  // the same site made again
      {std::string(64, 'n'), "n.test", "", ""},
      {"shop", "shop-staging.test", "", "site name \"shop\" is already used by shop.test"},
      {"SHOP", "other.test", "", "site name \"SHOP\" is already used by shop.test"},
      {"my$shop", "dollar.test", "",
       "unsafe web root \"" + sitesInNginx + "my$shop\" for an nginx configuration"},
      {"my\"shop", "quote.test", "",
       "unsafe web root \"" + sitesInNginx + "my\\\"shop\" for an nginx configuration"},
      {"x", "x.test", "/srv/a\nb", "unsafe web root \"/srv/a\\nb\" for an nginx configuration"},
      {"x", "-x.test", "",
       "invalid domain \"-x.test\": a label must not begin or end with a hyphen"},
      {"x", "x-.test", "",
       "invalid domain \"x-.test\": a label must not begin or end with a hyphen"},
      {"x", "a.-x.test", "",
       "invalid domain \"a.-x.test\": a label must not begin or end with a hyphen"},
      {std::string(65, 'n'), "n.test", "",
       "invalid database name \"" + std::string(65, 'n') + "\": longer than 64 characters"},
      {"trail ", "trail.test", "",
       "invalid database name \"trail \": the name must not end with a space"},
      {"x", label63 + "a.test", "",
       "invalid domain \"" + label63 +
           "a.test\": use letters, digits and hyphens in labels separated by single dots"},
  };
  for (const auto& c : cases) {
    const std::string dir = c.dir.empty() ? sites + c.name : c.dir;
    auto st = engine->CheckNewSite(c.name, c.domain, dir);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
  fs::remove_all(base);
}

// While one creation of a name runs, every other creation or import of that name is refused
// before it makes anything, whatever the domain; the store's name-in-use check cannot see a site
// before its last step.
TEST(Engine, ARunningCreationHoldsItsNameUntilItEnds) {
  fs::path base = freshDir("claims");
  auto engine = std::move(*app::NewServerEngine(base.string(), noStack()));
  const fs::path sites = base / "sites";
  std::optional<app::CreationClaims::Claim> running;
  {
    auto claim = engine->ClaimNewSite("shop", "shop.test", (sites / "shop").string());
    ASSERT_TRUE(claim) << claim.error().message;
    running.emplace(std::move(*claim));  // the moved-from claim releases nothing
  }
  struct Case {
    std::string name, domain;
  } cases[] = {{"shop", "shop-two.test"}, {"shop", ""}, {"SHOP", "upper.test"}};
  for (const auto& c : cases) {
    app::CreateSiteRequest req;
    req.Name = c.name;
    req.Domain = c.domain;
    req.Framework = "custom";
    auto site = engine->CreateSite(req);
    ASSERT_FALSE(site) << c.name << " " << c.domain;
    EXPECT_EQ(site.error().message, "site name \"" + c.name + "\" is already being created");
    EXPECT_FALSE(fs::exists(sites / c.name));
  }
  auto imported = app::ImportGitHub(*engine, "https://example.org/team/shop.git", "shop", "");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message, "site name \"shop\" is already being created");
  EXPECT_FALSE(fs::exists(sites / "shop"));
  // Other names are not held up.
  EXPECT_TRUE(engine->ClaimNewSite("blog", "blog.test", (sites / "blog").string()));
  running.reset();
  auto again = engine->ClaimNewSite("shop", "shop-two.test", (sites / "shop").string());
  EXPECT_TRUE(again) << again.error().message;
  EXPECT_TRUE(engine->store().GetSites()->empty());
  fs::remove_all(base);
}

TEST(GenerateID, FormAndUniqueness) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = app::generateID();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
}

}  // namespace
