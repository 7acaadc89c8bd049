// What only a POSIX system shows from outside the process: the listen queue as `ss` reports it.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "api/server.hpp"
#include "platform/files.hpp"
#include "platform/process_info.hpp"
#include "support/quiet_engine.hpp"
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
