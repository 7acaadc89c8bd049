#include "storage/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "domain/json.hpp"
#include "platform/files.hpp"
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

// Settings are kept across a reopening; those kept for a site go with it.
TEST_F(StoreTest, SettingsAreKeptAndASitesGoWithIt) {
  {
    auto store = open();
    ASSERT_TRUE(store->SaveSite(site("1", "shop", "shop.test")));
    ASSERT_TRUE(store->SaveSite(site("2", "blog", "blog.test")));
    ASSERT_TRUE(store->SetSetting("secret:1", "a"));
    ASSERT_TRUE(store->SetSetting("secret:2", "b"));
    ASSERT_TRUE(store->SetSetting("theme", "dark"));
    ASSERT_TRUE(store->SetSetting("theme", "light"));
  }
  auto store = open();
  EXPECT_EQ(store->GetSetting("secret:1"), "a");
  EXPECT_EQ(store->GetSetting("theme"), "light");
  EXPECT_EQ(store->GetSetting("absent"), "");
  ASSERT_TRUE(store->DeleteSite("1"));
  EXPECT_EQ(store->GetSetting("secret:1"), "");
  EXPECT_EQ(store->GetSetting("secret:2"), "b");
  EXPECT_EQ(store->GetSetting("theme"), "light");
  auto doc = domain::dataSchemaFromJson(*domain::parseJson(*files::readFile(file_)));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Settings,
            (std::map<std::string, std::string>{{"secret:2", "b"}, {"theme", "light"}}));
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

// Database records: saved by name (a database made again replaces its record in place), removed
// by name, written to the file and read back; a store written before the list existed loads, and
// takes the list on its next write.
TEST_F(StoreTest, DatabasesAreKeptByNameAndOlderFilesLoad) {
  ASSERT_TRUE(files::makeDirs(file_.parent_path()));
  ASSERT_TRUE(files::writeFile(
      file_, R"({"sites":[{"id":"1","name":"shop","domain":"shop.test"}],"settings":{"k":"v"}})"));
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->GetDatabases()->empty());
  auto record = [](std::string id, std::string siteID, std::string name) {
    domain::Database d;
    d.ID = std::move(id);
    d.SiteID = std::move(siteID);
    d.Name = std::move(name);
    d.Username = "root";
    d.Host = "127.0.0.1";
    d.Port = 3306;
    return d;
  };
  ASSERT_TRUE(store->SaveDatabase(record("d1", "1", "shop")));
  ASSERT_TRUE(store->SaveDatabase(record("d2", "2", "blog")));
  ASSERT_TRUE(store->SaveDatabase(record("d3", "3", "shop")));  // made again for a new site
  auto names = [](const std::vector<domain::Database>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.ID + " " + d.SiteID + " " + d.Name);
    return out;
  };
  EXPECT_EQ(names(*store->GetDatabases()), (std::vector<std::string>{"d3 3 shop", "d2 2 blog"}));
  auto onDisk = domain::dataSchemaFromJson(*domain::parseJson(*files::readFile(file_)));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->Databases, *store->GetDatabases());
  EXPECT_EQ(onDisk->Sites.size(), 1u);
  EXPECT_EQ(onDisk->Settings.at("k"), "v");

  ASSERT_TRUE(store->DeleteDatabase("shop"));
  ASSERT_TRUE(store->DeleteDatabase("nosuch"));
  store.reset();
  EXPECT_EQ(names(*open()->GetDatabases()), std::vector<std::string>{"d2 2 blog"});
}

// The site list's answer is kept encoded; after every change it is the list the store holds.
TEST_F(StoreTest, TheSitesAnswerFollowsEveryChange) {
  auto answerOf = [](const std::vector<Site>& sites) {
    domain::ordered_json list = domain::ordered_json::array();
    for (const auto& s : sites) list.push_back(domain::toJson(s));
    domain::ordered_json body;
    body["sites"] = std::move(list);
    return domain::encodeCompact(body);
  };
  auto store = open();
  EXPECT_EQ(*store->SitesAnswer(), "{\"sites\":[]}\n");
  ASSERT_TRUE(store->SaveSite(site("1", "a<b>", "a.test")));  // create
  ASSERT_TRUE(store->SaveSite(site("2", "b", "b.test")));
  EXPECT_EQ(*store->SitesAnswer(), answerOf(*store->GetSites()));
  auto before = store->SitesAnswer();
  ASSERT_TRUE(store->SaveSite(site("1", "renamed", "a.test")));  // update
  EXPECT_EQ(*store->SitesAnswer(), answerOf(*store->GetSites()));
  EXPECT_NE(store->SitesAnswer()->find("renamed"), std::string::npos);
  EXPECT_EQ(before->find("renamed"), std::string::npos);  // a request holding the old one keeps it
  ASSERT_TRUE(store->DeleteSite("2"));                    // delete
  EXPECT_EQ(*store->SitesAnswer(), answerOf(*store->GetSites()));
  EXPECT_EQ(store->GetSites()->size(), 1u);

  // A failed save changes neither the list nor its answer.
  const std::string kept = *store->SitesAnswer();
  fs::remove(file_);
  fs::create_directories(file_ / "blocker");
  EXPECT_FALSE(store->SaveSite(site("3", "c", "c.test")));
  EXPECT_FALSE(store->DeleteSite("1"));
  EXPECT_EQ(*store->SitesAnswer(), kept);
  fs::remove_all(file_);

  ASSERT_TRUE(store->SaveSite(site("4", "d", "d.test")));
  store.reset();
  auto reopened = open();  // loaded from the file
  EXPECT_EQ(*reopened->SitesAnswer(), answerOf(*reopened->GetSites()));
  EXPECT_EQ(reopened->GetSites()->size(), 2u);
}

// Requests that ask for the answer at once while the list changes each get one of the lists the
// store held, never a mix, and those asking between two changes share one encoded answer.
TEST_F(StoreTest, TheSitesAnswerIsSharedBetweenChangesAndWholeUnderConcurrentWrites) {
  auto store = open();
  ASSERT_TRUE(store->SaveSite(site("1", "a", "a.test")));
  std::vector<std::shared_ptr<const std::string>> seen(8);
  std::vector<std::thread> askers;
  for (auto& slot : seen) askers.emplace_back([&] { slot = store->SitesAnswer(); });
  for (auto& t : askers) t.join();
  for (const auto& answer : seen) EXPECT_EQ(answer.get(), seen[0].get());

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 2; i < 40; ++i)
      EXPECT_TRUE(store->SaveSite(site(std::to_string(i), "s", "s" + std::to_string(i) + ".test")));
    writing = false;
  });
  std::set<std::string> answers;
  while (writing) answers.insert(*store->SitesAnswer());
  writer.join();
  for (const auto& answer : answers) {
    auto parsed = domain::parseJson(answer);
    ASSERT_TRUE(parsed) << answer;
    EXPECT_EQ(answer.back(), '\n');
  }
  const std::string last = *store->SitesAnswer();
  EXPECT_NE(last.find("\"s39.test\""), std::string::npos);
  EXPECT_EQ(last, domain::encodeSitesAnswer(*store->GetSites()));
}

// A record written by another tool may carry the zero time (year 1) or a far date.
TEST_F(StoreTest, FarTimesAreWrittenBackAsTheyWereRead) {
  fs::create_directories(file_.parent_path());
  ASSERT_TRUE(files::writeFile(
      file_, R"({"sites":[{"id":"1","domain":"a.test","created_at":"0001-01-01T00:00:00Z",)"
             R"("updated_at":"2300-01-02T03:04:05.5+01:00"}]})"));
  {
    auto store = open();
    ASSERT_TRUE(store->SaveSite(site("2", "b", "b.test")));
  }
  std::string text = *files::readFile(file_);
  EXPECT_NE(text.find("\"created_at\": \"0001-01-01T00:00:00Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"updated_at\": \"2300-01-02T03:04:05.5+01:00\""), std::string::npos)
      << text;
}

// Damaged files found at quick successive starts (well within one second) are all kept.
TEST_F(StoreTest, UnreadableFilesAreKeptAsideAndTheStoreStartsEmpty) {
  fs::create_directories(file_.parent_path());
  const std::vector<std::string> damaged = {"{ not json", "{ also not json", "[\"third\""};
  for (const auto& text : damaged) {
    ASSERT_TRUE(files::writeFile(file_, text));
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->GetSites()->empty());
    EXPECT_TRUE(sitesOnDisk().empty());
  }
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(file_.parent_path())) {
    if (e.path().filename().string().starts_with("tavrik.json.unreadable-"))
      kept.push_back(*files::readFile(e.path()));
  }
  std::sort(kept.begin(), kept.end());
  auto expected = damaged;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
}

TEST_F(StoreTest, InitialWriteFailureFailsTheStore) {
  fs::create_directories(dir_);
  ASSERT_TRUE(files::writeFile(dir_ / "data", "a file where the directory should be"));
  auto s = storage::NewStore(file_);
  ASSERT_FALSE(s);
  // The system's own words for writing below a file, as the platform reports them.
  auto direct = files::writeFileAtomic(file_, "{}");
  ASSERT_FALSE(direct);
  EXPECT_EQ(s.error().message, "failed to initialize store: " + direct.error().message);
  EXPECT_EQ(direct.error().message.rfind("write " + file_.string() + ".tmp: ", 0), 0u)
      << direct.error().message;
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
