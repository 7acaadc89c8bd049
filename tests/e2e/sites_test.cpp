// Sites end to end through HTTP only, against tavrikd and the real stack: creation with progress
// polled from another connection, the site served over HTTPS with a certificate that mkcert's CA
// vouches for, its database, hosts entry, and deletion of everything provisioned for it.

#include "support/sites.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "support/daemon.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// Every path the suite touches derives from this root, which SetUpTestSuite removes first. CAROOT
// is set to kCARoot, so the daemon's mkcert CA files land there and the local httpsGet wrapper
// trusts that CA.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-sites";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";

bool hostsLists(const std::string& domain) {
  std::istringstream in(readText("/etc/hosts"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string ip, name;
    words >> ip >> name;
    if (name == domain) return true;
  }
  return false;
}

// A creation as the dashboard does it: the POST on one connection, polls on another.
struct Creation {
  // Stays 0 when the POST got no response at all.
  int status = 0;
  json answer;
  // Only a snapshot equal to the one just before is dropped, so A, B, A keeps all three.
  std::vector<json> snapshots;  // every distinct snapshot the polls saw, in order
};

// Sends the POST on an async thread with a 600 s read timeout. The calling thread polls the
// token's progress every 5 ms on its own connection. Polling stops at a snapshot with done true,
// or after the first poll begun once the POST had already returned. post.get() then joins the
// thread before the captured locals go out of scope.
Creation createWithPolling(const json& request) {
  Creation c;
  const std::string token = request.value("progress_token", "");
  // Written by the POST thread and read by the poll loop, hence atomic.
  std::atomic<bool> posted{false};
  auto post = std::async(std::launch::async, [&] {
    httplib::Client cli("127.0.0.1", 48120);
    cli.set_read_timeout(600, 0);
    auto r = cli.Post("/api/sites", request.dump(), "application/json");
    posted = true;
    // A failed request becomes status 0 with an empty body. That body parses to a discarded value
    // at the end instead of throwing.
    return r ? std::make_pair(r->status, r->body) : std::make_pair(0, std::string());
  });
  httplib::Client poll("127.0.0.1", 48120);
  poll.set_read_timeout(10, 0);
  for (;;) {
    // Read before the GET, so the poll that follows the POST's return is still made and its final
    // snapshot is recorded. Reading it afterwards could end the loop without any poll after
    // completion.
    bool last = posted.load();
    auto r = poll.Get("/api/sites/progress/" + token);
    // Non-200 answers, and requests that got no answer, are skipped and polling goes on.
    if (r && r->status == 200) {
      json snap = json::parse(r->body);
      if (c.snapshots.empty() || c.snapshots.back() != snap) c.snapshots.push_back(snap);
      // A done snapshot ends polling even while the POST is still waiting for its answer.
      if (snap["done"].get<bool>()) break;
    }
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto [status, body] = post.get();
  c.status = status;
  // allow_exceptions is false here, so an empty or non-JSON body gives a discarded value rather
  // than an exception.
  c.answer = json::parse(body, nullptr, false);
  return c;
}

// Binds the suite's CA root, so tests pass only host, path and an optional status out-parameter.
std::string httpsGet(const std::string& host, const std::string& path, int* status = nullptr) {
  return tavrik::testing::httpsGet(kCARoot, host, path, status);
}

// Any method other than "DELETE" is sent as a GET. A request that fails returns null JSON, and a
// body that is not JSON returns a discarded value.
json api(const std::string& method, const std::string& path) {
  httplib::Client cli("127.0.0.1", 48120);
  cli.set_read_timeout(120, 0);
  httplib::Result r = method == "DELETE" ? cli.Delete(path) : cli.Get(path);
  return r ? json::parse(r->body, nullptr, false) : json();
}

// Everything a site leaves behind, checked after creation (present) or deletion (absent).
void expectProvisioned(const json& site, bool present) {
  const std::string name = site["name"], domain = site["domain"];
  EXPECT_EQ(fs::exists(kBase / "nginx" / "vhosts" / (domain + ".conf")), present) << domain;
  EXPECT_EQ(fs::exists(kBase / "ssl" / (domain + ".pem")), present) << domain;
  EXPECT_EQ(fs::exists(kBase / "ssl" / (domain + "-key.pem")), present) << domain;
  EXPECT_EQ(hostsLists(domain), present) << domain;
  EXPECT_EQ(databaseExists(name), present) << name;
  // The store lists the database with its site while it exists, never with its password.
  std::ifstream storeFile(kBase / "data" / "tavrik.json");
  // Reads the daemon's own store file directly, to see fields the API might not expose.
  const json store = json::parse(storeFile, nullptr, false);
  // Counting catches duplicates: exactly one record while the site exists, none after deletion.
  int records = 0;
  for (const auto& d : store.value("databases", json::array())) {
    if (d.value("name", "") != name) continue;
    ++records;
    EXPECT_EQ(d.value("site_id", ""), site["id"]) << d.dump();
    EXPECT_EQ(d.value("username", ""), "root") << d.dump();
    EXPECT_EQ(d.value("host", ""), "127.0.0.1") << d.dump();
    EXPECT_EQ(d.value("port", 0), 3306) << d.dump();
    // An absent password field and an empty one both pass.
    EXPECT_EQ(d.value("password", ""), "") << d.dump();
  }
  EXPECT_EQ(records, present ? 1 : 0) << store.dump();
  bool listed = false;
  const json all = api("GET", "/api/sites");
  // ORs over every listed site, matching on id rather than name.
  for (const auto& s : all["sites"]) listed |= s["id"] == site["id"];
  EXPECT_EQ(listed, present) << name;
}

class SitesTest : public ::testing::Test {
 protected:
  // One daemon serves the whole suite, so each test deletes the sites it made. Later tests that
  // count sites depend on that, for example the five-creation test expecting exactly five.
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    installBase(kBase);
    // A real WordPress release in the cache, from Debian's package.
    ASSERT_TRUE(cacheDebianWordPress(kRoot / "wp-src", kBase));
    // Port 9 on localhost is not expected to serve anything, so the Laravel skeleton download
    // fails fast.
    daemon_ = new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                                 // No network here: the skeleton falls back to its defaults.
                                 {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/laravel.zip"},
                                 // Secret settings given explicitly, so that a leak would show.
                                 {"TAVRIK_MYSQL_ROOT_PASSWORD", "kwpz"},
                                 {"WAVESPEED_API_KEY", "e2e-assistant-key"}});
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
  }
  static void TearDownTestSuite() {
    // A SIGINT stop must end with exit status 0. The Daemon is deleted only after that.
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  static inline Daemon* daemon_ = nullptr;
};

TEST_F(SitesTest, CustomSiteFromRequestToDeletion) {
  Creation c = createWithPolling(
      {{"name", "shop"}, {"framework", "custom"}, {"progress_token", "tok-shop"}});
  ASSERT_EQ(c.status, 200) << c.answer.dump() << daemon_->Output();
  const json site = c.answer["site"];
  EXPECT_EQ(site["domain"], "shop.test");
  EXPECT_EQ(site["path"], (kBase / "sites" / "shop").string());
  EXPECT_EQ(site["public_dir"], "");
  // A custom site with no php_version given gets 8.3, and SSL is on.
  EXPECT_EQ(site["php_version"], "8.3");
  EXPECT_EQ(site["ssl_enabled"], true);
  EXPECT_EQ(site["framework"], "custom");
  ASSERT_FALSE(c.snapshots.empty());
  // The last snapshot must be exactly the done state at 100 %, with no other fields.
  EXPECT_EQ(
      c.snapshots.back(),
      json::parse(
          R"({"done":true,"message":"Site shop.test created successfully!","percent":100,"stage":"done"})"));

  int status = 0;
  std::string page = httpsGet("shop.test", "/", &status);
  EXPECT_EQ(status, 200) << page;
  // Text of the default index page written into a custom site's folder.
  EXPECT_NE(page.find(">🚀 shop</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("<strong>Tavrik Server</strong>"), std::string::npos);
  expectProvisioned(site, true);

  // Deletion by name. The second deletion of the same name below must answer "site not found".
  EXPECT_EQ(api("DELETE", "/api/sites/shop"), json::parse(R"({"ok":true})"));
  expectProvisioned(site, false);
  EXPECT_FALSE(fs::exists(kBase / "sites" / "shop"));
  EXPECT_EQ(api("DELETE", "/api/sites/shop"), json::parse(R"({"error":"site not found"})"));
}

TEST_F(SitesTest, LaravelStatusPageIsServedFromPublic) {
  Creation c = createWithPolling(
      {{"name", "blog"}, {"framework", "laravel"}, {"progress_token", "tok-blog"}});
  ASSERT_EQ(c.status, 200) << c.answer.dump();
  const json site = c.answer["site"];
  EXPECT_EQ(site["public_dir"], "public");
  EXPECT_EQ(c.snapshots.back()["message"], "Site blog.test created successfully!");
  std::string page = httpsGet("blog.test", "/");
  EXPECT_NE(page.find("<title>blog - Laravel Ready</title>"), std::string::npos) << page;
  EXPECT_TRUE(fs::exists(kBase / "sites" / "blog" / "public" / "index.php"));
  expectProvisioned(site, true);
  // Deletion here goes by domain, and the WordPress test deletes by id. All three forms name the
  // same site.
  EXPECT_EQ(api("DELETE", "/api/sites/blog.test"), json::parse(R"({"ok":true})"));
  expectProvisioned(site, false);
  EXPECT_FALSE(fs::exists(kBase / "sites" / "blog"));
}

TEST_F(SitesTest, WordPressFromTheCachedReleaseReachesItsDatabase) {
  Creation c = createWithPolling(
      {{"name", "press"},
       {"framework", "wordpress"},
       {"progress_token", "tok-press"},
       // Left for WordPress's own installer, as a user may ask.
       {"finish_install", false}});
  ASSERT_EQ(c.status, 200) << c.answer.dump();
  const json site = c.answer["site"];
  // The polls see the pipeline's reports and, between 20 % and 62 %, the installer's own.
  std::vector<std::string> stages;
  std::vector<int> percents;
  for (const auto& s : c.snapshots) {
    stages.push_back(s["stage"]);
    percents.push_back(s["percent"]);
  }
  auto seen = [&](const std::string& stage) {
    return std::find(stages.begin(), stages.end(), stage) != stages.end();
  };
  EXPECT_TRUE(seen("extract")) << json(stages).dump();
  // If no extract stage was seen, this index equals stages.size(), so any ssl stage fails the
  // check below as well.
  auto firstExtract = std::find(stages.begin(), stages.end(), "extract") - stages.begin();
  for (size_t i = 0; i < stages.size(); ++i) {
    // Reports taken during extraction sit between database and ssl: database stages come before
    // the first extract, ssl stages after it.
    if (stages[i] == "ssl") EXPECT_GT(static_cast<long>(i), firstExtract);
    if (stages[i] == "database") EXPECT_LT(static_cast<long>(i), firstExtract);
  }
  EXPECT_EQ(c.snapshots.back()["percent"], 100);

  // WordPress itself answers: with its database reachable and not yet installed it asks to be.
  int status = 0;
  std::string home = httpsGet("press.test", "/", &status);
  // Not yet installed, the home page answers with a redirect, expected to point to the installer.
  EXPECT_EQ(status, 302) << home;
  std::string install = httpsGet("press.test", "/wp-admin/install.php", &status);
  EXPECT_EQ(status, 200) << install;
  EXPECT_NE(install.find("<title>WordPress &rsaquo; Installation</title>"), std::string::npos)
      << install.substr(0, 2000);
  // Confirms the generated config reaches the site's database.
  EXPECT_EQ(install.find("Error establishing a database connection"), std::string::npos);
  expectProvisioned(site, true);
  EXPECT_EQ(api("DELETE", "/api/sites/" + site["id"].get<std::string>()),
            json::parse(R"({"ok":true})"));
  expectProvisioned(site, false);
}

// Each run opens its own POST and poll connections, so five creations and five poll loops are in
// flight together.
TEST_F(SitesTest, FiveCreationsAtOnceAllFinishWhileTheirPollsAreAnswered) {
  std::vector<std::future<Creation>> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(std::async(std::launch::async, [i] {
      std::string name = "multi" + std::to_string(i);
      return createWithPolling(
          {{"name", name}, {"framework", "custom"}, {"progress_token", "tok-" + name}});
    }));
  }
  for (int i = 0; i < 5; ++i) {
    Creation c = runs[i].get();
    ASSERT_EQ(c.status, 200) << c.answer.dump();
    ASSERT_FALSE(c.snapshots.empty());
    EXPECT_EQ(c.snapshots.back()["message"],
              "Site multi" + std::to_string(i) + ".test created successfully!");
    // Two distinct snapshots mean at least one in-progress state was answered besides the final
    // one.
    EXPECT_GE(c.snapshots.size(), 2u) << "polls were not answered while the creation ran";
  }
  // Exactly five only if every earlier test in the suite removed its own sites.
  EXPECT_EQ(api("GET", "/api/sites")["sites"].size(), 5u);
  for (int i = 0; i < 5; ++i) {
    std::string name = "multi" + std::to_string(i);
    EXPECT_NE(httpsGet(name + ".test", "/").find("🚀 " + name), std::string::npos) << name;
    EXPECT_EQ(api("DELETE", "/api/sites/" + name), json::parse(R"({"ok":true})"));
  }
  EXPECT_TRUE(api("GET", "/api/sites")["sites"].empty());
}

TEST_F(SitesTest, DeletionKeepsFilesOutsideTheSitesDirectory) {
  const fs::path outside = kRoot / "elsewhere" / "keep";
  // "sites-old" starts with the same text as the sites directory but is not inside it. A plain
  // string-prefix test would wrongly treat it as a site folder.
  const fs::path sibling = kBase / "sites-old" / "keep2";
  for (const auto& [name, dir] :
       {std::pair<std::string, fs::path>{"keep", outside}, {"keep2", sibling}}) {
    httplib::Client cli("127.0.0.1", 48120);
    cli.set_read_timeout(120, 0);
    json req = {{"name", name}, {"framework", "custom"}, {"custom_path", dir.string()}};
    auto r = cli.Post("/api/sites", req.dump(), "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Creation writes the default index.php into a custom_path folder. Deletion must leave it
    // there.
    EXPECT_TRUE(fs::exists(dir / "index.php"));
    EXPECT_EQ(api("DELETE", "/api/sites/" + name), json::parse(R"({"ok":true})"));
    EXPECT_TRUE(fs::exists(dir / "index.php")) << dir;
    EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / (name + ".test.conf")));
  }
}

// A refused creation leaves nothing behind: no folder, database, certificate, hosts line, vhost
// or record. Each case is refused by the rule of the step that would otherwise have failed or
// made something nginx cannot load.
TEST_F(SitesTest, RefusedInputCreatesNothing) {
  // 63 characters is the largest DNS label. Adding one 'l' gives 64 and is refused. Four such
  // labels with dots and ".test" make 4×63+3+5 = 260 characters.
  const std::string label63(63, 'l');
  struct Case {
    json request;
    std::string error;  // a part of the answer's error
  } cases[] = {
      {{{"name", "my$shop"}, {"domain", "dollar.test"}}, "unsafe web root"},
      {{{"name", "my\"shop"}, {"domain", "quote.test"}}, "unsafe web root"},
      {{{"name", "my\nshop"}, {"domain", "newline.test"}}, "unsafe web root"},
      {{{"name", "hyphen1"}, {"domain", "-hyphen1.test"}}, "must not begin or end with a hyphen"},
      {{{"name", "hyphen2"}, {"domain", "hyphen2-.test"}}, "must not begin or end with a hyphen"},
      {{{"name", "hyphen3"}, {"domain", "a.-b.test"}}, "must not begin or end with a hyphen"},
      {{{"name", std::string(65, 'n')}, {"domain", "longname.test"}}, "longer than 64 characters"},
      {{{"name", "longlabel"}, {"domain", label63 + "l.test"}}, "invalid domain"},
      {{{"name", "longdomain"},
        {"domain", label63 + "." + label63 + "." + label63 + "." + label63 + ".test"}},
       "invalid domain"},
      {{{"name", "trailing "}, {"domain", "trailing.test"}}, "must not end with a space"},
      {{{"name", "oddpath"}, {"custom_path", (kRoot / "odd$path").string()}}, "unsafe web root"},
  };
  // Counted first, because the shared daemon may still list sites from other tests.
  const size_t sitesBefore = api("GET", "/api/sites")["sites"].size();
  for (auto& c : cases) {
    c.request["framework"] = "custom";
    const ApiAnswer a = apiCall("POST", "/api/sites", c.request.dump());
    EXPECT_EQ(a.status, 400) << c.request.dump() << a.body.dump();
    EXPECT_NE(a.body.value("error", "").find(c.error), std::string::npos)
        << c.request.dump() << a.body.dump();
    // Without a domain in the request, the domain is name + ".test", for example "oddpath.test".
    const std::string name = c.request["name"], domain = c.request.value("domain", name + ".test");
    EXPECT_FALSE(fs::exists(kBase / "sites" / name)) << name;
    // Checked for every case, so no earlier request created the odd$path folder either.
    EXPECT_FALSE(fs::exists(kRoot / "odd$path"));
    EXPECT_FALSE(databaseExists(name)) << name;
    EXPECT_FALSE(hostsLists(domain)) << domain;
    // The 260-character domain plus ".conf" passes the usual 255-byte file-name limit, where
    // fs::exists could throw instead of returning false.
    if (domain.size() < 200) {
      EXPECT_FALSE(fs::exists(kBase / "ssl" / (domain + ".pem"))) << domain;
      EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / (domain + ".conf"))) << domain;
    }
  }
  EXPECT_EQ(api("GET", "/api/sites")["sites"].size(), sitesBefore);
}

// The name keeps its letters; the domain, certificate files, vhost and hosts entry use the
// lower-case domain, and nginx serves it.
TEST_F(SitesTest, DomainsAreLowerCased) {
  struct Case {
    json request;
    std::string domain;
  } cases[] = {{{{"name", "MyShop"}}, "myshop.test"},
               {{{"name", "Caps"}, {"domain", "Caps.Example.TEST"}}, "caps.example.test"}};
  for (auto& c : cases) {
    c.request["framework"] = "custom";
    const ApiAnswer a = apiCall("POST", "/api/sites", c.request.dump());
    ASSERT_EQ(a.status, 200) << a.body.dump();
    const json site = a.body["site"];
    // The name keeps its case ("MyShop"), while the domain is lower-cased.
    EXPECT_EQ(site["name"], c.request["name"]);
    EXPECT_EQ(site["domain"], c.domain);
    expectProvisioned(site, true);
    int status = 0;
    const std::string page = httpsGet(c.domain, "/", &status);
    EXPECT_EQ(status, 200) << page;
    EXPECT_NE(page.find("🚀 " + c.request["name"].get<std::string>()), std::string::npos) << page;
    // Deleted by the lower-cased domain, which is the form stored in the record.
    EXPECT_EQ(api("DELETE", "/api/sites/" + c.domain), json::parse(R"({"ok":true})"));
    expectProvisioned(site, false);
  }
}

// Two records on one folder and one database would let the deletion of one destroy the other.
TEST_F(SitesTest, NameUsedOnAnotherDomainIsRefused) {
  const ApiAnswer first = apiCall("POST", "/api/sites", R"({"name":"twin","framework":"custom"})");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  // Both the exact name and one differing only in case are refused, and the error echoes the name
  // as sent.
  for (const char* name : {"twin", "Twin"}) {
    json req = {{"name", name}, {"domain", "twin-staging.test"}, {"framework", "custom"}};
    const ApiAnswer again = apiCall("POST", "/api/sites", req.dump());
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(
        again.body,
        json({{"error", "site name \"" + std::string(name) + "\" is already used by twin.test"}}));
  }
  EXPECT_FALSE(hostsLists("twin-staging.test"));
  EXPECT_FALSE(fs::exists(kBase / "ssl" / "twin-staging.test.pem"));
  EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / "twin-staging.test.conf"));
  // A refused "Twin" made no folder beside "twin".
  EXPECT_FALSE(fs::exists(kBase / "sites" / "Twin"));
  // The same name on its own domain is created again and keeps one record.
  const ApiAnswer same =
      apiCall("POST", "/api/sites", R"({"name":"twin","domain":"twin.test","framework":"custom"})");
  EXPECT_EQ(same.status, 200) << same.body.dump();
  int twins = 0;
  const json all = api("GET", "/api/sites");
  for (const auto& s : all["sites"]) twins += s["name"] == "twin";
  EXPECT_EQ(twins, 1);
  EXPECT_NE(httpsGet("twin.test", "/").find("🚀 twin"), std::string::npos);
  EXPECT_EQ(api("DELETE", "/api/sites/twin"), json::parse(R"({"ok":true})"));
}

// A name that differs only in letter case, another name on the same domain, and a folder that
// meets another site's or the server's own are refused before anything is made, and the site
// already there keeps its record, folder and database.
TEST_F(SitesTest, NoCreationTakesAnotherSitesNameDomainOrFolder) {
  const ApiAnswer first = apiCall("POST", "/api/sites", R"({"name":"store","framework":"custom"})");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  const json store = first.body["site"];
  const fs::path folder = kBase / "sites" / "store";
  // Captured so the refusals below can be shown not to rewrite the existing site's index.
  const std::string index = readText(folder / "index.php");
  ASSERT_FALSE(index.empty());
  // Shared tail of the error for folders that meet the daemon's own base or its subfolders.
  const std::string own = "\" overlaps the server's own folder ";
  struct Case {
    json request;
    std::string error;
  } cases[] = {
      {{{"name", "Store"}}, "site name \"Store\" is already used by store.test"},
      {{{"name", "outlet"}, {"domain", "store.test"}},
       "domain store.test is already used by site \"store\""},
      {{{"name", "outlet"}, {"custom_path", folder.string()}},
       "site folder \"" + folder.string() + "\" overlaps the folder of site \"store\" (" +
           folder.string() + ")"},
      {{{"name", "outlet"}, {"custom_path", (folder / "public").string()}},
       "site folder \"" + (folder / "public").string() +
           "\" overlaps the folder of site \"store\" (" + folder.string() + ")"},
      {{{"name", "outlet"}, {"custom_path", (kBase / "nginx").string()}},
       "site folder \"" + (kBase / "nginx").string() + own + (kBase / "nginx").string()},
      {{{"name", "outlet"}, {"custom_path", kBase.string()}},
       "site folder \"" + kBase.string() + own + kBase.string()},
  };
  for (auto& c : cases) {
    c.request["framework"] = "custom";
    const ApiAnswer a = apiCall("POST", "/api/sites", c.request.dump());
    EXPECT_EQ(a.status, 400) << c.request.dump();
    EXPECT_EQ(a.body, json({{"error", c.error}})) << c.request.dump();
    const std::string name = c.request["name"];
    EXPECT_FALSE(fs::exists(kBase / "sites" / name)) << name;
    EXPECT_FALSE(databaseExists(name)) << name;
    // The vhost and hosts entry of "outlet" are checked after every case, not only those named
    // outlet.
    EXPECT_FALSE(fs::exists(kBase / "nginx" / "vhosts" / "outlet.test.conf"));
    EXPECT_FALSE(hostsLists("outlet.test"));
  }
  const json all = api("GET", "/api/sites");
  int stores = 0;
  for (const auto& s : all["sites"]) stores += s["domain"] == "store.test";
  EXPECT_EQ(stores, 1);
  for (const auto& s : all["sites"])
    if (s["domain"] == "store.test") EXPECT_EQ(s, store);
  EXPECT_EQ(readText(folder / "index.php"), index);
  EXPECT_TRUE(databaseExists("store"));
  EXPECT_NE(httpsGet("store.test", "/").find("🚀 store"), std::string::npos);
  EXPECT_EQ(api("DELETE", "/api/sites/store"), json::parse(R"({"ok":true})"));
  expectProvisioned(store, false);
}

// A user's line after a managed block whose end marker was lost is kept as it was written.
TEST_F(SitesTest, UserLineAfterAnUnclosedBlockIsKept) {
  // hostsLists sees devbox.local as this line's host, so the test looks for the whole line
  // instead.
  const std::string userLine = "127.0.0.1 devbox.local devbox # my vm";
  std::string hosts = readText("/etc/hosts");
  const std::string endMarker = "# --- END TAVRIK SERVER MANAGED DOMAINS ---\n";
  // Drops the end marker and makes sure a begin marker exists. The file then ends in an open
  // managed block followed by a managed-looking entry and the user's line.
  if (auto at = hosts.find(endMarker); at != std::string::npos) hosts.erase(at, endMarker.size());
  if (hosts.find("# --- BEGIN TAVRIK SERVER MANAGED DOMAINS ---\n") == std::string::npos)
    hosts += "# --- BEGIN TAVRIK SERVER MANAGED DOMAINS ---\n";
  hosts += "127.0.0.1 lost-end.test\n" + userLine + "\n";
  {
    std::ofstream out("/etc/hosts", std::ios::trunc);  // in place: the file is a mount point
    out << hosts;
  }
  const ApiAnswer a = apiCall("POST", "/api/sites", R"({"name":"keephosts","framework":"custom"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_TRUE(hostsLists("keephosts.test"));
  // The entry inside the unclosed block is kept as well.
  EXPECT_TRUE(hostsLists("lost-end.test"));
  EXPECT_NE(readText("/etc/hosts").find("\n" + userLine + "\n"), std::string::npos)
      << readText("/etc/hosts");
  EXPECT_EQ(api("DELETE", "/api/sites/keephosts"), json::parse(R"({"ok":true})"));
  // Deletion rewrites the hosts file again, and the user's line must still survive.
  EXPECT_NE(readText("/etc/hosts").find("\n" + userLine + "\n"), std::string::npos)
      << readText("/etc/hosts");
}

// A PHP page can read its environment, and so can anyone who reads a process's: no program the
// server started holds its secret settings.
TEST_F(SitesTest, ChildrenDoNotSeeSecretSettings) {
  const ApiAnswer a = apiCall("POST", "/api/sites", R"({"name":"envcheck","framework":"custom"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  std::ofstream(kBase / "sites" / "envcheck" / "env.php")
      << "<?php echo json_encode([getenv('TAVRIK_MYSQL_ROOT_PASSWORD'), "
         "getenv('WAVESPEED_API_KEY'),"
         " getenv('PATH') !== false]);";
  int status = 0;
  // Both secrets read as false, while PATH is still present, so the environment was filtered
  // rather than emptied.
  EXPECT_EQ(httpsGet("envcheck.test", "/env.php", &status), "[false,false,true]");
  EXPECT_EQ(status, 200);

  std::set<std::string> seen;
  // Scans every process visible in /proc. It skips the daemon, which was given the settings, and
  // the test process itself.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    // Only all-digit entries are process directories.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(pid) == daemon_->pid() || std::stoi(pid) == ::getpid()) continue;
    const std::string environ = readText(entry.path() / "environ");
    const std::string name = processName(std::stoi(pid));
    // Names are collected so the checks below can show the scan really covered the stack's
    // programs.
    seen.insert(name);
    EXPECT_EQ(environ.find("TAVRIK_MYSQL_ROOT_PASSWORD="), std::string::npos) << name;
    EXPECT_EQ(environ.find("WAVESPEED_API_KEY="), std::string::npos) << name;
  }
  // Matches a process name by prefix against any of the given names.
  auto running = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& n) {
      return std::any_of(names.begin(), names.end(), [&](auto p) { return n.starts_with(p); });
    });
  };
  EXPECT_TRUE(running({"nginx"}));
  EXPECT_TRUE(running({"php-cgi"}));
  // Either server name counts, since the database process may run under either.
  EXPECT_TRUE(running({"mariadbd", "mysqld"}));
  EXPECT_EQ(api("DELETE", "/api/sites/envcheck"), json::parse(R"({"ok":true})"));
}

}  // namespace
