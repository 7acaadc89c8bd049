// The assistant routes and site actions over HTTP, on an engine that starts nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "api/server.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrik;
using nlohmann::json;

namespace {

// A single engine and server are started once for the whole suite and shared by every test. A test
// that writes into the shop site's directory must remove what it wrote, because
// ScaffoldForAnUnknownSiteOnlyAnswers expects that directory to have no app folder.
class AssistantRoutes : public ::testing::Test {
 protected:
  // startServices is off and the hosts file points into the temporary directory, so the engine
  // touches nothing outside it. Binding port 0 lets the system pick a free port, which Bind
  // returns.
  static void SetUpTestSuite() {
    dir_ = new tavrik::testing::TempDir("ai-routes");
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = dir_->path() / "hosts";
    // release hands the engine to a plain static pointer, which TearDownTestSuite deletes.
    engine_ = std::move(*app::NewServerEngine((dir_->path() / "base").string(), opts)).release();
    domain::Site site;
    site.ID = "id-shop";
    site.Name = "shop";
    site.Path = (dir_->path() / "base" / "sites" / "shop").string();
    ASSERT_TRUE(files::makeDirs(site.Path));
    // The site is stored with ID "id-shop" and name "shop"; the scaffold tests address it by ID.
    ASSERT_TRUE(engine_->store().SaveSite(site));
    server_ = new api::Server(*engine_, engine_->baseDir(), (dir_->path() / "ui").string());
    auto port = server_->Bind("127.0.0.1", 0);
    ASSERT_TRUE(port);
    port_ = *port;
    // Serve runs on its own thread so the tests can make blocking HTTP calls against it.
    thread_ = new std::thread([] { (void)server_->Serve(); });
  }
  // Stop comes first so Serve returns and the join can finish. The server was built over the
  // engine, so it is deleted before the engine, and the directory goes last.
  static void TearDownTestSuite() {
    server_->Stop();
    thread_->join();
    delete thread_;
    delete server_;
    delete engine_;
    delete dir_;
  }

  // Every method other than GET is sent as a POST with a JSON content type. A transport failure
  // reads as status 0 with an empty body.
  static std::pair<int, std::string> call(const std::string& method, const std::string& path,
                                          const std::string& body = "") {
    httplib::Client cli("127.0.0.1", port_);
    httplib::Result r = method == "GET" ? cli.Get(path) : cli.Post(path, body, "application/json");
    if (!r) return {0, ""};
    return {r->status, r->body};
  }
  // The body writeError produces: {"error": message}, compactly encoded with its trailing newline.
  static std::string error(const std::string& message) {
    return domain::encodeCompact(nlohmann::json{{"error", message}});
  }
  static fs::path shop() { return dir_->path() / "base" / "sites" / "shop"; }

  static inline tavrik::testing::TempDir* dir_ = nullptr;
  static inline app::ServerEngine* engine_ = nullptr;
  static inline api::Server* server_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
};

// The answer is the diagnosis record itself, with its keys in the record's field order rather than
// sorted.
TEST_F(AssistantRoutes, DiagnoseAnswersTheRecordItself) {
  EXPECT_EQ(call("POST", "/api/ai/diagnose",
                 R"({"log":"SQLSTATE[42S02]: Base table or view not found: 1146 Table"})"),
            std::make_pair(200, std::string(R"({"error_type":"Missing Database Tables",)"
                                            R"("likely_cause":"The database exists, but )"
                                            R"(necessary migrations or SQL schemas have not been )"
                                            R"(executed.","suggested_fix":"Run pending database )"
                                            R"(migrations to create the required tables.",)"
                                            R"("command_to_run":"php artisan migrate --force",)"
                                            R"("confidence_rate":0.95})"
                                            "\n")));
  // A body that is not JSON diagnoses an empty log; further segments are ignored.
  for (const char* body : {"not json", R"({"log":5})", "[]"}) {
    // The route takes any further path segments. A non-object body, and a "log" that is not a
    // string, both read as an empty log.
    auto [status, answer] = call("POST", "/api/ai/diagnose/extra", body);
    EXPECT_EQ(status, 200) << body;
    EXPECT_EQ(json::parse(answer)["error_type"], "General Runtime Exception") << body;
  }
}

// A registered path answers any other method with 405. Any other path under /api/ai, including the
// bare prefix, reaches the 404 fallback.
TEST_F(AssistantRoutes, MethodsAndUnknownRoutes) {
  const struct {
    const char* method;
    const char* path;
    int status;
    const char* message;
  } cases[] = {
      {"GET", "/api/ai/diagnose", 405, "method not allowed"},
      {"GET", "/api/ai/scaffold", 405, "method not allowed"},
      {"GET", "/api/ai", 404, "unknown AI route"},
      {"POST", "/api/ai/other", 404, "unknown AI route"},
      {"GET", "/api/sites/ai-review", 405, "method not allowed"},
      {"GET", "/api/sites/github-import", 405, "method not allowed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(call(c.method, c.path), std::make_pair(c.status, error(c.message))) << c.path;
}

// An ID that names no site still gets the generated files back, with project_name set to the given
// ID, but nothing is written to disk.
TEST_F(AssistantRoutes, ScaffoldForAnUnknownSiteOnlyAnswers) {
  auto [status, body] =
      call("POST", "/api/ai/scaffold", R"({"prompt":"hotel bookings","site_id":"nobody"})");
  ASSERT_EQ(status, 200) << body;
  // Checks the raw text, so it also pins "files" as the first key and the backslash escaping of
  // the path.
  EXPECT_TRUE(body.starts_with(R"({"files":[{"path":"app\\Models\\Booking.php",)")) << body;
  const json answer = json::parse(body);
  EXPECT_EQ(answer["project_name"], "nobody");
  ASSERT_EQ(answer["files"].size(), 3u);
  EXPECT_EQ(answer["files"][2]["path"], "app\\Http\\Controllers\\BookingController.php");
  EXPECT_EQ(answer["files"][2]["description"], "Resource Controller");
  EXPECT_FALSE(fs::exists(dir_->path() / "base" / "sites" / "nobody"));
  EXPECT_FALSE(fs::exists(shop() / "app"));
}

// For a known site the files land under the site's directory, and what is on disk equals the
// content in the answer.
TEST_F(AssistantRoutes, ScaffoldIntoASiteWritesBeforeAnswering) {
  auto [status, body] =
      call("POST", "/api/ai/scaffold", R"({"prompt":"school","site_id":"id-shop"})");
  ASSERT_EQ(status, 200) << body;
  const json answer = json::parse(body);
  EXPECT_EQ(answer["project_name"], "id-shop");
  EXPECT_EQ(*files::readFile(shop() / "app" / "Models" / "Student.php"),
            answer["files"][0]["content"].get<std::string>());
  // Removes what the scaffold wrote, so the shared site's directory looks untouched to the other
  // tests.
  fs::remove_all(shop() / "app");
  fs::remove_all(shop() / "database");
}

// Both routes use checked decoding, so a body that is not JSON gets 400 and the decoder's message
// after a fixed prefix.
TEST_F(AssistantRoutes, CheckedBodiesRefuseWhatCannotBeDecoded) {
  for (const char* path : {"/api/ai/scaffold", "/api/sites/github-import"}) {
    auto [status, body] = call("POST", path, "not json");
    EXPECT_EQ(status, 400) << path;
    EXPECT_TRUE(json::parse(body)["error"].get<std::string>().starts_with("invalid JSON body: "))
        << body;
  }
  // A field of the wrong type is refused too, with a message that names the request type and the
  // field.
  EXPECT_EQ(call("POST", "/api/sites/github-import", R"({"url":5})"),
            std::make_pair(400, error("invalid JSON body: json: cannot unmarshal number into "
                                      "field importRequest.url of type string")));
}

// The answer holds only the .env debug finding, and the entry has no "line" key because its line
// is 0.
TEST_F(AssistantRoutes, ReviewOfASite) {
  ASSERT_TRUE(files::writeFile(shop() / ".env", "APP_ENV=production\nAPP_DEBUG=true\n"));
  auto [status, body] = call("POST", "/api/sites/ai-review", R"({"id":"shop"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body, R"({"issues":[{"severity":"Critical","title":"APP_DEBUG is enabled in )"
                  R"(Production Environment","file":".env","description":"Having )"
                  R"(APP_DEBUG=true in production exposes full stack traces and environment )"
                  R"(secrets to visitors.","fix":"Set APP_DEBUG=false or change APP_ENV=local )"
                  R"(for development."}]})"
                  "\n");
  // Removes the .env so later tests see the site without findings.
  fs::remove(shop() / ".env");
  // An undecodable body names no site.
  EXPECT_EQ(call("POST", "/api/sites/ai-review", "not json"),
            std::make_pair(400, error("site '' not found")));
}

}  // namespace
