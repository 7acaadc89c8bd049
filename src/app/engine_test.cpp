/*
 * Exercises the engine built without its stack. Each test makes a base directory under the
 * system's temporary folder and builds the engine with noStack, so no service, watchdog or Adminer
 * site starts. Tests seed the store directly with site records, then check the directory layout,
 * lookup, the checks every new site must pass, deletion of shared folders and name claims. The
 * tests after the anonymous namespace cover request parsing and the random helpers. Each test
 * removes its directories only at its end, so a failing ASSERT that returns early leaves them for
 * freshDir to clear on a later run.
 */
#include "app/engine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>

#include "app/import.hpp"
#include "app/test_engine.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

// The process ID keeps concurrent runs apart and the tag keeps tests apart. Anything an earlier
// run left under that name is removed first, so each test starts from a folder that does not exist
// yet.
fs::path freshDir(const char* tag) {
  fs::path d = fs::temp_directory_path() /
               ("tavrik-engine-" + std::to_string(platform::currentProcessId()) + "-" + tag);
  fs::remove_all(d);
  return d;
}

// startServices false builds every member but starts nothing. The hosts file is a per-process file
// in the temporary folder, so the system hosts file is never edited.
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
  // The runtime table maps 7.4 to 9074 and 8.4 to 9084. 5.6 is not in the table and falls back to
  // the default pool's 9083.
  EXPECT_EQ((*engine)->PoolPort("7.4"), 9074);
  EXPECT_EQ((*engine)->PoolPort("8.4"), 9084);
  EXPECT_EQ((*engine)->PoolPort("5.6"), 9083);
  fs::remove_all(base);
}

TEST(Engine, StoreThatCannotBeWrittenFailsConstruction) {
  fs::path base = freshDir("nostore");
  fs::create_directories(base);
  // A plain file named data stands where the store's directory belongs. The engine ignores the
  // failure of its makeDirs calls, so the failure only surfaces when the store writes its file.
  ASSERT_TRUE(files::writeFile(base / "data", "not a directory"));
  auto engine = app::NewServerEngine(base.string(), noStack());
  ASSERT_FALSE(engine);
  // The reason is the system's own words for writing below a file.
  auto direct = files::writeFileAtomic(base / "data" / "tavrik.json", "{}");
  ASSERT_FALSE(direct);
  EXPECT_EQ(engine.error().message,
            "storage error: failed to initialize store: " + direct.error().message);
  // The write goes through a .tmp file beside the target, so that is the path the message names.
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
  // GetSite returns the first match in store order, by ID or by name. "alpha" finds a by its name
  // before b by its ID, because a was saved first; "beta" reaches b by its name.
  EXPECT_EQ(engine->GetSite("id-a")->Name, "alpha");
  EXPECT_EQ(engine->GetSite("alpha")->ID, "id-a");
  EXPECT_EQ(engine->GetSite("beta")->ID, "alpha");
  // A domain is never a lookup key, so alpha.test fails and the message quotes the text as given.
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
  // sites uses the platform's separator, as CheckNewSite receives folders; the nginx-form copy
  // uses forward slashes because the messages quote the web root that way.
  const std::string sites = (base / "sites").string() + "/";
  const std::string sitesInNginx = (base / "sites").generic_string() + "/";  // as the vhost has it
  // 63 letters is the longest label the domain check accepts; label63 plus one more letter makes
  // 64 and is refused.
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
  // Read from the table: shop on shop.test is accepted as a re-creation. 64 n's pass, while 65
  // exceed the 64-character database limit. A trailing space is refused. A dollar sign or quote in
  // the web root is refused for nginx, with the quote escaped and the newline shown as \n in the
  // message. A hyphen at either end of any label is refused.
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

// A name differing only in letter case, another name on the same domain and a folder that
// meets another site's or the server's own are refused: each would let one record's deletion or
// re-creation take the other's folder, database or vhost.
TEST(Engine, CheckNewSiteKeepsNamesDomainsAndFoldersApart) {
  fs::path base = freshDir("checkapart");
  auto engine = std::move(*app::NewServerEngine(base.string(), noStack()));
  // outside lies beside base in the temporary folder, so blog's folder is outside the sites
  // directory altogether.
  const fs::path outside = freshDir("checkapart-outside");
  domain::Site shop;
  shop.ID = "id-shop";
  shop.Name = "shop";
  shop.Domain = "shop.test";
  shop.Path = (base / "sites" / "shop").string();
  domain::Site blog = shop;
  blog.ID = "id-blog";
  blog.Name = "blog";
  blog.Domain = "blog.test";
  blog.Path = (outside / "blog").string();
  ASSERT_TRUE(engine->store().SaveSite(shop));
  ASSERT_TRUE(engine->store().SaveSite(blog));
  const fs::path sites = base / "sites";
  // This is the middle of the message for folders that meet the server's own. The part after it
  // names the folder met, which is base itself both for base and for its parent.
  const std::string own = "\" overlaps the server's own folder ";
  struct Case {
    std::string name, domain;
    fs::path dir;
    std::string error;  // empty: accepted
  } cases[] = {
      {"shop", "shop.test", sites / "shop", ""},
      {"blog", "blog.test", outside / "blog", ""},
      {"news", "news.test", sites / "news", ""},
      {"news", "news.test", outside / "news", ""},
      {"news", "news.test", outside / "blogs", ""},
      {"Shop", "shop.test", sites / "Shop", "site name \"Shop\" is already used by shop.test"},
      {"BLOG", "blog.test", sites / "BLOG", "site name \"BLOG\" is already used by blog.test"},
      {"store", "shop.test", sites / "store", "domain shop.test is already used by site \"shop\""},
      {"news", "news.test", sites / "shop",
       "site folder \"" + (sites / "shop").string() + "\" overlaps the folder of site \"shop\" (" +
           shop.Path + ")"},
      {"news", "news.test", sites / "shop" / "public",
       "site folder \"" + (sites / "shop" / "public").string() +
           "\" overlaps the folder of site \"shop\" (" + shop.Path + ")"},
      {"news", "news.test", outside / "blog" / ".." / "blog" / "",
       "site folder \"" + (outside / "blog" / ".." / "blog" / "").string() +
           "\" overlaps the folder of site \"blog\" (" + blog.Path + ")"},
      {"news", "news.test", outside,
       "site folder \"" + outside.string() + "\" overlaps the folder of site \"blog\" (" +
           blog.Path + ")"},
      {"news", "news.test", base / "sites-old" / "news", ""},
      {"news", "news.test", base / "news", ""},
      {"news", "news.test", base, "site folder \"" + base.string() + own + base.string()},
      {"news", "news.test", base.parent_path(),
       "site folder \"" + base.parent_path().string() + own + base.string()},
      {"news", "news.test", sites, "site folder \"" + sites.string() + own + sites.string()},
      {"news", "news.test", base / "nginx" / "news",
       "site folder \"" + (base / "nginx" / "news").string() + own + (base / "nginx").string()},
      {"news", "news.test", base / "data",
       "site folder \"" + (base / "data").string() + own + (base / "data").string()},
  };
  // Expected results: outside/blogs and base/sites-old begin with the same text as blog and sites,
  // yet both are accepted. blog/../blog/ is refused as blog's own folder. base/news is accepted
  // although it lies in base, but base/nginx/news lies inside one of the server's folders. A name
  // differing only in case is refused even on its own site's domain.
  for (const auto& c : cases) {
    auto st = engine->CheckNewSite(c.name, c.domain, c.dir.string());
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << " " << c.dir << ": " << st.error().message;
    } else {
      ASSERT_FALSE(st) << c.name << " " << c.dir;
      EXPECT_EQ(st.error().message, c.error);
    }
  }
  fs::remove_all(base);
  fs::remove_all(outside);
}

// Records stored before folders were kept apart may share one: deleting either keeps the files
// the other still uses, and the last one's deletion removes them.
TEST(Engine, DeletionKeepsAFolderAnotherRecordUses) {
  fs::path base = freshDir("deleteshared");
  app::EngineOptions options = noStack();
  options.env.runner = &app::testing::refusingRunner();  // no real nginx or MySQL is reached
  auto engine = std::move(*app::NewServerEngine(base.string(), options));
  // folder holds inner, which is itself a third record's folder. So each deletion but the last
  // finds another record whose folder is, holds or lies inside its own.
  const fs::path folder = base / "sites" / "shop";
  ASSERT_TRUE(files::makeDirs(folder / "inner"));
  ASSERT_TRUE(files::writeFile(folder / "inner" / "index.php", "<?php"));
  struct Record {
    const char* name;
    fs::path path;
  } records[] = {{"shop", folder}, {"Shop", folder}, {"inner", folder / "inner"}};
  for (const auto& r : records) {
    domain::Site s;
    s.ID = std::string("id-") + r.name;
    s.Name = r.name;
    s.Domain = std::string(r.name) + "-" + std::to_string(r.path.string().size()) + ".test";
    s.Path = r.path.string();
    // Records go straight into the store, bypassing CheckNewSite, which is how two names can share
    // one folder here.
    ASSERT_TRUE(engine->store().SaveSite(s));
  }
  // Shop's folder is kept because shop's record names the very same folder.
  ASSERT_TRUE(engine->DeleteSite("Shop"));
  EXPECT_TRUE(fs::exists(folder / "inner" / "index.php"));
  // Now inner's record lies inside shop's folder, so the files stay again.
  ASSERT_TRUE(engine->DeleteSite("shop"));
  EXPECT_TRUE(fs::exists(folder / "inner" / "index.php"));
  // inner lies strictly inside the sites directory and no record remains near it, so its files are
  // removed.
  ASSERT_TRUE(engine->DeleteSite("inner"));
  EXPECT_FALSE(fs::exists(folder / "inner"));
  // Every deletion removed its record, including those whose files were kept.
  EXPECT_TRUE(engine->store().GetSites()->empty());
  fs::remove_all(base);
}

// While one creation of a name runs, every other creation or import of that name is refused
// before it makes anything, whatever the domain; the store's name-in-use check cannot see a site
// before its last step.
TEST(Engine, ARunningCreationHoldsItsNameUntilItEnds) {
  fs::path base = freshDir("claims");
  auto engine = std::move(*app::NewServerEngine(base.string(), noStack()));
  const fs::path sites = base / "sites";
  // The claim is held in an optional so it outlives the block it was made in and can be released
  // on demand by reset.
  std::optional<app::CreationClaims::Claim> running;
  {
    auto claim = engine->ClaimNewSite("shop", "shop.test", (sites / "shop").string());
    ASSERT_TRUE(claim) << claim.error().message;
    running.emplace(std::move(*claim));  // the moved-from claim releases nothing
  }
  struct Case {
    std::string name, domain;
  } cases[] = {{"shop", "shop-two.test"}, {"shop", ""}, {"SHOP", "upper.test"}};
  // The running claim holds the name whatever the domain (even an empty one) and in any letter
  // case. Each refusal comes before the site's folder is made.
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
  // An import from a repository is refused by the same claim and leaves no folder behind.
  auto imported = app::ImportGitHub(*engine, "https://example.org/team/shop.git", "shop", "");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error().message, "site name \"shop\" is already being created");
  EXPECT_FALSE(fs::exists(sites / "shop"));
  // Other names are not held up.
  EXPECT_TRUE(engine->ClaimNewSite("blog", "blog.test", (sites / "blog").string()));
  // Releasing the running claim frees the name, so a new claim for shop on another domain
  // succeeds.
  running.reset();
  auto again = engine->ClaimNewSite("shop", "shop-two.test", (sites / "shop").string());
  EXPECT_TRUE(again) << again.error().message;
  // Claims and checks create nothing, and every refused creation stored nothing.
  EXPECT_TRUE(engine->store().GetSites()->empty());
  fs::remove_all(base);
}

TEST(GenerateID, FormAndUniqueness) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = app::generateID();
    // 36 characters: 32 hex digits from 16 bytes, plus four hyphens.
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    // A thousand draws of 128 random bits must never repeat.
    ASSERT_TRUE(seen.insert(id).second) << "duplicate " << id;
  }
}

}  // namespace

// The API finishes a WordPress install unless told not to; the engine's own callers (marketplace
// launches, clones) do not ask for it.
TEST(CreateSiteRequestJson, FinishesWordPressUnlessAskedNotTo) {
  auto plain = app::parseCreateSiteRequest(R"({"name":"blog","framework":"wordpress"})");
  ASSERT_TRUE(plain) << plain.error().message;
  // The field is absent from the JSON here, so parsing defaults it to true and leaves the site
  // title empty.
  EXPECT_TRUE(plain->FinishWordPress);
  EXPECT_EQ(plain->SiteTitle, "");
  auto chosen = app::parseCreateSiteRequest(
      R"({"name":"blog","finish_install":false,"site_title":"Bob's \"Blog\""})");
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_FALSE(chosen->FinishWordPress);
  EXPECT_EQ(chosen->SiteTitle, "Bob's \"Blog\"");
  // A field of the wrong JSON type fails the whole parse, and the message names the field and its
  // expected type.
  auto bad = app::parseCreateSiteRequest(R"({"name":"blog","finish_install":"no"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "json: cannot unmarshal into field CreateSiteRequest.finish_install of type bool");
  // A default-constructed request has it false, so requests built in code do not finish the
  // install.
  EXPECT_FALSE(app::CreateSiteRequest{}.FinishWordPress);
  EXPECT_EQ(app::wordPressPasswordKey("1234"), "wordpress_admin_password:1234");
}

TEST(SecureRandomBytes, GivesTheCountAskedForAndNeverTheSameTwice) {
  // Zero bytes is a valid request and yields an empty string.
  for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{64}})
    EXPECT_EQ(app::secureRandomBytes(n).size(), n);
  // Two 32-byte draws could only be equal by vanishing chance, so inequality is asserted outright.
  EXPECT_NE(app::secureRandomBytes(32), app::secureRandomBytes(32));
}
