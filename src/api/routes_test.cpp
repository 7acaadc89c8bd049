/*
 * Tests the route and action tables by calling dispatch directly with hand-built segments and a
 * request that carries only a method. Each test then checks which named handler wrote the body, or
 * which error JSON came back. Further tests cover Call's readers and the error texts of the body
 * decoders. One engine and one temporary directory are shared by the whole suite, while each test
 * gets a fresh fixture with its own progress registry and context.
 */
#include "api/routes.hpp"

#include <gtest/gtest.h>

#include "api/body.hpp"
#include "api/progress.hpp"
#include "app/engine.hpp"
#include "domain/json.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;
using api::Call;

namespace {

// A route table exercised without a listener: each call gets its own request and response; the
// context holds an engine that starts nothing.
class RoutesTest : public ::testing::Test {
 protected:
  // Built once and shared by every test; services are not started, and the hosts file is a path
  // inside the temporary directory.
  static void SetUpTestSuite() {
    dir_ = new tavrik::testing::TempDir("routes");
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = dir_->path() / "hosts";
    // release moves ownership to the raw static pointer, which TearDownTestSuite deletes.
    engine_ = std::move(*app::NewServerEngine(dir_->path().string(), opts)).release();
    baseDir_ = dir_->path().string();
  }
  static void TearDownTestSuite() {
    // The engine is deleted before the directory it was built in.
    delete engine_;
    delete dir_;
  }

  struct Answer {
    bool handled;
    int status;
    std::string body;
    std::map<std::string, std::string> params;
  };

  Answer call(const api::Routes& routes, const std::string& method,
              std::vector<std::string> segments) {
    httplib::Request req;
    req.method = method;
    httplib::Response res;
    // -1 marks a response nobody wrote, so a test can tell an unhandled call from any real status.
    res.status = -1;
    Call c{ctx(), req, res, std::move(segments), {}};
    bool handled = routes.dispatch(c);
    return {handled, res.status, res.body, c.params};
  }

  // Records which handler answered in the body.
  static api::Handler named(std::string name) {
    return [name](Call& c) {
      c.res.status = 200;
      c.res.body = name;
    };
  }

  api::Context& ctx() { return ctx_; }

 private:
  static inline tavrik::testing::TempDir* dir_ = nullptr;
  static inline app::ServerEngine* engine_ = nullptr;
  static inline std::string baseDir_;
  api::ProgressRegistry progress_;
  // Member initialisers run after SetUpTestSuite, so *engine_ already points at the shared engine
  // when each fixture is built.
  api::Context ctx_{*engine_, progress_, baseDir_, [] {}};
};

TEST_F(RoutesTest, PatternsMatchLiteralsCapturesAndRest) {
  api::Routes routes;
  // A bare "/api" pattern has no segments, so it fits only the empty path, and kAnyMethod lets
  // PATCH through.
  routes.add(api::kAnyMethod, "/api", named("status"));
  routes.add({"GET"}, "/api/sites", named("list"));
  routes.add({"DELETE"}, "/api/sites/{id}", named("delete"));
  routes.add({"GET"}, "/api/sites/progress/{token}", named("progress"));
  routes.add({"GET"}, "/api/services/**", named("services"));

  struct Case {
    const char* method;
    std::vector<std::string> segments;
    const char* handler;  // nullptr: nothing matched
  } cases[] = {
      {"PATCH", {}, "status"},
      {"GET", {"sites"}, "list"},
      {"DELETE", {"sites", "abc"}, "delete"},
      {"DELETE", {"sites", ""}, "delete"},  // a capture takes an empty segment too
      {"GET", {"sites", "progress", "t1"}, "progress"},
      {"GET", {"services"}, "services"},  // "**" takes zero segments
      {"GET", {"services", "a", "b"}, "services"},
      {"GET", {"sites", "a", "b", "c"}, nullptr},
      {"GET", {"site"}, nullptr},
      {"GET", {"sitesx"}, nullptr},
      {"GET", {"nope"}, nullptr},
  };
  for (const auto& k : cases) {
    auto a = call(routes, k.method, k.segments);
    std::string where = std::string(k.method) + " " + std::to_string(k.segments.size());
    if (!k.handler) {
      EXPECT_FALSE(a.handled) << where;
      // An unmatched path leaves the response untouched, so the -1 set in call survives.
      EXPECT_EQ(a.status, -1) << where;
      continue;
    }
    EXPECT_TRUE(a.handled) << where;
    EXPECT_EQ(a.body, k.handler) << where;
  }
  // The capture map holds exactly the pattern's one named segment, keyed without braces.
  EXPECT_EQ(call(routes, "DELETE", {"sites", "x1"}).params,
            (std::map<std::string, std::string>{{"id", "x1"}}));
  EXPECT_EQ(call(routes, "GET", {"sites", "progress", "tok"}).params,
            (std::map<std::string, std::string>{{"token", "tok"}}));
}

TEST_F(RoutesTest, FirstFittingRouteWinsAndAWrongMethodIs405UnlessAnotherRouteTakesIt) {
  api::Routes routes;
  routes.add({"DELETE"}, "/api/sites/{id}", named("delete"));
  // This route has the same shape as the DELETE route and is added after it, so DELETE goes to
  // "delete" and every other method falls through to "action".
  routes.add(api::kAnyMethod, "/api/sites/{action}", named("action"));
  routes.add({"GET", "POST"}, "/api/things", named("things"));
  routes.add({"GET"}, "/api/sites/progress/{token}", named("progress"));
  // A second route with the same pattern takes every method the GET route refuses, so a POST there
  // gets this route's 404 rather than 405.
  routes.add(api::kAnyMethod, "/api/sites/progress/{token}", api::answer(404, "other"));
  routes.fallback("/api/sites/**", 404, "unknown site route");
  routes.fallback("/api/things/**", 404, "unknown thing");

  EXPECT_EQ(call(routes, "DELETE", {"sites", "env"}).body, "delete");
  EXPECT_EQ(call(routes, "GET", {"sites", "env"}).body, "action");
  EXPECT_EQ(call(routes, "POST", {"things"}).body, "things");

  // The path is known, the method is not: 405, and the fallback is not consulted.
  auto put = call(routes, "PUT", {"things"});
  EXPECT_TRUE(put.handled);
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, "{\"error\":\"method not allowed\"}\n");
  auto lower = call(routes, "get", {"things"});  // methods compare exactly
  EXPECT_EQ(lower.status, 405);

  auto other = call(routes, "POST", {"sites", "progress", "t"});
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.body, "{\"error\":\"other\"}\n");

  auto deep = call(routes, "GET", {"sites", "a", "b"});
  EXPECT_TRUE(deep.handled);
  EXPECT_EQ(deep.status, 404);
  EXPECT_EQ(deep.body, "{\"error\":\"unknown site route\"}\n");
  EXPECT_EQ(call(routes, "GET", {"things", "x"}).body, "{\"error\":\"unknown thing\"}\n");
  // No route or fallback covers "elsewhere", so dispatch returns false and leaves the 404 to its
  // caller.
  EXPECT_FALSE(call(routes, "GET", {"elsewhere"}).handled);
}

TEST_F(RoutesTest, SiteActionsByNameWithTheirMethods) {
  api::SiteActions actions;
  actions.add("env", {"GET", "POST"}, named("env"));
  actions.add("open-folder", api::kAnyMethod, named("open"));

  auto run = [&](const std::string& name, const std::string& method) {
    httplib::Request req;
    req.method = method;
    httplib::Response res;
    Call c{ctx(), req, res, {"sites", name}, {}};
    bool handled = actions.dispatch(name, c);
    return std::make_tuple(handled, res.status, res.body);
  };
  EXPECT_EQ(run("env", "POST"), std::make_tuple(true, 200, std::string("env")));
  EXPECT_EQ(run("env", "PUT"),
            std::make_tuple(true, 405, std::string("{\"error\":\"method not allowed\"}\n")));
  EXPECT_EQ(run("open-folder", "PUT"), std::make_tuple(true, 200, std::string("open")));
  EXPECT_FALSE(std::get<0>(run("Env", "GET")));  // names compare exactly
  EXPECT_FALSE(std::get<0>(run("", "GET")));
}

TEST_F(RoutesTest, CallReadsCapturesAndTheFirstQueryValue) {
  httplib::Request req;
  // Two values sit under one key; query returns the one inserted first.
  req.params.emplace("id", "first");
  req.params.emplace("id", "second");
  httplib::Response res;
  Call c{ctx(), req, res, {}, {{"token", "t"}}};
  EXPECT_EQ(c.param("token"), "t");
  EXPECT_EQ(c.param("missing"), "");
  EXPECT_EQ(c.query("id"), "first");
  EXPECT_EQ(c.query("missing"), "");
}

TEST_F(RoutesTest, CheckedBodiesAnswer400WithTheDecodersMessageAndLenientOnesReadEmpty) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: decodes
  } cases[] = {
      {R"({"id":"a","n":1})", nullptr},
      {"[1]", "invalid JSON body: json: cannot unmarshal array into EnvRequest"},
      {"\"text\"", "invalid JSON body: json: cannot unmarshal string into EnvRequest"},
      {"", nullptr},  // filled in below from the parser
      {"{\"id\": ", nullptr},
  };
  for (const auto& k : cases) {
    httplib::Request req;
    req.body = k.body;
    httplib::Response res;
    Call c{ctx(), req, res, {}, {}};
    // Both decoders read the same request; the expected result comes from parsing the body
    // directly.
    auto checked = api::decodeBody(c, "EnvRequest");
    auto lenient = api::decodeBodyLenient(c);
    auto parsed = domain::parseJson(k.body);
    // Only a JSON object decodes; arrays, strings, empty text and cut-off JSON all take the error
    // branch.
    if (parsed && parsed->is_object()) {
      ASSERT_TRUE(checked) << k.body;
      EXPECT_EQ(*checked, *parsed);
      EXPECT_EQ(lenient, *parsed);
      continue;
    }
    EXPECT_FALSE(checked) << k.body;
    EXPECT_EQ(res.status, 400) << k.body;
    std::string expected =
        k.error ? std::string(k.error) : "invalid JSON body: " + parsed.error().message;
    // The error answer is an object with the single key "error", holding the decoder's message
    // after "invalid JSON body: ".
    EXPECT_EQ(domain::parseJson(res.body)->at("error"), expected) << k.body;
    EXPECT_EQ(domain::parseJson(res.body)->size(), 1u);
    // The lenient decoder gives an empty object for every body the checked one rejects.
    EXPECT_EQ(lenient, domain::ordered_json::object()) << k.body;
  }
  auto obj = *domain::parseJson(R"({"id":"a","n":1,"z":null})");
  // A number reads as empty through the lenient reader but is an error through stringField, while
  // a null reads as empty through stringField.
  EXPECT_EQ(api::stringFieldLenient(obj, "id"), "a");
  EXPECT_EQ(api::stringFieldLenient(obj, "n"), "");
  EXPECT_EQ(*domain::stringField(obj, "z", "EnvRequest"), "");
  EXPECT_EQ(domain::stringField(obj, "n", "EnvRequest").error().message,
            "json: cannot unmarshal number into field EnvRequest.n of type string");
}

}  // namespace
