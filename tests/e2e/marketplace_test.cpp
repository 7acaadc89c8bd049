// Marketplace end to end through HTTP only, against tavrikd and the real stack: the catalogue
// routes, a WordPress niche site on Debian's WordPress and a Laravel kit on Debian's Laravel,
// each launched with one call, and a launch whose bootstrap fails.

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/laravel_app.hpp"
#include "support/laravel_web.hpp"
#include "support/sites.hpp"

namespace fs = std::filesystem;
using namespace tavrik::testing;
using nlohmann::json;

namespace {

// All suite state lives under one temp root that SetUpTestSuite wipes, so reruns start fresh; the
// daemon's base and the CA root used to verify HTTPS sit beneath it.
const fs::path kRoot = fs::temp_directory_path() / "tavrik-e2e-marketplace";
const fs::path kBase = kRoot / "base";
const fs::path kCARoot = kRoot / "ca";

// A launch runs for minutes; the test acts on the site while it waits.
// With `token`, the launch reports under it as a creation does.
std::future<ApiAnswer> launchAsync(const std::string& templateID, const std::string& name,
                                   const std::string& token = "") {
  // The progress token is added only when one is given, so an empty token launches without a
  // progress record.
  json body{{"template_id", templateID}, {"name", name}};
  if (!token.empty()) body["progress_token"] = token;
  // The lambda captures body by value because the call outlives this function; get() on the future
  // blocks until the launch answers.
  return std::async(std::launch::async,
                    [=] { return apiCall("POST", "/api/marketplace/launch", body.dump()); });
}

// Reads a launch's progress record by its token; only the body is returned, so a failed lookup
// shows up as whatever JSON the API sent.
json launchRecord(const std::string& token) {
  return apiCall("GET", "/api/sites/progress/" + token).body;
}

// What a test needs from one HTTPS answer; status stays 0 when the request itself failed.
struct Page {
  int status = 0;
  std::string body;
  std::string location;
  std::vector<std::string> cookies;  // "name=value" of every Set-Cookie
};

// Issues one request on port 443 for the site's host name and verifies the certificate against the
// suite's root CA, so a passing request also shows that the site's certificate chains to that
// root.
Page https(const std::string& host, const std::string& method, const std::string& path,
           const std::string& cookie = "", const std::string& form = "") {
  httplib::SSLClient cli(host, 443);
  cli.set_ca_cert_path((kCARoot / "rootCA.pem").string());
  cli.enable_server_certificate_verification(true);
  // Redirects are left unfollowed so that the 302 after a form post and its Location header can be
  // asserted.
  cli.set_read_timeout(120, 0);
  cli.set_follow_location(false);
  httplib::Headers headers;
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  httplib::Result r = method == "POST"
                          ? cli.Post(path, headers, form, "application/x-www-form-urlencoded")
                          : cli.Get(path, headers);
  Page p;
  // A transport failure returns status 0 with the error in the body, so failing assertions print
  // the reason.
  if (!r) {
    p.body = "request failed: " + httplib::to_string(r.error());
    return p;
  }
  p.status = r->status;
  p.body = r->body;
  p.location = r->get_header_value("Location");
  // Each Set-Cookie is cut at its first ';', dropping its attributes: "s=abc; path=/; httponly"
  // keeps "s=abc", ready to be joined into a Cookie header.
  for (size_t i = 0; i < r->get_header_value_count("Set-Cookie"); ++i) {
    std::string c = r->get_header_value("Set-Cookie", i);
    p.cookies.push_back(c.substr(0, c.find(';')));
  }
  return p;
}

// Counts non-overlapping occurrences, since the search resumes after each match: "aaaa" holds "aa"
// twice, not three times.
size_t count(const std::string& haystack, const std::string& needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + needle.size()))
    ++n;
  return n;
}

// One daemon serves the whole suite, and its sites and databases are shared, so each launch uses
// its own site name.
class MarketplaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::remove_all(kRoot);
    installBase(kBase);
    ASSERT_TRUE(cacheDebianWordPress(kRoot / "wp-src", kBase));
    // CAROOT ties the daemon's certificates to the same root that https() trusts.
    daemon_ =
        new Daemon(kBase, {{"CAROOT", kCARoot.string()},
                           // No network: WP-CLI and the Laravel skeleton are not to be had.
                           {"TAVRIK_WPCLI_URL", "https://127.0.0.1:9/wp-cli.phar"},
                           {"TAVRIK_LARAVEL_SKELETON_URL", "https://127.0.0.1:9/laravel.zip"}});
    ASSERT_TRUE(daemon_->WaitReady(240)) << daemon_->Output();
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(daemon_->Stop(SIGINT), 0) << daemon_->Output();
    delete daemon_;
  }
  static inline Daemon* daemon_ = nullptr;
};

// Only the segment after /api/marketplace picks the handler: a missing or unknown one gives 404, a
// wrong method gives 405, and anything after "templates" is ignored.
TEST_F(MarketplaceTest, RoutesAnswerByTheirSecondSegmentOnly) {
  const json unknown = json::parse(R"({"error":"unknown marketplace route"})");
  const json wrongMethod = json::parse(R"({"error":"method not allowed"})");
  struct Case {
    std::string method, path, body;
    int status;
    json answer;  // null: checked below
  } cases[] = {
      {"GET", "/api/marketplace", "", 404, unknown},
      {"GET", "/api/marketplace/", "", 404, unknown},
      {"GET", "/api/marketplace/nothing", "", 404, unknown},
      {"POST", "/api/marketplace/templates", "{}", 405, wrongMethod},
      {"GET", "/api/marketplace/launch", "", 405, wrongMethod},
      {"GET", "/api/marketplace/templates/extra", "", 200, nullptr},
  };
  for (const auto& c : cases) {
    ApiAnswer a = apiCall(c.method, c.path, c.body);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.path;
    if (!c.answer.is_null()) EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }
  // The catalogue holds six templates in a fixed order; the first and last are checked by id, and
  // the route with the extra segment must give the same list as the plain one.
  ApiAnswer list = apiCall("GET", "/api/marketplace/templates/extra");
  ASSERT_EQ(list.body["templates"].size(), 6u) << list.body.dump();
  EXPECT_EQ(list.body["templates"][0]["id"], "wp-restaurant");
  EXPECT_EQ(list.body["templates"][5]["id"], "lv-pos");
  EXPECT_EQ(list.body, apiCall("GET", "/api/marketplace/templates").body);

  // The error is a fixed prefix followed by the parser's own message, so only the prefix is
  // compared.
  ApiAnswer bad = apiCall("POST", "/api/marketplace/launch", "not json");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body["error"].get<std::string>().starts_with("invalid JSON body: "))
      << bad.body.dump();
  ApiAnswer badName =
      apiCall("POST", "/api/marketplace/launch", R"({"template_id":"wp-hotel","name":"a/b"})");
  EXPECT_EQ(badName.status, 400);
  EXPECT_EQ(badName.body["error"],
            "invalid site name \"a/b\": the name must not contain a slash, a backslash or a colon");
  // A rejected name must leave nothing on disk; for "a/b", "a" is where a directory would appear.
  EXPECT_FALSE(fs::exists(kBase / "sites" / "a"));
}

TEST_F(MarketplaceTest, HotelLaunchServesItsThemeAndPages) {
  ApiAnswer a = launchAsync("wp-hotel", "hotel").get();
  ASSERT_EQ(a.status, 200) << a.body.dump() << daemon_->Output();
  const json site = a.body["site"];
  EXPECT_EQ(site["domain"], "hotel.test");
  EXPECT_EQ(site["framework"], "wordpress");
  EXPECT_EQ(site["php_version"], "8.3");
  EXPECT_TRUE(fs::exists(kBase / "sites" / "hotel" / "wp-content" / "themes" / "tavrik-hotel" /
                         "front-page.php"));
  // The active theme is read straight from the site's database: the stylesheet option must name
  // the theme directory checked above, and the query output ends in a newline.
  EXPECT_EQ(mysqlQuery("SELECT option_value FROM hotel.wp_options WHERE option_name='stylesheet'",
                       "kwpz"),
            "tavrik-hotel\n");

  Page home = https("hotel.test", "GET", "/");
  ASSERT_EQ(home.status, 200) << home.location << home.body.substr(0, 2000) << daemon_->Output();
  EXPECT_NE(home.body.find("Refined rooms, breathtaking views and effortless hospitality."),
            std::string::npos);
  EXPECT_EQ(count(home.body, "<article class=\"showcase-card"), 4u);
  // Every link to the booking page says "Book a Stay", and every "Book a Stay" goes there.
  const std::regex link(R"re(<a href="([^"]*)"[^>]*>([^<]*)</a>)re");
  int booking = 0;
  for (std::sregex_iterator it(home.body.begin(), home.body.end(), link), end; it != end; ++it) {
    const std::string href = (*it)[1], label = (*it)[2];
    // Both directions are checked: each booking link carries the label, and each labelled link
    // must end in the absolute hotel.test booking path.
    if (href.ends_with("/book-a-table/")) {
      EXPECT_EQ(label, "Book a Stay") << href;
      ++booking;
    }
    if (label == "Book a Stay") EXPECT_TRUE(href.ends_with("hotel.test/book-a-table/")) << href;
  }
  EXPECT_EQ(booking, 5);  // desktop menu, mobile menu, hero, call to action, footer
  EXPECT_NE(home.body.find("nav-highlight"), std::string::npos);

  // The ampersand in the heading may come out as &amp;, as &#038; or bare, and the pattern accepts
  // all three.
  Page rooms = https("hotel.test", "GET", "/rooms/");
  ASSERT_EQ(rooms.status, 200) << rooms.location << rooms.body.substr(0, 2000);
  EXPECT_TRUE(
      std::regex_search(rooms.body, std::regex("<h1[^>]*>Rooms (&amp;|&#038;|&) Suites</h1>")))
      << rooms.body.substr(0, 4000);
}

}  // namespace

namespace {

// Stands in for "composer install" finishing while the launch waits for the packages: the test
// Laravel application (Debian's Laravel 8) is laid over the site, its vendor/autoload.php last,
// keeping the kit's routes, views, models, controllers, migrations and seeder.
void finishComposerInstall(const fs::path& site, const std::string& database) {
  // Each database gets its own stage directory, rebuilt from scratch on every call.
  const fs::path stage = kRoot / ("stage-" + database);
  fs::remove_all(stage);
  ASSERT_TRUE(layLaravelApp(stage, {.database = database}));
  ASSERT_TRUE(addLaravelWeb(stage));
  // Moving autoload.php in only after the copy means that the waiting bootstrap, which watches for
  // this file, never finds it before the rest of the application is in place.
  const fs::path autoload = stage / "vendor" / "autoload.php";
  const fs::path held = kRoot / ("autoload-" + database + ".php");
  fs::rename(autoload, held);
  // overwrite_existing lays the application over the kit, and files that exist only in the kit
  // remain.
  fs::copy(stage, site, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::rename(held, site / "vendor" / "autoload.php");
}

// The launch has written the template when its seeder is there; the bootstrap then waits for the
// packages.
bool kitWritten(const fs::path& site) {
  // Polls for up to five minutes and returns false if the seeder never appears.
  return eventually([&] { return fs::exists(site / "database" / "seeders" / "KitSeeder.php"); },
                    std::chrono::minutes(5));
}

// Joins "name=value" pairs with "; ": {"a=1","b=2"} gives "a=1; b=2", and an empty list gives an
// empty string, which https() then sends no header for.
std::string cookieHeader(const std::vector<std::string>& cookies) {
  std::string out;
  for (const auto& c : cookies) out += (out.empty() ? "" : "; ") + c;
  return out;
}

// Percent-encodes a form value with httplib's query encoder, so spaces and reserved characters
// survive the post.
std::string formEscape(const std::string& s) { return httplib::detail::encode_query_param(s); }

}  // namespace

TEST_F(MarketplaceTest, CrmLaunchMigratesSeedsAndServesTheKit) {
  const fs::path site = kBase / "sites" / "crm";
  // The token lets the test follow the launch's stage while the call is still running.
  auto launch = launchAsync("lv-crm", "crm", "crm-launch");
  // The test can act only once the kit is on disk; the launch keeps waiting meanwhile.
  ASSERT_TRUE(kitWritten(site)) << daemon_->Output();
  // The launch answers once the site is up; the kit's bootstrap waits for the packages, and
  // its log and the launch's record say so.
  ApiAnswer a = launch.get();
  ASSERT_EQ(a.status, 200) << a.body.dump() << daemon_->Output();
  EXPECT_EQ(a.body["site"]["framework"], "laravel");
  EXPECT_EQ(a.body["site"]["domain"], "crm.test");
  // The launch answered while autoload.php was still absent, so its answer does not wait for the
  // packages.
  EXPECT_FALSE(fs::exists(site / "vendor" / "autoload.php"));
  const fs::path log = site / "storage" / "logs" / "niche-bootstrap.log";
  EXPECT_TRUE(eventually([&] {
    return readText(log) == "[bootstrap] waiting for the packages (vendor/autoload.php)\n";
  })) << readText(log);
  // Each value() default is chosen so that a missing key fails the check: "" for stage, and true
  // for done just below.
  EXPECT_TRUE(eventually([&] {
    return launchRecord("crm-launch").value("stage", "") == "packages";
  })) << launchRecord("crm-launch").dump();
  EXPECT_EQ(launchRecord("crm-launch").value("done", true), false);
  // Supplying the packages is what releases the waiting bootstrap.
  finishComposerInstall(site, "crm");
  // The waiting line gives way to the migration's and the seeding's output.
  EXPECT_TRUE(eventually(
      [&] {
        // An empty log does not count, so a log that has not yet been written is not taken as
        // success.
        const std::string text = readText(log);
        return !text.empty() && text.find("[bootstrap]") == std::string::npos;
      },
      std::chrono::minutes(3)))
      << readText(log) << daemon_->Output();
  // The daemon must not have logged the non-fatal bootstrap failure that the failing-launch test
  // expects.
  EXPECT_EQ(daemon_->Output().find("laravel niche bootstrap (non-fatal)"), std::string::npos)
      << daemon_->Output();
  // Once done, a successful record carries no error and shows 100 percent.
  EXPECT_TRUE(eventually([&] { return launchRecord("crm-launch").value("done", false); }));
  json record = launchRecord("crm-launch");
  EXPECT_FALSE(record.contains("error")) << record.dump();
  EXPECT_EQ(record.value("percent", 0), 100) << record.dump();
  // The seeder's rows: three contacts and one deal in the open stage.
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM crm.contacts", "kwpz"), "3\n");
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM crm.deals WHERE stage='open'", "kwpz"), "1\n");

  Page home = https("crm.test", "GET", "/");
  ASSERT_EQ(home.status, 200) << home.body.substr(0, 3000);
  // The dashboard's contact total must follow the seeded count; \s* allows any whitespace between
  // the label's tag and the value's.
  EXPECT_TRUE(
      std::regex_search(home.body, std::regex(R"(Total Contacts</div>\s*<div[^>]*>3</div>)")))
      << home.body;
  EXPECT_NE(home.body.find("Customer Relationship Manager — powered by Laravel 11"),
            std::string::npos);
  EXPECT_NE(home.body.find("<title>Dashboard — crm</title>"), std::string::npos);

  Page list = https("crm.test", "GET", "/contacts");
  ASSERT_EQ(list.status, 200) << list.body.substr(0, 3000);
  for (const char* seeded : {"Ada Whitfield", "Grace Holloway", "Alan Mercer", "Enigma Systems"})
    EXPECT_NE(list.body.find(seeded), std::string::npos) << seeded;

  // The create form, posted back with its CSRF token and session cookie.
  Page form = https("crm.test", "GET", "/contacts/create");
  ASSERT_EQ(form.status, 200) << form.body.substr(0, 3000);
  // The CSRF token is read from the form's hidden _token input; it is sent together with the
  // session cookie set on the same response.
  std::smatch token;
  ASSERT_TRUE(
      std::regex_search(form.body, token, std::regex(R"re(name="_token" value="([^"]+)")re")))
      << form.body;
  const std::string cookies = cookieHeader(form.cookies);
  // The token and the name go through formEscape; the other fields are encoded by hand, with @ as
  // %40 and a space as +.
  Page posted = https("crm.test", "POST", "/contacts", cookies,
                      "_token=" + formEscape(token[1]) + "&name=" + formEscape("Marie O'Neil") +
                          "&email=marie%40example.com&phone=&company=Radium+Labs&stage=lead");
  // A stored contact answers with a redirect back to the list rather than with a page.
  ASSERT_EQ(posted.status, 302) << posted.body.substr(0, 3000);
  EXPECT_TRUE(posted.location.ends_with("/contacts")) << posted.location;
  // The cookies of the post's answer are used when it set any, otherwise those from the form, so
  // the session carrying the flash message is sent.
  Page after = https("crm.test", "GET", "/contacts",
                     cookieHeader(posted.cookies.empty() ? form.cookies : posted.cookies));
  ASSERT_EQ(after.status, 200);
  EXPECT_NE(after.body.find("Contact created."), std::string::npos) << after.body.substr(0, 3000);
  // The name appears HTML-escaped, its apostrophe as &#039;.
  EXPECT_NE(after.body.find("Marie O&#039;Neil"), std::string::npos);
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM crm.contacts", "kwpz"), "4\n");

  // A post without the token is refused and adds nothing.
  Page forged = https("crm.test", "POST", "/contacts", "", "name=Mallory");
  EXPECT_EQ(forged.status, 419);
  EXPECT_EQ(mysqlQuery("SELECT COUNT(*) FROM crm.contacts", "kwpz"), "4\n");
}

// The launch still answers 200 and keeps the site when the bootstrap fails after the packages
// arrive.
TEST_F(MarketplaceTest, FailedBootstrapStillAnswersTheSite) {
  const fs::path site = kBase / "sites" / "till";
  auto launch = launchAsync("lv-pos", "till", "till-launch");
  ASSERT_TRUE(kitWritten(site)) << daemon_->Output();
  // Packages arrive, but there is neither an artisan nor a database to migrate.
  ASSERT_TRUE(mysqlQuery("DROP DATABASE till", "kwpz").has_value());
  fs::remove(site / "artisan");
  fs::create_directories(site / "vendor");
  // A bare autoload.php is enough to end the bootstrap's wait.
  std::ofstream(site / "vendor" / "autoload.php") << "<?php\n";
  ApiAnswer a = launch.get();
  ASSERT_EQ(a.status, 200) << a.body.dump() << daemon_->Output();
  EXPECT_EQ(a.body["site"]["name"], "till");
  EXPECT_EQ(a.body["site"]["framework"], "laravel");
  EXPECT_TRUE(eventually(
      [&] {
        // The failure is reported on the daemon's output as non-fatal rather than failing the
        // launch.
        return daemon_->Output().find("[MARKETPLACE] laravel niche bootstrap (non-fatal): ") !=
               std::string::npos;
      },
      std::chrono::minutes(2)))
      << daemon_->Output();
  EXPECT_NE(readText(site / "storage" / "logs" / "niche-bootstrap.log").find("[bootstrap err] "),
            std::string::npos);
  EXPECT_TRUE(eventually([&] { return launchRecord("till-launch").value("done", false); }));
  // rfind from position 0 tests for a prefix: it returns 0 only when the error starts with the
  // given text.
  EXPECT_EQ(launchRecord("till-launch")
                .value("error", "")
                .rfind("the site is up, but its sample data could not be set up: ", 0),
            0u)
      << launchRecord("till-launch").dump();
  // The kit stays in place.
  EXPECT_TRUE(fs::exists(site / "app" / "Http" / "Controllers" / "SaleController.php"));
  // The site is still listed after its failed bootstrap.
  EXPECT_NE(apiCall("GET", "/api/sites").body.dump().find("\"name\":\"till\""), std::string::npos);
}
