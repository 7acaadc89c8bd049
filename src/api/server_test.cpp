#include "api/server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "api/respond.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "support/quiet_engine.hpp"
#include "support/raw_connection.hpp"
#include "support/served_engine.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;

namespace {

const std::string kStatus = R"({"product":"tavrik-server","status":"ok","version":"1.0.1"})"
                            "\n";

class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tavrik::testing::TempDir("api");
    base_ = dir_->path();
    fs::create_directories(base_ / "ui" / "assets");
    ASSERT_TRUE(
        files::writeFile(base_ / "ui" / "index.html", "<!doctype html><title>dash</title>"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "app.js", "console.log('hi');"));
    ASSERT_TRUE(files::writeFile(base_ / "ui" / "assets" / "NOTES", "plain words"));
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = base_ / "hosts";
    engine_ = std::move(*app::NewServerEngine(base_.string(), opts)).release();
    server_ = new api::Server(*engine_, base_.string(), (base_ / "ui").string());
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    thread_ = new std::thread([] { (void)server_->Serve(); });
  }
  static void TearDownTestSuite() {
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete engine_;
    delete dir_;
  }

  httplib::Client client() { return httplib::Client("127.0.0.1", port_); }

  static void expectError(const httplib::Result& r, int status, const std::string& message) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, status);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
    nlohmann::json expected;
    expected["error"] = message;
    EXPECT_EQ(r->body, domain::encodeCompact(expected));
  }

  static inline tavrik::testing::TempDir* dir_ = nullptr;
  static inline fs::path base_;
  static inline app::ServerEngine* engine_ = nullptr;
  static inline api::Server* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(ServerTest, StatusObjectOnApiWithAnyTrailingSlashesAndMethod) {
  auto c = client();
  for (const char* path : {"/api", "/api/", "/api//", "/api?x=1"}) {
    auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, kStatus) << path;
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
  }
  auto p = c.Post("/api", "", "text/plain");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->body, kStatus);
}

TEST_F(ServerTest, UnknownGroupsAndPrefixLookalikesAnswerUnknownEndpoint) {
  auto c = client();
  for (const char* path : {"/apiary", "/api-x", "/api/nope", "/api/nope/deeper"})
    expectError(c.Get(path), 404, "unknown endpoint");
}

TEST_F(ServerTest, ServicesListsTheFourServicesAndOnlyAnswersGet) {
  auto c = client();
  auto r = c.Get("/api/services/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = nlohmann::json::parse(r->body);
  ASSERT_EQ(j.size(), 1u);
  ASSERT_EQ(j["services"].size(), 4u);
  for (const auto& svc : j["services"]) EXPECT_EQ(svc["status"], "stopped") << svc.dump();
  expectError(c.Post("/api/services", "", "text/plain"), 405, "method not allowed");
}

// A poller that sends back the list's tag gets 304 and no body until the list changes.
TEST(SiteList, AnswersNotModifiedUntilTheListChanges) {
  tavrik::testing::TempDir dir("api-etag");
  tavrik::testing::ServedEngine served(dir.path());
  auto& engine = served.engine;
  ASSERT_NE(served.port, 0);
  auto c = served.client();

  auto first = c.Get("/api/sites");
  const std::string tag = first ? first->get_header_value("ETag") : "";
  auto same = c.Get("/api/sites", {{"If-None-Match", tag}});
  auto stale = c.Get("/api/sites", {{"If-None-Match", "\"0-0\""}});
  domain::Site site;
  site.ID = "1";
  site.Name = "shop";
  site.Domain = "shop.test";
  ASSERT_TRUE(engine->store().SaveSite(site));
  auto changed = c.Get("/api/sites", {{"If-None-Match", tag}});
  const std::string changedTag = changed ? changed->get_header_value("ETag") : "";
  auto again = c.Get("/api/sites", {{"If-None-Match", changedTag}});
  served.Stop();

  ASSERT_TRUE(first && same && stale && changed && again);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "{\"sites\":[]}\n");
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

  auto db = c.Get("/api/sites/database?id=shop");
  auto issued = c.Post("/api/sites/db-login", R"({"id":"shop"})", "application/json");
  std::string ticket;
  if (issued && issued->status == 200) {
    const std::string url = nlohmann::json::parse(issued->body)["url"];
    ticket = url.substr(url.find("?ticket=") + 8);
  }
  auto redeemed =
      c.Post("/api/db-login", nlohmann::json{{"ticket", ticket}}.dump(), "application/json");
  auto again =
      c.Post("/api/db-login", nlohmann::json{{"ticket", ticket}}.dump(), "application/json");
  auto noSite = c.Post("/api/sites/db-login", R"({"id":"nosuch"})", "application/json");
  auto byGet = c.Get("/api/db-login");
  served.Stop();

  ASSERT_TRUE(db && issued && redeemed && again && noSite && byGet);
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
  expectError(c.Get("/api/sites/progress/nobody"), 404, "unknown progress token");
  expectError(c.Get("/api/sites/progress"), 404, "unknown site action");
  expectError(c.Get("/api/sites/some-site-id"), 404, "unknown site action");
  expectError(c.Post("/api/sites/no-such-tool", "{}", "application/json"), 404,
              "unknown site action");
  expectError(c.Post("/api/sites/env", "{}", "application/json"), 400, "site '' not found");
  expectError(c.Get("/api/sites/a/b"), 404, "unknown site route");
  expectError(c.Post("/api/sites/progress/x", "", "application/json"), 404, "unknown site route");
  expectError(c.Delete("/api/sites/env"), 404, "site not found");
}

TEST_F(ServerTest, UndecodableCreateBodiesAreRefused) {
  auto c = client();
  auto r = c.Post("/api/sites", "{\"name\": ", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  auto j = nlohmann::json::parse(r->body);
  ASSERT_EQ(j.size(), 1u);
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
    std::string token = "check-" + std::to_string(n++);
    auto body = nlohmann::json::parse(k.body);
    body["progress_token"] = token;
    expectError(c.Post("/api/sites", body.dump(), "application/json"), 400, k.error);
    // The failed creation's snapshot carries the same error as the answer.
    auto snap = c.Get("/api/sites/progress/" + token);
    ASSERT_TRUE(snap);
    EXPECT_EQ(snap->status, 200);
    auto expected = nlohmann::json::parse(
        R"({"done":true,"message":"Starting...","percent":0,"stage":"start"})");
    expected["error"] = k.error;
    EXPECT_EQ(nlohmann::json::parse(snap->body), expected) << k.body;
  }
  EXPECT_TRUE(fs::is_empty(base_ / "sites"));
  EXPECT_TRUE(fs::is_empty(base_ / "nginx" / "vhosts"));
  EXPECT_TRUE(fs::is_empty(base_ / "ssl"));
  EXPECT_FALSE(fs::exists(base_ / "hosts"));
  EXPECT_TRUE(engine_->store().GetSites()->empty());
}

TEST_F(ServerTest, OptionsAnywhereIsAnEmptyNoContentWithTheCrossOriginHeaders) {
  auto c = client();
  for (const char* path : {"/api/sites", "/", "/assets/app.js", "/no/such"}) {
    auto r = c.Options(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 204) << path;
    EXPECT_EQ(r->body, "");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Methods"),
              "GET, POST, PUT, DELETE, OPTIONS");
    EXPECT_EQ(r->get_header_value("Access-Control-Allow-Headers"), "Content-Type");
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
  r = c.Get("/assets/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 301);
  EXPECT_EQ(r->get_header_value("Location"), "/assets/");
  for (const char* path : {"/assets/../index.html", "/..", "/%2e%2e/etc/passwd"}) {
    auto bad = c.Get(path);
    ASSERT_TRUE(bad) << path;
    EXPECT_EQ(bad->status, 400) << path;
  }
}

TEST_F(ServerTest, ByteRangesAndConditionalRequests) {
  auto c = client();
  auto r = c.Get("/assets/app.js", {{"Range", "bytes=0-6"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  EXPECT_EQ(r->body, "console");
  EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-6/18");

  auto full = c.Get("/assets/app.js");
  ASSERT_TRUE(full);
  std::string lastModified = full->get_header_value("Last-Modified");
  auto same = c.Get("/assets/app.js", {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  auto older = c.Get("/assets/app.js", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(older);
  EXPECT_EQ(older->status, 200);
}

TEST_F(ServerTest, RefusesForeignHostsAndOrigins) {
  auto c = client();
  expectError(c.Get("/api", {{"Host", "evil.test"}}), 403, "forbidden host");
  expectError(c.Get("/api", {{"Host", "127.0.0.1:1"}}), 403, "forbidden host");
  expectError(c.Get("/", {{"Host", "rebound.example:" + std::to_string(port_)}}), 403,
              "forbidden host");
  expectError(c.Post("/api", {{"Origin", "https://evil.example"}}, "", "text/plain"), 403,
              "forbidden origin");
  expectError(c.Options("/api/sites", {{"Origin", "null"}}), 403, "forbidden origin");
  std::string own = "http://127.0.0.1:" + std::to_string(port_);
  auto ok = c.Post("/api", {{"Origin", own}}, "", "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body, kStatus);
  // Browsers mark requests from other sites' pages even when they send no Origin.
  for (const char* from : {"cross-site", "same-site"})
    expectError(c.Get("/api/sites", {{"Sec-Fetch-Site", from}}), 403, "cross-site request refused");
  for (const httplib::Headers& h :
       {httplib::Headers{{"Sec-Fetch-Site", "same-origin"}},
        httplib::Headers{{"Sec-Fetch-Site", "none"}},
        httplib::Headers{{"Sec-Fetch-Site", "cross-site"}, {"Origin", own}}}) {
    auto passed = c.Get("/api", h);
    ASSERT_TRUE(passed);
    EXPECT_EQ(passed->status, 200) << passed->body;
  }
  auto local = c.Get("/api", {{"Host", "localhost:" + std::to_string(port_)},
                              {"Origin", "http://localhost:" + std::to_string(port_)}});
  ASSERT_TRUE(local);
  EXPECT_EQ(local->status, 200);
}

// A link or image on another site's page that carries only a Referer is as foreign as one that
// says so in Origin or Sec-Fetch-Site; a Referer of our own pages passes.
TEST_F(ServerTest, ForeignReferersAreRefusedAsCrossSite) {
  auto c = client();
  const std::string port = std::to_string(port_);
  for (const std::string& from : std::vector<std::string>{
           "https://evil.example/page", "http://127.0.0.1:1/", "http://evil.example",
           "http://127.0.0.1:" + port + ".evil.example/", "http://localhost:" + port + "@evil/",
           "https://127.0.0.1:" + port + "/", "not a url", "//127.0.0.1:" + port + "/"}) {
    expectError(c.Get("/api/sites", {{"Referer", from}}), 403, "cross-site request refused");
    expectError(c.Get("/", {{"Referer", from}}), 403, "cross-site request refused");
  }
  for (const std::string& from : std::vector<std::string>{
           "http://127.0.0.1:" + port + "/", "http://localhost:" + port + "/sites?tab=1",
           "http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "#top"}) {
    auto passed = c.Get("/api", {{"Referer", from}});
    ASSERT_TRUE(passed) << from;
    EXPECT_EQ(passed->status, 200) << from << " " << passed->body;
  }
  // Shutting the daemon down from another site's link is refused like everything else; the
  // server still answers afterwards.
  expectError(c.Get("/api/system/shutdown", {{"Referer", "https://evil.example/"}}), 403,
              "cross-site request refused");
  auto after = c.Get("/api");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, kStatus);
}

// Bodies nested far deeper than any request of the API are refused before a decoder sees them,
// on every route that reads JSON, and the server goes on answering.
TEST_F(ServerTest, DeeplyNestedBodiesAreRefused) {
  auto c = client();
  const std::string message = "invalid JSON body: nested deeper than 64 levels";
  // Well-formed, 100,000 levels deep.
  const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
  std::string deepObject;
  for (int i = 0; i < 100000; ++i) deepObject += "{\"a\":";
  deepObject += "1" + std::string(100000, '}');
  struct Case {
    std::string path;
    std::string body;
  } cases[] = {
      {"/api/sites", std::string(100000, '[')},
      {"/api/sites", deepArray},
      {"/api/sites", "{\"name\":" + deepObject + "}"},
      {"/api/sites/env?id=x", deepArray},
      {"/api/sites/dockerize", std::string(65, '[') + std::string(65, ']')},
      {"/api/ai/diagnose", deepObject},
      {"/api/ai/scaffold", deepArray},
      {"/api/marketplace/launch", std::string(100000, '{')},
  };
  for (const auto& k : cases) expectError(c.Post(k.path, k.body, "application/json"), 400, message);
  // Nesting the API's bodies never reach still decodes as before.
  auto shallow =
      c.Post("/api/sites", std::string(64, '[') + std::string(64, ']'), "application/json");
  ASSERT_TRUE(shallow);
  EXPECT_EQ(shallow->status, 400);
  EXPECT_EQ(nlohmann::json::parse(shallow->body)["error"],
            "invalid JSON body: json: cannot unmarshal array into CreateSiteRequest");
  auto after = c.Get("/api");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, kStatus);
}

TEST_F(ServerTest, IdleConnectionsDoNotStarveOthers) {
  // Far more open, silent connections than any fixed pool would have threads.
  std::vector<std::unique_ptr<tavrik::testing::RawConnection>> idle;
  for (int i = 0; i < 40; ++i) {
    idle.push_back(std::make_unique<tavrik::testing::RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
    ASSERT_TRUE(idle.back()->sendAll("GET /api HTTP/1.1\r\n"));  // headers never finished
  }
  auto c = client();
  c.set_read_timeout(3, 0);
  auto r = c.Get("/api");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kStatus);
}

// One request written by hand on its own connection; the answer ends with its Content-Length
// bytes of body or when the server closes.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};
RawAnswer rawExchange(int port, const std::string& request) {
  RawAnswer out;
  tavrik::testing::RawConnection conn(port);
  if (!conn.connected() || !conn.sendAll(request)) return out;
  std::string text;
  char buf[4096];
  auto complete = [&text] {
    auto end = text.find("\r\n\r\n");
    auto at = text.find("Content-Length: ");
    if (end == std::string::npos || at == std::string::npos || at > end) return false;
    return text.size() >= end + 4 + std::stoul(text.substr(at + 16));
  };
  // A server that waits for a body that never comes must not hang the test: receive gives up.
  for (long n; !complete() && (n = conn.receive(buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  auto end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || end == std::string::npos) return out;
  out.status = std::stoi(text.substr(9, 3));
  out.head = text.substr(0, end);
  out.body = text.substr(end + 4);
  return out;
}

std::string errorBody(const std::string& message) {
  nlohmann::json j;
  j["error"] = message;
  return domain::encodeCompact(j);
}

// Requests the HTTP library turns away before our routes see them still get a JSON error with
// the cross-origin headers; a body-carrying method without a length has an empty body.
TEST_F(ServerTest, EveryAnswerIsJsonEvenBeforeRouting) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {"POST /api HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200, kStatus},
      {"PUT /api/sites HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405,
       errorBody("method not allowed")},
      {"POST /api/sites HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 400,
       errorBody("invalid JSON body: [json.exception.parse_error.101] parse error at line 1, "
                 "column 1: syntax error while parsing value - unexpected end of input; "
                 "expected '[', '{', or a literal")},
      {"TRACE /api/services HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 405,
       errorBody("method not allowed")},
      {"CONNECT /api HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n", 200, kStatus},
      {"GET /api/" + std::string(20000, 'a') + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n",
       414, errorBody("request URI too long")},
      {"GET /api HTTP/1.1\r\n" + host + "X-Long: " + std::string(20000, 'b') +
           "\r\nConnection: close\r\n\r\n",
       400, errorBody("bad request")},
      {"POST /api/sites HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string((1 << 20) + 1) +
           "\r\nConnection: close\r\n\r\n" + std::string((1 << 20) + 1, 'c'),
       413, errorBody("request body too large")},
  };
  for (const auto& k : cases) {
    std::string shown = k.request.substr(0, 40);
    RawAnswer r = rawExchange(port_, k.request);
    EXPECT_EQ(r.status, k.status) << shown;
    EXPECT_EQ(r.body, k.body) << shown;
    EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos)
        << shown;
    EXPECT_NE(r.head.find("Access-Control-Allow-Origin: *"), std::string::npos) << shown;
  }
  // The connection is still usable after a body that was too large.
  auto c = client();
  auto big = c.Post("/api/sites", std::string(3 << 20, 'x'), "application/json");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  auto next = c.Get("/api");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, kStatus);
}

// A body over the limit is refused while it is on its way: the server reads a little past the
// limit, answers 413 and closes the connection, long before the client has sent all it announced.
TEST_F(ServerTest, OversizedBodiesAreRefusedWithoutBeingReadWhole) {
  const std::string head = "POST /api/sites HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                           "\r\nContent-Type: application/json\r\n";
  constexpr size_t kAnnounced = 256u << 20;
  const std::string piece(64 * 1024, 'x');
  struct Case {
    std::string head;
    std::string framed;  // one piece of the body as it goes on the wire
  } cases[] = {
      {head + "Transfer-Encoding: chunked\r\n\r\n", "10000\r\n" + piece + "\r\n"},
      {head + "Content-Length: " + std::to_string(kAnnounced) + "\r\n\r\n", piece},
  };
  for (const auto& k : cases) {
    tavrik::testing::RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    ASSERT_TRUE(conn.sendAll(k.head));
    std::string answer;
    char buf[4096];
    size_t sent = 0;
    while (sent < kAnnounced) {
      long n = conn.receive(buf, sizeof buf, 0);
      if (n > 0) answer.append(buf, static_cast<size_t>(n));
      if (n >= 0 || !conn.sendAll(k.framed)) break;
      sent += piece.size();
    }
    answer += conn.receiveAll(10000);
    EXPECT_LT(sent, 32u << 20) << k.head;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << k.head << answer.substr(0, 200);
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer.substr(0, 400);
    EXPECT_TRUE(answer.ends_with(errorBody("request body too large"))) << answer.substr(0, 400);
  }
  // A chunked body a little over the limit, sent whole, is refused as well; one under it is read.
  auto chunked = [&](size_t size) {
    return head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           (std::stringstream() << std::hex << size).str() + "\r\n" + std::string(size, ' ') +
           "\r\n0\r\n\r\n";
  };
  RawAnswer over = rawExchange(port_, chunked((1 << 20) + 1));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, errorBody("request body too large"));
  RawAnswer under = rawExchange(port_, chunked(1 << 20));
  EXPECT_EQ(under.status, 400);
  EXPECT_TRUE(under.body.starts_with("{\"error\":\"invalid JSON body: ")) << under.body;
}

// Methods the HTTP library does not know are routed like any other: each path answers them as it
// answers a method it does not take, with JSON and the cross-origin headers.
TEST_F(ServerTest, UnknownMethodsGetTheAnswerOfTheirRoute) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  } cases[] = {
      {"FOO", "/api", 200, kStatus},
      {"PROPFIND", "/api/", 200, kStatus},
      {"FOO", "/api/sites", 405, errorBody("method not allowed")},
      {"PATCH", "/api/sites", 405, errorBody("method not allowed")},
      {"get", "/api/sites", 405, errorBody("method not allowed")},
      {"get", "/api/services", 405, errorBody("method not allowed")},
      {"MKCOL", "/api/sites/env", 405, errorBody("method not allowed")},
      {"FOO", "/api/sites/no-such-tool", 404, errorBody("unknown site action")},
      {"FOO", "/api/sites/a/b", 404, errorBody("unknown site route")},
      {"FOO", "/api/sites/progress/x", 404, errorBody("unknown site route")},
      {"FOO", "/api/nope", 404, errorBody("unknown endpoint")},
      {"FOO", "/apiary?x=1", 404, errorBody("unknown endpoint")},
  };
  for (const auto& k : cases) {
    std::string shown = k.method + " " + k.path;
    RawAnswer r = rawExchange(
        port_, k.method + " " + k.path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    EXPECT_EQ(r.status, k.status) << shown;
    EXPECT_EQ(r.body, k.body) << shown;
    EXPECT_NE(r.head.find("Content-Type: application/json; charset=utf-8"), std::string::npos)
        << shown;
    EXPECT_NE(r.head.find("Access-Control-Allow-Methods: GET, POST, PUT, DELETE, OPTIONS"),
              std::string::npos)
        << shown;
  }
  // The host check still applies to them.
  RawAnswer foreign = rawExchange(port_, "FOO /api HTTP/1.1\r\nHost: evil.test\r\n\r\n");
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, errorBody("forbidden host"));
  // A token far longer than any method is not a request.
  RawAnswer garbage =
      rawExchange(port_, std::string(100, 'Z') + " /api HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(garbage.status, 400);
  EXPECT_EQ(garbage.body, errorBody("bad request"));
}

// The body of an unknown method is read and dropped, so the next request on the same connection
// is read from its own first byte; the header that carries the real method inside the server
// cannot be sent by a client to change a request's method.
TEST_F(ServerTest, UnknownMethodBodiesAreConsumedAndTheMethodCannotBeForged) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::string body = "GET /api/services HTTP/1.1\r\n\r\n";  // must not be read as a request
  std::string two = "FOO /api/sites HTTP/1.1\r\n" + host +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                    "GET /api/services HTTP/1.1\r\n" + host +
                    "X-Tavrik-Request-Method: POST\r\nConnection: close\r\n\r\n";
  tavrik::testing::RawConnection conn(port_);
  ASSERT_TRUE(conn.connected());
  ASSERT_TRUE(conn.sendAll(two));
  std::string text = conn.receiveAll();
  // Exactly two answers: the 405 for FOO, then the service list for the GET.
  auto second = text.find("HTTP/1.1 ", 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.find("HTTP/1.1 ", second + 1), std::string::npos) << text;
  EXPECT_TRUE(text.starts_with("HTTP/1.1 405")) << text;
  EXPECT_NE(text.find(errorBody("method not allowed")), std::string::npos) << text;
  std::string last = text.substr(second);
  EXPECT_TRUE(last.starts_with("HTTP/1.1 200")) << last;
  EXPECT_NE(last.find("{\"services\":["), std::string::npos) << last;
}

// A huge input is echoed only as a short cut of itself, in the answer and in the progress record.
TEST_F(ServerTest, ErrorsQuoteOnlyAShortCutOfTheInput) {
  auto c = client();
  nlohmann::json body;
  body["name"] = std::string(500000, 'n') + "/";
  body["progress_token"] = "huge-name";
  auto r = c.Post("/api/sites", body.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  std::string error = nlohmann::json::parse(r->body)["error"];
  EXPECT_LE(error.size(), api::kMaxErrorBytes + 8);
  EXPECT_TRUE(error.starts_with("invalid site name \"nnnn")) << error;
  EXPECT_TRUE(error.ends_with("n/\": the name must not contain a slash, a backslash or a colon"))
      << error;
  EXPECT_NE(error.find("…"), std::string::npos);
  auto snap = c.Get("/api/sites/progress/huge-name");
  ASSERT_TRUE(snap);
  EXPECT_EQ(nlohmann::json::parse(snap->body)["error"], error);
  // Short messages stay whole.
  expectError(c.Post("/api/sites", R"({"name":"a/b"})", "application/json"), 400,
              "invalid site name \"a/b\": the name must not contain a slash, a backslash or a "
              "colon");
}

// Binding a port that is taken is tried again for a few seconds: a port freed meanwhile (by a
// previous server still ending, or a client connected to itself) is bound.
TEST(ServerBind, WaitsForAPortFreedAMomentLater) {
  tavrik::testing::TempDir dir("api-bind");
  auto engine = tavrik::testing::quietEngine(dir.path());
  api::Server holder(*engine, dir.path().string(), (dir.path() / "ui").string());
  auto port = holder.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  std::thread holding([&] { (void)holder.Serve(); });
  std::thread freeing([&] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    holder.Stop();
  });
  api::Server next(*engine, dir.path().string(), (dir.path() / "ui").string());
  auto bound = next.Bind("127.0.0.1", *port);
  freeing.join();
  holding.join();
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(*bound, *port);
  std::thread serving([&] { (void)next.Serve(); });
  httplib::Client c("127.0.0.1", *port);
  auto r = c.Get("/api");
  next.Stop();
  serving.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, kStatus);
}

TEST(StaticMissingStartPage, IsNotFound) {
  tavrik::testing::TempDir dir("api-noui");
  fs::path base = dir.path();
  app::EngineOptions opts;
  opts.startServices = false;
  auto engine = std::move(*app::NewServerEngine(base.string(), opts));
  api::Server server(*engine, base.string(), (base / "ui").string());
  int port = *server.Bind("127.0.0.1", 0);
  std::thread t([&] { (void)server.Serve(); });
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/anything");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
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
  EXPECT_EQ(api::installedVersion(base.string()), "1.0.1");  // no record yet
  api::writeInstalledVersion(base.string(), "2.3.4");
  std::string text = *files::readFile(base / "data" / "tavrik-installed.json");
  const std::string head =
      "{\n  \"installed_version\": \"2.3.4\",\n  \"product\": \"tavrik-server\",\n"
      "  \"updated_at\": \"";
  ASSERT_TRUE(text.starts_with(head)) << text;
  std::string stamp = text.substr(head.size(), 20);
  EXPECT_EQ(stamp.size(), 20u);
  EXPECT_EQ(stamp.back(), 'Z');  // UTC, whole seconds
  EXPECT_EQ(text.substr(head.size() + 20), "\"\n}");
  EXPECT_EQ(api::installedVersion(base.string()), "2.3.4");
  ASSERT_TRUE(
      files::writeFile(base / "data" / "tavrik-installed.json", R"({"installed_version":""})"));
  EXPECT_EQ(api::installedVersion(base.string()), "1.0.1");
}
