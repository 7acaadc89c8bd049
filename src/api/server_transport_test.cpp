// The API's transport: who may call it (host, origin, referer), what it refuses before any route
// runs (nested, oversized and undecodable bodies, forged or unknown methods), connections that
// idle, and binding a port that is freed a moment later.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "api/respond.hpp"
#include "api/served_api_test.hpp"
#include "api/server.hpp"
#include "domain/json.hpp"
#include "support/quiet_engine.hpp"
#include "support/raw_connection.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;
using namespace tavrik::api::served;

namespace {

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

}  // namespace
