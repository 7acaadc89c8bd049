#include "app/engine.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <set>

#include "core/files.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

fs::path freshDir(const char* tag) {
  fs::path d =
      fs::temp_directory_path() / ("tavrik-engine-" + std::to_string(::getpid()) + "-" + tag);
  fs::remove_all(d);
  return d;
}

app::EngineOptions noStack() {
  app::EngineOptions o;
  o.startServices = false;
  o.hostsFile = fs::temp_directory_path() / ("tavrik-hosts-" + std::to_string(::getpid()));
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
  EXPECT_EQ(engine.error().message, "storage error: failed to initialize store: write " +
                                        (base / "data" / "tavrik.json.tmp").string() +
                                        ": not a directory");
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

namespace {

TEST(Engine, EmptyBaseDirectoryMeansThePlatformDefault) {
  fs::path home = freshDir("home");
  fs::create_directories(home);
  std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.c_str(), 1);
  auto engine = app::NewServerEngine("", noStack());
  ::setenv("HOME", oldHome.c_str(), 1);
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ((*engine)->baseDir(), (home / "TavrikServer").string());
  EXPECT_TRUE(fs::exists(home / "TavrikServer" / "data" / "tavrik.json"));
  fs::remove_all(home);
}

}  // namespace
