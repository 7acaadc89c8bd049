/*
 * Drives the toolkit site actions straight through SiteActions::dispatch, with no listener, and
 * checks each answer's status and JSON body and what ends up in the site's files. The fixture
 * builds a server engine under a temporary directory with services off, saves one site whose ID is
 * "id-shop" and name is "shop", and registers the actions. Each test goes through call, which
 * builds the request, dispatches it and parses the answer, and through env, which reads the site's
 * .env back. Later steps in a test depend on the files that earlier steps wrote.
 */
#include <gtest/gtest.h>

#include "api/progress.hpp"
#include "api/register.hpp"
#include "app/engine.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;

namespace {

namespace fs = std::filesystem;

// The toolkit actions answered without a listener, over an engine that starts nothing and holds
// one site, "shop".
class ToolkitActionsTest : public ::testing::Test {
 protected:
  // The hosts file is pointed into the temporary directory so that the engine does not touch the
  // system's own.
  void SetUp() override {
    app::EngineOptions opts;
    opts.startServices = false;
    opts.hostsFile = dir_.path() / "hosts";
    auto e = app::NewServerEngine((dir_.path() / "base").string(), opts);
    ASSERT_TRUE(e) << e.error().message;
    engine_ = std::move(*e);
    site_ = dir_.path() / "shop";
    fs::create_directories(site_);
    domain::Site s;
    s.ID = "id-shop";
    s.Name = "shop";
    s.Path = site_.string();
    ASSERT_TRUE(engine_->store().SaveSite(s));
    api::addToolkitActions(actions_);
  }

  struct Answer {
    int status;
    nlohmann::json body;
  };
  // Query values become request params, the place the handlers read "id" and "site_path" from.
  // Each call gets a fresh progress registry and a context whose callback does nothing. Parsing
  // without exceptions turns a non-JSON body into a discarded value rather than throwing.
  Answer call(const std::string& action, const std::string& method,
              std::map<std::string, std::string> query = {}, const std::string& body = "") {
    httplib::Request req;
    req.method = method;
    req.body = body;
    for (const auto& [k, v] : query) req.params.emplace(k, v);
    httplib::Response res;
    api::ProgressRegistry progress;
    const std::string base = engine_->baseDir();
    api::Context ctx{*engine_, progress, base, [] {}};
    api::Call c{ctx, req, res, {"sites", action}, {}};
    EXPECT_TRUE(actions_.dispatch(action, c)) << action;
    return {res.status, nlohmann::json::parse(res.body, nullptr, false)};
  }
  std::string env() { return files::readFile(site_ / ".env").value_or("<none>"); }

  tavrik::testing::TempDir dir_{"tkactions"};
  std::unique_ptr<app::ServerEngine> engine_;
  fs::path site_;
  api::SiteActions actions_;
};

// With no .env the list is empty, with a comment-only .env it is null, and a comment line is
// attached to the key below it.
TEST_F(ToolkitActionsTest, EnvReadsListsNullOrEmptyAndRefusesOtherMethods) {
  EXPECT_EQ(call("env", "GET", {{"id", "shop"}}).body,
            nlohmann::json::parse(R"({"variables":[]})"));
  ASSERT_TRUE(files::writeFile(site_ / ".env", "# nothing but a comment\n"));
  EXPECT_EQ(call("env", "GET", {{"id", "id-shop"}}).body,
            nlohmann::json::parse(R"({"variables":null})"));
  ASSERT_TRUE(files::writeFile(site_ / ".env", "# db\nDB_PASSWORD=x\n"));
  EXPECT_EQ(call("env", "GET", {{"id", "shop"}}).body,
            nlohmann::json::parse(R"({"variables":[{"key":"DB_PASSWORD","value":"x",
                "category":"Database","comment":"db","is_secret":true}]})"));

  // Without an "id" the site lookup runs with an empty name and fails with 400.
  Answer missing = call("env", "GET");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, nlohmann::json::parse(R"({"error":"site '' not found"})"));
  // env is registered for GET and POST only, so dispatch answers PUT with 405 before the handler
  // runs.
  Answer put = call("env", "PUT", {{"id", "shop"}});
  EXPECT_EQ(put.status, 405);
  EXPECT_EQ(put.body, nlohmann::json::parse(R"({"error":"method not allowed"})"));
}

// Traced: A=1 is overwritten by A="two words", the empty key is dropped, B keeps its empty value,
// and unknown members such as "category" are ignored. Keys come out sorted and a value with a
// space is quoted.
TEST_F(ToolkitActionsTest, EnvSaveTakesTheLaterEntryOfAKeyAndDropsEmptyKeys) {
  Answer ok = call("env", "POST", {},
                   R"({"id":"shop","variables":[{"key":"A","value":"1","category":"x"},
                       {"key":"","value":"lost"},{"key":"A","value":"two words"},
                       {"key":"B","value":""}]})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, nlohmann::json::parse(R"({"ok":true})"));
  EXPECT_EQ(env(), "A=\"two words\"\nB=\n");
}

TEST_F(ToolkitActionsTest, EnvSaveRemovesTheNamedKeys) {
  ASSERT_EQ(call("env", "POST", {}, R"({"id":"shop","variables":[{"key":"A","value":"1"},
                       {"key":"B","value":"2"},{"key":"C","value":"3"}]})")
                .status,
            200);
  // This second save merges with the file: C is updated to 4, A is removed, and B is kept from
  // before.
  Answer ok = call("env", "POST", {},
                   R"({"id":"shop","variables":[{"key":"C","value":"4"}],"remove":["A"]})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(env(), "B=2\nC=4\n");
  // A "remove" that is a string, or an array holding a number, fails while decoding, before
  // anything is saved.
  for (const char* body : {R"({"id":"shop","remove":"B"})", R"({"id":"shop","remove":[1]})"}) {
    Answer a = call("env", "POST", {}, body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_TRUE(a.body["error"].get<std::string>().starts_with("invalid JSON body: ")) << body;
  }
  EXPECT_EQ(env(), "B=2\nC=4\n");
}

// Every case but the last fails in decoding; the last one fails at the site lookup inside the
// save.
TEST_F(ToolkitActionsTest, EnvSaveRefusesBadBodiesAndUnknownSitesWithoutWriting) {
  struct Case {
    std::string body;
    std::string errorPrefix;
  };
  const std::vector<Case> cases = {
      {"not json", "invalid JSON body: "},
      {"[1]", "invalid JSON body: "},
      {R"({"id":"shop","variables":{"key":"A"}})", "invalid JSON body: "},
      {R"({"id":"shop","variables":[{"key":1,"value":"v"}]})", "invalid JSON body: "},
      {R"({"id":7})", "invalid JSON body: "},
      {R"({"id":"nope","variables":[{"key":"A","value":"1"}]})", "site 'nope' not found"},
  };
  for (const auto& c : cases) {
    Answer a = call("env", "POST", {}, c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_TRUE(a.body["error"].get<std::string>().starts_with(c.errorPrefix))
        << c.body << " -> " << a.body.dump();
  }
  EXPECT_EQ(env(), "<none>");
}

// wp-plugins takes any method, so even DELETE reaches the handler; a site without a plugins folder
// lists null.
TEST_F(ToolkitActionsTest, PluginsAndMigrationsNameTheSiteInSitePath) {
  EXPECT_EQ(call("wp-plugins", "DELETE", {{"site_path", "shop"}}).body,
            nlohmann::json::parse(R"({"plugins":null})"));
  ASSERT_TRUE(files::makeDirs(site_ / "wp-content" / "plugins"));
  ASSERT_TRUE(files::writeFile(site_ / "wp-content" / "plugins" / "hi.php",
                               "<?php /*\nPlugin Name: Hi\n*/"));
  Answer plugins = call("wp-plugins", "GET", {{"site_path", "id-shop"}});
  EXPECT_EQ(plugins.status, 200);
  ASSERT_EQ(plugins.body["plugins"].size(), 1u) << plugins.body.dump();
  EXPECT_EQ(plugins.body["plugins"][0]["name"], "Hi");

  // site_path is looked up as an ID or name only, so a real directory path is reported as an
  // unknown site.
  Answer byDir = call("wp-plugins", "GET", {{"site_path", site_.string()}});
  EXPECT_EQ(byDir.status, 400);
  EXPECT_EQ(byDir.body["error"], "site '" + site_.string() + "' not found");
  // The migration listing needs an artisan file, and the error names the site's directory.
  Answer noArtisan = call("laravel-migrations", "PUT", {{"site_path", "shop"}});
  EXPECT_EQ(noArtisan.status, 400);
  EXPECT_EQ(noArtisan.body["error"], "artisan file not found in " + site_.string());
}

TEST_F(ToolkitActionsTest, DbSyncWritesTheLocalSettingsAndMasksThePassword) {
  Answer none = call("db-sync", "POST", {}, R"({"id":"shop"})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body["error"], "site 'shop' has no wp-config.php or Laravel .env to update");
  // A .env without database settings, on a site that is not Laravel, is not ours to extend.
  ASSERT_TRUE(files::writeFile(site_ / ".env", "APP_NAME=x\n"));
  // A .env with no DB_ keys is refused, and the file is left byte for byte as it was.
  EXPECT_EQ(call("db-sync", "POST", {}, R"({"id":"shop"})").status, 400);
  EXPECT_EQ(env(), "APP_NAME=x\n");

  // CRLF line ends are kept. DB_HOST and DB_PASSWORD are replaced in place, and the three missing
  // keys are appended in the order PORT, DATABASE, USERNAME, with the database named after the
  // site.
  ASSERT_TRUE(
      files::writeFile(site_ / ".env", "APP_NAME=x\r\nDB_HOST=localhost\r\nDB_PASSWORD=wrong\r\n"));
  Answer a = call("db-sync", "POST", {}, R"({"id":"id-shop"})");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  const std::string password = engine_->services().MySQLRootPassword();
  EXPECT_EQ(env(), "APP_NAME=x\r\nDB_HOST=127.0.0.1\r\nDB_PASSWORD=" + password +
                       "\r\nDB_PORT=3306\r\nDB_DATABASE=shop\r\nDB_USERNAME=root\r\n");
  EXPECT_EQ(a.body["file"], platform::pathToUtf8(site_ / ".env"));
  // Password changes show "********" on both sides, and an added key has an empty "old".
  EXPECT_EQ(a.body["changes"], nlohmann::json::parse(R"([
      {"key":"DB_HOST","old":"localhost","new":"127.0.0.1","added":false},
      {"key":"DB_PASSWORD","old":"********","new":"********","added":false},
      {"key":"DB_PORT","old":"","new":"3306","added":true},
      {"key":"DB_DATABASE","old":"","new":"shop","added":true},
      {"key":"DB_USERNAME","old":"","new":"root","added":true}])"));
  // The real password must not appear anywhere in the answer.
  EXPECT_EQ(a.body.dump().find(password), std::string::npos);
  // Running again over settings that already match reports an empty change list.
  EXPECT_EQ(call("db-sync", "POST", {}, R"({"id":"shop"})").body["changes"],
            nlohmann::json::array());

  // wp-config.php comes first when both are there.
  ASSERT_TRUE(
      files::writeFile(site_ / "wp-config.php",
                       "<?php\ndefine( 'DB_NAME', 'old' );\ndefine( 'DB_USER', 'root' );\n"
                       "define( 'DB_PASSWORD', '' );\ndefine( 'DB_HOST', '127.0.0.1' );\n"));
  // With wp-config.php present it is updated instead of .env: only DB_NAME and DB_PASSWORD differ,
  // hence two changes.
  Answer wp = call("db-sync", "POST", {}, R"({"id":"shop"})");
  ASSERT_EQ(wp.status, 200) << wp.body.dump();
  EXPECT_EQ(files::readFile(site_ / "wp-config.php").value_or(""),
            "<?php\ndefine( 'DB_NAME', 'shop' );\ndefine( 'DB_USER', 'root' );\ndefine( "
            "'DB_PASSWORD', '" +
                password + "' );\ndefine( 'DB_HOST', '127.0.0.1' );\n");
  ASSERT_EQ(wp.body["changes"].size(), 2u);

  // db-sync is registered for POST only.
  EXPECT_EQ(call("db-sync", "GET", {{"id", "shop"}}).status, 405);
  Answer bad = call("db-sync", "POST", {}, "nope");
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(bad.body["error"].get<std::string>().starts_with("invalid JSON body: "));
  Answer ghost = call("db-sync", "POST", {}, R"({"id":"ghost"})");
  EXPECT_EQ(ghost.body["error"], "site 'ghost' not found");
}

}  // namespace
