/*
 * Drives the API server over real HTTP connections, through the `ServerTest` fixture or a
 * `ServedEngine` with its own temporary base folder, and checks status codes, bodies and headers.
 * It covers the status object, routing errors, the site list with its `ETag` and per-site states,
 * and the one-time database sign-in ticket. It also covers site-creation input checks with their
 * progress snapshots, `OPTIONS` preflights, and static files with fallback, redirects, ranges and
 * conditional requests. The tests that build their own server make every request first, stop the
 * server, and only then assert on the saved answers. A last test checks the installed-version
 * record written under the base folder's `data` directory.
 */
#include "api/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "api/served_api_test.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "support/served_engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using namespace tavrik::api::served;

namespace {

TEST_F(ServerTest, StatusObjectOnApiWithAnyTrailingSlashesAndMethod) {
  auto c = client();
  // Trailing slashes, doubled slashes and a query string all resolve to the bare `/api` status
  // object.
  for (const char* path : {"/api", "/api/", "/api//", "/api?x=1"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, kStatus) << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  // The status object does not depend on the method: a `POST` with an empty body gets the same
  // text.
  auto p = c.Post("/api", "", "text/plain");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->body, kStatus);
}

TEST_F(ServerTest, UnknownGroupsAndPrefixLookalikesAnswerUnknownEndpoint) {
  auto c = client();
  // Paths that merely start with the letters `api`, such as `/apiary`, must not fall into the
  // `/api` group; they get the same 404 as unknown groups under it.
  for (const char* path : {"/apiary", "/api-x", "/api/nope", "/api/nope/deeper"})
    expectError(c.Get(path), 404, "unknown endpoint");
}

TEST_F(ServerTest, ServicesListsTheFourServicesAndOnlyAnswersGet) {
  auto c = client();
  auto r = c.Get("/api/services/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = nlohmann::json::parse(r->body);
  // The top-level object has exactly one key, so any extra field added to the answer fails here.
  ASSERT_EQ(j.size(), 1u);
  ASSERT_EQ(j["services"].size(), 4u);
  for (const auto& svc : j["services"]) EXPECT_EQ(svc["status"], "stopped") << svc.dump();
  // Without the trailing slash the route is still found, and a non-`GET` method gets 405 rather
  // than 404.
  expectError(c.Post("/api/services", "", "text/plain"), 405, "method not allowed");
}

// A poller that sends back the list's tag gets 304 and no body until the list changes.
TEST(SiteList, AnswersNotModifiedUntilTheListChanges) {
  tavrik::testing::TempDir dir("api-etag");
  tavrik::testing::ServedEngine served(dir.path());
  auto& engine = served.engine;
  // A port of 0 means the served engine never bound, so no request below could succeed.
  ASSERT_NE(served.port, 0);
  auto c = served.client();

  auto first = c.Get("/api/sites");
  // If the first request failed the tag stays empty; the combined `ASSERT_TRUE` after `Stop`
  // reports it.
  const std::string tag = first ? first->get_header_value("ETag") : "";
  auto same = c.Get("/api/sites", {{"If-None-Match", tag}});
  // A quoted tag that matches nothing must get the full 200 answer, not a 304.
  auto stale = c.Get("/api/sites", {{"If-None-Match", "\"0-0\""}});
  domain::Site site;
  site.ID = "1";
  site.Name = "shop";
  site.Domain = "shop.test";
  // Saving a site changes the list, so the tag taken before no longer matches.
  ASSERT_TRUE(engine->store().SaveSite(site));
  auto changed = c.Get("/api/sites", {{"If-None-Match", tag}});
  const std::string changedTag = changed ? changed->get_header_value("ETag") : "";
  auto again = c.Get("/api/sites", {{"If-None-Match", changedTag}});
  // Stopping before any assertion means an `ASSERT` that returns early never leaves the server
  // running.
  served.Stop();

  ASSERT_TRUE(first && same && stale && changed && again);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "{\"sites\":[]}\n");
  // The tag is quoted and has at least one character between its quotes.
  EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  EXPECT_EQ(same->get_header_value("ETag"), tag);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, first->body);
  EXPECT_EQ(changed->status, 200);
  EXPECT_NE(changed->get_header_value("ETag"), tag);
  EXPECT_NE(changed->body.find("\"name\":\"shop\""), std::string::npos) << changed->body;
  EXPECT_EQ(again->status, 304);
}

// Each listed site carries its state: installing while a task works on its folder, failed with
// Composer's last lines when the packages are missing, ready once they are there; a change of
// state changes the list's tag.
TEST(SiteList, ReportsEachSitesStateBesideTheList) {
  tavrik::testing::TempDir dir("api-states");
  tavrik::testing::ServedEngine served(dir.path());
  auto& engine = served.engine;
  ASSERT_NE(served.port, 0);
  auto c = served.client();
  // The site's folder lies under the base folder's `sites` directory; its `storage/logs` holds the
  // `composer.log` read for the failed state.
  const fs::path folder = dir.path() / "sites" / "shop";
  ASSERT_TRUE(files::makeDirs(folder / "storage" / "logs"));
  ASSERT_TRUE(files::writeFile(folder / "composer.json", "{}"));
  domain::Site site;
  site.ID = "1";
  site.Name = "shop";
  site.Domain = "shop.test";
  site.Path = folder.string();
  ASSERT_TRUE(engine->store().SaveSite(site));

  // Returns the site's entry from `site_states`, keyed by site ID "1", or JSON null when the
  // request fails or is not 200; it optionally records the answer's `ETag`.
  auto stateOf = [&](std::string* tag = nullptr) -> nlohmann::json {
    auto r = c.Get("/api/sites");
    if (!r || r->status != 200) return nullptr;
    if (tag) *tag = r->get_header_value("ETag");
    auto j = nlohmann::json::parse(r->body);
    EXPECT_EQ(j["sites"][0]["name"], "shop");  // the list itself is as it was
    return j["site_states"]["1"];
  };
  std::atomic<bool> release{false};
  // The task's name carries the site folder's path, and its body spins until `release` is set, so
  // the next reading is taken while the task is still running; the stop flag it receives is
  // ignored.
  ASSERT_TRUE(engine->tasks().Start("composer install in " + folder.string(),
                                    [&](const std::atomic<bool>&) {
                                      while (!release)
                                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                                    }));
  const nlohmann::json installing = stateOf();
  release = true;
  // The task must be over before the next reading, otherwise the state would still be installing.
  ASSERT_TRUE(engine->tasks().WaitIdle(std::chrono::seconds(10)));
  // The detail of the failed state quotes these lines with the final newline dropped.
  ASSERT_TRUE(files::writeFile(folder / "storage" / "logs" / "composer.log",
                               "Installing dependencies\nNo route to host\n"));
  std::string failedTag, readyTag;
  const nlohmann::json failed = stateOf(&failedTag);
  // Once `vendor/autoload.php` exists the packages count as installed and the state is ready.
  ASSERT_TRUE(files::makeDirs(folder / "vendor"));
  ASSERT_TRUE(files::writeFile(folder / "vendor" / "autoload.php", "<?php\n"));
  const nlohmann::json ready = stateOf(&readyTag);
  served.Stop();

  EXPECT_EQ(installing,
            (nlohmann::json{{"state", "installing"},
                            {"detail", "Composer is installing the site's packages."}}));
  EXPECT_EQ(failed, (nlohmann::json{{"state", "failed"},
                                    {"detail",
                                     "The site's Composer packages are not installed. Composer's "
                                     "last lines:\nInstalling dependencies\nNo route to host"}}));
  // A ready site carries no `detail` key.
  EXPECT_EQ(ready, (nlohmann::json{{"state", "ready"}}));
  // The site list itself is unchanged between these two readings, so only the change of state can
  // make the tags differ.
  EXPECT_NE(failedTag, readyTag);
}

// The dashboard gets a site's database and a one-time sign-in address; the sign-in page
// exchanges its ticket for the login once.
TEST(DatabaseLogin, AOneTimeTicketStandsForTheSitesLogin) {
  tavrik::testing::TempDir dir("api-dblogin");
  tavrik::testing::ServedEngine served(dir.path());
  auto& engine = served.engine;
  ASSERT_NE(served.port, 0);
  domain::Site site;
  site.ID = "1";
  site.Name = "shop";
  site.Domain = "shop.test";
  ASSERT_TRUE(engine->store().SaveSite(site));
  auto c = served.client();

  // The `id` parameter is given the site's name, not its stored ID.
  auto db = c.Get("/api/sites/database?id=shop");
  auto issued = c.Post("/api/sites/db-login", R"({"id":"shop"})", "application/json");
  std::string ticket;
  if (issued && issued->status == 200) {
    const std::string url = nlohmann::json::parse(issued->body)["url"];
    // The ticket is everything after `?ticket=`, whose 8 characters are skipped; if issuing failed
    // the ticket stays empty and the check of `issued` below reports it.
    ticket = url.substr(url.find("?ticket=") + 8);
  }
  auto redeemed =
      c.Post("/api/db-login", nlohmann::json{{"ticket", ticket}}.dump(), "application/json");
  // Redeeming the same ticket a second time must fail with 410.
  auto again =
      c.Post("/api/db-login", nlohmann::json{{"ticket", ticket}}.dump(), "application/json");
  auto noSite = c.Post("/api/sites/db-login", R"({"id":"nosuch"})", "application/json");
  auto byGet = c.Get("/api/db-login");
  served.Stop();

  ASSERT_TRUE(db && issued && redeemed && again && noSite && byGet);
  // Both the database answer and the redeemed ticket must match this one object, built from the
  // engine's root password.
  const std::string password = engine->services().MySQLRootPassword();
  ASSERT_FALSE(password.empty());
  const nlohmann::json expected = {{"name", "shop"},
                                   {"username", "root"},
                                   {"password", password},
                                   {"host", "127.0.0.1"},
                                   {"port", 3306}};
  EXPECT_EQ(db->status, 200);
  EXPECT_EQ(nlohmann::json::parse(db->body), expected);
  ASSERT_EQ(issued->status, 200) << issued->body;
  const std::string url = nlohmann::json::parse(issued->body)["url"];
  EXPECT_TRUE(url.starts_with("http://db.test/tavrik-sign-in.php?ticket=")) << url;
  // Only the ticket travels in the address; the password is returned only when the ticket is
  // redeemed.
  EXPECT_EQ(url.find(password), std::string::npos) << "the password is never in the address";
  EXPECT_EQ(redeemed->status, 200);
  EXPECT_EQ(nlohmann::json::parse(redeemed->body), expected);
  EXPECT_EQ(again->status, 410);
  EXPECT_EQ(again->body, "{\"error\":\"sign-in ticket unknown, used or expired\"}\n");
  EXPECT_EQ(noSite->status, 400);
  EXPECT_EQ(byGet->status, 405);
}

TEST_F(ServerTest, SiteRoutesByShapeAndMethod) {
  auto c = client();
  for (const char* path : {"/api/sites", "/api/sites/"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "{\"sites\":[]}\n");
  }
  expectError(c.Put("/api/sites", "", "application/json"), 405, "method not allowed");
  // A token under `progress` that was never registered gets its own 404 message.
  expectError(c.Get("/api/sites/progress/nobody"), 404, "unknown progress token");
  // `progress` without a token is taken as a one-segment action name and is not known as one.
  expectError(c.Get("/api/sites/progress"), 404, "unknown site action");
  expectError(c.Get("/api/sites/some-site-id"), 404, "unknown site action");
  expectError(c.Post("/api/sites/no-such-tool", "{}", "application/json"), 404,
              "unknown site action");
  // A known action whose body has no `id` looks up a site with an empty name and refuses with 400.
  expectError(c.Post("/api/sites/env", "{}", "application/json"), 400, "site '' not found");
  // Two segments are only valid as `progress/<token>`, and only with `GET`, as the next case
  // shows.
  expectError(c.Get("/api/sites/a/b"), 404, "unknown site route");
  expectError(c.Post("/api/sites/progress/x", "", "application/json"), 404, "unknown site route");
  // `DELETE` on one segment treats the segment as a site to delete, so an unknown name reads "site
  // not found".
  expectError(c.Delete("/api/sites/env"), 404, "site not found");
}

TEST_F(ServerTest, UndecodableCreateBodiesAreRefused) {
  auto c = client();
  auto r = c.Post("/api/sites", "{\"name\": ", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto j = nlohmann::json::parse(r->body);
  ASSERT_EQ(j.size(), 1u);
  // Only the prefix is checked, because the rest of the message comes from the JSON decoder.
  EXPECT_TRUE(j["error"].get<std::string>().starts_with("invalid JSON body: ")) << r->body;
  r = c.Post("/api/sites", R"({"name": 5, "progress_token": "t-bad-type"})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(nlohmann::json::parse(r->body)["error"],
            "invalid JSON body: json: cannot unmarshal number into field CreateSiteRequest.name of "
            "type string");
  // No record is registered for a body that could not be read.
  expectError(c.Get("/api/sites/progress/t-bad-type"), 404, "unknown progress token");
}

TEST_F(ServerTest, InputCheckRefusesBeforeAnythingIsCreated) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"name":"a/b"})",
       "invalid site name \"a/b\": the name must not contain a slash, a backslash or a colon"},
      {R"({"name":"a\\b"})",
       "invalid site name \"a\\b\": the name must not contain a slash, a backslash or a colon"},
      {R"({"name":"c:x"})",
       "invalid site name \"c:x\": the name must not contain a slash, a backslash or a colon"},
      {R"({"name":".."})", "invalid site name \"..\": not usable as a directory name"},
      {R"({"name":"."})", "invalid site name \".\": not usable as a directory name"},
      {R"({"name":""})", "invalid site name \"\": the name must not be empty"},
      {R"({"framework":"custom"})", "invalid site name \"\": the name must not be empty"},
      {R"({"name":"shop","domain":"shop..test"})",
       "invalid domain \"shop..test\": use letters, digits and hyphens in labels separated by "
       "single dots"},
      {R"({"name":"shop","domain":"sh_op.test"})",
       "invalid domain \"sh_op.test\": use letters, digits and hyphens in labels separated by "
       "single dots"},
      {R"({"name":"my shop"})",
       "invalid domain \"my shop.test\": use letters, digits and hyphens in labels separated by "
       "single dots"},
  };
  auto c = client();
  int n = 0;
  for (const auto& k : cases) {
    // A fresh token for each case keeps each snapshot apart from the earlier cases.
    std::string token = "check-" + std::to_string(n++);
    auto body = nlohmann::json::parse(k.body);
    body["progress_token"] = token;
    expectError(c.Post("/api/sites", body.dump(), "application/json"), 400, k.error);
    // The failed creation's snapshot carries the same error as the answer.
    auto snap = c.Get("/api/sites/progress/" + token);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->status, 200);
    // The refusal happens before any stage is reached: the snapshot is done, still at `start` with
    // 0 percent, and differs from this only by its error.
    auto expected = nlohmann::json::parse(
        R"({"done":true,"message":"Starting...","percent":0,"stage":"start"})");
    expected["error"] = k.error;
    EXPECT_EQ(nlohmann::json::parse(snap->body), expected) << k.body;
  }
  // Nothing is left behind: no site folder, vhost, certificate or hosts file, and no stored site.
  EXPECT_TRUE(fs::is_empty(base_ / "sites"));
  EXPECT_TRUE(fs::is_empty(base_ / "nginx" / "vhosts"));
  EXPECT_TRUE(fs::is_empty(base_ / "ssl"));
  EXPECT_FALSE(fs::exists(base_ / "hosts"));
  EXPECT_TRUE(engine_->store().GetSites()->empty());
}

TEST_F(ServerTest, OptionsAnywhereIsAnEmptyNoContentWithTheCrossOriginHeaders) {
  auto c = client();
  // API routes, the start page, a static file and an unknown path all answer a preflight the same
  // way.
  for (const char* path : {"/api/sites", "/", "/assets/app.js", "/no/such"}) {
    auto r = c.Options(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 204) << path;
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
    // 86400 seconds lets a browser cache the preflight for one day.
    EXPECT_EQ(r->get_header_value("Access-Control-Max-Age"), "86400");
  }
}

TEST_F(ServerTest, StaticFilesWithFallbackToTheStartPage) {
  auto c = client();
  struct Case {
    const char* path;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "<!doctype html><title>dash</title>", "text/html; charset=utf-8"},
      {"/no/such/page", "<!doctype html><title>dash</title>", "text/html; charset=utf-8"},
      {"/assets", "<!doctype html><title>dash</title>", "text/html; charset=utf-8"},
      {"/assets/app.js", "console.log('hi');", "text/javascript; charset=utf-8"},
      {"/assets/NOTES", "plain words", "text/plain; charset=utf-8"},
      {"//assets/./app.js", "console.log('hi');", "text/javascript; charset=utf-8"},
  };
  for (const auto& k : cases) {
    auto r = c.Get(k.path);
    ASSERT_TRUE(r) << k.path;
    EXPECT_EQ(r->status, 200) << k.path;
    EXPECT_EQ(r->body, k.body) << k.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), k.type) << k.path;
    EXPECT_FALSE(r->get_header_value("Last-Modified").empty());
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(ServerTest, IndexHtmlRedirectsAndDotDotIsRefused) {
  auto c = client();
  auto r = c.Get("/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  // A nested `index.html` redirects to its own directory with a trailing slash.
  r = c.Get("/assets/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/assets/");
  // A `..` segment is refused with 400 even when it is percent-encoded.
  for (const char* path : {"/assets/../index.html", "/..", "/%2e%2e/etc/passwd"}) {
    auto bad = c.Get(path);
    ASSERT_TRUE(bad) << path;
    EXPECT_EQ(bad->status, 400) << path;
  }
}

TEST_F(ServerTest, ByteRangesAndConditionalRequests) {
  auto c = client();
  // The range is inclusive: bytes 0 to 6 are the 7 characters "console", out of the 18 bytes of
  // `console.log('hi');`.
  auto r = c.Get("/assets/app.js", {{"Range", "bytes=0-6"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "console");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-6/18");

  auto full = c.Get("/assets/app.js");
  ASSERT_TRUE(full);
  std::string lastModified = full->get_header_value("Last-Modified");
  // Sending back the exact `Last-Modified` value yields 304 with no body; an earlier date yields
  // the full file.
  auto same = c.Get("/assets/app.js", {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  auto older = c.Get("/assets/app.js", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
}

TEST(StaticMissingStartPage, IsNotFound) {
  tavrik::testing::TempDir dir("api-noui");
  fs::path base = dir.path();
  app::EngineOptions opts;
  // Services are not started, so only the HTTP side is exercised.
  opts.startServices = false;
  auto engine = std::move(*app::NewServerEngine(base.string(), opts));
  // The `ui` folder is never created, so there is no start page to fall back to.
  api::Server server(*engine, base.string(), (base / "ui").string());
  // Binding port 0 lets the system pick a free port, which `Bind` returns.
  int port = *server.Bind("127.0.0.1", 0);
  // `Serve` blocks until `Stop`, so it runs on its own thread, which is joined at the end.
  std::thread t([&] { (void)server.Serve(); });
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/anything");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // Without a start page the answer is plain text rather than the API's JSON error.
  EXPECT_EQ(r->body, "404 page not found\n");
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  server.Stop();
  t.join();
}

}  // namespace

#include "api/installed.hpp"

TEST(InstalledVersion, WrittenAtStartAndReadBackWithFallback) {
  tavrik::testing::TempDir dir("installed");
  fs::path base = dir.path();
  // With no record the fallback version "1.0.1" is returned.
  EXPECT_EQ(api::installedVersion(base.string()), "1.0.1");  // no record yet
  api::writeInstalledVersion(base.string(), "2.3.4");
  std::string text = *files::readFile(base / "data" / "tavrik-installed.json");
  // The record is written with sorted keys and two-space indentation.
  const std::string head =
      "{\n  \"installed_version\": \"2.3.4\",\n  \"product\": \"tavrik-server\",\n"
      "  \"updated_at\": \"";
  ASSERT_TRUE(text.starts_with(head)) << text;
  // The stamp after the head is 20 characters long, as in `YYYY-MM-DDTHH:MM:SSZ`.
  std::string stamp = text.substr(head.size(), 20);
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp.back(), 'Z');  // UTC, whole seconds
  // After the stamp come only the closing quote, a newline and the brace, with no trailing
  // newline.
  EXPECT_EQ(text.substr(head.size() + 20), "\"\n}");
  EXPECT_EQ(api::installedVersion(base.string()), "2.3.4");
  // A record whose version is empty is read as no record at all, so the fallback returns.
  ASSERT_TRUE(
      files::writeFile(base / "data" / "tavrik-installed.json", R"({"installed_version":""})"));
  EXPECT_EQ(api::installedVersion(base.string()), "1.0.1");
}
