#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.hpp"
#include "domain/json.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using domain::Site;

namespace {

class StoreTest : public ::testing::Test {
 protected:
  std::unique_ptr<storage::Store> open() {
    auto s = storage::NewStore(file_);
    EXPECT_TRUE(s) << s.error().message;
    return s ? std::move(*s) : nullptr;
  }
  std::vector<Site> sitesOnDisk() {
    auto doc = domain::dataSchemaFromJson(*domain::parseJson(*files::readFile(file_)));
    EXPECT_TRUE(doc);
    return doc ? doc->Sites : std::vector<Site>{};
  }
  static Site site(std::string id, std::string name, std::string domain) {
    Site s;
    s.ID = std::move(id);
    s.Name = std::move(name);
    s.Domain = std::move(domain);
    return s;
  }

  tavrik::testing::TempDir tmp_{"store"};
  // dir_ does not exist yet: the store creates the directories it needs.
  fs::path dir_ = tmp_.path() / "store";
  fs::path file_ = dir_ / "data" / "tavrik.json";
};

TEST_F(StoreTest, NewStoreWritesTheEmptyDocument) {
  auto store = open();
  ASSERT_TRUE(store);
  std::string text = *files::readFile(file_);
  EXPECT_TRUE(
      text.starts_with("{\n  \"sites\": [],\n  \"databases\": [],\n  \"php_versions\": [],\n"
                       "  \"settings\": {},\n  \"updated_at\": \""))
      << text;
  EXPECT_TRUE(text.ends_with("\"\n}"));
  EXPECT_TRUE(store->GetSites()->empty());
}

TEST_F(StoreTest, SaveReplacesByIdOrDomainInPlaceAndAppendsOtherwise) {
  auto store = open();
  ASSERT_TRUE(store->SaveSite(site("1", "a", "a.test")));
  ASSERT_TRUE(store->SaveSite(site("2", "b", "b.test")));
  ASSERT_TRUE(store->SaveSite(site("3", "c", "c.test")));
  // Same domain, new ID: replaces record 2 where it stands.
  ASSERT_TRUE(store->SaveSite(site("9", "b2", "b.test")));
  // Same ID, new domain: replaces record 1.
  ASSERT_TRUE(store->SaveSite(site("1", "a2", "other.test")));
  auto sites = *store->GetSites();
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0].Name, "a2");
  EXPECT_EQ(sites[1].ID, "9");
  EXPECT_EQ(sites[2].ID, "3");
  EXPECT_EQ(sitesOnDisk(), sites);
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(StoreTest, DeleteIsByIdOnly) {
  auto store = open();
  ASSERT_TRUE(store->SaveSite(site("1", "shop", "shop.test")));
  EXPECT_TRUE(store->DeleteSite("shop"));
  EXPECT_TRUE(store->DeleteSite("shop.test"));
  EXPECT_TRUE(store->DeleteSite("unknown"));
  EXPECT_EQ(store->GetSites()->size(), 1u);
  ASSERT_TRUE(store->DeleteSite("1"));
  EXPECT_TRUE(store->GetSites()->empty());
  EXPECT_TRUE(sitesOnDisk().empty());
}

TEST_F(StoreTest, ReopensWhatItWroteAndLoadsFilesWithMissingKeys) {
  {
    auto store = open();
    ASSERT_TRUE(store->SaveSite(site("1", "a", "a.test")));
  }
  EXPECT_EQ(open()->GetSites()->size(), 1u);
  ASSERT_TRUE(files::writeFile(file_, R"({"sites":[{"id":"x","name":"n"}]})"));
  auto store = open();
  auto sites = *store->GetSites();
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].ID, "x");
  EXPECT_EQ(sites[0].Domain, "");
}

TEST_F(StoreTest, UnreadableFileIsKeptAsideAndTheStoreStartsEmpty) {
  fs::create_directories(file_.parent_path());
  ASSERT_TRUE(files::writeFile(file_, "{ not json"));
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->GetSites()->empty());
  int aside = 0;
  for (const auto& e : fs::directory_iterator(file_.parent_path())) {
    std::string name = e.path().filename().string();
    if (name.starts_with("tavrik.json.unreadable-")) {
      ++aside;
      EXPECT_EQ(*files::readFile(e.path()), "{ not json");
    }
  }
  EXPECT_EQ(aside, 1);
  EXPECT_TRUE(sitesOnDisk().empty());
}

TEST_F(StoreTest, InitialWriteFailureFailsTheStore) {
  fs::create_directories(dir_);
  ASSERT_TRUE(files::writeFile(dir_ / "data", "a file where the directory should be"));
  auto s = storage::NewStore(file_);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "failed to initialize store: write " + file_.string() + ".tmp: not a directory");
}

// A change that did not reach the file is not in the list either: the caller was told it failed.
TEST_F(StoreTest, AFailedWriteChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->SaveSite(site("1", "a", "a.test")));
  // A non-empty directory where the file is: the new text cannot be renamed into place.
  fs::remove(file_);
  fs::create_directories(file_ / "blocker");

  EXPECT_FALSE(store->SaveSite(site("2", "b", "b.test")));
  EXPECT_FALSE(store->SaveSite(site("1", "renamed", "a.test")));
  EXPECT_FALSE(store->DeleteSite("1"));
  auto sites = *store->GetSites();
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].ID, "1");
  EXPECT_EQ(sites[0].Name, "a");

  // Once the file can be written again, the next change carries only what succeeded.
  fs::remove_all(file_);
  ASSERT_TRUE(store->SaveSite(site("3", "c", "c.test")));
  auto disk = sitesOnDisk();
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[0].Name, "a");
  EXPECT_EQ(disk[1].ID, "3");
}

}  // namespace
