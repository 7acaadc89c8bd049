/*
 * Checks the assistant operations on an engine without its service stack and one stored site,
 * "crm" with ID "site-id", whose folder starts empty. The tests expect the generator to return
 * three files (model, migration, controller) written under that folder. A second generation must
 * leave existing files untouched, and an unknown site gets the answer but no files. The review
 * must report issues found in the site's directory.
 */
#include "app/assistants.hpp"

#include <gtest/gtest.h>

#include "app/engine.hpp"
#include "app/test_engine.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using tavrik::testing::TempDir;

namespace {

class Assistants : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = app::testing::engineWithoutStack(dir_.path());
    ASSERT_TRUE(engine_);
    site_.ID = "site-id";
    site_.Name = "crm";
    site_.Path = (dir_.path() / "base" / "sites" / "crm").string();
    ASSERT_TRUE(files::makeDirs(site_.Path));
    ASSERT_TRUE(engine_->store().SaveSite(site_));
  }
  fs::path inSite(const std::string& rel) const { return fs::path(site_.Path) / rel; }
  // The migration's file name is not fixed, so the directory is listed; an error such as a missing
  // directory leaves the list empty.
  std::vector<fs::path> migrations() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inSite("database/migrations"), ec))
      out.push_back(e.path());
    return out;
  }

  TempDir dir_{"assistants"};
  std::unique_ptr<app::ServerEngine> engine_;
  domain::Site site_;
};

TEST_F(Assistants, ScaffoldWritesTheModuleIntoTheSite) {
  // The site is found here by name and in the next test by ID.
  auto p = app::AIGenerateLaravel(*engine_, "crm", "a CRM for my clients");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->ProjectName, "crm");
  ASSERT_EQ(p->Files.size(), 3u);
  EXPECT_EQ(*files::readFile(inSite("app/Models/Customer.php")), p->Files[0].Content);
  EXPECT_EQ(*files::readFile(inSite("app/Http/Controllers/CustomerController.php")),
            p->Files[2].Content);
  ASSERT_EQ(migrations().size(), 1u);
  // Paths in the answer keep their backslashes even though the file lands in a real directory.
  EXPECT_EQ("database\\migrations\\" + migrations()[0].filename().string(), p->Files[1].Path);
  EXPECT_EQ(*files::readFile(migrations()[0]), p->Files[1].Content);
}

TEST_F(Assistants, ScaffoldNeverReplacesTheDevelopersFiles) {
  ASSERT_TRUE(app::AIGenerateLaravel(*engine_, "site-id", "crm"));
  const std::string mine = "<?php\n// my own Customer, with relations\n";
  ASSERT_TRUE(files::writeFile(inSite("app/Models/Customer.php"), mine));
  ASSERT_TRUE(files::writeFile(inSite("app/Http/Controllers/CustomerController.php"), mine));

  auto second = app::AIGenerateLaravel(*engine_, "site-id", "customer portal");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*files::readFile(inSite("app/Models/Customer.php")), mine);
  EXPECT_EQ(*files::readFile(inSite("app/Http/Controllers/CustomerController.php")), mine);
  // The answer still carries what was generated.
  EXPECT_NE(second->Files[0].Content.find("class Customer extends Model"), std::string::npos);
}

TEST_F(Assistants, ScaffoldForAnUnknownSiteWritesNothing) {
  auto p = app::AIGenerateLaravel(*engine_, "nobody", "hotel");
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->ProjectName, "nobody");
  EXPECT_EQ(p->Files.size(), 3u);
  // The stored site's folder stays empty and nothing appears under base, so an unknown ID writes
  // nowhere.
  EXPECT_TRUE(fs::is_empty(site_.Path));
  EXPECT_FALSE(fs::exists(dir_.path() / "base" / "sites" / "nobody"));
  EXPECT_FALSE(fs::exists(dir_.path() / "base" / "app"));
}

TEST_F(Assistants, ReviewOfTheSiteDirectory) {
  ASSERT_TRUE(files::writeFile(inSite(".env"), "APP_KEY=\n"));
  auto issues = app::AIReviewCode(*engine_, "crm");
  ASSERT_TRUE(issues) << issues.error().message;
  ASSERT_EQ(issues->size(), 1u);
  EXPECT_EQ((*issues)[0].Title, "Laravel APP_KEY is Empty");
  // An empty ID matches no site, so the review fails with the lookup's message.
  auto missing = app::AIReviewCode(*engine_, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "site '' not found");
}

}  // namespace
