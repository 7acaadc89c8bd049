// What only a POSIX system shows from outside the process: the listen queue as `ss` reports it,
// and a PHP program of a label's own (a shell script standing in for one).

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/server.hpp"
#include "domain/json.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"
#include "support/quiet_engine.hpp"
#include "support/served_engine.hpp"
#include "support/temp_dir.hpp"

using namespace tavrik;

// A port that stays taken ends the bind after the retries with the holder named.
TEST(ServerBind, NamesWhatHoldsAPortThatStaysTaken) {
  tavrik::testing::TempDir dir("api-taken");
  auto engine = tavrik::testing::quietEngine(dir.path());
  api::Server holder(*engine, dir.path().string(), (dir.path() / "ui").string());
  auto port = holder.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  api::Server next(*engine, dir.path().string(), (dir.path() / "ui").string());
  auto bound = next.Bind("127.0.0.1", *port);
  ASSERT_FALSE(bound);
  const int pid = platform::currentProcessId();
  EXPECT_EQ(bound.error().message, "listen tcp 127.0.0.1:" + std::to_string(*port) +
                                       ": bind: address already in use; held by " +
                                       platform::processImageName(pid) + " (pid " +
                                       std::to_string(pid) + ")");
}

// A burst of connections waits in the listen queue instead of on SYN retries.
TEST(ServerListen, WithTheSystemsLongestQueue) {
  tavrik::testing::TempDir dir("api-listen");
  auto engine = tavrik::testing::quietEngine(dir.path());
  api::Server server(*engine, dir.path().string(), (dir.path() / "ui").string());
  auto port = server.Bind("127.0.0.1", 0);
  ASSERT_TRUE(port);
  std::thread serving([&] { (void)server.Serve(); });

  std::string cmd = "ss -ltnH 'sport = :" + std::to_string(*port) + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char line[512] = {};
  bool read = p != nullptr && ::fgets(line, sizeof line, p) != nullptr;
  if (p != nullptr) ::pclose(p);
  server.Stop();
  serving.join();
  ASSERT_TRUE(read) << cmd;
  std::istringstream fields(line);
  std::string state, recvQ;
  long backlog = 0;
  fields >> state >> recvQ >> backlog;
  long systemMax =
      std::min<long>(std::stol(*files::readFile("/proc/sys/net/core/somaxconn")), SOMAXCONN);
  EXPECT_EQ(backlog, systemMax) << line;
}

// Each PHP label names the version its program really is: a label with a php-cgi of its own
// reports that one, the others the stack's. A site moves to another label through its action.
TEST(PHPRoute, NamesWhatEachLabelRunsAndMovesASite) {
  tavrik::testing::TempDir dir("api-php");
  const auto own = dir.path() / "php" / "7.4" / "php-cgi";
  ASSERT_TRUE(files::makeDirs(own.parent_path()));
  ASSERT_TRUE(
      files::writeFile(own, "#!/bin/sh\necho 'PHP 7.4.33 (cgi-fcgi) (built: Nov  1 2024)'\n"));
  std::filesystem::permissions(own, std::filesystem::perms::owner_all);
  tavrik::testing::ServedEngine served(dir.path());
  ASSERT_NE(served.port, 0);
  auto c = served.client();

  auto r = c.Get("/api/php");
  auto refused = c.Post("/api/sites/php-version", R"({"id":"nosuch","php_version":"8.2"})",
                        "application/json");
  auto bad = c.Post("/api/sites/php-version", R"({"id":1})", "application/json");
  auto unknown = c.Get("/api/php/other");
  served.Stop();

  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto j = nlohmann::json::parse(r->body);
  const std::vector<std::pair<std::string, int>> table = {
      {"7.4", 9074}, {"8.0", 9080}, {"8.1", 9081}, {"8.2", 9082}, {"8.3", 9083}, {"8.4", 9084}};
  ASSERT_EQ(j["versions"].size(), table.size()) << r->body;
  const auto& runtimes = served.engine->services().phpRuntimes();
  const std::string stack = runtimes.Version(runtimes.For("8.3"));
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& v = j["versions"][i];
    SCOPED_TRACE(v.dump());
    EXPECT_EQ(v["label"], table[i].first);
    EXPECT_EQ(v["port"], table[i].second);
    EXPECT_EQ(v["default"], table[i].first == "8.3");
    EXPECT_EQ(v["own_program"], i == 0);
    EXPECT_EQ(v["runtime_version"], i == 0 ? "7.4.33" : stack);
  }
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(refused->body, R"({"error":"site 'nosuch' not found"})"
                           "\n");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_TRUE(bad->body.starts_with(R"({"error":"invalid JSON body: )")) << bad->body;
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
}
