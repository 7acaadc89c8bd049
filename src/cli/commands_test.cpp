/*
 * Exercises the `tavrik` command table by running command lines through Run against an in-memory
 * server and comparing exit status, standard output and standard error byte for byte. The
 * fixture's Io writes into string streams, makes sleeping a no-op and records the URL handed to
 * openURL. Every connection, whether the one `run` passes in or those made by newApi, is a FakeApi
 * over the same Server. The Server holds canned answers keyed "METHOD path" and records each
 * request. Tests add endpoints with Server::on before calling run and clear the streams between
 * runs themselves.
 */
#include "cli/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "domain/json.hpp"

namespace {

using namespace tavrik::cli;
using tavrik::Result;
using tavrik::Status;
using tavrik::domain::ordered_json;

// Answers requests from a table of "METHOD path" to (status, body) and records what it was sent.
// Shared by every connection the commands open.
struct Server {
  // Guards every field below; the create request and its progress polls come in on separate
  // connections while the first one is still waiting.
  std::mutex mu;
  // A key's answers are used in order and the last one then repeats, so two progress answers give
  // done:false on the first poll and done:true on every later one.
  std::map<std::string, std::vector<Answer>> answers;  // consumed in order; the last one repeats
  // calls and bodies grow together, so the same index gives the key and the body of one request;
  // the `new` test finds its POST body that way.
  std::vector<std::string> calls;
  std::vector<std::string> bodies;
  // When false, every Call fails with notRunningMessage() before anything is recorded.
  bool running = true;
  // Counts progress polls; the create request waits on it, so a test that runs `new` twice must
  // reset it to 0 in between.
  int progressPolls = 0;

  // body must be valid JSON; it is parsed once here and the Answer keeps the parsed value.
  void on(const std::string& key, int status, const std::string& body) {
    answers[key].push_back({status, ordered_json::parse(body)});
  }
};

// One connection onto the shared Server; several can exist at once during `new`.
class FakeApi final : public Api {
 public:
  explicit FakeApi(Server& s) : s_(s) {}
  Result<Answer> Call(const std::string& method, const std::string& path,
                      const std::string& body) override {
    std::lock_guard lock(s_.mu);
    // Returns before recording, so a stopped server leaves calls and bodies unchanged.
    if (!s_.running) return tavrik::fail(notRunningMessage());
    std::string key = method + " " + path;
    s_.calls.push_back(key);
    s_.bodies.push_back(body);
    // Progress paths end in the client's token, so all of them share one answer key, while calls
    // keeps the full path so a test can match it against the token that was sent.
    if (key.starts_with("GET /api/sites/progress/")) {
      ++s_.progressPolls;
      key = "GET /api/sites/progress/*";
    }
    // Releases mu while waiting so the polling connection can get in and bump progressPolls; the
    // wait is capped at 500 × 10 ms = 5 s so a client that never polls still gets an answer.
    if (key == "POST /api/sites") {
      // As a real creation does, answer only after the client has polled its progress.
      for (int i = 0; i < 500 && s_.progressPolls == 0; ++i) {
        s_.mu.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        s_.mu.lock();
      }
    }
    auto it = s_.answers.find(key);
    // An unknown endpoint is a 404 answer with an error body, not a failed call, so the command
    // sees it as a server error.
    if (it == s_.answers.end()) return Answer{404, {{"error", "unknown endpoint"}}};
    Answer a = it->second.front();
    // The last answer is never removed, which is what makes it repeat.
    if (it->second.size() > 1) it->second.erase(it->second.begin());
    return a;
  }

 private:
  Server& s_;
};

// Two sites: shop's folder lies under the base directory /base reported by the version endpoint,
// blog's lies outside it; the `rm` test relies on that difference.
constexpr char kSites[] = R"({"sites":[
  {"id":"id-1","name":"shop","domain":"shop.test","path":"/base/sites/shop","public_dir":"/base/sites/shop/public",
   "php_version":"8.3","ssl_enabled":true,"framework":"laravel","created_at":"2026-01-02T03:04:05Z",
   "updated_at":"2026-01-02T03:04:05Z"},
  {"id":"id-2","name":"blog","domain":"blog.test","path":"/elsewhere/blog","public_dir":"/elsewhere/blog",
   "php_version":"8.1","ssl_enabled":true,"framework":"wordpress","created_at":"2026-01-02T03:04:05Z",
   "updated_at":"2026-01-02T03:04:05Z"}]})";

class CommandsTest : public ::testing::Test {
 protected:
  CommandsTest() {
    // No real waiting, so polling loops run straight through.
    io_.sleep = [](std::chrono::milliseconds) {};
    // Extra connections share server_, so their requests land in the same records.
    io_.newApi = [this] { return std::make_unique<FakeApi>(server_); };
    io_.openURL = [this](const std::string& url) -> Status {
      opened_ = url;
      return {};
    };
    // Site lookups by name or domain read this list; the version answer supplies base_dir /base.
    server_.on("GET /api/sites", 200, kSites);
    server_.on("GET /api/system/version", 200,
               R"({"base_dir":"/base","installed":"1.0.1","product":"tavrik-server",)"
               R"("update_url":"https://u","version":"1.0.1"})");
  }

  // Replaces standard input with input (the answer to any prompt) and uses a fresh connection for
  // each run; the output streams are not cleared here.
  int run(std::vector<std::string> args, std::string input = "") {
    in_.str(input);
    FakeApi api(server_);
    return tavrik::cli::Run(args, api, io_);
  }

  Server server_;
  std::ostringstream out_, err_;
  std::istringstream in_;
  // Declared after the streams, so the references bind to members that are already constructed.
  Io io_{out_, err_, in_};
  std::string opened_;
};

TEST_F(CommandsTest, UsageErrorsExitTwoWithOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"frobnicate"}, "tavrik: unknown command \"frobnicate\" (see `tavrik help`)\n"},
      {{"new"},
       "tavrik new: missing arguments\nusage: tavrik new NAME [--framework F] [--php V] "
       "[--domain D] [--path P]\n"},
      {{"sites", "extra"}, "tavrik sites: too many arguments\nusage: tavrik sites\n"},
      {{"sites", "--yes"}, "tavrik sites: unknown option --yes\nusage: tavrik sites\n"},
      {{"new", "x", "--php"},
       "tavrik new: option --php needs a value\nusage: tavrik new NAME "
       "[--framework F] [--php V] [--domain D] [--path P]\n"},
      {{"completion", "fish"},
       "tavrik completion: unknown shell \"fish\" (bash, zsh or "
       "powershell)\nusage: tavrik completion bash|zsh|powershell\n"},
      {{"env", "shop", "A", "B=1"},
       "tavrik env: either read keys or set KEY=VALUE\n"
       "usage: tavrik env SITE [KEY[=VALUE]...]\n"},
      {{"service", "pause", "nginx"},
       "tavrik service: unknown action \"pause\" (start, stop or "
       "restart)\nusage: tavrik service start|stop|restart SERVICE\n"},
  };
  // Both streams are cleared for each case because they accumulate across runs.
  for (const auto& c : cases) {
    err_.str("");
    out_.str("");
    EXPECT_EQ(run(c.args), 2) << c.args[0];
    EXPECT_EQ(err_.str(), c.err);
    EXPECT_EQ(out_.str(), "");
  }
  err_.str("");
  // An empty command line is also a usage error and prints the general usage.
  EXPECT_EQ(run({}), 2);
  EXPECT_NE(err_.str().find("usage: tavrik COMMAND"), std::string::npos);
  // Nothing was asked of the server for a wrong command line.
  EXPECT_TRUE(server_.calls.empty());
}

// The server's error text is printed as-is; the body shows snapshot sends the name as typed, not a
// resolved ID.
TEST_F(CommandsTest, ServerErrorsExitOneWithTheServersText) {
  server_.on("POST /api/sites/snapshot", 400, R"({"error":"site 'nope' not found"})");
  EXPECT_EQ(run({"snapshot", "nope"}), 1);
  EXPECT_EQ(err_.str(), "tavrik: site 'nope' not found\n");
  EXPECT_EQ(server_.bodies.back(), R"({"id":"nope"})");
}

TEST_F(CommandsTest, NotRunningNamesHowToStartTheServer) {
  server_.running = false;
  EXPECT_EQ(run({"sites"}), 1);
  EXPECT_EQ(err_.str(), "tavrik: " + notRunningMessage() + "\n");
  EXPECT_NE(notRunningMessage().find("start it with"), std::string::npos);
  // version still answers for the client itself.
  out_.str("");
  EXPECT_EQ(run({"version"}), 0);
  EXPECT_EQ(out_.str(), "tavrik 1.0.1\nserver: not running\n");
}

TEST_F(CommandsTest, SitesAsTableAndAsJson) {
  EXPECT_EQ(run({"sites"}), 0);
  EXPECT_EQ(out_.str(),
            "NAME  URL                FRAMEWORK  PHP  PATH\n"
            "shop  https://shop.test  laravel    8.3  /base/sites/shop\n"
            "blog  https://blog.test  wordpress  8.1  /elsewhere/blog\n");
  out_.str("");
  EXPECT_EQ(run({"sites", "--json"}), 0);
  auto j = ordered_json::parse(out_.str());
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], ordered_json::parse(kSites)["sites"][0]);
  EXPECT_EQ(out_.str().back(), '\n');
}

// Uptime 725 s prints as "12m 5s" (12 × 60 + 5) and 12.54 MB as "12.5 MB"; a stopped service shows
// "-" for PID, uptime and memory and its last_error after the name.
TEST_F(CommandsTest, StatusShowsEveryServiceAndJsonCarriesTheRecords) {
  server_.on("GET /api", 200, R"({"product":"tavrik-server","status":"ok","version":"1.0.1"})");
  server_.on("GET /api/services", 200, R"({"services":[
    {"id":"nginx","name":"Nginx Web Server","type":"nginx","status":"running","port":80,"pid":41,
     "uptime":725,"memory_mb":12.54,"cpu_usage":0.0},
    {"id":"mysql","name":"Native MySQL Database","type":"mysql","status":"stopped","port":3306,
     "pid":0,"uptime":0,"memory_mb":0.0,"cpu_usage":0.0,"last_error":"mysqld not found"}]})");
  EXPECT_EQ(run({"status"}), 0);
  EXPECT_EQ(out_.str(),
            "Tavrik Server 1.0.1 running on http://127.0.0.1:48120\n"
            "Base directory: /base\n\n"
            "SERVICE  NAME                                      STATUS   PID  PORT  UPTIME  "
            "MEMORY\n"
            "nginx    Nginx Web Server                          running  41   80    12m 5s  "
            "12.5 MB\n"
            "mysql    Native MySQL Database (mysqld not found)  stopped  -    3306  -       -\n");
  out_.str("");
  EXPECT_EQ(run({"status", "--json"}), 0);
  auto j = ordered_json::parse(out_.str());
  EXPECT_EQ(j["server"]["base_dir"], "/base");
  EXPECT_EQ(j["services"][0]["pid"], 41);
  EXPECT_EQ(j["services"][1]["last_error"], "mysqld not found");
}

TEST_F(CommandsTest, NewSendsTheCreateRequestAndFollowsItsProgress) {
  server_.on("POST /api/sites", 200,
             std::string(R"({"site":)") + ordered_json::parse(kSites)["sites"][0].dump() + "}");
  server_.on("GET /api/sites/progress/*", 200,
             R"({"done":false,"message":"Installing Laravel","percent":40,"stage":"install"})");
  server_.on(
      "GET /api/sites/progress/*", 200,
      R"({"done":true,"message":"Site shop.test created successfully!","percent":100,"stage":"done"})");
  // Covers the --php=8.2 form; the success line reports PHP 8.3 from the server's answer, not the
  // version requested.
  EXPECT_EQ(run({"new", "shop", "--framework", "laravel", "--php=8.2"}), 0) << err_.str();
  auto post = std::find(server_.calls.begin(), server_.calls.end(), "POST /api/sites");
  ASSERT_NE(post, server_.calls.end());
  auto sent = ordered_json::parse(server_.bodies.at(post - server_.calls.begin()));
  EXPECT_EQ(sent["name"], "shop");
  EXPECT_EQ(sent["framework"], "laravel");
  EXPECT_EQ(sent["php_version"], "8.2");
  const std::string token = sent["progress_token"];
  EXPECT_TRUE(token.starts_with("cli-")) << token;
  EXPECT_EQ(server_.calls.back(), "GET /api/sites/progress/" + token);
  // Not a terminal: the progress as plain lines, each report once, ending at 100 %.
  EXPECT_EQ(err_.str(), " 40% Installing Laravel\n100% Site shop.test created successfully!\n");
  EXPECT_EQ(out_.str(), "Created shop: https://shop.test (laravel, PHP 8.3)\n  /base/sites/shop\n");
}

// On a terminal the bar is 30 cells, so 10 % fills 3 with '#'; "\r" returns to the line start,
// ESC[K clears the rest of it, and a newline ends the bar before the error.
TEST_F(CommandsTest, NewOnATerminalDrawsTheBarUnlessNoColor) {
  server_.on("POST /api/sites", 400, R"({"error":"invalid site name"})");
  server_.on("GET /api/sites/progress/*", 200,
             R"({"done":false,"message":"Checking","percent":10,"stage":"start"})");
  io_.errTerminal = true;
  EXPECT_EQ(run({"new", "bad"}), 1);
  EXPECT_EQ(err_.str(),
            "\r[###---------------------------]  10% Checking\x1b[K\ntavrik: invalid site name\n");
  err_.str("");
  // Without this reset the second create request would not wait for a poll, and no progress line
  // would be printed.
  server_.progressPolls = 0;
  io_.noColor = true;
  EXPECT_EQ(run({"new", "bad"}), 1);
  EXPECT_EQ(err_.str(), " 10% Checking\ntavrik: invalid site name\n");
}

// Anything but a yes answer cancels with status 1; a site can be named by name or domain, and the
// DELETE uses its ID.
TEST_F(CommandsTest, RmNamesWhatGoesAndAsksUnlessYes) {
  server_.on("DELETE /api/sites/id-1", 200, R"({"ok":true})");
  server_.on("DELETE /api/sites/id-2", 200, R"({"ok":true})");
  EXPECT_EQ(run({"rm", "shop"}, "n\n"), 1);
  EXPECT_EQ(err_.str(),
            "Removing site shop (shop.test) deletes its web server configuration, hosts entry, "
            "certificate and database \"shop\", and its folder /base/sites/shop.\n"
            "Remove shop? [y/N] tavrik: nothing removed\n");
  EXPECT_EQ(std::count(server_.calls.begin(), server_.calls.end(), "DELETE /api/sites/id-1"), 0);

  err_.str("");
  EXPECT_EQ(run({"rm", "blog.test"}, "yes\n"), 0);
  EXPECT_NE(err_.str().find("its files in /elsewhere/blog are kept."), std::string::npos);
  EXPECT_EQ(server_.calls.back(), "DELETE /api/sites/id-2");

  out_.str("");
  EXPECT_EQ(run({"rm", "--yes", "shop"}), 0);
  EXPECT_EQ(server_.calls.back(), "DELETE /api/sites/id-1");
  EXPECT_TRUE(out_.str().ends_with("Removed shop.\n"));

  err_.str("");
  EXPECT_EQ(run({"rm", "-y", "ghost"}), 1);
  EXPECT_EQ(err_.str(), "tavrik: site 'ghost' not found\n");
}

// A secret is masked in the listing but printed in full when read by key; "EMPTY=" sets an empty
// value.
TEST_F(CommandsTest, EnvReadsListsAndSets) {
  server_.on("GET /api/sites/env?id=shop", 200, R"({"variables":[
    {"key":"APP_NAME","value":"My Shop","category":"Application","is_secret":false},
    {"key":"DB_PASSWORD","value":"kwpz","category":"Database","is_secret":true}]})");
  server_.on("POST /api/sites/env", 200, R"({"ok":true})");
  EXPECT_EQ(run({"env", "shop"}), 0);
  EXPECT_EQ(out_.str(),
            "KEY          VALUE     CATEGORY\n"
            "APP_NAME     My Shop   Application\n"
            "DB_PASSWORD  ********  Database\n");
  out_.str("");
  EXPECT_EQ(run({"env", "shop", "DB_PASSWORD"}), 0);
  EXPECT_EQ(out_.str(), "kwpz\n");
  EXPECT_EQ(run({"env", "shop", "NOPE"}), 1);
  EXPECT_EQ(err_.str(), "tavrik: NOPE is not set\n");
  out_.str("");
  EXPECT_EQ(run({"env", "shop", "APP_NAME=New Name", "EMPTY="}), 0);
  EXPECT_EQ(ordered_json::parse(server_.bodies.back()),
            ordered_json::parse(R"({"id":"shop","variables":[{"key":"APP_NAME","value":"New Name"},
                                   {"key":"EMPTY","value":""}]})"));
  EXPECT_EQ(out_.str(), "Set APP_NAME\nSet EMPTY\n");
}

// The domain resolves to id-1 before the request is sent; an empty old value is shown as
// "(added)".
TEST_F(CommandsTest, DbSyncShowsTheChangeWithTheSiteID) {
  server_.on("POST /api/sites/db-sync", 200, R"({"file":"/base/sites/shop/.env","changes":[
    {"key":"DB_PASSWORD","old":"********","new":"********","added":false},
    {"key":"DB_PORT","old":"","new":"3306","added":true}]})");
  EXPECT_EQ(run({"db:sync", "shop.test"}), 0) << err_.str();
  EXPECT_EQ(server_.bodies.back(), R"({"id":"id-1"})");
  EXPECT_EQ(out_.str(),
            "Updated /base/sites/shop/.env:\n"
            "  KEY          WAS           NOW\n"
            "  DB_PASSWORD  ********  ->  ********\n"
            "  DB_PORT      (added)   ->  3306\n");
}

TEST_F(CommandsTest, PhpRestartListsTheNewPools) {
  server_.on(
      "POST /api/services/php/restart", 200,
      R"({"pools":[{"version":"8.3","path":"/usr/bin/php-cgi","port":9083,"is_active":true,"pid":777}]})");
  EXPECT_EQ(run({"php:restart"}), 0);
  EXPECT_EQ(out_.str(), "PHP pools restarted.\nPHP  PORT  PID  STATUS\n8.3  9083  777  running\n");
  out_.str("");
  EXPECT_EQ(run({"php:restart", "--json"}), 0);
  EXPECT_EQ(ordered_json::parse(out_.str())[0]["pid"], 777);
}

TEST_F(CommandsTest, OpenUsesTheSitesAddress) {
  EXPECT_EQ(run({"open", "blog"}), 0);
  EXPECT_EQ(opened_, "https://blog.test");
}

// Every command in the table must answer both `help NAME` and `NAME --help`, and every completion
// script must name every command.
TEST_F(CommandsTest, HelpForEveryCommandAndCompletionsNameThemAll) {
  for (const auto& c : commands()) {
    out_.str("");
    EXPECT_EQ(run({"help", c.name}), 0);
    EXPECT_TRUE(out_.str().starts_with("usage: tavrik " + c.name)) << out_.str();
    EXPECT_NE(out_.str().find(c.help), std::string::npos);
    out_.str("");
    EXPECT_EQ(run({c.name, "--help"}), 0);
    EXPECT_TRUE(out_.str().starts_with("usage: tavrik " + c.name));
    EXPECT_FALSE(c.help.empty());
  }
  for (const char* shell : {"bash", "zsh", "powershell"}) {
    const std::string script = completionScript(shell);
    for (const auto& c : commands()) EXPECT_NE(script.find(c.name), std::string::npos) << shell;
    EXPECT_NE(script.find("--framework"), std::string::npos);
  }
  EXPECT_EQ(completionScript("fish"), "");
}

}  // namespace
